#include "output/text.h"

#include <cstdio>

namespace vctool {
namespace {

// Length of the well-formed UTF-8 sequence of two or more bytes at the
// start of text, or 0 when there is none: overlong forms and surrogates are
// not well-formed, and the C1 controls (U+0080 to U+009F) are escaped too.
size_t Utf8SequenceLength(std::string_view text) {
  auto byte = [&](size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
  auto isContinuation = [&](size_t i, unsigned low = 0x80, unsigned high = 0xBF) {
    return byte(i) >= low && byte(i) <= high;
  };
  unsigned lead = byte(0);
  if (lead == 0xC2) return isContinuation(1, 0xA0, 0xBF) ? 2 : 0;
  if (lead >= 0xC3 && lead <= 0xDF) return isContinuation(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    unsigned low = (lead == 0xE0) ? 0xA0 : 0x80;
    unsigned high = (lead == 0xED) ? 0x9F : 0xBF;
    return isContinuation(1, low, high) && isContinuation(2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    unsigned low = (lead == 0xF0) ? 0x90 : 0x80;
    unsigned high = (lead == 0xF4) ? 0x8F : 0xBF;
    return isContinuation(1, low, high) && isContinuation(2) && isContinuation(3) ? 4 : 0;
  }
  return 0;
}

bool IsPlainAscii(unsigned char c) { return c >= 0x20 && c < 0x7F; }

bool NeedsQuotes(std::string_view text) {
  if (text.empty() || text.front() == ' ' || text.back() == ' ') return true;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (IsPlainAscii(c)) {
      ++i;
      continue;
    }
    size_t length = Utf8SequenceLength(text.substr(i));
    if (length == 0) return true;
    i += length;
  }
  return false;
}

// A double quote needs its escape only inside quotes.
void AppendEscaped(unsigned char c, bool quoted, std::string& out) {
  switch (c) {
    case '\n': out += "\\n"; return;
    case '\t': out += "\\t"; return;
    case '\r': out += "\\r"; return;
    case '"': out += quoted ? "\\\"" : "\""; return;
    case '\\': out += "\\\\"; return;
    default: break;
  }
  if (IsPlainAscii(c)) {
    out += static_cast<char>(c);
    return;
  }
  char escape[5];
  std::snprintf(escape, sizeof(escape), "\\x%02x", c);
  out += escape;
}

// Appends text with every byte that is not plain printable UTF-8 escaped.
void AppendWithEscapes(std::string_view text, bool quoted, std::string& out) {
  for (size_t i = 0; i < text.size();) {
    size_t length = Utf8SequenceLength(text.substr(i));
    if (length > 0) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      AppendEscaped(static_cast<unsigned char>(text[i]), quoted, out);
      ++i;
    }
  }
}

}  // namespace

std::string ShowText(std::string_view text) {
  if (!NeedsQuotes(text)) return std::string(text);
  std::string out = "\"";
  AppendWithEscapes(text, /*quoted=*/true, out);
  return out + "\"";
}

bool IsPlainText(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    bool allowed = IsPlainAscii(c) || c == '\t' || c == '\n' || (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n');
    if (allowed) {
      ++i;
      continue;
    }
    size_t length = Utf8SequenceLength(bytes.substr(i));
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string EscapeLine(std::string_view text) {
  std::string out;
  AppendWithEscapes(text, /*quoted=*/false, out);
  return out;
}

}  // namespace vctool
