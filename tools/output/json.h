// JSON for scripts.
#ifndef VELTOCUST_TOOL_OUTPUT_JSON_H
#define VELTOCUST_TOOL_OUTPUT_JSON_H

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vctool {

using Json = nlohmann::ordered_json;

// The text of value, compact (indent -1) or indented by indent blanks.
// Bytes that are not UTF-8 become U+FFFD: the text is valid JSON for any
// bytes. Every JSON the tool writes is made here.
std::string JsonText(const Json& value, int indent);

// Indented JSON and a line break, as JsonText.
std::string DumpJson(const Json& value);

// Sets object[key] to text and, when text is not UTF-8 (so that its JSON
// string shows U+FFFD where its bytes were), object[key + "_base64"] to
// its bytes in base64: a consumer that needs the very name has it.
void SetText(Json& object, const std::string& key, const std::string& text);

// The text, or null for none.
Json TextOrNull(const std::optional<std::string>& text);

// Bytes as base64 (RFC 4648, with padding), for content that is not text.
std::string Base64(std::string_view bytes);

}  // namespace vctool

#endif
