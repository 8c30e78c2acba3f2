// Every option of the tool, for the parser and for help: the global ones,
// which any command takes, and those of particular commands. Both kinds
// may stand before or after the command.
#ifndef VELTOCUST_TOOL_CLI_OPTIONS_H
#define VELTOCUST_TOOL_CLI_OPTIONS_H

#include <string_view>

namespace vctool {

struct OptionInfo {
  const char* shortName;    // "-v", or null
  const char* longName;     // "--verbose"
  const char* value;        // "DIR" for an option that takes a value, null for a flag
  const char* help;
  const char* commands[12];  // the commands that take it, null-ended; none: every command
};

const OptionInfo* OptionsBegin();
const OptionInfo* OptionsEnd();
// By its short or long name, the one command takes where two commands
// give one name different meanings (--explain); null when there is none.
const OptionInfo* FindOption(std::string_view name, std::string_view command = "");
bool IsGlobal(const OptionInfo& option);
bool TakesOption(const OptionInfo& option, std::string_view command);

// What an operand of a command is, for help.
const char* OperandHelp(std::string_view operand);

}  // namespace vctool

#endif
