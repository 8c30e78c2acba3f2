/*
 * Streams bytes through whichever SHA-256 backend the build picks: the constructor starts a state
 * inside the object's own buffer, Update feeds it, and Finish takes the digest out.
 */
#include "core/sha256.h"

#ifdef VELTOCUST_SHA256_LIBCRYPTO
#include <openssl/sha.h>
using Context = SHA256_CTX;
#else
#include <nettle/sha2.h>
using Context = sha256_ctx;
#endif

#include <new>

namespace vctool {
namespace {

static_assert(sizeof(Context) <= 128, "the state must fit its room");

// The buffer is declared as bytes, so launder is needed to reach the Context the constructor
// placed there.
Context* StateOf(unsigned char* room) { return std::launder(reinterpret_cast<Context*>(room)); }

}  // namespace

Sha256::Sha256() {
  Context* context = new (state_) Context;
#ifdef VELTOCUST_SHA256_LIBCRYPTO
  SHA256_Init(context);
#else
  sha256_init(context);
#endif
}

void Sha256::Update(const void* bytes, size_t count) {
#ifdef VELTOCUST_SHA256_LIBCRYPTO
  SHA256_Update(StateOf(state_), bytes, count);
#else
  sha256_update(StateOf(state_), count, static_cast<const uint8_t*>(bytes));
#endif
}

Sha256::Digest Sha256::Finish() {
  Digest digest;
#ifdef VELTOCUST_SHA256_LIBCRYPTO
  SHA256_Final(digest.data(), StateOf(state_));
#else
  // Nettle restarts the state here while libcrypto does not, so portable callers finish an object
  // once.
  sha256_digest(StateOf(state_), digest.size(), digest.data());
#endif
  return digest;
}

Sha256::Digest Sha256::Of(const void* bytes, size_t count) {
  Sha256 hash;
  hash.Update(bytes, count);
  return hash.Finish();
}

std::string Sha256::Hex(const Digest& digest, size_t bytes) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  // Counts digest bytes, not characters: 4 gives 8 digits, and anything above 32 stops at 64.
  for (size_t i = 0; i < bytes && i < digest.size(); ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0xF];
  }
  return text;
}

}  // namespace vctool
