// make_super OUT SLOTS SIZE NAME=IMAGE...: a super image of dynamic
// partitions for the benchmark (bench/super_image.sh), SIZE bytes (at
// least what the partitions take), the same generator as the tests'.
// NAME= with no IMAGE is a partition without extents.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "super_image_maker.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: make_super OUT SLOTS SIZE NAME=IMAGE...\n");
    return 2;
  }
  std::vector<vctool_test::SuperPart> parts;
  for (int i = 4; i < argc; ++i) {
    std::string arg = argv[i];
    size_t equals = arg.find('=');
    if (equals == std::string::npos) {
      std::fprintf(stderr, "make_super: '%s' is not NAME=IMAGE\n", argv[i]);
      return 2;
    }
    parts.push_back({arg.substr(0, equals), arg.substr(equals + 1)});
  }
  unsigned long long size = std::strtoull(argv[3], nullptr, 10);
  std::string problem = vctool_test::WriteSuperImage(
      argv[1], parts, static_cast<uint32_t>(std::atoi(argv[2])), [size](vctool_test::SuperMetadata& metadata) {
        if (size > metadata.deviceSize) metadata.deviceSize = size;
      });
  if (!problem.empty()) {
    std::fprintf(stderr, "make_super: %s\n", problem.c_str());
    return 1;
  }
  return 0;
}
