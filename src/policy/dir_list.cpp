// The directory list: the policy text split at ':' into at most 32 slots.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON) && defined(__AARCH64EL__)
#include <arm_neon.h>
#endif

#include "frame/log.h"
#include "frame/owners.h"
#include "policy/policy_source.h"
#include "veltocust.h"

namespace veltocust {
namespace {

// A mask of the ':' among the 16 bytes at text, kColonStride bits a byte,
// the first byte lowest: one vector compare instead of a strchr call per
// directory. Elsewhere the split goes byte by byte.
#if defined(__SSE2__)
constexpr int kColonStride = 1;
inline uint64_t ColonMask(const char* text) {
  __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(':'))));
}
#elif defined(__ARM_NEON) && defined(__AARCH64EL__)
constexpr int kColonStride = 4;
inline uint64_t ColonMask(const char* text) {
  uint8x16_t same = vceqq_u8(vld1q_u8(reinterpret_cast<const uint8_t*>(text)), vdupq_n_u8(':'));
  // Each byte's compare narrowed to four bits; one of them kept.
  uint8x8_t nibbles = vshrn_n_u16(vreinterpretq_u16_u8(same), 4);
  return vget_lane_u64(vreinterpret_u64_u8(nibbles), 0) & 0x1111111111111111ull;
}
#endif

// Each ':' ends a directory; an empty segment stays an empty string. After
// the 32nd directory and its ':' the rest of the text is ignored. length is
// the text's (no terminator before it).
void SplitPolicy(char* policyText, size_t length, CfgDirList* list) {
  list->dirs[0] = policyText;
  char** next = list->dirs + 1;  // the slot the next directory goes into
  char** const end = list->dirs + CFG_DIR_MAX;
  size_t at = 0;
#if defined(__SSE2__) || (defined(__ARM_NEON) && defined(__AARCH64EL__))
  // Sixteen bytes at a time, never past the text: the last sixteen end at
  // its end, with the bytes already looked at shifted out.
  while (at < length && length >= 16) {
    uint64_t colons = 0;
    size_t from = at;
    if (length - at >= 16) {
      colons = ColonMask(policyText + at);
      at += 16;
    } else {
      from = length - 16;
      colons = ColonMask(policyText + from) >> ((at - from) * kColonStride);
      from = at;
      at = length;
    }
    char* const chunk = policyText + from;
    for (; colons != 0; colons &= colons - 1) {
      char* colon = chunk + static_cast<unsigned>(__builtin_ctzll(colons)) / kColonStride;
      *colon = '\0';
      if (next == end) return;
      *next++ = colon + 1;
    }
  }
#endif
  // A text shorter than sixteen bytes, or any text without the vector compare.
  while (at < length) {
    char* colon = static_cast<char*>(std::memchr(policyText + at, ':', length - at));
    if (colon == nullptr) return;
    *colon = '\0';
    if (next == end) return;
    *next++ = colon + 1;
    at = static_cast<size_t>(colon + 1 - policyText);
  }
}

// Media files live beside the etc directories: "/vendor/etc" -> "/vendor".
// Only a first occurrence that ends the directory, and is not all of it, goes.
void CutMediaSuffix(CfgDirList* list) {
  const char* suffix = CFG_SUFFIX;
  if (suffix == nullptr) return;
  size_t suffixLength = std::strlen(suffix);
  for (int slot = 0; slot < CFG_DIR_MAX && list->dirs[slot] != nullptr; ++slot) {
    char* dir = list->dirs[slot];
    char* found = std::strstr(dir, suffix);
    if (found != nullptr && found != dir && std::strlen(found) == suffixLength) *found = '\0';
  }
}

}  // namespace
}  // namespace veltocust

using veltocust::AllocCleared;
using veltocust::HeapPtr;

extern "C" VELTOCUST_API CfgDirList* get_cfg_dir_list_type(int type) {
  HeapPtr<CfgDirList> list = AllocCleared<CfgDirList>();
  if (!list) {
    VC_LOGE("%s: can not allocate enough memory", "get_cfg_dir_list_type");
    return nullptr;
  }
  // Null after its own error line: the copy could not be made, or there is
  // no policy at all.
  size_t length = 0;
  list->policyText = veltocust::GetCfgDirRealPolicyValue(&length);
  if (list->policyText == nullptr) return nullptr;
  veltocust::SplitPolicy(list->policyText, length, list.get());
  if (type == 1) veltocust::CutMediaSuffix(list.get());
  return list.release();
}

// Every entry point that needs directories asks the exported
// get_cfg_dir_list_type, through the PLT, so that a host's own definition
// takes its place for all of them; none of them is defined in this file,
// where a compiler may bind a call to the definition (clang does with
// -fno-semantic-interposition). get_cfg_dir_list is in dir_list_config.cpp.

extern "C" VELTOCUST_API void free_cfg_dir_list(CfgDirList* list) {
  if (list == nullptr) return;
  // The dirs point into policyText; they are never freed one by one.
  std::free(list->policyText);
  std::free(list);
}
