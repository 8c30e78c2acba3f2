// Runs the built veltocust tool as a user does, and small device images for
// its --root option.
#ifndef VELTOCUST_TESTS_TOOL_RUNNER_H
#define VELTOCUST_TESTS_TOOL_RUNNER_H

#include <sys/types.h>

#include <set>
#include <string>
#include <vector>

namespace vctool_test {

// The built tool, the sample device tree, and where fixture images go.
constexpr const char* kTool = VELTOCUST_TOOL_FILE;
constexpr const char* kSampleDevice = VELTOCUST_SAMPLE_DEVICE;
// The line find-all's text answer starts with when it lists copies.
constexpr const char* kFindAllHeader = "lowest priority first, as get_cfg_files lists them: the last copy takes effect\n";

struct ToolRun {
  int status;  // the exit status, or 128 + the signal
  std::string out;
  std::string err;
  // The largest resident set, in KiB, of the run or of any process it
  // started and waited for (its sandboxes), as wait4 gives it.
  long peakKiB = 0;
};

// How a run differs from a plain one.
struct RunOptions {
  std::vector<std::string> env;  // "NAME=VALUE" each, set over this process's environment
  std::string cwd;               // the working folder; empty: this process's
  std::string stdinPath;         // a file instead of /dev/null for stdin
  std::string stdoutPath;        // a file (such as /dev/full) instead of a pipe for stdout
  std::vector<std::string> wrapper;  // a program and its arguments that run the tool
  int uid = -1;                  // run as this user and group (as root only)
  std::vector<int> inherited;    // descriptors the tool inherits open, each on a regular file
};

// Runs the tool with args, stdin from /dev/null, in this process's
// environment without CUST_POLICY_DIRS, with env ("NAME=VALUE" each) set
// over it.
ToolRun RunTool(const std::vector<std::string>& args, const std::vector<std::string>& env = {});
ToolRun RunTool(const std::vector<std::string>& args, const RunOptions& options);
// Any program, as RunTool runs the tool (options.wrapper is not used).
ToolRun RunProgram(const std::vector<std::string>& argv, const RunOptions& options);

// ASAN_OPTIONS=... with extra added to what this process has: a tool built
// with AddressSanitizer needs verify_asan_link_order=0 when a test
// preloads an object, and detect_leaks=0 under strace.
std::string AsanOptions(const std::string& extra);
// LD_PRELOAD of object, and the ASAN_OPTIONS that allow it.
std::vector<std::string> PreloadEnv(const std::string& object);

// Makes file one the tool, run with options, may not read: mode 0, which
// every caller but root obeys; as root the tool then runs as nobody (the
// folders on the way must let nobody through).
void MakeUnreadable(const std::string& file, RunOptions& options);

// A device image in a fresh folder of the build tree, removed at the end.
class DeviceImage {
 public:
  DeviceImage();
  ~DeviceImage();
  DeviceImage(const DeviceImage&) = delete;
  DeviceImage& operator=(const DeviceImage&) = delete;

  const std::string& path() const { return path_; }
  // relPath below the image; parent folders are made.
  void Write(const std::string& relPath, const std::string& content) const;
  void MakeDir(const std::string& relPath) const;
  void Link(const std::string& relPath, const std::string& target) const;
  // A copy of a file of the host at relPath.
  void Copy(const std::string& relPath, const std::string& hostFile) const;

 private:
  std::string path_;
};

// The processes below pid (pid itself not), by their ids in /proc.
std::set<pid_t> Descendants(pid_t pid);
// A process below tool whose command line holds word (its words joined by
// blanks), once one runs; 0 when the tool ends first, which is left to its
// caller to reap.
pid_t AwaitDescendant(pid_t tool, const std::string& word);

// A file's bytes; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// text cut at its newlines, without them.
std::vector<std::string> Lines(const std::string& text);
// args joined by spaces, to name a case in a failure.
std::string Describe(const std::vector<std::string>& args);

}  // namespace vctool_test

#endif
