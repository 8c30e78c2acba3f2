#include "view/program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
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
                             unsigned long long writeLimit) {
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
  char* environment[] = {path, language, nullptr};
  execve(args[0], args.data(), environment);
  Quit(std::string("cannot run ") + argv[0] + ": " + std::strerror(errno));
}

// The tool's child: it makes the namespaces, starts the program in them,
// says the program's process id on pidFd, and ends as the program does.
[[noreturn]] void RunChild(pid_t parent, int errorFd, int pidFd, int output, const ViewLayout& view,
                           const std::vector<std::string>& argv, unsigned long long writeLimit) {
  if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 || getppid() != parent) _exit(127);
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0 || dup2(null, STDIN_FILENO) < 0 || dup2(output >= 0 ? output : null, STDOUT_FILENO) < 0 ||
      dup2(errorFd, STDERR_FILENO) < 0) {
    _exit(127);
  }
  CloseDescriptorsBut({pidFd}, view);
  try {
    EnterNamespaces(/*ownProcessIds=*/true);
  } catch (const SandboxProblem& problem) {
    Quit(std::string("cannot make its sandbox: ") + problem.what());
  }
  int alive[2];
  if (pipe2(alive, O_CLOEXEC) != 0) Quit(std::string("cannot make a pipe: ") + std::strerror(errno));
  pid_t program = fork();
  if (program < 0) Quit(std::string("cannot start it: ") + std::strerror(errno));
  if (program == 0) {
    close(alive[1]);
    close(pidFd);
    RunProgram(alive[0], view, argv, writeLimit);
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
  int ends[2];
  int pidEnds[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    run.status = 127;
    run.errors = std::string("cannot make a pipe: ") + std::strerror(errno);
    return run;
  }
  if (pipe2(pidEnds, O_CLOEXEC) != 0) {
    run.status = 127;
    run.errors = std::string("cannot make a pipe: ") + std::strerror(errno);
    close(ends[0]);
    close(ends[1]);
    return run;
  }
  pid_t parent = getpid();
  pid_t child = fork();
  if (child == 0) RunChild(parent, ends[1], pidEnds[1], output, view, argv, writeLimit);
  close(ends[1]);
  close(pidEnds[1]);
  if (child < 0) {
    close(ends[0]);
    close(pidEnds[0]);
    run.status = 127;
    run.errors = std::string("cannot start it: ") + std::strerror(errno);
    return run;
  }
  // The program's own process id, as this namespace sees it; none when
  // the child failed before starting it.
  int32_t program = 0;
  (void)ReadSome(pidEnds[0], &program, sizeof(program));
  close(pidEnds[0]);
  // The program itself is stopped, not only the child: the child then
  // ends once the program and all it started are gone and their files
  // closed, so that what they wrote is removed whole and its room is free
  // when the tool goes on. A descriptor of it, so that no other process
  // that takes its number is ever signalled.
  UniqueFd programFd(program > 0 ? static_cast<int>(syscall(SYS_pidfd_open, program, 0)) : -1);
  auto stop = [&] {
    if (!programFd || syscall(SYS_pidfd_send_signal, programFd.get(), SIGKILL, nullptr, 0) != 0) kill(child, SIGKILL);
  };
  using Clock = std::chrono::steady_clock;
  auto nextLook = Clock::now();
  for (;;) {
    // Looked at on time whatever the program says on stderr: a program
    // that talks all the time must not keep its writes from being seen.
    auto now = Clock::now();
    if (now >= nextLook) {
      // An image whose files expand without end must not fill the disk.
      if (program > 0 && WrittenBytes(program) > writeLimit) {
        stop();
        run.overLimit = true;
        break;
      }
      if (tick && !tick()) {
        stop();
        run.stopped = true;
        break;
      }
      nextLook = Clock::now() + period;
      now = Clock::now();
    }
    int wait = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(nextLook - now).count());
    pollfd ready{ends[0], POLLIN, 0};
    int polled = poll(&ready, 1, std::max(wait, 0));
    if (polled < 0 && errno != EINTR) break;
    if (polled < 0) {
      nextLook = Clock::now();  // a signal: tick says whether to go on
      continue;
    }
    if (polled == 0) continue;
    char chunk[4096];
    ssize_t got = ReadSome(ends[0], chunk, sizeof(chunk));
    if (got <= 0) break;
    // Enough to name the cause; a flood is cut.
    if (run.errors.size() < 65536) run.errors.append(chunk, static_cast<size_t>(got));
  }
  close(ends[0]);
  int status = 0;
  (void)WaitChild(child, &status);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (run.status == 128 + SIGXFSZ) run.overLimit = true;
  return run;
}

}  // namespace vctool
