// Preparing an --image: the file opened once, a block device copied, and
// its entry found in the cache or made there, for either kind of entry.
#include "view/images.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <linux/fs.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/files.h"
#include "base/image_magic.h"
#include "base/strings.h"
#include "view/extract.h"
#include "view/image_format.h"
#include "view/isolated.h"
#include "view/signal_guard.h"
#include "view/super_extract.h"
#include "view/super_image.h"
#include "view/tree_walk.h"
#include "view/write_budget.h"

namespace vctool {
namespace {

// What every image begins with: the file opened once (every step reads
// this very file, whatever is put at its name meanwhile), its key, and
// the cache checked, its unfinished extractions reaped.
struct OpenedImage {
  UniqueFd image;
  bool isDevice = false;
  unsigned long long bytes = 0;  // what the file holds: the base of the bound on what it may make
  std::string key;  // a block device's is known once it is copied
  std::string cachePath;
  UniqueFd cache;
};

OpenedImage OpenImage(const std::string& file, const std::string& what, const std::string& keySuffix) {
  OpenedImage opened;
  // O_NONBLOCK: a FIFO named as the image is refused below, not waited on.
  opened.image = UniqueFd(open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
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

// How one kind of entry is made and read back: the two kinds differ in
// that alone.
template <class Prepared>
struct EntryMaking {
  const char* record;  // kImageRecord or kSuperRecord
  Prepared (*read)(UniqueFd entry, const std::string& entryPath);
  // Everything into partial; returns the record. cache and key: the
  // image's own, for what an earlier question kept of it.
  std::function<std::string(int image, int partial, Progress& progress, WriteBudget& budget, int cache,
                            const std::string& key)>
      extract;
};

// Finds the image's entry in the cache or makes it there (images.h).
template <class Prepared>
Prepared Prepare(const std::string& file, const std::string& what, bool shown, const std::string& keySuffix,
                 const EntryMaking<Prepared>& making) {
  SignalGuard signals;
  OpenedImage opened = OpenImage(file, what, keySuffix);
  Progress progress(shown, what);
  WriteBudget budget(opened.bytes, opened.cache.get(), opened.cachePath);
  std::optional<ScratchFolder> copyFolder;
  DeviceCopy copy = CopyIfDevice(opened, what, keySuffix, progress, budget, copyFolder);
  std::string entryPath = opened.cachePath + "/" + opened.key;
  if (std::optional<Prepared> found = FindEntry(opened.cache.get(), opened.key, entryPath, what, making.read)) {
    found->reused = true;
    return std::move(*found);
  }
  auto fill = [&](int partial, const std::string& partialPath) {
    std::string record = making.extract(copy.raw ? copy.raw.get() : opened.image.get(), partial, progress, budget,
                                        opened.cache.get(), opened.key);
    if (!WriteRecord(partial, making.record, record)) {
      throw ImageProblem("cannot write into " + partialPath + ": " + std::strerror(errno));
    }
  };
  UniqueFd placed = FillEntry(opened.cache, opened.cachePath, opened.key, what, fill);
  std::optional<Prepared> made;
  if (placed) {
    made = making.read(std::move(placed), entryPath);
  } else {
    made = FindEntry(opened.cache.get(), opened.key, entryPath, what, making.read);
  }
  if (!made) throw ImageProblem("cannot move the extracted image into " + entryPath + ": " + std::strerror(errno));
  return std::move(*made);
}

// An Android sparse image's raw copy: what simg2img made of it, kept in
// the cache under the image's key and kUnsparsedSuffix, so that only the
// first question about it pays for the unsparsing.
struct RawCopy {
  UniqueFd raw;   // the raw image, opened to be read
  UniqueFd held;  // its entry, locked
};

constexpr const char* kUnsparsedSuffix = "-unsparsed";
// A sparse super image's partitions of a slot, copied out as its
// extraction copies them: under the super image's key and this.
constexpr const char* kSplitSuffix = "-split";

// The raw image of a raw copy's entry, held; nothing when it holds none.
std::optional<RawCopy> RawOf(UniqueFd entry) {
  UniqueFd folder = entry ? OpenFolderAt(entry.get(), "unsparsed") : UniqueFd();
  UniqueFd raw =
      folder ? UniqueFd(openat(folder.get(), "raw.img", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)) : UniqueFd();
  struct stat status;
  if (!raw || fstat(raw.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return RawCopy{std::move(raw), std::move(entry)};
}

// The raw copy kept under key, held; nothing when there is none, or what
// is there is not one (an extraction then unsparses the image anew).
std::optional<RawCopy> OpenRawCopy(int cache, const std::string& key, const std::string& what) {
  try {
    return RawOf(OpenHeldEntry(cache, key, key, what));
  } catch (const ImageProblem&) {
    return std::nullopt;
  }
}

// What a super image's entry is kept under, past the file's key: one a slot.
std::string SuperKeySuffix(char slot) { return std::string("-super-") + (slot == 0 ? "default" : std::string(1, slot)); }

// Inside a sandbox that sees the sparse image at /image: whether what it
// expands to is an image the tool reads in part, ext4 or EROFS, its magic
// number read through the chunks in place; the reply's text names it.
// Only such a copy is worth making: the extraction of anything else
// unsparses it anew (and a sparse super image is split in place).
Reply HoldsReadableInside() {
  UniqueFd fd = OpenImageInside();
  struct stat status;
  if (!fd || fstat(fd.get(), &status) != 0) return {1, "", ""};
  RawImage image;
  std::string problem;
  if (!image.Open(fd.get(), static_cast<uint64_t>(status.st_size), problem)) return {1, "", ""};
  unsigned char ext4[2] = {};
  if (image.Read(kExt4MagicOffset, ext4, sizeof(ext4)) && Little16(ext4) == kExt4Magic) return {0, "ext4", ""};
  unsigned char erofs[4] = {};
  if (image.Read(kErofsSuperOffset, erofs, sizeof(erofs)) && Little32(erofs) == kErofsMagic) return {0, "EROFS", ""};
  return {1, "", ""};
}

// The raw copy of a sparse ext4 or EROFS image, found in the cache or made there;
// nothing where it is not one, or where the unsparsing fails (the
// extraction, doing the same, then says why). Its bytes are taken off the
// budget either way, as the extraction takes them, so that what reading
// it may write is what an extraction of it may.
std::optional<RawCopy> FindRawCopy(OpenedImage& opened, const ImageForm& form, const std::string& what,
                                   WriteBudget& budget) {
  std::string key = opened.key + kUnsparsedSuffix;
  if (std::optional<RawCopy> copy = OpenRawCopy(opened.cache.get(), key, what)) {
    struct stat status;
    if (fstat(copy->raw.get(), &status) != 0 || static_cast<unsigned long long>(status.st_size) != form.rawSize) {
      return std::nullopt;
    }
    budget.Spend(form.rawSize);
    return copy;
  }
  ViewLayout view;
  view.mounts = ExtractorMounts(opened.image.get(), "the image");
  // The reply is the sandbox's: only the two kinds the tool knows become
  // the record the cache lists.
  std::string held = RunInView(view, HoldsReadableInside).out;
  if (held != "ext4" && held != "EROFS") return std::nullopt;
  const std::string record = "unsparsed " + held;
  SignalGuard signals;
  try {
    Progress progress(isatty(STDERR_FILENO) != 0, what);
    UniqueFd placed = FillEntry(opened.cache, opened.cachePath, key, what, [&](int partial, const std::string& path) {
      UniqueFd unsparsed = MakeFolderAt(partial, "unsparsed");
      if (!unsparsed) throw ImageProblem(what + ": cannot make a folder in the cache: " + std::strerror(errno));
      (void)Unsparse(opened.image.get(), unsparsed.get(), form, what, progress, budget);
      if (!WriteRecord(partial, kImageRecord, record)) {
        throw ImageProblem("cannot write into " + path + ": " + std::strerror(errno));
      }
    });
    if (!placed) return OpenRawCopy(opened.cache.get(), key, what);
    return RawOf(std::move(placed));
  } catch (const ImageProblem&) {
    if (Interrupted()) throw;
    return std::nullopt;
  }
}

// A sparse super image's partitions of a slot with mount points, copied
// out (SplitSuperInto) into a cache entry of their own by the first
// question about it, which later ones read in part.
struct SplitCopy {
  UniqueFd split;    // the folder of the copies, NAME.img each
  std::string said;  // what the split said of them
  UniqueFd held;     // the entry, locked
};

constexpr const char* kSplitRecord = "said";

std::optional<SplitCopy> SplitOf(UniqueFd entry) {
  UniqueFd split = entry ? OpenFolderAt(entry.get(), "split") : UniqueFd();
  UniqueFd record = entry ? UniqueFd(openat(entry.get(), kSplitRecord, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC))
                          : UniqueFd();
  if (!split || !record) return std::nullopt;
  return SplitCopy{std::move(split), ReadAtMost(record.get(), /*maxBytes=*/4096), std::move(entry)};
}

// The copies of the sparse super image's partitions, found in the cache
// or made there; nothing where the split fails (the extraction, splitting
// it the same way, then says why).
std::optional<SplitCopy> FindSplitCopy(OpenedImage& opened, const std::string& what, char slot) {
  std::string key = opened.key + kSplitSuffix;
  std::string entryPath = opened.cachePath + "/" + key;
  try {
    if (std::optional<SplitCopy> found = SplitOf(OpenHeldEntry(opened.cache.get(), key, entryPath, what))) return found;
    SignalGuard signals;
    WriteBudget budget(opened.bytes, opened.cache.get(), opened.cachePath);
    UniqueFd placed = FillEntry(opened.cache, opened.cachePath, key, what, [&](int partial, const std::string& path) {
      UniqueFd split = MakeFolderAt(partial, "split");
      if (!split) throw ImageProblem(what + ": cannot make a folder in the cache: " + std::strerror(errno));
      std::string said = SplitSuperInto(opened.image.get(), split.get(), what, slot, budget);
      if (!WriteRecord(partial, kSplitRecord, said) || !WriteRecord(partial, kImageRecord, "split super")) {
        throw ImageProblem("cannot write into " + path + ": " + std::strerror(errno));
      }
    });
    if (!placed) return SplitOf(OpenHeldEntry(opened.cache.get(), key, entryPath, what));
    return SplitOf(std::move(placed));
  } catch (const ImageProblem&) {
    if (Interrupted()) throw;
    return std::nullopt;
  }
}

// Where each partition a question reads lies: the super image itself at
// an offset, or a copy of its own.
struct LocatedPartition {
  std::string name;
  UniqueFd image;
  uint64_t offset = 0;
  uint64_t length = 0;  // 0: the whole file
};

// Whether an EROFS image's files, written out in full, fit in what its
// extraction may write and in the cache's room: the extraction refuses one
// that does not before it writes a byte, and a reading in part leaves it
// to the extraction to say so.
bool WithinWhatExtractionWrites(const WriteBudget& budget, uint64_t fileBytes) {
  std::string bound;
  return fileBytes <= budget.Room() && fileBytes <= budget.StepLimit(bound);
}

}  // namespace

PreparedImage PrepareImage(const std::string& file, const std::string& what, bool shown) {
  // A sparse image's raw copy, made by a question read in part, serves
  // the extraction instead of a second unsparsing, and goes with it,
  // whether the extraction is made or refused: the entry holds the tree.
  auto extract = [&what](int image, int partial, Progress& progress, WriteBudget& budget, int cache,
                         const std::string& key) {
    std::string copyKey = key + kUnsparsedSuffix;
    std::string kind;
    {
      std::optional<RawCopy> copy = OpenRawCopy(cache, copyKey, what);
      try {
        kind = ExtractPartitionImage(image, partial, what, progress, budget, copy ? copy->raw.get() : -1);
      } catch (const ImageProblem&) {
        copy.reset();
        RemoveEntryUnlessInUse(cache, copyKey);
        throw;
      }
    }
    RemoveEntryUnlessInUse(cache, copyKey);
    RemoveEntryUnlessInUse(cache, key + kMemoSuffix);  // the extraction answers from now on
    return kind;
  };
  EntryMaking<PreparedImage> making{kImageRecord, ReadImageEntry, extract};
  return Prepare(file, what, shown, "", making);
}

PreparedSuper PrepareSuperImage(const std::string& file, const std::string& what, char slot, bool shown) {
  EntryMaking<PreparedSuper> making{kSuperRecord, ReadSuperEntry,
                                    [&what, slot](int image, int partial, Progress& progress, WriteBudget& budget,
                                                  int cache, const std::string& key) {
                                      // The partitions of a sparse one a question copied out serve
                                      // no more once it is extracted, or refused.
                                      std::string copyKey = key + kSplitSuffix;
                                      try {
                                        std::string record =
                                            ExtractSuperImage(image, partial, what, slot, progress, budget);
                                        RemoveEntryUnlessInUse(cache, copyKey);
                                        RemoveEntryUnlessInUse(cache, key + kMemoSuffix);
                                        return record;
                                      } catch (const ImageProblem&) {
                                        RemoveEntryUnlessInUse(cache, copyKey);
                                        throw;
                                      }
                                    }};
  return Prepare(file, what, shown, SuperKeySuffix(slot), making);
}

std::optional<UnextractedImage> FindUnextractedImage(const std::string& file, const std::string& what,
                                                     const DebugfsStarter* headStart) {
  OpenedImage opened = OpenImage(file, what, "");
  if (opened.isDevice) return std::nullopt;
  std::string entryPath = opened.cachePath + "/" + opened.key;
  if (FindEntry(opened.cache.get(), opened.key, entryPath, what, ReadImageEntry)) return std::nullopt;
  WriteBudget budget(opened.bytes, opened.cache.get(), opened.cachePath);
  // Once the image is known to be ext4, its debugfs makes its sandbox and
  // opens the image while the names are walked; it is asked nothing until
  // they pass.
  UnextractedImage early;
  auto startEarly = [&](const ImageForm& form) {
    if (form.kind != "ext4") return;
    try {
      early.scratch = std::make_unique<ScratchFolder>(opened.cache.get(), opened.cachePath);
      if (mkdirat(early.scratch->fd(), "dump-0", S_IRWXU) == 0) {
        early.dump = UniqueFd(openat(early.scratch->fd(), "dump-0", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      }
      std::string bound;
      if (early.dump) early.debugfs = (*headStart)(opened.image.get(), early.dump.get(), budget.StepLimit(bound));
    } catch (const ImageProblem&) {
    }
    if (!early.debugfs) {
      early.dump.reset();
      early.scratch.reset();
    }
  };
  // Identified and its names checked in one sandbox; the extraction says
  // why an image that cannot be identified is none.
  IdentifiedForReading identified;
  try {
    identified = headStart != nullptr ? IdentifyForReading(opened.image.get(), Files(budget).most, startEarly)
                                      : IdentifyForReading(opened.image.get(), Files(budget).most);
  } catch (const ImageProblem&) {
    return std::nullopt;
  }
  UnextractedImage found;
  found.kind = identified.form.kind;
  if (identified.form.kind == "sparse") {
    std::optional<RawCopy> copy = FindRawCopy(opened, identified.form, what, budget);
    if (!copy) return std::nullopt;
    try {
      identified = IdentifyForReading(copy->raw.get(), Files(budget).most);
    } catch (const ImageProblem&) {
      return std::nullopt;
    }
    found.image = std::move(copy->raw);
    found.held = std::move(copy->held);
    found.kind = "Android sparse " + identified.form.kind;
    found.spent = identified.form.rawSize;
  } else {
    found.image = std::move(opened.image);
  }
  const ImageForm& form = identified.form;
  FileBound files = Files(budget);
  bool readable = form.kind == "ext4" || form.kind == "EROFS";
  if (!readable || form.usedInodes > files.most || !identified.checked) return std::nullopt;
  // Refused here as the extraction refuses it: the two never answer apart,
  // and a refused image leaves nothing in the cache.
  uint64_t fileBytes = 0;
  try {
    if (!TakeNamesCheck(identified.names, form, what, files, &fileBytes)) return std::nullopt;
    if (form.kind == "EROFS" && !WithinWhatExtractionWrites(budget, fileBytes)) return std::nullopt;
  } catch (const ImageProblem&) {
    if (found.held) {
      found = UnextractedImage();
      RemoveEntryUnlessInUse(opened.cache.get(), opened.key + kUnsparsedSuffix);
    }
    throw;
  }
  std::string bound;
  found.writeLimit = budget.StepLimit(bound);
  found.key = opened.key;
  found.usedInodes = form.usedInodes;
  found.filesMost = files.most;
  found.fileBytes = fileBytes;
  found.cachePath = std::move(opened.cachePath);
  found.cache = std::move(opened.cache);
  found.scratch = std::move(early.scratch);
  found.dump = std::move(early.dump);
  found.debugfs = std::move(early.debugfs);
  return found;
}

std::optional<UnextractedSuper> FindUnextractedSuper(const std::string& file, const std::string& what, char slot) {
  std::string suffix = SuperKeySuffix(slot);
  OpenedImage opened = OpenImage(file, what, suffix);
  if (opened.isDevice) return std::nullopt;
  std::string entryPath = opened.cachePath + "/" + opened.key;
  if (FindEntry(opened.cache.get(), opened.key, entryPath, what, ReadSuperEntry)) return std::nullopt;
  try {
    // A raw one's metadata is read first, which tells a super image too; a
    // sparse one's partitions are copied out once, as its extraction
    // copies them, and read in part there.
    UnextractedSuper found;
    std::vector<LocatedPartition> located;
    unsigned long long copied = 0;  // what the extraction's split copies out
    if (std::optional<SuperInPlace> layout = ReadSuperInPlace(opened.image.get(), slot)) {
      found.slot = layout->slot;
      found.leftOut = std::move(layout->leftOut);
      copied = layout->bytes;
      for (const SuperInPlace::Partition& partition : layout->partitions) {
        located.push_back({partition.name, UniqueFd(fcntl(opened.image.get(), F_DUPFD_CLOEXEC, 0)), partition.offset,
                           partition.length});
      }
    } else {
      if (Identify(opened.image.get()).kind != "sparse") return std::nullopt;
      std::optional<SplitCopy> copy = FindSplitCopy(opened, what, slot);
      if (!copy) return std::nullopt;
      found.kind = "Android sparse super";
      found.held = std::move(copy->held);
      bool slotSaid = false;
      for (const auto& [word, rest] : RecordLines(copy->said)) {
        size_t blank = rest.find(' ');
        if (word == "slot" && (rest == "a" || rest == "b")) {
          found.slot = rest[0];
          slotSaid = true;
        } else if (word == "left") {
          found.leftOut.push_back(blank == std::string::npos ? rest : rest.substr(0, blank) + ": " + rest.substr(blank + 1));
        } else if (word == "part") {
          // The name is one the tool knows, never the image's own words.
          if (!IsMountedPartition(rest)) return std::nullopt;
          std::string imageName = rest + ".img";
          UniqueFd part(openat(copy->split.get(), imageName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
          struct stat status;
          if (!part || fstat(part.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
          copied += static_cast<unsigned long long>(status.st_size);
          located.push_back({rest, std::move(part), 0, 0});
        }
      }
      if (!slotSaid) return std::nullopt;
    }
    WriteBudget budget(opened.bytes, opened.cache.get(), opened.cachePath);
    // As the extraction counts its copies before it extracts any.
    if (!budget.Refusal(copied, "its partitions", budget.Room()).empty()) return std::nullopt;
    budget.Spend(copied);
    found.key = opened.key;
    found.copied = copied;
    for (const LocatedPartition& partition : located) {
      if (!partition.image) return std::nullopt;
    }
    // Every partition identified and its names walked at once, each in a
    // sandbox of its own; taken in order, as one after another would be.
    std::vector<IdentifiedTogether::Part> parts;
    for (const LocatedPartition& partition : located) {
      parts.push_back({partition.image.get(), partition.offset, partition.length});
    }
    IdentifiedTogether together(parts, Files(budget).most);
    for (size_t i = 0; i < located.size(); ++i) {
      LocatedPartition& partition = located[i];
      FileBound files = Files(budget);
      IdentifiedForReading identified = together.Take(i);
      const std::string& kind = identified.form.kind;
      uint64_t fileBytes = 0;
      if ((kind != "ext4" && kind != "EROFS") || !identified.checked ||
          !TakeNamesCheck(identified.names, identified.form, what, files, &fileBytes) ||
          (kind == "EROFS" && !WithinWhatExtractionWrites(budget, fileBytes))) {
        return std::nullopt;
      }
      UnextractedSuper::Partition part{partition.name, UnextractedImage()};
      part.image.image = std::move(partition.image);
      part.image.cache = UniqueFd(fcntl(opened.cache.get(), F_DUPFD_CLOEXEC, 0));
      if (!part.image.cache) return std::nullopt;
      part.image.kind = kind;
      part.image.offset = partition.offset;
      part.image.length = partition.length;
      part.image.cachePath = opened.cachePath;
      std::string bound;
      part.image.writeLimit = budget.StepLimit(bound);
      part.image.key = opened.key;
      part.image.usedInodes = identified.form.usedInodes;
      part.image.filesMost = files.most;
      part.image.fileBytes = fileBytes;
      found.partitions.push_back(std::move(part));
    }
    return found;
  } catch (const ImageProblem&) {
    // A partition refused, or any other cause: the extraction, in the
    // order it reads the image, says which.
    if (Interrupted()) throw;
    return std::nullopt;
  }
}

std::optional<RecalledImage> RecallImage(const std::string& file, const std::string& what, bool super, char slot) {
  try {
    OpenedImage opened = OpenImage(file, what, super ? SuperKeySuffix(slot) : "");
    if (opened.isDevice) return std::nullopt;
    std::string entryPath = opened.cachePath + "/" + opened.key;
    bool extracted = super ? FindEntry(opened.cache.get(), opened.key, entryPath, what, ReadSuperEntry).has_value()
                           : FindEntry(opened.cache.get(), opened.key, entryPath, what, ReadImageEntry).has_value();
    if (extracted) return std::nullopt;
    std::optional<Memo> memo = ReadMemo(opened.cache.get(), opened.key);
    // Copies made under another mask would not be the ones a reading makes now.
    if (!memo || memo->umask != CurrentUmask() || super != !memo->superKind.empty()) return std::nullopt;
    if (!super && (memo->images.size() != 1 || !memo->images.front().name.empty())) return std::nullopt;
    // The bounds the reading was checked under, as they are now: a cache
    // grown fuller leaves the question to the reading, which says what it
    // says.
    WriteBudget budget(opened.bytes, opened.cache.get(), opened.cachePath);
    if (super && !budget.Refusal(memo->spent, "its partitions", budget.Room()).empty()) return std::nullopt;
    budget.Spend(memo->spent);
    RecalledImage recalled;
    for (const MemoImage& part : memo->images) {
      FileBound files = Files(budget);
      if (part.usedInodes > files.most || part.filesMost > files.most) return std::nullopt;
      if (EndsWith(part.kind, "EROFS") && !WithinWhatExtractionWrites(budget, part.fileBytes)) return std::nullopt;
      std::string bound;
      recalled.writeLimits.push_back(budget.StepLimit(bound));
    }
    recalled.memo = std::move(*memo);
    recalled.file = std::move(opened.image);
    recalled.cache = std::move(opened.cache);
    recalled.cachePath = std::move(opened.cachePath);
    return recalled;
  } catch (const ImageProblem&) {
    return std::nullopt;  // the reading meets it too, and says it
  }
}

ScratchFolder::ScratchFolder(const UnextractedImage& image) : ScratchFolder(image.cache.get(), image.cachePath) {}

}  // namespace vctool
