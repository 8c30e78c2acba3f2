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

#include "base/bytes.h"
#include "base/image_magic.h"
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

// One copy an image file, whatever is asked of it: a super image's is
// read for either slot.
constexpr const char* kUnsparsedSuffix = "-unsparsed";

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

// Inside a sandbox that sees the sparse image at /image: what it expands
// to, "ext4" or "super", its magic number read through the chunks in
// place; status 1 for anything else. Only a copy of those is worth
// making: the extraction of anything else unsparses it anew.
Reply SparseHoldsInside() {
  UniqueFd fd = OpenImageInside();
  struct stat status;
  if (!fd || fstat(fd.get(), &status) != 0) return {1, "", ""};
  RawImage image;
  std::string problem;
  if (!image.Open(fd.get(), static_cast<uint64_t>(status.st_size), problem)) return {1, "", ""};
  unsigned char magic[4] = {};
  if (image.Read(kExt4MagicOffset, magic, 2) && Little16(magic) == kExt4Magic) return {0, "ext4", ""};
  if (image.Read(kSuperGeometryOffset, magic, 4) && Little32(magic) == kSuperGeometryMagic) return {0, "super", ""};
  return {1, "", ""};
}

// The raw copy of a sparse image of inner ("ext4" or "super"), found in
// the cache or made there under fileKey (the file's own key, whatever is
// asked of it) and kUnsparsedSuffix; nothing where it is not one, or
// where the unsparsing fails (the extraction then says why). Its bytes
// are taken off the budget either way, as the extraction of a sparse ext4
// image takes them, so that what reading it may write is what an
// extraction of it may.
std::optional<RawCopy> FindRawCopy(OpenedImage& opened, const std::string& fileKey, const ImageForm& form,
                                   const std::string& inner, const std::string& what, WriteBudget& budget) {
  std::string key = fileKey + kUnsparsedSuffix;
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
  if (RunInView(view, SparseHoldsInside).out != inner) return std::nullopt;
  SignalGuard signals;
  try {
    Progress progress(isatty(STDERR_FILENO) != 0, what);
    UniqueFd placed = FillEntry(opened.cache, opened.cachePath, key, what, [&](int partial, const std::string& path) {
      UniqueFd unsparsed = MakeFolderAt(partial, "unsparsed");
      if (!unsparsed) throw ImageProblem(what + ": cannot make a folder in the cache: " + std::strerror(errno));
      (void)Unsparse(opened.image.get(), unsparsed.get(), form, what, progress, budget);
      if (!WriteRecord(partial, kImageRecord, "unsparsed " + inner)) {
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
    return kind;
  };
  EntryMaking<PreparedImage> making{kImageRecord, ReadImageEntry, extract};
  return Prepare(file, what, shown, "", making);
}

PreparedSuper PrepareSuperImage(const std::string& file, const std::string& what, char slot, bool shown) {
  EntryMaking<PreparedSuper> making{kSuperRecord, ReadSuperEntry,
                                    [&what, slot](int image, int partial, Progress& progress, WriteBudget& budget,
                                                  int cache, const std::string& key) {
                                      // A sparse one is read in place: a raw copy a question made
                                      // serves no more once it is extracted, or refused.
                                      std::string suffix = SuperKeySuffix(slot);
                                      std::string copyKey = key.substr(0, key.size() - suffix.size()) + kUnsparsedSuffix;
                                      try {
                                        std::string record =
                                            ExtractSuperImage(image, partial, what, slot, progress, budget);
                                        RemoveEntryUnlessInUse(cache, copyKey);
                                        return record;
                                      } catch (const ImageProblem&) {
                                        RemoveEntryUnlessInUse(cache, copyKey);
                                        throw;
                                      }
                                    }};
  return Prepare(file, what, shown, SuperKeySuffix(slot), making);
}

std::optional<UnextractedImage> FindUnextractedExt4(const std::string& file, const std::string& what) {
  OpenedImage opened = OpenImage(file, what, "");
  if (opened.isDevice) return std::nullopt;
  std::string entryPath = opened.cachePath + "/" + opened.key;
  if (FindEntry(opened.cache.get(), opened.key, entryPath, what, ReadImageEntry)) return std::nullopt;
  WriteBudget budget(opened.bytes, opened.cache.get(), opened.cachePath);
  // Identified and its names checked in one sandbox; the extraction says
  // why an image that cannot be identified is none.
  IdentifiedForReading identified;
  try {
    identified = IdentifyForReading(opened.image.get(), Files(budget).most);
  } catch (const ImageProblem&) {
    return std::nullopt;
  }
  UnextractedImage found;
  found.kind = identified.form.kind;
  if (identified.form.kind == "sparse") {
    std::optional<RawCopy> copy = FindRawCopy(opened, opened.key, identified.form, "ext4", what, budget);
    if (!copy) return std::nullopt;
    try {
      identified = IdentifyForReading(copy->raw.get(), Files(budget).most);
    } catch (const ImageProblem&) {
      return std::nullopt;
    }
    found.image = std::move(copy->raw);
    found.held = std::move(copy->held);
    found.kind = "Android sparse " + identified.form.kind;
  } else {
    found.image = std::move(opened.image);
  }
  const ImageForm& form = identified.form;
  FileBound files = Files(budget);
  if (form.kind != "ext4" || form.usedInodes > files.most || !identified.checked) return std::nullopt;
  // Refused here as the extraction refuses it: the two never answer apart,
  // and a refused image leaves nothing in the cache.
  try {
    if (!TakeNamesCheck(identified.names, form, what, files)) return std::nullopt;
  } catch (const ImageProblem&) {
    if (found.held) {
      found = UnextractedImage();
      RemoveEntryUnlessInUse(opened.cache.get(), opened.key + kUnsparsedSuffix);
    }
    throw;
  }
  std::string bound;
  found.writeLimit = budget.StepLimit(bound);
  found.cachePath = std::move(opened.cachePath);
  found.cache = std::move(opened.cache);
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
    // sparse one is read in place from its raw copy, made once.
    UnextractedSuper found;
    UniqueFd raw;
    std::optional<SuperInPlace> layout = ReadSuperInPlace(opened.image.get(), slot);
    ImageForm form;
    if (!layout) form = Identify(opened.image.get());
    if (!layout && form.kind == "sparse") {
      WriteBudget copyBudget(opened.bytes, opened.cache.get(), opened.cachePath);
      std::string fileKey = opened.key.substr(0, opened.key.size() - suffix.size());
      std::optional<RawCopy> copy = FindRawCopy(opened, fileKey, form, "super", what, copyBudget);
      if (!copy) return std::nullopt;
      raw = std::move(copy->raw);
      found.held = std::move(copy->held);
      found.kind = "Android sparse super";
      layout = ReadSuperInPlace(raw.get(), slot);
    }
    if (!layout) return std::nullopt;
    int image = raw ? raw.get() : opened.image.get();
    WriteBudget budget(opened.bytes, opened.cache.get(), opened.cachePath);
    // As the extraction counts its copies before it extracts any.
    if (!budget.Refusal(layout->bytes, "its partitions", budget.Room()).empty()) return std::nullopt;
    budget.Spend(layout->bytes);
    found.slot = layout->slot;
    found.leftOut = std::move(layout->leftOut);
    for (const SuperInPlace::Partition& partition : layout->partitions) {
      FileBound files = Files(budget);
      IdentifiedForReading identified = IdentifyForReading(image, files.most, partition.offset, partition.length);
      if (identified.form.kind != "ext4" || !identified.checked ||
          !TakeNamesCheck(identified.names, identified.form, what, files)) {
        return std::nullopt;
      }
      UnextractedSuper::Partition part{partition.name, UnextractedImage()};
      part.image.image = UniqueFd(fcntl(image, F_DUPFD_CLOEXEC, 0));
      part.image.cache = UniqueFd(fcntl(opened.cache.get(), F_DUPFD_CLOEXEC, 0));
      if (!part.image.image || !part.image.cache) return std::nullopt;
      part.image.kind = "ext4";
      part.image.offset = partition.offset;
      part.image.cachePath = opened.cachePath;
      std::string bound;
      part.image.writeLimit = budget.StepLimit(bound);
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

ScratchFolder::ScratchFolder(const UnextractedImage& image) : ScratchFolder(image.cache.get(), image.cachePath) {}

}  // namespace vctool
