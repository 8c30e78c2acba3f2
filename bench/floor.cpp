// The least work each command needs over the benchmark image, written by
// hand (bench/floor_work.h), in the same sandbox as --root: the tool's own
// RunInView, one sandbox per view. It prints what the tool prints over that
// image, byte for byte (the benchmark checks it), so that it does the same
// job and no less; it measures the commands' work above the tool's sandbox.
// bench/least_floor.cpp does the same work in the least sandbox the job
// needs.
//
//   veltocust_floor delta IMAGE
//   veltocust_floor lint IMAGE
//   veltocust_floor compare IMAGE_A IMAGE_B
//   veltocust_floor find|find-all PATH IMAGE
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/files.h"
#include "floor_work.h"
#include "veltocust.h"
#include "view/isolated.h"

namespace {

using vctool::Reply;

Reply Answer(const vcbench::FloorReply& reply) { return {reply.status, reply.out, ""}; }

vctool::ViewLayout Layout(const std::string& image);

Reply Compare(const std::string& a, const std::string& b) {
  Reply before = vctool::RunInView(Layout(a), [] { return Reply{0, vcbench::EffectiveCopies(), ""}; });
  Reply after = vctool::RunInView(Layout(b), [] { return Reply{0, vcbench::EffectiveCopies(), ""}; });
  return Answer(vcbench::CompareEffective(a, b, before.out, after.out));
}

// find and find-all: the policy, then each layer's candidate tested.
Reply OnePath(const std::string& rel, bool all) {
  (void)vcbench::PolicyFileAbsent(COTA_LIVE_UPDATE_CUST_DIRS_PATH);
  (void)getenv("CUST_POLICY_DIRS");
  (void)vcbench::PolicyFileAbsent("/tmp/cust_policy_dirs");
  std::vector<std::string> layers = vcbench::FloorLayers();
  std::string out;
  for (size_t k = 0; k < layers.size(); ++k) {
    std::string candidate = layers[all ? k : layers.size() - 1 - k] + "/" + rel;
    if (access(candidate.c_str(), F_OK) != 0) continue;
    out += candidate + "\n";
    if (!all) break;
  }
  if (out.empty()) return {1, "", ""};
  if (all) out = "lowest priority first, as get_cfg_files lists them: the last copy takes effect\n" + out;
  return {0, out, ""};
}

std::string Real(const char* path) {
  char resolved[PATH_MAX];
  if (realpath(path, resolved) == nullptr) {
    std::fprintf(stderr, "veltocust_floor: %s: %s\n", path, std::strerror(errno));
    std::exit(2);
  }
  return resolved;
}

// The image at / of the sandbox, as --root IMAGE shows it.
vctool::ViewLayout Layout(const std::string& image) {
  vctool::ViewLayout layout;
  layout.base = Real(image.c_str());
  return layout;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 2 ? argv[1] : "";
  Reply reply;
  if (mode == "delta") {
    reply = vctool::RunInView(Layout(argv[2]), [] { return Answer(vcbench::Delta()); });
  } else if (mode == "lint") {
    std::string hostRoot = Real(argv[2]);
    reply = vctool::RunInView(Layout(argv[2]), [&hostRoot] { return Answer(vcbench::Lint(hostRoot)); });
  } else if (mode == "compare" && argc > 3) {
    reply = Compare(argv[2], argv[3]);
  } else if ((mode == "find" || mode == "find-all") && argc > 3) {
    std::string rel = argv[2];
    bool all = mode == "find-all";
    reply = vctool::RunInView(Layout(argv[3]), [&rel, all] { return OnePath(rel, all); });
  } else {
    std::fprintf(stderr, "usage: veltocust_floor delta|lint IMAGE | compare A B | find|find-all PATH IMAGE\n");
    return 2;
  }
  if (vctool::WriteAll(STDOUT_FILENO, reply.out) != 0) return 4;
  (void)vctool::WriteAll(STDERR_FILENO, reply.err);
  return reply.status;
}
