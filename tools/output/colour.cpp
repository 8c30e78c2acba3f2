/*
 * Decides whether answers get colour and wraps text in an SGR sequence and a reset, the decision
 * reaching Paint as a plain flag.
 */
#include "output/colour.h"

namespace vctool {
namespace {

const char* Sequence(Colour colour) {
  switch (colour) {
    case Colour::kGreen: return "\033[32m";
    case Colour::kDim: return "\033[2m";
    case Colour::kRed: return "\033[31m";
    case Colour::kYellow: return "\033[33m";
    case Colour::kCyan: return "\033[36m";
    case Colour::kBold: return "\033[1m";
  }
  return "";
}

}  // namespace

std::string Paint(std::string_view text, Colour colour, bool enabled) {
  if (!enabled || text.empty()) return std::string(text);
  return Sequence(colour) + std::string(text) + "\033[0m";
}

bool UseColour(const std::string& mode, bool json, bool stdoutIsTerminal, const char* noColor) {
  // Tested first, so JSON stays uncoloured even with "always".
  if (json || mode == "never") return false;
  if (mode == "always") return true;
  // Any other mode counts as auto; an empty NO_COLOR counts as unset.
  return stdoutIsTerminal && (noColor == nullptr || noColor[0] == '\0');
}

}  // namespace vctool
