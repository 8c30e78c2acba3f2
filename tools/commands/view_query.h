// A query answered in a view's sandbox, for a command that asks views of
// its own: the answer travels back as CBOR, which keeps every byte of a path.
#ifndef VELTOCUST_TOOL_COMMANDS_VIEW_QUERY_H
#define VELTOCUST_TOOL_COMMANDS_VIEW_QUERY_H

#include <functional>
#include <string>

#include "output/json.h"
#include "view/isolated.h"

namespace vctool {

// ask's answer as a reply; a LibraryFailure becomes status 3 with its
// line, a ViewFailure its own status and words.
Reply JsonReply(const std::function<Json()>& ask);

// The same for an answer that is its text already.
Reply TextReply(const std::function<std::string()>& ask);

// The answer back. Throws ViewFailure for a reply that is an error, or
// one the tool cannot read.
Json JsonOfReply(const Reply& reply);

}  // namespace vctool

#endif
