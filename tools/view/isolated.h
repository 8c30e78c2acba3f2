// Questions about an image are answered by a child process that has
// entered the image's sandbox; the tool itself stays outside and prints.
#ifndef VELTOCUST_TOOL_VIEW_ISOLATED_H
#define VELTOCUST_TOOL_VIEW_ISOLATED_H

#include <functional>
#include <memory>
#include <string>

#include "output/spool.h"
#include "view/view_layout.h"

namespace vctool {

// What a run gives back: the exit status and the whole of what goes to
// stdout and stderr.
struct Reply {
  int status = 0;
  std::string out;
  std::string err;
  // stdout's bytes went to a stream as they were made (RunInViewStreaming),
  // and out follows them: the answer is in spool, whole, unless
  // spool->Finish() gives the errno of a write that failed.
  bool streamed = false;
  std::shared_ptr<Spool> spool = nullptr;
};

// Forks; the child enters the sandbox of the view (EnterView), runs work
// and sends its reply back whole. The child dies with the tool. A sandbox
// that cannot be made gives status 2 with one line naming the cause; a
// child that ends without a reply, status 3.
Reply RunInView(const ViewLayout& view, const std::function<Reply()>& work);

// RunInView for an answer that may go out as it is made: what work writes
// to the stream it is given reaches the tool a piece at a time and is put
// in a spool, which stands as stdout only when work's reply says
// streamed; any other end leaves nothing of it. Neither side holds the
// answer whole.
Reply RunInViewStreaming(const ViewLayout& view, const std::function<Reply(TextSink&)>& work);

}  // namespace vctool

#endif
