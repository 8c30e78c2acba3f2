#include "view/images.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "cli/exit_status.h"
#include "output/text.h"
#include "output/write.h"
#include "view/isolated.h"
#include "view/program.h"
#include "view/super_image.h"

namespace vctool {
namespace {

constexpr uint32_t kSparseMagic = 0xED26FF3A;
constexpr uint16_t kExt4Magic = 0xEF53;
constexpr uint32_t kErofsMagic = 0xE0F5E1E2;
constexpr off_t kSuperblockOffset = 1024;
constexpr size_t kHashedBytes = 1 << 20;  // from each end, for the cache key
// What an extraction may write: the files of an image can take far more
// room than the image (sparse files and hard links are written out in
// full, compressed data expanded), so an image made to fill the disk is
// stopped at four times its raw size and 1 GiB more.
constexpr unsigned long long kExpansion = 4;
constexpr unsigned long long kExpansionSlack = 1ULL << 30;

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
  int fd = open("/image", O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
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
    return {0, "ext4\n" + std::to_string(size), ""};
  }
  if (Little32(super) == kErofsMagic) {
    unsigned blockBits = super[12];
    if (blockBits < 9 || blockBits > 16) {
      return {kExitUsage, "", "a corrupt EROFS image: block size 2^" + std::to_string(blockBits)};
    }
    uint64_t want = static_cast<uint64_t>(Little32(super + 36)) << blockBits;
    if (size < want) return {kExitUsage, "", Truncated("EROFS", want, size)};
    return {0, "EROFS\n" + std::to_string(size), ""};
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
};

ImageForm Identify(const std::string& file) {
  ViewLayout view;
  view.mounts.push_back({"/image", file});
  Reply reply = RunInView(view, IdentifyImage);
  if (reply.status != 0) throw ImageProblem(reply.err.empty() ? "cannot be read" : reply.err);
  size_t line = reply.out.find('\n');
  if (line == std::string::npos) throw ImageProblem("cannot be read");
  return {reply.out.substr(0, line), std::strtoull(reply.out.c_str() + line + 1, nullptr, 10)};
}

unsigned long long ExpansionLimit(unsigned long long rawSize) {
  unsigned long long most = ~0ULL;
  if (rawSize > (most - kExpansionSlack) / kExpansion) return most;
  return rawSize * kExpansion + kExpansionSlack;
}

// ---- The cache

std::string CacheKey(int fd, const struct stat& status, const std::string& what) {
  std::string bytes;
  uint64_t size = static_cast<uint64_t>(status.st_size);
  size_t headLength = static_cast<size_t>(std::min<uint64_t>(size, kHashedBytes));
  size_t tailLength = static_cast<size_t>(std::min<uint64_t>(size - headLength, kHashedBytes));
  bytes.resize(headLength + tailLength);
  if (pread(fd, bytes.data(), headLength, 0) != static_cast<ssize_t>(headLength) ||
      pread(fd, bytes.data() + headLength, tailLength, static_cast<off_t>(size - tailLength)) !=
          static_cast<ssize_t>(tailLength)) {
    throw ImageProblem(what + ": " + std::strerror(errno));
  }
  // Not for security: an image that collides with another one can only
  // show the other one's files, which its maker could have put in it.
  size_t hash = std::hash<std::string_view>()(bytes);
  char key[80];
  std::snprintf(key, sizeof(key), "%llx-%llx.%09ld-%zx", static_cast<unsigned long long>(size),
                static_cast<unsigned long long>(status.st_mtim.tv_sec), status.st_mtim.tv_nsec, hash);
  return key;
}

std::string FindProgram(const std::string& name, const std::string& package) {
  for (const char* folder : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"}) {
    std::string path = folder + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  throw ImageProblem("--image needs " + name + " (Debian's " + package + "), which is not installed");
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

// A step that writes more than writeLimit bytes is stopped: what says why.
struct StepLimit {
  unsigned long long bytes;
  std::string failure;
};

void RunStep(const std::vector<std::string>& argv, std::vector<ViewMount> mounts, std::string_view banner,
             const std::string& what, const std::string& cause, Progress& progress, const std::string& step,
             const StepLimit& limit) {
  ProgramRun run =
      RunSandboxedProgram(ProgramView(std::move(mounts)), argv, [&] { progress.Tick(step); }, limit.bytes);
  if (run.overLimit) throw ImageProblem(limit.failure);
  std::string problem = FirstProblemLine(run.errors, banner);
  std::string name = std::filesystem::path(argv[0]).filename().string();
  // Not the image's fault: a sandbox without privileges cannot make device files.
  if (problem.find("failed to create special file") != std::string::npos) {
    throw ImageProblem(what + ": holds a device file, which cannot be made without privileges (" + name + ": " + problem +
                       "): extract it as root (fsck.erofs --extract=DIR) and give the folder with --map");
  }
  if (run.status != 0 || !problem.empty()) {
    throw ImageProblem(what + ": " + cause + " (" + name + ": " + (problem.empty() ? "exit status " + std::to_string(run.status) : problem) + ")");
  }
}

// Extracts the raw image into folder/tree.
void ExtractRaw(const std::string& image, const ImageForm& form, const std::string& folder, const std::string& what,
                Progress& progress) {
  std::vector<ViewMount> mounts{{"/image", image}, {"/out", folder, /*writable=*/true}};
  unsigned long long most = ExpansionLimit(form.rawSize);
  StepLimit limit{most, what + ": its files take more than " + std::to_string(most) +
                            " bytes extracted, four times the raw image and 1 GiB more (sparse files and hard "
                            "links are written out in full, compressed data expanded): refused as made to fill "
                            "the disk"};
  const std::string& kind = form.kind;
  if (kind == "ext4") {
    std::filesystem::create_directory(folder + "/tree");
    RunStep({FindProgram("debugfs", "e2fsprogs"), "-R", "rdump / /out/tree", "/image"}, mounts, "debugfs ",
            what, "a corrupt ext4 image", progress, "extracting ext4", limit);
  } else {
    RunStep({FindProgram("fsck.erofs", "erofs-utils"), "--extract=/out/tree", "--no-preserve-owner", "/image"},
            mounts, "", what, "a corrupt EROFS image", progress, "extracting EROFS", limit);
  }
}

[[noreturn]] void RefuseSuper(const std::string& what) {
  throw ImageProblem(what + ": a super image of dynamic partitions (super.img): give it without a TARGET, "
                            "--image FILE, and each partition goes to its own mount point");
}

// The raw image of a sparse one, written into folder/raw.img by simg2img.
std::string Unsparse(const std::string& file, const ImageForm& form, const std::string& folder, const std::string& what,
                     Progress& progress) {
  // simg2img writes the raw image in full, holes too: its size is the sparse header's.
  struct statvfs space;
  if (statvfs(folder.c_str(), &space) == 0 &&
      form.rawSize / space.f_frsize >= static_cast<unsigned long long>(space.f_bavail)) {
    throw ImageProblem(what + ": an Android sparse image of " + std::to_string(form.rawSize) +
                       " bytes, more than the cache has free");
  }
  RunStep({FindProgram("simg2img", "android-sdk-libsparse-utils"), "/image", "/out/raw.img"},
          {{"/image", file}, {"/out", folder, /*writable=*/true}}, "", what, "a truncated or corrupt Android sparse image",
          progress, "unsparsing",
          {form.rawSize + (1 << 20), what + ": an Android sparse image that writes more than the " +
                                         std::to_string(form.rawSize) + " bytes its header gives"});
  return folder + "/raw.img";
}

// Everything into folder/tree; returns what the image was.
std::string Extract(const std::string& file, const std::string& folder, const std::string& what, bool shown) {
  Progress progress(shown, what);
  ImageForm form;
  try {
    form = Identify(file);
  } catch (const ImageProblem& problem) {
    throw ImageProblem(what + ": " + problem.what());
  }
  if (form.kind == "super") RefuseSuper(what);
  if (form.kind != "sparse") {
    ExtractRaw(file, form, folder, what, progress);
    return form.kind;
  }
  std::string raw = Unsparse(file, form, folder, what, progress);
  try {
    form = Identify(raw);
  } catch (const ImageProblem& problem) {
    throw ImageProblem(what + ": an Android sparse image of " + problem.what());
  }
  if (form.kind == "super") RefuseSuper(what);
  if (form.kind == "sparse") throw ImageProblem(what + ": an Android sparse image of another sparse image");
  ExtractRaw(raw, form, folder, what, progress);
  std::filesystem::remove(raw);
  return "Android sparse " + form.kind;
}

}  // namespace

namespace {

// A folder of the image with mode 0 is extracted so: its owner, without
// CAP_DAC_OVERRIDE, can remove it only once it is opened up again.
void OpenFolders(const std::string& path) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return;
  if ((status.st_mode & S_IRWXU) != S_IRWXU) chmod(path.c_str(), status.st_mode | S_IRWXU);
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
    if (entry.is_directory(error) && !entry.is_symlink(error)) OpenFolders(entry.path());
  }
}

}  // namespace

std::uintmax_t RemoveExtracted(const std::string& path, std::error_code& error) {
  OpenFolders(path);
  return std::filesystem::remove_all(path, error);
}

std::string CacheFolder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache != nullptr && cache[0] == '/') return std::string(cache) + "/veltocust";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.cache/veltocust";
  throw ImageProblem("--image needs a cache folder: set XDG_CACHE_HOME or HOME to an absolute path");
}

namespace {

// The folder of the cache that holds what is extracted of file, named by
// its key and suffix. Throws ImageProblem.
std::string CacheEntryOf(const std::string& file, const std::string& what, const std::string& suffix) {
  // O_NONBLOCK: a FIFO named as the image is refused below, not waited on.
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) throw ImageProblem(what + ": " + std::strerror(errno));
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    throw ImageProblem(what + ": not a regular file");
  }
  std::string key;
  try {
    key = CacheKey(fd, status, what);
  } catch (...) {
    close(fd);
    throw;
  }
  close(fd);
  return CacheFolder() + "/" + key + suffix;
}

// The first line of the entry's file name, or nothing when the entry is
// not complete.
std::optional<std::string> ReadEntryFile(const std::string& entry, const std::string& name) {
  std::error_code error;
  std::string path = entry + "/" + name;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  std::FILE* file = std::fopen(path.c_str(), "re");
  if (file == nullptr) return std::nullopt;
  std::string text;
  char chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0) text.append(chunk, got);
  std::fclose(file);
  return text;
}

// Fills a fresh folder of the cache with fill, writes text into its file
// name last, and makes it the entry; a failed fill leaves nothing behind.
void FillEntry(const std::string& entry, const std::string& name, const std::function<std::string(const std::string&)>& fill) {
  std::string cache = std::filesystem::path(entry).parent_path().string();
  std::error_code error;
  std::filesystem::create_directories(cache, error);
  if (error) throw ImageProblem("cannot make the cache folder " + cache + ": " + error.message());
  std::filesystem::permissions(cache, std::filesystem::perms::owner_all, error);
  std::string partial = cache + "/.partial-XXXXXX";
  if (mkdtemp(partial.data()) == nullptr) throw ImageProblem("cannot make a folder in " + cache + ": " + std::strerror(errno));
  try {
    std::string text = fill(partial);
    std::FILE* file = std::fopen((partial + "/" + name).c_str(), "we");
    if (file == nullptr || std::fputs(text.c_str(), file) < 0 || std::fclose(file) != 0) {
      throw ImageProblem("cannot write into " + partial);
    }
  } catch (...) {
    RemoveExtracted(partial, error);
    throw;
  }
  if (rename(partial.c_str(), entry.c_str()) != 0) {
    // Another run extracted the same image meanwhile: its copy serves.
    RemoveExtracted(partial, error);
    if (!ReadEntryFile(entry, name)) {
      throw ImageProblem("cannot move the extracted image into " + entry + ": " + std::strerror(errno));
    }
  }
}

}  // namespace

PreparedImage PrepareImage(const std::string& file, const std::string& what, bool progress) {
  std::string entry = CacheEntryOf(file, what, "");
  PreparedImage prepared;
  prepared.tree = entry + "/tree";
  std::error_code error;
  std::optional<std::string> kind = ReadEntryFile(entry, "kind");
  if (kind && std::filesystem::is_directory(prepared.tree, error)) {
    prepared.kind = kind->substr(0, 63);
    prepared.reused = true;
    return prepared;
  }
  FillEntry(entry, "kind", [&](const std::string& partial) {
    prepared.kind = Extract(file, partial, what, progress);
    return prepared.kind;
  });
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

// Inside the sandbox, where the raw super image is /image and /out the
// cache folder: the metadata read and checked, and each partition of the
// slot that has a mount point copied out into /out/NAME.img. The reply's
// text is "slot X", then one line a partition: "part NAME" or "left NAME
// why".
Reply SplitSuperImage(char slot) {
  int fd = open("/image", O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return {kExitUsage, "", std::strerror(errno)};
  struct stat status;
  fstat(fd, &status);
  RawImage image;
  SuperLayout layout;
  std::string problem;
  if (!image.Open(fd, static_cast<uint64_t>(status.st_size), problem)) {
    close(fd);
    return {kExitUsage, "", problem};
  }
  if (!ReadSuperLayout(image, layout, problem)) {
    close(fd);
    return {kExitUsage, "", (image.sparse() ? "in the Android sparse image, " : "") + problem};
  }
  std::vector<SuperPartition> picked;
  std::string text = std::string("kind ") + (image.sparse() ? "Android sparse super" : "super") + "\n";
  text += std::string("slot ") + PickSlot(layout, slot, picked) + "\n";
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
    int out = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    int error = out < 0 ? errno : CopyPartition(image, partition, out);
    if (out >= 0 && close(out) != 0 && error == 0) error = errno;
    if (error != 0) {
      close(fd);
      return {kExitUsage, "", "cannot copy out the partition " + partition.name + ": " + std::strerror(error)};
    }
    text += "part " + partition.name + "\n";
  }
  close(fd);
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

PreparedSuper ReadSuperEntry(const std::string& entry, const std::string& text) {
  PreparedSuper prepared;
  for (const auto& [word, rest] : Lines(text)) {
    if (word == "slot" && !rest.empty()) prepared.slot = rest[0];
    if (word == "kind") prepared.kind = rest;
    size_t blank = rest.find(' ');
    if (word == "part" && blank != std::string::npos) {
      std::string name = rest.substr(0, blank);
      prepared.partitions.push_back({name, rest.substr(blank + 1), entry + "/" + name + "/tree"});
    }
    if (word == "left") {
      prepared.leftOut.push_back(blank == std::string::npos ? rest : rest.substr(0, blank) + ": " + rest.substr(blank + 1));
    }
  }
  return prepared;
}

// Everything of the super image into folder: each partition into
// folder/NAME/tree. Returns the entry's text: "kind ...", then what
// SplitSuperImage said, each part with its kind.
std::string ExtractSuper(const std::string& file, const std::string& folder, const std::string& what, char slot,
                         bool shown) {
  Progress progress(shown, what);
  ImageForm form;
  try {
    form = Identify(file);
  } catch (const ImageProblem& problem) {
    throw ImageProblem(what + ": not a super image: no geometry magic 0x616c4467 at byte 4096, and " +
                       problem.what());
  }
  // A sparse super image is read in place, not written out raw first.
  if (form.kind != "super" && form.kind != "sparse") {
    throw ImageProblem(what + ": not a super image (no geometry magic at byte 4096) but an " + form.kind +
                       " image: give its mount point, --image /vendor=FILE");
  }
  ViewLayout split;
  split.mounts.push_back({"/image", file});
  split.mounts.push_back({"/out", folder, /*writable=*/true});
  Reply reply = RunInView(split, [slot] { return SplitSuperImage(slot); });
  if (reply.status != 0) throw ImageProblem(what + ": " + (reply.err.empty() ? "cannot be read" : reply.err));
  std::string text;
  for (const auto& [word, rest] : Lines(reply.out)) {
    if (word != "part") {
      text += word + " " + rest + "\n";
      continue;
    }
    std::string image = folder + "/" + rest + ".img";
    std::string partWhat = what + ", partition " + rest;
    ImageForm partForm;
    try {
      partForm = Identify(image);
    } catch (const ImageProblem& problem) {
      throw ImageProblem(partWhat + ": " + problem.what());
    }
    if (partForm.kind != "ext4" && partForm.kind != "EROFS") {
      throw ImageProblem(partWhat + ": neither an ext4 nor an EROFS image");
    }
    std::filesystem::create_directory(folder + "/" + rest);
    ExtractRaw(image, partForm, folder + "/" + rest, partWhat, progress);
    std::filesystem::remove(image);
    text += "part " + rest + " " + partForm.kind + "\n";
  }
  return text;
}

}  // namespace

PreparedSuper PrepareSuperImage(const std::string& file, const std::string& what, char slot, bool progress) {
  std::string entry = CacheEntryOf(file, what, std::string("-super-") + (slot == 0 ? "default" : std::string(1, slot)));
  std::optional<std::string> text = ReadEntryFile(entry, "partitions");
  if (text) {
    PreparedSuper prepared = ReadSuperEntry(entry, *text);
    prepared.reused = true;
    return prepared;
  }
  std::string made;
  FillEntry(entry, "partitions", [&](const std::string& partial) {
    made = ExtractSuper(file, partial, what, slot, progress);
    return made;
  });
  return ReadSuperEntry(entry, made);
}

}  // namespace vctool
