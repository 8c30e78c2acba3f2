// Colour in the text answers, for a person at a terminal: never in JSON,
// never when the answer goes to a pipe or file unless asked for.
#ifndef VELTOCUST_TOOL_OUTPUT_COLOUR_H
#define VELTOCUST_TOOL_OUTPUT_COLOUR_H

#include <string>
#include <string_view>

namespace vctool {

enum class Colour { kGreen, kDim, kRed, kYellow, kCyan, kBold };

// text wrapped in the colour's SGR sequence when enabled, else as it is.
// text must already be escaped (ShowText): only the tool's own sequences
// reach the terminal.
std::string Paint(std::string_view text, Colour colour, bool enabled);

// --color auto|always|never: always and never say it; auto colours only a
// terminal, and not when NO_COLOR is set to anything. Never with --json.
bool UseColour(const std::string& mode, bool json, bool stdoutIsTerminal, const char* noColor);

}  // namespace vctool

#endif
