// Numbers of the data files parsed to the value strtod gives them, fast.
//
// Most fields are short plain decimals ("-0.738788", "5"): their digits fit
// a 64-bit integer below 2^53 and their power of ten is at most 22, so one
// multiplication or division by an exact power of ten is the correctly
// rounded value (Clinger 1990, "How to read floating point numbers
// accurately", the fast path), which is what strtod returns in the default
// rounding mode. Longer digit strings and wide exponents go to
// std::from_chars (also correctly rounded); anything else (a leading '+',
// "inf", "nan", hexadecimal...) to strtod itself. Both shortcuts assume the
// C decimal point: callers check the locale first (decimalPointIsDot).
#pragma once

#include <charconv>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace numtext {

// True when strtod reads "1.5" as one and a half in the current locale.
inline bool decimalPointIsDot() {
  const char* p = std::localeconv()->decimal_point;
  return p && p[0] == '.' && p[1] == '\0';
}

inline bool isDigit(char c) {
  return static_cast<unsigned char>(c - '0') < 10;
}

// The digits at the start of the 8 bytes at s (all readable): their count
// (0 to 8) and, in `value`, the number they write. Byte-parallel (the
// eight-digit step of Lemire's fast_float): no branch per digit.
inline int leadingDigits(const char* s, std::uint64_t& value) {
  std::uint64_t x;
  std::memcpy(&x, s, 8);
  const std::uint64_t y = x ^ 0x3030303030303030ULL;  // digits become bytes 0 to 9
  // Bytes of 10 or more get their high bit, without carries between bytes.
  const std::uint64_t big =
      (((y & 0x7F7F7F7F7F7F7F7FULL) + 0x7676767676767676ULL) | y) & 0x8080808080808080ULL;
  const int n = big ? __builtin_ctzll(big) >> 3 : 8;
  if (n == 0) {
    value = 0;
    return 0;
  }
  // Those n digits last, zeros before them: the value of eight digits.
  std::uint64_t v = y << (8 * (8 - n));
  v = v * 10 + (v >> 8);
  v = (((v & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
       (((v >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >>
      32;
  value = v;
  return n;
}

// Reads a plain decimal [-]digits[.digits][(e|E)[+|-]digits] from p (at
// most e): true with the value and the end of the number in `end` when the
// fast path gives it exactly; false when it cannot (then nothing is said).
inline bool plainDecimal(const char* p, const char* e, double& out, const char*& end) {
  static constexpr double kPow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const char* s = p;
  const bool negative = s < e && *s == '-';
  if (negative) ++s;
  std::uint64_t m = 0;
  const char* digits = s;
  while (s < e && isDigit(*s)) m = m * 10 + static_cast<unsigned>(*s++ - '0');
  int count = static_cast<int>(s - digits);
  int scale = 0;
  if (s < e && *s == '.') {
    const char* fraction = ++s;
    static constexpr std::uint64_t kScale[9] = {1,      10,      100,      1000,     10000,
                                                100000, 1000000, 10000000, 100000000};
    // Eight digits at a time where the field's line holds eight bytes more
    // (more digits than 19 are refused below; m may wrap meanwhile).
    while (e - s >= 8) {
      std::uint64_t v = 0;
      const int n = leadingDigits(s, v);
      m = m * kScale[n] + v;
      s += n;
      if (n < 8) break;
    }
    while (s < e && isDigit(*s)) m = m * 10 + static_cast<unsigned>(*s++ - '0');
    scale = -static_cast<int>(s - fraction);
    count -= scale;
  }
  // 19 digits always fit 64 bits; more may have wrapped.
  if (count == 0 || count > 19) return false;
  if (s < e && (*s == 'e' || *s == 'E')) {
    const char* x = s + 1;
    const bool down = x < e && *x == '-';
    if (x < e && (*x == '-' || *x == '+')) ++x;
    const char* first = x;
    int power = 0;
    while (x < e && isDigit(*x) && x - first < 4) power = power * 10 + (*x++ - '0');
    if (x == first || (x < e && isDigit(*x))) return false;
    scale += down ? -power : power;
    s = x;
  }
  if (m > (std::uint64_t(1) << 53) || scale < -22 || scale > 22) return false;
  double v = static_cast<double>(m);
  v = scale < 0 ? v / kPow10[-scale] : v * kPow10[scale];
  out = negative ? -v : v;
  end = s;
  return true;
}

// The value strtod gives the whole field [p, e) (at most 63 characters, no
// blank in it): true with that value; false when strtod would not take
// the whole field.
inline bool wholeField(const char* p, const char* e, double& out) {
  const char* end = nullptr;
  if (plainDecimal(p, e, out, end) && end == e) return true;
  const std::size_t n = static_cast<std::size_t>(e - p);
  if (n == 0 || n > 63) return false;
  bool plain = true;  // only the characters from_chars reads as strtod does
  for (const char* c = p; c < e; ++c) {
    if (*c == ' ' || *c == '\t' || *c == '\n' || *c == '\r' || *c == '\v' || *c == '\f' ||
        *c == '\0')
      return false;
    plain = plain && (isDigit(*c) || *c == '.' || *c == '-' || *c == 'e' || *c == 'E' ||
                      (*c == '+' && c != p));
  }
  if (plain) {
    double v = 0.0;
    const std::from_chars_result r = std::from_chars(p, e, v);
    if (r.ec == std::errc() && r.ptr == e) {
      out = v;
      return true;
    }
  }
  char copy[64];
  std::memcpy(copy, p, n);
  copy[n] = '\0';
  char* stop = nullptr;
  const double v = std::strtod(copy, &stop);
  if (stop != copy + n) return false;
  out = v;
  return true;
}

}  // namespace numtext
