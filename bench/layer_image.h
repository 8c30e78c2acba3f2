// The image the tool benchmarks run over: ten layers that each hold every
// file, the same size in every layer but other bytes, so that every copy is
// compared by size and then by its bytes. Made in a folder of the build.
#ifndef VELTOCUST_BENCH_LAYER_IMAGE_H
#define VELTOCUST_BENCH_LAYER_IMAGE_H

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vcbench {

constexpr int kLayers = 10;
constexpr int kFilesPerFolder = 100;

inline void WriteFile(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// files in all, spread over kLayers layers of the same folders and names.
inline void MakeLayerImage(const std::filesystem::path& root, int files) {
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

struct TimedRun {
  double seconds;
  long peakKiB;  // the largest resident set of the process and of what it waited for
};

// argv started, its stdout to file: the child's pid.
inline pid_t StartTo(const std::vector<std::string>& argv, const std::string& file) {
  std::fflush(stdout);  // the child must not write out the parent's buffered table
  pid_t child = fork();
  if (child == 0) {
    if (std::freopen(file.c_str(), "w", stdout) == nullptr) _exit(126);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return child;
}

// One run of argv, its stdout to file; exits when the status is above okUpTo.
inline TimedRun RunTimed(const std::vector<std::string>& argv, int okUpTo, const std::string& file = "/dev/null") {
  auto start = std::chrono::steady_clock::now();
  pid_t child = StartTo(argv, file);
  int status = 0;
  struct rusage usage {};
  wait4(child, &status, 0, &usage);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) > okUpTo) {
    std::string line;
    for (const std::string& arg : argv) line += arg + " ";
    std::fprintf(stderr, "failed: %s\n", line.c_str());
    std::exit(1);
  }
  return {seconds, usage.ru_maxrss};
}

// The wall time of one run of argv, its stdout to /dev/null.
inline double TimeRun(const std::vector<std::string>& argv, int okUpTo) { return RunTimed(argv, okUpTo).seconds; }

}  // namespace vcbench

#endif
