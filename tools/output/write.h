// Writing an answer out, and saying so when that fails.
#ifndef VELTOCUST_TOOL_OUTPUT_WRITE_H
#define VELTOCUST_TOOL_OUTPUT_WRITE_H

#include <string_view>

namespace vctool {

// Writes all of text to fd, retrying short writes and EINTR. Returns 0, or
// the errno of the write that failed.
int WriteAll(int fd, std::string_view text);

}  // namespace vctool

#endif
