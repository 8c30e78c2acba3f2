// Runs one scenario's call a given number of times between two marker
// system calls. The counting test runs it under strace; the benchmark script
// runs it under callgrind, where every call happens inside
// veltocust_probe_calls.
//
//   veltocust_call_probe SCENARIO [library|floor|mandated] [COUNT] [--log=quiet|all]
//
// Built twice: with VELTOCUST_PROBE_COUNTS_HEAP it interposes malloc and
// prints every heap allocation and release made between the marks; without,
// it adds no instruction of its own to the calls (for callgrind).
//
// --log=quiet (the default) sets the log's minimum priority above every
// level the library uses; --log=all lets every line through to a logger that
// drops it, so that the formatting of each line runs too.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <android/log.h>

#include "probe_marks.h"
#include "scenarios.h"

#if VELTOCUST_PROBE_COUNTS_HEAP
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void __libc_free(void* block);
}

namespace {

// What happened on the heap while recording; a fixed table, so that keeping
// the record allocates nothing itself.
struct HeapEvent {
  char kind;  // 'm' malloc, 'c' calloc, 'r' realloc, 'f' free
  size_t size;
  void* block;
};
constexpr size_t kMaxEvents = 4096;
HeapEvent gEvents[kMaxEvents];
size_t gEventCount;
size_t gAllocations;
size_t gReleases;
bool gRecording;

void Record(char kind, size_t size, void* block) {
  if (!gRecording) return;
  if (kind == 'f') {
    if (block == nullptr) return;  // free(nullptr) releases nothing
    ++gReleases;
  } else {
    ++gAllocations;
  }
  if (gEventCount < kMaxEvents) gEvents[gEventCount++] = {kind, size, block};
}

// The size a released block was allocated with, when that was recorded too.
long SizeOfRecorded(size_t releaseIndex) {
  for (size_t k = releaseIndex; k-- > 0;) {
    if (gEvents[k].kind != 'f' && gEvents[k].block == gEvents[releaseIndex].block) {
      return static_cast<long>(gEvents[k].size);
    }
  }
  return -1;
}

void StartRecording() { gRecording = true; }
void StopRecording() { gRecording = false; }

void PrintRecord() {
  std::printf("allocations %zu\nreleases %zu\n", gAllocations, gReleases);
  for (size_t k = 0; k < gEventCount; ++k) {
    const HeapEvent& event = gEvents[k];
    if (event.kind == 'f') {
      std::printf("free %ld\n", SizeOfRecorded(k));
    } else {
      std::printf("%s %zu\n", event.kind == 'm' ? "malloc" : event.kind == 'c' ? "calloc" : "realloc", event.size);
    }
  }
}

}  // namespace

extern "C" {
void* malloc(size_t size) {
  void* block = __libc_malloc(size);
  Record('m', size, block);
  return block;
}
void* calloc(size_t count, size_t size) {
  void* block = __libc_calloc(count, size);
  Record('c', count * size, block);
  return block;
}
void* realloc(void* block, size_t size) {
  void* moved = __libc_realloc(block, size);
  Record('r', size, moved);
  return moved;
}
void free(void* block) {
  Record('f', 0, block);
  __libc_free(block);
}
}
#else
namespace {
void StartRecording() {}
void StopRecording() {}
void PrintRecord() {}
}  // namespace
#endif

namespace {
void DropLine(const struct __android_logger_data*, const char*) {}
}  // namespace

// Every measured call happens in here: callgrind counts from its entry to its
// return (--toggle-collect=veltocust_probe_calls).
extern "C" __attribute__((noinline)) void veltocust_probe_calls(void (*call)(), long count) {
  for (long k = 0; k < count; ++k) call();
  __asm__ volatile("" ::: "memory");
}

int main(int argc, char** argv) {
  if (access("/run/veltocust-device-root", F_OK) != 0) {
    std::fprintf(stderr, "%s: run it inside the fake device root (tests/harness/device-root.sh)\n", argv[0]);
    return 2;
  }
  const char* name = nullptr;
  const char* variant = "library";
  long count = 1;
  bool allLines = false;
  int positional = 0;
  for (int k = 1; k < argc; ++k) {
    if (std::strcmp(argv[k], "--log=all") == 0) {
      allLines = true;
    } else if (std::strcmp(argv[k], "--log=quiet") == 0) {
      allLines = false;
    } else if (positional == 0) {
      name = argv[k], ++positional;
    } else if (positional == 1) {
      variant = argv[k], ++positional;
    } else {
      count = std::atol(argv[k]), ++positional;
    }
  }
  const vcperf::Scenario* scenario = (name != nullptr) ? vcperf::FindScenario(name) : nullptr;
  void (*call)() = nullptr;
  if (scenario != nullptr) {
    if (std::strcmp(variant, "library") == 0) call = scenario->library;
    if (std::strcmp(variant, "floor") == 0) call = scenario->floor;
    if (std::strcmp(variant, "mandated") == 0) call = scenario->mandated;
  }
  if (call == nullptr || count < 1) {
    std::fprintf(stderr, "usage: %s SCENARIO [library|floor|mandated] [COUNT] [--log=quiet|all]\nscenarios:", argv[0]);
    size_t total = 0;
    const vcperf::Scenario* all = vcperf::Scenarios(&total);
    for (size_t k = 0; k < total; ++k) std::fprintf(stderr, " %s", all[k].name);
    std::fprintf(stderr, "\n");
    return 2;
  }
  if (allLines) {
    __android_log_set_logger(DropLine);
    __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
  } else {
    __android_log_set_minimum_priority(ANDROID_LOG_FATAL);
  }
  scenario->setUp();
  call();  // warm: lazy binding and the heap's first growth are not the call's
  vcperf::MarkBegin();
  StartRecording();
  veltocust_probe_calls(call, count);
  StopRecording();
  vcperf::MarkEnd();
  std::printf("calls %ld\n", count);
  PrintRecord();
  vcperf::ResetDevice();
  return 0;
}
