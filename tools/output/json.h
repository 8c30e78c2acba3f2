// JSON for scripts.
#ifndef VELTOCUST_TOOL_OUTPUT_JSON_H
#define VELTOCUST_TOOL_OUTPUT_JSON_H

#include <string>

#include <nlohmann/json.hpp>

namespace vctool {

using Json = nlohmann::ordered_json;

// Indented JSON and a line break. Bytes that are not UTF-8 become U+FFFD:
// the output is always valid JSON.
std::string DumpJson(const Json& value);

}  // namespace vctool

#endif
