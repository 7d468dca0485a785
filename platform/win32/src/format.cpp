// MulDiv, the wsprintf formatter and the lstr string routines.
#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstring>

#include "win32/system.h"

// Scales integers through 64-bit intermediates, formats text into a caller's buffer, and copies,
// joins and compares C strings. Formatting runs from wsprintfA into wvsprintfA, which parses each
// conversion into a Spec and fetches its argument; PutNumber turns numbers into digits and
// PutPadded lays out the field. All formatted text passes through one Output, which counts and
// caps it and writes the terminating zero only when finished. The string routines stand apart and
// test their pointers for null before using them.
int MulDiv(int nNumber, int nNumerator, int nDenominator) {
  if (nDenominator == 0) return -1;
  const int64_t product = int64_t{nNumber} * nNumerator;
  const bool negative = (product < 0) != (nDenominator < 0);
  const uint64_t magnitude = product < 0 ? uint64_t(0) - uint64_t(product) : uint64_t(product);
  // Negating in unsigned arithmetic avoids signed overflow: a denominator of INT_MIN becomes
  // 2147483648.
  const uint64_t divisor = nDenominator < 0 ? uint64_t(0) - uint64_t(int64_t{nDenominator})
                                            : uint64_t(nDenominator);
  // Halves round away from zero: floor((2|p| + |c|) / 2|c|); 2|p| < 2^63.
  const uint64_t quotient = (2 * magnitude + divisor) / (2 * divisor);
  if (negative) {
    // The negative side reaches one further than INT_MAX, so a quotient of 2147483648 still fits.
    // For -7 * 1 / 2 the quotient is (14 + 2) / 4 = 4, and the result is -4.
    if (quotient > uint64_t{1} << 31) return -1;
    return static_cast<int>(-static_cast<int64_t>(quotient));
  }
  if (quotient > uint64_t{INT_MAX}) return -1;
  return static_cast<int>(quotient);
}

namespace {

// The formatter's output: at most 1024 bytes with the terminating zero.
class Output {
 public:
  explicit Output(char* buffer) : buffer_(buffer) {}
  void Put(char c) {
    // Excess characters are dropped silently. The count stops at 1023, which leaves the last byte
    // for the zero that Finish writes.
    if (count_ < kLimit - 1) buffer_[count_++] = c;
  }
  void Put(const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i) Put(s[i]);
  }
  void Pad(char c, int n) {
    for (int i = 0; i < n; ++i) Put(c);
  }
  int Finish() {
    buffer_[count_] = '\0';
    return static_cast<int>(count_);
  }

 private:
  static constexpr size_t kLimit = 1024;
  char* buffer_;
  size_t count_ = 0;
};

struct Spec {
  bool left = false, zero = false, alternate = false;
  int width = 0;
  // -1 means no precision was given, as distinct from an explicit 0.
  int precision = -1;
};

// Spaces go before the prefix but zeros after it, so a sign stays in front of the digits; left
// alignment overrides zero padding. With width 8 and precision 5, -42 has 3 leading zeros, a total
// of 6 and a pad of 2, giving "  -00042".
void PutPadded(Output& out, const Spec& spec, const char* prefix, const char* body, int bodyLength,
               int minimumDigits) {
  const int prefixLength = static_cast<int>(std::strlen(prefix));
  const int leadingZeros = minimumDigits > bodyLength ? minimumDigits - bodyLength : 0;
  int total = prefixLength + leadingZeros + bodyLength;
  int pad = spec.width > total ? spec.width - total : 0;
  if (!spec.left && !spec.zero) out.Pad(' ', pad);
  out.Put(prefix, static_cast<size_t>(prefixLength));
  if (!spec.left && spec.zero) out.Pad('0', pad);
  out.Pad('0', leadingZeros);
  out.Put(body, static_cast<size_t>(bodyLength));
  if (spec.left) out.Pad(' ', pad);
}

void PutNumber(Output& out, Spec spec, uint64_t magnitude, bool negative, unsigned base, bool upper) {
  // Digits are filled in from the end, lowest first. The longest 64-bit value takes 20 decimal
  // digits, so 24 bytes are enough.
  char digits[24];
  int n = 0;
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  do {
    digits[sizeof(digits) - 1 - n++] = set[magnitude % base];
    magnitude /= base;
  } while (magnitude != 0);
  const char* body = digits + sizeof(digits) - n;
  const char* prefix = negative ? "-" : "";
  // Zero gets no 0x prefix. Replacing the prefix loses no sign, since negative values arrive only
  // in base 10.
  if (spec.alternate && base == 16 && !(n == 1 && body[0] == '0')) prefix = upper ? "0X" : "0x";
  if (spec.precision >= 0) spec.zero = false;  // a precision gives the digits
  PutPadded(out, spec, prefix, body, n, spec.precision);
}

}  // namespace

int wvsprintfA(LPSTR lpOutput, LPCSTR lpFormat, va_list arglist) {
  if (!lpOutput) return 0;
  Output out(lpOutput);
  if (!lpFormat) return out.Finish();
  va_list args;
  // Reading from a copy leaves the caller's list where it was.
  va_copy(args, arglist);
  const char* f = lpFormat;
  while (*f) {
    if (*f != '%') {
      out.Put(*f++);
      continue;
    }
    ++f;
    Spec spec;
    // Flags may come in any order or repeat. A leading 0 is taken here, so "%08x" yields the zero
    // flag and a width of 8.
    for (;; ++f) {
      if (*f == '-') {
        spec.left = true;
      } else if (*f == '0') {
        spec.zero = true;
      } else if (*f == '#') {
        spec.alternate = true;
      } else {
        break;
      }
    }
    while (std::isdigit(static_cast<unsigned char>(*f))) {
      // Once the value reaches 100000 further digits are skipped, not added, so it can't pass
      // 999999 or overflow.
      if (spec.width < 100000) spec.width = spec.width * 10 + (*f - '0');
      ++f;
    }
    if (*f == '.') {
      ++f;
      spec.precision = 0;
      while (std::isdigit(static_cast<unsigned char>(*f))) {
        if (spec.precision < 100000) spec.precision = spec.precision * 10 + (*f - '0');
        ++f;
      }
    }
    // Sizes: a long is 32 bits, as on the originals; I64 and ll are 64.
    enum { kInt, kShort, kWide } size = kInt;
    if (*f == 'l') {
      ++f;
      if (*f == 'l') {
        size = kWide;
        ++f;
      }
    } else if (*f == 'h') {
      size = kShort;
      ++f;
    } else if (f[0] == 'I' && f[1] == '6' && f[2] == '4') {
      size = kWide;
      f += 3;
    }
    const char conversion = *f;
    // A format that ends inside a conversion stops here, leaving that conversion unprinted;
    // stepping past the zero would read beyond the string.
    if (!conversion) break;
    ++f;
    switch (conversion) {
      case 'd':
      case 'i': {
        // Variadic arguments narrower than int arrive as int, so a short is fetched as int and
        // then cut down: 65535 with 'h' prints as -1.
        int64_t v = size == kWide    ? va_arg(args, long long)
                    : size == kShort ? static_cast<short>(va_arg(args, int))
                                     : va_arg(args, int);
        uint64_t magnitude = v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
        PutNumber(out, spec, magnitude, v < 0, 10, false);
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        uint64_t v = size == kWide    ? va_arg(args, unsigned long long)
                     : size == kShort ? static_cast<unsigned short>(va_arg(args, unsigned))
                                      : va_arg(args, unsigned);
        PutNumber(out, spec, v, false, conversion == 'u' ? 10 : 16, conversion == 'X');
        break;
      }
      case 'p': {
        // A fresh Spec discards any parsed flags and width: pointers print as 16 uppercase digits,
        // padded with zeros.
        Spec pointer;
        pointer.precision = 16;
        PutNumber(out, pointer, reinterpret_cast<uintptr_t>(va_arg(args, void*)), false, 16, true);
        break;
      }
      case 'c': {
        char c = static_cast<char>(va_arg(args, int));
        PutPadded(out, spec, "", &c, 1, 0);
        break;
      }
      case 's': {
        const char* s = va_arg(args, const char*);
        if (!s) s = "(null)";
        size_t n = std::strlen(s);
        // Precision caps how much of the string is printed, but strlen has already read up to its
        // terminator.
        if (spec.precision >= 0 && n > static_cast<size_t>(spec.precision)) n = spec.precision;
        spec.zero = false;
        PutPadded(out, spec, "", s, static_cast<int>(n), 0);
        break;
      }
      default:  // "%%" and anything unknown: the character itself
        out.Put(conversion);
        break;
    }
  }
  va_end(args);
  return out.Finish();
}

int wsprintfA(LPSTR lpOutput, LPCSTR lpFormat, ...) {
  va_list args;
  va_start(args, lpFormat);
  int n = wvsprintfA(lpOutput, lpFormat, args);
  va_end(args);
  return n;
}

int lstrlenA(LPCSTR lpString) { return lpString ? static_cast<int>(std::strlen(lpString)) : 0; }

LPSTR lstrcpyA(LPSTR lpString1, LPCSTR lpString2) {
  if (!lpString1 || !lpString2) return nullptr;
  return std::strcpy(lpString1, lpString2);
}

LPSTR lstrcpynA(LPSTR lpString1, LPCSTR lpString2, int iMaxLength) {
  // A length of 0 returns the destination untouched; a negative length or a null pointer with any
  // other length returns null.
  if (!lpString1 || !lpString2 || iMaxLength <= 0) return iMaxLength == 0 ? lpString1 : nullptr;
  int i = 0;
  // One byte is kept for the zero: a length of 4 copies "abc" from "abcdef".
  for (; i < iMaxLength - 1 && lpString2[i]; ++i) lpString1[i] = lpString2[i];
  lpString1[i] = '\0';
  return lpString1;
}

LPSTR lstrcatA(LPSTR lpString1, LPCSTR lpString2) {
  if (!lpString1 || !lpString2) return nullptr;
  return std::strcat(lpString1, lpString2);
}

static int Sign(int v) { return (v > 0) - (v < 0); }

int lstrcmpA(LPCSTR lpString1, LPCSTR lpString2) {
  // strcmp promises only the sign of its result, so Sign reduces it to -1, 0 or 1. Null compares
  // as an empty string.
  return Sign(std::strcmp(lpString1 ? lpString1 : "", lpString2 ? lpString2 : ""));
}

int lstrcmpiA(LPCSTR lpString1, LPCSTR lpString2) {
  const unsigned char* a = reinterpret_cast<const unsigned char*>(lpString1 ? lpString1 : "");
  const unsigned char* b = reinterpret_cast<const unsigned char*>(lpString2 ? lpString2 : "");
  for (;; ++a, ++b) {
    int ca = std::tolower(*a), cb = std::tolower(*b);
    // Equal bytes that are zero mean both strings ended together, so the difference is 0.
    if (ca != cb || ca == 0) return Sign(ca - cb);
  }
}
