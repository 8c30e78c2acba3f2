#include "output/json.h"

#include <algorithm>
#include <cstdio>

#include "output/text.h"

namespace vctool {

// Inside strings, the layout characters, the C1 controls and a ':' or '#' that a CI log
// reads as structure are written as \u escapes: the same JSON to any
// parser, but no reader that splits lines at U+2028 or shows a
// bidirectional control sees the text otherwise than it is, and no line of
// it reads as "FILE:LINE:COL: error:" or a runner's "##[command]".
std::string JsonText(const Json& value, int indent) {
  std::string json = value.dump(indent, /*indent_char=*/' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
  std::string_view text(json);
  std::string out;    // stays empty while nothing needs an escape: a large answer is not copied
  size_t copied = 0;  // json up to here is in out
  bool inString = false;
  for (size_t i = 0; i < json.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(json[i]);
    if (!inString || c == '"') {
      inString = inString != (c == '"');
      continue;
    }
    if (c == '\\') {
      ++i;  // an escape of the dump: the character after it is never one of these
      continue;
    }
    unsigned escaped = IsStructuralAt(text, i) ? c : c >= 0x80 ? LayoutCharacterAt(text.substr(i)) : 0;
    // A C1 control (U+0080 to U+009F): NEL is a line break to .NET and to
    // Python's splitlines, and CSI starts a control sequence on some terminals.
    if (c == 0xC2 && i + 1 < json.size() && static_cast<unsigned char>(json[i + 1]) <= 0x9F) {
      escaped = static_cast<unsigned char>(json[i + 1]);
    }
    if (escaped == 0) continue;
    out.append(json, copied, i - copied);
    char escape[16];
    if (escaped > 0xFFFF) {
      // JSON's \u takes four digits: a surrogate pair.
      unsigned offset = escaped - 0x10000;
      std::snprintf(escape, sizeof(escape), "\\u%04x\\u%04x", 0xD800 + (offset >> 10), 0xDC00 + (offset & 0x3FF));
    } else {
      std::snprintf(escape, sizeof(escape), "\\u%04x", escaped);
    }
    out += escape;
    i += escaped < 0x80 ? 0 : escaped < 0x800 ? 1 : escaped < 0x10000 ? 2 : 3;
    copied = i + 1;
  }
  if (copied == 0) return json;
  out.append(json, copied, std::string::npos);
  return out;
}

std::string DumpJson(const Json& value) { return JsonText(value, /*indent=*/2) + "\n"; }

Json TextOrNull(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

void SetText(Json& object, const std::string& key, const std::string& text) {
  object[key] = text;
  if (!IsUtf8(text)) object[key + "_base64"] = Base64(text);
}

std::string Base64(std::string_view bytes) {
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters per started group of three: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    size_t count = std::min<size_t>(3, bytes.size() - i);
    unsigned long group = 0;
    for (size_t k = 0; k < 3; ++k) {
      // The cast keeps bytes from 0x80 up from sign-extending over earlier ones.
      group = (group << 8) | (k < count ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    }
    for (size_t k = 0; k < 4; ++k) {
      // count bytes fill count + 1 characters: "M" gives "TQ==".
      out += k <= count ? kAlphabet[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
  }
  return out;
}

}  // namespace vctool
