// The shortest decimal that reads back as a double, by Ulf Adams' Ryu
// method ("Ryu: fast float-to-string conversion", PLDI 2018): the bounds
// of the interval of decimals that round to the double are scaled by a
// power of five (a 125-bit approximation from a table) and digits are
// removed while the bounds still differ; no arbitrary-precision arithmetic
// at run time. It finds the digits std::to_chars finds (the C++ library
// uses the same method), without the tables of the library's precision
// conversions, which the static executable would otherwise carry (about
// 120 KB).

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "json/number.hpp"

namespace json {
namespace {

constexpr int kMantissaBits = 52;
constexpr int kExponentBias = 1023;
// Bits of the scaled powers of five and of their inverses.
constexpr int kPow5Bits = 125;
constexpr int kPow5InvBits = 125;
// 5^i for i below 326 and 2^j / 5^q for q below 292 cover every exponent
// a double has (i up to 325 for the smallest subnormal, q up to 290 for
// the largest double).
constexpr int kPow5Count = 326;
constexpr int kPow5InvCount = 292;

// A 128-bit number as its low and high halves.
struct U128 {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
};

struct Tables {
  // 5^i scaled to its top kPow5Bits bits.
  std::array<U128, kPow5Count> pow5{};
  // 2^j / 5^q rounded up, j = bits(5^q) - 1 + kPow5InvBits.
  std::array<U128, kPow5InvCount> pow5_inv{};
};

// Little-endian 32-bit limbs, enough for 2^864.
constexpr int kLimbs = 28;
using Big = std::array<std::uint32_t, kLimbs>;

constexpr int bit_length(const Big& a) {
  for (int i = kLimbs - 1; i >= 0; --i) {
    if (a[i] != 0) return i * 32 + std::bit_width(a[i]);
  }
  return 0;
}

constexpr std::uint32_t limb_at(const Big& a, int i) { return i >= 0 && i < kLimbs ? a[i] : 0; }

// The 128 bits of `a` from bit `shift` up (a left shift when negative: the
// bits below bit 0 are zeros), four 32-bit words at a time.
constexpr U128 bits_from(const Big& a, int shift) {
  const int q = shift >= 0 ? shift / 32 : -((31 - shift) / 32);  // floor(shift / 32)
  const int r = shift - q * 32;                                  // 0 to 31
  std::array<std::uint64_t, 4> word{};
  for (int k = 0; k < 4; ++k) {
    const std::uint64_t pair = (std::uint64_t{limb_at(a, q + k + 1)} << 32) | limb_at(a, q + k);
    word[k] = static_cast<std::uint32_t>(pair >> r);
  }
  return U128{(word[1] << 32) | word[0], (word[3] << 32) | word[2]};
}

constexpr Tables make_tables() {
  Tables t;
  // 5^i, and floor(2^N / 5^i) by dividing by five step by step (a floor
  // of a floor is the floor of the whole quotient).
  constexpr int kN = 864 - 1;
  static_assert(kN / 32 < kLimbs);
  Big power{};
  power[0] = 1;
  Big inverse{};
  inverse[kN / 32] = std::uint32_t{1} << (kN % 32);
  for (int i = 0; i < kPow5Count || i < kPow5InvCount; ++i) {
    const int length = bit_length(power);
    if (i < kPow5Count) t.pow5[i] = bits_from(power, length - kPow5Bits);
    if (i < kPow5InvCount) {
      const int j = length - 1 + kPow5InvBits;
      U128 v = bits_from(inverse, kN - j);
      if (++v.low == 0) ++v.high;
      t.pow5_inv[i] = v;
    }
    std::uint64_t carry = 0;
    for (auto& limb : power) {
      const std::uint64_t x = std::uint64_t{limb} * 5 + carry;
      limb = static_cast<std::uint32_t>(x);
      carry = x >> 32;
    }
    std::uint64_t rest = 0;
    for (int k = kLimbs - 1; k >= 0; --k) {
      const std::uint64_t x = (rest << 32) | inverse[k];
      inverse[k] = static_cast<std::uint32_t>(x / 5);
      rest = x % 5;
    }
  }
  return t;
}

constexpr Tables kTables = make_tables();

// The table's first entries as the method's authors list them.
static_assert(kTables.pow5[0].high == std::uint64_t{1} << 60 && kTables.pow5[0].low == 0);
static_assert(kTables.pow5[1].high == 1441151880758558720u && kTables.pow5[1].low == 0);
static_assert(kTables.pow5_inv[0].high == std::uint64_t{1} << 61 && kTables.pow5_inv[0].low == 1);
static_assert(kTables.pow5_inv[1].high == 1844674407370955161u &&
              kTables.pow5_inv[1].low == 11068046444225730970u);

// floor(log10(2^e)), floor(log10(5^e)) and bits(5^e), for the exponents a
// double has.
constexpr std::uint32_t log10_pow2(std::int32_t e) {
  return (static_cast<std::uint32_t>(e) * 78913) >> 18;
}
constexpr std::uint32_t log10_pow5(std::int32_t e) {
  return (static_cast<std::uint32_t>(e) * 732923) >> 20;
}
constexpr std::int32_t pow5_bits(std::int32_t e) {
  return static_cast<std::int32_t>((static_cast<std::uint32_t>(e) * 1217359) >> 19) + 1;
}

bool multiple_of_pow5(std::uint64_t value, std::uint32_t p) {
  std::uint32_t count = 0;
  while (value % 5 == 0) {
    value /= 5;
    ++count;
  }
  return count >= p;
}

bool multiple_of_pow2(std::uint64_t value, std::uint32_t p) {
  return (value & ((std::uint64_t{1} << p) - 1)) == 0;
}

// (m * mul) >> j, for 64 < j < 128.
#if defined(__SIZEOF_INT128__)
std::uint64_t mul_shift(std::uint64_t m, const U128& mul, std::int32_t j) {
  __extension__ using u128 = unsigned __int128;
  const u128 b0 = static_cast<u128>(m) * mul.low;
  const u128 b2 = static_cast<u128>(m) * mul.high;
  return static_cast<std::uint64_t>(((b0 >> 64) + b2) >> (j - 64));
}
#else
// The 128-bit product of a and b: its low half, the high one in `high`.
std::uint64_t multiply(std::uint64_t a, std::uint64_t b, std::uint64_t& high) {
  const std::uint64_t a_lo = a & 0xffffffffu;
  const std::uint64_t a_hi = a >> 32;
  const std::uint64_t b_lo = b & 0xffffffffu;
  const std::uint64_t b_hi = b >> 32;
  const std::uint64_t lo_lo = a_lo * b_lo;
  const std::uint64_t hi_lo = a_hi * b_lo;
  const std::uint64_t lo_hi = a_lo * b_hi;
  const std::uint64_t hi_hi = a_hi * b_hi;
  const std::uint64_t middle = (lo_lo >> 32) + (hi_lo & 0xffffffffu) + lo_hi;
  high = hi_hi + (hi_lo >> 32) + (middle >> 32);
  return (middle << 32) | (lo_lo & 0xffffffffu);
}

std::uint64_t mul_shift(std::uint64_t m, const U128& mul, std::int32_t j) {
  std::uint64_t high1 = 0;
  const std::uint64_t low1 = multiply(m, mul.high, high1);
  std::uint64_t high0 = 0;
  multiply(m, mul.low, high0);
  const std::uint64_t sum = high0 + low1;
  if (sum < high0) ++high1;
  const std::int32_t shift = j - 64;
  return (high1 << (64 - shift)) | (sum >> shift);
}
#endif

struct Decimal {
  std::uint64_t digits = 0;
  std::int32_t exponent = 0;
};

// The shortest decimal for a double's mantissa and biased exponent bits
// (not both zero).
Decimal shortest(std::uint64_t ieee_mantissa, std::uint32_t ieee_exponent) {
  std::int32_t e2 = 0;
  std::uint64_t m2 = 0;
  if (ieee_exponent == 0) {
    e2 = 1 - kExponentBias - kMantissaBits - 2;
    m2 = ieee_mantissa;
  } else {
    e2 = static_cast<std::int32_t>(ieee_exponent) - kExponentBias - kMantissaBits - 2;
    m2 = (std::uint64_t{1} << kMantissaBits) | ieee_mantissa;
  }
  // An even mantissa: the interval's bounds round to the double too.
  const bool accept_bounds = (m2 & 1) == 0;
  const std::uint64_t mv = 4 * m2;
  // The lower bound is nearer when the mantissa is a power of two.
  const std::uint32_t mm_shift = ieee_mantissa != 0 || ieee_exponent <= 1 ? 1 : 0;

  // The value and its interval's bounds scaled to decimal: vr, vp, vm
  // times 10^e10.
  std::uint64_t vr = 0;
  std::uint64_t vp = 0;
  std::uint64_t vm = 0;
  std::int32_t e10 = 0;
  bool vm_trailing_zeros = false;
  bool vr_trailing_zeros = false;
  if (e2 >= 0) {
    const std::uint32_t q = log10_pow2(e2) - (e2 > 3 ? 1 : 0);
    e10 = static_cast<std::int32_t>(q);
    const std::int32_t k = kPow5InvBits + pow5_bits(static_cast<std::int32_t>(q)) - 1;
    const std::int32_t i = -e2 + static_cast<std::int32_t>(q) + k;
    const U128& mul = kTables.pow5_inv[q];
    vr = mul_shift(4 * m2, mul, i);
    vp = mul_shift(4 * m2 + 2, mul, i);
    vm = mul_shift(4 * m2 - 1 - mm_shift, mul, i);
    if (q <= 21) {
      // Only one of mv, mp, mm can be a multiple of 5, if any.
      if (mv % 5 == 0) {
        vr_trailing_zeros = multiple_of_pow5(mv, q);
      } else if (accept_bounds) {
        vm_trailing_zeros = multiple_of_pow5(mv - 1 - mm_shift, q);
      } else {
        vp -= multiple_of_pow5(mv + 2, q) ? 1 : 0;
      }
    }
  } else {
    const std::uint32_t q = log10_pow5(-e2) - (-e2 > 1 ? 1 : 0);
    e10 = static_cast<std::int32_t>(q) + e2;
    const std::int32_t i = -e2 - static_cast<std::int32_t>(q);
    const std::int32_t k = pow5_bits(i) - kPow5Bits;
    const std::int32_t j = static_cast<std::int32_t>(q) - k;
    const U128& mul = kTables.pow5[i];
    vr = mul_shift(4 * m2, mul, j);
    vp = mul_shift(4 * m2 + 2, mul, j);
    vm = mul_shift(4 * m2 - 1 - mm_shift, mul, j);
    if (q <= 1) {
      // mv has at least q trailing zero bits: vr is exact.
      vr_trailing_zeros = true;
      if (accept_bounds) {
        vm_trailing_zeros = mm_shift == 1;
      } else {
        --vp;
      }
    } else if (q < 63) {
      vr_trailing_zeros = multiple_of_pow2(mv, q);
    }
  }

  // Digits removed while the bounds still differ in what is left.
  std::int32_t removed = 0;
  std::uint64_t last_removed = 0;
  std::uint64_t output = 0;
  if (vm_trailing_zeros || vr_trailing_zeros) {
    // The rare case: an exact bound or value, with ties to look after.
    while (vp / 10 > vm / 10) {
      vm_trailing_zeros &= vm % 10 == 0;
      vr_trailing_zeros &= last_removed == 0;
      last_removed = vr % 10;
      vr /= 10;
      vp /= 10;
      vm /= 10;
      ++removed;
    }
    if (vm_trailing_zeros) {
      while (vm % 10 == 0) {
        vr_trailing_zeros &= last_removed == 0;
        last_removed = vr % 10;
        vr /= 10;
        vp /= 10;
        vm /= 10;
        ++removed;
      }
    }
    // Exactly halfway: to the even digit.
    if (vr_trailing_zeros && last_removed == 5 && vr % 2 == 0) last_removed = 4;
    output = vr + ((vr == vm && (!accept_bounds || !vm_trailing_zeros)) || last_removed >= 5);
  } else {
    bool round_up = false;
    if (vp / 100 > vm / 100) {
      round_up = vr % 100 >= 50;
      vr /= 100;
      vp /= 100;
      vm /= 100;
      removed += 2;
    }
    while (vp / 10 > vm / 10) {
      round_up = vr % 10 >= 5;
      vr /= 10;
      vp /= 10;
      vm /= 10;
      ++removed;
    }
    output = vr + (vr == vm || round_up);
  }
  return {output, e10 + removed};
}

}  // namespace

ShortestDecimal shortest_decimal(double magnitude) {
  const auto bits = std::bit_cast<std::uint64_t>(magnitude);
  const std::uint64_t ieee_mantissa = bits & ((std::uint64_t{1} << kMantissaBits) - 1);
  const auto ieee_exponent = static_cast<std::uint32_t>((bits >> kMantissaBits) & 0x7ff);
  ShortestDecimal out;
  if (ieee_exponent == 0 && ieee_mantissa == 0) {
    out.digits[0] = '0';
    out.count = 1;
    return out;
  }
  Decimal d;
  // A whole number below 2^53 is its own shortest form, but for its
  // trailing zeros.
  const std::int32_t e2 = static_cast<std::int32_t>(ieee_exponent) - kExponentBias - kMantissaBits;
  const std::uint64_t m2 = (std::uint64_t{1} << kMantissaBits) | ieee_mantissa;
  if (ieee_exponent != 0 && e2 <= 0 && e2 >= -kMantissaBits &&
      (m2 & ((std::uint64_t{1} << -e2) - 1)) == 0) {
    d.digits = m2 >> -e2;
    while (d.digits % 10 == 0) {
      d.digits /= 10;
      ++d.exponent;
    }
  } else {
    d = shortest(ieee_mantissa, ieee_exponent);
  }
  char reversed[20];
  int n = 0;
  for (std::uint64_t v = d.digits; v != 0; v /= 10) reversed[n++] = static_cast<char>('0' + v % 10);
  for (int i = 0; i < n; ++i) out.digits[i] = reversed[n - 1 - i];
  out.count = n;
  out.exponent = d.exponent;
  return out;
}

char* put_positional(char* at, const ShortestDecimal& d) {
  const int point = d.count + d.exponent;  // places before the point
  if (point <= 0) {
    *at++ = '0';
    *at++ = '.';
    std::memset(at, '0', static_cast<std::size_t>(-point));
    at += -point;
    std::memcpy(at, d.digits, static_cast<std::size_t>(d.count));
    return at + d.count;
  }
  if (point >= d.count) {
    std::memcpy(at, d.digits, static_cast<std::size_t>(d.count));
    at += d.count;
    std::memset(at, '0', static_cast<std::size_t>(point - d.count));
    return at + (point - d.count);
  }
  std::memcpy(at, d.digits, static_cast<std::size_t>(point));
  at += point;
  *at++ = '.';
  std::memcpy(at, d.digits + point, static_cast<std::size_t>(d.count - point));
  return at + (d.count - point);
}

}  // namespace json
