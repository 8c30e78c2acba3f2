#include "view/view.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "cli/exit_status.h"
#include "output/text.h"
#include "output/write.h"

namespace vctool {
namespace {

class ViewProblem : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CFree {
  void operator()(char* text) const { std::free(text); }
};

// The folder's real path; what names it goes into the message.
std::string CheckedFolder(const std::string& folder, const std::string& what) {
  struct stat status;
  if (stat(folder.c_str(), &status) != 0) {
    throw ViewProblem(what + ": " + (errno == ENOENT ? "no such directory" : std::strerror(errno)));
  }
  if (!S_ISDIR(status.st_mode)) throw ViewProblem(what + ": not a directory");
  std::unique_ptr<char, CFree> resolved(realpath(folder.c_str(), nullptr));
  if (!resolved) throw ViewProblem(what + ": " + std::strerror(errno));
  return resolved.get();
}

ViewSpec SpecOf(const Request& request) {
  ViewSpec view;
  // Maps without --root lie over this machine's own root.
  view.base = request.root ? CheckedFolder(*request.root, "--root " + *request.root) : "/";
  for (const auto& [target, folder] : request.maps) {
    view.mounts.push_back({target, CheckedFolder(folder, "--map " + target + "=" + folder)});
  }
  return view;
}

std::string Describe(const Request& request, const ViewSpec& view) {
  std::string lines = "veltocust: view: / is " +
                      (request.root ? ShowText(view.base) + " (--root)" : std::string("this machine's own root")) +
                      "\n";
  for (const ViewMount& mount : view.mounts) {
    lines += "veltocust: view: " + ShowText(mount.target) + " is " + ShowText(mount.source) + " (--map)\n";
  }
  return lines;
}

}  // namespace

bool NeedsView(const Request& request) { return request.root.has_value() || !request.maps.empty(); }

Reply AskInView(const Request& request, const std::function<Reply()>& ask) {
  ViewSpec view;
  try {
    view = SpecOf(request);
  } catch (const ViewProblem& problem) {
    return {kExitUsage, "", std::string("veltocust: ") + problem.what() + "\n"};
  }
  if (request.verbose) (void)WriteAll(STDERR_FILENO, Describe(request, view));
  return RunInView(view, ask);
}

}  // namespace vctool
