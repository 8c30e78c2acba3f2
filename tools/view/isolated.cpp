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
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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
//
// A streamed answer comes first as pieces, each kPiece and its length
// before its bytes; the status word of the reply after them carries
// kStreamed when they make its stdout (before its out). A status is 32
// bits, so neither mark can be taken for one.
constexpr uint64_t kStreamed = uint64_t{1} << 32;
constexpr uint64_t kPiece = uint64_t{1} << 40;

char* NumberBytes(uint64_t& number) { return reinterpret_cast<char*>(&number); }

int Send(int fd, const Reply& reply) {
  uint64_t status = static_cast<uint32_t>(reply.status) | (reply.streamed ? kStreamed : 0);
  uint64_t outLength = reply.out.size();
  uint64_t errLength = reply.err.size();
  if (int error = WriteAll(fd, NumberBytes(status), 8)) return error;
  if (int error = WriteAll(fd, NumberBytes(outLength), 8)) return error;
  if (int error = WriteAll(fd, reply.out)) return error;
  if (int error = WriteAll(fd, NumberBytes(errLength), 8)) return error;
  return WriteAll(fd, reply.err);
}

// The child's side of a streamed answer: rows gathered into pieces of a
// few hundred KiB, each sent as soon as it is full. A parent that stops
// reading has gone (the child dies with it), so a failed write only ends
// the sending.
class PieceSender : public TextSink {
 public:
  explicit PieceSender(int fd) : fd_(fd) {}

  void Write(std::string_view bytes) override {
    gathered_.append(bytes);
    if (gathered_.size() >= kPieceSize) Flush();
  }

  void Flush() {
    if (gathered_.empty() || error_ != 0) return;
    uint64_t head = kPiece;
    uint64_t length = gathered_.size();
    error_ = WriteAll(fd_, NumberBytes(head), 8);
    if (error_ == 0) error_ = WriteAll(fd_, NumberBytes(length), 8);
    if (error_ == 0) error_ = WriteAll(fd_, gathered_);
    gathered_.clear();
  }

  int error() const { return error_; }

 private:
  static constexpr size_t kPieceSize = size_t{256} << 10;
  int fd_;
  std::string gathered_;
  int error_ = 0;
};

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

// A piece after its length, into the spool through a buffer of fixed size.
bool ReceivePiece(int fd, Spool& spool, std::vector<char>& buffer) {
  uint64_t length = 0;
  if (!ReceiveNumber(fd, length)) return false;
  while (length > 0) {
    size_t more = static_cast<size_t>(std::min<uint64_t>(length, buffer.size()));
    if (!ReceiveFully(fd, buffer.data(), more)) return false;
    spool.Write(std::string_view(buffer.data(), more));
    length -= more;
  }
  return true;
}

// The whole reply, and nothing after it. Pieces are taken only where a
// spool waits for them.
bool Receive(int fd, Reply& reply, Spool* spool) {
  uint64_t status = 0;
  std::vector<char> buffer;
  for (;;) {
    if (!ReceiveNumber(fd, status)) return false;
    if (status != kPiece) break;
    if (spool == nullptr) return false;
    if (buffer.empty()) buffer.resize(size_t{1} << 20);
    if (!ReceivePiece(fd, *spool, buffer)) return false;
  }
  if ((status & ~(kStreamed | 0xffffffffu)) != 0 || ((status & kStreamed) != 0 && spool == nullptr)) return false;
  if (!ReceiveText(fd, reply.out) || !ReceiveText(fd, reply.err)) return false;
  reply.status = static_cast<int>(static_cast<uint32_t>(status));
  reply.streamed = (status & kStreamed) != 0;
  char after = 0;
  return ReadSome(fd, &after, 1) == 0;
}

Reply Problem(int status, const std::string& message) { return {status, "", "veltocust: " + message + "\n"}; }

[[noreturn]] void RunChild(pid_t parent, int replyFd, const ViewLayout& view,
                          const std::function<Reply(TextSink&)>& work) {
  Reply reply;
  if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 || getppid() != parent) _exit(kExitUsage);
  // Everything the child inherited but stdout, stderr, the reply pipe and
  // the view's sources is closed before the image is read; stdin, which
  // nothing of the query reads, becomes /dev/null.
  int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null < 0 || dup2(null, STDIN_FILENO) < 0) _exit(kExitUsage);
  if (null != STDIN_FILENO) close(null);
  CloseDescriptorsBut({replyFd}, view);
  PieceSender pieces(replyFd);
  try {
    EnterView(view);
    reply = work(pieces);
    pieces.Flush();
  } catch (const SandboxProblem& problem) {
    reply = Problem(kExitUsage, EscapeLine(problem.what()));  // it may name an entry of the image
  } catch (const std::exception& failure) {
    reply = Problem(kExitLibraryFailure, failure.what());
  }
  // Pieces not all sent make no answer; the reply says so, not the pieces.
  if (pieces.error() != 0) _exit(kExitLibraryFailure);
  _exit(Send(replyFd, reply) == 0 ? 0 : kExitLibraryFailure);
}

Reply Run(const ViewLayout& view, const std::function<Reply(TextSink&)>& work, bool streaming) {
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
  Reply reply;
  std::shared_ptr<Spool> spool = streaming ? std::make_shared<Spool>() : nullptr;
  bool whole = Receive(ends[0], reply, spool.get());
  close(ends[0]);
  int status = 0;
  (void)WaitChild(child, &status);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && whole) {
    if (reply.streamed) {
      spool->Write(reply.out);
      reply.out.clear();
      reply.spool = std::move(spool);
    }
    return reply;
  }
  if (WIFSIGNALED(status)) {
    return Problem(kExitLibraryFailure, "the query in the sandbox ended with signal " +
                                            std::to_string(WTERMSIG(status)) + " (" +
                                            strsignal(WTERMSIG(status)) + ") before it answered");
  }
  return Problem(kExitLibraryFailure, "the query in the sandbox ended without an answer");
}

}  // namespace

Reply RunInView(const ViewLayout& view, const std::function<Reply()>& work) {
  return Run(view, [&work](TextSink&) { return work(); }, /*streaming=*/false);
}

Reply RunInViewStreaming(const ViewLayout& view, const std::function<Reply(TextSink&)>& work) {
  return Run(view, work, /*streaming=*/true);
}

}  // namespace vctool
