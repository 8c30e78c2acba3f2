// Writing an answer out: WriteAll, which now lives in the base room. The
// rooms that include this header move to base/files.h as they are next
// changed; nothing else is left here.
#ifndef VELTOCUST_TOOL_OUTPUT_WRITE_H
#define VELTOCUST_TOOL_OUTPUT_WRITE_H

#include "base/files.h"

#endif
