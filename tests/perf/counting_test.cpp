// Counting, not timing: every call makes exactly the system calls its
// algorithm needs and exactly the heap allocations it is allowed (the list
// block, the 4096-byte scratch, the policy copy, one string or record per
// result, and one line buffer per version file read); any extra one fails. Each call runs in the probe, under
// strace, between two marker system calls, with a counting allocator
// interposed in the probe.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "probe_marks.h"
#include "scenarios.h"
#include "veltocust.h"

namespace {

using Lines = std::vector<std::string>;

const std::string kCotaFile = "/data/cota/cota_cfg/cust_policy_dirs.cfg";
const std::string kRecoveryFile = "/tmp/cust_policy_dirs";
// Policy and version files: never inherited by a program the caller
// starts, and a FIFO there must not block.
const std::string kReadFlags = "O_RDONLY|O_NONBLOCK|O_CLOEXEC";

std::string OpenForReading(const std::string& file, const std::string& result) {
  return "open " + file + " " + kReadFlags + " -> " + result;
}

// One traced system call as "name path -> result": the name with the
// architecture's variants folded (openat is open; faccessat is access), the
// first string argument when it is a path, an open's flags as strace names
// them (close-on-exec and non-blocking are part of what a call must do),
// and "ok" or the errno name.
std::string Describe(const std::string& line) {
  size_t paren = line.find('(');
  std::string name = line.substr(0, paren);
  if (name == "openat" || name == "open") name = "open";
  if (name == "faccessat" || name == "faccessat2" || name == "access") name = "access";
  if (name == "newfstatat" || name == "fstat" || name == "statx") name = "fstat";
  std::string described = name;
  size_t quote = line.find('"', paren);
  bool pathCall = name == "open" || name == "access" || name == "readlink" || name == "stat";
  if (pathCall && quote != std::string::npos) {
    size_t end = line.find('"', quote + 1);
    described += " " + line.substr(quote + 1, end - quote - 1);
    // The argument after the path: "O_RDONLY|O_NONBLOCK|O_CLOEXEC".
    if (name == "open" && line.compare(end + 1, 2, ", ") == 0) {
      size_t flagsEnd = line.find_first_of(",)", end + 3);
      described += " " + line.substr(end + 3, flagsEnd - end - 3);
    }
  }
  size_t equals = line.rfind(" = ");
  std::string result = (equals == std::string::npos) ? "?" : line.substr(equals + 3);
  if (result.rfind("-1 ", 0) == 0) {
    result = result.substr(3, result.find(' ', 3) - 3);
  } else {
    result = "ok";
  }
  return described + " -> " + result;
}

struct ProbeRun {
  Lines syscalls;  // between the marks
  Lines heap;      // "malloc N", "free N" in order
  int exitCode = -1;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

ProbeRun RunProbe(const std::string& scenario, const char* logMode, const char* variant = "library") {
  ProbeRun run;
  const std::string trace = "/tmp/veltocust-probe.trace";
  const std::string output = "/tmp/veltocust-probe.out";
  std::string command = std::string(VELTOCUST_STRACE) + " -qq -o " + trace + " " + VELTOCUST_CALL_PROBE + " " +
                        scenario + " " + variant + " 1 " + logMode + " >" + output;
  int status = std::system(command.c_str());
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  bool inside = false;
  std::istringstream traced(ReadFile(trace));
  for (std::string line; std::getline(traced, line);) {
    if (line.find(vcperf::kBeginMark) != std::string::npos) {
      inside = true;
    } else if (line.find(vcperf::kEndMark) != std::string::npos) {
      inside = false;
    } else if (inside) {
      run.syscalls.push_back(Describe(line));
    }
  }
  std::istringstream printed(ReadFile(output));
  for (std::string line; std::getline(printed, line);) {
    if (line.rfind("malloc ", 0) == 0 || line.rfind("calloc ", 0) == 0 || line.rfind("realloc ", 0) == 0 ||
        line.rfind("free ", 0) == 0) {
      run.heap.push_back(line);
    }
  }
  unlink(trace.c_str());
  unlink(output.c_str());
  return run;
}

std::string Size(size_t bytes) { return std::to_string(bytes); }
const std::string kListBlock = Size(sizeof(CfgDirList));
const std::string kDefaultCopy = Size(std::strlen(DEFAULT_CFG_DIR_POLICY) + 1);

// The policy of every scenario without a policy file or CUST_POLICY_DIRS:
// the COTA file and the recovery file are each tried once, and fail.
Lines DefaultPolicyCalls() {
  return {OpenForReading(kCotaFile, "ENOENT"), OpenForReading(kRecoveryFile, "ENOENT")};
}

// A policy file that is there: opened, sized, read whole, closed; no stdio.
Lines PolicyFileCalls(const std::string& file) {
  return {OpenForReading(file, "ok"), "lseek -> ok", "lseek -> ok", "read -> ok", "close -> ok"};
}

Lines Concat(Lines head, const Lines& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// The directory list's own allocations around whatever uses it: the block,
// the scratch (freed before the policy is copied when the COTA file gives
// nothing), the copy; released copy first, then the block.
Lines ListAround(const std::string& policyCopy, const Lines& use, bool fromCotaFile = false) {
  Lines heap = {"malloc " + kListBlock, "malloc 4096"};
  if (fromCotaFile) {
    heap.insert(heap.end(), {"malloc " + policyCopy, "free 4096"});
  } else {
    heap.insert(heap.end(), {"free 4096", "malloc " + policyCopy});
  }
  heap.insert(heap.end(), use.begin(), use.end());
  heap.insert(heap.end(), {"free " + policyCopy, "free " + kListBlock});
  return heap;
}

struct Expectation {
  const char* scenario;
  Lines syscalls;
  Lines heap;
};

std::vector<Expectation> LookupExpectations() {
  const std::string suffix = vcperf::kLookupSuffix;
  Lines everyDefaultDir;
  for (const char* dir : vcperf::kDefaultDirs) {
    bool present = std::strcmp(dir, "/vendor/etc") == 0 || std::strcmp(dir, "/data/cota") == 0;
    everyDefaultDir.push_back("access " + std::string(dir) + "/" + suffix + (present ? " -> ok" : " -> ENOENT"));
  }
  Lines thirtyTwoFromTop;
  std::string thirtyTwoPolicy;
  for (int k = CFG_DIR_MAX - 1; k >= 0; --k) {
    thirtyTwoFromTop.push_back("access /data/d" + std::to_string(k) + "/" + suffix + " -> ENOENT");
  }
  for (int k = 0; k < CFG_DIR_MAX; ++k) thirtyTwoPolicy += (k ? ":/data/d" : "/data/d") + std::to_string(k);
  const std::string topCopy = "access /data/cota/" + suffix + " -> ok";
  const std::string vendorPath = "/vendor/etc/" + suffix;
  const std::string cotaPath = "/data/cota/" + suffix;
  const std::string fileList = Size(sizeof(CfgFileList));
  return {
      // The highest directory holds the file: one access.
      {"get_one_cfg_file", Concat(DefaultPolicyCalls(), {topCopy}), ListAround(kDefaultCopy, {})},
      // Every directory once, lowest first; one string per copy found.
      {"get_cfg_files", Concat(DefaultPolicyCalls(), everyDefaultDir),
       Concat(ListAround(kDefaultCopy,
                         {"malloc " + fileList, "malloc " + Size(vendorPath.size() + 1),
                          "malloc " + Size(cotaPath.size() + 1)}),
              {"free " + Size(vendorPath.size() + 1), "free " + Size(cotaPath.size() + 1), "free " + fileList})},
      {"get_cfg_dir_list", DefaultPolicyCalls(), ListAround(kDefaultCopy, {})},
      // CUST_POLICY_DIRS set: the recovery file is not touched.
      {"env_1_dir", {OpenForReading(kCotaFile, "ENOENT"), "access /data/d0/" + suffix + " -> ENOENT"},
       ListAround(Size(std::strlen("/data/d0") + 1), {})},
      {"env_32_dirs", Concat({OpenForReading(kCotaFile, "ENOENT")}, thirtyTwoFromTop),
       ListAround(Size(thirtyTwoPolicy.size() + 1), {})},
      // The COTA file gives the policy: neither the environment nor the
      // recovery file is consulted.
      {"cota_policy_file", Concat(PolicyFileCalls(kCotaFile), {topCopy}),
       ListAround(kDefaultCopy, {}, /*fromCotaFile=*/true)},
      {"recovery_policy_file",
       Concat(Concat({OpenForReading(kCotaFile, "ENOENT")}, PolicyFileCalls(kRecoveryFile)), {topCopy}),
       ListAround(kDefaultCopy, {})},
  };
}

void ExpectExactly(const Expectation& want, const char* logMode) {
  ProbeRun run = RunProbe(want.scenario, logMode);
  ASSERT_EQ(run.exitCode, 0) << "the probe failed";
  ASSERT_FALSE(run.syscalls.empty() && run.heap.empty()) << "nothing traced between the marks";
  EXPECT_EQ(run.syscalls, want.syscalls);
  EXPECT_EQ(run.heap, want.heap);
}

}  // namespace

TEST(Counting, StraceIsThere) {
  ASSERT_STRNE(VELTOCUST_STRACE, "") << "strace is not installed: run scripts/install-deps.sh";
  ASSERT_EQ(access(VELTOCUST_STRACE, X_OK), 0) << VELTOCUST_STRACE;
}

TEST(Counting, LookupsMakeOnlyTheirSystemCallsAndAllocations) {
  for (const Expectation& want : LookupExpectations()) {
    SCOPED_TRACE(want.scenario);
    ExpectExactly(want, "--log=quiet");
  }
}

// Letting every line through (to a logger that drops it) adds neither a
// system call nor an allocation: the lines are formatted on the stack.
TEST(Counting, LoggingEveryLineAddsNothing) {
  for (const Expectation& want : LookupExpectations()) {
    SCOPED_TRACE(want.scenario);
    ExpectExactly(want, "--log=all");
  }
}

// Three existing candidates, each with its version file, among the baseline
// and the ten default directories. A missing candidate costs one access and
// nothing else. An existing one: its access, realpath's readlink of each
// leading part of the version path, and, for the version file, one open,
// one read into the line buffer and one close: no stdio, no question about
// the descriptor. These are exactly the floor's system calls.
TEST(Counting, DownloadReadsOnlyTheCandidatesThatExist) {
  struct Candidate {
    std::string dir;
    bool present;
  };
  std::vector<Candidate> candidates = {{"/data/cota/para", true}};
  for (const char* dir : vcperf::kDefaultDirs) {
    candidates.push_back({dir, std::strcmp(dir, "/vendor/etc") == 0 || std::strcmp(dir, "/data/cota") == 0});
  }
  Lines want = DefaultPolicyCalls();
  int present = 0;
  Lines versionFiles;
  for (const Candidate& c : candidates) {
    want.push_back("access " + c.dir + "/" + vcperf::kDownloadRelPath + (c.present ? " -> ok" : " -> ENOENT"));
    if (!c.present) continue;
    ++present;
    std::string versionFile = c.dir + "/" + vcperf::kDownloadVerDir + "/version.txt";
    for (size_t slash = versionFile.find('/', 1);; slash = versionFile.find('/', slash + 1)) {
      want.push_back("readlink " + versionFile.substr(0, slash) + " -> EINVAL");
      if (slash == std::string::npos) break;
    }
    want.insert(want.end(), {OpenForReading(versionFile, "ok"), "read -> ok", "close -> ok"});
  }
  ASSERT_EQ(present, 3);
  ProbeRun run = RunProbe("get_download_cfg_file", "--log=quiet");
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.syscalls, want);
  ProbeRun floor = RunProbe("get_download_cfg_file", "--log=quiet", "floor");
  ASSERT_EQ(floor.exitCode, 0);
  // The floor tests every candidate first and reads the version files after.
  Lines library = run.syscalls;
  std::sort(library.begin(), library.end());
  std::sort(floor.syscalls.begin(), floor.syscalls.end());
  EXPECT_EQ(library, floor.syscalls) << "the library's system calls and its floor's, in any order";

  // The list's three, the result and the scratch record, and for each
  // existing candidate its 100-byte line buffer, released before the next.
  const std::string record = Size(sizeof(_cota_file_info));
  Lines candidatesHeap = {"malloc " + record, "malloc " + record};
  for (int k = 0; k < present; ++k) candidatesHeap.insert(candidatesHeap.end(), {"malloc 100", "free 100"});
  candidatesHeap.push_back("free " + record);  // the scratch record; the result is the caller's
  Lines heap = ListAround(kDefaultCopy, candidatesHeap);
  heap.push_back("free " + record);  // the probe frees the result
  EXPECT_EQ(run.heap, heap);
}
