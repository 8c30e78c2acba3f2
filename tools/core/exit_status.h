// The tool's exit statuses; docs/tool.md lists them and scripts rely on them.
#ifndef VELTOCUST_TOOL_CORE_EXIT_STATUS_H
#define VELTOCUST_TOOL_CORE_EXIT_STATUS_H

namespace vctool {

constexpr int kExitFound = 0;           // done; found
constexpr int kExitNotFound = 1;        // the answer is "none"
constexpr int kExitUsage = 2;           // usage error, or the image or the sandbox could not be set up
constexpr int kExitLibraryFailure = 3;  // the library gave no answer
constexpr int kExitWriteError = 4;      // the answer could not be written out

}  // namespace vctool

#endif
