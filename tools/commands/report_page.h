// The report's HTML page: its data, and the style and script that draw it.
#ifndef VELTOCUST_TOOL_COMMANDS_REPORT_PAGE_H
#define VELTOCUST_TOOL_COMMANDS_REPORT_PAGE_H

#include <string>

#include "output/json.h"

namespace vctool {

// The whole page is its head, the data (the pieces of its JSON text, as
// JsonForHtml writes it, each a zlib stream in base64, a space between
// two) as a block of text no name in it can end, and its tail: the page's
// own style and script inline, and a Content Security Policy that lets
// only those two run (by their SHA-256) and the page fetch nothing. In
// parts, so that the data is written into the page itself, never held
// apart from it.
std::string ReportPageHead();
std::string ReportPageTail();
// The same of the change page of two views, with a script of its own.
std::string ChangePageHead();
std::string ChangePageTail();

// data as JSON to stand in an HTML element: every '<', '>' and '&' written
// as \u escapes, so no text can close the element or start markup (the
// line separators U+2028 and U+2029 are, as in every JSON of the tool).
std::string JsonForHtml(const Json& data);

}  // namespace vctool

#endif
