// Running the extractors in their sandboxes and checking what they wrote.
#include "view/extract.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/strings.h"
#include "core/sha256.h"
#include "output/text.h"
#include "view/extractor_paths.h"
#include "view/image_problem.h"
#include "view/isolated.h"
#include "view/program.h"
#include "view/signal_guard.h"
#include "view/tree_walk.h"

namespace vctool {

const char* const kTreeRemoved =
    "the folder it was extracted into was removed meanwhile (veltocust cache clean?)";

namespace {

// How often what a running extractor made is looked at: the cost of a
// look is a few system calls.
constexpr std::chrono::milliseconds kWatchPeriod(1);

}  // namespace

std::vector<ViewMount> ExtractorMounts(int image, const std::string& imageWords, int out, const std::string& outWords) {
  std::vector<ViewMount> mounts{{kImageInside, imageWords, /*writable=*/false, /*executable=*/false, image}};
  if (out >= 0) mounts.push_back({kOutInside, outWords, /*writable=*/true, /*executable=*/false, out});
  return mounts;
}

UniqueFd OpenImageInside() {
  return UniqueFd(open(kImageInside, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
}

namespace {

std::string TooManyFiles(const std::string& what, const FileBound& bound) {
  return what + ": it holds more than " + std::to_string(bound.most) + " files, " + bound.words;
}

}  // namespace

bool CheckNames(int image, const ImageForm& form, const std::string& what, const FileBound& bound, uint64_t offset,
                uint64_t* fileBytes) {
  const ImageFormat* format = FindImageFormat(form.kind);
  if (format == nullptr || format->checkNames == nullptr) throw ImageProblem(what + ": cannot be read");
  ViewLayout view;
  view.mounts = ExtractorMounts(image, "the image");
  unsigned long long most = bound.most;
  return TakeNamesCheck(RunInView(view, [format, most, offset] { return format->checkNames(most, offset); }), form,
                        what, bound, fileBytes);
}

bool TakeNamesCheck(const Reply& reply, const ImageForm& form, const std::string& what, const FileBound& bound,
                    uint64_t* fileBytes) {
  if (Interrupted()) throw ImageProblem(what + ": interrupted");
  if (reply.status != 0) throw ImageProblem(what + ": " + (reply.err.empty() ? "cannot be read" : BareProblem(reply.err)));
  if (StartsWith(reply.out, "clean\n")) {
    if (fileBytes != nullptr) *fileBytes = std::strtoull(reply.out.c_str() + 6, nullptr, 10);
    return true;
  }
  if (reply.out == "unsure") return false;
  if (reply.out == "many") throw ImageProblem(TooManyFiles(what, bound));
  if (!StartsWith(reply.out, "refused\n")) throw ImageProblem(what + ": cannot be read");
  throw ImageProblem(what + ": a corrupt " + form.kind + " image: " + reply.out.substr(8));
}

std::string ProgramPath(const std::string& name, const std::string& package) {
  for (const char* folder : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"}) {
    std::string path = folder + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  throw ImageProblem("--image needs " + name + " (Debian's " + package + "), which is not installed");
}

namespace {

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
    if (!line.empty() && (banner.empty() || !StartsWith(line, banner))) return line;
  }
  return std::string();
}

}  // namespace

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

Progress::Progress(bool shown, const std::string& what) : shown_(shown), what_(what), start_(Clock::now()) {}

Progress::~Progress() {
  if (printed_) (void)WriteAll(STDERR_FILENO, "\r\033[K");
}

void Progress::Tick(const std::string& step) {
  if (!shown_) return;
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start_).count();
  if (seconds < 1 || seconds == lastShown_) return;
  lastShown_ = seconds;
  printed_ = true;
  (void)WriteAll(STDERR_FILENO, "\r\033[Kveltocust: " + EscapeLine(what_) + ": " + step + ", " +
                                    std::to_string(seconds) + " s");
}

namespace {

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
        if (Interrupted()) return false;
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
  if (Interrupted()) throw ImageProblem(what + ": interrupted");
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

// The row's extractor run on the image as RunStep runs a program.
void RunExtractor(const Extractor& extractor, std::vector<ViewMount> mounts, const std::string& what,
                  Progress& progress, const StepLimit& limit) {
  std::vector<std::string> argv{ProgramPath(extractor.program, extractor.package)};
  for (const char* const* argument = extractor.arguments; *argument != nullptr; ++argument) argv.push_back(*argument);
  RunStep(argv, std::move(mounts), extractor.banner, what, extractor.cause, progress, extractor.step, limit);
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
  UniqueFd output(memfd_create("e2fsck", MFD_CLOEXEC));
  if (!output) return std::nullopt;
  ProgramRun run = RunSandboxedProgram(ProgramView(ExtractorMounts(image, what)),
                                       {ProgramPath("e2fsck", "e2fsprogs"), "-f", "-n", "-v", kImageInside},
                                       [] { return !Interrupted(); }, /*writeLimit=*/1 << 20, output.get());
  if (run.status != 0 || lseek(output.get(), 0, SEEK_SET) != 0) return std::nullopt;
  // What e2fsck said is bounded by its write limit.
  std::string said = ReadAtMost(output.get(), /*maxBytes=*/1 << 20);
  unsigned long long regular = 0, folders = 0, links = 0, symbolic = 0, special = 0;
  bool seen = false;
  for (const auto& [words, count] : SummaryCounts(said)) {
    if (words == "regular file" || words == "regular files") regular = count, seen = true;
    if (words == "directory" || words == "directories") folders = count;
    if (words == "link" || words == "links") links = count;
    if (StartsWith(words, "symbolic link")) symbolic = count;
    for (const char* kind : {"character device file", "block device file", "fifo", "socket"}) {
      if (StartsWith(words, kind)) special += count;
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

// A program that could not write into the fresh folder of its own
// (ENOENT) failed for files taken from under it, not for the image, when
// the tree then holds fewer than it did (seen), or than a clean image
// holds: refused so.
void RefuseIfFilesWereTaken(int image, const ImageForm& form, int tree, unsigned long long files,
                            unsigned long long seen, const std::string& what) {
  Walked after;
  WalkTree(tree, 0, files, /*strip=*/false, after);
  if (after.error == 0 && after.files < seen) {
    RefuseRemoved(what, after.files, "where it held " + std::to_string(seen) + " before");
  }
  std::optional<unsigned long long> least = EntriesAtLeast(image, form, what);
  if (after.error == 0 && least && after.files < *least) RefuseRemoved(what, after.files, WhereCounted(form, *least));
}

// The tree an extractor wrote, walked whole once it is done: setuid and
// setgid bits stay out of the cache, and the bounds are checked once more;
// it holds at least the entries a walk found while the program ran
// (seen), and what the image holds.
void CheckWholeTree(int image, const ImageForm& form, int tree, const StepLimit& limit, unsigned long long files,
                    unsigned long long seen, const std::string& what, WriteBudget& budget) {
  Walked walked;
  WalkTree(tree, 0, files, /*strip=*/true, walked);
  budget.Spend(std::max(walked.bytes, walked.blocks));
  if (walked.files > files) throw ImageProblem(limit.overFiles);
  if (walked.blocks > limit.bytes) throw ImageProblem(limit.overBytes);
  if (walked.tooDeep) {
    throw ImageProblem(what + ": a tree deeper than " + std::to_string(kDepthLimit) + " folders, which the tool does not walk");
  }
  if (walked.error != 0) {
    std::string host = HostCause(std::strerror(walked.error));
    throw ImageProblem(what + ": cannot read the extracted tree: " + (host.empty() ? std::strerror(walked.error) : host));
  }
  if (walked.files < seen) {
    RefuseRemoved(what, walked.files, "where it held " + std::to_string(seen) + " before");
  }
  std::optional<unsigned long long> least = EntriesAtLeast(image, form, what);
  if (Interrupted()) throw ImageProblem(what + ": interrupted");
  if (least && walked.files < *least) RefuseRemoved(what, walked.files, WhereCounted(form, *least));
}

}  // namespace

// Extracts the raw image into tree, an empty folder the program sees as
// /out and nothing else of the cache. The tree is then checked whole: it
// holds at least the entries a walk found while the program ran (neither
// extractor removes what it wrote), and what the image holds as e2fsck
// counts it (ext4) or as many as the EROFS superblock counts inodes, less
// the root.
void ExtractRaw(int image, const ImageForm& form, int tree, const std::string& what, Progress& progress,
                WriteBudget& budget) {
  std::vector<ViewMount> mounts = ExtractorMounts(image, what, tree);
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
  UniqueFd counted(openat(tree, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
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
  // Files that take more than the step may write, or than the cache has
  // room for, are refused before they are written: the watch of the
  // cache's free space looks only every few milliseconds, and a fast
  // writer (compressed zeros expanded) on a busy machine outruns it.
  uint64_t fileBytes = 0;
  if (CheckNames(image, form, what, fileBound, /*offset=*/0, &fileBytes)) {
    if (fileBytes > room && room <= most) throw ImageProblem(limit.overRoom);
    if (fileBytes > most) throw ImageProblem(limit.overBytes);
  }
  try {
    RunExtractor(FindImageFormat(form.kind)->extractor, mounts, what, progress, limit);
  } catch (const ImageProblem& problem) {
    if (!Interrupted() && std::string_view(problem.what()).find(std::strerror(ENOENT)) != std::string_view::npos) {
      RefuseIfFilesWereTaken(image, form, counted.get(), files, counter.seen(), what);
    }
    throw;
  }
  CheckWholeTree(image, form, counted.get(), limit, files, counter.seen(), what, budget);
}

namespace {

[[noreturn]] void RefuseSuper(const std::string& what) {
  throw ImageProblem(what + ": a super image of dynamic partitions (super.img): give it without a TARGET, "
                            "--image FILE, and each partition goes to its own mount point");
}

}  // namespace

// A block device's first size bytes, copied into folder/raw.img by the
// tool itself (a device cannot be read through the sandbox's nodev
// mounts), and hashed as they are copied: the key is that of the very
// bytes then extracted, whatever is written to the device meanwhile, and
// the device is read once.
DeviceCopy CopyDevice(int device, unsigned long long size, int folder, const std::string& what, Progress& progress) {
  DeviceCopy copy;
  copy.raw = UniqueFd(openat(folder, "raw.img", O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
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
    ssize_t got = ReadSomeAt(device, chunk.data(), want, static_cast<off_t>(done));
    if (got < 0) throw ImageProblem(what + ": " + std::strerror(errno));
    if (got == 0) break;  // the device shrank: what was read is the image
    if (Interrupted()) throw ImageProblem(what + ": interrupted");
    size_t count = static_cast<size_t>(got);
    hash.Update(chunk.data(), count);
    // Zeros stay holes: a device's unused blocks cost the cache nothing.
    bool zeros = std::all_of(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(count),
                             [](unsigned char byte) { return byte == 0; });
    if (!zeros) {
      int error = WriteAllAt(copy.raw.get(), chunk.data(), count, static_cast<off_t>(done));
      if (error != 0) throw cannotWrite(error);
    }
    done += count;
    progress.Tick("copying the block device, " + Amount(done) + " of " + Amount(size));
  }
  if (ftruncate(copy.raw.get(), static_cast<off_t>(done)) != 0) throw cannotWrite(errno);
  copy.key = "b-" + Sha256::Hex(hash.Finish());
  return copy;
}

UniqueFd Unsparse(int image, int folder, const ImageForm& form, const std::string& what, Progress& progress,
                  WriteBudget& budget) {
  // simg2img writes the raw image in full, holes too: its size is the sparse header's.
  budget.Take(form.rawSize, "the raw image it expands to", what);
  RunExtractor(FindImageFormat("sparse")->extractor, ExtractorMounts(image, what, folder), what, progress,
               {form.rawSize + (1 << 20),
                what + ": an Android sparse image that writes more than the " + std::to_string(form.rawSize) +
                    " bytes its header gives",
                nullptr, ""});
  UniqueFd listed = OpenFolderAt(folder, ".");
  UniqueFd raw =
      listed ? UniqueFd(openat(listed.get(), "raw.img", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)) : UniqueFd();
  struct stat status;
  if (!raw || fstat(raw.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    throw ImageProblem(what + ": a truncated or corrupt Android sparse image (simg2img wrote no raw image)");
  }
  return raw;
}

std::string ExtractPartitionImage(int image, int partial, const std::string& what, Progress& progress,
                                  WriteBudget& budget, int unsparsed) {
  UniqueFd tree = MakeFolderAt(partial, "tree");
  if (!tree) throw ImageProblem(what + ": cannot make a folder in the cache: " + std::strerror(errno));
  UniqueFd raw;
  ImageForm form;
  try {
    form = Identify(image);
  } catch (const ImageProblem& problem) {
    throw ImageProblem(what + ": " + problem.message());
  }
  if (form.kind == "super") RefuseSuper(what);
  std::string kind;
  if (form.kind == "sparse") {
    struct stat status;
    if (unsparsed >= 0 && fstat(unsparsed, &status) == 0 && S_ISREG(status.st_mode) &&
        static_cast<unsigned long long>(status.st_size) == form.rawSize) {
      budget.Spend(form.rawSize);  // written once already, by the question that made the copy
      raw = UniqueFd(fcntl(unsparsed, F_DUPFD_CLOEXEC, 0));
    }
    if (!raw) {
      UniqueFd folder = MakeFolderAt(partial, "unsparsed");
      if (!folder) throw ImageProblem(what + ": cannot make a folder in the cache: " + std::strerror(errno));
      raw = Unsparse(image, folder.get(), form, what, progress, budget);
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
  raw = UniqueFd();
  (void)RemoveAt(partial, "unsparsed");
  return kind;
}

}  // namespace vctool
