// The whole-device commands (delta, lint, compare) and the one-path ones
// (find, find-all, explain) under --root, against the floor of each, over
// the benchmark image at 5,000, 50,000 and 500,000 files. The floor is the
// least work written by hand (bench/floor_work.h): veltocust_floor does it
// in the tool's own sandbox, so that the ratio is the commands' work above
// that sandbox; veltocust_least_floor (--least) in the least sandbox the job
// needs, so that the ratio includes what the tool's sandbox costs. The runs
// of the tool and the floors are interleaved, each command in turn, so that
// drift of the machine hits all alike; the table gives the median wall
// times, the ratios, and the peak memory of each (the largest resident set
// of the process and its sandbox, from runs started by the static
// veltocust_bench_launch beside this program, so that the benchmark's own
// pages do not count). Before timing, each floor's output is checked to be
// the tool's, byte for byte, and its status too (explain's floor is
// find-all: its output must be find-all's, and its status explain's).
//
//   veltocust_whole_device_bench TOOL FLOOR WORK [--least FLOOR] [--pages] [--files N,N,...] [--runs N]
//                                [--save DIR] [--scale [--before TOOL2]]
//
// --pages also times the whole-device pages over the same images, the tool
// alone: `matrix --json`, `report -o FILE` and `compare --content`, and
// `delta` that their goals are set against, each
// with its peak memory, its minor page faults and the size of what it
// writes (medians of three runs).
//
// --scale times those pages alone, each run against delta's over the same
// image, with their ratios to it (the pages' goals); --before TOOL2 runs
// a second build's commands too, interleaved with the first's run by run,
// each build's ratios against its own delta: before and after a change,
// on a machine that drifts.
//
// --save DIR writes the tool's output of each command to DIR, to compare
// two builds of the tool. Run outside the fake device root: --root makes its
// own sandbox, and the images are written only below WORK.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "device_image.h"
#include "layer_image.h"
#include "veltocust.h"

namespace {

using Run = vcbench::TimedRun;

Run RunOnce(const std::vector<std::string>& argv, int okUpTo, const std::string& file = "/dev/null") {
  return vcbench::RunTimed(argv, okUpTo, file);
}

// The exit status of one run of argv, its stdout to file.
int StatusOf(const std::vector<std::string>& argv, const std::string& file) {
  pid_t child = vcbench::StartTo(argv, file);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}


std::string Slurp(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Case {
  std::string name;
  std::vector<std::string> tool;
  std::vector<std::vector<std::string>> floors;  // the same work in the tool's sandbox, then in the least one
  bool sameOutput;  // the floors print what the tool prints (explain's: what find-all prints)
  std::vector<Run> toolRuns;
  std::vector<std::vector<Run>> floorRuns;
};

std::string gLauncher;

std::string gPeakFile;

// The peak resident set of one run, started by the launcher.
long PeakKiB(std::vector<std::string> argv) {
  argv.insert(argv.begin(), {gLauncher, gPeakFile});
  RunOnce(argv, 1);
  return std::stol(Slurp(gPeakFile));
}

// One run of a page's command: its time, its peak, its minor faults and
// the bytes it wrote (to stdout, or to written when it names a file).
struct PageRun {
  double seconds;
  long peakKiB;
  long faults;
  long bytes;
};

PageRun RunPage(std::vector<std::string> argv, const std::string& written, const std::string& out) {
  argv.insert(argv.begin(), {gLauncher, gPeakFile});
  double seconds = RunOnce(argv, 1, out).seconds;
  std::stringstream counts(Slurp(gPeakFile));
  long peak = 0, faults = 0;
  counts >> peak >> faults;
  long bytes = static_cast<long>(std::filesystem::file_size(written.empty() ? out : written));
  return {seconds, peak, faults, bytes};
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

// explain's floor is find-all: each copy it lists must end a line of
// explain's, and every line of explain's but its heading and the absent
// slots must be one of them.
bool ExplainListsTheCopies(const std::string& explain, const std::string& findAll) {
  std::stringstream copies(findAll), lines(explain);
  std::string copy, line;
  std::getline(copies, copy);  // find-all's heading
  size_t held = 0, listed = 0;
  std::getline(lines, line);  // explain's heading
  while (std::getline(lines, line)) held += line.find(" absent ") == std::string::npos;
  while (std::getline(copies, copy)) {
    ++listed;
    if (explain.find("  " + copy + "\n") == std::string::npos) return false;
  }
  return listed > 0 && listed == held;
}

// --scale: the pages against delta, interleaved run by run; medians.
int ScaleBench(const std::string& tool, const std::string& before, const std::filesystem::path& work,
               const std::vector<int>& sizes, int runs) {
  std::printf("| command | files | s | peak MiB | minor faults | / delta: time | memory | output MB |\n");
  std::printf("|---------|-------|---|----------|--------------|---------------|--------|-----------|\n");
  // Each command's median time and faults at the first size and at the
  // last: how it grows with the image (the goal of linear growth).
  std::vector<std::pair<std::string, std::pair<double, long>>> first, last;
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
      std::string written;
      std::vector<PageRun> runs;
    };
    std::vector<Measured> cases;
    for (const std::string& build : {tool, before}) {
      if (build.empty()) continue;
      std::string which = build == tool ? "" : "before: ";
      cases.push_back({which + "delta", {build, "--root", a, "delta"}, "", {}});
      cases.push_back({which + "report -o", {build, "--root", a, "report", "-o", page}, page, {}});
      cases.push_back({which + "matrix --json", {build, "--root", a, "--json", "matrix"}, "", {}});
      cases.push_back({which + "compare --content", {build, "--root", a, "--root", b, "compare", "--content"}, "", {}});
    }
    for (Measured& c : cases) RunOnce(c.argv, 1, out);  // warms the page cache
    for (int run = 0; run < runs; ++run) {
      for (Measured& c : cases) c.runs.push_back(RunPage(c.argv, c.written, out));
    }
    double deltaSeconds = 0, deltaMiB = 0;
    for (const Measured& c : cases) {
      std::vector<double> seconds;
      std::vector<long> kib, faults;
      for (const PageRun& r : c.runs) seconds.push_back(r.seconds), kib.push_back(r.peakKiB), faults.push_back(r.faults);
      double t = Median(seconds), mib = Median(kib) / 1024.0;
      if (c.argv[3] == "delta") {  // each build's own delta comes first
        deltaSeconds = t;
        deltaMiB = mib;
      }
      std::printf("| %-25s | %7d | %7.3f | %7.1f | %9ld | %5.2f | %5.2f | %7.1f |\n", c.name.c_str(), files, t, mib,
                  Median(faults), t / deltaSeconds, mib / deltaMiB, static_cast<double>(c.runs[0].bytes) / 1e6);
      (files == sizes.front() ? first : last).push_back({c.name, {t, Median(faults)}});
    }
    std::fflush(stdout);
    std::filesystem::remove_all(a);
    std::filesystem::remove_all(b);
    std::filesystem::remove(page);
    std::filesystem::remove(out);
  }
  if (sizes.size() > 1) {
    std::printf("\nFrom %d to %d files, each command grows (goal for compare --content: at most 10.5 in both):\n\n",
                sizes.front(), sizes.back());
    std::printf("| command | time | minor faults |\n|---------|------|--------------|\n");
    for (size_t i = 0; i < first.size() && i < last.size(); ++i) {
      std::printf("| %-25s | %5.2f | %5.2f |\n", first[i].first.c_str(), last[i].second.first / first[i].second.first,
                  static_cast<double>(last[i].second.second) / static_cast<double>(first[i].second.second));
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s TOOL FLOOR WORK [--least FLOOR] [--pages] [--files N,N] [--runs N] [--save DIR]\n", argv[0]);
    return 2;
  }
  std::string tool = argv[1];
  std::vector<std::string> floors{argv[2]};
  std::filesystem::path work = argv[3];
  std::vector<int> sizes{5000, 50000, 500000};
  int runs = 5;
  std::string save;
  bool pages = false;
  bool scale = false;
  std::string before;
  std::vector<std::string> pageRows;
  for (int i = 4; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--pages" || option == "--scale") {
      (option == "--pages" ? pages : scale) = true;
      continue;
    }
    if (i + 1 == argc) break;
    if (option == "--files") sizes = ParseSizes(argv[i + 1]);
    if (option == "--runs") runs = std::atoi(argv[i + 1]);
    if (option == "--save") save = argv[i + 1];
    if (option == "--least") floors.push_back(argv[i + 1]);
    if (option == "--before") before = argv[i + 1];
    ++i;
  }
  std::filesystem::create_directories(work);
  gLauncher = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "veltocust_bench_launch").string();
  gPeakFile = (work / "peak").string();
  if (scale) return ScaleBench(argv[1], before, work, sizes, runs);
  if (floors.size() == 1) {
    std::printf("| command | files | tool s | floor s | tool / floor | peak MiB tool / floor | memory ratio |\n");
    std::printf("|---------|-------|--------|---------|--------------|-----------------------|--------------|\n");
  } else {
    std::printf("| command | files | tool s | floor s | least s | tool / floor | tool / least | "
                "peak MiB tool / floor / least | memory tool / floor | memory tool / least |\n");
    std::printf("|---------|-------|--------|---------|---------|--------------|--------------|"
                "-------------------------------|---------------------|---------------------|\n");
  }
  for (int files : sizes) {
    std::string a = (work / ("device-" + std::to_string(files))).string();
    std::string b = (work / ("device-" + std::to_string(files) + "-changed")).string();
    vcbench::MakeDeviceImage(a, DEFAULT_CFG_DIR_POLICY, files);
    vcbench::MakeDeviceImage(b, DEFAULT_CFG_DIR_POLICY, files, /*variant=*/true);
    // A path of three copies (path 3 is held by two to four layers).
    const std::string one = "d0/f3.xml";
    auto each = [&floors](std::vector<std::string> args) {
      std::vector<std::vector<std::string>> argvs;
      for (const std::string& floor : floors) {
        argvs.push_back(args);
        argvs.back().insert(argvs.back().begin(), floor);
      }
      return argvs;
    };
    std::vector<Case> cases{
        {"delta", {tool, "--root", a, "delta"}, each({"delta", a}), true, {}, {}},
        {"lint", {tool, "--root", a, "lint"}, each({"lint", a}), true, {}, {}},
        {"compare", {tool, "--root", a, "--root", b, "compare"}, each({"compare", a, b}), true, {}, {}},
        {"find", {tool, "--root", a, "find", one}, each({"find", one, a}), true, {}, {}},
        {"find-all", {tool, "--root", a, "find-all", one}, each({"find-all", one, a}), true, {}, {}},
        {"explain", {tool, "--root", a, "explain", one}, each({"find-all", one, a}), false, {}, {}},
    };
    std::string out = (work / "out").string();
    for (Case& c : cases) {
      c.floorRuns.resize(c.floors.size());
      // Warms the page cache, and checks each floor does the tool's job.
      int toolStatus = StatusOf(c.tool, out + ".tool");
      std::string said = Slurp(out + ".tool");
      for (const std::vector<std::string>& floor : c.floors) {
        int floorStatus = StatusOf(floor, out + ".floor");
        std::string floorSaid = Slurp(out + ".floor");
        bool same = c.sameOutput ? said == floorSaid : ExplainListsTheCopies(said, floorSaid);
        if (!same || toolStatus != floorStatus || toolStatus > 1) {
          std::fprintf(stderr, "%s over %d files: %s does not answer as the tool does (status %d, the tool's %d; "
                       "%s.tool, %s.floor)\n", c.name.c_str(), files, floor[0].c_str(), floorStatus, toolStatus,
                       out.c_str(), out.c_str());
          return 1;
        }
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
        for (size_t k = 0; k < c.floors.size(); ++k) {
          c.floorRuns[k].push_back({RunOnce(c.floors[k], 1).seconds, PeakKiB(c.floors[k])});
        }
        if (run % 2 == 1) c.toolRuns.push_back({RunOnce(c.tool, 1).seconds, PeakKiB(c.tool)});
      }
    }
    for (const Case& c : cases) {
      if (c.toolRuns.empty()) continue;  // --runs 0: the answers checked, nothing timed
      auto times = [](const std::vector<Run>& runsOf) {
        std::vector<double> seconds;
        for (const Run& r : runsOf) seconds.push_back(r.seconds);
        return Median(seconds);
      };
      auto peak = [](const std::vector<Run>& runsOf) {
        std::vector<long> kib;
        for (const Run& r : runsOf) kib.push_back(r.peakKiB);
        return Median(kib) / 1024.0;
      };
      double t = times(c.toolRuns), f = times(c.floorRuns[0]);
      double tm = peak(c.toolRuns), fm = peak(c.floorRuns[0]);
      if (c.floors.size() == 1) {
        std::printf("| %-8s | %7d | %7.4f | %7.4f | %5.2f | %6.1f / %6.1f | %5.2f |\n", c.name.c_str(), files, t, f,
                    t / f, tm, fm, tm / fm);
        continue;
      }
      double l = times(c.floorRuns[1]), lm = peak(c.floorRuns[1]);
      std::printf("| %-8s | %7d | %7.4f | %7.4f | %7.4f | %5.2f | %5.2f | %6.1f / %6.1f / %6.1f | %5.2f | %5.2f |\n",
                  c.name.c_str(), files, t, f, l, t / f, t / l, tm, fm, lm, tm / fm, tm / lm);
    }
    if (pages) {
      std::string report = (work / "report.html").string();
      struct Page {
        const char* name;
        std::vector<std::string> argv;
        std::string written;
      } commands[] = {
          {"delta", {tool, "--root", a, "delta"}, ""},  // what the pages' goals are measured against
          {"matrix --json", {tool, "--root", a, "matrix", "--json"}, ""},
          {"report -o", {tool, "--root", a, "report", "-o", report}, report},
          {"compare --content", {tool, "--root", a, "--root", b, "compare", "--content"}, ""},
      };
      for (const Page& page : commands) {
        std::vector<PageRun> pageRuns;
        for (int run = 0; run < 3; ++run) pageRuns.push_back(RunPage(page.argv, page.written, out + ".tool"));
        std::sort(pageRuns.begin(), pageRuns.end(), [](const PageRun& x, const PageRun& y) { return x.seconds < y.seconds; });
        std::vector<long> peaks, faults;
        for (const PageRun& r : pageRuns) peaks.push_back(r.peakKiB), faults.push_back(r.faults);
        char row[256];
        std::snprintf(row, sizeof(row), "| %-17s | %7d | %8.3f | %8.1f | %9.3f | %12ld |", page.name, files,
                      pageRuns[1].seconds, Median(peaks) / 1024.0, pageRuns[1].bytes / 1e6, Median(faults));
        pageRows.push_back(row);
      }
      std::filesystem::remove(report);
    }
    std::filesystem::remove_all(a);
    std::filesystem::remove_all(b);
    std::filesystem::remove(out + ".tool");
    std::filesystem::remove(out + ".floor");
  }
  if (pages) {
    std::printf("\nThe whole-device pages, the tool alone (medians of three runs):\n\n");
    std::printf("| command           | files   | s        | peak MiB | output MB | minor faults |\n");
    std::printf("|-------------------|---------|----------|----------|-----------|--------------|\n");
    for (const std::string& row : pageRows) std::printf("%s\n", row.c_str());
  }
  return 0;
}
