// The exit statuses live in core/exit_status.h; this name stays only for
// the image reader, which is being rewritten and moves to it then.
#ifndef VELTOCUST_TOOL_CLI_EXIT_STATUS_H
#define VELTOCUST_TOOL_CLI_EXIT_STATUS_H

#include "core/exit_status.h"

#endif
