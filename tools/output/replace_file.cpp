#include "output/replace_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/files.h"
#include "base/unique_fd.h"

namespace vctool {
namespace {

// A temporary name taken by another file is tried again, a few times: the
// names are random, so a clash is someone's doing, not bad luck.
constexpr int kNameTries = 8;
// The temporary name keeps the start of the file's own (a reader of the
// folder sees what it is for) within NAME_MAX.
constexpr size_t kNameKept = 200;

struct SplitName {
  std::string folder;
  std::string name;
};

SplitName FolderAndName(const std::string& file) {
  size_t slash = file.rfind('/');
  if (slash == std::string::npos) return {".", file};
  return {slash == 0 ? std::string("/") : file.substr(0, slash), file.substr(slash + 1)};
}

// What is at the name, when the name is refused: anything but a regular
// file, a link or nothing.
const char* RefusedKind(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return nullptr;
}

// "" when name in folder may be replaced, else why not. A link is replaced,
// never followed, but one that leads to a FIFO, device or folder is part of
// something else (/dev/stdout) and is refused as what it leads to.
std::string Refusal(int folder, const std::string& name) {
  struct stat status;
  if (fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return "";
  const char* kind = RefusedKind(status.st_mode);
  if (kind != nullptr) return std::string(kind) + ", not a regular file";
  if (!S_ISLNK(status.st_mode) || fstatat(folder, name.c_str(), &status, 0) != 0) return "";
  kind = RefusedKind(status.st_mode);
  return kind != nullptr ? "a link to " + std::string(kind) + ", not a regular file" : "";
}

std::string RandomHex() {
  uint64_t bits = 0;
  if (getrandom(&bits, sizeof(bits), 0) != static_cast<ssize_t>(sizeof(bits))) {
    // O_EXCL keeps even a guessable name safe; it then only clashes more.
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    bits = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 30) ^
           (static_cast<uint64_t>(getpid()) << 44);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (int i = 0; i < 16; ++i, bits >>= 4) hex += kDigits[bits & 0xf];
  return hex;
}

// The signals that end the tool wait while a temporary file exists, and
// take effect once it is renamed or removed.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld() {
    sigset_t ending;
    sigemptyset(&ending);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&ending, signal);
    pthread_sigmask(SIG_BLOCK, &ending, &before_);
  }
  ~EndingSignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

 private:
  sigset_t before_;
};

// What stopped a write, and at which step.
struct WriteFailure {
  int error = 0;
  bool making = false;  // the new file could not be made: the folder's fault, not the file's
};

// Writes text to a new file in folder and renames it to name.
WriteFailure WriteAndRename(int folder, const std::string& name, std::string_view text) {
  EndingSignalsHeld held;
  std::string temporary;
  UniqueFd file;
  for (int attempt = 0; attempt < kNameTries && !file; ++attempt) {
    temporary = "." + name.substr(0, kNameKept) + "." + RandomHex() + ".tmp";
    // O_EXCL | O_NOFOLLOW: only a file made here and now is written.
    file.reset(
        openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666));
    if (!file && errno != EEXIST) return {errno, /*making=*/true};
  }
  if (!file) return {EEXIST, /*making=*/true};
  int error = WriteAll(file.get(), text);
  // The new file holds its bytes before its name replaces the old file's.
  if (error == 0 && fsync(file.get()) != 0) error = errno;
  // Closed by hand: a close that fails is a write error too.
  if (close(file.release()) != 0 && error == 0) error = errno;
  if (error == 0 && renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) error = errno;
  if (error != 0) (void)unlinkat(folder, temporary.c_str(), 0);
  return {error, /*making=*/false};
}

// Why a name that ends in a folder's ("out/", ".", "/") cannot be written:
// what is there, or what stops the path on the way to it.
std::string FolderNameRefusal(const std::string& file) {
  if (file.empty()) return "an empty name";
  UniqueFd folder(open(file.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return std::strerror(errno);  // "Not a directory": out/ where out is a file
  return "a folder, not a regular file";
}

}  // namespace

std::string ReplaceFile(const std::string& file, std::string_view text) {
  SplitName split = FolderAndName(file);
  if (split.name.empty() || split.name == "." || split.name == "..") return FolderNameRefusal(file);
  UniqueFd folder(open(split.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return "the folder " + split.folder + ": " + std::strerror(errno);
  std::string refusal = Refusal(folder.get(), split.name);
  if (!refusal.empty()) return refusal;
  WriteFailure failure = WriteAndRename(folder.get(), split.name, text);
  folder.reset();
  if (failure.error == 0) return std::string();
  // /proc/self/environ: a file that is there, in a folder that takes no
  // new one (ENOENT from procfs), which said alone would name the file.
  if (failure.making) return "cannot make a new file in the folder " + split.folder + ": " + std::strerror(failure.error);
  return std::strerror(failure.error);
}

}  // namespace vctool
