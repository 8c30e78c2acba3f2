// Folding version text into one comparable number: plain numbers stay
// themselves, dotted versions run their components together at three digits
// each.
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "download/download_internal.h"
#include "log_capture.h"

using veltocust::GetDigitVersion;
using vctest::kError;
using vctest::LogCapture;
using vctest::LogLine;

namespace {

struct Fold {
  std::string text;
  int64_t want;
  const char* error;  // the one error line expected (its format filled with the text), or null for none
};

// The texts the error lines carry are the inputs themselves.
std::vector<LogLine> Expected(const Fold& c) {
  if (c.error == nullptr) return {};
  return {{kError, std::string(c.error) + c.text}};
}

void CheckFolds(const std::vector<Fold>& cases) {
  for (const Fold& c : cases) {
    SCOPED_TRACE("version '" + c.text + "'");
    LogCapture log;
    EXPECT_EQ(GetDigitVersion(c.text.c_str()), c.want);
    EXPECT_EQ(log.Lines(), Expected(c));
  }
}

constexpr const char* kScanError = "failed to sscanf_s version ";
constexpr const char* kCopyError = "failed to strncpy_s version ";

}  // namespace

TEST(VersionFold, PlainNumbersReadAsLongLong) {
  CheckFolds({
      {"7", 7, nullptr},
      {"0", 0, nullptr},
      {"", 0, kScanError},
      {"abc", 0, kScanError},
      {"   ", 0, kScanError},
      {"-", 0, kScanError},
      {"12abc", 12, nullptr},
      {"  42", 42, nullptr},
      {"\t+8", 8, nullptr},
      {"-5", -5, nullptr},
      {"0x10", 0, nullptr},
      {"7\n", 7, nullptr},
      {"20240131", 20240131, nullptr},
      {"1,2", 1, nullptr},
  });
}

TEST(VersionFold, DottedComponentsAtThreeDigitsEach) {
  CheckFolds({
      {"1.2.3", 1002003, nullptr},
      {"1.10.0", 1010000, nullptr},
      {"10.0.1.5", 10000001005, nullptr},
      {"1.2.3.4.5.6", 1002003004005006, nullptr},
      {"999.999.999.999.999.999", 999999999999999999, nullptr},
      // A component above 999 keeps all its digits.
      {"1.1000", 11000, nullptr},
      {"2.0", 2000, nullptr},
      {"1.0.1", 1000001, nullptr},
      {"1000.1", 1000001, nullptr},
      // Empty pieces are skipped; pieces that do not convert count as 0.
      {".5", 5, nullptr},
      {"0.7", 7, nullptr},
      {"1..2", 1002, nullptr},
      {"1.2.", 1002, nullptr},
      {"...", 0, nullptr},
      {".", 0, nullptr},
      {"a.b", 0, nullptr},
      {"1.2b.c3", 1002000, nullptr},
      {"v1.2", 2, nullptr},
      // Blanks and a sign before a component are read as atoi reads them.
      {" 1. 2", 1002, nullptr},
      {"+1.+2", 1002, nullptr},
      {"-1.2", -1002, nullptr},
      // A later negative component ends the number where its "-" stands.
      {"1.-2.3", 1, nullptr},
      // The line break of a version file line does not matter.
      {"1.2.3\n", 1002003, nullptr},
      {"1.2.3\r\n", 1002003, nullptr},
  });
}

TEST(VersionFold, AccumulatorOfMoreThanNineteenCharactersFoldsToZero) {
  CheckFolds({
      {"1.2.3.4.5.6.7", 0, nullptr},
      {"1.2.3.4.5.6000", 10020030040056000, nullptr},  // exactly 19 characters
      {"1.2.3.4.5.60000", 0, nullptr},                   // 20
      {"-1.2.3.4.5.600", -1002003004005600, nullptr},
      {"100000.2.3.4.60", 100000002003004060, nullptr},
  });
}

TEST(VersionFold, DottedTextOfThirtyThreeCharactersOrMoreIsRefused) {
  const std::string dots32 = std::string(31, '.') + "1";
  const std::string dots33 = std::string(32, '.') + "1";
  const std::string zeros32 = std::string(30, '0') + "1.2";
  const std::string small33 = "1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1";
  const std::string long99 = std::string(97, '0') + ".1";
  ASSERT_EQ(dots32.size(), 32u);
  ASSERT_EQ(zeros32.size(), 33u);
  ASSERT_EQ(small33.size(), 33u);
  CheckFolds({
      {dots32, 1, nullptr},
      {dots33, 0, kCopyError},
      {zeros32.substr(1), 1002, nullptr},
      {zeros32, 0, kCopyError},
      {small33, 0, kCopyError},
      {long99, 0, kCopyError},
  });
}

// atoi and atoll leave an overflow undefined; the fold saturates instead, and
// every value in range stays exact up to the saturation point.
TEST(VersionFold, OutOfRangeTextSaturates) {
  CheckFolds({
      // Plain numbers beyond the 64-bit range.
      {"9223372036854775807", LLONG_MAX, nullptr},
      {"9223372036854775808", LLONG_MAX, nullptr},
      {"99999999999999999999999", LLONG_MAX, nullptr},
      {"-9223372036854775808", LLONG_MIN, nullptr},
      {"-9223372036854775809", LLONG_MIN, nullptr},
      // A component beyond the int range counts as INT_MAX or INT_MIN.
      {"2147483647.1", 2147483647001, nullptr},
      {"2147483648.1", 2147483647001, nullptr},
      {"99999999999999999999.1", 2147483647001, nullptr},
      {"1.99999999999", 12147483647, nullptr},
      {"-2147483648.1", -2147483648001, nullptr},
      {"-2147483649.1", -2147483648001, nullptr},
      // Accumulators of 19 digits beyond LLONG_MAX.
      {"922337203.685477.5806", LLONG_MAX - 1, nullptr},
      {"922337203.685477.5807", LLONG_MAX, nullptr},
      {"922337203.685477.5808", LLONG_MAX, nullptr},
      {"9999999.999999999.999", LLONG_MAX, nullptr},
  });
}

// What the selection relies on: later versions fold to greater numbers, and
// the quirks of the folding stay as they are.
TEST(VersionFold, FoldedNumbersOrderVersions) {
  struct Order {
    const char* older;
    const char* newer;
  };
  const Order orders[] = {
      {"1.0.0", "1.0.1"}, {"1.9.9", "1.10.0"}, {"1.2.9", "1.2.10"}, {"1.999", "2.0"},
      {"2.0", "1.1000"},  {"-1.2", "0.0"},     {"", "0.1"},         {"9", "10"},
  };
  for (const Order& o : orders) {
    SCOPED_TRACE(std::string(o.older) + " < " + o.newer);
    EXPECT_LT(GetDigitVersion(o.older), GetDigitVersion(o.newer));
  }
  EXPECT_EQ(GetDigitVersion("1.0.1"), GetDigitVersion("1000.1"));
  EXPECT_EQ(GetDigitVersion("1.2.3.4.5.6.7"), GetDigitVersion("abc"));
}
