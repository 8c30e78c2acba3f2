// The tool's command line: commands, options, help, and usage errors.
#ifndef VELTOCUST_TOOL_COMMAND_LINE_H
#define VELTOCUST_TOOL_COMMAND_LINE_H

#include <optional>
#include <string>

#include "request.h"

namespace vctool {

constexpr int kExitFound = 0;
constexpr int kExitNotFound = 1;
constexpr int kExitUsage = 2;
constexpr int kExitLibraryFailure = 3;

struct ParsedCommandLine {
  std::optional<Request> request;  // set when there is a query to run
  int status = 0;                  // otherwise: the exit status, with
  std::string out;                 // the help or version text for stdout,
  std::string err;                 // or the usage error for stderr
};

ParsedCommandLine ParseCommandLine(int argc, char** argv);

}  // namespace vctool

#endif
