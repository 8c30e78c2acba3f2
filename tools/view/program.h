// Debian's own programs (simg2img, debugfs, fsck.erofs) parse partition
// images, which are hostile input: each runs in a sandbox of its own, with
// no capability, no network, the host's /usr to run from, the image
// read-only and one empty folder of the cache to write, in a PID namespace
// of its own.
#ifndef VELTOCUST_TOOL_VIEW_PROGRAM_H
#define VELTOCUST_TOOL_VIEW_PROGRAM_H

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "view/view_layout.h"

namespace vctool {

struct ProgramRun {
  int status = -1;      // the exit status, or 128 + the signal
  std::string errors;   // what it wrote to stderr
  bool overLimit = false;  // stopped for writing more than its limit
  bool stopped = false;    // stopped because tick said so
};

// The view such a program runs in: the host's runtime folders (/usr and the
// top-level /bin, /lib ... it has), read-only but executable, and mounts.
ViewLayout ProgramView(std::vector<ViewMount> mounts);

// Runs argv (argv[0] an absolute path inside the view) in the view, with a
// small fixed environment and stdin and stdout on /dev/null, as the first
// process of a PID namespace of its own (whatever it starts ends with it,
// and it can neither see nor signal any process outside); calls tick every
// period while it runs (and when a signal interrupts the wait), and stops
// it when tick returns false. A sandbox that cannot be made is status
// 127 with the reason in errors. A program that has written more than
// writeLimit bytes (as /proc/PID/io counts them, stdout included), or a
// file larger than that (RLIMIT_FSIZE), is stopped; its writes are read
// every period too. With output (a descriptor the tool opened for writing, such as a
// memfd), stdout goes there instead of /dev/null.
ProgramRun RunSandboxedProgram(const ViewLayout& view, const std::vector<std::string>& argv,
                               const std::function<bool()>& tick, unsigned long long writeLimit, int output = -1,
                               std::chrono::milliseconds period = std::chrono::milliseconds(200));

// A program that reads its requests from stdin, started once in the same
// sandbox RunSandboxedProgram makes and fed them round by round, so that
// a reading of several rounds pays for one sandbox and one start of the
// program. Its stdout is a pseudo-terminal of its own in raw mode, so that
// its stdio hands over each line as it ends; its writes are bounded and
// watched as RunSandboxedProgram bounds them. Stopped when it goes.
class ProgramSession {
 public:
  ProgramSession();
  ~ProgramSession();
  ProgramSession(const ProgramSession&) = delete;
  ProgramSession& operator=(const ProgramSession&) = delete;

  // Starts argv in view, settings ("NAME=VALUE") added to its
  // environment. False when it cannot be started so (no pseudo-terminal
  // here, say): the caller runs it once a round instead.
  bool Start(const ViewLayout& view, const std::vector<std::string>& argv, unsigned long long writeLimit,
             std::vector<std::string> settings);

  // Writes requests to it, then reads what it says up to a line equal to
  // endLine (which its last request must make it say, and which no image
  // may shape): out is what came before that line, errors what stderr said
  // since the last round. False when it ended, wrote past its limit or
  // said too much first; the session is then of no further use.
  bool Exchange(const std::string& requests, const std::string& endLine, std::string& out, std::string& errors,
                std::chrono::milliseconds period = std::chrono::milliseconds(200));

  // Ends its requests: it ends, and Finish need not wait long.
  void EndRequests();

  // Ends its requests and waits for it: its exit status (128 + a signal),
  // -1 when none was started.
  int Finish();

  bool started() const { return running_ != nullptr; }

 private:
  struct Running;
  std::unique_ptr<Running> running_;
  std::string errors_;
};

}  // namespace vctool

#endif
