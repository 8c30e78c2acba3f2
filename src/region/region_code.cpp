// The device's region code, from three system properties.
#include <cstring>

#include <cutils/properties.h>

#include "frame/bounded_string.h"
#include "veltocust.h"

namespace veltocust {
namespace {

// Reads three system properties into stack buffers, maps them to a region code by fixed rules, and
// returns a heap copy that the caller frees.
struct RegionProperties {
  char operatorCode[PROPERTY_VALUE_MAX];
  char vendor[PROPERTY_VALUE_MAX];
  char country[PROPERTY_VALUE_MAX];
};

void ReadProperty(const char* key, char* value) {
  memset_s(value, PROPERTY_VALUE_MAX, 0, PROPERTY_VALUE_MAX);
  property_get(key, value, "");
}

// b may be null: CHN and ISR are pointers a host can re-point, and a null one then matches nothing
// instead of reaching strcmp.
bool Equals(const char* a, const char* b) { return b != nullptr && std::strcmp(a, b) == 0; }

// Exact, case-sensitive comparisons of whole strings; the first rule wins.
const char* DecideRegion(const RegionProperties& props) {
  if (Equals(props.operatorCode, CHN)) return "cn";
  if (Equals(props.operatorCode, ISR)) return "il";
  bool orangeOrAltice = Equals(props.vendor, "orange") || Equals(props.vendor, "altice");
  if ((orangeOrAltice && Equals(props.country, "all")) ||
      (Equals(props.vendor, "tef") && Equals(props.country, "normal"))) {
    return "eu";
  }
  if (Equals(props.vendor, "orange") && Equals(props.country, "btob")) return "fr";
  // With no rule matched the raw country is the answer: "orange" with "normal" gives "normal", and
  // an unset country gives an empty string, not null.
  return props.country;
}

}  // namespace
}  // namespace veltocust

extern "C" VELTOCUST_API char* get_version_region(void) {
  veltocust::RegionProperties props;
  veltocust::ReadProperty("zel.config.optb", props.operatorCode);
  veltocust::ReadProperty("zel.sys.vendor", props.vendor);
  veltocust::ReadProperty("zel.sys.country", props.country);
  // The decision may point into props, which ends with this call, hence the copy; null if strdup
  // fails.
  return strdup(veltocust::DecideRegion(props));
}
