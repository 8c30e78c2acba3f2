// How library texts (paths, directories, log lines) are shown to a person.
#ifndef VELTOCUST_TOOL_OUTPUT_TEXT_H
#define VELTOCUST_TOOL_OUTPUT_TEXT_H

#include <string>
#include <string_view>

namespace vctool {

// The text as it is when that is unambiguous; otherwise in double quotes
// with C escapes: when it is empty, starts or ends with a blank, starts
// with ':', or holds a control character (C0, DEL or C1, as \n, \t, \r or
// \xHH), bytes that are not UTF-8 (\xHH), a layout character (U+2028,
// U+2029, the bidirectional controls and marks, the zero-width characters:
// \uHHHH), a ':' before a digit or before blanks and a severity word, or
// "##" (the ':' or '#' as \x3a or \x23). Policy texts are taken byte for
// byte, so a stray line break or blank must be visible; an image's text
// must never reach a terminal as a control sequence, show other than it
// is, or make a line of the tool that a CI log reads as another finding.
// docs/tool.md, "Options", states these rules: keep them in step.
std::string ShowText(std::string_view text);

// A line of free text (a log line) with the same escapes as ShowText, and
// the backslash doubled, but no quotes around it.
std::string EscapeLine(std::string_view text);

// Whether text[at] is a ':' or '#' that ShowText escapes for what follows it.
bool IsStructuralAt(std::string_view text, size_t at);

// The layout character (as ShowText escapes) that text starts with, or 0.
unsigned LayoutCharacterAt(std::string_view text);

// Whether bytes are well-formed UTF-8 (controls included): what a JSON
// string holds as it is.
bool IsUtf8(std::string_view bytes);

// Whether bytes are text that reaches a terminal as it is: UTF-8 without
// control characters but tab, line feed, and carriage return before a line
// feed. Content that is not (a NUL, an escape sequence, stray bytes) is
// refused unless asked for.
bool IsPlainText(std::string_view bytes);

}  // namespace vctool

#endif
