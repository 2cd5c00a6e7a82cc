/*
 * Gathers bytes in one memory mapping and hands them over as a string. size_ stays within
 * capacity_, and a null data_ goes with a capacity of zero, which tells append() to map afresh
 * instead of enlarging. move_into() and clear() return to that empty state, so the buffer can be
 * filled again.
 */
#include "http/body_buffer.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

namespace http {
namespace {

constexpr std::size_t kFirstMapping = std::size_t{1} << 20;
constexpr std::size_t kCopyPiece = std::size_t{4} << 20;

std::size_t page_size() {
  static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

}  // namespace

BodyBuffer::~BodyBuffer() { clear(); }

bool BodyBuffer::append(const char* data, std::size_t n) {
  if (n > capacity_ - size_) {
    // Keeps size_ + n and the rounding up to pages from wrapping.
    if (n > std::size_t(-1) / 2 - size_) return false;
    std::size_t want = std::max({capacity_ * 2, size_ + n, kFirstMapping});
    const std::size_t page = page_size();
    want = (want + page - 1) / page * page;
    void* grown = data_ == nullptr ? ::mmap(nullptr, want, PROT_READ | PROT_WRITE,
                                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                   : ::mremap(data_, capacity_, want, MREMAP_MAYMOVE);
    // A failed mremap() leaves the old mapping valid, and the members still describe it.
    if (grown == MAP_FAILED) return false;
    data_ = static_cast<char*>(grown);
    capacity_ = want;
  }
  std::copy(data, data + n, data_ + size_);
  size_ += n;
  return true;
}

void BodyBuffer::move_into(std::string& out) {
  std::string whole;
  // Reserved while the mapping is whole: if this throws, nothing gathered is lost.
  whole.reserve(size_);
  std::size_t done = 0;  // copied and unmapped, a whole number of pieces
  while (done < size_) {
    const std::size_t piece = std::min(kCopyPiece, size_ - done);
    whole.append(data_ + done, piece);
    if (piece == kCopyPiece) ::munmap(data_ + done, piece);
    done += piece;
  }
  // What is left of the mapping: the last piece and the room after it.
  const std::size_t unmapped = size_ / kCopyPiece * kCopyPiece;
  // With 9 MiB in a 16 MiB mapping, the loop gave back 8 MiB and this gives back the rest.
  if (data_ != nullptr && unmapped < capacity_) ::munmap(data_ + unmapped, capacity_ - unmapped);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
  out = std::move(whole);
}

void BodyBuffer::clear() {
  if (data_ != nullptr) ::munmap(data_, capacity_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

}  // namespace http
