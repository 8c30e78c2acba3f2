#include "view/program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "base/files.h"
#include "base/unique_fd.h"
#include "view/sandbox.h"

namespace vctool {
namespace {

[[noreturn]] void Quit(const std::string& message) {
  (void)WriteAll(STDERR_FILENO, message + "\n");
  _exit(127);
}

// The program itself: the first process of the PID namespace its parent
// made, so that whatever it starts ends with it, and it sees no process
// outside. parentAlive reads end of file once the parent is gone.
[[noreturn]] void RunProgram(int parentAlive, const ViewLayout& view, const std::vector<std::string>& argv,
                             unsigned long long writeLimit, const std::vector<std::string>& settings) {
  if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) _exit(127);
  pollfd gone{parentAlive, POLLIN, 0};
  if (poll(&gone, 1, 0) != 0) _exit(127);  // the parent died before the line above
  close(parentAlive);
  try {
    EnterViewInNamespaces(view);
  } catch (const SandboxProblem& problem) {
    Quit(std::string("cannot make its sandbox: ") + problem.what());
  }
  // One file written past the limit (the usual way to fill a disk: a
  // sparse file of terabytes written out in full) stops the program at
  // that very byte (SIGXFSZ), not at the next look at what it wrote.
  rlimit fileSize{static_cast<rlim_t>(writeLimit), static_cast<rlim_t>(writeLimit)};
  if (writeLimit < RLIM_INFINITY && setrlimit(RLIMIT_FSIZE, &fileSize) != 0) {
    Quit(std::string("cannot bound its file sizes: ") + std::strerror(errno));
  }
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  char path[] = "PATH=/usr/bin:/bin";
  char language[] = "LC_ALL=C";
  std::vector<char*> environment{path, language};
  for (const std::string& setting : settings) environment.push_back(const_cast<char*>(setting.c_str()));
  environment.push_back(nullptr);
  execve(args[0], args.data(), environment.data());
  Quit(std::string("cannot run ") + argv[0] + ": " + std::strerror(errno));
}

// How a program is started: its stdin and stdout (/dev/null where -1) and
// what its environment holds besides PATH and LC_ALL.
struct Start {
  int input = -1;
  int output = -1;
  std::vector<std::string> settings;
};

// Said on pidFd before the program's id when the child made the run's
// network namespace; the tool says on keptFd when it has kept it.
constexpr int32_t kMadeNetwork = -1;

// The tool's child: it makes the namespaces, starts the program in them,
// says the program's process id on pidFd, and ends as the program does.
[[noreturn]] void RunChild(pid_t parent, int errorFd, int pidFd, int keptFd, const Start& start,
                           const ViewLayout& view, const std::vector<std::string>& argv,
                           unsigned long long writeLimit) {
  if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 || getppid() != parent) _exit(127);
  JoinKeptNamespaces();
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0 || dup2(start.input >= 0 ? start.input : null, STDIN_FILENO) < 0 ||
      dup2(start.output >= 0 ? start.output : null, STDOUT_FILENO) < 0 || dup2(errorFd, STDERR_FILENO) < 0) {
    _exit(127);
  }
  CloseDescriptorsBut({pidFd, keptFd}, view);
  try {
    EnterNamespaces(/*ownProcessIds=*/true);
  } catch (const SandboxProblem& problem) {
    Quit(std::string("cannot make its sandbox: ") + problem.what());
  }
  char kept = 0;
  if (MadeNetwork() && (WriteAll(pidFd, &kMadeNetwork, sizeof(kMadeNetwork)) != 0 || ReadSome(keptFd, &kept, 1) != 1)) {
    Quit("cannot make its sandbox: the tool is gone");
  }
  close(keptFd);
  int alive[2];
  if (pipe2(alive, O_CLOEXEC) != 0) Quit(std::string("cannot make a pipe: ") + std::strerror(errno));
  pid_t program = fork();
  if (program < 0) Quit(std::string("cannot start it: ") + std::strerror(errno));
  if (program == 0) {
    close(alive[1]);
    close(pidFd);
    RunProgram(alive[0], view, argv, writeLimit, start.settings);
  }
  close(alive[0]);
  int32_t id = program;
  (void)WriteAll(pidFd, std::string(reinterpret_cast<const char*>(&id), sizeof(id)));
  close(pidFd);
  int status = 0;
  (void)WaitChild(program, &status);
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

// The bytes the process has written so far; 0 when the kernel does not say.
unsigned long long WrittenBytes(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/io";
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return 0;
  char text[512];
  ssize_t got = ReadSome(fd.get(), text, sizeof(text) - 1);
  if (got <= 0) return 0;
  text[got] = '\0';
  const char* written = std::strstr(text, "wchar: ");
  return written != nullptr ? std::strtoull(written + 7, nullptr, 10) : 0;
}

// A program started in its sandbox: the tool's child, the program's own
// process id as this namespace sees it (0 when the child failed before
// starting it) and a descriptor of it, and the read end of its stderr.
struct Launched {
  pid_t child = -1;
  int32_t program = 0;
  UniqueFd programFd;
  UniqueFd errors;

  // The program itself is stopped, not only the child: the child then
  // ends once the program and all it started are gone and their files
  // closed, so that what they wrote is removed whole and its room is free
  // when the tool goes on. By its descriptor, so that no other process
  // that takes its number is ever signalled.
  void Stop() const {
    if (child < 0) return;
    if (!programFd || syscall(SYS_pidfd_send_signal, programFd.get(), SIGKILL, nullptr, 0) != 0) kill(child, SIGKILL);
  }

  // The exit status, or 128 + the signal.
  int Wait() {
    if (child < 0) return 127;
    int status = 0;
    (void)WaitChild(child, &status);
    child = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

// Starts argv in view; a child of -1 when it cannot, the cause in errors.
Launched Launch(const ViewLayout& view, const std::vector<std::string>& argv, const Start& start,
                unsigned long long writeLimit, std::string& errors) {
  Launched launched;
  UniqueFd errorsWrite;
  UniqueFd pidRead;
  UniqueFd pidWrite;
  UniqueFd keptRead;
  UniqueFd keptWrite;
  int error = MakePipe(launched.errors, errorsWrite);
  if (error == 0) error = MakePipe(pidRead, pidWrite);
  if (error == 0) error = MakePipe(keptRead, keptWrite);
  if (error != 0) {
    errors = std::string("cannot make a pipe: ") + std::strerror(error);
    return launched;
  }
  pid_t parent = getpid();
  pid_t child = fork();
  if (child == 0) RunChild(parent, errorsWrite.get(), pidWrite.get(), keptRead.get(), start, view, argv, writeLimit);
  if (child < 0) {
    errors = std::string("cannot start it: ") + std::strerror(errno);
    return launched;
  }
  launched.child = child;
  errorsWrite.reset();
  pidWrite.reset();
  keptRead.reset();
  (void)ReadSome(pidRead.get(), &launched.program, sizeof(launched.program));
  if (launched.program == kMadeNetwork) {
    KeepNamespacesOf(child);
    char kept = 1;
    (void)WriteAll(keptWrite.get(), &kept, 1);
    launched.program = 0;
    (void)ReadSome(pidRead.get(), &launched.program, sizeof(launched.program));
  }
  if (launched.program > 0) launched.programFd = UniqueFd(static_cast<int>(syscall(SYS_pidfd_open, launched.program, 0)));
  return launched;
}

// What the program says on stderr, kept up to enough to name the cause (a
// flood is cut); false at its end or on an error.
bool KeepErrors(int fd, std::string& errors) {
  char chunk[4096];
  ssize_t got = ReadSome(fd, chunk, sizeof(chunk));
  if (got <= 0) return false;
  if (errors.size() < 65536) errors.append(chunk, static_cast<size_t>(got));
  return true;
}

// More than a session's round can say when it asks what a question needs.
constexpr size_t kMostSessionAnswer = size_t{64} << 20;

}  // namespace

ViewLayout ProgramView(std::vector<ViewMount> mounts) {
  ViewLayout view;
  for (const char* folder : {"/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"}) {
    std::optional<std::string> real = RealPath(folder);
    struct stat status;
    if (!real || stat(real->c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) continue;
    view.mounts.push_back({folder, *real, /*writable=*/false, /*executable=*/true});
  }
  view.mounts.insert(view.mounts.end(), mounts.begin(), mounts.end());
  return view;
}

ProgramRun RunSandboxedProgram(const ViewLayout& view, const std::vector<std::string>& argv,
                               const std::function<bool()>& tick, unsigned long long writeLimit, int output,
                               std::chrono::milliseconds period) {
  ProgramRun run;
  Start start;
  start.output = output;
  Launched launched = Launch(view, argv, start, writeLimit, run.errors);
  if (launched.child < 0) {
    run.status = 127;
    return run;
  }
  using Clock = std::chrono::steady_clock;
  auto nextLook = Clock::now();
  for (;;) {
    // Looked at on time whatever the program says on stderr: a program
    // that talks all the time must not keep its writes from being seen.
    auto now = Clock::now();
    if (now >= nextLook) {
      // An image whose files expand without end must not fill the disk.
      if (launched.program > 0 && WrittenBytes(launched.program) > writeLimit) {
        launched.Stop();
        run.overLimit = true;
        break;
      }
      if (tick && !tick()) {
        launched.Stop();
        run.stopped = true;
        break;
      }
      nextLook = Clock::now() + period;
      now = Clock::now();
    }
    int wait = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(nextLook - now).count());
    pollfd ready{launched.errors.get(), POLLIN, 0};
    int polled = poll(&ready, 1, std::max(wait, 0));
    if (polled < 0 && errno != EINTR) break;
    if (polled < 0) {
      nextLook = Clock::now();  // a signal: tick says whether to go on
      continue;
    }
    if (polled == 0) continue;
    if (!KeepErrors(launched.errors.get(), run.errors)) break;
  }
  launched.errors.reset();
  run.status = launched.Wait();
  if (run.status == 128 + SIGXFSZ) run.overLimit = true;
  return run;
}

// ---- A session: one program fed its requests round by round.

struct ProgramSession::Running {
  Launched launched;
  UniqueFd requests;  // the program's stdin
  UniqueFd answers;   // the terminal its stdout is on, the tool's end
  unsigned long long writeLimit = 0;
  std::string pendingOut;  // what the program said past the last round's end
};

ProgramSession::ProgramSession() = default;
ProgramSession::~ProgramSession() {
  if (running_) running_->launched.Stop();
  (void)Finish();
}

namespace {

// A pseudo-terminal in raw mode, so that the program's stdio hands over each
// line as it ends (it would keep a pipe's until its buffer fills) and the
// bytes pass unchanged; nothing when this machine gives none.
bool OpenTerminal(UniqueFd& master, UniqueFd& program) {
  master = UniqueFd(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  char name[128];
  if (!master || grantpt(master.get()) != 0 || unlockpt(master.get()) != 0 ||
      ptsname_r(master.get(), name, sizeof(name)) != 0) {
    return false;
  }
  program = UniqueFd(open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  termios settings;
  if (!program || tcgetattr(program.get(), &settings) != 0) return false;
  cfmakeraw(&settings);
  return tcsetattr(program.get(), TCSANOW, &settings) == 0;
}

// Writes what it can of text from sent on, without waiting (the program
// may be busy saying what earlier requests asked); false when it has
// ended. A program that has ended gives EPIPE, not SIGPIPE.
bool WriteSome(int fd, const std::string& text, size_t& sent) {
  struct sigaction ignore {};
  struct sigaction old {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old);
  ssize_t written = 0;
  do {
    written = write(fd, text.data() + sent, text.size() - sent);
  } while (written < 0 && errno == EINTR);
  int error = errno;
  sigaction(SIGPIPE, &old, nullptr);
  if (written > 0) sent += static_cast<size_t>(written);
  return written >= 0 || error == EAGAIN;
}

}  // namespace

bool ProgramSession::Start(const ViewLayout& view, const std::vector<std::string>& argv,
                           unsigned long long writeLimit, std::vector<std::string> settings) {
  auto running = std::make_unique<Running>();
  UniqueFd terminal;
  UniqueFd readEnd;
  // The tool's end alone waits for nothing; the program reads its own as usual.
  if (!OpenTerminal(running->answers, terminal) || MakePipe(readEnd, running->requests) != 0 ||
      fcntl(running->requests.get(), F_SETFL, O_NONBLOCK) != 0) {
    return false;
  }
  vctool::Start start;
  start.input = readEnd.get();
  start.output = terminal.get();
  start.settings = std::move(settings);
  running->launched = Launch(view, argv, start, writeLimit, errors_);
  if (running->launched.child < 0) return false;
  running->writeLimit = writeLimit;
  running_ = std::move(running);
  return true;
}

bool ProgramSession::Exchange(const std::string& requests, const std::string& endLine, std::string& out,
                              std::string& errors, std::chrono::milliseconds period) {
  if (!running_) return false;
  Running& running = *running_;
  std::string said = std::move(running.pendingOut);
  running.pendingOut.clear();
  const std::string wanted = endLine + "\n";
  size_t sent = 0;
  for (;;) {
    // The end is a line of its own: at the start of what was said or after a '\n'.
    size_t end = said.compare(0, wanted.size(), wanted) == 0 ? 0 : said.find("\n" + wanted);
    if (end != std::string::npos) {
      size_t cut = end == 0 ? 0 : end + 1;
      out = said.substr(0, cut);
      running.pendingOut = said.substr(cut + wanted.size());
      break;
    }
    if (running.launched.program > 0 && WrittenBytes(running.launched.program) > running.writeLimit) return false;
    // Requests go in as it takes them, its answers are read meanwhile:
    // a round larger than a pipe holds must not wait on itself.
    bool sending = sent < requests.size();
    pollfd ready[3] = {{running.answers.get(), POLLIN, 0},
                       {running.launched.errors.get(), POLLIN, 0},
                       {running.requests.get(), static_cast<short>(sending ? POLLOUT : 0), 0}};
    int polled = poll(ready, sending ? 3 : 2, static_cast<int>(period.count()));
    if (polled < 0 && errno != EINTR) return false;
    if (polled <= 0) continue;
    if (sending && (ready[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0 &&
        !WriteSome(running.requests.get(), requests, sent)) {
      return false;
    }
    if ((ready[1].revents & (POLLIN | POLLHUP)) != 0 && !KeepErrors(running.launched.errors.get(), errors_)) {
      return false;
    }
    if ((ready[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      char chunk[65536];
      ssize_t got = ReadSome(running.answers.get(), chunk, sizeof(chunk));
      // The terminal says EIO once the program has closed it: it ended.
      if (got <= 0) return false;
      said.append(chunk, static_cast<size_t>(got));
      if (said.size() > kMostSessionAnswer) return false;
    }
  }
  // What it wrote on stderr before that line is in the pipe already.
  for (;;) {
    pollfd ready{running.launched.errors.get(), POLLIN, 0};
    if (poll(&ready, 1, 0) <= 0 || !KeepErrors(running.launched.errors.get(), errors_)) break;
  }
  errors = std::move(errors_);
  errors_.clear();
  return true;
}

void ProgramSession::EndRequests() {
  if (running_) running_->requests.reset();
}

int ProgramSession::Finish() {
  if (!running_) return -1;
  std::unique_ptr<Running> running = std::move(running_);
  running->requests.reset();  // the end of its requests: it ends
  running->answers.reset();
  while (KeepErrors(running->launched.errors.get(), errors_)) {
  }
  running->launched.errors.reset();
  return running->launched.Wait();
}

}  // namespace vctool
