// What the build makes from the tables of commands and options, so that
// an option's name is written once: the bash and zsh completions and the
// man page's synopsis and options. The build asks the tool itself
// (veltocust --print-doc KIND); tests/tool/check_generated_docs.cmake
// holds the shipped files to it.
#ifndef VELTOCUST_TOOL_CLI_GENERATED_DOCS_H
#define VELTOCUST_TOOL_CLI_GENERATED_DOCS_H

#include <optional>
#include <string>
#include <string_view>

#include "core/command_table.h"

namespace vctool {

// The first word of the build's question; help does not name it.
constexpr std::string_view kGeneratedDocOption = "--print-doc";

// "bash-completion", "zsh-completion", "man-synopsis" or "man-options"
// (each a block between two scdoc comments, which the build puts in
// place of the same block of docs/veltocust.1.scd); nullopt for another
// kind.
std::optional<std::string> GeneratedDoc(std::string_view kind, const CommandTable& commands);

}  // namespace vctool

#endif
