// veltocust: which copy of a configuration file takes effect on this
// device, and why. See docs/tool.md.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/files.h"
#include "cli/command_line.h"
#include "core/exit_status.h"
#include "commands/commands.h"
#include "core/answer.h"
#include "output/json.h"
#include "output/log_echo.h"
#include "output/pager.h"
#include "output/replace_file.h"
#include "output/spool.h"
#include "output/text.h"
#include "view/partial_image.h"
#include "view/view.h"

namespace vctool {
namespace {

Reply Problem(int status, const std::string& message) {
  return {status, "", "veltocust: " + EscapeLine(message) + "\n"};
}

// Answers the request where the process stands: the device itself, or
// the image it has entered.
Reply Ask(const Request& request) {
  CaptureLibraryLog(request.verbose);
  try {
    Answer answer = RunQuery(request);
    FlushLibraryCalls();
    if (request.json && answer.streamed) {
      Reply streamed{answer.status, "", answer.warnings};
      streamed.streamed = true;
      return streamed;
    }
    if (request.json) {
      return {answer.status, answer.json.empty() ? DumpJson(answer.data) : std::move(answer.json), answer.warnings};
    }
    return {answer.status, std::move(answer.text), (answer.note.empty() ? "" : answer.note + "\n") + answer.warnings};
  } catch (const ViewFailure& failure) {
    FlushLibraryCalls();
    return {failure.status(), "", failure.what()};
  } catch (const LibraryFailure& failure) {
    FlushLibraryCalls();
    return Problem(kExitLibraryFailure, std::string(failure.what()) + " (out of memory?)");
  } catch (const std::exception& failure) {
    FlushLibraryCalls();
    return Problem(kExitLibraryFailure, failure.what());
  }
}

// How the answer goes out: through the pager or not, and whether stdout
// was open when the tool started (it is /dev/null since, so that nothing
// the tool opens takes its number).
struct Outlet {
  bool pager = false;
  bool stdoutClosed = false;
};

// stdout's part of the answer, from its text or its spool: 0 or the errno
// of the write that failed, or of the spool's own making or writing (the
// answer was then never whole, and nothing of it goes out).
int WriteOut(const Reply& reply, const Outlet& outlet) {
  if (!reply.spool) {
    // An answer to a closed stdout is lost, though /dev/null takes it.
    return outlet.stdoutClosed && !reply.out.empty() ? EBADF : WriteAnswer(reply.out, outlet.pager);
  }
  if (int error = reply.spool->Finish()) return error;
  if (outlet.stdoutClosed && reply.spool->size() > 0) return EBADF;
  return WriteSpooledAnswer(*reply.spool, outlet.pager);
}

// The answer goes out whole, stdout first; a failed write is said on
// stderr and has an exit status of its own.
// On a terminal a long answer goes through the pager, unless --no-pager.
int Emit(const Reply& reply, const Outlet& outlet) {
  int error = WriteOut(reply, outlet);
  if (error != 0) {
    (void)WriteAll(STDERR_FILENO, std::string("veltocust: write error: ") + std::strerror(error) + "\n");
    return kExitWriteError;
  }
  (void)WriteAll(STDERR_FILENO, reply.err);
  return reply.status;
}

// report -o FILE: the page goes to FILE, written only once the page is made.
int EmitTo(const std::string& file, const Reply& reply, const Outlet& outlet) {
  if (reply.status != kExitFound || reply.out.empty()) return Emit(reply, outlet);
  std::string failure = ReplaceFile(file, reply.out);
  if (!failure.empty()) {
    (void)WriteAll(STDERR_FILENO, "veltocust: write error: " + ShowText(file) + ": " + EscapeLine(failure) + "\n");
    return kExitWriteError;
  }
  return Emit({reply.status, "", reply.err}, outlet);
}

int EmitFor(const Request& request, const Reply& reply, const Outlet& outlet) {
  return request.output ? EmitTo(*request.output, reply, outlet) : Emit(reply, outlet);
}

// A large answer (matrix --json) goes row by row into a spool as it is
// made, here or from the view's sandbox, and out once it is whole. A page
// written by -o is made whole, as before.
bool MayStream(const Request& request) { return !request.output; }

Reply AskStreaming(const Request& request, TextSink& stream) {
  Request streaming = request;
  streaming.stream = &stream;
  return Ask(streaming);
}

Reply AskHere(const Request& request) {
  if (!MayStream(request)) return Ask(request);
  auto spool = std::make_shared<Spool>();
  Reply reply = AskStreaming(request, *spool);
  if (reply.streamed) {
    spool->Write(reply.out);
    reply.out.clear();
    reply.spool = std::move(spool);
  }
  return reply;
}

Reply AskWholeView(const Request& request) {
  if (!MayStream(request)) return AskInView(request, [&request] { return Ask(request); });
  return AskInViewStreaming(request, [&request](TextSink& stream) { return AskStreaming(request, stream); });
}

}  // namespace
}  // namespace vctool

int main(int argc, char** argv) {
  // A tool started with stdin, stdout or stderr closed would give that
  // number to the first file or pipe it opens (a report written to fd 1, a
  // later dup2 onto it cutting a pipe): each is made valid first. An answer
  // for a stdout that was closed is still a write error.
  vctool::Outlet outlet;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      if (fd == STDOUT_FILENO) outlet.stdoutClosed = true;
      int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (null >= 0 && null != fd) close(null);  // not the lowest free number: another is open in its place
    }
  }
  // Walks of deep trees hold a descriptor a level: the soft limit rises to the hard one.
  struct rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    (void)setrlimit(RLIMIT_NOFILE, &files);
  }
  vctool::ParsedCommandLine parsed = vctool::ParseCommandLine(argc, argv, {vctool::Commands()});
  outlet.pager = parsed.pager;
  if (!parsed.request) return vctool::Emit({parsed.status, parsed.out, parsed.err}, outlet);
  const vctool::Request& request = *parsed.request;
  const vctool::CommandInfo* command = vctool::Commands().Find(request.command);
  // lint, report and compare make their views themselves, one query each.
  if (vctool::NeedsView(request) && !command->local && !command->ownViews) {
    auto ask = [&request] { return vctool::Ask(request); };
    // A first question about one path reads only what it needs of an image.
    if (std::optional<vctool::PathQuestion> question = vctool::PathQuestionFor(request)) {
      if (std::optional<vctool::Reply> reply = vctool::AskInPartialView(request, *question, ask)) {
        return vctool::EmitFor(request, *reply, outlet);
      }
    }
    return vctool::EmitFor(request, vctool::AskWholeView(request), outlet);
  }
  return vctool::EmitFor(request, vctool::AskHere(request), outlet);
}
