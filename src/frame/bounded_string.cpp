#include "frame/bounded_string.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace veltocust {

int memset_s(void* dest, size_t destSize, int value, size_t count) {
  if (dest == nullptr || count > destSize) return 1;
  std::memset(dest, value, count);
  return 0;
}

namespace {

constexpr int kNotPlain = -2;

// "%s/%s", how every candidate path is composed: worth its own path.
bool IsDirJoin(const char* format) {
  return format[0] == '%' && format[1] == 's' && format[2] == '/' && format[3] == '%' && format[4] == 's' &&
         format[5] == '\0';
}

int JoinWithSlash(char* dest, size_t maxCount, va_list args) {
  const char* dir = va_arg(args, const char*);
  const char* name = va_arg(args, const char*);
  if (dir == nullptr || name == nullptr) return kNotPlain;
  // Neither is read further than one byte past what would still fit.
  size_t dirLength = strnlen(dir, maxCount + 1);
  if (dirLength >= maxCount) return -1;  // no room left for the "/"
  size_t nameLength = strnlen(name, maxCount - dirLength);
  if (nameLength > maxCount - dirLength - 1) return -1;
  // Both measured before anything is written; memmove, so that the
  // directory may be the destination itself.
  std::memmove(dest, dir, dirLength);
  dest[dirLength] = '/';
  std::memmove(dest + dirLength + 1, name, nameLength);
  dest[dirLength + 1 + nameLength] = '\0';
  return static_cast<int>(dirLength + 1 + nameLength);
}

// The most %s pieces the plain path takes; the library's formats have three.
constexpr int kMaxPlainArgs = 8;

// Text and %s pieces only, as in every path the library composes: measured
// and copied here rather than through the whole printf machinery, which
// takes five times the instructions for a candidate path. The whole format
// and every argument are looked at before the first byte is written, so a
// format that is not plain reaches vsnprintf with the destination as the
// caller left it. Returns the length written, -1 when it exceeds maxCount,
// or kNotPlain for any other conversion, for a null %s argument (vsnprintf
// then does what it does with them) and for more than kMaxPlainArgs pieces.
int FormatPlainPieces(char* dest, size_t maxCount, const char* format, va_list args) {
  if (IsDirJoin(format)) return JoinWithSlash(dest, maxCount, args);
  // Decide: plain or not, and the length of each argument.
  const char* pieces[kMaxPlainArgs];
  size_t pieceLengths[kMaxPlainArgs];
  int pieceCount = 0;
  size_t length = 0;
  for (const char* cursor = format; *cursor != '\0';) {
    if (*cursor != '%') {
      const char* text = cursor;
      while (*cursor != '\0' && *cursor != '%') ++cursor;
      length += static_cast<size_t>(cursor - text);
    } else if (cursor[1] == '%') {
      length += 1;
      cursor += 2;
    } else if (cursor[1] == 's' && pieceCount < kMaxPlainArgs) {
      const char* piece = va_arg(args, const char*);
      if (piece == nullptr) return kNotPlain;
      // Reads no further than one byte past what would still fit.
      size_t room = (length <= maxCount) ? maxCount - length : 0;
      pieces[pieceCount] = piece;
      pieceLengths[pieceCount] = strnlen(piece, room + 1);
      length += pieceLengths[pieceCount++];
      cursor += 2;
    } else {
      return kNotPlain;
    }
  }
  // Longer than the count allows: whatever follows could only add to it.
  if (length > maxCount || length > INT_MAX) return -1;
  // Write. memmove: an argument may be the destination itself ("%s/x" on
  // its own buffer appends).
  size_t at = 0;
  int piece = 0;
  for (const char* cursor = format; *cursor != '\0';) {
    if (*cursor != '%') {
      // Literal runs are a byte or two ("/"): not worth a call.
      while (*cursor != '\0' && *cursor != '%') dest[at++] = *cursor++;
    } else if (cursor[1] == '%') {
      dest[at++] = '%';
      cursor += 2;
    } else {
      std::memmove(dest + at, pieces[piece], pieceLengths[piece]);
      at += pieceLengths[piece++];
      cursor += 2;
    }
  }
  dest[at] = '\0';
  return static_cast<int>(at);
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
  int written = FormatPlainPieces(dest, maxCount, format, args);
  va_end(args);
  if (written == kNotPlain) {
    va_start(args, format);
    written = std::vsnprintf(dest, maxCount + 1, format, args);
    va_end(args);
  }
  if (written < 0 || static_cast<size_t>(written) > maxCount) {
    // A truncated path names another file: leave nothing rather than that.
    dest[0] = '\0';
    return -1;
  }
  return written;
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
