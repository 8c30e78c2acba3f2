// Questions about an image are answered by a child process that has
// entered the image's sandbox; the tool itself stays outside and prints.
#ifndef VELTOCUST_TOOL_VIEW_ISOLATED_H
#define VELTOCUST_TOOL_VIEW_ISOLATED_H

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// RunInView of each work in a sandbox of its own, every child started
// before any reply is read, so that they make their sandboxes and work
// side by side; the replies in the works' order.
std::vector<Reply> RunInViews(const std::vector<std::pair<ViewLayout, std::function<Reply()>>>& works);

// RunInView for an answer that may go out as it is made: what work writes
// to the stream it is given reaches the tool a piece at a time and is put
// in a spool, which stands as stdout only when work's reply says
// streamed; any other end leaves nothing of it. Neither side holds the
// answer whole.
Reply RunInViewStreaming(const ViewLayout& view, const std::function<Reply(TextSink&)>& work);

// Two answers from one sandbox of the view: the child answers first, then
// waits while the tool calls between with that reply; between may change
// what the view's folders hold (the child sees their folders as they are,
// not a copy) and says whether to go on: the child then answers then,
// which is returned as RunInView returns a reply. Nothing when between
// says no or the first answer does not come whole.
std::optional<Reply> RunInViewTwice(const ViewLayout& view, const std::function<Reply()>& first,
                                    const std::function<bool(const Reply&)>& between,
                                    const std::function<Reply()>& then);

// A child in the sandbox of a view that answers request after request,
// each with serve(request), for work done in rounds that need the same
// view each time: one sandbox for all of them. It ends with the session.
class ViewSession {
 public:
  ViewSession();
  ~ViewSession();
  ViewSession(const ViewSession&) = delete;
  ViewSession& operator=(const ViewSession&) = delete;

  // False when the child cannot be started; a sandbox that cannot be made
  // is seen at the first request.
  bool Start(const ViewLayout& view, std::function<Reply(const std::string&)> serve);
  // serve's reply; nothing when the child is gone (the session then ends).
  std::optional<Reply> Ask(const std::string& request);
  void End();
  bool started() const { return running_ != nullptr; }

 private:
  struct Running;
  std::unique_ptr<Running> running_;
};

}  // namespace vctool

#endif
