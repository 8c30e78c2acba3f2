#include "fuzz_device.h"

#include <android/log.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace vcfuzz {
namespace {

void DropLine(const struct __android_logger_data*, const char*) {}

void MakeParents(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    mkdir(path.substr(0, slash).c_str(), 0755);
  }
}

}  // namespace

void EnterDevice(const char* program) {
  if (access("/run/veltocust-device-root", F_OK) != 0 || std::getenv("VELTOCUST_DEVICE_ROOT") == nullptr) {
    std::fprintf(stderr, "%s: refusing to run outside the fake device root, since it writes at device paths; "
                 "run it with fuzz/run.sh, or through tests/harness/device-root.sh\n", program);
    std::exit(2);
  }
  // Millions of calls: their lines would only slow the fuzzer down.
  __android_log_set_logger(DropLine);
}

void WriteFile(const std::string& path, const std::string& content) {
  MakeParents(path);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::perror(path.c_str());
    std::abort();
  }
  size_t done = 0;
  while (done < content.size()) {
    ssize_t wrote = write(fd, content.data() + done, content.size() - done);
    if (wrote <= 0) {
      std::perror(path.c_str());
      std::abort();
    }
    done += static_cast<size_t>(wrote);
  }
  close(fd);
}

void RemoveFile(const std::string& path) { unlink(path.c_str()); }

std::string UpToNul(const std::string& bytes) { return bytes.substr(0, bytes.find('\0')); }

void Broken(const std::string& what, const std::string& got, const std::string& want) {
  std::fprintf(stderr, "broken: %s\n  got:  \"%s\"\n  want: \"%s\"\n", what.c_str(), got.c_str(), want.c_str());
  std::abort();
}

}  // namespace vcfuzz
