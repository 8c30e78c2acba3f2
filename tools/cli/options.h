// The global options, which every command takes, before or after it: the
// view, the data source and properties, and how the answer is shown. A
// command's own options live beside the command (commands/*.cpp), in its
// row of the table of commands.
#ifndef VELTOCUST_TOOL_CLI_OPTIONS_H
#define VELTOCUST_TOOL_CLI_OPTIONS_H

#include <string>
#include <string_view>
#include <vector>

#include "core/command_table.h"

namespace vctool {

// In the order help lists them.
OptionList GlobalOptions();

// The options whose values the command line itself puts into the request,
// in the order given (a --root or a super image starts a view, and each
// map, image and --slot belongs to the view it follows), and checks
// against each other.
const OptionInfo& RootOption();
const OptionInfo& MapOption();
const OptionInfo& ImageOption();
const OptionInfo& SlotOption();
const OptionInfo& SourceMapOption();
const OptionInfo& SourceRootOption();
// Those a first look at the words answers, before the parse.
const OptionInfo& HelpOption();
const OptionInfo& VersionOption();
const OptionInfo& NoPagerOption();

// --image FILE, without a TARGET: a super image, whose partitions find
// their own mount points. TARGET=FILE is told by its absolute TARGET.
bool IsSuperImageOption(const std::string& text);

bool HasName(const OptionInfo& option, std::string_view name);  // its short or long name
const OptionInfo* FindIn(OptionList options, std::string_view name);
bool Holds(OptionList options, const OptionInfo* option);

// By its short or long name: a global one, else the command's own, else the
// first of that name in the table's order (two commands give --explain two
// meanings: before the command is known it is download's flag); null when
// there is none.
const OptionInfo* FindOption(const CommandTable& commands, std::string_view name, std::string_view command);

// Every option the command line knows, each long name once, as FindOption
// finds them: the global ones, the command's own, then every other
// command's in the table's order (to be refused by name).
std::vector<const OptionInfo*> OptionsKnownTo(const CommandTable& commands, std::string_view command);

// Every option once, each of its own: the global ones, then each command's
// in the table's order (lint's --explain and download's are two).
std::vector<const OptionInfo*> EveryOption(const CommandTable& commands);

// The commands whose lists hold the option, in the table's order or its
// namedOrder.
std::vector<std::string> CommandsTaking(const CommandTable& commands, const OptionInfo& option);

// "/data//cota/" -> "/data/cota"
std::string NormalTarget(const std::string& target);

// What an operand of a command is, for help.
const char* OperandHelp(std::string_view operand);

}  // namespace vctool

#endif
