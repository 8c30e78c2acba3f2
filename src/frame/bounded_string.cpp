#include "frame/bounded_string.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace veltocust {

// Out of line: a compiler that sees a constant count may clear the block
// with "rep stos" where the C library's loop is cheaper.
int memset_s(void* dest, size_t destSize, int value, size_t count) {
  if (dest == nullptr || count > destSize) return 1;
  std::memset(dest, value, count);
  return 0;
}

namespace {

constexpr int kNotPlain = -2;

// "%s/%s", how every candidate path is composed, the commonest of all.
bool IsDirJoin(const char* format) {
  return format[0] == '%' && format[1] == 's' && format[2] == '/' && format[3] == '%' && format[4] == 's' &&
         format[5] == '\0';
}

// The most %s pieces of a slash join ("%s/%s/%s").
constexpr int kMaxJoined = 4;

// "%s/%s/%s" and the like, how a version file path is composed. The number
// of pieces, or 0 for any other format.
int SlashJoinPieces(const char* format) {
  if (format[0] != '%' || format[1] != 's') return 0;
  int pieces = 1;
  for (const char* cursor = format + 2; *cursor != '\0'; cursor += 3) {
    if (cursor[0] != '/' || cursor[1] != '%' || cursor[2] != 's' || ++pieces > kMaxJoined) return 0;
  }
  return (pieces >= 2) ? pieces : 0;
}

int JoinWithSlashes(char* dest, size_t maxCount, int pieceCount, va_list args) {
  const char* pieces[kMaxJoined];
  size_t lengths[kMaxJoined];
  size_t length = static_cast<size_t>(pieceCount - 1);  // the slashes
  if (length > maxCount) return -1;
  for (int k = 0; k < pieceCount; ++k) {
    pieces[k] = va_arg(args, const char*);
    if (pieces[k] == nullptr) return kNotPlain;
  }
  for (int k = 0; k < pieceCount; ++k) {
    // Read no further than one byte past what would still fit.
    lengths[k] = strnlen(pieces[k], maxCount - length + 1);
    length += lengths[k];
    if (length > maxCount) return -1;
  }
  // All measured before anything is written; memmove, so that the first
  // piece may be the destination itself.
  size_t at = 0;
  for (int k = 0; k < pieceCount; ++k) {
    if (k > 0) dest[at++] = '/';
    std::memmove(dest + at, pieces[k], lengths[k]);
    at += lengths[k];
  }
  dest[at] = '\0';
  return static_cast<int>(at);
}

// The most argument pieces the plain path takes; the library's formats have
// three.
constexpr int kMaxPlainArgs = 8;
// An int's text with its padding: "-2147483648", or a width of up to 9.
constexpr size_t kIntRow = 16;

struct Piece {
  const char* text;
  size_t length;
  char digits[kIntRow];  // an int's text is at its end, when it is one
};

// value as "%d" does, or "%0Nd" with width N (1 to 9): zeros after the sign
// up to N characters. Written at the end of row, a kIntRow-byte buffer, of
// which it returns the first character.
const char* FormatInt(int value, int width, char* row, size_t* length) {
  // Digits from the end of a row of zeros, so that the padding is there.
  std::memcpy(row, "0000000000000000", kIntRow);
  char* const end = row + kIntRow;
  char* first = end;
  // Unsigned, so that INT_MIN has a magnitude.
  unsigned magnitude = (value < 0) ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
  do {
    *--first = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) --width;  // the sign counts in the width
  if (end - first < width) first = end - width;
  if (value < 0) *--first = '-';
  *length = static_cast<size_t>(end - first);
  return first;
}

// Text, %%, %s, %d and %0Nd pieces only, as in every text the library
// composes: measured and copied here rather than through the whole printf
// machinery, which takes five to ten times the instructions. The whole
// format and every argument are looked at before the first byte is written,
// so a format that is not plain reaches vsnprintf with the destination as
// the caller left it. Returns the length written, -1 when it exceeds
// maxCount, or kNotPlain for any other conversion, for a null %s argument
// (vsnprintf then does what it does with them) and for more than
// kMaxPlainArgs arguments.
int FormatPlainPieces(char* dest, size_t maxCount, const char* format, va_list args) {
  // Decide: plain or not, and the text of each argument.
  Piece pieces[kMaxPlainArgs];
  int pieceCount = 0;
  size_t length = 0;
  for (const char* cursor = format; *cursor != '\0';) {
    if (*cursor != '%') {
      const char* text = cursor;
      while (*cursor != '\0' && *cursor != '%') ++cursor;
      length += static_cast<size_t>(cursor - text);
      continue;
    }
    if (cursor[1] == '%') {
      length += 1;
      cursor += 2;
      continue;
    }
    if (pieceCount == kMaxPlainArgs) return kNotPlain;
    Piece& piece = pieces[pieceCount];
    if (cursor[1] == 's') {
      piece.text = va_arg(args, const char*);
      if (piece.text == nullptr) return kNotPlain;
      // Reads no further than one byte past what would still fit.
      size_t room = (length <= maxCount) ? maxCount - length : 0;
      piece.length = strnlen(piece.text, room + 1);
      cursor += 2;
    } else if (cursor[1] == 'd' ||
               (cursor[1] == '0' && cursor[2] >= '1' && cursor[2] <= '9' && cursor[3] == 'd')) {
      int width = (cursor[1] == 'd') ? 0 : cursor[2] - '0';
      piece.text = FormatInt(va_arg(args, int), width, piece.digits, &piece.length);
      cursor += (cursor[1] == 'd') ? 2 : 4;
    } else {
      return kNotPlain;
    }
    length += piece.length;
    ++pieceCount;
  }
  // Longer than the count allows.
  if (length > maxCount || length > INT_MAX) return -1;
  // Write. memmove: a %s argument may be the destination itself ("%s/x" on
  // its own buffer appends).
  size_t at = 0;
  const Piece* next = pieces;
  for (const char* cursor = format; *cursor != '\0';) {
    if (*cursor != '%') {
      // Literal runs are a byte or two ("/"): not worth a call.
      while (*cursor != '\0' && *cursor != '%') dest[at++] = *cursor++;
    } else if (cursor[1] == '%') {
      dest[at++] = '%';
      cursor += 2;
    } else {
      std::memmove(dest + at, next->text, next->length);
      at += next->length;
      cursor += (cursor[1] == '0') ? 4 : 2;
      ++next;
    }
  }
  dest[at] = '\0';
  return static_cast<int>(at);
}

// "%s%03d", how a version's components are folded: worth a path of its own.
bool IsPaddedNumberAppend(const char* format) {
  return format[0] == '%' && format[1] == 's' && format[2] == '%' && format[3] == '0' && format[4] == '3' &&
         format[5] == 'd' && format[6] == '\0';
}

int AppendPaddedNumber(char* dest, size_t maxCount, va_list args) {
  const char* text = va_arg(args, const char*);
  if (text == nullptr) return kNotPlain;
  char row[kIntRow];
  size_t numberLength = 0;
  const char* number = FormatInt(va_arg(args, int), 3, row, &numberLength);
  if (numberLength > maxCount) return -1;
  size_t textLength = strnlen(text, maxCount - numberLength + 1);
  if (textLength > maxCount - numberLength) return -1;
  std::memmove(dest, text, textLength);
  std::memcpy(dest + textLength, number, numberLength);
  dest[textLength + numberLength] = '\0';
  return static_cast<int>(textLength + numberLength);
}

// The formats other than "%s/%s", kept out of the candidate path's way.
__attribute__((noinline)) int FormatOtherWithoutPrintf(char* dest, size_t maxCount, const char* format,
                                                       va_list args) {
  if (int joined = SlashJoinPieces(format)) return JoinWithSlashes(dest, maxCount, joined, args);
  if (IsPaddedNumberAppend(format)) return AppendPaddedNumber(dest, maxCount, args);
  return FormatPlainPieces(dest, maxCount, format, args);
}

// The result of a composition: -1, and nothing left, for a text longer
// than maxCount or a failure.
int Settle(char* dest, size_t maxCount, int written) {
  if (written < 0 || static_cast<size_t>(written) > maxCount) {
    // A truncated path names another file: leave nothing rather than that.
    dest[0] = '\0';
    return -1;
  }
  return written;
}

}  // namespace

int snprintf_s(char* dest, size_t destSize, size_t maxCount, const char* format, ...) {
  if (dest == nullptr || destSize == 0) return -1;
  if (format == nullptr || maxCount >= destSize) {
    dest[0] = '\0';
    return -1;
  }
  va_list args;
  va_start(args, format);
  if (IsDirJoin(format)) {
    const char* dir = va_arg(args, const char*);
    const char* name = va_arg(args, const char*);
    va_end(args);
    return snprintf_s_join(dest, destSize, maxCount, dir, name);
  }
  int written = FormatOtherWithoutPrintf(dest, maxCount, format, args);
  va_end(args);
  if (written == kNotPlain) {
    va_start(args, format);
    written = std::vsnprintf(dest, maxCount + 1, format, args);
    va_end(args);
  }
  return Settle(dest, maxCount, written);
}

int JoinWithSlashByPrintf(char* dest, size_t maxCount, const char* dir, const char* name) {
  return Settle(dest, maxCount, std::snprintf(dest, maxCount + 1, "%s/%s", dir, name));
}

int strncpy_s(char* dest, size_t destSize, const char* src, size_t count) {
  if (dest == nullptr || destSize == 0) return 1;
  if (src == nullptr) {
    dest[0] = '\0';
    return 1;
  }
  size_t length = strnlen(src, count);
  if (length >= destSize) {
    dest[0] = '\0';
    return 1;
  }
  std::memcpy(dest, src, length);
  dest[length] = '\0';
  return 0;
}

int sscanf_s(const char* src, const char* format, ...) {
  if (src == nullptr || format == nullptr) return -1;
  va_list args;
  va_start(args, format);
  int converted = std::vsscanf(src, format, args);
  va_end(args);
  return converted;
}

char* strtok_s(char* str, const char* delimiters, char** context) {
  if (delimiters == nullptr || context == nullptr) return nullptr;
  char* cursor = (str != nullptr) ? str : *context;
  if (cursor == nullptr) return nullptr;
  if (delimiters[0] != '\0' && delimiters[1] == '\0') {
    // One delimiter, as in "1.2.3" at ".": the pieces are a few characters,
    // too short for strspn and strcspn to pay for their setup.
    const char delimiter = delimiters[0];
    while (*cursor == delimiter) ++cursor;
    if (*cursor == '\0') {
      *context = cursor;
      return nullptr;
    }
    char* piece = cursor;
    while (*cursor != '\0' && *cursor != delimiter) ++cursor;
    if (*cursor != '\0') *cursor++ = '\0';
    *context = cursor;
    return piece;
  }
  cursor += std::strspn(cursor, delimiters);
  if (*cursor == '\0') {
    *context = cursor;
    return nullptr;
  }
  char* piece = cursor;
  cursor += std::strcspn(cursor, delimiters);
  if (*cursor != '\0') *cursor++ = '\0';
  *context = cursor;
  return piece;
}

}  // namespace veltocust
