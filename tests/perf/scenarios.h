// The calls that the benchmarks time and the counting test traces, each with
// its device state and its floor: the same system calls done by hand.
#ifndef VELTOCUST_TESTS_PERF_SCENARIOS_H
#define VELTOCUST_TESTS_PERF_SCENARIOS_H

#include <cstddef>

namespace vcperf {

// The relative path every lookup scenario looks for, and the download
// scenario's file and version folder.
constexpr const char* kLookupSuffix = "xml/example.xml";
constexpr const char* kDownloadVerDir = "cota_version";
constexpr const char* kDownloadRelPath = "xml/download.xml";

struct Scenario {
  const char* name;
  const char* what;   // one line for the table
  void (*setUp)();    // resets the device state, then lays this scenario's
  void (*library)();  // one call of the library, its result released
  void (*floor)();    // the system calls the algorithm needs, by hand
  // The floor and what the lookup must do besides: the three heap blocks
  // (the list block, the 4096-byte scratch, the policy's copy) allocated,
  // cleared and freed, the cleared 512-byte recovery buffer, and the log
  // lines it must write, through __android_log_print. Null where not written.
  void (*mandated)() = nullptr;
};

// Every scenario, in the order of the table.
const Scenario* Scenarios(size_t* count);
// Null when there is none of that name.
const Scenario* FindScenario(const char* name);

// The ten directories of the default policy, lowest priority first.
extern const char* const kDefaultDirs[10];

// Removes every file a scenario lays and unsets CUST_POLICY_DIRS.
void ResetDevice();

}  // namespace vcperf

#endif
