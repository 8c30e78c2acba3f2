// Version text becoming a number. The input, up to its first NUL, is the
// text; the number must be what a plain model of the folding gives: without
// a dot, the leading decimal number; with one, each dot-separated piece as
// at least three digits, run together, unless the text has 33 characters or
// more or the digits would pass 19 characters, which both give 0. Numbers
// past the range of their type saturate.
#include <climits>
#include <cstdint>
#include <string>

#include "download/download_internal.h"
#include "fuzz_device.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Blanks, a sign, digits: the longest such prefix, saturated; 0 without digits.
long long LeadingNumber(const std::string& text, long long low, long long high) {
  size_t at = 0;
  while (at < text.size() && IsBlank(text[at])) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  __int128 value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = value * 10 + (text[at] - '0');
    if (value > static_cast<__int128>(high) + 1) value = static_cast<__int128>(high) + 1;
  }
  if (negative) value = -value;
  if (value > high) return high;
  if (value < low) return low;
  return static_cast<long long>(value);
}

// printf's "%03d".
std::string ThreeDigits(int number) {
  std::string digits = std::to_string(number);
  bool negative = number < 0;
  std::string magnitude = negative ? digits.substr(1) : digits;
  size_t width = negative ? 2 : 3;
  if (magnitude.size() < width) magnitude.insert(0, width - magnitude.size(), '0');
  return (negative ? "-" : "") + magnitude;
}

long long ExpectedNumber(const std::string& version) {
  if (version.find('.') == std::string::npos) return LeadingNumber(version, LLONG_MIN, LLONG_MAX);
  if (version.size() >= 33) return 0;
  std::string digits;
  size_t at = 0;
  while (at < version.size()) {
    size_t dot = version.find('.', at);
    std::string piece = version.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
    at = (dot == std::string::npos) ? version.size() : dot + 1;
    if (piece.empty()) continue;
    std::string appended = digits + ThreeDigits(static_cast<int>(LeadingNumber(piece, INT_MIN, INT_MAX)));
    if (appended.size() > 19) return 0;
    digits = appended;
  }
  return LeadingNumber(digits, LLONG_MIN, LLONG_MAX);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string version = vcfuzz::UpToNul(std::string(reinterpret_cast<const char*>(data), size));
  long long got = veltocust::GetDigitVersion(version.c_str());
  long long want = ExpectedNumber(version);
  if (got != want) vcfuzz::Broken("GetDigitVersion(\"" + version + "\")", std::to_string(got), std::to_string(want));
  return 0;
}
