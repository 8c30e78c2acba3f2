// The whole-device commands (delta, lint, compare) and the one-path ones
// (find, find-all, explain) under --root, against the floor of each
// (veltocust_floor, the least work written by hand, in the same sandbox),
// over the benchmark image at 5,000, 50,000 and 500,000 files. The runs of
// the tool and the floor are interleaved, each command in turn, so that
// drift of the machine hits both alike; the table gives the median wall
// times, their ratio, and the peak memory of each (the largest resident set
// of the process and its sandbox, from runs started by the static
// veltocust_bench_launch beside this program, so that the benchmark's own
// pages do not count). Before timing, the floor's output is
// checked to be the tool's, byte for byte.
//
//   veltocust_whole_device_bench TOOL FLOOR WORK [--files N,N,...] [--runs N] [--save DIR]
//
// --save DIR writes the tool's output of each command to DIR, to compare
// two builds of the tool. Run outside the fake device root: --root makes its
// own sandbox, and the images are written only below WORK.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "device_image.h"
#include "layer_image.h"
#include "veltocust.h"

namespace {

using Run = vcbench::TimedRun;

Run RunOnce(const std::vector<std::string>& argv, int okUpTo, const std::string& file = "/dev/null") {
  return vcbench::RunTimed(argv, okUpTo, file);
}


std::string Slurp(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Case {
  std::string name;
  std::vector<std::string> tool;
  std::vector<std::string> floor;
  bool sameOutput;  // the floor prints what the tool prints
  std::vector<Run> toolRuns, floorRuns;
};

std::string gLauncher;

std::string gPeakFile;

// The peak resident set of one run, started by the launcher.
long PeakKiB(std::vector<std::string> argv) {
  argv.insert(argv.begin(), {gLauncher, gPeakFile});
  RunOnce(argv, 1);
  return std::stol(Slurp(gPeakFile));
}

template <typename T>
T Median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::vector<int> ParseSizes(const std::string& text) {
  std::vector<int> sizes;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, ',')) sizes.push_back(std::stoi(part));
  return sizes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s TOOL FLOOR WORK [--files N,N] [--runs N] [--save DIR]\n", argv[0]);
    return 2;
  }
  std::string tool = argv[1];
  std::string floor = argv[2];
  std::filesystem::path work = argv[3];
  std::vector<int> sizes{5000, 50000, 500000};
  int runs = 5;
  std::string save;
  for (int i = 4; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    if (option == "--files") sizes = ParseSizes(argv[i + 1]);
    if (option == "--runs") runs = std::atoi(argv[i + 1]);
    if (option == "--save") save = argv[i + 1];
  }
  std::filesystem::create_directories(work);
  gLauncher = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "veltocust_bench_launch").string();
  gPeakFile = (work / "peak").string();
  std::printf("| command | files | tool s | floor s | tool / floor | peak MiB tool / floor | memory ratio |\n");
  std::printf("|---------|-------|--------|---------|--------------|-----------------------|--------------|\n");
  for (int files : sizes) {
    std::string a = (work / ("device-" + std::to_string(files))).string();
    std::string b = (work / ("device-" + std::to_string(files) + "-changed")).string();
    vcbench::MakeDeviceImage(a, DEFAULT_CFG_DIR_POLICY, files);
    vcbench::MakeDeviceImage(b, DEFAULT_CFG_DIR_POLICY, files, /*variant=*/true);
    // A path of three copies (path 3 is held by two to four layers).
    const std::string one = "d0/f3.xml";
    std::vector<Case> cases{
        {"delta", {tool, "--root", a, "delta"}, {floor, "delta", a}, true, {}, {}},
        {"lint", {tool, "--root", a, "lint"}, {floor, "lint", a}, true, {}, {}},
        {"compare", {tool, "--root", a, "--root", b, "compare"}, {floor, "compare", a, b}, true, {}, {}},
        {"find", {tool, "--root", a, "find", one}, {floor, "find", one, a}, true, {}, {}},
        {"find-all", {tool, "--root", a, "find-all", one}, {floor, "find-all", one, a}, true, {}, {}},
        {"explain", {tool, "--root", a, "explain", one}, {floor, "find-all", one, a}, false, {}, {}},
    };
    std::string out = (work / "out").string();
    for (Case& c : cases) {
      // Warms the page cache, and checks the floor does the tool's job.
      RunOnce(c.tool, 1, out + ".tool");
      RunOnce(c.floor, 1, out + ".floor");
      std::string said = Slurp(out + ".tool");
      if (c.sameOutput && said != Slurp(out + ".floor")) {
        std::fprintf(stderr, "%s over %d files: the floor's output is not the tool's (%s.tool, %s.floor)\n",
                     c.name.c_str(), files, out.c_str(), out.c_str());
        return 1;
      }
      if (!save.empty()) {
        std::filesystem::create_directories(save);
        std::ofstream(save + "/" + c.name + "-" + std::to_string(files) + ".out", std::ios::binary) << said;
      }
    }
    for (int run = 0; run < runs; ++run) {
      for (Case& c : cases) {
        // Which goes first alternates, so neither always finds the other's cache.
        if (run % 2 == 0) c.toolRuns.push_back({RunOnce(c.tool, 1).seconds, PeakKiB(c.tool)});
        c.floorRuns.push_back({RunOnce(c.floor, 1).seconds, PeakKiB(c.floor)});
        if (run % 2 == 1) c.toolRuns.push_back({RunOnce(c.tool, 1).seconds, PeakKiB(c.tool)});
      }
    }
    for (const Case& c : cases) {
      std::vector<double> toolTimes, floorTimes;
      std::vector<long> toolPeaks, floorPeaks;
      for (const Run& r : c.toolRuns) toolTimes.push_back(r.seconds), toolPeaks.push_back(r.peakKiB);
      for (const Run& r : c.floorRuns) floorTimes.push_back(r.seconds), floorPeaks.push_back(r.peakKiB);
      double t = Median(toolTimes), f = Median(floorTimes);
      double tm = Median(toolPeaks) / 1024.0, fm = Median(floorPeaks) / 1024.0;
      std::printf("| %-8s | %7d | %7.4f | %7.4f | %5.2f | %6.1f / %6.1f | %5.2f |\n", c.name.c_str(), files, t, f,
                  t / f, tm, fm, tm / fm);
    }
    std::filesystem::remove_all(a);
    std::filesystem::remove_all(b);
    std::filesystem::remove(out + ".tool");
    std::filesystem::remove(out + ".floor");
  }
  return 0;
}
