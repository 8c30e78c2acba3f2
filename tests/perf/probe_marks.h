// The two system calls that fence a probe's calls in a trace: failing
// access() tests of paths that exist nowhere.
#ifndef VELTOCUST_TESTS_PERF_PROBE_MARKS_H
#define VELTOCUST_TESTS_PERF_PROBE_MARKS_H

#include <unistd.h>

namespace vcperf {

constexpr const char* kBeginMark = "/run/veltocust-probe/begin";
constexpr const char* kEndMark = "/run/veltocust-probe/end";

inline void MarkBegin() { (void)access(kBeginMark, F_OK); }
inline void MarkEnd() { (void)access(kEndMark, F_OK); }

}  // namespace vcperf

#endif
