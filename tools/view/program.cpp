#include "view/program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "output/write.h"
#include "view/sandbox.h"

namespace vctool {
namespace {

struct CFree {
  void operator()(char* text) const { std::free(text); }
};

std::string RealPath(const std::string& path) {
  std::unique_ptr<char, CFree> resolved(realpath(path.c_str(), nullptr));
  return resolved ? std::string(resolved.get()) : std::string();
}

[[noreturn]] void RunChild(pid_t parent, int errorFd, const ViewLayout& view, const std::vector<std::string>& argv) {
  if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 || getppid() != parent) _exit(127);
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0 || dup2(null, STDIN_FILENO) < 0 || dup2(null, STDOUT_FILENO) < 0 || dup2(errorFd, STDERR_FILENO) < 0) {
    _exit(127);
  }
  syscall(SYS_close_range, 3u, ~0u, 0u);
  try {
    EnterView(view);
  } catch (const SandboxProblem& problem) {
    (void)WriteAll(STDERR_FILENO, std::string("cannot make its sandbox: ") + problem.what() + "\n");
    _exit(127);
  }
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  char path[] = "PATH=/usr/bin:/bin";
  char language[] = "LC_ALL=C";
  char* environment[] = {path, language, nullptr};
  execve(args[0], args.data(), environment);
  (void)WriteAll(STDERR_FILENO, std::string("cannot run ") + argv[0] + ": " + std::strerror(errno) + "\n");
  _exit(127);
}

// The bytes the process has written so far; 0 when the kernel does not say.
unsigned long long WrittenBytes(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/io";
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[512];
  ssize_t got = read(fd, text, sizeof(text) - 1);
  close(fd);
  if (got <= 0) return 0;
  text[got] = '\0';
  const char* written = std::strstr(text, "wchar: ");
  return written != nullptr ? std::strtoull(written + 7, nullptr, 10) : 0;
}

}  // namespace

ViewLayout ProgramView(std::vector<ViewMount> mounts) {
  ViewLayout view;
  for (const char* folder : {"/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"}) {
    std::string real = RealPath(folder);
    struct stat status;
    if (real.empty() || stat(real.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) continue;
    view.mounts.push_back({folder, real, /*writable=*/false, /*executable=*/true});
  }
  view.mounts.insert(view.mounts.end(), mounts.begin(), mounts.end());
  return view;
}

ProgramRun RunSandboxedProgram(const ViewLayout& view, const std::vector<std::string>& argv,
                               const std::function<void()>& tick, unsigned long long writeLimit) {
  ProgramRun run;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    run.status = 127;
    run.errors = std::string("cannot make a pipe: ") + std::strerror(errno);
    return run;
  }
  pid_t parent = getpid();
  pid_t child = fork();
  if (child == 0) RunChild(parent, ends[1], view, argv);
  close(ends[1]);
  if (child < 0) {
    close(ends[0]);
    run.status = 127;
    run.errors = std::string("cannot start it: ") + std::strerror(errno);
    return run;
  }
  for (;;) {
    // An image whose files expand without end must not fill the disk.
    if (WrittenBytes(child) > writeLimit) {
      kill(child, SIGKILL);
      run.overLimit = true;
      break;
    }
    pollfd ready{ends[0], POLLIN, 0};
    int polled = poll(&ready, 1, /*timeout=*/200);
    if (polled < 0 && errno != EINTR) break;
    if (polled == 0) {
      if (tick) tick();
      continue;
    }
    char chunk[4096];
    ssize_t got = read(ends[0], chunk, sizeof(chunk));
    if (got > 0) {
      // Enough to name the cause; a flood is cut.
      if (run.errors.size() < 65536) run.errors.append(chunk, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  close(ends[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

}  // namespace vctool
