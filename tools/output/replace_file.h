// Writing a file the tool makes (a baseline, a report page) so that
// whatever stands at its name is replaced, never written through.
#ifndef VELTOCUST_TOOL_OUTPUT_REPLACE_FILE_H
#define VELTOCUST_TOOL_OUTPUT_REPLACE_FILE_H

#include <string>
#include <string_view>

namespace vctool {

// Puts text at file as a new regular file: written whole to a temporary
// file of a random name in file's folder (mode 0666 under the umask), then
// renamed over file, so that a link at file is replaced, never followed,
// and a reader never sees half a file. A folder, FIFO, socket or device at
// file, or a link to one, is refused and left as it is. On any failure, and when SIGINT,
// SIGTERM, SIGHUP or SIGQUIT come meanwhile (they take effect once the
// temporary file is gone), nothing is left behind. Returns "" when done,
// else what went wrong, to follow "FILE: " ("a FIFO, not a regular file",
// "an empty name", "cannot make a new file in the folder /proc/self: ...",
// strerror's words for a write or rename that failed). Folder names in it
// are raw: the caller escapes the line.
std::string ReplaceFile(const std::string& file, std::string_view text);

}  // namespace vctool

#endif
