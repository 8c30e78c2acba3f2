// Little-endian numbers in the headers of the image formats the tool reads.
#ifndef VELTOCUST_TOOL_BASE_BYTES_H
#define VELTOCUST_TOOL_BASE_BYTES_H

#include <cstdint>

namespace vctool {

inline uint16_t Little16(const unsigned char* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }
inline uint32_t Little32(const unsigned char* at) {
  return at[0] | (at[1] << 8) | (at[2] << 16) | (static_cast<uint32_t>(at[3]) << 24);
}
inline uint64_t Little64(const unsigned char* at) {
  return Little32(at) | (static_cast<uint64_t>(Little32(at + 4)) << 32);
}

}  // namespace vctool

#endif
