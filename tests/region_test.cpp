// The region code from the operator, vendor and country properties.
#include <string>

#include <cutils/properties.h>
#include <gtest/gtest.h>

#include "device.h"
#include "log_capture.h"
#include "scoped_property.h"
#include "veltocust.h"

using vctest::CBlock;
using vctest::ScopedValue;

namespace {

std::string Region() {
  // CBlock releases the returned block with free, so the text is copied into the std::string
  // before the owner goes out of scope.
  CBlock<char> region(get_version_region());
  // The fatal ASSERT macros need a function that returns void, so a null result is recorded with
  // ADD_FAILURE and "<null>" goes back, which matches no expected region.
  if (region == nullptr) {
    ADD_FAILURE() << "null region";
    return "<null>";
  }
  return region.get();
}

void SetRegionProperties(const char* operatorCode, const char* vendor, const char* country) {
  property_set("zel.config.optb", operatorCode);
  property_set("zel.sys.vendor", vendor);
  property_set("zel.sys.country", country);
}

// The three properties as the test found them, at its end.
struct KeptRegionProperties {
  vctest::ScopedProperty operatorCode{"zel.config.optb"};
  vctest::ScopedProperty vendor{"zel.sys.vendor"};
  vctest::ScopedProperty country{"zel.sys.country"};
};

}  // namespace

TEST(Region, FirstMatchingRuleWins) {
  struct Case {
    const char* operatorCode;
    const char* vendor;
    const char* country;
    const char* want;
  };
  // Rows run from the operator code down to the bare country. Operator 156 gives cn even where
  // orange with all would give eu. Comparison is exact: "1560", " 156", "Orange" and "orange "
  // match no rule, so the country comes back as it is, empty included.
  const Case cases[] = {
      {"156", "orange", "all", "cn"},
      {"156", "", "", "cn"},
      {"376", "orange", "all", "il"},
      {"376", "", "de", "il"},
      {"", "orange", "all", "eu"},
      {"", "altice", "all", "eu"},
      {"", "tef", "normal", "eu"},
      {"", "orange", "btob", "fr"},
      {"", "orange", "normal", "normal"},
      {"", "tef", "all", "all"},
      {"", "altice", "btob", "btob"},
      {"", "Orange", "all", "all"},
      {"", "orange ", "btob", "btob"},
      {"1560", "", "de", "de"},
      {" 156", "", "", ""},
      {"", "", "", ""},
  };
  KeptRegionProperties kept;
  vctest::LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "'" << c.operatorCode << "' '" << c.vendor << "' '" << c.country << "'");
    SetRegionProperties(c.operatorCode, c.vendor, c.country);
    EXPECT_EQ(Region(), c.want);
  }
  // Checked after the whole table, so no row may log at any priority.
  EXPECT_TRUE(log.Lines().empty());
}

// Sets nothing itself, so it relies on the other tests putting the three properties back.
TEST(Region, AllUnsetGivesAnEmptyHeapString) {
  CBlock<char> region(get_version_region());
  ASSERT_NE(region, nullptr);
  EXPECT_STREQ(region.get(), "");
}

TEST(Region, OperatorCodesAreReadAtEveryCall) {
  KeptRegionProperties kept;
  SetRegionProperties("999", "", "xx");
  EXPECT_EQ(Region(), "xx");
  {
    // Operator 999 becomes cn only while CHN points at "999". The block undoes that before ISR is
    // pointed at the same code.
    ScopedValue<const char*> china(CHN, "999");
    EXPECT_EQ(Region(), "cn");
  }
  {
    ScopedValue<const char*> israel(ISR, "999");
    EXPECT_EQ(Region(), "il");
  }
  SetRegionProperties("156", "", "xx");
  // With CHN moved away, 156 no longer means cn and the country is returned.
  ScopedValue<const char*> china(CHN, "000");
  EXPECT_EQ(Region(), "xx");
}
