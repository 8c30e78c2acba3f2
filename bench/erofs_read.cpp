// The tool's EROFS reader alone, as one command, for bench/erofs_reader.sh:
// the kind and size of one path of an image (what `dump.erofs --path`
// answers), or its bytes too, each run a process of its own as a question
// of the tool is; with --repeat N, the same done N times in this process,
// the median printed in microseconds (the reader's own cost, without a
// process's start).
//
//   veltocust_erofs_read IMAGE PATH [--bytes] [--repeat N]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "view/erofs_reader.h"

namespace {

// One question: the entry at path, and its bytes when asked.
std::string Ask(const char* image, const std::string& path, bool bytes) {
  vctool::UniqueFd fd(open(image, O_RDONLY | O_CLOEXEC));
  struct stat info;
  if (!fd || fstat(fd.get(), &info) != 0) throw vctool::ErofsError(std::string("cannot open ") + image);
  vctool::ErofsReader reader(fd.get(), 0, static_cast<uint64_t>(info.st_size));
  vctool::ErofsEntry entry = reader.Root();
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) {
      std::optional<vctool::ErofsEntry> next = reader.Lookup(entry, std::string_view(path).substr(start, end - start));
      if (!next) throw vctool::ErofsError("no " + path);
      entry = *next;
    }
    start = end + 1;
  }
  std::string answer = std::to_string(static_cast<int>(entry.kind)) + " " + std::to_string(entry.size);
  if (bytes && entry.kind == vctool::ErofsEntry::Kind::kFile) {
    answer += " " + std::to_string(reader.ReadFile(entry, /*maxBytes=*/uint64_t{1} << 30).size());
  }
  return answer;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s IMAGE PATH [--bytes] [--repeat N]\n", argv[0]);
    return 2;
  }
  bool bytes = false;
  int repeat = 0;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--bytes") == 0) bytes = true;
    if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) repeat = std::atoi(argv[++i]);
  }
  try {
    if (repeat <= 0) {
      std::printf("%s\n", Ask(argv[1], argv[2], bytes).c_str());
      return 0;
    }
    std::vector<double> micros;
    for (int i = 0; i < repeat; ++i) {
      auto start = std::chrono::steady_clock::now();
      Ask(argv[1], argv[2], bytes);
      micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    std::printf("%.1f\n", micros[micros.size() / 2]);
  } catch (const vctool::ErofsError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
