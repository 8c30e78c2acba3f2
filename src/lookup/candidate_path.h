// Composing and testing one candidate {dir}/{suffix}.
#ifndef VELTOCUST_LOOKUP_CANDIDATE_PATH_H
#define VELTOCUST_LOOKUP_CANDIDATE_PATH_H

#include <unistd.h>

#include "frame/bounded_string.h"
#include "shared/log_texts.h"
#include "veltocust.h"

namespace veltocust {

// {dir}/{suffix} into a CFG_PATH_MAX buffer; false (and an empty buffer)
// when it is longer than CFG_PATH_MAX - 1 characters.
inline bool ComposeCandidate(char* candidate, const char* dir, const char* suffix) {
  return snprintf_s_join(candidate, CFG_PATH_MAX, shared::kLongestLookupPath, dir, suffix) != -1;
}

// Any kind of entry counts, directories included.
inline bool CandidateExists(const char* candidate) { return access(candidate, F_OK) == 0; }

}  // namespace veltocust

#endif
