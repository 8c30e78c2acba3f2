// Where the time of a one-path question under --root goes: `find` of one
// path over the 5,000-file benchmark image, by the tool and by the least
// floor (bench/least_floor.cpp) with the steps of the tool's sandbox added
// one by one (--also), so that each row's difference to the row above is
// what that step costs; then the floor in the tool's own sandbox code
// (veltocust_floor), the tool, and the tool's start alone (--version).
// Every command runs once per round, in turn, for many rounds; the table
// gives the median wall time of each. Each command's answer is first
// checked to be the tool's, byte for byte (but --version's).
//
//   veltocust_sandbox_steps_bench TOOL FLOOR LEAST_FLOOR WORK [--rounds N]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "device_image.h"
#include "layer_image.h"
#include "veltocust.h"

namespace {

std::string Slurp(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Row {
  std::string name;
  std::vector<std::string> argv;
  bool sameAnswer;
  std::vector<double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s TOOL FLOOR LEAST_FLOOR WORK [--rounds N]\n", argv[0]);
    return 2;
  }
  std::string tool = argv[1], floor = argv[2], least = argv[3];
  std::filesystem::path work = argv[4];
  int rounds = argc > 6 && std::string(argv[5]) == "--rounds" ? std::atoi(argv[6]) : 301;
  std::filesystem::create_directories(work);
  std::string image = (work / "device-5000").string();
  vcbench::MakeDeviceImage(image, DEFAULT_CFG_DIR_POLICY, 5000);
  const std::string one = "d0/f3.xml";
  auto leastWith = [&](const std::string& also) {
    std::vector<std::string> run{least};
    if (!also.empty()) run.push_back("--also=" + also);
    run.insert(run.end(), {"find", one, image});
    return run;
  };
  std::vector<Row> rows{
      {"least floor: a mount namespace, the image read-only as root", leastWith(""), true, {}},
      {"+ a network namespace", leastWith("net"), true, {}},
      {"+ IPC and UTS namespaces", leastWith("net:ipc-uts"), true, {}},
      {"+ the root on a staging tmpfs", leastWith("net:ipc-uts:tmpfs"), true, {}},
      {"+ inherited descriptors closed, stdin /dev/null", leastWith("net:ipc-uts:tmpfs:close"), true, {}},
      {"+ capabilities dropped, no_new_privs", leastWith("net:ipc-uts:tmpfs:close:caps"), true, {}},
      {"+ the work in a forked child, its answer through a pipe", leastWith("net:ipc-uts:tmpfs:close:caps:fork"), true, {}},
      {"floor in the tool's sandbox code (RunInView)", {floor, "find", one, image}, true, {}},
      {"the tool: veltocust --root IMAGE find", {tool, "--root", image, "find", one}, true, {}},
      {"the tool's start alone: veltocust --version", {tool, "--version"}, false, {}},
  };
  std::string out = (work / "steps.out").string();
  vcbench::RunTimed(rows[8].argv, 0, out);
  std::string answer = Slurp(out);
  for (Row& row : rows) {
    vcbench::RunTimed(row.argv, 0, out);
    if (row.sameAnswer && Slurp(out) != answer) {
      std::fprintf(stderr, "%s: the answer is not the tool's (%s)\n", row.name.c_str(), out.c_str());
      return 1;
    }
  }
  for (int round = 0; round < rounds; ++round) {
    for (Row& row : rows) row.seconds.push_back(vcbench::RunTimed(row.argv, 0).seconds);
  }
  std::printf("| %-60s | median ms | than the row above |\n", "what runs (find of one path, 5,000 files)");
  std::printf("|%s|-----------|--------------------|\n", std::string(62, '-').c_str());
  double above = 0;
  for (Row& row : rows) {
    std::sort(row.seconds.begin(), row.seconds.end());
    double ms = row.seconds[row.seconds.size() / 2] * 1000;
    std::printf("| %-60s | %9.3f | %+18.3f |\n", row.name.c_str(), ms, above == 0 ? 0.0 : ms - above);
    above = ms;
  }
  std::filesystem::remove_all(image);
  std::filesystem::remove(out);
  return 0;
}
