#include "view/isolated.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>

#include "base/files.h"
#include "core/exit_status.h"
#include "output/text.h"
#include "view/sandbox.h"

namespace vctool {
namespace {

// The reply on the pipe: the status, then each text after its length.
void AppendNumber(std::string& wire, uint64_t number) { wire.append(reinterpret_cast<const char*>(&number), 8); }

std::string Encode(const Reply& reply) {
  std::string wire;
  AppendNumber(wire, static_cast<uint32_t>(reply.status));
  AppendNumber(wire, reply.out.size());
  wire += reply.out;
  AppendNumber(wire, reply.err.size());
  wire += reply.err;
  return wire;
}

bool TakeNumber(std::string_view& wire, uint64_t& number) {
  if (wire.size() < 8) return false;
  std::memcpy(&number, wire.data(), 8);
  wire.remove_prefix(8);
  return true;
}

bool TakeText(std::string_view& wire, std::string& text) {
  uint64_t length = 0;
  if (!TakeNumber(wire, length) || length > wire.size()) return false;
  text.assign(wire.data(), length);
  wire.remove_prefix(length);
  return true;
}

bool Decode(std::string_view wire, Reply& reply) {
  uint64_t status = 0;
  if (!TakeNumber(wire, status) || !TakeText(wire, reply.out) || !TakeText(wire, reply.err)) return false;
  reply.status = static_cast<int>(status);
  return wire.empty();
}

Reply Problem(int status, const std::string& message) { return {status, "", "veltocust: " + message + "\n"}; }

[[noreturn]] void RunChild(pid_t parent, int replyFd, const ViewLayout& view, const std::function<Reply()>& work) {
  Reply reply;
  if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 || getppid() != parent) _exit(kExitUsage);
  // Everything the child inherited but stdout, stderr, the reply pipe and
  // the view's sources is closed before the image is read; stdin, which
  // nothing of the query reads, becomes /dev/null.
  int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null < 0 || dup2(null, STDIN_FILENO) < 0) _exit(kExitUsage);
  if (null != STDIN_FILENO) close(null);
  CloseDescriptorsBut({replyFd}, view);
  try {
    EnterView(view);
    reply = work();
  } catch (const SandboxProblem& problem) {
    reply = Problem(kExitUsage, EscapeLine(problem.what()));  // it may name an entry of the image
  } catch (const std::exception& failure) {
    reply = Problem(kExitLibraryFailure, failure.what());
  }
  _exit(WriteAll(replyFd, Encode(reply)) == 0 ? 0 : kExitLibraryFailure);
}

std::string ReadAll(int fd) {
  std::string data;
  char chunk[65536];
  for (;;) {
    ssize_t got = ReadSome(fd, chunk, sizeof(chunk));
    if (got <= 0) return data;
    data.append(chunk, static_cast<size_t>(got));
  }
}

}  // namespace

Reply RunInView(const ViewLayout& view, const std::function<Reply()>& work) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return Problem(kExitUsage, std::string("cannot make a pipe: ") + std::strerror(errno));
  pid_t parent = getpid();
  pid_t child = fork();
  if (child < 0) {
    int error = errno;
    close(ends[0]);
    close(ends[1]);
    return Problem(kExitUsage, std::string("cannot start the sandbox: ") + std::strerror(error));
  }
  if (child == 0) {
    close(ends[0]);
    RunChild(parent, ends[1], view, work);
  }
  close(ends[1]);
  std::string wire = ReadAll(ends[0]);
  close(ends[0]);
  int status = 0;
  (void)WaitChild(child, &status);
  Reply reply;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && Decode(wire, reply)) return reply;
  if (WIFSIGNALED(status)) {
    return Problem(kExitLibraryFailure, "the query in the sandbox ended with signal " +
                                            std::to_string(WTERMSIG(status)) + " (" +
                                            strsignal(WTERMSIG(status)) + ") before it answered");
  }
  return Problem(kExitLibraryFailure, "the query in the sandbox ended without an answer");
}

}  // namespace vctool
