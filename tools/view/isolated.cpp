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
#include "base/unique_fd.h"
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

// The whole reply, and nothing after it unless more is to follow. Pieces
// are taken only where a spool waits for them.
bool Receive(int fd, Reply& reply, Spool* spool = nullptr, bool last = true) {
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
  if (!last) return true;
  char after = 0;
  return ReadSome(fd, &after, 1) == 0;
}

Reply Problem(int status, const std::string& message) { return {status, "", "veltocust: " + message + "\n"}; }

// work's reply, the child's own problem if it fails.
Reply Answer(const std::function<Reply()>& work) {
  try {
    return work();
  } catch (const SandboxProblem& problem) {
    return Problem(kExitUsage, EscapeLine(problem.what()));  // it may name an entry of the image
  } catch (const std::exception& failure) {
    return Problem(kExitLibraryFailure, failure.what());
  }
}

// then, when given, is answered after work once the tool says so on goFd
// (which also says when the tool has kept the namespaces); serve, when
// given, answers each request the tool sends on goFd after that, until it
// sends no more.
[[noreturn]] void RunChild(pid_t parent, int replyFd, int goFd, const ViewLayout& view,
                           const std::function<Reply(TextSink&)>& work, const std::function<Reply()>* then,
                           const std::function<Reply(const std::string&)>* serve = nullptr) {
  if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 || getppid() != parent) _exit(kExitUsage);
  JoinKeptNamespaces();
  // Everything the child inherited but stdout, stderr, the reply pipe and
  // the view's sources is closed before the image is read; stdin, which
  // nothing of the query reads, becomes /dev/null.
  int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null < 0 || dup2(null, STDIN_FILENO) < 0) _exit(kExitUsage);
  if (null != STDIN_FILENO) close(null);
  CloseDescriptorsBut({replyFd, goFd}, view);
  PieceSender pieces(replyFd);
  Reply reply = Answer([&] {
    // The tool is told once the namespaces are made: 1 when this child
    // made the network namespace, which the tool then keeps for the
    // sandboxes that follow, and says so before the child goes on; 2 when
    // it joined the one kept; 0 when it failed (a byte, before the reply).
    char made = 0;
    try {
      EnterNamespaces(/*ownProcessIds=*/false);
      made = MadeNetwork() ? 1 : 2;
    } catch (const SandboxProblem&) {
      (void)WriteAll(replyFd, &made, 1);
      throw;
    }
    char kept = 0;
    if (WriteAll(replyFd, &made, 1) != 0 || (made == 1 && ReadSome(goFd, &kept, 1) != 1)) {
      throw SandboxProblem("the tool is gone");
    }
    // Nothing more to hear from the tool unless more answers are to come.
    if (then == nullptr && serve == nullptr) close(goFd);
    EnterViewInNamespaces(view);
    Reply answered = work(pieces);
    pieces.Flush();
    return answered;
  });
  // Pieces not all sent make no answer; the reply says so, not the pieces.
  if (pieces.error() != 0) _exit(kExitLibraryFailure);
  if (Send(replyFd, reply) != 0) _exit(kExitLibraryFailure);
  if (serve != nullptr && reply.status == 0) {
    // A request is its length, then its bytes; the end of the pipe ends the child.
    for (uint64_t length = 0; ReceiveFully(goFd, NumberBytes(length), 8);) {
      std::string request(static_cast<size_t>(std::min<uint64_t>(length, uint64_t{1} << 30)), '\0');
      if (request.size() != length || !ReceiveFully(goFd, request.data(), request.size())) break;
      if (Send(replyFd, Answer([&] { return (*serve)(request); })) != 0) _exit(kExitLibraryFailure);
    }
    _exit(0);
  }
  char go = 0;
  if (then == nullptr || ReadSome(goFd, &go, 1) != 1 || go != 1) _exit(0);
  _exit(Send(replyFd, Answer(*then)) == 0 ? 0 : kExitLibraryFailure);
}

// The child started, or the problem that kept it from starting.
struct Started {
  pid_t child = -1;
  UniqueFd replies;
  UniqueFd go;
  Reply problem;
};

Started Start(const ViewLayout& view, const std::function<Reply(TextSink&)>& work, const std::function<Reply()>* then,
              const std::function<Reply(const std::string&)>* serve = nullptr) {
  Started started;
  UniqueFd replyWrite;
  UniqueFd goRead;
  int error = MakePipe(started.replies, replyWrite);
  if (error == 0) error = MakePipe(goRead, started.go);
  if (error != 0) {
    started.problem = Problem(kExitUsage, std::string("cannot make a pipe: ") + std::strerror(error));
    return started;
  }
  pid_t parent = getpid();
  pid_t child = fork();
  if (child < 0) {
    started.problem = Problem(kExitUsage, std::string("cannot start the sandbox: ") + std::strerror(errno));
    return started;
  }
  if (child == 0) {
    started.replies.reset();
    started.go.reset();
    RunChild(parent, replyWrite.get(), goRead.get(), view, work, then, serve);
  }
  started.child = child;
  char made = 0;
  replyWrite.reset();
  goRead.reset();
  if (ReadSome(started.replies.get(), &made, 1) == 1 && made == 1) {
    KeepNamespacesOf(child);
    char kept = 1;
    (void)WriteAll(started.go.get(), &kept, 1);
  }
  return started;
}

// The reply, once the child has ended as it should after sending it whole;
// a streamed one's stdout is then the spool its pieces went to.
Reply Ended(pid_t child, bool whole, Reply reply, std::shared_ptr<Spool> spool = nullptr) {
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
  Started started = Start(view, [&work](TextSink&) { return work(); }, nullptr);
  if (started.child < 0) return started.problem;
  Reply reply;
  bool whole = Receive(started.replies.get(), reply);
  started.replies.reset();
  return Ended(started.child, whole, std::move(reply));
}

std::vector<Reply> RunInViews(const std::vector<std::pair<ViewLayout, std::function<Reply()>>>& works) {
  std::vector<Started> children;
  children.reserve(works.size());
  for (const auto& [view, work] : works) {
    const std::function<Reply()>& each = work;
    children.push_back(Start(view, [&each](TextSink&) { return each(); }, nullptr));
  }
  std::vector<Reply> replies;
  for (Started& started : children) {
    if (started.child < 0) {
      replies.push_back(started.problem);
      continue;
    }
    Reply reply;
    bool whole = Receive(started.replies.get(), reply);
    started.replies.reset();
    replies.push_back(Ended(started.child, whole, std::move(reply)));
  }
  return replies;
}

Reply RunInViewStreaming(const ViewLayout& view, const std::function<Reply(TextSink&)>& work) {
  Started started = Start(view, work, nullptr);
  if (started.child < 0) return started.problem;
  Reply reply;
  auto spool = std::make_shared<Spool>();
  bool whole = Receive(started.replies.get(), reply, spool.get());
  started.replies.reset();
  return Ended(started.child, whole, std::move(reply), std::move(spool));
}

std::optional<Reply> RunInViewTwice(const ViewLayout& view, const std::function<Reply()>& first,
                                    const std::function<bool(const Reply&)>& between,
                                    const std::function<Reply()>& then) {
  Started started = Start(view, [&first](TextSink&) { return first(); }, &then);
  if (started.child < 0) return std::nullopt;
  Reply one;
  bool whole = Receive(started.replies.get(), one, nullptr, /*last=*/false);
  if (!whole || !between(one)) {
    started.go.reset();  // the child ends, unasked
    started.replies.reset();
    (void)Ended(started.child, whole, Reply());
    return std::nullopt;
  }
  char go = 1;
  if (WriteAll(started.go.get(), &go, 1) != 0) whole = false;
  started.go.reset();
  Reply two;
  whole = whole && Receive(started.replies.get(), two);
  started.replies.reset();
  return Ended(started.child, whole, std::move(two));
}

struct ViewSession::Running {
  Started started;
  std::function<Reply(const std::string&)> serve;
  bool ready = false;  // its empty first answer, that it is in the view, read
};

ViewSession::ViewSession() = default;
ViewSession::~ViewSession() { End(); }

bool ViewSession::Start(const ViewLayout& view, std::function<Reply(const std::string&)> serve) {
  auto running = std::make_unique<Running>();
  running->serve = std::move(serve);
  // The child says it is in the view, and ready, with an empty first answer.
  running->started = vctool::Start(view, [](TextSink&) { return Reply(); }, nullptr, &running->serve);
  if (running->started.child < 0) return false;
  // Read at the first request: the child makes its sandbox meanwhile.
  running_ = std::move(running);
  return true;
}

std::optional<Reply> ViewSession::Ask(const std::string& request) {
  if (!running_) return std::nullopt;
  Reply reply;
  if (!running_->ready) {
    if (!Receive(running_->started.replies.get(), reply, nullptr, /*last=*/false) || reply.status != 0) {
      End();
      return std::nullopt;
    }
    running_->ready = true;
  }
  uint64_t length = request.size();
  if (WriteAll(running_->started.go.get(), NumberBytes(length), 8) != 0 ||
      WriteAll(running_->started.go.get(), request) != 0 ||
      !Receive(running_->started.replies.get(), reply, nullptr, /*last=*/false)) {
    End();
    return std::nullopt;
  }
  return reply;
}

void ViewSession::End() {
  if (!running_) return;
  std::unique_ptr<Running> running = std::move(running_);
  running->started.go.reset();  // no more requests: the child ends
  running->started.replies.reset();
  (void)Ended(running->started.child, /*whole=*/true, Reply());
}

}  // namespace vctool
