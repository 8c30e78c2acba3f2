// Replays a fuzz target's seeds without libFuzzer, so that the plain build
// runs them as tests: the empty input first, as libFuzzer runs it before any
// seed, then every file of each folder given (and every file given itself),
// in name order, goes once through LLVMFuzzerTestOneInput. A seed
// that breaks the target's invariant aborts with the target's own report,
// after the line naming it.
//
//   TARGET_seed_replay FOLDER_OR_FILE...
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::filesystem::path> Seeds(int argc, char** argv) {
  std::vector<std::filesystem::path> seeds;
  for (int k = 1; k < argc; ++k) {
    std::filesystem::path given(argv[k]);
    std::error_code error;
    if (!std::filesystem::is_directory(given, error)) {
      seeds.push_back(given);
      continue;
    }
    std::vector<std::filesystem::path> inFolder;
    for (const auto& entry : std::filesystem::directory_iterator(given, error)) {
      if (entry.is_regular_file()) inFolder.push_back(entry.path());
    }
    std::sort(inFolder.begin(), inFolder.end());
    seeds.insert(seeds.end(), inFolder.begin(), inFolder.end());
  }
  return seeds;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::filesystem::path> seeds = Seeds(argc, argv);
  if (seeds.empty()) {
    std::fprintf(stderr, "%s: no seeds to replay; give the target's corpus folder\n", argv[0]);
    return 1;
  }
  LLVMFuzzerInitialize(&argc, &argv);
  // As libFuzzer gives it: no bytes, at an address that is not null.
  const uint8_t none = 0;
  std::printf("the empty input, 0 bytes\n");
  std::fflush(stdout);
  LLVMFuzzerTestOneInput(&none, 0);
  for (const std::filesystem::path& seed : seeds) {
    std::ifstream in(seed, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "%s: cannot read the seed %s\n", argv[0], seed.c_str());
      return 1;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::printf("seed %s, %zu bytes\n", seed.c_str(), bytes.size());
    std::fflush(stdout);
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  std::printf("the empty input and %zu seeds replayed, none broke the target\n", seeds.size());
  return 0;
}
