// JSON for scripts.
#ifndef VELTOCUST_TOOL_OUTPUT_JSON_H
#define VELTOCUST_TOOL_OUTPUT_JSON_H

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vctool {

using Json = nlohmann::ordered_json;

// Indented JSON and a line break. Bytes that are not UTF-8 become U+FFFD:
// the output is always valid JSON.
std::string DumpJson(const Json& value);

// Bytes as base64 (RFC 4648, with padding), for content that is not text.
std::string Base64(std::string_view bytes);

}  // namespace vctool

#endif
