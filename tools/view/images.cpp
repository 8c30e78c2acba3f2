#include "view/images.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <linux/fs.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/exit_status.h"
#include "core/sha256.h"
#include "output/text.h"
#include "output/write.h"
#include "view/cache_key.h"
#include "view/fd.h"
#include "view/image_names.h"
#include "view/isolated.h"
#include "view/program.h"
#include "view/super_image.h"

namespace vctool {
namespace {

constexpr uint32_t kSparseMagic = 0xED26FF3A;
constexpr uint16_t kExt4Magic = 0xEF53;
constexpr uint32_t kErofsMagic = 0xE0F5E1E2;
constexpr off_t kSuperblockOffset = 1024;
// What one extraction may make: an image of a million empty files costs
// little room but as many inodes of the host.
constexpr unsigned long long kDefaultFileLimit = 250000;
// How deep the tool walks an extracted tree; no partition comes near it.
constexpr int kDepthLimit = 512;
// What an image may make in the cache, all the steps of its extraction
// together: its files can take far more room than the image (sparse files
// and hard links are written out in full, compressed data expanded), so
// an image made to fill the disk is stopped at four times the bytes of
// the image file and 1 GiB more.
constexpr unsigned long long kExpansion = 4;
constexpr unsigned long long kExpansionSlack = 1ULL << 30;
// What an extraction leaves free on the cache's file system: a twentieth
// of it, at least 16 MiB (more than an extractor writes in the few
// milliseconds between two looks at what it made, on a busy machine too)
// and at most 256 MiB; of its inodes a twentieth, at least 1024.
constexpr unsigned long long kFreeReserveLeast = 16ULL << 20;
constexpr unsigned long long kFreeReserveMost = 256ULL << 20;
constexpr unsigned long long kInodeReserveLeast = 1024;
// How often what a running extractor made is looked at: the cost of a
// look is a few system calls.
constexpr std::chrono::milliseconds kWatchPeriod(1);
constexpr const char* kTreeRemoved =
    "the folder it was extracted into was removed meanwhile (veltocust cache clean?)";

// ---- What the image is, read in a sandbox: the header is outside input.

uint32_t Little32(const unsigned char* bytes) {
  return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}
uint16_t Little16(const unsigned char* bytes) { return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)); }

bool ReadAt(int fd, off_t offset, unsigned char* bytes, size_t count) {
  return pread(fd, bytes, count, offset) == static_cast<ssize_t>(count);
}


std::string Truncated(const char* kind, uint64_t want, uint64_t have) {
  return std::string("a truncated ") + kind + " image: its superblock gives " + std::to_string(want) +
         " bytes, the file has " + std::to_string(have);
}

// "ext4", "EROFS", "sparse" or "super" and, on the next line, the size of
// the raw image (for a sparse one the size it expands to) as the reply's
// text, or status 2 with the cause. Runs inside the sandbox, where the
// image is /image.
Reply IdentifyImage() {
  int fd = open("/image", O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
  if (fd < 0) return {kExitUsage, "", std::strerror(errno)};
  struct stat status;
  fstat(fd, &status);
  uint64_t size = static_cast<uint64_t>(status.st_size);
  unsigned char sparse[20];
  if (ReadAt(fd, 0, sparse, sizeof(sparse)) && Little32(sparse) == kSparseMagic) {
    uint64_t rawSize = static_cast<uint64_t>(Little32(sparse + 12)) * Little32(sparse + 16);
    return {0, "sparse\n" + std::to_string(rawSize), ""};
  }
  unsigned char super[1024];
  if (!ReadAt(fd, kSuperblockOffset, super, sizeof(super))) {
    return {kExitUsage, "", "neither an ext4 nor an EROFS image, raw or Android sparse (" +
                                std::to_string(size) + " bytes, too short for a superblock)"};
  }
  if (Little16(super + 56) == kExt4Magic) {
    uint32_t logBlockSize = Little32(super + 24);
    if (logBlockSize > 6) return {kExitUsage, "", "a corrupt ext4 image: block size 2^(10+" + std::to_string(logBlockSize) + ")"};
    uint64_t blocks = Little32(super + 4);
    if ((Little32(super + 96) & 0x80) != 0) blocks |= static_cast<uint64_t>(Little32(super + 0x150)) << 32;
    uint64_t want = blocks << (10 + logBlockSize);
    if (size < want) return {kExitUsage, "", Truncated("ext4", want, size)};
    // The inodes in use, as the superblock counts them: what an extraction
    // would make at the least.
    uint32_t inodes = Little32(super);
    uint32_t freeInodes = Little32(super + 16);
    return {0, "ext4\n" + std::to_string(size) + "\n" + std::to_string(inodes >= freeInodes ? inodes - freeInodes : ~0U), ""};
  }
  if (Little32(super) == kErofsMagic) {
    unsigned blockBits = super[12];
    if (blockBits < 9 || blockBits > 16) {
      return {kExitUsage, "", "a corrupt EROFS image: block size 2^" + std::to_string(blockBits)};
    }
    uint64_t want = static_cast<uint64_t>(Little32(super + 36)) << blockBits;
    if (size < want) return {kExitUsage, "", Truncated("EROFS", want, size)};
    // The inodes the image holds, as its superblock counts them.
    uint64_t inodes = Little32(super + 16) | static_cast<uint64_t>(Little32(super + 20)) << 32;
    return {0, "EROFS\n" + std::to_string(size) + "\n" + std::to_string(inodes), ""};
  }
  unsigned char geometry[4];
  if (ReadAt(fd, static_cast<off_t>(kSuperGeometryOffset), geometry, sizeof(geometry)) && Little32(geometry) == kSuperGeometryMagic) {
    return {0, "super\n" + std::to_string(size), ""};
  }
  return {kExitUsage, "", "neither an ext4 nor an EROFS image, raw or Android sparse"};
}

struct ImageForm {
  std::string kind;
  unsigned long long rawSize = 0;
  unsigned long long usedInodes = 0;  // as the superblock counts them
};

// The words of a sandbox's own failure, without the "veltocust: " and the
// line break it comes with: they go into a message of their own.
std::string BareProblem(std::string text) {
  if (text.rfind("veltocust: ", 0) == 0) text.erase(0, 11);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

ImageForm Identify(int image) {
  ViewLayout view;
  view.mounts.push_back({"/image", "the image", false, false, image});
  Reply reply = RunInView(view, IdentifyImage);
  if (reply.status != 0) throw ImageProblem(reply.err.empty() ? "cannot be read" : BareProblem(reply.err));
  size_t line = reply.out.find('\n');
  if (line == std::string::npos) throw ImageProblem("cannot be read");
  ImageForm form{reply.out.substr(0, line), std::strtoull(reply.out.c_str() + line + 1, nullptr, 10)};
  size_t third = reply.out.find('\n', line + 1);
  if (third != std::string::npos) form.usedInodes = std::strtoull(reply.out.c_str() + third + 1, nullptr, 10);
  return form;
}

unsigned long long ExpansionLimit(unsigned long long fileBytes) {
  unsigned long long most = ~0ULL;
  if (fileBytes > (most - kExpansionSlack) / kExpansion) return most;
  return fileBytes * kExpansion + kExpansionSlack;
}

// "44 bytes", "164.0 KiB", "2.0 TiB".
std::string Amount(unsigned long long bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double value = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  while (value >= 1024 && unit + 1 < sizeof(kUnits) / sizeof(kUnits[0])) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof(text), "%.1f %s", value, kUnits[unit]);
  return text;
}

// One bound on what an image may make in the cache, from the bytes the
// image file holds, never from what its headers claim; every step of its
// extraction takes what it writes off the same budget (a device's copy,
// the raw image simg2img writes, the partitions a super image is split
// into, each extractor's files), and none may write more than the cache's
// file system has free. A step that writes a size known before it starts
// is refused before it writes anything: its logical size, holes included,
// since the extractor after it reads every byte of it.
class WriteBudget {
 public:
  WriteBudget(unsigned long long fileBytes, int cache, std::string cachePath)
      : fileBytes_(fileBytes), cache_(cache), cachePath_(std::move(cachePath)) {}

  unsigned long long left() const { return ExpansionLimit(fileBytes_) - spent_; }

  // What the cache's file system has free for this user now, less its
  // reserve (kFreeReserveLeast), so that an image never fills it; all of
  // it when the file system does not say.
  unsigned long long Room() const {
    struct statvfs space;
    if (fstatvfs(cache_, &space) != 0) return ~0ULL;
    unsigned long long free = static_cast<unsigned long long>(space.f_bavail) * space.f_frsize;
    unsigned long long reserve = std::max(
        std::min(static_cast<unsigned long long>(space.f_blocks) * space.f_frsize / 20, kFreeReserveMost),
        kFreeReserveLeast);
    return free > reserve ? free - reserve : 0;
  }

  // The inodes the cache's file system has free for this user, less its
  // reserve; every inode when it keeps no count (f_files 0).
  unsigned long long InodeRoom() const {
    struct statvfs space;
    if (fstatvfs(cache_, &space) != 0 || space.f_files == 0) return ~0ULL;
    unsigned long long reserve = std::max<unsigned long long>(space.f_files / 20, kInodeReserveLeast);
    return space.f_favail > reserve ? space.f_favail - reserve : 0;
  }
  std::string InodeWords(unsigned long long room) const {
    return "the cache's free inodes (" + std::to_string(room) + " on " + cachePath_ + ")";
  }

  int cache() const { return cache_; }
  std::string RoomWords(unsigned long long room) const {
    return "the cache's free space (" + Amount(room) + " on " + cachePath_ + ")";
  }

  // "" when a step may write bytes (named by noun: "its partitions") with
  // room free, else the refusal naming the bound it passes.
  std::string Refusal(unsigned long long bytes, const std::string& noun, unsigned long long room) const {
    std::string taking = "refused: " + noun + " would take " + Amount(bytes) + ", more than ";
    if (bytes > left()) return taking + BoundWords();
    if (bytes >= room) return taking + RoomWords(room);
    return std::string();
  }

  // Takes bytes off the budget, or throws the refusal.
  void Take(unsigned long long bytes, const std::string& noun, const std::string& what) {
    std::string refusal = Refusal(bytes, noun, Room());
    if (!refusal.empty()) throw ImageProblem(what + ": " + refusal);
    spent_ += bytes;
  }

  // What a step has written, counted once it is done.
  void Spend(unsigned long long bytes) { spent_ += std::min(bytes, left()); }

  // What an extractor may write: what is left, or the free space when
  // that is less; words names the bound for its refusal.
  unsigned long long StepLimit(std::string& words) const {
    unsigned long long room = Room();
    if (room < left()) {
      words = RoomWords(room);
      return room;
    }
    // Nothing spent yet: the image file is the raw image itself.
    words = spent_ == 0 ? "four times the raw image and 1 GiB more" : BoundWords();
    return left();
  }

 private:
  std::string BoundWords() const {
    std::string bound = "the bound of " + std::to_string(kExpansion) + " times the image file (" + Amount(fileBytes_) +
                        ") and 1 GiB";  // kExpansionSlack
    return spent_ == 0 ? bound : "what is left (" + Amount(left()) + ") of " + bound;
  }

  unsigned long long fileBytes_;
  int cache_;
  std::string cachePath_;
  unsigned long long spent_ = 0;
};

unsigned long long FileLimit() {
  const char* given = std::getenv("VELTOCUST_IMAGE_MAX_FILES");
  if (given == nullptr || given[0] < '0' || given[0] > '9') return kDefaultFileLimit;
  return std::strtoull(given, nullptr, 10);
}

const char* const kFileBoundWords = "the bound on one extraction (VELTOCUST_IMAGE_MAX_FILES sets another)";

// What one extraction may make in files: the bound, or the cache's free
// inodes less their reserve when they are fewer; words names it.
struct FileBound {
  unsigned long long most;
  std::string words;
};

FileBound Files(const WriteBudget& budget) {
  unsigned long long bound = FileLimit();
  unsigned long long inodes = budget.InodeRoom();
  if (inodes < bound) return {inodes, budget.InodeWords(inodes)};
  return {bound, kFileBoundWords};
}

// ---- Cleaning up after a signal: SIGINT and SIGTERM end an extraction,
// which removes what it made, and then the tool as the signal would have.

volatile sig_atomic_t gSignal = 0;

void NoteSignal(int signal) { gSignal = signal; }

class SignalGuard {
 public:
  SignalGuard() {
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = NoteSignal;  // no SA_RESTART: a wait is interrupted
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &interrupt_);
    sigaction(SIGTERM, &action, &terminate_);
  }
  ~SignalGuard() {
    sigaction(SIGINT, &interrupt_, nullptr);
    sigaction(SIGTERM, &terminate_, nullptr);
    if (gSignal != 0) {
      int signal = gSignal;
      gSignal = 0;
      ::signal(signal, SIG_DFL);
      raise(signal);
    }
  }
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;

 private:
  struct sigaction interrupt_;
  struct sigaction terminate_;
};

// ---- The names of an image's folders

// Inside the sandbox, where the image is /image: the names of its folders
// checked (image_names.h). The reply's text is "clean", "many" (more
// entries than most), "unsure", or "refused" and the cause on the next line.
Reply CheckNamesInside(const std::string& kind, unsigned long long most) {
  NamesCheck check;
  if (kind == "ext4") {
    check = CheckExt4Names("/image", most);
  } else {
    Fd fd(open("/image", O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
    struct stat status;
    if (!fd || fstat(fd.get(), &status) != 0) return {kExitUsage, "", std::strerror(errno)};
    check = CheckErofsNames(fd.get(), static_cast<uint64_t>(status.st_size), most);
  }
  switch (check.outcome) {
    case NamesCheck::kClean: return {0, "clean", ""};
    case NamesCheck::kTooMany: return {0, "many", ""};
    case NamesCheck::kUnsure: return {0, "unsure", ""};
    case NamesCheck::kRefused: break;
  }
  return {0, "refused\n" + check.problem, ""};
}

std::string TooManyFiles(const std::string& what, const FileBound& bound) {
  return what + ": it holds more than " + std::to_string(bound.most) + " files, " + bound.words;
}

// Refuses a raw ext4 or EROFS image that holds a name an extraction would
// write as another path, before anything is written from it, and one with
// more entries than an extraction may write. False when its folders could
// not all be read: the extraction, reading the same, fails on it too.
bool CheckNames(int image, const ImageForm& form, const std::string& what, const FileBound& bound) {
  ViewLayout view;
  view.mounts.push_back({"/image", "the image", false, false, image});
  unsigned long long most = bound.most;
  Reply reply = RunInView(view, [&form, most] { return CheckNamesInside(form.kind, most); });
  if (gSignal != 0) throw ImageProblem(what + ": interrupted");
  if (reply.status != 0) throw ImageProblem(what + ": " + (reply.err.empty() ? "cannot be read" : BareProblem(reply.err)));
  if (reply.out == "clean") return true;
  if (reply.out == "unsure") return false;
  if (reply.out == "many") throw ImageProblem(TooManyFiles(what, bound));
  if (reply.out.rfind("refused\n", 0) != 0) throw ImageProblem(what + ": cannot be read");
  throw ImageProblem(what + ": a corrupt " + form.kind + " image: " + reply.out.substr(8));
}

// ---- Trees of the cache, walked from descriptors only: a link in them is
// never followed, and no name in them is looked up from the host's root.

struct Walked {
  unsigned long long files = 0;  // every entry but the top folder
  unsigned long long bytes = 0;  // the sizes of all but folders
  // The room all of them take: their blocks, and at least one block for
  // each folder and link (a link's target is no write(), and a hard link
  // to a symbolic link is extracted as another link of up to 4 KiB).
  unsigned long long blocks = 0;
  int error = 0;                 // the errno that cut the walk
  bool tooDeep = false;
};

Fd OpenFolderAt(int folder, const char* name) {
  return Fd(openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
}

// Counts the tree below folder, up to most entries; with strip, takes away
// setuid and setgid bits, and opens folders closed to their owner.
void WalkTree(int folder, int depth, unsigned long long most, bool strip, Walked& walked) {
  if (depth > kDepthLimit) {
    walked.tooDeep = true;
    return;
  }
  // A folder of its own opened again, not a copy of the descriptor, which
  // would share the position of every earlier listing of it.
  int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  std::unique_ptr<DIR, int (*)(DIR*)> entries(listing >= 0 ? fdopendir(listing) : nullptr, closedir);
  if (!entries) {
    walked.error = errno;
    if (listing >= 0) close(listing);
    return;
  }
  while (const dirent* entry = readdir(entries.get())) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    if (++walked.files > most) return;
    struct stat status;
    if (fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // still being written
      walked.error = errno;
      return;
    }
    bool isFolder = S_ISDIR(status.st_mode);
    if (!isFolder) walked.bytes += static_cast<unsigned long long>(status.st_size);
    unsigned long long taken = static_cast<unsigned long long>(status.st_blocks) * 512;
    if (isFolder || S_ISLNK(status.st_mode)) taken = std::max(taken, static_cast<unsigned long long>(status.st_blksize));
    walked.blocks += taken;
    mode_t mode = status.st_mode & 07777;
    mode_t wanted = mode & ~static_cast<mode_t>(S_ISUID | S_ISGID);
    if (isFolder) wanted |= S_IRWXU;
    // Not a link (fchmodat follows one): checked just above, and nothing
    // writes here any more once strip is asked.
    if (strip && !S_ISLNK(status.st_mode) && wanted != mode && fchmodat(folder, name, wanted, 0) != 0) {
      walked.error = errno;
      return;
    }
    if (!isFolder) continue;
    Fd below = OpenFolderAt(folder, name);
    if (!below) {
      if (errno == ENOENT) continue;
      walked.error = errno;
      return;
    }
    WalkTree(below.get(), depth + 1, most, strip, walked);
    if (walked.error != 0 || walked.tooDeep || walked.files > most) return;
  }
}

// Removes name in folder and everything below it; links are removed,
// never followed. 0 or the errno.
int RemoveAt(int folder, const char* name, int depth = 0) {
  if (unlinkat(folder, name, 0) == 0 || errno == ENOENT) return 0;
  if (errno != EISDIR && errno != EPERM) return errno;
  (void)fchmodat(folder, name, S_IRWXU, 0);  // a folder the image closed (mode 0)
  Fd below = OpenFolderAt(folder, name);
  if (!below) return errno;
  if (depth > 4096) return ELOOP;
  int listing = openat(below.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  std::unique_ptr<DIR, int (*)(DIR*)> entries(listing >= 0 ? fdopendir(listing) : nullptr, closedir);
  if (!entries) {
    if (listing >= 0) close(listing);
    return errno;
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(entries.get())) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
  }
  entries.reset();
  for (const std::string& each : names) {
    if (int error = RemoveAt(below.get(), each.c_str(), depth + 1)) return error;
  }
  return unlinkat(folder, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

// ---- The cache

std::string Hex(const unsigned char* bytes, size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

// A regular file's key (cache_key.h), with the inode generation its file
// system keeps. A block device's bytes change without any of that, so it
// is known by the SHA-256 of its copy instead (see CopyDevice).
std::string CacheKey(int fd, const struct stat& status) {
  unsigned int generation = 0;
  (void)ioctl(fd, FS_IOC_GETVERSION, &generation);  // 0 where the file system keeps none
  return FileCacheKey(status, generation);
}

// A folder of the cache must be the caller's own and writable by nobody
// else: another user could otherwise put any tree in it.
void CheckOwnFolder(int fd, const std::string& path) {
  struct stat status;
  if (fstat(fd, &status) != 0) throw ImageProblem("cannot read the cache folder " + path + ": " + std::strerror(errno));
  if (status.st_uid != geteuid()) {
    throw ImageProblem("the cache folder " + path + " belongs to uid " + std::to_string(status.st_uid) +
                       ", not to this user (uid " + std::to_string(geteuid()) +
                       "): refused; set XDG_CACHE_HOME to a folder of your own");
  }
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(status.st_mode & 07777));
    const char* who = (status.st_mode & S_IWOTH) == 0 ? "its group" : (status.st_mode & S_IWGRP) == 0 ? "others"
                                                                                                      : "its group and others";
    throw ImageProblem("the cache folder " + path + " is writable by " + who + " (mode " + mode +
                       "): refused; make it the caller's alone (chmod go-w) or clean it");
  }
}

// cache clean removes the cache folder once it is empty, maybe between
// its making here and its opening: it is then made again.
Fd OpenCache(const std::string& path) {
  for (int attempt = 0;; ++attempt) {
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) {
      std::filesystem::create_directories(path, error);
      if (error) throw ImageProblem("cannot make the cache folder " + path + ": " + error.message());
      std::filesystem::permissions(path, std::filesystem::perms::owner_all, error);
    }
    Fd cache = OpenFolderAt(AT_FDCWD, path.c_str());
    if (!cache && errno == ENOENT && attempt < 16) continue;
    if (!cache) {
      throw ImageProblem("cannot open the cache folder " + path + ": " +
                         (errno == ELOOP || errno == ENOTDIR ? std::string("not a folder") : std::strerror(errno)));
    }
    CheckOwnFolder(cache.get(), path);
    return cache;
  }
}

std::string ReadSmallFile(int folder, const char* name) {
  Fd file(openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat status;
  if (!file || fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::string();
  char text[64];
  ssize_t got = read(file.get(), text, sizeof(text));
  return got > 0 ? std::string(text, static_cast<size_t>(got)) : std::string();
}

bool WriteSmallFile(int folder, const char* name, const std::string& text) {
  Fd file(openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  return file && WriteAll(file.get(), text) == 0;
}

// True while name in folder is still the very folder held: a folder
// removed, or moved away and another put at its name, is not.
bool StillAt(int folder, const char* name, int held) {
  struct stat there;
  struct stat mine;
  return fstatat(folder, name, &there, AT_SYMLINK_NOFOLLOW) == 0 && fstat(held, &mine) == 0 &&
         there.st_dev == mine.st_dev && there.st_ino == mine.st_ino;
}

// A lock taken whole, waiting as long as it takes; a signal that ends the
// tool ends the wait.
void LockWaiting(int fd, int how, const std::string& what) {
  while (flock(fd, how) != 0) {
    if (errno != EINTR) throw ImageProblem(what + ": cannot lock the cache entry: " + std::strerror(errno));
    if (gSignal != 0) throw ImageProblem(what + ": interrupted");
  }
}

// The finished entry KEY, opened and held with a shared lock for as long
// as the descriptor lives: cache clean takes each entry's lock exclusively
// and passes over one that is held, so no tree is removed while a question
// reads it. Clean moves an entry away before it removes it, so a lock
// granted on a folder no longer at KEY is let go and KEY looked up again.
Fd OpenHeldEntry(int cache, const std::string& key, const std::string& entryPath, const std::string& what) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    Fd entry = OpenFolderAt(cache, key.c_str());
    if (!entry) {
      if (errno == ENOENT) return Fd();
      throw ImageProblem("the cache entry " + entryPath + " is not a folder: run veltocust cache clean");
    }
    LockWaiting(entry.get(), LOCK_SH, what);
    if (StillAt(cache, key.c_str(), entry.get())) return entry;
  }
  return Fd();  // removed and made again, over and over: extracted anew
}

// A finished entry: KEY/kind, what the image was, and KEY/tree, the
// folder the extraction wrote (it reaches nothing else of the entry);
// held, the entry's lock.
struct CachedEntry {
  std::string kind;
  Fd tree;
  Fd held;
};

CachedEntry ReadEntry(Fd entry, const std::string& entryPath) {
  CheckOwnFolder(entry.get(), entryPath);
  CachedEntry found;
  found.kind = ReadSmallFile(entry.get(), "kind");
  found.tree = Fd(openat(entry.get(), "tree", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat status;
  if (found.kind.empty() || !found.tree || fstat(found.tree.get(), &status) != 0 || !S_ISDIR(status.st_mode) ||
      status.st_uid != geteuid()) {
    throw ImageProblem("the cache entry " + entryPath +
                       " is not as the tool left it (its tree is not a folder of this user's): run veltocust cache "
                       "clean");
  }
  found.held = std::move(entry);
  return found;
}

std::optional<CachedEntry> FindEntry(int cache, const std::string& key, const std::string& entryPath,
                                     const std::string& what) {
  Fd entry = OpenHeldEntry(cache, key, entryPath, what);
  if (!entry) return std::nullopt;
  return ReadEntry(std::move(entry), entryPath);
}

// An unfinished extraction holds a lock on its folder while it runs; one
// whose lock is free was cut short (killed, or the machine stopped).
void ReapUnfinished(int cache) {
  int listing = openat(cache, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  std::unique_ptr<DIR, int (*)(DIR*)> entries(listing >= 0 ? fdopendir(listing) : nullptr, closedir);
  if (!entries) {
    if (listing >= 0) close(listing);
    return;
  }
  std::vector<std::string> stale;
  while (const dirent* entry = readdir(entries.get())) {
    if (std::strncmp(entry->d_name, ".partial-", 9) != 0) continue;
    Fd folder = OpenFolderAt(cache, entry->d_name);
    if (folder && flock(folder.get(), LOCK_EX | LOCK_NB) == 0) stale.push_back(entry->d_name);
  }
  entries.reset();
  for (const std::string& name : stale) (void)RemoveAt(cache, name.c_str());
}

std::string FindProgram(const std::string& name, const std::string& package) {
  for (const char* folder : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"}) {
    std::string path = folder + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  throw ImageProblem("--image needs " + name + " (Debian's " + package + "), which is not installed");
}

// A program's line quoted in a message of the tool's own: it names paths
// of the image, which an image makes as long as it likes (a folder loop
// made debugfs name one of 10 KB), and a message stays one readable line.
// Cut before a UTF-8 sequence rather than in one.
std::string CutQuoted(std::string line) {
  constexpr size_t kQuotedMost = 200;
  if (line.size() <= kQuotedMost) return line;
  size_t cut = kQuotedMost;
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  line.resize(cut);
  return line + "...";
}

// The first line that is not the program's own banner, or "". Files are
// extracted with the caller's own ownership: debugfs's rdump tries to keep
// the image's owners too, which only root's own files allow (Android's
// files belong to system, shell, ...), and says so for every other file.
std::string FirstProblemLine(const std::string& errors, std::string_view banner) {
  size_t start = 0;
  while (start < errors.size()) {
    size_t end = std::min(errors.find('\n', start), errors.size());
    std::string line = errors.substr(start, end - start);
    start = end + 1;
    if (line.find(" while changing ownership of ") != std::string::npos) continue;
    if (!line.empty() && (banner.empty() || line.rfind(banner, 0) != 0)) return line;
  }
  return std::string();
}

// What stopped a program, when it is not the image's fault: the words of
// the host's own limits in what it said.
std::string HostCause(const std::string& errors) {
  struct Cause {
    int error;
    const char* words;
  };
  static const Cause kCauses[] = {
      {ENOSPC, "the cache's file system is full"},
      {EDQUOT, "the cache's file system is full (disk quota)"},
      {EMFILE, "the descriptor limit was reached (ulimit -n)"},
      {ENFILE, "the system's descriptor limit was reached"},
      {ENAMETOOLONG, "a name too long for the cache's file system"},
      {ELOOP, "a tree too deep"},
  };
  for (const Cause& cause : kCauses) {
    if (errors.find(std::strerror(cause.error)) != std::string::npos) return cause.words;
  }
  return std::string();
}

class Progress {
 public:
  Progress(bool shown, const std::string& what) : shown_(shown), what_(what), start_(Clock::now()) {}
  ~Progress() {
    if (printed_) (void)WriteAll(STDERR_FILENO, "\r\033[K");
  }
  void Tick(const std::string& step) {
    if (!shown_) return;
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start_).count();
    if (seconds < 1 || seconds == lastShown_) return;
    lastShown_ = seconds;
    printed_ = true;
    (void)WriteAll(STDERR_FILENO, "\r\033[Kveltocust: " + EscapeLine(what_) + ": " + step + ", " +
                                      std::to_string(seconds) + " s");
  }

 private:
  using Clock = std::chrono::steady_clock;
  bool shown_;
  std::string what_;
  Clock::time_point start_;
  long long lastShown_ = -1;
  bool printed_ = false;
};

// Counts what an extraction has made so far, now and then: a walk costs
// time in proportion to the files, so it is made again only after five
// times as long as the last one took.
class FileCounter {
 public:
  FileCounter(int tree, unsigned long long most, unsigned long long bytes) : tree_(tree), most_(most), bytes_(bytes) {}
  // False once the tree holds more than most entries, or its entries
  // take more than bytes (overBytes() says which).
  bool Check() {
    auto now = Clock::now();
    if (now < next_) return true;
    Walked walked;
    WalkTree(tree_, 0, most_, /*strip=*/false, walked);
    auto took = Clock::now() - now;
    next_ = Clock::now() + std::max<Clock::duration>(took * 5, std::chrono::milliseconds(500));
    if (walked.error == 0 && !walked.tooDeep) seen_ = std::max(seen_, walked.files);
    overBytes_ = walked.blocks > bytes_;
    return walked.files <= most_ && !overBytes_;
  }
  bool overBytes() const { return overBytes_; }
  // The most entries a whole walk found while the program ran: neither
  // extractor removes what it wrote, so a tree that holds fewer at the
  // end lost files to someone else.
  unsigned long long seen() const { return seen_; }

 private:
  using Clock = std::chrono::steady_clock;
  int tree_;
  unsigned long long most_;
  unsigned long long bytes_;
  Clock::time_point next_{};
  unsigned long long seen_ = 0;
  bool overBytes_ = false;
};

// The cache's file system as a running step leaves it: what it made is
// also what the file system lost of its free space and inodes since the
// step began, links and folders included, which no count of writes sees;
// looked at every few milliseconds, so that it is stopped before the file
// system reaches its reserve.
class SpaceWatch {
 public:
  explicit SpaceWatch(int cache) : cache_(cache) {
    struct statvfs space;
    if (fstatvfs(cache_, &space) == 0) {
      known_ = true;
      bytes_ = static_cast<unsigned long long>(space.f_bavail) * space.f_frsize;
      inodes_ = space.f_files == 0 ? 0 : space.f_favail;
    }
  }
  // What has gone since the step began: bytes, inodes.
  std::pair<unsigned long long, unsigned long long> Taken() const {
    struct statvfs space;
    if (!known_ || fstatvfs(cache_, &space) != 0) return {0, 0};
    unsigned long long bytes = static_cast<unsigned long long>(space.f_bavail) * space.f_frsize;
    unsigned long long inodes = space.f_files == 0 ? inodes_ : space.f_favail;
    return {bytes_ > bytes ? bytes_ - bytes : 0, inodes_ > inodes ? inodes_ - inodes : 0};
  }

 private:
  int cache_;
  bool known_ = false;
  unsigned long long bytes_ = 0;
  unsigned long long inodes_ = 0;
};

// What an extraction step may make, and what says why it was stopped.
struct StepLimit {
  unsigned long long bytes;
  std::string overBytes;
  FileCounter* files = nullptr;  // none for a step that writes one file
  std::string overFiles;
  // The cache, whose free space and inodes are watched: what the file
  // system loses of them, whoever takes it, stops the step once it passes
  // the room it had (less its reserve) when the step began.
  int cache = -1;
  unsigned long long room = ~0ULL;
  std::string overRoom{};
  unsigned long long inodes = ~0ULL;
  std::string overInodes{};
};

void RunStep(const std::vector<std::string>& argv, std::vector<ViewMount> mounts, std::string_view banner,
             const std::string& what, const std::string& cause, Progress& progress, const std::string& step,
             const StepLimit& limit) {
  bool tooMany = false;
  bool tooLarge = false;
  bool fullSpace = false;
  bool fullInodes = false;
  std::optional<SpaceWatch> space;
  if (limit.cache >= 0) space.emplace(limit.cache);
  ProgramRun run = RunSandboxedProgram(
      ProgramView(std::move(mounts)), argv,
      [&] {
        if (gSignal != 0) return false;
        progress.Tick(step);
        if (space) {
          auto [bytes, inodes] = space->Taken();
          fullSpace = bytes > limit.room;
          fullInodes = inodes > limit.inodes;
          if (fullSpace || fullInodes) return false;
        }
        if (limit.files != nullptr && !limit.files->Check()) (limit.files->overBytes() ? tooLarge : tooMany) = true;
        return !tooMany && !tooLarge;
      },
      limit.bytes, -1, kWatchPeriod);
  if (gSignal != 0) throw ImageProblem(what + ": interrupted");
  if (fullSpace) throw ImageProblem(limit.overRoom);
  if (fullInodes) throw ImageProblem(limit.overInodes);
  if (run.overLimit || tooLarge) throw ImageProblem(limit.overBytes);
  if (tooMany) throw ImageProblem(limit.overFiles);
  std::string problem = FirstProblemLine(run.errors, banner);
  std::string name = std::filesystem::path(argv[0]).filename().string();
  // Not the image's fault: a sandbox without privileges cannot make device files.
  if (problem.find("failed to create special file") != std::string::npos) {
    throw ImageProblem(what + ": holds a device file, which cannot be made without privileges (" + name + ": " +
                       CutQuoted(problem) +
                       "): extract it as root (fsck.erofs --extract=DIR) and give the folder with --map");
  }
  if (run.status != 0 || !problem.empty()) {
    std::string host = HostCause(run.errors);
    throw ImageProblem(what + ": " + (host.empty() ? cause : host) + " (" + name + ": " +
                       (problem.empty() ? "exit status " + std::to_string(run.status) : CutQuoted(problem)) + ")");
  }
}

Fd MakeFolderAt(int folder, const char* name) {
  if (mkdirat(folder, name, 0700) != 0) return Fd();
  return Fd(openat(folder, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The numbers before the words of e2fsck -v's summary ("  5000 regular
// files"), each summed under its words.
std::vector<std::pair<std::string, unsigned long long>> SummaryCounts(const std::string& said) {
  std::vector<std::pair<std::string, unsigned long long>> counts;
  size_t start = 0;
  while (start < said.size()) {
    size_t end = std::min(said.find('\n', start), said.size());
    std::string line = said.substr(start, end - start);
    start = end + 1;
    size_t digits = line.find_first_not_of(' ');
    if (digits == std::string::npos || line[digits] < '0' || line[digits] > '9') continue;
    size_t blank = line.find(' ', digits);
    if (blank == std::string::npos) continue;
    counts.emplace_back(line.substr(blank + 1), std::strtoull(line.c_str() + digits, nullptr, 10));
  }
  return counts;
}

// What debugfs's rdump writes of an ext4 image at the least, as e2fsck
// counts it from the image's own metadata: a name for each regular file,
// folder but the root and symbolic link, and for each further hard link
// when the image holds no special file (debugfs leaves those out, and
// e2fsck counts their inodes, not their names). Nothing when e2fsck does
// not find the image clean (debugfs then writes what it can read) or
// cannot run.
std::optional<unsigned long long> Ext4EntriesAtLeast(int image, const std::string& what) {
  Fd output(memfd_create("e2fsck", MFD_CLOEXEC));
  if (!output) return std::nullopt;
  ProgramRun run = RunSandboxedProgram(ProgramView({{"/image", what, false, false, image}}),
                                       {FindProgram("e2fsck", "e2fsprogs"), "-f", "-n", "-v", "/image"},
                                       [] { return gSignal == 0; }, /*writeLimit=*/1 << 20, output.get());
  if (run.status != 0 || lseek(output.get(), 0, SEEK_SET) != 0) return std::nullopt;
  std::string said;
  char chunk[4096];
  for (ssize_t got; (got = read(output.get(), chunk, sizeof(chunk))) > 0;) said.append(chunk, static_cast<size_t>(got));
  unsigned long long regular = 0, folders = 0, links = 0, symbolic = 0, special = 0;
  bool seen = false;
  for (const auto& [words, count] : SummaryCounts(said)) {
    if (words == "regular file" || words == "regular files") regular = count, seen = true;
    if (words == "directory" || words == "directories") folders = count;
    if (words == "link" || words == "links") links = count;
    if (words.rfind("symbolic link", 0) == 0) symbolic = count;
    for (const char* kind : {"character device file", "block device file", "fifo", "socket"}) {
      if (words.rfind(kind, 0) == 0) special += count;
    }
  }
  if (!seen || folders == 0) return std::nullopt;
  return regular + (folders - 1) + symbolic + (special == 0 ? links : 0);
}

// The tree holds fewer entries than it should (where says what it
// should hold, by whose count): they were taken from it by another hand.
[[noreturn]] void RefuseRemoved(const std::string& what, unsigned long long has, const std::string& where) {
  throw ImageProblem(what + ": files were removed from the cache folder while the image was extracted (the tree holds " +
                     std::to_string(has) + " entries, " + where + "; veltocust cache clean?)");
}

// What the extracted tree holds at the least: for ext4 as e2fsck counts
// it; for EROFS a name for each inode but the root, as the superblock
// counts them (fsck.erofs gives no count; it writes each hard link as a
// name of its own, and refuses what it cannot make).
std::optional<unsigned long long> EntriesAtLeast(int image, const ImageForm& form, const std::string& what) {
  if (form.kind == "ext4") return Ext4EntriesAtLeast(image, what);
  if (form.usedInodes == 0) return std::nullopt;
  return form.usedInodes - 1;
}

std::string WhereCounted(const ImageForm& form, unsigned long long least) {
  if (form.kind == "ext4") return "where e2fsck counts " + std::to_string(least) + " in the image";
  // A superblock that counts more inodes than the image holds is the
  // other cause, and the line names it too.
  return "where the image's superblock counts " + std::to_string(least) + " inodes besides the root, unless it is wrong";
}

// Extracts the raw image into tree, an empty folder the program sees as
// /out and nothing else of the cache. The tree is then checked whole: it
// holds at least the entries a walk found while the program ran (neither
// extractor removes what it wrote), and what the image holds as e2fsck
// counts it (ext4) or as many as the EROFS superblock counts inodes, less
// the root.
void ExtractRaw(int image, const ImageForm& form, int tree, const std::string& what, Progress& progress,
                WriteBudget& budget) {
  std::vector<ViewMount> mounts{{"/image", what, false, false, image}, {"/out", "the cache entry", /*writable=*/true, false, tree}};
  std::string bound;
  unsigned long long most = budget.StepLimit(bound);
  FileBound fileBound = Files(budget);
  unsigned long long files = fileBound.most;
  // What its superblock says it holds is refused before anything is
  // written, when the cache has fewer inodes free; the names check counts
  // its entries too, hard links each.
  if (form.usedInodes > files && files < FileLimit()) {
    throw ImageProblem(what + ": its superblock counts " + std::to_string(form.usedInodes) + " inodes, more than " +
                       fileBound.words);
  }
  Fd counted(openat(tree, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  FileCounter counter(counted.get(), files, most);
  auto overBytes = [&what](unsigned long long bytes, const std::string& words) {
    return what + ": its files take more than " + std::to_string(bytes) + " bytes extracted, " + words +
           " (sparse files and hard links are written out in full, compressed data expanded): refused as made to "
           "fill the disk";
  };
  unsigned long long room = budget.Room();
  unsigned long long inodes = budget.InodeRoom();
  StepLimit limit{most, overBytes(most, bound), &counter, TooManyFiles(what, fileBound), budget.cache(),
                  room,  overBytes(room, budget.RoomWords(room)), inodes,
                  TooManyFiles(what, {inodes, budget.InodeWords(inodes)})};
  (void)CheckNames(image, form, what, fileBound);
  try {
    if (form.kind == "ext4") {
      RunStep({FindProgram("debugfs", "e2fsprogs"), "-R", "rdump / /out", "/image"}, mounts, "debugfs ", what,
              "a corrupt ext4 image", progress, "extracting ext4", limit);
    } else {
      RunStep({FindProgram("fsck.erofs", "erofs-utils"), "--extract=/out", "--no-preserve-owner", "/image"}, mounts,
              "", what, "a corrupt EROFS image", progress, "extracting EROFS", limit);
    }
  } catch (const ImageProblem& problem) {
    // A program that could not write into the fresh folder of its own
    // (ENOENT) failed for files taken from under it, not for the image:
    // the tree then holds fewer than it did, or than a clean image holds.
    if (gSignal == 0 && std::string_view(problem.what()).find(std::strerror(ENOENT)) != std::string_view::npos) {
      Walked after;
      WalkTree(counted.get(), 0, files, /*strip=*/false, after);
      if (after.error == 0 && after.files < counter.seen()) {
        RefuseRemoved(what, after.files, "where it held " + std::to_string(counter.seen()) + " before");
      }
      std::optional<unsigned long long> least = EntriesAtLeast(image, form, what);
      if (after.error == 0 && least && after.files < *least) RefuseRemoved(what, after.files, WhereCounted(form, *least));
    }
    throw;
  }
  // Setuid and setgid bits stay out of the cache; and the bounds are
  // checked once more on the whole tree.
  Walked walked;
  WalkTree(counted.get(), 0, files, /*strip=*/true, walked);
  budget.Spend(std::max(walked.bytes, walked.blocks));
  if (walked.files > files) throw ImageProblem(limit.overFiles);
  if (walked.blocks > most) throw ImageProblem(limit.overBytes);
  if (walked.tooDeep) {
    throw ImageProblem(what + ": a tree deeper than " + std::to_string(kDepthLimit) + " folders, which the tool does not walk");
  }
  if (walked.error != 0) {
    std::string host = HostCause(std::strerror(walked.error));
    throw ImageProblem(what + ": cannot read the extracted tree: " + (host.empty() ? std::strerror(walked.error) : host));
  }
  if (walked.files < counter.seen()) {
    RefuseRemoved(what, walked.files, "where it held " + std::to_string(counter.seen()) + " before");
  }
  std::optional<unsigned long long> least = EntriesAtLeast(image, form, what);
  if (gSignal != 0) throw ImageProblem(what + ": interrupted");
  if (least && walked.files < *least) RefuseRemoved(what, walked.files, WhereCounted(form, *least));
}

[[noreturn]] void RefuseSuper(const std::string& what) {
  throw ImageProblem(what + ": a super image of dynamic partitions (super.img): give it without a TARGET, "
                            "--image FILE, and each partition goes to its own mount point");
}

// Writes bytes at offset; 0 or the errno.
int WriteAt(int fd, const unsigned char* bytes, size_t count, unsigned long long offset) {
  for (size_t put = 0; put < count;) {
    ssize_t wrote = pwrite(fd, bytes + put, count - put, static_cast<off_t>(offset + put));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return wrote < 0 ? errno : EIO;
    put += static_cast<size_t>(wrote);
  }
  return 0;
}

struct DeviceCopy {
  Fd raw;           // the copy, what every step reads
  std::string key;  // "b-" and the SHA-256 of its bytes
};

// A block device's first size bytes, copied into folder/raw.img by the
// tool itself (a device cannot be read through the sandbox's nodev
// mounts), and hashed as they are copied: the key is that of the very
// bytes then extracted, whatever is written to the device meanwhile, and
// the device is read once.
DeviceCopy CopyDevice(int device, unsigned long long size, int folder, const std::string& what, Progress& progress) {
  DeviceCopy copy;
  copy.raw = Fd(openat(folder, "raw.img", O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!copy.raw) throw ImageProblem(what + ": cannot copy it into the cache: " + std::strerror(errno));
  auto cannotWrite = [&what](int error) {
    std::string host = HostCause(std::strerror(error));
    return ImageProblem(what + ": cannot copy it into the cache: " + (host.empty() ? std::strerror(error) : host));
  };
  Sha256 hash;
  std::vector<unsigned char> chunk(1 << 20);
  unsigned long long done = 0;
  while (done < size) {
    size_t want = static_cast<size_t>(std::min<unsigned long long>(chunk.size(), size - done));
    ssize_t got = pread(device, chunk.data(), want, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw ImageProblem(what + ": " + std::strerror(errno));
    if (got == 0) break;  // the device shrank: what was read is the image
    if (gSignal != 0) throw ImageProblem(what + ": interrupted");
    size_t count = static_cast<size_t>(got);
    hash.Update(chunk.data(), count);
    // Zeros stay holes: a device's unused blocks cost the cache nothing.
    bool zeros = std::all_of(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(count),
                             [](unsigned char byte) { return byte == 0; });
    if (!zeros) {
      if (int error = WriteAt(copy.raw.get(), chunk.data(), count, done)) throw cannotWrite(error);
    }
    done += count;
    progress.Tick("copying the block device, " + Amount(done) + " of " + Amount(size));
  }
  if (ftruncate(copy.raw.get(), static_cast<off_t>(done)) != 0) throw cannotWrite(errno);
  copy.key = "b-" + Sha256::Hex(hash.Finish());
  return copy;
}

// Everything into partial/tree; returns what the image was.
// image is the file itself, or a block device's copy.
std::string Extract(int image, int partial, const std::string& what, Progress& progress, WriteBudget& budget) {
  Fd tree = MakeFolderAt(partial, "tree");
  if (!tree) throw ImageProblem(what + ": cannot make a folder in the cache: " + std::strerror(errno));
  Fd raw;
  ImageForm form;
  try {
    form = Identify(image);
  } catch (const ImageProblem& problem) {
    throw ImageProblem(what + ": " + problem.message());
  }
  if (form.kind == "super") RefuseSuper(what);
  std::string kind;
  if (form.kind == "sparse") {
    // simg2img writes the raw image in full, holes too: its size is the sparse header's.
    budget.Take(form.rawSize, "the raw image it expands to", what);
    Fd unsparsed = MakeFolderAt(partial, "unsparsed");
    if (!unsparsed) throw ImageProblem(what + ": cannot make a folder in the cache: " + std::strerror(errno));
    RunStep({FindProgram("simg2img", "android-sdk-libsparse-utils"), "/image", "/out/raw.img"},
            {{"/image", what, false, false, image}, {"/out", "the cache entry", /*writable=*/true, false, unsparsed.get()}}, "", what,
            "a truncated or corrupt Android sparse image", progress, "unsparsing",
            {form.rawSize + (1 << 20),
             what + ": an Android sparse image that writes more than the " + std::to_string(form.rawSize) +
                 " bytes its header gives",
             nullptr, ""});
    Fd listed = OpenFolderAt(unsparsed.get(), ".");
    raw = listed ? Fd(openat(listed.get(), "raw.img", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)) : Fd();
    struct stat status;
    if (!raw || fstat(raw.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
      throw ImageProblem(what + ": a truncated or corrupt Android sparse image (simg2img wrote no raw image)");
    }
    try {
      form = Identify(raw.get());
    } catch (const ImageProblem& problem) {
      throw ImageProblem(what + ": an Android sparse image of " + problem.message());
    }
    if (form.kind == "super") RefuseSuper(what);
    if (form.kind == "sparse") throw ImageProblem(what + ": an Android sparse image of another sparse image");
    kind = "Android sparse " + form.kind;
  } else {
    kind = form.kind;
  }
  ExtractRaw(raw ? raw.get() : image, form, tree.get(), what, progress, budget);
  if (!StillAt(partial, "tree", tree.get())) throw ImageProblem(what + ": " + kTreeRemoved);
  // The raw image goes; the entry keeps its tree.
  raw = Fd();
  (void)RemoveAt(partial, "unsparsed");
  return kind;
}

std::string RandomName() {
  unsigned char bytes[8] = {};
  if (getrandom(bytes, sizeof(bytes), 0) != static_cast<ssize_t>(sizeof(bytes))) {
    uint64_t fallback = static_cast<uint64_t>(getpid()) ^ static_cast<uint64_t>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    std::memcpy(bytes, &fallback, sizeof(bytes));
  }
  return ".partial-" + Hex(bytes, sizeof(bytes));
}

}  // namespace

namespace {

// One name of the cache removed unless it is in use: a folder is locked
// exclusively, without waiting, first. False when it was left alone.
bool CleanEntry(int cache, const std::string& name, CacheCleaning& cleaning) {
  bool unfinished = name.rfind(".partial-", 0) == 0;
  Fd folder = OpenFolderAt(cache, name.c_str());
  if (!folder) {
    if (errno != ENOTDIR && errno != ELOOP) {
      if (errno != ENOENT) cleaning.error = std::error_code(errno, std::generic_category());
      return true;
    }
    // Not a folder (a link put in the cache, say): removed, never followed.
    if (unlinkat(cache, name.c_str(), 0) != 0 && errno != ENOENT) {
      cleaning.error = std::error_code(errno, std::generic_category());
    }
    return true;
  }
  if (flock(folder.get(), LOCK_EX | LOCK_NB) != 0) {
    ++(unfinished ? cleaning.running : cleaning.inUse);
    return false;
  }
  // Locked once made, so a folder that is no longer at its name was removed
  // or replaced meanwhile: whatever is there now is another's to clean.
  if (!StillAt(cache, name.c_str(), folder.get())) return true;
  std::string removing = name;
  if (!unfinished) {
    removing = RandomName();
    if (renameat(cache, name.c_str(), cache, removing.c_str()) != 0) {
      cleaning.error = std::error_code(errno, std::generic_category());
      return true;
    }
  }
  if (int error = RemoveAt(cache, removing.c_str())) {
    cleaning.error = std::error_code(error, std::generic_category());
    return true;
  }
  ++(unfinished ? cleaning.unfinished : cleaning.images);
  return true;
}

}  // namespace

CacheCleaning CleanCache(const std::string& path) {
  CacheCleaning cleaning;
  Fd cache = OpenFolderAt(AT_FDCWD, path.c_str());
  if (!cache) {
    if (errno != ENOENT) cleaning.error = std::error_code(errno, std::generic_category());
    return cleaning;
  }
  cleaning.existed = true;
  std::vector<std::string> names;
  {
    int listing = openat(cache.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    std::unique_ptr<DIR, int (*)(DIR*)> entries(listing >= 0 ? fdopendir(listing) : nullptr, closedir);
    if (!entries) {
      cleaning.error = std::error_code(errno, std::generic_category());
      if (listing >= 0) close(listing);
      return cleaning;
    }
    while (const dirent* entry = readdir(entries.get())) {
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
    }
  }
  bool leftSome = false;
  for (const std::string& name : names) {
    if (!CleanEntry(cache.get(), name, cleaning)) leftSome = true;
  }
  if (leftSome || cleaning.error) return cleaning;
  // An extraction that began meanwhile keeps the folder: it is not empty.
  std::string parent = std::filesystem::path(path).parent_path().string();
  std::string name = std::filesystem::path(path).filename().string();
  Fd above = OpenFolderAt(AT_FDCWD, parent.empty() ? "/" : parent.c_str());
  if (above && StillAt(above.get(), name.c_str(), cache.get()) && unlinkat(above.get(), name.c_str(), AT_REMOVEDIR) != 0 &&
      errno != ENOTEMPTY && errno != EEXIST && errno != ENOENT) {
    cleaning.error = std::error_code(errno, std::generic_category());
  }
  return cleaning;
}

std::string CacheFolder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache != nullptr && cache[0] == '/') return std::string(cache) + "/veltocust";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.cache/veltocust";
  throw ImageProblem("--image needs a cache folder: set XDG_CACHE_HOME or HOME to an absolute path");
}

namespace {

// What every image begins with: the file opened once (every step reads
// this very file, whatever is put at its name meanwhile), its key, and
// the cache checked, its unfinished extractions reaped.
struct OpenedImage {
  Fd image;
  bool isDevice = false;
  unsigned long long bytes = 0;  // what the file holds: the base of the bound on what it may make
  std::string key;  // a block device's is known once it is copied
  std::string cachePath;
  Fd cache;
};

OpenedImage OpenImage(const std::string& file, const std::string& what, const std::string& keySuffix) {
  OpenedImage opened;
  // O_NONBLOCK: a FIFO named as the image is refused below, not waited on.
  opened.image = Fd(open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!opened.image) throw ImageProblem(what + ": " + std::strerror(errno));
  struct stat status;
  if (fstat(opened.image.get(), &status) != 0 || !(S_ISREG(status.st_mode) || S_ISBLK(status.st_mode))) {
    throw ImageProblem(what + ": not a regular file or a block device");
  }
  opened.isDevice = S_ISBLK(status.st_mode);
  opened.bytes = static_cast<unsigned long long>(status.st_size);
  if (opened.isDevice) {
    uint64_t deviceBytes = 0;
    if (ioctl(opened.image.get(), BLKGETSIZE64, &deviceBytes) != 0) throw ImageProblem(what + ": " + std::strerror(errno));
    opened.bytes = deviceBytes;
  } else {
    opened.key = CacheKey(opened.image.get(), status) + keySuffix;
  }
  opened.cachePath = CacheFolder();
  opened.cache = OpenCache(opened.cachePath);
  ReapUnfinished(opened.cache.get());
  return opened;
}

// A folder being filled: the fill's descriptor holds its lock.
struct LockedFolder {
  std::string name;
  Fd fd;
};

// A fresh .partial-RANDOM folder of the cache, locked. The lock is shared:
// only its maker takes it so, and any lock held keeps away cache clean and
// the reaping of unfinished extractions, which take it exclusively and
// without waiting; and once the folder is the entry of its key, the same
// lock says a question is reading it. Another run may take the folder for
// an unfinished one between its making and its locking, and remove it: one
// no longer at its name is let go and another made. cache clean removes
// the cache folder itself once it is empty: it is then made again (and
// checked again), and cache is that one from then on.
LockedFolder MakeLockedFolder(Fd& cache, const std::string& cachePath) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    LockedFolder made{RandomName(), Fd()};
    if (mkdirat(cache.get(), made.name.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      if (errno == ENOENT) {
        cache = OpenCache(cachePath);
        continue;
      }
      throw ImageProblem("cannot make a folder in " + cachePath + ": " + std::strerror(errno));
    }
    made.fd = OpenFolderAt(cache.get(), made.name.c_str());
    if (made.fd && flock(made.fd.get(), LOCK_SH | LOCK_NB) == 0 &&
        StillAt(cache.get(), made.name.c_str(), made.fd.get())) {
      return made;
    }
  }
  throw ImageProblem("cannot make a folder in " + cachePath + ": each one made was removed at once");
}

std::string RemovedWhileExtracted(const std::string& what, const std::string& path) {
  return what + ": the cache folder " + path + " was removed while the image was extracted (veltocust cache clean?)";
}

// A fresh folder of the cache, locked while it is filled; fill writes
// into it (its descriptor), and it then becomes the entry of the key,
// still locked: the entry, held. Nothing when another run made that entry
// meanwhile, whose copy serves. A failed fill leaves nothing behind, and
// one whose folder was removed under it says so.
Fd FillEntry(OpenedImage& opened, const std::string& what,
             const std::function<void(int partial, const std::string& path)>& fill) {
  LockedFolder partial = MakeLockedFolder(opened.cache, opened.cachePath);
  int cache = opened.cache.get();
  std::string path = opened.cachePath + "/" + partial.name;
  try {
    fill(partial.fd.get(), path);
  } catch (const ImageProblem&) {
    // Whatever the extractor said of a tree taken from under it, the cause is that.
    if (!StillAt(cache, partial.name.c_str(), partial.fd.get())) {
      if (gSignal == 0) throw ImageProblem(RemovedWhileExtracted(what, path));
      throw;
    }
    (void)RemoveAt(cache, partial.name.c_str());
    throw;
  } catch (...) {
    if (StillAt(cache, partial.name.c_str(), partial.fd.get())) (void)RemoveAt(cache, partial.name.c_str());
    throw;
  }
  if (!StillAt(cache, partial.name.c_str(), partial.fd.get())) throw ImageProblem(RemovedWhileExtracted(what, path));
  if (renameat(cache, partial.name.c_str(), cache, opened.key.c_str()) != 0) {
    (void)RemoveAt(cache, partial.name.c_str());
    return Fd();
  }
  return std::move(partial.fd);
}

// A block device is copied first, into a folder of its own (an
// unfinished extraction to the next run when the tool is killed), and its
// key is the hash of that copy, which every step then reads: a device
// written meanwhile is never cached under the hash of other bytes. Its
// size is checked against the free space before anything is copied.
DeviceCopy CopyIfDevice(OpenedImage& opened, const std::string& what, const std::string& keySuffix, Progress& progress,
                        WriteBudget& budget, std::optional<ScratchFolder>& folder) {
  if (!opened.isDevice) return DeviceCopy();
  budget.Take(opened.bytes, "its copy", what);
  folder.emplace(opened.cache.get(), opened.cachePath);
  DeviceCopy copy = CopyDevice(opened.image.get(), opened.bytes, folder->fd(), what, progress);
  opened.key = copy.key + keySuffix;
  return copy;
}

}  // namespace

PreparedImage PrepareImage(const std::string& file, const std::string& what, bool shown) {
  SignalGuard signals;
  OpenedImage opened = OpenImage(file, what, "");
  Progress progress(shown, what);
  WriteBudget budget(opened.bytes, opened.cache.get(), opened.cachePath);
  std::optional<ScratchFolder> copyFolder;
  DeviceCopy copy = CopyIfDevice(opened, what, "", progress, budget, copyFolder);
  std::string entryPath = opened.cachePath + "/" + opened.key;
  PreparedImage prepared;
  prepared.tree = entryPath + "/tree";
  if (std::optional<CachedEntry> found = FindEntry(opened.cache.get(), opened.key, entryPath, what)) {
    prepared.kind = std::move(found->kind);
    prepared.treeFd = std::move(found->tree);
    prepared.held = std::move(found->held);
    prepared.reused = true;
    return prepared;
  }
  Fd placed = FillEntry(opened, what, [&](int partial, const std::string& partialPath) {
    prepared.kind = Extract(copy.raw ? copy.raw.get() : opened.image.get(), partial, what, progress, budget);
    if (!WriteSmallFile(partial, "kind", prepared.kind)) {
      throw ImageProblem("cannot write into " + partialPath + ": " + std::strerror(errno));
    }
  });
  std::optional<CachedEntry> made;
  if (placed) {
    made = ReadEntry(std::move(placed), entryPath);
  } else {
    made = FindEntry(opened.cache.get(), opened.key, entryPath, what);
  }
  if (!made) throw ImageProblem("cannot move the extracted image into " + entryPath + ": " + std::strerror(errno));
  prepared.treeFd = std::move(made->tree);
  prepared.held = std::move(made->held);
  return prepared;
}

// ---- Super images

bool IsMountedPartition(const std::string& name) {
  for (const char* known : {"system", "vendor", "odm", "product", "system_ext", "vendor_dlkm", "odm_dlkm"}) {
    if (name == known) return true;
  }
  return false;
}

namespace {

// Inside the sandbox, where the super image is /image and /out an empty
// folder of the cache: the metadata read and checked, and each partition
// of the slot that has a mount point copied out into /out/NAME.img. The
// reply's text is "kind ...", "slot X", then a line a partition: "part
// NAME" or "left NAME why".
// The partitions together may take what budget allows with room free.
Reply SplitSuperImage(char slot, const WriteBudget& budget, unsigned long long room) {
  Fd fd(open("/image", O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
  if (!fd) return {kExitUsage, "", std::strerror(errno)};
  struct stat status;
  if (fstat(fd.get(), &status) != 0) return {kExitUsage, "", std::strerror(errno)};
  RawImage image;
  SuperLayout layout;
  std::string problem;
  if (!image.Open(fd.get(), static_cast<uint64_t>(status.st_size), problem)) return {kExitUsage, "", problem};
  if (!ReadSuperLayout(image, layout, problem)) {
    return {kExitUsage, "", (image.sparse() ? "in the Android sparse image, " : "") + problem};
  }
  std::vector<SuperPartition> picked;
  std::string text = std::string("kind ") + (image.sparse() ? "Android sparse super" : "super") + "\n";
  text += std::string("slot ") + PickSlot(layout, slot, picked) + "\n";
  // What the copies will take, as the metadata gives it (zero extents
  // too): the extractors read every byte of them.
  unsigned long long copied = 0;
  for (const SuperPartition& partition : picked) {
    if (IsMountedPartition(partition.name)) copied += partition.bytes();
  }
  std::string refusal = budget.Refusal(copied, "its partitions", room);
  if (!refusal.empty()) return {kExitUsage, "", refusal};
  for (const SuperPartition& partition : picked) {
    if (!IsMountedPartition(partition.name)) {
      text += "left " + partition.name + " not a partition with a mount point the tool knows\n";
      continue;
    }
    if (partition.extents.empty()) {
      text += "left " + partition.name + " empty: it has no extents\n";
      continue;
    }
    std::string path = "/out/" + partition.name + ".img";
    Fd out(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    int error = out ? CopyPartition(image, partition, out.get()) : errno;
    if (error != 0) {
      std::string host = HostCause(std::strerror(error));
      return {kExitUsage, "", "cannot copy out the partition " + partition.name + ": " +
                                  (host.empty() ? std::strerror(error) : host)};
    }
    text += "part " + partition.name + "\n";
  }
  return {0, text, ""};
}

// The lines of text, each split at its first blank: {"part", "vendor"}.
std::vector<std::pair<std::string, std::string>> Lines(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = std::min(text.find('\n', start), text.size());
    std::string line = text.substr(start, end - start);
    size_t blank = line.find(' ');
    if (blank != std::string::npos) lines.emplace_back(line.substr(0, blank), line.substr(blank + 1));
    start = end + 1;
  }
  return lines;
}

// Everything of the super image into partial: each partition into
// partial/NAME. Returns the entry's text: what SplitSuperImage said, each
// part with its kind.
// image is the file itself, or a block device's copy.
std::string ExtractSuper(int image, int partial, const std::string& what, char slot, Progress& progress,
                         WriteBudget& budget) {
  ImageForm form;
  try {
    form = Identify(image);
  } catch (const ImageProblem& problem) {
    throw ImageProblem(what + ": not a super image: no geometry magic 0x616c4467 at byte 4096, and " +
                       problem.message());
  }
  // A sparse super image is read in place, not written out raw first.
  if (form.kind != "super" && form.kind != "sparse") {
    throw ImageProblem(what + ": not a super image (no geometry magic at byte 4096) but an " + form.kind +
                       " image: give its mount point, --image /vendor=FILE");
  }
  Fd split = MakeFolderAt(partial, "split");
  Fd splitFolder = split ? OpenFolderAt(partial, "split") : Fd();
  if (!splitFolder) throw ImageProblem(what + ": cannot make a folder in the cache: " + std::strerror(errno));
  ViewLayout view;
  view.mounts.push_back({"/image", what, false, false, image});
  view.mounts.push_back({"/out", "the cache entry", /*writable=*/true, false, split.get()});
  unsigned long long room = budget.Room();
  Reply reply = RunInView(view, [slot, &budget, room] { return SplitSuperImage(slot, budget, room); });
  if (gSignal != 0) throw ImageProblem(what + ": interrupted");
  if (reply.status != 0) throw ImageProblem(what + ": " + (reply.err.empty() ? "cannot be read" : BareProblem(reply.err)));
  // Every copy counts before any is extracted: they are all there.
  for (const auto& [word, rest] : Lines(reply.out)) {
    struct stat status;
    std::string imageName = rest + ".img";
    if (word == "part" && IsMountedPartition(rest) &&
        fstatat(splitFolder.get(), imageName.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
      budget.Spend(static_cast<unsigned long long>(status.st_size));
    }
  }
  std::string text;
  for (const auto& [word, rest] : Lines(reply.out)) {
    if (word != "part") {
      text += word + " " + rest + "\n";
      continue;
    }
    // The name is one the tool knows (IsMountedPartition), never the image's own words.
    if (!IsMountedPartition(rest)) throw ImageProblem(what + ": cannot be read");
    std::string partWhat = what + ", partition " + rest;
    std::string imageName = rest + ".img";
    Fd partImage(openat(splitFolder.get(), imageName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status;
    if (!partImage || fstat(partImage.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
      throw ImageProblem(partWhat + ": was not copied out");
    }
    ImageForm partForm;
    try {
      partForm = Identify(partImage.get());
    } catch (const ImageProblem& problem) {
      throw ImageProblem(partWhat + ": " + problem.message());
    }
    if (partForm.kind != "ext4" && partForm.kind != "EROFS") {
      throw ImageProblem(partWhat + ": neither an ext4 nor an EROFS image");
    }
    Fd tree = MakeFolderAt(partial, rest.c_str());
    if (!tree) throw ImageProblem(partWhat + ": cannot make a folder in the cache: " + std::strerror(errno));
    ExtractRaw(partImage.get(), partForm, tree.get(), partWhat, progress, budget);
    if (!StillAt(partial, rest.c_str(), tree.get())) throw ImageProblem(partWhat + ": " + kTreeRemoved);
    partImage = Fd();
    (void)RemoveAt(splitFolder.get(), imageName.c_str());
    text += "part " + rest + " " + partForm.kind + "\n";
  }
  (void)RemoveAt(partial, "split");
  return text;
}

// The entry's "partitions" file, whole (a few lines).
std::string ReadPartitionsFile(int entry) {
  Fd file(openat(entry, "partitions", O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat status;
  if (!file || fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::string();
  char text[4096];
  ssize_t got = read(file.get(), text, sizeof(text));
  return got > 0 ? std::string(text, static_cast<size_t>(got)) : std::string();
}

// A finished super image entry: KEY/partitions, what the image was and
// held, and KEY/NAME, the tree of each partition.
PreparedSuper ReadSuperEntry(Fd entry, const std::string& entryPath) {
  CheckOwnFolder(entry.get(), entryPath);
  std::string text = ReadPartitionsFile(entry.get());
  PreparedSuper found;
  for (const auto& [word, rest] : Lines(text)) {
    size_t blank = rest.find(' ');
    if (word == "kind") found.kind = rest;
    if (word == "slot" && rest.size() == 1) found.slot = rest[0];
    if (word == "left") {
      found.leftOut.push_back(blank == std::string::npos ? rest : rest.substr(0, blank) + ": " + rest.substr(blank + 1));
    }
    if (word != "part" || blank == std::string::npos) continue;
    PreparedSuper::Partition partition{rest.substr(0, blank), rest.substr(blank + 1), entryPath + "/" + rest.substr(0, blank), Fd()};
    struct stat status;
    if (IsMountedPartition(partition.name)) {
      partition.treeFd = Fd(openat(entry.get(), partition.name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!partition.treeFd || fstat(partition.treeFd.get(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != geteuid()) {
      found.kind.clear();
      break;
    }
    found.partitions.push_back(std::move(partition));
  }
  if (found.kind.empty()) {
    throw ImageProblem("the cache entry " + entryPath +
                       " is not as the tool left it (its partitions are not folders of this user's): run veltocust "
                       "cache clean");
  }
  found.held = std::move(entry);
  return found;
}

std::optional<PreparedSuper> FindSuperEntry(int cache, const std::string& key, const std::string& entryPath,
                                            const std::string& what) {
  Fd entry = OpenHeldEntry(cache, key, entryPath, what);
  if (!entry) return std::nullopt;
  return ReadSuperEntry(std::move(entry), entryPath);
}

}  // namespace

std::optional<UnextractedImage> FindUnextractedExt4(const std::string& file, const std::string& what) {
  OpenedImage opened = OpenImage(file, what, "");
  if (opened.isDevice) return std::nullopt;
  std::string entryPath = opened.cachePath + "/" + opened.key;
  if (FindEntry(opened.cache.get(), opened.key, entryPath, what)) return std::nullopt;
  ImageForm form;
  try {
    form = Identify(opened.image.get());
  } catch (const ImageProblem&) {
    return std::nullopt;  // the extraction says why
  }
  WriteBudget budget(opened.bytes, opened.cache.get(), opened.cachePath);
  FileBound files = Files(budget);
  if (form.kind != "ext4" || form.usedInodes > files.most) return std::nullopt;
  // Refused here as the extraction refuses it: the two never answer apart.
  if (!CheckNames(opened.image.get(), form, what, files)) return std::nullopt;
  UnextractedImage found;
  found.image = std::move(opened.image);
  std::string bound;
  found.writeLimit = budget.StepLimit(bound);
  found.cachePath = std::move(opened.cachePath);
  found.cache = std::move(opened.cache);
  return found;
}

ScratchFolder::ScratchFolder(const UnextractedImage& image) : ScratchFolder(image.cache.get(), image.cachePath) {}

ScratchFolder::ScratchFolder(int cache, const std::string& cachePath) : cache_(fcntl(cache, F_DUPFD_CLOEXEC, 0)) {
  if (!cache_) throw ImageProblem("cannot make a folder in " + cachePath + ": " + std::strerror(errno));
  LockedFolder made = MakeLockedFolder(cache_, cachePath);
  name_ = std::move(made.name);
  folder_ = std::move(made.fd);
  path_ = cachePath + "/" + name_;
}

ScratchFolder::~ScratchFolder() {
  if (cache_ && !Removed()) (void)RemoveAt(cache_.get(), name_.c_str());
}

bool ScratchFolder::Removed() const { return !StillAt(cache_.get(), name_.c_str(), folder_.get()); }

std::string ProgramPath(const std::string& name, const std::string& package) { return FindProgram(name, package); }

PreparedSuper PrepareSuperImage(const std::string& file, const std::string& what, char slot, bool shown) {
  SignalGuard signals;
  std::string keySuffix = std::string("-super-") + (slot == 0 ? "default" : std::string(1, slot));
  OpenedImage opened = OpenImage(file, what, keySuffix);
  Progress progress(shown, what);
  WriteBudget budget(opened.bytes, opened.cache.get(), opened.cachePath);
  std::optional<ScratchFolder> copyFolder;
  DeviceCopy copy = CopyIfDevice(opened, what, keySuffix, progress, budget, copyFolder);
  std::string entryPath = opened.cachePath + "/" + opened.key;
  if (std::optional<PreparedSuper> found = FindSuperEntry(opened.cache.get(), opened.key, entryPath, what)) {
    found->reused = true;
    return std::move(*found);
  }
  Fd placed = FillEntry(opened, what, [&](int partial, const std::string& partialPath) {
    std::string text = ExtractSuper(copy.raw ? copy.raw.get() : opened.image.get(), partial, what, slot, progress, budget);
    if (!WriteSmallFile(partial, "partitions", text)) {
      throw ImageProblem("cannot write into " + partialPath + ": " + std::strerror(errno));
    }
  });
  std::optional<PreparedSuper> made;
  if (placed) {
    made = ReadSuperEntry(std::move(placed), entryPath);
  } else {
    made = FindSuperEntry(opened.cache.get(), opened.key, entryPath, what);
  }
  if (!made) throw ImageProblem("cannot move the extracted image into " + entryPath + ": " + std::strerror(errno));
  return std::move(*made);
}

}  // namespace vctool
