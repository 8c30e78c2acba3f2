// The sandbox a question about an image runs in. An image is data, never
// code: the tool has loaded everything it will ever run before it enters,
// and after entering, the process sees only the image, read-only and
// unable to run or map anything from it, holds no capability, and can
// gain none.
#ifndef VELTOCUST_TOOL_VIEW_SANDBOX_H
#define VELTOCUST_TOOL_VIEW_SANDBOX_H

#include <sys/types.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "view/view_layout.h"

namespace vctool {

// The sandbox could not be made; the message names the cause.
class SandboxProblem : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Turns the calling process, which must be single-threaded and do nothing
// else afterwards but read the view and answer (or exec a program of the
// host's own /usr, for a view that mounts it executable), into one whose
// file system root is the view:
//   - new mount, network, IPC and UTS namespaces (and a user namespace
//     when the caller is not root, or is root without CAP_SYS_ADMIN);
//   - the base folder's tree with its submounts, taken with open_tree and
//     made read-only, nosuid, nodev and noexec; each mount likewise (or
//     writable or executable where it says so); where mounts lie inside
//     it, the folders on their way are made again on a tmpfs of the
//     sandbox's own, each entry of the base bound or its link made anew;
//   - made the root with pivot_root and the host's file system detached:
//     absolute links in the view resolve inside it;
//   - every capability dropped (effective, permitted, inheritable,
//     ambient and bounding), root's special treatment locked off, and
//     no_new_privs set; checked before returning.
// Nothing of the host is changed. Throws SandboxProblem.
void EnterView(const ViewLayout& view);

// EnterView in two steps, for a process that starts others in the view:
// the namespaces first (with ownProcessIds, the children made afterwards
// are in a PID namespace of their own, whose first child is its init: the
// others die with it, and none of them can see or signal a process
// outside), then, in such a child, the rest.
void EnterNamespaces(bool ownProcessIds);
void EnterViewInNamespaces(const ViewLayout& view);

// The network namespace is made once a run of the tool: the first
// sandbox makes it (with the user namespace that owns it, where one is
// made), the tool keeps it (KeepNamespacesOf, called in the tool once the
// child has made its namespaces), and every later sandbox joins it
// (JoinKeptNamespaces, called in the child before its descriptors are
// closed); EnterNamespaces then makes the rest as before. Only a network
// namespace that is neither the tool's own nor made below a user
// namespace other than the tool's or the one the child made is kept.
// The child that made the run's network namespace (MadeNetwork, after
// EnterNamespaces) waits for the tool to have kept it before it goes on,
// so that nothing it does afterwards runs while the tool looks.
void KeepNamespacesOf(pid_t child);
void JoinKeptNamespaces();
bool MadeNetwork();

// Closes every descriptor above stderr but those in keep and the view's
// own sources (ViewMount::fd): what a child inherited never reaches the
// view.
void CloseDescriptorsBut(std::vector<int> keep, const ViewLayout& view);

// EnterView with DIR at / and nothing mounted over it.
void EnterImage(const std::string& root);

}  // namespace vctool

#endif
