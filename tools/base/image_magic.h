// The magic numbers that tell the image formats apart, and where each sits.
#ifndef VELTOCUST_TOOL_BASE_IMAGE_MAGIC_H
#define VELTOCUST_TOOL_BASE_IMAGE_MAGIC_H

#include <cstdint>

namespace vctool {

// Android's sparse format: the file's first four bytes.
constexpr uint32_t kSparseMagic = 0xED26FF3A;
// ext2/3/4: the superblock's s_magic.
constexpr uint16_t kExt4Magic = 0xEF53;
constexpr uint32_t kExt4MagicOffset = 0x438;
// EROFS: the superblock's first four bytes.
constexpr uint32_t kErofsMagic = 0xE0F5E1E2;
constexpr uint32_t kErofsSuperOffset = 1024;
// A super image of dynamic partitions: its geometry, then each metadata
// slot's header.
constexpr uint32_t kSuperGeometryMagic = 0x616c4467;
constexpr uint32_t kSuperGeometryOffset = 4096;
constexpr uint32_t kSuperHeaderMagic = 0x414C5030;

}  // namespace vctool

#endif
