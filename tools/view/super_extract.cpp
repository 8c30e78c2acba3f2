// Splitting a super image into its partitions, and extracting them.
#include "view/super_extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/strings.h"
#include "base/unique_fd.h"
#include "core/exit_status.h"
#include "view/extractor_paths.h"
#include "view/image_cache.h"
#include "view/image_format.h"
#include "view/image_problem.h"
#include "view/isolated.h"
#include "view/signal_guard.h"
#include "view/super_image.h"
#include "view/tree_walk.h"

namespace vctool {
namespace {

// Inside the sandbox, where the super image is /image and /out an empty
// folder of the cache: the metadata read and checked, and each partition
// of the slot that has a mount point copied out into /out/NAME.img. The
// reply's text is "kind ...", "slot X", then a line a partition: "part
// NAME" or "left NAME why".
// The partitions together may take what budget allows with room free.
Reply SplitSuperImage(char slot, const WriteBudget& budget, unsigned long long room) {
  UniqueFd fd = OpenImageInside();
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
    std::string path = std::string(kOutInside) + "/" + partition.name + ".img";
    UniqueFd out(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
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

// Inside the sandbox, where the super image is /image: its metadata read
// and checked, and the partitions of the slot that have mount points
// said where they lie, "part NAME OFFSET LENGTH", when each lies in one
// linear extent; "left NAME why" as the split says it; status 1 when
// they cannot all be read in place.
Reply LocateSuperPartitions(char slot) {
  // A super image as the extraction tells it: no other format's magic first.
  Reply identified = IdentifyInside(0, 0);
  if (identified.status != 0 || !StartsWith(identified.out, "super\n")) return {1, "", ""};
  UniqueFd fd = OpenImageInside();
  struct stat status;
  if (!fd || fstat(fd.get(), &status) != 0) return {1, "", ""};
  RawImage image;
  SuperLayout layout;
  std::string problem;
  if (!image.Open(fd.get(), static_cast<uint64_t>(status.st_size), problem) || image.sparse() ||
      !ReadSuperLayout(image, layout, problem)) {
    return {1, "", ""};
  }
  std::vector<SuperPartition> picked;
  std::string text = std::string("slot ") + PickSlot(layout, slot, picked) + "\n";
  unsigned long long copied = 0;
  for (const SuperPartition& partition : picked) {
    if (!IsMountedPartition(partition.name)) {
      text += "left " + partition.name + " not a partition with a mount point the tool knows\n";
      continue;
    }
    copied += partition.bytes();
    if (partition.extents.empty()) {
      text += "left " + partition.name + " empty: it has no extents\n";
      continue;
    }
    if (partition.extents.size() != 1 || partition.extents[0].zero) return {1, "", ""};
    const SuperExtent& extent = partition.extents[0];
    text += "part " + partition.name + " " + std::to_string(extent.firstSector * kSuperSectorSize) + " " +
            std::to_string(extent.sectors * kSuperSectorSize) + "\n";
  }
  return {0, text + "bytes " + std::to_string(copied) + "\n", ""};
}


// The copy of the partition name in splitFolder, identified and extracted
// into partial/NAME, then removed; returns its kind.
std::string ExtractCopiedPartition(int splitFolder, int partial, const std::string& name, const std::string& what,
                                   Progress& progress, WriteBudget& budget) {
  std::string partWhat = what + ", partition " + name;
  std::string imageName = name + ".img";
  UniqueFd partImage(openat(splitFolder, imageName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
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
  UniqueFd tree = MakeFolderAt(partial, name.c_str());
  if (!tree) throw ImageProblem(partWhat + ": cannot make a folder in the cache: " + std::strerror(errno));
  ExtractRaw(partImage.get(), partForm, tree.get(), partWhat, progress, budget);
  if (!StillAt(partial, name.c_str(), tree.get())) throw ImageProblem(partWhat + ": " + kTreeRemoved);
  partImage = UniqueFd();
  (void)RemoveAt(splitFolder, imageName.c_str());
  return partForm.kind;
}

}  // namespace

std::string SplitSuperInto(int image, int split, const std::string& what, char slot, const WriteBudget& budget) {
  ViewLayout view;
  view.mounts = ExtractorMounts(image, what, split);
  unsigned long long room = budget.Room();
  Reply reply = RunInView(view, [slot, &budget, room] { return SplitSuperImage(slot, budget, room); });
  if (Interrupted()) throw ImageProblem(what + ": interrupted");
  if (reply.status != 0) throw ImageProblem(what + ": " + (reply.err.empty() ? "cannot be read" : BareProblem(reply.err)));
  return reply.out;
}

std::optional<SuperInPlace> ReadSuperInPlace(int image, char slot) {
  ViewLayout view;
  view.mounts = ExtractorMounts(image, "the image");
  Reply reply = RunInView(view, [slot] { return LocateSuperPartitions(slot); });
  if (reply.status != 0 || Interrupted()) return std::nullopt;
  struct stat status;
  if (fstat(image, &status) != 0) return std::nullopt;
  uint64_t fileSize = static_cast<uint64_t>(status.st_size);
  // What the sandbox said is the image's words: taken only as the names
  // the tool knows and extents inside the file.
  SuperInPlace found;
  bool slotSaid = false;
  for (const auto& [word, rest] : RecordLines(reply.out)) {
    std::vector<std::string> fields = SplitWords(rest);
    if (word == "slot" && (rest == "a" || rest == "b")) {
      found.slot = rest[0];
      slotSaid = true;
    } else if (word == "bytes") {
      found.bytes = std::strtoull(rest.c_str(), nullptr, 10);
    } else if (word == "left") {
      size_t blank = rest.find(' ');
      found.leftOut.push_back(blank == std::string::npos ? rest : rest.substr(0, blank) + ": " + rest.substr(blank + 1));
    } else if (word == "part" && fields.size() == 3 && IsMountedPartition(fields[0])) {
      uint64_t offset = std::strtoull(fields[1].c_str(), nullptr, 10);
      uint64_t length = std::strtoull(fields[2].c_str(), nullptr, 10);
      if (length == 0 || offset > fileSize || length > fileSize - offset) return std::nullopt;
      found.partitions.push_back({fields[0], offset, length});
    } else {
      return std::nullopt;
    }
  }
  if (!slotSaid) return std::nullopt;
  return found;
}

std::string ExtractSuperImage(int image, int partial, const std::string& what, char slot, Progress& progress,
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
  UniqueFd split = MakeFolderAt(partial, "split");
  UniqueFd splitFolder = split ? OpenFolderAt(partial, "split") : UniqueFd();
  if (!splitFolder) throw ImageProblem(what + ": cannot make a folder in the cache: " + std::strerror(errno));
  std::string said = SplitSuperInto(image, split.get(), what, slot, budget);
  // Every copy counts before any is extracted: they are all there.
  for (const auto& [word, rest] : RecordLines(said)) {
    struct stat status;
    std::string imageName = rest + ".img";
    if (word == "part" && IsMountedPartition(rest) &&
        fstatat(splitFolder.get(), imageName.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
      budget.Spend(static_cast<unsigned long long>(status.st_size));
    }
  }
  std::string text;
  for (const auto& [word, rest] : RecordLines(said)) {
    if (word != "part") {
      text += word + " " + rest + "\n";
      continue;
    }
    // The name is one the tool knows (IsMountedPartition), never the image's own words.
    if (!IsMountedPartition(rest)) throw ImageProblem(what + ": cannot be read");
    std::string kind = ExtractCopiedPartition(splitFolder.get(), partial, rest, what, progress, budget);
    text += "part " + rest + " " + kind + "\n";
  }
  (void)RemoveAt(partial, "split");
  return text;
}

}  // namespace vctool
