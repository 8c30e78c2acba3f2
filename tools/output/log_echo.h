// The library's log lines, caught from the platform log: shown on stderr
// with --verbose, dropped otherwise.
#ifndef VELTOCUST_TOOL_OUTPUT_LOG_ECHO_H
#define VELTOCUST_TOOL_OUTPUT_LOG_ECHO_H

namespace vctool {

// Takes over the platform log for the rest of the process, at every
// priority. Each line is written to stderr as "[I] text" (D, I, E, ...)
// when echo is true, its text escaped as the answers are: an image's
// policy text can hold terminal control sequences.
void CaptureLibraryLog(bool echo);

}  // namespace vctool

#endif
