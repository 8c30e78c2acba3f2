#include "policy/policy_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "frame/bounded_string.h"
#include "frame/data_source.h"
#include "frame/log.h"
#include "frame/owners.h"
#include "shared/log_texts.h"
#include "veltocust.h"

namespace veltocust {
namespace {

using shared::kCotaPolicyMaxBytes;
using shared::kRecoveryPolicyMaxBytes;

// value is a file's size, never negative: only its top needs a bound.
int SaturateToInt(off_t value) { return value > INT_MAX ? INT_MAX : static_cast<int>(value); }

// Reads until count bytes are in or the file has no more; EINTR is retried.
size_t ReadFully(int fd, char* dest, size_t count) {
  size_t done = 0;
  while (done < count) {
    ssize_t got = read(fd, dest + done, count - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

// Reads the COTA live-update policy of the current data source into the
// caller's cleared scratch; true when it gave any text.
bool ReadCotaLiveUpdatePolicy(char* scratch) {
  // Read once, so the line logged names the type the choice was made by.
  int dataSourceType = CurrentDataSourceType();
  VC_LOGI("KyCustType is %d", dataSourceType);
  const char* cotaFile = (dataSourceType == kVendorDataSource) ? COTA_LIVE_UPDATE_VENDOR_CUST_DIRS_PATH
                                                                : COTA_LIVE_UPDATE_CUST_DIRS_PATH;
  GetCustDirFromLocal(cotaFile, scratch, kCotaPolicyMaxBytes);
  return scratch[0] != '\0';
}

// The environment, recovery file or default policy, with one trailing ':'
// dropped from the copy. Null, after an error line, when the copy cannot be
// made or there is no text and no default. *length is the copy's length.
char* CopyFallbackPolicy(size_t* length) {
  const char* candidate = nullptr;
  const char* envName = ENV_CUST_POLICY_DIRS;
  const char* fromEnv = (envName != nullptr) ? std::getenv(envName) : nullptr;
  char recovery[kRecoveryPolicyMaxBytes];
  if (fromEnv != nullptr && fromEnv[0] != '\0') {
    candidate = fromEnv;
  } else {
    memset_s(recovery, sizeof(recovery), 0, sizeof(recovery));
    GetCustDirFromLocal(RECOVERY_CUST_DIRS_PATH, recovery, kRecoveryPolicyMaxBytes);
    candidate = recovery;
  }
  VC_LOGI(VC_FORMAT_FALLBACK_POLICY, candidate);
  if (candidate[0] == '\0') {
    const char* fallback = DEFAULT_CFG_DIR_POLICY;
    if (fallback == nullptr) {
      // A host that points the default at null has no directories to give.
      VC_LOGE("env %s not set, no default: DEFAULT_CFG_DIR_POLICY is nullptr", envName != nullptr ? envName : "(null)");
      return nullptr;
    }
    VC_LOGE(VC_FORMAT_DEFAULT_POLICY, envName != nullptr ? envName : "(null)", fallback);
    candidate = fallback;
  }
  *length = std::strlen(candidate);
  // Only one ':' goes: "a::" keeps one. The environment and the default are
  // never written to; the cut is made in the copy.
  bool trimLast = *length > 0 && candidate[*length - 1] == ':';
  if (trimLast) VC_LOGD(VC_TEXT_TRIMMED_COLON);
  char* policy = strdup(candidate);
  if (policy == nullptr) {
    VC_LOGE("next is nullptr");
    return nullptr;
  }
  if (trimLast) policy[--*length] = '\0';
  return policy;
}

}  // namespace

void GetCustDirFromLocal(const char* fileName, char* content, int maxContentBufSize) {
  if (fileName == nullptr || content == nullptr) {
    VC_LOGE("fileName or content nullptr");
    return;
  }
  // O_NONBLOCK: a FIFO at a policy path must not stall the caller; it then
  // fails to seek like any file that cannot be positioned.
  UniqueFd fd(open(fileName, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    VC_LOGE("open file error");
    return;
  }
  off_t size = lseek(fd.get(), 0, SEEK_END);
  if (size < 0) {
    VC_LOGE("set point to end of file: %s fail", fileName);
    return;
  }
  // Checked as 64 bits: a sparse 4 GiB + 1 byte file must not pass as 1 byte.
  if (size < 1 || size >= maxContentBufSize) {
    VC_LOGE("%s: ftell length null or longer than maxContentBufSize: %d, %d", "GetCustDirFromLocal",
            SaturateToInt(size), maxContentBufSize);
    return;
  }
  if (lseek(fd.get(), 0, SEEK_SET) < 0) {
    VC_LOGE("set point to end of file: %s fail", fileName);
    return;
  }
  if (ReadFully(fd.get(), content, static_cast<size_t>(size)) < static_cast<size_t>(size)) {
    VC_LOGE("read data to buffer error");
  }
}

char* GetCfgDirRealPolicyValue(size_t* length) {
  HeapPtr<char> scratch = AllocCleared<char>(kCotaPolicyMaxBytes);
  if (!scratch) {
    VC_LOGE("failed to allocate memory for cota live update policy");
    return CopyFallbackPolicy(length);
  }
  if (ReadCotaLiveUpdatePolicy(scratch.get())) {
    // The COTA text is taken exactly as read: no trim of ':' or line breaks.
    VC_LOGI(VC_FORMAT_COTA_POLICY, scratch.get());
    char* policy = strdup(scratch.get());
    if (policy == nullptr) {
      VC_LOGE("next is nullptr");
      return nullptr;
    }
    *length = std::strlen(policy);
    return policy;
  }
  VC_LOGI(VC_TEXT_NO_COTA_POLICY);
  scratch.reset();
  return CopyFallbackPolicy(length);
}

}  // namespace veltocust
