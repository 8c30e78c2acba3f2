// How paths and other library texts are shown to a person, and JSON to a script.
#ifndef VELTOCUST_TOOL_DISPLAY_H
#define VELTOCUST_TOOL_DISPLAY_H

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vctool {

// The text as it is when that is unambiguous; otherwise in double quotes
// with C escapes: when it is empty, starts or ends with a blank, or holds a
// control character or bytes that are not UTF-8. Policy texts are taken
// byte for byte, so a stray line break or blank must be visible.
std::string ShowText(std::string_view text);

// Indented JSON and a line break. Bytes that are not UTF-8 become U+FFFD:
// the output is always valid JSON.
std::string DumpJson(const nlohmann::ordered_json& value);

}  // namespace vctool

#endif
