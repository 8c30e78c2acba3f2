// Allocation faults on demand. The fault test executables link the
// library's own objects with the allocating calls wrapped at link time
// (-Wl,--wrap=malloc,...: see CMakeLists.txt beside this file), so the
// production libveltocust.so is untouched. While a call runs under Watch(),
// every allocation site it meets on this thread is recorded, one of them can
// be made to fail as if memory had run out, and every block or stream it
// hands out is tracked until it is released again.
//
// Sites: malloc, calloc, realloc, strdup, strndup, and the libc calls that
// allocate behind the caller's back: fopen and fdopen (the FILE), realpath
// (its scratch buffer for long names). operator new is recorded too, though
// never failed: the library must not use it at all.
#ifndef VELTOCUST_TESTS_FAULTS_ALLOC_FAULTS_H
#define VELTOCUST_TESTS_FAULTS_ALLOC_FAULTS_H

#include <ostream>
#include <string>
#include <vector>

namespace vcfault {

enum class Site { kMalloc, kCalloc, kRealloc, kStrdup, kStrndup, kFopen, kFdopen, kRealpath, kOperatorNew };
const char* SiteName(Site site);
std::ostream& operator<<(std::ostream& out, Site site);

struct CallReport {
  std::vector<Site> sites;        // every site met, in order, the failed one included
  bool failureInjected = false;   // the chosen site was met, and failed
  Site failedSite = Site::kMalloc;  // which one that was
};

// Runs call with the failAt-th site it meets failing (1 is the first; 0 lets
// every site succeed). Lines logged while it runs may allocate freely.
template <class Call>
CallReport Watch(int failAt, Call&& call);

// Blocks and streams handed out under Watch() that are not released yet.
int OutstandingBlocks();
// What they are, for a failure message ("malloc 4096 bytes", ...).
std::string DescribeOutstanding();

// Used by Watch(); not for direct use.
void BeginWatch(int failAt);
CallReport EndWatch();

template <class Call>
CallReport Watch(int failAt, Call&& call) {
  BeginWatch(failAt);
  call();
  return EndWatch();
}

}  // namespace vcfault

#endif
