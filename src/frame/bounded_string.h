// Bounded string operations. Every fill, composition and copy into a fixed
// buffer goes through these, with the destination size stated at the call.
#ifndef VELTOCUST_FRAME_BOUNDED_STRING_H
#define VELTOCUST_FRAME_BOUNDED_STRING_H

#include <cstddef>
#include <cstring>

namespace veltocust {

// Fills count bytes of dest with value. 0 on success; nonzero when dest is
// null or count exceeds destSize (nothing is written then).
int memset_s(void* dest, size_t destSize, int value, size_t count);

// Formats into dest. Returns the number of characters written, or -1 when
// the text is longer than maxCount, maxCount does not leave room for the
// terminator in destSize, or formatting fails. After -1, dest (when it has
// room at all) holds the empty string: no caller ever sees a truncated text.
// Nothing is written before the whole format and its arguments are known: a
// format of text, %%, %s, %d and %0Nd (N from 1 to 9) only is composed
// here, any other goes whole to vsnprintf with the destination untouched.
// In such a plain format the destination may itself be the first %s (an
// append, "%s/%s" on its own buffer); any other use of it as an argument is
// undefined, as with snprintf.
int snprintf_s(char* dest, size_t destSize, size_t maxCount, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// snprintf_s's "%s/%s" with a null dir or name, which goes to snprintf.
int JoinWithSlashByPrintf(char* dest, size_t maxCount, const char* dir, const char* name);

// snprintf_s(dest, destSize, maxCount, "%s/%s", dir, name), the same
// checks and results, without the variadic call: how every candidate path
// is composed, inline at each. dir may be dest itself.
inline int snprintf_s_join(char* dest, size_t destSize, size_t maxCount, const char* dir, const char* name) {
  if (dest == nullptr || destSize == 0) return -1;
  if (maxCount >= destSize) {
    dest[0] = '\0';
    return -1;
  }
  if (dir == nullptr || name == nullptr) return JoinWithSlashByPrintf(dest, maxCount, dir, name);
  // Neither is read further than one byte past what would still fit.
  size_t dirLength = strnlen(dir, maxCount + 1);
  size_t nameLength = (dirLength < maxCount) ? strnlen(name, maxCount - dirLength) : 0;
  if (dirLength >= maxCount || nameLength > maxCount - dirLength - 1) {
    // A truncated path names another file: leave nothing rather than that.
    dest[0] = '\0';
    return -1;
  }
  // Both measured before anything is written; memmove, so that the
  // directory may be the destination itself.
  if (dest != dir) std::memmove(dest, dir, dirLength);
  dest[dirLength] = '/';
  std::memmove(dest + dirLength + 1, name, nameLength);
  dest[dirLength + 1 + nameLength] = '\0';
  return static_cast<int>(dirLength + 1 + nameLength);
}

// Copies count characters of src (fewer when src ends sooner) and a
// terminator. 0 on success; nonzero when they do not fit in destSize or an
// argument is null, and dest (when it has room) holds the empty string.
int strncpy_s(char* dest, size_t destSize, const char* src, size_t count);

// sscanf; returns the number of fields converted, -1 for a null argument.
int sscanf_s(const char* src, const char* format, ...) __attribute__((format(scanf, 2, 3)));

// strtok with the position in *context instead of a hidden global: splits at
// runs of delimiter characters and skips empty pieces. Pass str for the
// first piece and null for the next ones.
char* strtok_s(char* str, const char* delimiters, char** context);

}  // namespace veltocust

#endif
