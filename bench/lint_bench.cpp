// How long `veltocust --root IMAGE lint` takes as the image grows: images of
// 5,000 and 50,000 files (ten layers, every file in each of them, the same
// size in each layer but other bytes, so every copy is compared by size and
// then by its bytes) are made in the build folder, and the built tool is run
// over each several times; prints the median wall time and the time per file.
//
// Run outside the fake device root: --root makes its own sandbox, and the
// images are written only below the folder given (scripts/bench.sh does).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kLayers = 10;
constexpr int kFilesPerFolder = 100;
constexpr int kRuns = 5;

void WriteFile(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// files in all, spread over kLayers layers of the same folders and names.
void MakeImage(const std::filesystem::path& root, int files) {
  std::filesystem::remove_all(root);
  std::string policy;
  int perLayer = files / kLayers;
  for (int layer = 0; layer < kLayers; ++layer) {
    std::string dir = "/layer" + std::to_string(layer);
    policy += (layer == 0 ? "" : ":") + dir;
    for (int file = 0; file < perLayer; ++file) {
      std::string rel = "etc/d" + std::to_string(file / kFilesPerFolder) + "/f" + std::to_string(file) + ".xml";
      WriteFile(root / dir.substr(1) / rel, "<layer n=\"" + std::to_string(layer) + "\" file=\"" +
                                                std::to_string(file) + "\"/>\n");
    }
  }
  WriteFile(root / "data/cota/cota_cfg/cust_policy_dirs.cfg", policy);
}

double RunLint(const std::string& tool, const std::string& image) {
  std::fflush(stdout);  // the child must not write out the parent's buffered table
  auto start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child == 0) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
    execl(tool.c_str(), tool.c_str(), "--root", image.c_str(), "lint", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) {
    std::fprintf(stderr, "lint failed on %s\n", image.c_str());
    std::exit(1);
  }
  return seconds;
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
    MakeImage(image, files);
    RunLint(tool, image.string());  // warm the page cache
    std::vector<double> times;
    for (int run = 0; run < kRuns; ++run) times.push_back(RunLint(tool, image.string()));
    std::sort(times.begin(), times.end());
    double median = times[kRuns / 2];
    std::printf("| %6d | %6d | %15.3f s | %6.1f µs |\n", files, kLayers, median, median / files * 1e6);
    std::filesystem::remove_all(image);
  }
  return 0;
}
