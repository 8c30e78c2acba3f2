// The tool's command line: commands, options, help, and usage errors.
#ifndef VELTOCUST_TOOL_CLI_COMMAND_LINE_H
#define VELTOCUST_TOOL_CLI_COMMAND_LINE_H

#include <optional>
#include <string>

#include "cli/request.h"

namespace vctool {

struct ParsedCommandLine {
  std::optional<Request> request;  // set when there is a query to run
  int status = 0;                  // otherwise: the exit status, with
  std::string out;                 // the help or version text for stdout,
  std::string err;                 // or the usage error for stderr
};

ParsedCommandLine ParseCommandLine(int argc, char** argv);

// The help text of the tool (command empty) or of one command.
std::string HelpText(const std::string& command);

}  // namespace vctool

#endif
