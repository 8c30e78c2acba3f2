// The region code from three system properties. The input gives, in turn,
// the operator code, the vendor and the country, then the texts CHN and ISR
// are pointed at; each is one byte choosing a word of a small vocabulary
// (the words the rules compare with, their near misses, and the empty
// text), or any bytes up to the next 0xFF byte. CHN and ISR may also keep
// their own value or be null. The answer must be what the rules give: the
// operator code equal to CHN gives "cn", to ISR "il"; "orange" or "altice"
// with "all", or "tef" with "normal", give "eu"; "orange" with "btob" gives
// "fr"; anything else the country as read. A property value the property
// service refuses (92 bytes or more) reads as unset.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <cutils/properties.h>

#include "fuzz_device.h"
#include "veltocust.h"

namespace {

constexpr const char* kWords[] = {"",    "156",    "376",  "orange", "altice", "tef",   "all",  "normal",
                                  "btob", "Orange", "all ", "156\n", "eu",    "fr",    "true", "37"};
constexpr size_t kWordCount = sizeof(kWords) / sizeof(kWords[0]);

// A word, or bytes up to the next 0xFF.
std::string ReadText(vcfuzz::Input& input) {
  uint8_t choice = input.Byte();
  if (choice % 2 == 0) return kWords[(choice / 2) % kWordCount];
  return input.Until('\xff');
}

// What a property set to text reads as.
std::string PropertyValue(const std::string& text) {
  std::string value = vcfuzz::UpToNul(text);
  return value.size() >= PROPERTY_VALUE_MAX ? "" : value;
}

struct Code {
  bool isNull;
  std::string text;
};

// Its own value (0), null (1), or a text.
Code ReadCode(vcfuzz::Input& input, const char* own) {
  uint8_t choice = input.Peek();
  if (choice % 4 == 0) {
    input.Byte();
    return {false, own};
  }
  if (choice % 4 == 1) {
    input.Byte();
    return {true, ""};
  }
  return {false, vcfuzz::UpToNul(ReadText(input))};
}

std::string ExpectedRegion(const std::string& operatorCode, const std::string& vendor, const std::string& country,
                           const Code& chn, const Code& isr) {
  if (!chn.isNull && operatorCode == chn.text) return "cn";
  if (!isr.isNull && operatorCode == isr.text) return "il";
  if (((vendor == "orange" || vendor == "altice") && country == "all") || (vendor == "tef" && country == "normal")) {
    return "eu";
  }
  if (vendor == "orange" && country == "btob") return "fr";
  return country;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vcfuzz::Input input(data, size);
  const char* keys[] = {"zel.config.optb", "zel.sys.vendor", "zel.sys.country"};
  std::string values[3];
  for (int k = 0; k < 3; ++k) {
    const std::string text = ReadText(input);
    property_set(keys[k], "");
    property_set(keys[k], vcfuzz::UpToNul(text).c_str());
    values[k] = PropertyValue(text);
  }
  const Code chn = ReadCode(input, "156");
  const Code isr = ReadCode(input, "376");
  const char* ownChn = CHN;
  const char* ownIsr = ISR;
  CHN = chn.isNull ? nullptr : chn.text.c_str();
  ISR = isr.isNull ? nullptr : isr.text.c_str();
  char* region = get_version_region();
  CHN = ownChn;
  ISR = ownIsr;

  if (region == nullptr) vcfuzz::Broken("get_version_region: null", "null", "a text");
  const std::string want = ExpectedRegion(values[0], values[1], values[2], chn, isr);
  const std::string got = region;
  std::free(region);
  if (got != want) {
    vcfuzz::Broken("get_version_region of \"" + values[0] + "\", \"" + values[1] + "\", \"" + values[2] + "\"", got,
                   want);
  }
  return 0;
}
