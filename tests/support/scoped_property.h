// A system property that gets its old value back at the end of a scope, so
// that the next test finds it as this one did. For the test programs that
// link the property library.
#ifndef VELTOCUST_TESTS_SCOPED_PROPERTY_H
#define VELTOCUST_TESTS_SCOPED_PROPERTY_H

#include <cutils/properties.h>

#include <string>

namespace vctest {

class ScopedProperty {
 public:
  // Keeps the value for the end of the scope; the test sets what it needs.
  explicit ScopedProperty(const char* key) : key_(key) {
    char value[PROPERTY_VALUE_MAX] = "";
    property_get(key, value, "");
    saved_ = value;
  }
  // The same, and sets value now (an empty value unsets the property).
  ScopedProperty(const char* key, const char* value) : ScopedProperty(key) { property_set(key, value); }
  ~ScopedProperty() { property_set(key_.c_str(), saved_.c_str()); }
  ScopedProperty(const ScopedProperty&) = delete;
  ScopedProperty& operator=(const ScopedProperty&) = delete;

 private:
  std::string key_;
  std::string saved_;
};

}  // namespace vctest

#endif
