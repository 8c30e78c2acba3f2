// How long `veltocust --root IMAGE lint` takes as the image grows: images of
// 5,000 and 50,000 files (ten layers, every file in each of them, the same
// size in each layer but other bytes, so every copy is compared by size and
// then by its bytes) are made in the build folder, and the built tool is run
// over each several times; prints the median wall time and the time per file.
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

constexpr int kRuns = 5;

double RunLint(const std::string& tool, const std::string& image) {
  // lint exits 1 when a finding reaches the fail level: an answer too.
  return vcbench::TimeRun({tool, "--root", image, "lint"}, /*okUpTo=*/1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s TOOL WORK_FOLDER\n", argv[0]);
    return 2;
  }
  std::string tool = argv[1];
  std::filesystem::path work = argv[2];
  std::printf("| files  | layers | median of %d runs | per file  |\n", kRuns);
  std::printf("|--------|--------|-------------------|-----------|\n");
  for (int files : {5000, 50000}) {
    std::filesystem::path image = work / ("lint-image-" + std::to_string(files));
    vcbench::MakeLayerImage(image, files);
    RunLint(tool, image.string());  // warm the page cache
    std::vector<double> times;
    for (int run = 0; run < kRuns; ++run) times.push_back(RunLint(tool, image.string()));
    std::sort(times.begin(), times.end());
    double median = times[kRuns / 2];
    std::printf("| %6d | %6d | %15.3f s | %6.1f µs |\n", files, vcbench::kLayers, median, median / files * 1e6);
    std::filesystem::remove_all(image);
  }
  return 0;
}
