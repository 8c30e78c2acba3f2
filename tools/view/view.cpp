/*
 * Turns a request into a ViewLayout and runs a question inside it. ViewOf settles the base, then
 * adds maps and images in the order of the options, then single files, because a later mount of
 * the same target wins. Both AskInView forms end in AskKnowingView, which like AskInViewStreaming
 * first calls MakeView; a folder, file or image that cannot be used is thrown as an exception
 * there and becomes a usage reply, and the question is not run.
 */
#include "view/view.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "base/files.h"
#include "core/exit_status.h"
#include "output/text.h"
#include "view/images.h"

namespace vctool {
namespace {

// Carries a finished message from ViewOf and its helpers to MakeView, which catches this and
// ImageProblem; other exceptions pass on to the caller.
class ViewProblem : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The real path of a folder, or with folder false of a regular file; what
// names it goes into the message.
std::string CheckedPath(const std::string& path, const std::string& what, bool folder) {
  // stat follows links, so a link to a folder is accepted, and RealPath then gives the folder
  // behind it, which is the path the layout keeps.
  struct stat status;
  if (stat(path.c_str(), &status) != 0) {
    const char* missing = folder ? "no such directory" : "no such file";
    throw ViewProblem(what + ": " + (errno == ENOENT ? missing : std::strerror(errno)));
  }
  if (folder && !S_ISDIR(status.st_mode)) throw ViewProblem(what + ": not a directory");
  if (!folder && !S_ISREG(status.st_mode)) throw ViewProblem(what + ": not a regular file");
  std::optional<std::string> resolved = RealPath(path);
  if (!resolved) throw ViewProblem(what + ": " + std::strerror(errno));
  return *resolved;
}

// The layout holds descriptors as bare numbers and held owns them, so the whole struct has to live
// until the run in the view has ended. Keeping a copy of the layout alone would leave numbers that
// are closed or reused.
struct DescribedView {
  ViewLayout layout;
  std::string lines;      // where each mount point comes from, for -v
  std::vector<UniqueFd> held;   // the folders the layout names by descriptor
};

// The super image's system partition as the view's root, and each other
// partition at /NAME, in the order of the options: a later --map or
// --image of the same place wins.
void AddSuperImage(const Request& request, const std::string& file, bool progress, DescribedView& view) {
  PreparedSuper super = PrepareSuperImage(file, "--image " + file, request.slot.empty() ? 0 : request.slot[0], progress);
  std::string from = " of the " + super.kind + " image " + ShowText(file) + ", slot " + super.slot +
                     (super.reused ? ", from the cache " : ", extracted into ");
  view.layout.superSlot = super.slot;
  bool rooted = false;
  for (PreparedSuper::Partition& partition : super.partitions) {
    std::string described = " is the " + ShowText(partition.kind) + " partition " + ShowText(partition.name) + from +
                            ShowText(partition.tree) + " (--image)\n";
    if (partition.name == "system") {
      view.layout.base = partition.tree;
      // Taken before treeFd is moved into held at the end of the loop; the move passes on the
      // ownership and leaves the number as it is.
      view.layout.baseFd = partition.treeFd.get();
      view.layout.baseImage = {file, partition.name};
      view.lines = "veltocust: view: /" + described;
      rooted = true;
    } else {
      view.layout.mounts.push_back({"/" + partition.name, partition.tree, false, false, partition.treeFd.get()});
      // Keyed by the index of the mount just pushed, so mounts may only be appended to: inserting
      // or removing one would tie images to the wrong mounts. With one --map before it, the first
      // partition mounted is mounts[1], and its image images[1].
      view.layout.images[view.layout.mounts.size() - 1] = {file, partition.name};
      view.lines += "veltocust: view: /" + ShowText(partition.name) + described;
    }
    view.held.push_back(std::move(partition.treeFd));
  }
  // super ends with this function, so the descriptor it still holds goes along and stays open as
  // long as the view.
  view.held.push_back(std::move(super.held));
  if (!rooted) {
    // Takes away whatever was at / before, a --root or an earlier super image's system partition:
    // the last super image decides the base. The three fields go together, or the descriptor or
    // image of one base would be left beside the path of another.
    view.layout.base.clear();
    view.layout.baseFd = -1;
    view.layout.baseImage = {};
    view.lines = "veltocust: view: / is empty: the super image " + ShowText(file) + " has no system partition\n" + view.lines;
  }
  for (const std::string& left : super.leftOut) {
    view.lines += "veltocust: view: left out of the super image: " + ShowText(left) + "\n";
  }
}

DescribedView ViewOf(const Request& request, const std::optional<std::string>& root,
                     const std::vector<FileOverlay>& files) {
  DescribedView view;
  // Without --root, maps and images lie in an empty view: no file of this
  // machine is in it unless asked for (--root /). A file alone (compare
  // --policy-file on the device itself) lies over this machine's root.
  bool empty = !root && !request.mounts.empty();
  // A --root that fails its check throws here, before any image is prepared. A super image among
  // the mounts below replaces this base, even one given by --root.
  view.layout.base = root ? CheckedPath(*root, "--root " + *root, /*folder=*/true) : empty ? std::string() : std::string("/");
  view.lines = "veltocust: view: / is " +
               (root    ? ShowText(view.layout.base) + " (--root)"
                : empty ? std::string("empty but for the maps and images (--root / adds this machine's own root)")
                        : std::string("this machine's own root")) +
               "\n";
  bool progress = isatty(STDERR_FILENO) != 0;
  for (const Request::Mount& mount : request.mounts) {
    // An empty target means a super image, which has no single place in the view: its partitions
    // choose their own. It has to be told apart before the code below uses the target.
    if (mount.target.empty()) {
      AddSuperImage(request, mount.source, progress, view);
      continue;
    }
    std::string what = std::string(mount.image ? "--image " : "--map ") + mount.target + "=" + mount.source;
    if (!mount.image) {
      // A mapped folder is recorded by its real path alone; its fd stays -1, unlike the mounts of
      // images.
      view.layout.mounts.push_back({mount.target, CheckedPath(mount.source, what, /*folder=*/true)});
      view.lines += "veltocust: view: " + ShowText(mount.target) + " is " +
                    ShowText(view.layout.mounts.back().source) + " (--map)\n";
      continue;
    }
    PreparedImage image = PrepareImage(mount.source, what, progress);
    view.layout.mounts.push_back({mount.target, image.tree, false, false, image.treeFd.get()});
    view.layout.images[view.layout.mounts.size() - 1] = {mount.source, ""};
    view.held.push_back(std::move(image.treeFd));
    view.held.push_back(std::move(image.held));
    view.lines += "veltocust: view: " + ShowText(mount.target) + " is the " + ShowText(image.kind) + " image " +
                  ShowText(mount.source) + (image.reused ? ", from the cache " : ", extracted into ") +
                  ShowText(image.tree) + " (--image)\n";
  }
  // These come after the maps and images because the later mount wins: a file has to lie over
  // whatever they show at its path.
  for (const FileOverlay& overlay : files) {
    std::string what = overlay.option + " " + overlay.file;
    view.layout.mounts.push_back({overlay.target, CheckedPath(overlay.file, what, /*folder=*/false)});
    // The check is given the real path just stored, not the path as typed, so it looks at the file
    // the view will show. An overlay without a check passes.
    std::string problem = overlay.problem ? overlay.problem(view.layout.mounts.back().source) : std::string();
    if (!problem.empty()) throw ViewProblem(what + ": " + problem);
    view.lines += "veltocust: view: " + ShowText(overlay.target) + " is " + ShowText(view.layout.mounts.back().source) +
                  " (" + overlay.option + ")\n";
  }
  return view;
}

}  // namespace

// Images count too, as they are kept in mounts beside the maps.
bool NeedsView(const Request& request) { return request.root.has_value() || !request.mounts.empty(); }

Reply AskInView(const Request& request, const std::function<Reply()>& ask) {
  return AskInView(request, request.root, {}, ask);
}

Reply AskInView(const Request& request, const std::optional<std::string>& root, const std::vector<FileOverlay>& files,
                const std::function<Reply()>& ask) {
  return AskKnowingView(request, root, files, [&ask](const ViewLayout&) { return ask(); });
}

namespace {

// The view of the request, or the reply that says why there is none.
std::optional<Reply> MakeView(const Request& request, const std::optional<std::string>& root,
                              const std::vector<FileOverlay>& files, DescribedView& view) {
  try {
    // Assigned only once ViewOf has returned: when it throws, the caller's view stays as it was,
    // and the descriptors gathered so far close with ViewOf's own.
    view = ViewOf(request, root, files);
  } catch (const ViewProblem& problem) {
    return Reply{kExitUsage, "", "veltocust: " + EscapeLine(problem.what()) + "\n"};
  } catch (const ImageProblem& problem) {
    return Reply{kExitUsage, "", "veltocust: " + EscapeLine(problem.message()) + "\n"};
  }
  // Written once the whole view is made and before the question runs, so a failed view prints its
  // error alone. A failed write is ignored, as the answer does not depend on it.
  if (request.verbose) (void)WriteAll(STDERR_FILENO, view.lines);
  return std::nullopt;
}

}  // namespace

Reply AskKnowingView(const Request& request, const std::optional<std::string>& root,
                     const std::vector<FileOverlay>& files, const std::function<Reply(const ViewLayout&)>& ask) {
  DescribedView view;
  if (std::optional<Reply> problem = MakeView(request, root, files, view)) return std::move(*problem);
  // view stays on this stack during the run, which keeps the descriptors open and the layout
  // handed to ask valid; ask should not keep a reference to it afterwards.
  return RunInView(view.layout, [&view, &ask] { return ask(view.layout); });
}

Reply AskInViewStreaming(const Request& request, const std::function<Reply(TextSink&)>& ask) {
  DescribedView view;
  if (std::optional<Reply> problem = MakeView(request, request.root, {}, view)) return std::move(*problem);
  return RunInViewStreaming(view.layout, ask);
}

}  // namespace vctool
