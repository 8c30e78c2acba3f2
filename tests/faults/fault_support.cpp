/*
 * Turns what a library call did into short text that a test can compare, and runs checks in a
 * process without privileges. Observe runs the call under the allocation watch, a log capture and
 * an alarm, then appends blocks and descriptors left behind to the result text. The Describe
 * functions write lists and records in a fixed form for that text. RunAsUnprivilegedUser forks,
 * and the child's text comes back through a pipe.
 */
#include "fault_support.h"

#include <ftw.h>
#include <grp.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "alloc_faults.h"
#include "device.h"

namespace vcfault {
namespace {

// Trailing nulls are trimmed but gaps are kept: slots "/a", null, "/b", null give "[/a, null,
// /b]", and all nulls give "[]".
template <size_t N>
std::string DescribeSlots(char* const (&slots)[N]) {
  size_t used = N;
  while (used > 0 && slots[used - 1] == nullptr) --used;
  std::string text = "[";
  for (size_t k = 0; k < used; ++k) {
    if (k > 0) text += ", ";
    text += (slots[k] != nullptr) ? slots[k] : "null";
  }
  return text + "]";
}

void ReportHang(int) {
  static const char kMessage[] = "\nA library call did not return within its time: it hangs.\n";
  // This runs in a signal handler, possibly in the middle of malloc, so it uses only write and
  // _exit, which are async-signal-safe.
  ssize_t ignored = write(STDERR_FILENO, kMessage, sizeof(kMessage) - 1);
  (void)ignored;
  _exit(3);
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return std::remove(path); }

bool BecomeUnprivilegedUser() {
  // The user id goes last: once it is no longer root, the groups could not be changed.
  return setgroups(0, nullptr) == 0 && setresgid(kUnprivilegedId, kUnprivilegedId, kUnprivilegedId) == 0 &&
         setresuid(kUnprivilegedId, kUnprivilegedId, kUnprivilegedId) == 0;
}

// Empties the effective, permitted and inheritable sets; the process keeps
// its ids.
bool DropEveryCapability() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
  return syscall(SYS_capset, &header, none) == 0;
}

// Who the child is, for a message.
std::string Credentials() {
  return "uid " + std::to_string(geteuid()) + ", gid " + std::to_string(getegid());
}

}  // namespace

Observed Observe(const std::function<std::string()>& call, unsigned hangSeconds) {
  int descriptorsBefore = vctest::OpenDescriptors();
  vctest::LogCapture log;
  std::string result;
  signal(SIGALRM, ReportHang);
  alarm(hangSeconds);
  Watch(0, [&] { result = call(); });
  alarm(0);
  // The tracking table is process-wide and BeginWatch does not clear it, so a block left by an
  // earlier call is reported here too.
  if (OutstandingBlocks() != 0) result += " (not released: " + DescribeOutstanding() + ")";
  int descriptorsAfter = vctest::OpenDescriptors();
  if (descriptorsAfter != descriptorsBefore) {
    result += " (descriptors " + std::to_string(descriptorsBefore) + " -> " + std::to_string(descriptorsAfter) + ")";
  }
  return {result, ErrorLines(log)};
}

std::string DescribeDirs(const CfgDirList* list) { return list == nullptr ? "null" : DescribeSlots(list->dirs); }

std::string DescribeFiles(const CfgFileList* files) {
  return files == nullptr ? "null" : DescribeSlots(files->paths);
}

std::string DescribeInfo(const _cota_file_info* info) {
  if (info == nullptr) return "null";
  return "exists=" + std::to_string(info->exists) + " " + info->path + " [" + info->version + "]";
}

std::string DescribeText(const char* text) { return text == nullptr ? "null" : "\"" + std::string(text) + "\""; }

std::vector<std::string> ErrorLines(const vctest::LogCapture& log) {
  std::vector<std::string> errors;
  for (const vctest::LogLine& line : log.Lines()) {
    if (line.priority == vctest::kError) errors.push_back(line.message);
  }
  return errors;
}

void RemoveTree(const std::string& path) {
  // FTW_DEPTH visits a folder's contents before the folder, which must be empty to be removed;
  // FTW_PHYS removes a symlink itself, not what it points to.
  nftw(path.c_str(), RemoveEntry, /*nopenfd=*/16, FTW_DEPTH | FTW_PHYS);
}

std::string RunAsUnprivilegedUser(const std::function<std::string()>& check) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return std::string("pipe: ") + std::strerror(errno);
  // Output still buffered would be copied into the child and could then appear twice.
  std::fflush(nullptr);
  pid_t child = fork();
  if (child < 0) return std::string("fork: ") + std::strerror(errno);
  if (child == 0) {
    close(pipeFds[0]);
    std::string outcome;
    // A root process that cannot become the other user falls through to dropping capabilities.
    bool unprivileged = (geteuid() == 0 && BecomeUnprivilegedUser()) || DropEveryCapability();
    if (!unprivileged) {
      outcome = "could not give up privileges as " + Credentials() + ": " + std::strerror(errno);
    } else {
      outcome = check();
    }
    size_t done = 0;
    while (done < outcome.size()) {
      ssize_t wrote = write(pipeFds[1], outcome.data() + done, outcome.size() - done);
      if (wrote <= 0) break;
      done += static_cast<size_t>(wrote);
    }
    // No exit handlers: they belong to the parent's test run.
    _exit(0);
  }
  // While the parent holds a write end, its read loop would never see end of file.
  close(pipeFds[1]);
  std::string outcome;
  char chunk[4096];
  for (;;) {
    // Reading to the end comes before waitpid, because a child whose text overfills the pipe
    // blocks until someone reads it.
    ssize_t got = read(pipeFds[0], chunk, sizeof(chunk));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    outcome.append(chunk, static_cast<size_t>(got));
  }
  close(pipeFds[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // This is the raw wait status: ReportHang's exit code 3 shows as 768.
    outcome += " [child ended with status " + std::to_string(status) + "]";
  }
  return outcome;
}

}  // namespace vcfault
