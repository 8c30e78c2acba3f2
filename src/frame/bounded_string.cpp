#include "frame/bounded_string.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace veltocust {

int memset_s(void* dest, size_t destSize, int value, size_t count) {
  if (dest == nullptr || count > destSize) return 1;
  std::memset(dest, value, count);
  return 0;
}

int snprintf_s(char* dest, size_t destSize, size_t maxCount, const char* format, ...) {
  if (dest == nullptr || destSize == 0) return -1;
  if (format == nullptr || maxCount >= destSize) {
    dest[0] = '\0';
    return -1;
  }
  va_list args;
  va_start(args, format);
  int written = std::vsnprintf(dest, maxCount + 1, format, args);
  va_end(args);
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
