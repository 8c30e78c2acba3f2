// How long `veltocust --root IMAGE delta` takes against a plain walk of the
// same files, `find IMAGE -type f`: images of 5,000 and 50,000 files (ten
// layers, every file in each of them, the same size in each layer but other
// bytes, so that delta compares every copy with the one above it by its
// bytes and asks get_one_cfg_file for every path) are made in the build
// folder; the two commands run in turn several times over each, and the
// table gives their medians and the ratio.
//
// Run outside the fake device root: --root makes its own sandbox, and the
// images are written only below the folder given (scripts/bench.sh does).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "layer_image.h"

namespace {

constexpr int kRuns = 7;

double Median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s TOOL WORK_FOLDER\n", argv[0]);
    return 2;
  }
  std::string tool = argv[1];
  std::filesystem::path work = argv[2];
  std::printf("| files  | layers | delta (median of %d) | find -type f (median of %d) | ratio |\n", kRuns, kRuns);
  std::printf("|--------|--------|----------------------|-----------------------------|-------|\n");
  for (int files : {5000, 50000}) {
    std::filesystem::path image = work / ("delta-image-" + std::to_string(files));
    vcbench::MakeLayerImage(image, files);
    std::vector<std::string> delta{tool, "--root", image.string(), "delta"};
    std::vector<std::string> walk{"find", image.string(), "-type", "f"};
    vcbench::TimeRun(delta, /*okUpTo=*/0);  // warm the page cache
    vcbench::TimeRun(walk, /*okUpTo=*/0);
    std::vector<double> deltaTimes;
    std::vector<double> walkTimes;
    for (int run = 0; run < kRuns; ++run) {
      deltaTimes.push_back(vcbench::TimeRun(delta, /*okUpTo=*/0));
      walkTimes.push_back(vcbench::TimeRun(walk, /*okUpTo=*/0));
    }
    double deltaMedian = Median(deltaTimes);
    double walkMedian = Median(walkTimes);
    std::printf("| %6d | %6d | %18.3f s | %25.3f s | %5.1f |\n", files, vcbench::kLayers, deltaMedian, walkMedian,
                deltaMedian / walkMedian);
    std::filesystem::remove_all(image);
  }
  return 0;
}
