// Where the policy text comes from.
#ifndef VELTOCUST_POLICY_POLICY_SOURCE_H
#define VELTOCUST_POLICY_POLICY_SOURCE_H

#include <cstddef>

namespace veltocust {

// Reads a small file whole into content, which the caller has zero-filled:
// at most maxContentBufSize - 1 bytes, so the last byte stays a terminator.
// A missing, empty, too large or unpositionable file leaves content as it
// was, after a log line saying why.
void GetCustDirFromLocal(const char* fileName, char* content, int maxContentBufSize);

// The heap copy of the policy text from the first source that yields one:
// the COTA live-update file, the environment, the recovery file, the
// built-in default. Null, after its error line, when that copy cannot be
// made ("next is nullptr") or no source gives text and DEFAULT_CFG_DIR_POLICY
// is null. *length is the copy's length.
char* GetCfgDirRealPolicyValue(size_t* length);

}  // namespace veltocust

#endif
