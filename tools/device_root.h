// --root DIR: the query runs again inside a bubblewrap sandbox in which
// DIR's top-level entries appear read-only at /. The library's paths are
// absolute and never normalised, so a sandbox is the faithful way to ask
// about an unpacked device image.
#ifndef VELTOCUST_TOOL_DEVICE_ROOT_H
#define VELTOCUST_TOOL_DEVICE_ROOT_H

#include "request.h"

namespace vctool {

// Runs the request, without its --root, in the sandbox made from
// *request.root, and returns the exit status for the tool: that of the
// sandboxed run, or 2 (with a line on stderr) when DIR does not exist,
// bubblewrap is missing or the sandbox cannot be made.
int RunInDeviceRoot(const Request& request);

}  // namespace vctool

#endif
