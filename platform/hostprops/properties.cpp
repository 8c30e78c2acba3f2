// The property table of a host process. Safe for concurrent use.
#include "cutils/properties.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>

// Both calls share one map, reached through Table() and touched only under its mutex; text goes
// back to the caller through CopyValue.
#define HOSTPROPS_API __attribute__((visibility("default")))

namespace {

struct PropertyTable {
  std::mutex lock;
  std::map<std::string, std::string> values;
};

// Built on the first call, with initialization the language makes thread-safe, so static
// constructors elsewhere can already use it.
PropertyTable& Table() {
  static PropertyTable table;
  return table;
}

// dest needs PROPERTY_VALUE_MAX bytes. Only an overlong default is ever cut: 100 characters give
// 91 and a return of 91.
int CopyValue(char* dest, const char* src) {
  size_t length = std::strlen(src);
  if (length > PROPERTY_VALUE_MAX - 1) length = PROPERTY_VALUE_MAX - 1;
  std::memcpy(dest, src, length);
  dest[length] = '\0';
  return static_cast<int>(length);
}

}  // namespace

extern "C" HOSTPROPS_API int property_get(const char* key, char* value, const char* default_value) {
  if (value == nullptr) return -1;
  const char* fallback = (default_value != nullptr) ? default_value : "";
  if (key == nullptr) return CopyValue(value, fallback);
  PropertyTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  auto found = table.values.find(key);
  // Like libcutils: an empty value reads as unset.
  if (found == table.values.end() || found->second.empty()) return CopyValue(value, fallback);
  // Copied while the guard is held: a concurrent property_set could free the string behind
  // c_str().
  return CopyValue(value, found->second.c_str());
}

extern "C" HOSTPROPS_API int property_set(const char* key, const char* value) {
  if (key == nullptr || value == nullptr || std::strlen(value) >= PROPERTY_VALUE_MAX) return -1;
  PropertyTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  if (value[0] == '\0') {
    // Erasing an absent key does nothing and still returns 0.
    table.values.erase(key);
  } else {
    table.values[key] = value;
  }
  return 0;
}
