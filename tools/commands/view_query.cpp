/*
 * Packs a query's result or failure into a Reply of status, output and error text, with TextReply
 * mapping the failures for JsonReply too, and JsonOfReply turns it back into the value or a
 * ViewFailure.
 */
#include "commands/view_query.h"

#include <cstdint>
#include <string>

#include "core/answer.h"

namespace vctool {

Reply TextReply(const std::function<std::string()>& ask) {
  try {
    return {0, ask(), ""};
  } catch (const LibraryFailure& failure) {
    return {kExitLibraryFailure, "", std::string("veltocust: ") + failure.what() + " (out of memory?)\n"};
  } catch (const ViewFailure& failure) {
    return {failure.status(), "", failure.what()};  // said whole already
  }
}

Reply JsonReply(const std::function<Json()>& ask) {
  return TextReply([&ask] {
    std::string wire;
    Json::to_cbor(ask(), wire);  // into the reply itself: a large answer is not copied
    return wire;
  });
}

Json JsonOfReply(const Reply& reply) {
  // Checked before decoding, since TextReply leaves out empty on failure; the status and words
  // pass on unchanged.
  if (reply.status != 0) throw ViewFailure(reply.status, reply.err);
  try {
    return Json::from_cbor(reply.out);
  } catch (const Json::exception&) {
    throw ViewFailure(kExitLibraryFailure, "veltocust: a query gave an answer the tool cannot read\n");
  }
}

}  // namespace vctool
