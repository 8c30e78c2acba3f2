// The tool's command line: commands, options, help, and usage errors.
#ifndef VELTOCUST_TOOL_CLI_COMMAND_LINE_H
#define VELTOCUST_TOOL_CLI_COMMAND_LINE_H

#include <optional>
#include <string>

#include "core/command_table.h"
#include "core/request.h"

namespace vctool {

struct ParsedCommandLine {
  std::optional<Request> request;  // set when there is a query to run
  int status = 0;                  // otherwise: the exit status, with
  std::string out;                 // the help or version text for stdout,
  std::string err;                 // or the usage error for stderr
  bool pager = true;               // false with --no-pager
};

// What the words are checked against, handed by the caller: the commands,
// each with its own options and rules.
struct CommandLineTables {
  CommandTable commands;
};

ParsedCommandLine ParseCommandLine(int argc, char** argv, const CommandLineTables& tables);

// The help text of the tool (command empty) or of one command.
std::string HelpText(const std::string& command, const CommandLineTables& tables);

}  // namespace vctool

#endif
