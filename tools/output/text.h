// How library texts (paths, directories, log lines) are shown to a person.
#ifndef VELTOCUST_TOOL_OUTPUT_TEXT_H
#define VELTOCUST_TOOL_OUTPUT_TEXT_H

#include <string>
#include <string_view>

namespace vctool {

// The text as it is when that is unambiguous; otherwise in double quotes
// with C escapes: when it is empty, starts or ends with a blank, or holds a
// control character (C0, DEL or C1) or bytes that are not UTF-8. Policy
// texts are taken byte for byte, so a stray line break or blank must be
// visible, and an image's text must never reach a terminal as a control
// sequence.
std::string ShowText(std::string_view text);

// A line of free text (a log line) with the same escapes as ShowText, and
// the backslash doubled, but no quotes around it.
std::string EscapeLine(std::string_view text);

// Whether bytes are text that reaches a terminal as it is: UTF-8 without
// control characters but tab, line feed, and carriage return before a line
// feed. Content that is not (a NUL, an escape sequence, stray bytes) is
// refused unless asked for.
bool IsPlainText(std::string_view bytes);

}  // namespace vctool

#endif
