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

#include "view/extract.h"
#include "view/image_format.h"
#include "view/signal_guard.h"
#include "view/super_extract.h"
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
  // Everything into partial; returns the record.
  std::function<std::string(int image, int partial, Progress& progress, WriteBudget& budget)> extract;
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
    std::string record = making.extract(copy.raw ? copy.raw.get() : opened.image.get(), partial, progress, budget);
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

}  // namespace

PreparedImage PrepareImage(const std::string& file, const std::string& what, bool shown) {
  EntryMaking<PreparedImage> making{kImageRecord, ReadImageEntry,
                                    [&what](int image, int partial, Progress& progress, WriteBudget& budget) {
                                      return ExtractPartitionImage(image, partial, what, progress, budget);
                                    }};
  return Prepare(file, what, shown, "", making);
}

PreparedSuper PrepareSuperImage(const std::string& file, const std::string& what, char slot, bool shown) {
  EntryMaking<PreparedSuper> making{kSuperRecord, ReadSuperEntry,
                                    [&what, slot](int image, int partial, Progress& progress, WriteBudget& budget) {
                                      return ExtractSuperImage(image, partial, what, slot, progress, budget);
                                    }};
  std::string keySuffix = std::string("-super-") + (slot == 0 ? "default" : std::string(1, slot));
  return Prepare(file, what, shown, keySuffix, making);
}

std::optional<UnextractedImage> FindUnextractedExt4(const std::string& file, const std::string& what) {
  OpenedImage opened = OpenImage(file, what, "");
  if (opened.isDevice) return std::nullopt;
  std::string entryPath = opened.cachePath + "/" + opened.key;
  if (FindEntry(opened.cache.get(), opened.key, entryPath, what, ReadImageEntry)) return std::nullopt;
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

}  // namespace vctool
