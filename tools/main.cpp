// veltocust: which copy of a configuration file takes effect on this
// device, and why. See README.md, section "The veltocust tool".
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <string>

#include "cli/command_line.h"
#include "cli/exit_status.h"
#include "commands/answer.h"
#include "commands/commands.h"
#include "output/json.h"
#include "output/log_echo.h"
#include "output/text.h"
#include "output/write.h"
#include "view/view.h"

namespace vctool {
namespace {

Reply Problem(int status, const std::string& message) {
  return {status, "", "veltocust: " + EscapeLine(message) + "\n"};
}

// Answers the request where the process stands: the device itself, or
// the image it has entered.
Reply Ask(const Request& request) {
  CaptureLibraryLog(/*echo=*/request.verbose);
  try {
    Answer answer = RunQuery(request);
    if (request.json) return {answer.status, DumpJson(answer.data), ""};
    return {answer.status, answer.text, answer.note.empty() ? "" : answer.note + "\n"};
  } catch (const ViewFailure& failure) {
    return {failure.status(), "", failure.what()};
  } catch (const LibraryFailure& failure) {
    return Problem(kExitLibraryFailure, std::string(failure.what()) + " (out of memory?)");
  } catch (const std::exception& failure) {
    return Problem(kExitLibraryFailure, failure.what());
  }
}

// The answer goes out whole, stdout first; a failed write is said on
// stderr and has an exit status of its own.
int Emit(const Reply& reply) {
  int error = WriteAll(STDOUT_FILENO, reply.out);
  if (error != 0) {
    (void)WriteAll(STDERR_FILENO, std::string("veltocust: write error: ") + std::strerror(error) + "\n");
    return kExitWriteError;
  }
  (void)WriteAll(STDERR_FILENO, reply.err);
  return reply.status;
}

// report -o FILE: the page goes to FILE, opened only once the page is made.
int EmitTo(const std::string& file, const Reply& reply) {
  if (reply.status != kExitFound || reply.out.empty()) return Emit(reply);
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  int error = fd < 0 ? errno : WriteAll(fd, reply.out);
  if (fd >= 0 && close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    (void)WriteAll(STDERR_FILENO, "veltocust: write error: " + ShowText(file) + ": " + std::strerror(error) + "\n");
    return kExitWriteError;
  }
  return Emit({reply.status, "", reply.err});
}

int EmitFor(const Request& request, const Reply& reply) {
  return request.output ? EmitTo(*request.output, reply) : Emit(reply);
}

}  // namespace
}  // namespace vctool

int main(int argc, char** argv) {
  vctool::ParsedCommandLine parsed = vctool::ParseCommandLine(argc, argv);
  if (!parsed.request) return vctool::Emit({parsed.status, parsed.out, parsed.err});
  const vctool::Request& request = *parsed.request;
  const vctool::CommandInfo* command = vctool::FindCommand(request.command);
  // compare makes its views itself, one query each.
  if (vctool::NeedsView(request) && !command->local && !command->ownViews) {
    return vctool::EmitFor(request, vctool::AskInView(request, [&request] { return vctool::Ask(request); }));
  }
  return vctool::EmitFor(request, vctool::Ask(request));
}
