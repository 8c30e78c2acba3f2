// veltocust: which copy of a configuration file takes effect on this
// device, and why. See README.md, section "The veltocust tool".
#include <cstdio>
#include <exception>
#include <string>

#include "command_line.h"
#include "device_root.h"
#include "display.h"
#include "log_echo.h"
#include "queries.h"

namespace {

void Print(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

int Answer(const vctool::Request& request) {
  vctool::CaptureLibraryLog(/*echo=*/request.verbose);
  // The whole answer is built before any of it is printed.
  vctool::Answer answer = vctool::RunQuery(request);
  if (request.json) {
    Print(stdout, vctool::DumpJson(answer.data));
  } else {
    Print(stdout, answer.text);
    if (!answer.note.empty()) Print(stderr, answer.note + "\n");
  }
  return answer.status;
}

}  // namespace

int main(int argc, char** argv) {
  vctool::ParsedCommandLine parsed = vctool::ParseCommandLine(argc, argv);
  if (!parsed.request) {
    Print(stdout, parsed.out);
    Print(stderr, parsed.err);
    return parsed.status;
  }
  if (parsed.request->root) return vctool::RunInDeviceRoot(*parsed.request);
  try {
    return Answer(*parsed.request);
  } catch (const vctool::LibraryFailure& failure) {
    Print(stderr, std::string("veltocust: ") + failure.what() + " (out of memory?)\n");
    return vctool::kExitLibraryFailure;
  } catch (const std::exception& failure) {
    Print(stderr, std::string("veltocust: ") + failure.what() + "\n");
    return vctool::kExitLibraryFailure;
  }
}
