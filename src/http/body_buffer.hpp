#pragma once

#include <cstddef>
#include <string>

namespace http {

// Where the body of an answer of unannounced length (chunked, or with a
// content encoding) is gathered: one anonymous memory mapping that grows
// with mremap(), in place or moved without copying. Growing to n bytes so
// takes about n bytes, where a string would hold its old and its new buffer
// at once and the heap keep every old one (about twice the body).
class BodyBuffer {
 public:
  BodyBuffer() = default;
  ~BodyBuffer();
  BodyBuffer(const BodyBuffer&) = delete;
  BodyBuffer& operator=(const BodyBuffer&) = delete;

  std::size_t size() const { return size_; }
  // Appends `n` bytes; false, with nothing appended, when the memory for
  // them cannot be had.
  bool append(const char* data, std::size_t n);
  // Replaces `out` with the bytes gathered and empties the buffer, giving
  // the mapping back piece by piece as it is copied, so that at most one
  // piece is held twice. Throws std::bad_alloc as a string does.
  void move_into(std::string& out);
  // Drops what was gathered and gives its memory back.
  void clear();

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;  // of the mapping, a whole number of pages
};

}  // namespace http
