// A long answer on a terminal goes through a pager, as git's does:
// $VELTOCUST_PAGER, else $PAGER, else "less -FRX". The answer is coloured
// for the terminal before it is paged, so colour survives the pager.
#ifndef VELTOCUST_TOOL_OUTPUT_PAGER_H
#define VELTOCUST_TOOL_OUTPUT_PAGER_H

#include <optional>
#include <string>
#include <string_view>

#include "output/spool.h"

namespace vctool {

// The pager to run, from the two variables (either may be null); none when
// the one that counts is empty or "cat", as git takes it.
std::optional<std::string> PagerCommand(const char* veltocustPager, const char* pager);

// Whether text takes more lines than a terminal of rows and columns shows
// at once (a line wider than the terminal takes several).
bool ExceedsTerminal(std::string_view text, int rows, int columns);

// Writes text to stdout: through the pager when allowed, stdout is a
// terminal and text does not fit on it; else straight. Returns 0 or the
// errno of a write that failed. A pager quit before the end is no failure.
int WriteAnswer(std::string_view text, bool pagerAllowed);

// The same for an answer held in a spool: copied out a piece at a time,
// unless it may go through the pager (which needs it whole to decide).
int WriteSpooledAnswer(const Spool& spool, bool pagerAllowed);

}  // namespace vctool

#endif
