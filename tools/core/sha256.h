// SHA-256, for every digest the tool makes: cache keys, content digests,
// lint's fingerprints, a super image's metadata checks and the report
// page's Content Security Policy. The one place that names a hash library:
// nettle on hosts, the platform's libcrypto where the tool is built with
// the platform (VELTOCUST_SHA256_LIBCRYPTO, Android.bp), which ships no
// nettle.
#ifndef VELTOCUST_TOOL_CORE_SHA256_H
#define VELTOCUST_TOOL_CORE_SHA256_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vctool {

class Sha256 {
 public:
  using Digest = std::array<std::uint8_t, 32>;

  Sha256();
  void Update(const void* bytes, size_t count);
  Digest Finish();

  static Digest Of(const void* bytes, size_t count);
  // The first bytes of a digest in lower-case hex.
  static std::string Hex(const Digest& digest, size_t bytes = 32);

 private:
  // Room for either implementation's state, which stays out of this header.
  alignas(std::max_align_t) unsigned char state_[128];
};

}  // namespace vctool

#endif
