// Version text folded into one signed 64-bit number: a plain number stays
// itself; each dotted component is written with at least three digits and
// the digits are read back as one number, so 1.2.3 -> 1002003.
#include <climits>
#include <cstring>

#include "download/download_internal.h"
#include "frame/bounded_string.h"
#include "frame/log.h"
#include "shared/log_texts.h"

namespace veltocust {
namespace {

constexpr size_t kDottedCopyMax = 33;
constexpr size_t kAccumulatorMax = 20;

// The blanks strtol and atoi skip in the C locale, whatever locale the host
// has set: space, tab, line feed, vertical tab, form feed, carriage return.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A decimal number as strtoll reads it with base 10: leading blanks
// skipped, an optional sign, ASCII digits up to the first other character;
// saturates at the 64-bit range. False when no digits convert. The same
// reading as "%lld" and, cut to the int range, as atoi.
bool ReadDecimal(const char* text, long long* number) {
  while (IsBlank(*text)) ++text;
  bool negative = (*text == '-');
  if (*text == '-' || *text == '+') ++text;
  if (*text < '0' || *text > '9') return false;
  // The magnitude, held at one past LLONG_MAX once beyond it. Below
  // kExact another digit always fits.
  constexpr unsigned long long kLimit = static_cast<unsigned long long>(LLONG_MAX) + 1;
  constexpr unsigned long long kExact = kLimit / 10;
  unsigned long long magnitude = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    unsigned digit = static_cast<unsigned>(*text - '0');
    if (magnitude < kExact) {
      magnitude = magnitude * 10 + digit;
    } else {
      magnitude = (magnitude > (kLimit - digit) / 10) ? kLimit : magnitude * 10 + digit;
    }
  }
  if (negative) {
    *number = (magnitude >= kLimit) ? LLONG_MIN : -static_cast<long long>(magnitude);
  } else {
    *number = (magnitude >= kLimit) ? LLONG_MAX : static_cast<long long>(magnitude);
  }
  return true;
}

// atoi, but saturating at the int range instead of undefined overflow.
int ComponentValue(const char* piece) {
  long long value = 0;
  ReadDecimal(piece, &value);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// "%lld" reading: leading blanks skipped, trailing text ignored; saturates
// at the 64-bit range. False when no digits convert.
bool ParsePlainNumber(const char* version, long long* number) { return ReadDecimal(version, number); }

}  // namespace

int64_t GetDigitVersion(const char* version) {
  if (std::strchr(version, '.') == nullptr) {
    long long number = 0;
    if (!ParsePlainNumber(version, &number)) VC_LOGE(VC_FORMAT_FOLD_UNREAD, version);
    return number;
  }
  char dotted[kDottedCopyMax];
  memset_s(dotted, sizeof(dotted), 0, sizeof(dotted));
  if (strncpy_s(dotted, sizeof(dotted), version, std::strlen(version)) != 0) {
    VC_LOGE(VC_FORMAT_FOLD_UNCOPIED, version);
    return 0;
  }
  char accumulator[kAccumulatorMax];
  memset_s(accumulator, sizeof(accumulator), 0, sizeof(accumulator));
  char* context = nullptr;
  for (char* piece = strtok_s(dotted, ".", &context); piece != nullptr; piece = strtok_s(nullptr, ".", &context)) {
    // The old text is read from a copy: formatting a buffer into itself is
    // undefined.
    char previous[kAccumulatorMax];
    std::memcpy(previous, accumulator, sizeof(previous));
    if (snprintf_s(accumulator, sizeof(accumulator), sizeof(accumulator) - 1, "%s%03d", previous,
                   ComponentValue(piece)) == -1) {
      memset_s(accumulator, sizeof(accumulator), 0, sizeof(accumulator));
      break;
    }
  }
  // Read as atoll would, but saturating: 19 nines would overflow it.
  long long folded = 0;
  ReadDecimal(accumulator, &folded);
  return folded;
}

}  // namespace veltocust
