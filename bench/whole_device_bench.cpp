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
//   veltocust_whole_device_bench TOOL FLOOR WORK [--files N,N,...] [--runs N] [--save DIR] [--scale [--before TOOL2]]
//
// --save DIR writes the tool's output of each command to DIR, to compare
// two builds of the tool.
//
// --scale measures instead the commands that answer for every path at once
// and whose cost must grow with the paths alone: report -o, matrix --json
// and compare --content, each against delta over the same image (delta is
// their floor: the one walk and classification they all need), with the
// minor page faults of each run (of the process and its sandbox) and the
// size of report's page. --before TOOL2 runs the same commands of a second
// build too, interleaved with the first's, run by run. Run outside the fake device root: --root makes its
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

// The peak resident set and the minor page faults of one run, started by
// the launcher.
struct Peak {
  long kib;
  long faults;
};

Peak PeakAndFaults(std::vector<std::string> argv);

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

Peak PeakAndFaults(std::vector<std::string> argv) {
  argv.insert(argv.begin(), {gLauncher, gPeakFile});
  RunOnce(argv, 1);
  std::istringstream said(Slurp(gPeakFile));
  Peak peak{0, 0};
  said >> peak.kib >> peak.faults;
  return peak;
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

// --scale: report, matrix --json and compare --content against delta,
// interleaved run by run; medians.
int ScaleBench(const std::string& tool, const std::string& before, const std::filesystem::path& work,
               const std::vector<int>& sizes, int runs) {
  std::printf("| command | files | s | peak MiB | minor faults | / delta: time | memory | output MB |\n");
  std::printf("|---------|-------|---|----------|--------------|---------------|--------|-----------|\n");
  for (int files : sizes) {
    std::string a = (work / ("device-" + std::to_string(files))).string();
    std::string b = (work / ("device-" + std::to_string(files) + "-changed")).string();
    vcbench::MakeDeviceImage(a, DEFAULT_CFG_DIR_POLICY, files);
    vcbench::MakeDeviceImage(b, DEFAULT_CFG_DIR_POLICY, files, /*variant=*/true);
    std::string page = (work / "page.html").string();
    std::string out = (work / "out").string();
    struct Measured {
      std::string name;
      std::vector<std::string> argv;
      std::vector<double> seconds;
      std::vector<long> kib, faults;
      double bytes = 0;
    };
    std::vector<Measured> cases;
    for (const std::string& build : {tool, before}) {
      if (build.empty()) continue;
      std::string which = build == tool ? "" : "before: ";
      cases.push_back({which + "delta", {build, "--root", a, "delta"}, {}, {}, {}});
      cases.push_back({which + "report -o", {build, "--root", a, "report", "-o", page}, {}, {}, {}});
      cases.push_back({which + "matrix --json", {build, "--root", a, "--json", "matrix"}, {}, {}, {}});
      cases.push_back({which + "compare --content", {build, "--root", a, "--root", b, "compare", "--content"}, {}, {}, {}});
    }
    for (Measured& c : cases) {  // warms the page cache; the size of what it writes
      RunOnce(c.argv, 1, out);
      c.bytes = static_cast<double>(std::filesystem::file_size(c.argv[3] == "report" ? page : out));
    }
    for (int run = 0; run < runs; ++run) {
      for (Measured& c : cases) {
        c.seconds.push_back(RunOnce(c.argv, 1).seconds);
        Peak peak = PeakAndFaults(c.argv);
        c.kib.push_back(peak.kib);
        c.faults.push_back(peak.faults);
      }
    }
    double deltaSeconds = 0, deltaMiB = 0;
    for (const Measured& c : cases) {
      if (c.argv[3] == "delta") {  // each build's own delta first
        deltaSeconds = Median(c.seconds);
        deltaMiB = Median(c.kib) / 1024.0;
      }
      double seconds = Median(c.seconds), mib = Median(c.kib) / 1024.0;
      std::printf("| %-25s | %7d | %7.3f | %7.1f | %9ld | %5.2f | %5.2f | %7.1f |\n", c.name.c_str(), files, seconds, mib,
                  Median(c.faults), seconds / deltaSeconds, mib / deltaMiB, c.bytes / 1e6);
    }
    std::fflush(stdout);
    std::filesystem::remove_all(a);
    std::filesystem::remove_all(b);
    std::filesystem::remove(page);
    std::filesystem::remove(out);
  }
  return 0;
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
  bool scale = false;
  std::string before;
  for (int i = 4; i < argc; i += 2) {
    std::string option = argv[i];
    if (option == "--scale") {
      scale = true;
      --i;
      continue;
    }
    if (i + 1 >= argc) break;
    if (option == "--files") sizes = ParseSizes(argv[i + 1]);
    if (option == "--runs") runs = std::atoi(argv[i + 1]);
    if (option == "--save") save = argv[i + 1];
    if (option == "--before") before = argv[i + 1];
  }
  std::filesystem::create_directories(work);
  gLauncher = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "veltocust_bench_launch").string();
  gPeakFile = (work / "peak").string();
  if (scale) return ScaleBench(tool, before, work, sizes, runs);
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
