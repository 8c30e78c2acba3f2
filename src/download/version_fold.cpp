// Version text folded into one signed 64-bit number: a plain number stays
// itself; each dotted component is written with at least three digits and
// the digits are read back as one number, so 1.2.3 -> 1002003.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "download/download_internal.h"
#include "frame/bounded_string.h"
#include "frame/log.h"

namespace veltocust {
namespace {

constexpr size_t kDottedCopyMax = 33;
constexpr size_t kAccumulatorMax = 20;

// atoi, but saturating at the int range instead of undefined overflow.
int ComponentValue(const char* piece) {
  long value = std::strtol(piece, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// "%lld" reading: leading blanks skipped, trailing text ignored; saturates
// at the 64-bit range. False when no digits convert.
bool ParsePlainNumber(const char* version, long long* number) {
  char* end = nullptr;
  long long value = std::strtoll(version, &end, 10);
  if (end == version) return false;
  *number = value;
  return true;
}

}  // namespace

int64_t GetDigitVersion(const char* version) {
  if (std::strchr(version, '.') == nullptr) {
    long long number = 0;
    if (!ParsePlainNumber(version, &number)) VC_LOGE("failed to sscanf_s version %s", version);
    return number;
  }
  char dotted[kDottedCopyMax];
  memset_s(dotted, sizeof(dotted), 0, sizeof(dotted));
  if (strncpy_s(dotted, sizeof(dotted), version, std::strlen(version)) != 0) {
    VC_LOGE("failed to strncpy_s version %s", version);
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
  // strtoll rather than atoll: 19 nines would overflow it.
  return std::strtoll(accumulator, nullptr, 10);
}

}  // namespace veltocust
