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

// The code point of a well-formed sequence of two or more bytes.
unsigned CodePointOf(std::string_view sequence) {
  unsigned leadBits = sequence.size() == 2 ? 0x1F : sequence.size() == 3 ? 0x0F : 0x07;
  unsigned codePoint = static_cast<unsigned char>(sequence[0]) & leadBits;
  for (size_t i = 1; i < sequence.size(); ++i) codePoint = (codePoint << 6) | (static_cast<unsigned char>(sequence[i]) & 0x3F);
  return codePoint;
}

// Characters that are UTF-8 but that terminals, editors and log viewers
// take as layout, not text, or do not show at all: the line and paragraph
// separators (a new line to JavaScript and to many viewers), the
// bidirectional controls and marks (which show "rtl\u202elmx.exe" as
// "rtlexe.xml"), and every other format character and default-ignorable
// one (zero-width characters, invisible operators, variation selectors,
// Hangul fillers, tag characters), which make two different names look the
// same. Unicode's Default_Ignorable_Code_Point set and the format (Cf)
// characters outside it.
bool IsLayoutCharacter(unsigned codePoint) {
  struct Range {
    unsigned first, last;
  };
  static constexpr Range kRanges[] = {
      {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
      {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x115F, 0x1160},   {0x17B4, 0x17B5},
      {0x180B, 0x180F},   {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x206F},   {0x3164, 0x3164},
      {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFFB},   {0x110BD, 0x110BD},
      {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
  };
  for (const Range& range : kRanges) {
    if (codePoint >= range.first && codePoint <= range.last) return true;
  }
  return false;
}

bool IsPlainAscii(unsigned char c) { return c >= 0x20 && c < 0x7F; }

bool StartsWithSeverityWord(std::string_view text) {
  for (std::string_view word : {"error", "warning", "note", "fatal", "info"}) {
    if (text.size() < word.size()) continue;
    bool same = true;
    for (size_t i = 0; i < word.size() && same; ++i) same = (text[i] | 0x20) == word[i];
    if (same) return true;
  }
  return false;
}

// Whether the ASCII character at text[at] would let a line of the tool be
// read as another line: a ':' before a digit is a "FILE:LINE:" position to
// compilers' problem matchers, and one before a severity word (": error")
// their severity; "##" starts a CI runner's logging command ("##[error]").
// Problem matchers' \d and \s are Unicode's in .NET and Python: a ':' before
// any character that is not ASCII ("a.xml:\u0661:" , ":\u3000error") is
// taken as one before a digit or a blank.
bool IsStructural(std::string_view text, size_t at) {
  if (text[at] == '#') return at + 1 < text.size() && text[at + 1] == '#';
  if (text[at] != ':') return false;
  size_t next = at + 1;
  if (next < text.size() && text[next] >= '0' && text[next] <= '9') return true;
  while (next < text.size() && text[next] == ' ') ++next;
  if (next < text.size() && static_cast<unsigned char>(text[next]) >= 0x80) return true;
  return StartsWithSeverityWord(text.substr(next));
}

// How the text at text[at] is shown: as it is (a printable ASCII
// character or a UTF-8 character), or escaped (a byte as \xHH, a layout
// character as \uHHHH).
struct Piece {
  enum How { kAsIs, kByte, kCodePoint } how;
  size_t length;
  unsigned value;  // the byte or the code point to escape
};

Piece NextPiece(std::string_view text, size_t at) {
  unsigned char c = static_cast<unsigned char>(text[at]);
  if (IsPlainAscii(c)) return {IsStructural(text, at) ? Piece::kByte : Piece::kAsIs, 1, c};
  size_t length = Utf8SequenceLength(text.substr(at));
  if (length == 0) return {Piece::kByte, 1, c};
  unsigned codePoint = CodePointOf(text.substr(at, length));
  return {IsLayoutCharacter(codePoint) ? Piece::kCodePoint : Piece::kAsIs, length, codePoint};
}

// A leading ':' would make "::error::" at the start of an answer's line a
// CI runner's workflow command.
bool NeedsQuotes(std::string_view text) {
  if (text.empty() || text.front() == ' ' || text.back() == ' ' || text.front() == ':') return true;
  for (size_t i = 0; i < text.size();) {
    Piece piece = NextPiece(text, i);
    if (piece.how != Piece::kAsIs) return true;
    i += piece.length;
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
  char escape[5];
  std::snprintf(escape, sizeof(escape), "\\x%02x", c);
  out += escape;
}

// Appends text with every byte that is not plain printable UTF-8 escaped.
void AppendWithEscapes(std::string_view text, bool quoted, std::string& out) {
  for (size_t i = 0; i < text.size();) {
    Piece piece = NextPiece(text, i);
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (piece.how == Piece::kCodePoint) {
      char escape[16];
      std::snprintf(escape, sizeof(escape), piece.value > 0xFFFF ? "\\U%08x" : "\\u%04x", piece.value);
      out += escape;
    } else if (piece.how == Piece::kByte || c == '"' || c == '\\') {
      AppendEscaped(c, quoted, out);
    } else {
      out.append(text.substr(i, piece.length));
    }
    i += piece.length;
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

bool IsStructuralAt(std::string_view text, size_t at) {
  unsigned char c = static_cast<unsigned char>(text[at]);
  return IsPlainAscii(c) && IsStructural(text, at);
}

unsigned LayoutCharacterAt(std::string_view text) {
  size_t length = Utf8SequenceLength(text);
  if (length == 0) return 0;
  unsigned codePoint = CodePointOf(text.substr(0, length));
  return IsLayoutCharacter(codePoint) ? codePoint : 0;
}

bool IsUtf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    bool c1 = c == 0xC2 && i + 1 < bytes.size() && static_cast<unsigned char>(bytes[i + 1]) >= 0x80 &&
              static_cast<unsigned char>(bytes[i + 1]) <= 0x9F;
    size_t length = c < 0x80 ? 1 : c1 ? 2 : Utf8SequenceLength(bytes.substr(i));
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
