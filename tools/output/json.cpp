#include "output/json.h"

#include <algorithm>
#include <cstdio>

#include "output/text.h"

namespace vctool {

// The layout characters are valid in JSON, but a reader that splits lines
// at U+2028 or shows a bidirectional control as such would see the file
// otherwise than it is; as \u escapes they are the same JSON. They occur
// only inside strings, so their bytes can be replaced wherever they are.
std::string JsonText(const Json& value, int indent) {
  std::string json = value.dump(indent, /*indent_char=*/' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
  std::string out;
  out.reserve(json.size());
  for (size_t i = 0; i < json.size(); ++i) {
    unsigned codePoint = static_cast<unsigned char>(json[i]) < 0x80 ? 0 : LayoutCharacterAt(std::string_view(json).substr(i));
    if (codePoint == 0) {
      out += json[i];
      continue;
    }
    char escape[16];
    std::snprintf(escape, sizeof(escape), "\\u%04x", codePoint);
    out += escape;
    i += codePoint < 0x800 ? 1 : 2;
  }
  return out;
}

std::string DumpJson(const Json& value) { return JsonText(value, /*indent=*/2) + "\n"; }

void SetText(Json& object, const std::string& key, const std::string& text) {
  object[key] = text;
  if (!IsUtf8(text)) object[key + "_base64"] = Base64(text);
}

std::string Base64(std::string_view bytes) {
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    size_t count = std::min<size_t>(3, bytes.size() - i);
    unsigned long group = 0;
    for (size_t k = 0; k < 3; ++k) {
      group = (group << 8) | (k < count ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    }
    for (size_t k = 0; k < 4; ++k) {
      out += k <= count ? kAlphabet[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
  }
  return out;
}

}  // namespace vctool
