/*
 * Builds and clears what the fuzz targets put at device paths, and turns fuzz input bytes into
 * numbers and texts. MakeEntry clears a path, makes its parent folders and then creates the entry
 * of the asked kind. FIFOs with a writer leave an open descriptor in a shared list until
 * CloseWriters runs, so a target must call it only after its reads are done. A setup step that
 * fails aborts the process, while removal ignores errors.
 */
#include "fuzz_device.h"

#include <android/log.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vcfuzz {
namespace {

void DropLine(const struct __android_logger_data*, const char*) {}

// Makes each prefix that ends before a slash, so "/data/dl/f" gives /data and /data/dl but not f.
// Results of mkdir are ignored because the folders usually exist; a real failure shows when the
// caller creates its entry.
void MakeParents(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    mkdir(path.substr(0, slash).c_str(), 0755);
  }
}

// Prints errno, so call it straight after the call that failed.
[[noreturn]] void Fail(const std::string& what) {
  std::perror(what.c_str());
  std::abort();
}

// The writers of the FIFOs made since the last CloseWriters.
std::vector<int>& Writers() {
  static std::vector<int> writers;
  return writers;
}

// What of content a fresh FIFO at path holds, with its writer kept open.
std::string FillFifo(const std::string& path, const std::string& content) {
  if (mkfifo(path.c_str(), 0644) != 0) Fail("mkfifo " + path);
  // Read and write: opening never waits for a reader, and the FIFO keeps its
  // bytes while this end is open.
  int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) Fail("open " + path);
  Writers().push_back(fd);
  size_t done = 0;
  // A non-blocking write may take only part of the bytes, so this goes on until all are in or the
  // pipe refuses more. Without O_NONBLOCK a full pipe would hang here, as nobody is reading yet.
  while (done < content.size()) {
    ssize_t wrote = write(fd, content.data() + done, content.size() - done);
    if (wrote < 0 && errno == EAGAIN) break;  // the pipe is full
    if (wrote <= 0) Fail("write " + path);
    done += static_cast<size_t>(wrote);
  }
  return content.substr(0, done);
}

// A path too long for a socket address is bound in its top folder (the same
// mount) and moved into place.
void MakeSocket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string bound = path;
  // The comparison keeps room for the final NUL. A long path below /data is bound as
  // /data/.vcfuzz-socket first.
  if (bound.size() >= sizeof(address.sun_path)) bound = path.substr(0, path.find('/', 1)) + "/.vcfuzz-socket";
  std::memcpy(address.sun_path, bound.c_str(), bound.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) Fail("socket");
  // bind fails on a name that exists, even a stale socket file.
  unlink(bound.c_str());
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) Fail("bind " + bound);
  close(fd);  // the socket file stays
  if (bound != path && rename(bound.c_str(), path.c_str()) != 0) Fail("rename " + bound);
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
  if (fd < 0) Fail(path);
  size_t done = 0;
  while (done < content.size()) {
    // write may accept fewer bytes than asked; zero counts as failure, so the loop cannot spin.
    ssize_t wrote = write(fd, content.data() + done, content.size() - done);
    if (wrote <= 0) Fail(path);
    done += static_cast<size_t>(wrote);
  }
  close(fd);
}

void RemoveFile(const std::string& path) { unlink(path.c_str()); }

void RemoveTree(const std::string& path) {
  struct stat status;
  // lstat sees a link itself, so a link to a folder reaches the unlink below and its target keeps
  // its contents.
  if (lstat(path.c_str(), &status) != 0) return;
  if (S_ISDIR(status.st_mode)) {
    if (DIR* dir = opendir(path.c_str())) {
      // Names are gathered and the folder closed before recursing, so depth does not pile up open
      // descriptors.
      std::vector<std::string> names;
      while (dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
          names.emplace_back(entry->d_name);
        }
      }
      closedir(dir);
      for (const std::string& name : names) RemoveTree(path + "/" + name);
    }
    rmdir(path.c_str());
    return;
  }
  unlink(path.c_str());
}

void MakeFolders(const std::string& path) {
  // The added slash makes MakeParents create the last folder too.
  MakeParents(path + "/");
}

EntryKind KindFrom(uint8_t byte) {
  // With eight kinds, byte 12 gives 12 % 8 = 4, kFifoWithWriter. Adding or reordering kinds
  // changes what saved inputs build.
  return static_cast<EntryKind>(byte % static_cast<uint8_t>(EntryKind::kKindCount));
}

const char* KindName(EntryKind kind) {
  switch (kind) {
    case EntryKind::kAbsent: return "absent";
    case EntryKind::kRegular: return "regular file";
    case EntryKind::kFolder: return "folder";
    case EntryKind::kFifo: return "FIFO";
    case EntryKind::kFifoWithWriter: return "FIFO with a writer";
    case EntryKind::kSocket: return "socket";
    case EntryKind::kDevZero: return "link to /dev/zero";
    case EntryKind::kDanglingLink: return "link to nothing";
    case EntryKind::kKindCount: break;
  }
  return "?";
}

std::string MakeEntry(const std::string& path, EntryKind kind, const std::string& content) {
  // A link left here would make WriteFile write to its target, and mkdir, mkfifo and symlink fail
  // on an existing name.
  RemoveTree(path);
  MakeParents(path);
  switch (kind) {
    case EntryKind::kAbsent: return "";
    case EntryKind::kRegular: WriteFile(path, content); return content;
    case EntryKind::kFolder:
      if (mkdir(path.c_str(), 0755) != 0) Fail("mkdir " + path);
      return "";
    case EntryKind::kFifo:
      if (mkfifo(path.c_str(), 0644) != 0) Fail("mkfifo " + path);
      return "";
    case EntryKind::kFifoWithWriter: return FillFifo(path, content);
    case EntryKind::kSocket: MakeSocket(path); return "";
    case EntryKind::kDevZero:
      if (symlink("/dev/zero", path.c_str()) != 0) Fail("symlink " + path);
      return "";
    case EntryKind::kDanglingLink:
      if (symlink("/nowhere/at/all", path.c_str()) != 0) Fail("symlink " + path);
      return "";
    case EntryKind::kKindCount: break;
  }
  return "";
}

void CloseWriters() {
  for (int fd : Writers()) close(fd);
  // Forgetting the descriptors keeps a later call from closing reused numbers.
  Writers().clear();
}

size_t Input::InRange(size_t low, size_t high) {
  // high must not be below low. For [1, 32] the span is 32, and byte 40 gives 1 + 40 % 32 = 9.
  size_t span = high - low + 1;
  size_t value = Byte();
  if (span > 256) value = value << 8 | Byte();
  return low + value % span;
}

std::string Input::Until(char end) {
  std::string text;
  while (at_ < size_) {
    char c = static_cast<char>(data_[at_++]);
    if (c == end) break;
    text.push_back(c);
  }
  return text;
}

std::string Input::Rest() {
  // at_ never passes size_, so the subtraction cannot wrap.
  std::string text(reinterpret_cast<const char*>(data_) + at_, size_ - at_);
  at_ = size_;
  return text;
}

// Without a NUL, find gives npos and substr keeps the whole text.
std::string UpToNul(const std::string& bytes) { return bytes.substr(0, bytes.find('\0')); }

void Broken(const std::string& what, const std::string& got, const std::string& want) {
  std::fprintf(stderr, "broken: %s\n  got:  \"%s\"\n  want: \"%s\"\n", what.c_str(), got.c_str(), want.c_str());
  std::abort();
}

}  // namespace vcfuzz

// Every target writes at device paths: none runs outside the fake root.
extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
  vcfuzz::EnterDevice((*argv)[0]);
  return 0;
}
