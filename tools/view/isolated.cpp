#include "view/isolated.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
// Each text goes out as it is, with no copy into one message, and the
// parent reads it into a string reserved from its length: a large answer
// is held once on each side, never grown by appending.
char* NumberBytes(uint64_t& number) { return reinterpret_cast<char*>(&number); }

int Send(int fd, const Reply& reply) {
  uint64_t status = static_cast<uint32_t>(reply.status);
  uint64_t outLength = reply.out.size();
  uint64_t errLength = reply.err.size();
  if (int error = WriteAll(fd, NumberBytes(status), 8)) return error;
  if (int error = WriteAll(fd, NumberBytes(outLength), 8)) return error;
  if (int error = WriteAll(fd, reply.out)) return error;
  if (int error = WriteAll(fd, NumberBytes(errLength), 8)) return error;
  return WriteAll(fd, reply.err);
}

// count bytes into into; false when the pipe ends first or fails.
bool ReceiveFully(int fd, char* into, size_t count) {
  while (count > 0) {
    ssize_t got = ReadSome(fd, into, count);
    if (got <= 0) return false;
    into += got;
    count -= static_cast<size_t>(got);
  }
  return true;
}

bool ReceiveNumber(int fd, uint64_t& number) { return ReceiveFully(fd, NumberBytes(number), 8); }

// A text after its length, into a string reserved from it (pages not yet
// written cost nothing, so a length the child got wrong costs no more than
// the bytes it sent); beyond the first GiB the string grows geometrically.
bool ReceiveText(int fd, std::string& text) {
  uint64_t length = 0;
  if (!ReceiveNumber(fd, length)) return false;
  constexpr uint64_t kReserved = uint64_t{1} << 30;
  constexpr uint64_t kChunk = uint64_t{16} << 20;
  text.clear();
  text.reserve(static_cast<size_t>(std::min(length, kReserved)));
  while (text.size() < length) {
    size_t have = text.size();
    size_t more = static_cast<size_t>(std::min(length - have, kChunk));
    text.resize(have + more);
    if (!ReceiveFully(fd, text.data() + have, more)) return false;
  }
  return true;
}

// The whole reply, and nothing after it.
bool Receive(int fd, Reply& reply) {
  uint64_t status = 0;
  if (!ReceiveNumber(fd, status) || !ReceiveText(fd, reply.out) || !ReceiveText(fd, reply.err)) return false;
  reply.status = static_cast<int>(status);
  char after = 0;
  return ReadSome(fd, &after, 1) == 0;
}

Reply Problem(int status, const std::string& message) { return {status, "", "veltocust: " + message + "\n"}; }

[[noreturn]] void RunChild(pid_t parent, int replyFd, const ViewLayout& view, const std::function<Reply()>& work) {
  Reply reply;
  if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 || getppid() != parent) _exit(kExitUsage);
  JoinKeptNamespaces();
  // Everything the child inherited but stdout, stderr, the reply pipe and
  // the view's sources is closed before the image is read; stdin, which
  // nothing of the query reads, becomes /dev/null.
  int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null < 0 || dup2(null, STDIN_FILENO) < 0) _exit(kExitUsage);
  if (null != STDIN_FILENO) close(null);
  CloseDescriptorsBut({replyFd}, view);
  try {
    // The tool is told once the namespaces are made, so that it can keep
    // them for the sandboxes that follow (a byte, before the reply).
    char made = 0;
    try {
      EnterNamespaces(/*ownProcessIds=*/false);
      made = 1;
    } catch (const SandboxProblem&) {
      (void)WriteAll(replyFd, &made, 1);
      throw;
    }
    (void)WriteAll(replyFd, &made, 1);
    EnterViewInNamespaces(view);
    reply = work();
  } catch (const SandboxProblem& problem) {
    reply = Problem(kExitUsage, EscapeLine(problem.what()));  // it may name an entry of the image
  } catch (const std::exception& failure) {
    reply = Problem(kExitLibraryFailure, failure.what());
  }
  _exit(Send(replyFd, reply) == 0 ? 0 : kExitLibraryFailure);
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
  char made = 0;
  if (ReadSome(ends[0], &made, 1) == 1 && made == 1) KeepNamespacesOf(child);
  Reply reply;
  bool whole = Receive(ends[0], reply);
  close(ends[0]);
  int status = 0;
  (void)WaitChild(child, &status);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && whole) return reply;
  if (WIFSIGNALED(status)) {
    return Problem(kExitLibraryFailure, "the query in the sandbox ended with signal " +
                                            std::to_string(WTERMSIG(status)) + " (" +
                                            strsignal(WTERMSIG(status)) + ") before it answered");
  }
  return Problem(kExitLibraryFailure, "the query in the sandbox ended without an answer");
}

}  // namespace vctool
