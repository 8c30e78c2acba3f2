// Reading ext4 images in part: a question about one path resolves it
// through the view name by name, asks debugfs (in the extractors' sandbox,
// through view/debugfs_protocol.h, at the image's offset in its file for a
// super image's partition) for the inodes and copies on the way, and
// builds a tree of just those, as an extraction would have made it.
#include "view/partial_image.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/strings.h"
#include "base/unique_fd.h"
#include "core/exit_status.h"
#include "core/sha256.h"
#include "output/text.h"
#include "view/debugfs_protocol.h"
#include "view/erofs_reader.h"
#include "view/extract.h"
#include "view/extractor_paths.h"
#include "view/image_format.h"
#include "view/images.h"
#include "view/partial_memo.h"
#include "view/program.h"

namespace vctool {
namespace {

// As many links as the kernel follows in one lookup; a longer chain is
// left to the extraction.
constexpr int kMostLinks = 40;
// Bounds on one reading: far more than a question needs, and what is past
// them is asked of the whole extraction.
constexpr size_t kMostSteps = 4096;
constexpr size_t kMostEntries = 4096;
constexpr int kMostRounds = 64;
constexpr size_t kMostRequestPath = 2048;
// A link target this long or longer is not taken as read whole: the
// extraction answers for it.
constexpr size_t kMostLinkTarget = 4096;

enum class Kind { kUnknown, kAbsent, kFolder, kFile, kLink };

// What the image holds at a path of its own, as its inode says; kAbsent
// for nothing there and for what an extraction leaves out (FIFOs, sockets,
// devices).
struct Entry {
  Kind kind = Kind::kUnknown;
  unsigned mode = 0;     // the permission bits
  unsigned long long size = 0;  // the low 32 bits of a file's size
  int slot = -1;         // the folder dump/N its copy (a file's, a link's) was written into
  std::string target;    // a link's
  bool reached = false;  // on the way of a path asked about: it goes into the tree
  bool placed = false;   // it is in the tree
  // From the memo of an earlier reading: a file's bytes (or a link's
  // target) held, and the bits its copy lay in the tree with.
  bool recalled = false;
  std::string bytes;
  unsigned placedMode = 0;
};

// A debugfs to be fed the rounds of a reading of the image (at offset
// of the file), its copies written into dump; not started when this
// machine gives it no terminal (then started() says so).
std::unique_ptr<ProgramSession> DebugfsSession(int image, const std::string& what, int dump, uint64_t offset,
                                               unsigned long long writeLimit) {
  std::string imageArgument = kDebugfsImage;
  if (offset != 0) imageArgument += "?offset=" + std::to_string(offset);
  auto session = std::make_unique<ProgramSession>();
  // Its stdout a terminal, it would page a long answer: no pager.
  (void)session->Start(ProgramView(ExtractorMounts(image, what, dump, "the scratch folder")),
                       {ProgramPath("debugfs", "e2fsprogs"), "-f", "-", imageArgument}, writeLimit,
                       {"DEBUGFS_PAGER=__none__"});
  return session;
}

struct PartImage {
  std::vector<std::string> at;  // the mount point's names: {"vendor"}; {} for a super image's system, the view's root
  std::string target;
  std::string file;
  std::string what;
  std::string partition;  // of a super image: its name; "" for a partition image
  std::string superKind;  // of a super image: "super" or "Android sparse super"
  char slot = 0;          // of a super image: the slot read
  UnextractedImage image;
  std::map<std::string, Entry> entries;  // by the path in the image: "/", "/etc", ...
  UniqueFd dump;                         // scratch/dump-I, what debugfs writes into
  UniqueFd tree;                         // scratch/tree-I, what the view shows
  std::string treePath;
  int slots = 0;
  int runs = 0;            // of debugfs or the EROFS reader over it
  bool memoHeld = false;   // its entries began from a memo
  std::vector<std::pair<std::string, std::string>> questions;  // its memo's (partial_memo.h)
  // What the next run of debugfs is to read.
  std::set<std::string> stats;
  std::set<std::string> dumps;
  // The one debugfs that reads every round of this image, once started;
  // for an EROFS image, the one sandbox of the tool's reader.
  std::unique_ptr<ProgramSession> debugfs;
  std::unique_ptr<ViewSession> reader;
  // Paths debugfs could not say anything of but "not found": asked ahead
  // below a file, or a corrupt inode. The reading is certain only while no
  // path needs them.
  std::set<std::string> failed;
};

// A folder of this machine in the view: the --root folder at /, or a --map
// folder at its target, both by their real paths as the view binds them.
struct HostFolder {
  std::vector<std::string> at;
  std::string target;
  std::string source;  // the real path
  UniqueFd fd;         // opened without following a link, for looking only
};

// What a folder of this machine holds at a path below it whose folders
// are plain (the walk got there name by name): its kind, a link's target.
struct HostEntry {
  Kind kind = Kind::kAbsent;
  std::string target;
  bool certain = true;
};

// A link's target, when read whole: nothing when it cannot be read, is
// empty, or is too long to be taken as whole.
std::optional<std::string> LinkTarget(int folder, const std::string& name) {
  std::optional<std::string> target = ReadLinkAt(folder, name);
  if (!target || target->empty() || target->size() >= kMostLinkTarget) return std::nullopt;
  return target;
}

HostEntry LookInHost(const HostFolder& host, const std::vector<std::string>& names, size_t from) {
  HostEntry entry;
  UniqueFd folder(openat(host.fd.get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (size_t i = from; folder && i + 1 < names.size(); ++i) {
    folder = UniqueFd(openat(folder.get(), names[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  struct stat status;
  if (!folder || fstatat(folder.get(), names.back().c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    entry.certain = errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG;
    return entry;
  }
  if (S_ISDIR(status.st_mode)) {
    entry.kind = Kind::kFolder;
  } else if (S_ISLNK(status.st_mode)) {
    entry.kind = Kind::kLink;
    std::optional<std::string> target = LinkTarget(folder.get(), names.back());
    entry.certain = target.has_value();
    entry.target = target.value_or("");
  } else {
    entry.kind = Kind::kFile;  // what holds nothing below it: a file, a FIFO, a device
  }
  return entry;
}

std::vector<std::string> Names(const std::string& path) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) names.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

std::string ImagePath(const std::vector<std::string>& names, size_t from) {
  std::string path;
  for (size_t i = from; i < names.size(); ++i) path += "/" + names[i];
  return path.empty() ? "/" : path;
}

// Whether the path of names is folder itself or lies below it.
bool IsUnder(const std::vector<std::string>& names, const std::vector<std::string>& folder) {
  if (names.size() < folder.size()) return false;
  for (size_t i = 0; i < folder.size(); ++i) {
    if (names[i] != folder[i]) return false;
  }
  return true;
}

Kind KindOfMode(unsigned mode) {
  switch (mode & 0xF000) {
    case 0x4000: return Kind::kFolder;
    case 0x8000: return Kind::kFile;
    case 0xA000: return Kind::kLink;
    default: return Kind::kAbsent;  // what an extraction leaves out
  }
}

std::string BaseName(const std::string& imagePath) { return imagePath.substr(imagePath.rfind('/') + 1); }

// A folder's permission bits as the extraction leaves them, setuid and
// setgid dropped.
mode_t WithoutSetIds(unsigned mode) { return mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID); }

// What debugfs sees besides the runtime folders: the image, the requests,
// and the folder it writes its copies into.
std::vector<ViewMount> DebugfsMounts(const PartImage& image, int requests) {
  std::vector<ViewMount> mounts =
      ExtractorMounts(image.image.image.get(), image.what, image.dump.get(), "the scratch folder");
  mounts.push_back({kDebugfsRequests, "the requests", false, false, requests});
  return mounts;
}

// All that fd holds from its start; nothing when it cannot be read.
std::optional<std::string> ReadWhole(int fd) {
  if (lseek(fd, 0, SEEK_SET) != 0) return std::nullopt;
  std::string said;
  char chunk[65536];
  for (;;) {
    ssize_t got = ReadSome(fd, chunk, sizeof(chunk));
    if (got < 0) return std::nullopt;
    if (got == 0) return said;
    said.append(chunk, static_cast<size_t>(got));
  }
}

// The bits fsck.erofs leaves out of what it writes: it keeps an entry's
// own only run as root, and otherwise makes each as the umask allows.
mode_t ErofsMask() {
  if (geteuid() == 0) return 0;
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

enum class Outcome { kDone, kNeed, kUnsure };

// Where a walk through the view is, name by name.
struct Walk {
  std::deque<std::string> pending;  // the names still to walk
  std::vector<std::string> at;      // a folder of the view
  int links = 0;
  size_t steps = 0;
  bool folder = false;  // it ends at a folder of an image
};

// What holds a path of the view: an image mounted at or above it, a
// folder of this machine, or neither (then onTheWay: a folder of the
// view's own, on the way to a mount point).
struct Holder {
  PartImage* image = nullptr;
  const HostFolder* host = nullptr;
  bool onTheWay = false;
};

class PartialReader {
 public:
  PartialReader(std::vector<PartImage> images, std::vector<HostFolder> hosts, ScratchFolder& scratch)
      : images_(std::move(images)), hosts_(std::move(hosts)), scratch_(scratch) {}

  // Reads what the paths need, in rounds of one debugfs run an image; false
  // where the reading cannot be certain.
  bool Read(const std::vector<std::string>& paths, const std::set<std::string>& noFolders, bool whole) {
    // The view shows each image's root, read with the rest; the policy's
    // sources alone need only the images they lie in.
    if (whole) {
      for (PartImage& image : images_) {
        if (image.entries.count("/") == 0) image.stats.insert("/");
      }
    }
    for (int round = 0; round < kMostRounds; ++round) {
      bool needed = false;
      for (const std::string& path : paths) {
        bool folder = false;
        Outcome outcome = Resolve(path, folder);
        if (outcome == Outcome::kUnsure) return false;
        if (outcome == Outcome::kNeed) needed = true;
        // A folder's size depends on the file system it is written to and
        // on all it holds: where it may be shown, the extraction answers.
        if (outcome == Outcome::kDone && folder && noFolders.count(path) != 0) return false;
      }
      for (PartImage& image : images_) needed = needed || !image.dumps.empty() || !image.stats.empty();
      if (!needed) return true;
      // Answering from memos alone, a reading needed is the memos' end.
      if (recallOnly_) return false;
      // Every image's reader is started at the first round that reads, so
      // that each starts while the others work (a super image's partitions).
      for (PartImage& image : images_) {
        if (IsErofs(image)) (void)StartErofsReader(image);
        else StartDebugfs(image);
      }
      for (PartImage& image : images_) {
        if (image.stats.empty() && image.dumps.empty()) continue;
        ++image.runs;
        if (!(IsErofs(image) ? RunErofsReader(image) : RunDebugfs(image))) return false;
      }
    }
    return false;
  }

  // Puts every entry reached into its image's tree, as an extraction
  // would have made it. False when the tree cannot be made.
  bool Place() {
    for (PartImage& image : images_) {
      if (!PlaceImage(image)) return false;
    }
    return true;
  }

  // Tells every debugfs fed several rounds that there are no more, so
  // that it ends while the question is asked.
  void EndRounds() {
    for (PartImage& image : images_) {
      if (image.debugfs) image.debugfs->EndRequests();
      if (image.reader) image.reader->End();
    }
  }

  // Whether every debugfs fed several rounds ended well, as a run of its
  // own must for its answers to count.
  bool RoundsEndedWell() {
    bool well = true;
    for (PartImage& image : images_) {
      // One started while the names were walked and never fed is no reading's.
      if (image.debugfs && image.debugfs->started() && image.runs > 0) well = image.debugfs->Finish() == 0 && well;
    }
    return well;
  }

  // Whether a sandbox of Layout() shows what is placed in the trees after
  // it was made: each tree is bound whole, unless a tree is the view's
  // root with mounts over it (the sandbox then makes the root's folder
  // anew from the entries it held, and a later one is not in it).
  bool TreesShownLive() const {
    for (const PartImage& image : images_) {
      if (image.at.empty() && images_.size() + hosts_.size() > 1) return false;
    }
    return true;
  }

  ViewLayout Layout() const {
    ViewLayout layout;
    for (const HostFolder& host : hosts_) {
      if (host.at.empty()) layout.base = host.source;
      else layout.mounts.push_back({host.target, host.source});
    }
    for (const PartImage& image : images_) {
      if (image.at.empty()) {
        layout.base = image.treePath;
        layout.baseFd = image.tree.get();
        layout.baseImage = {image.file, image.partition};
        continue;
      }
      layout.mounts.push_back({image.target, image.treePath, false, false, image.tree.get()});
      layout.images[layout.mounts.size() - 1] = {image.file, image.partition};
    }
    return layout;
  }

  // What a super image leaves out of the view, for Described.
  void LeaveOut(std::vector<std::string> leftOut) { leftOut_ = std::move(leftOut); }

  // No image is read: what the memos hold answers, or nothing does.
  void RecallOnly() { recallOnly_ = true; }

  // What a question of digest read past the policy's sources, as the
  // first image's memo keeps it; and that kept, the most recent last.
  std::optional<std::string> RecalledCandidates(const std::string& digest) const {
    for (const auto& [kept, words] : images_.front().questions) {
      if (kept == digest) return words;
    }
    return std::nullopt;
  }
  void KeepCandidates(const std::string& digest, const std::string& words) {
    std::vector<std::pair<std::string, std::string>>& questions = images_.front().questions;
    questions.erase(std::remove_if(questions.begin(), questions.end(),
                                   [&digest](const auto& each) { return each.first == digest; }),
                    questions.end());
    if (words.size() > kMemoQuestionBytes) return;
    questions.emplace_back(digest, words);
    if (questions.size() > kMemoQuestions) questions.erase(questions.begin());
  }

  // What each image's reading learned, for its memo (partial_memo.h): one
  // memo a key, a super image's partitions in one.
  // superSpent: what a super image's split took off the budget first.
  std::vector<Memo> Memos(const std::string& superKind, char slot, const std::vector<std::string>& leftOut,
                          unsigned long long superSpent) const {
    std::vector<Memo> memos;
    for (const PartImage& image : images_) {
      if (image.image.key.empty()) continue;
      if (memos.empty() || memos.back().key != image.image.key) {
        Memo memo;
        memo.key = image.image.key;
        memo.umask = CurrentUmask();
        memo.superKind = image.partition.empty() ? "" : superKind;
        memo.slot = image.partition.empty() ? 0 : slot;
        if (!image.partition.empty()) memo.leftOut = leftOut;
        memo.spent = image.partition.empty() ? image.image.spent : superSpent;
        memo.questions = image.questions;
        memos.push_back(std::move(memo));
      }
      memos.back().images.push_back(MemoOf(image));
    }
    return memos;
  }

  std::string Described() const {
    bool rooted = !hosts_.empty() && hosts_.front().at.empty();
    const PartImage* system = nullptr;
    const PartImage* super = nullptr;
    for (const PartImage& image : images_) {
      if (image.at.empty()) system = &image;
      if (!image.partition.empty()) super = &image;
    }
    std::string lines;
    if (system != nullptr) {
      lines = "veltocust: view: / is " + PartWords(*system);
    } else if (super != nullptr) {
      lines = "veltocust: view: / is empty: the super image " + ShowText(super->file) + " has no system partition\n";
    } else {
      lines = "veltocust: view: / is " +
              (rooted ? ShowText(hosts_.front().source) + " (--root)"
                      : std::string("empty but for the maps and images (--root / adds this machine's own root)")) +
              "\n";
    }
    for (const HostFolder& host : hosts_) {
      if (!host.at.empty()) lines += "veltocust: view: " + ShowText(host.target) + " is " + ShowText(host.source) + " (--map)\n";
    }
    for (const PartImage& image : images_) {
      if (!image.at.empty()) lines += "veltocust: view: " + ShowText(image.target) + " is " + PartWords(image);
    }
    for (const std::string& left : leftOut_) {
      lines += "veltocust: view: left out of the super image: " + ShowText(left) + "\n";
    }
    return lines;
  }

 private:
  // Follows path through the view as the kernel will, name by name, from
  // what the images are known to hold; notes what is still to be read.
  // folder: it ends at a folder.
  Outcome Resolve(const std::string& path, bool& folder) {
    Walk walk;
    for (std::string& name : Names(path)) walk.pending.push_back(std::move(name));
    Outcome outcome = WalkOn(walk);
    folder = walk.folder;
    return outcome;
  }

  Outcome WalkOn(Walk& walk) {
    while (!walk.pending.empty()) {
      if (++walk.steps > kMostSteps) return Outcome::kUnsure;
      std::string name = std::move(walk.pending.front());
      walk.pending.pop_front();
      if (name == ".") continue;
      if (name == "..") {
        if (!walk.at.empty()) walk.at.pop_back();
        continue;
      }
      std::vector<std::string> next = walk.at;
      next.push_back(name);
      Holder holder = HolderOf(next);
      std::optional<Outcome> ended;
      if (holder.image == nullptr && (holder.host == nullptr || next.size() == holder.host->at.size())) {
        walk.folder = false;
        if (!holder.onTheWay && holder.host == nullptr) return Outcome::kDone;
        walk.at = std::move(next);
      } else if (holder.image == nullptr) {
        ended = StepInHost(*holder.host, std::move(next), walk);
      } else {
        ended = StepInImage(*holder.image, name, std::move(next), walk);
      }
      if (ended) return *ended;
    }
    return Outcome::kDone;
  }

  Holder HolderOf(const std::vector<std::string>& path) {
    Holder holder;
    // The deepest mount point wins: a super image's partitions lie over its system, at the root.
    for (PartImage& each : images_) {
      if (IsUnder(path, each.at)) {
        if (holder.image == nullptr || holder.image->at.size() < each.at.size()) holder.image = &each;
      } else if (IsUnder(each.at, path)) {
        holder.onTheWay = true;
      }
    }
    for (const HostFolder& each : hosts_) {
      if (each.at.empty()) continue;
      if (IsUnder(path, each.at)) holder.host = &each;
      else if (IsUnder(each.at, path)) holder.onTheWay = true;
    }
    if (holder.image == nullptr && holder.host == nullptr && !holder.onTheWay && !hosts_.empty() &&
        hosts_.front().at.empty()) {
      holder.host = &hosts_.front();  // the --root folder
    }
    return holder;
  }

  // A step to next below a folder of this machine; the outcome when the
  // walk ends there.
  static std::optional<Outcome> StepInHost(const HostFolder& host, std::vector<std::string> next, Walk& walk) {
    HostEntry entry = LookInHost(host, next, host.at.size());
    if (!entry.certain) return Outcome::kUnsure;
    walk.folder = false;  // a folder of this machine is the same either way
    if (entry.kind == Kind::kFolder) {
      walk.at = std::move(next);
      return std::nullopt;
    }
    if (entry.kind != Kind::kLink) return Outcome::kDone;
    return FollowLink(entry.target, walk);
  }

  // A step to next (its last name name) in an image; the outcome when the
  // walk ends there, or must wait for debugfs.
  std::optional<Outcome> StepInImage(PartImage& image, const std::string& name, std::vector<std::string> next,
                                     Walk& walk) {
    std::string imagePath = ImagePath(next, image.at.size());
    if (imagePath.size() > kMostRequestPath) return Outcome::kUnsure;
    // The mount point itself is the image's root, a name of the view. The
    // EROFS reader takes any name; a debugfs request only a plain one.
    if (next.size() > image.at.size() && !IsErofs(image) && !PlainRequestName(name)) return Outcome::kUnsure;
    auto found = image.entries.find(imagePath);
    if (image.failed.count(imagePath) != 0) return Outcome::kUnsure;
    if (found == image.entries.end() || found->second.kind == Kind::kUnknown) {
      AskStat(image, imagePath, walk.pending);
      return Outcome::kNeed;
    }
    Entry& entry = found->second;
    if (!entry.reached) {
      entry.reached = true;
      if (++reached_ > kMostEntries) return Outcome::kUnsure;
    }
    switch (entry.kind) {
      case Kind::kUnknown:
      case Kind::kAbsent:
        walk.folder = false;
        return Outcome::kDone;
      case Kind::kFolder:
        walk.folder = true;
        walk.at = std::move(next);
        return std::nullopt;
      case Kind::kFile:
        walk.folder = false;
        // Past what reading may write: the extraction says what it says of it.
        if (entry.size > image.image.writeLimit) return Outcome::kUnsure;
        if (entry.slot < 0 && !entry.recalled) {
          image.dumps.insert(imagePath);
          return Outcome::kNeed;
        }
        return Outcome::kDone;  // and below it, nothing (ENOTDIR)
      case Kind::kLink:
        if (entry.slot < 0 && !entry.recalled) {
          image.dumps.insert(imagePath);
          return Outcome::kNeed;
        }
        walk.folder = false;
        return FollowLink(entry.target, walk);
    }
    return Outcome::kDone;
  }

  // Puts a link's target before the names still to walk, from the view's
  // root or the link's folder; the outcome when the walk ends at it.
  static std::optional<Outcome> FollowLink(const std::string& target, Walk& walk) {
    if (target.empty()) return Outcome::kUnsure;
    // Every link the kernel follows before it gives up (ELOOP) is read already.
    if (++walk.links > kMostLinks) return Outcome::kDone;
    std::vector<std::string> names = Names(target);
    walk.pending.insert(walk.pending.begin(), names.begin(), names.end());
    if (target[0] == '/') walk.at.clear();
    return std::nullopt;
  }

  // Asks for imagePath, and for the names that follow it as if each were a
  // folder: a path of plain folders is read in one run. What lies past a
  // link is never taken from these (debugfs follows links from the
  // image's own root): an entry is used only once its way is known.
  void AskStat(PartImage& image, const std::string& imagePath, const std::deque<std::string>& pending) {
    image.stats.insert(imagePath);
    std::string ahead = imagePath == "/" ? "" : imagePath;
    for (const std::string& name : pending) {
      if (name == "." || name == ".." || !PlainRequestName(name)) break;
      ahead += "/" + name;
      if (ahead.size() > kMostRequestPath) break;
      if (image.entries.count(ahead) == 0) image.stats.insert(ahead);
    }
  }

  // One round of debugfs over the image: the inodes in stats, copies of
  // the files and links in dumps, each into a slot folder of its own.
  // Every round is fed to one debugfs, started at the first; where this
  // machine cannot give it a terminal, each round runs one of its own.
  bool RunDebugfs(PartImage& image) {
    DebugfsAsk ask;
    ask.inodes = image.stats;
    for (const std::string& path : image.dumps) {
      int slot = image.slots++;
      if (mkdirat(image.dump.get(), std::to_string(slot).c_str(), 0700) != 0) return false;
      ask.copies.emplace_back(path, slot);
    }
    std::string requests = DebugfsRequestText(DebugfsRequests(ask));
    std::string said;
    std::string errors;
    if (!AskDebugfs(image, requests, said, errors)) return false;
    std::optional<DebugfsAnswer> answer = ReadDebugfsAnswer(ask, said, errors, image.failed);
    if (!answer) return false;
    TakeAnswer(image, *answer);
    for (const auto& [path, slot] : ask.copies) {
      if (!ReadDump(image, path, slot)) return false;
    }
    image.stats.clear();
    image.dumps.clear();
    return true;
  }

  // The debugfs that reads every round of the image, started once.
  static void StartDebugfs(PartImage& image) {
    if (image.debugfs) return;
    image.debugfs = DebugfsSession(image.image.image.get(), image.what, image.dump.get(), image.image.offset,
                                   image.image.writeLimit);
  }

  // debugfs's stdout and stderr for a round of requests.
  bool AskDebugfs(PartImage& image, const std::string& requests, std::string& said, std::string& errors) {
    // A partition of a super image is read where it lies, as debugfs takes it: "FILE?offset=N".
    std::string imageArgument = kDebugfsImage;
    if (image.image.offset != 0) imageArgument += "?offset=" + std::to_string(image.image.offset);
    std::string debugfs = ProgramPath("debugfs", "e2fsprogs");
    StartDebugfs(image);
    if (image.debugfs->started()) {
      return image.debugfs->Exchange(requests + kDebugfsRoundEnd + "\n", kDebugfsRoundEndLine, said, errors);
    }
    UniqueFd requestFile = WriteRequestFile(requests);
    UniqueFd output(memfd_create("debugfs", MFD_CLOEXEC));
    if (!requestFile || !output) return false;
    ProgramRun run = RunSandboxedProgram(ProgramView(DebugfsMounts(image, requestFile.get())),
                                         {debugfs, "-f", kDebugfsRequests, imageArgument}, {},
                                         image.image.writeLimit, output.get());
    if (run.status != 0 || run.overLimit) return false;
    std::optional<std::string> out = ReadWhole(output.get());
    if (!out) return false;
    said = std::move(*out);
    errors = std::move(run.errors);
    return true;
  }

  static bool IsErofs(const PartImage& image) {
    return image.image.kind == "EROFS" || image.image.kind == "Android sparse EROFS";
  }

  // One run of the tool's own EROFS reader over the image, in the
  // extractors' sandbox (the image at /image, the dump folder at /out), as
  // one of debugfs: the inodes in stats, and copies of the files and links
  // in dumps, each into a slot folder of its own. Any layout the reader
  // does not read, or an image it cannot read soundly, leaves the
  // question to the extraction.
  bool RunErofsReader(PartImage& image) {
    std::vector<std::pair<std::string, int>> copies;
    for (const std::string& path : image.dumps) {
      int slot = image.slots++;
      if (mkdirat(image.dump.get(), std::to_string(slot).c_str(), 0700) != 0) return false;
      copies.emplace_back(path, slot);
    }
    std::optional<Reply> said = AskErofsReader(image, copies);
    if (!said) return false;
    if (said->status != 0) return false;
    // Records of NUL-ended fields: "i", path, mode, size; "a", path (nothing
    // there); "f", path (nothing certain: below a file, or a special file).
    std::vector<std::string> fields = Split(said->out, '\0');
    if (fields.empty() || !fields.back().empty()) return false;
    fields.pop_back();
    for (size_t i = 0; i < fields.size();) {
      const std::string& tag = fields[i];
      if (tag == "i" && i + 3 < fields.size()) {
        unsigned mode = static_cast<unsigned>(std::strtoul(fields[i + 2].c_str(), nullptr, 10));
        Entry& entry = image.entries[fields[i + 1]];
        entry.kind = KindOfMode(mode);
        entry.mode = mode & 07777;
        entry.size = std::strtoull(fields[i + 3].c_str(), nullptr, 10);
        i += 4;
      } else if (tag == "a" && i + 1 < fields.size()) {
        image.entries[fields[i + 1]].kind = Kind::kAbsent;
        i += 2;
      } else if (tag == "f" && i + 1 < fields.size()) {
        image.failed.insert(fields[i + 1]);
        i += 2;
      } else {
        return false;
      }
    }
    for (const auto& [path, slot] : copies) {
      if (!ReadDump(image, path, slot)) return false;
    }
    image.stats.clear();
    image.dumps.clear();
    return true;
  }

  // The one sandbox of the reader for every round of the image, started
  // once; false when it cannot be made.
  static bool StartErofsReader(PartImage& image) {
    if (image.reader) return image.reader->started();
    image.reader = std::make_unique<ViewSession>();
    ViewLayout view;
    view.mounts = ExtractorMounts(image.image.image.get(), image.what, image.dump.get(), "the scratch folder");
    uint64_t offset = image.image.offset;
    uint64_t length = image.image.length;
    unsigned long long writeLimit = image.image.writeLimit;
    mode_t mask = ErofsMask();
    unsigned long long written = 0;
    auto serve = [offset, length, writeLimit, mask, written](const std::string& request) mutable {
      std::set<std::string> stats;
      std::vector<std::pair<std::string, int>> asked;
      std::vector<std::string> fields = Split(request, '\0');
      for (size_t i = 0; i + 1 < fields.size();) {
        if (fields[i] == "s") {
          stats.insert(fields[i + 1]);
          i += 2;
        } else if (fields[i] == "c" && i + 2 < fields.size()) {
          asked.emplace_back(fields[i + 1], std::atoi(fields[i + 2].c_str()));
          i += 3;
        } else {
          return Reply{1, "", ""};
        }
      }
      return ReadErofsInside(stats, asked, offset, length, writeLimit, mask, written);
    };
    return image.reader->Start(view, serve);
  }

  // A round of the reader: one child in the extractors' sandbox answers
  // every round of the image's reading, each asked as NUL-ended fields
  // ("s", path: an entry asked; "c", path, slot: a copy to write).
  static std::optional<Reply> AskErofsReader(PartImage& image, const std::vector<std::pair<std::string, int>>& copies) {
    if (!StartErofsReader(image)) return std::nullopt;
    std::string request;
    auto field = [&request](const std::string& text) { request += text + std::string(1, '\0'); };
    for (const std::string& path : image.stats) {
      field("s");
      field(path);
    }
    for (const auto& [path, slot] : copies) {
      field("c");
      field(path);
      field(std::to_string(slot));
    }
    return image.reader->Ask(request);
  }

  // Inside the sandbox: the entry at an image path, walked name by name
  // from the root; nothing when a name on the way is not there (absent),
  // or is not a folder (below set).
  static std::optional<ErofsEntry> FindErofs(const ErofsReader& reader, const std::string& imagePath, bool& below) {
    below = false;
    ErofsEntry at = reader.Root();
    std::vector<std::string> names = Names(imagePath);
    for (size_t i = 0; i < names.size(); ++i) {
      if (at.kind != ErofsEntry::Kind::kFolder) {
        below = true;
        return std::nullopt;
      }
      std::optional<ErofsEntry> next = reader.Lookup(at, names[i]);
      if (!next) return std::nullopt;
      at = *next;
    }
    return at;
  }

  // written: what the copies of the reading's earlier rounds wrote.
  static Reply ReadErofsInside(const std::set<std::string>& stats, const std::vector<std::pair<std::string, int>>& copies,
                               uint64_t offset, uint64_t length, unsigned long long writeLimit, mode_t mask,
                               unsigned long long& written) {
    try {
      UniqueFd fd = OpenImageInside();
      struct stat status;
      if (!fd || fstat(fd.get(), &status) != 0) return {1, "", ""};
      uint64_t fileBytes = static_cast<uint64_t>(status.st_size);
      if (offset > fileBytes) return {1, "", ""};
      ErofsReader reader(fd.get(), offset, length != 0 ? std::min(length, fileBytes - offset) : fileBytes - offset);
      std::string out;
      auto field = [&out](const std::string& text) { out += text + std::string(1, '\0'); };
      for (const std::string& path : stats) {
        bool below = false;
        std::optional<ErofsEntry> entry = FindErofs(reader, path, below);
        if (entry && entry->kind == ErofsEntry::Kind::kOther) below = true;
        if (below) {
          field("f");
          field(path);
        } else if (!entry) {
          field("a");
          field(path);
        } else {
          field("i");
          field(path);
          field(std::to_string(entry->mode));
          field(std::to_string(entry->size));
        }
      }
      UniqueFd out_(open(kOutInside, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!out_) return {1, "", ""};
      for (const auto& [path, slot] : copies) {
        bool below = false;
        std::optional<ErofsEntry> entry = FindErofs(reader, path, below);
        if (!entry) return {1, "", ""};
        UniqueFd folder(openat(out_.get(), std::to_string(slot).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder) return {1, "", ""};
        std::string name = BaseName(path);
        if (entry->kind == ErofsEntry::Kind::kLink) {
          std::string target = reader.LinkTarget(*entry);
          if (target.find('\0') != std::string::npos || symlinkat(target.c_str(), folder.get(), name.c_str()) != 0) {
            return {1, "", ""};
          }
        } else if (entry->kind == ErofsEntry::Kind::kFile) {
          // What all the copies of one reading write is bounded as an extraction is.
          if (entry->size > writeLimit - written) return {1, "", ""};
          std::string bytes = reader.ReadFile(*entry, writeLimit - written);
          written += bytes.size();
          UniqueFd file(openat(folder.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
          if (!file || WriteAll(file.get(), bytes) != 0 || fchmod(file.get(), entry->mode & 07777 & ~mask) != 0) {
            return {1, "", ""};
          }
        } else {
          return {1, "", ""};
        }
      }
      return {0, out, ""};
    } catch (const ErofsError&) {
      return {1, "", ""};
    }
  }

  // The requests in a new file of the scratch folder, opened again to be
  // read only; nothing when it cannot be written.
  UniqueFd WriteRequestFile(const std::string& text) {
    std::string requestName = "requests-" + std::to_string(runs_++);
    UniqueFd written(
        openat(scratch_.fd(), requestName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!written || WriteAll(written.get(), text) != 0) return UniqueFd();
    return UniqueFd(openat(scratch_.fd(), requestName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  }

  // What debugfs said of the inodes, into the image's entries.
  static void TakeAnswer(PartImage& image, const DebugfsAnswer& answer) {
    image.failed.insert(answer.failed.begin(), answer.failed.end());
    for (const auto& [path, facts] : answer.inodes) {
      Entry& entry = image.entries[path];
      entry.kind = KindOfMode(facts.mode);
      entry.mode = facts.mode & 07777;
      entry.size = facts.size;
    }
    for (const std::string& path : answer.absent) image.entries[path].kind = Kind::kAbsent;
  }

  // What rdump wrote of a file or a link, in dump/N: of the kind its inode
  // gave; a link's target read back as it will be in the tree.
  static bool ReadDump(PartImage& image, const std::string& path, int slot) {
    Entry& entry = image.entries[path];
    std::string slotName = std::to_string(slot);
    UniqueFd folder(openat(image.dump.get(), slotName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status;
    std::string name = BaseName(path);
    if (!folder || fstatat(folder.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (entry.kind == Kind::kFile && !S_ISREG(status.st_mode)) return false;
    if (entry.kind == Kind::kLink) {
      if (!S_ISLNK(status.st_mode)) return false;
      std::optional<std::string> target = LinkTarget(folder.get(), name);
      if (!target) return false;
      entry.target = std::move(*target);
    }
    entry.slot = slot;
    return true;
  }

  // Opens the folder of the tree at an image path of plain folders.
  static UniqueFd OpenInTree(const PartImage& image, const std::string& imagePath) {
    UniqueFd folder(openat(image.tree.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const std::string& name : Names(imagePath)) {
      if (!folder) break;
      folder = UniqueFd(openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return folder;
  }

  // Folders as the extraction leaves them: the image's permission bits
  // less setuid and setgid, open to their owner; files and links as rdump
  // (or the EROFS reader) wrote them, files less setuid and setgid; the
  // root as rdump leaves its target folder, with the root's own bits less
  // setuid and setgid, or as fsck.erofs does, with all of them.
  static bool PlaceImage(PartImage& image) {
    auto root = image.entries.find("/");
    // Nothing read of it yet (the policy's sources lie elsewhere): an empty folder.
    if (root == image.entries.end()) return fchmod(image.tree.get(), S_IRWXU) == 0;
    if (root->second.kind != Kind::kFolder) return false;
    if (fchmod(image.tree.get(), S_IRWXU) != 0) return false;
    root->second.placed = true;
    for (auto& [path, entry] : image.entries) {
      if (!entry.reached || entry.placed || path == "/") continue;
      if (!PlaceEntry(image, path, entry)) return false;
    }
    // The folders' own bits last, deepest first, the root's at the end.
    for (auto each = image.entries.rbegin(); each != image.entries.rend(); ++each) {
      const auto& [path, entry] = *each;
      if (!entry.placed || entry.kind != Kind::kFolder || path == "/") continue;
      size_t cut = path.rfind('/');
      UniqueFd parent = OpenInTree(image, path.substr(0, cut));
      mode_t wanted = WithoutSetIds(entry.mode & ~(IsErofs(image) ? ErofsMask() : 0)) | S_IRWXU;
      if (!parent || fchmodat(parent.get(), path.substr(cut + 1).c_str(), wanted, 0) != 0) return false;
    }
    // fsck.erofs gives the folder it extracts into the root's own bits,
    // setuid and setgid too (the extraction strips them only below it).
    mode_t rootMode = IsErofs(image) ? root->second.mode & 07777 & ~ErofsMask() : WithoutSetIds(root->second.mode);
    (void)fchmod(image.tree.get(), rootMode);
    return true;
  }

  // A folder made anew, or a file or a link moved from its slot; what an
  // extraction leaves out stays out. False when the tree cannot be made.
  static bool PlaceEntry(const PartImage& image, const std::string& path, Entry& entry) {
    size_t cut = path.rfind('/');
    UniqueFd parent = OpenInTree(image, path.substr(0, cut));
    std::string name = path.substr(cut + 1);
    if (!parent) return false;
    if (entry.kind == Kind::kFolder) {
      if (mkdirat(parent.get(), name.c_str(), S_IRWXU) != 0) return false;
    } else if ((entry.kind == Kind::kFile || entry.kind == Kind::kLink) && entry.slot < 0 && entry.recalled) {
      if (!PlaceRecalled(entry, parent.get(), name)) return false;
    } else if (entry.kind == Kind::kFile || entry.kind == Kind::kLink) {
      if (!MoveCopy(image, entry, parent.get(), name)) return false;
    } else {
      return true;
    }
    entry.placed = true;
    return true;
  }

  // A file's or a link's copy made anew from its memo, as the reading
  // left it in the tree.
  static bool PlaceRecalled(const Entry& entry, int parent, const std::string& name) {
    if (entry.kind == Kind::kLink) return symlinkat(entry.target.c_str(), parent, name.c_str()) == 0;
    UniqueFd file(openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    return file && WriteAll(file.get(), entry.bytes) == 0 && fchmod(file.get(), entry.placedMode) == 0;
  }

  // What the reading learned of an image, and the bytes of the small
  // files it placed, read back from the tree.
  static MemoImage MemoOf(const PartImage& image) {
    MemoImage part;
    part.name = image.partition;
    part.kind = image.image.kind;
    part.offset = image.image.offset;
    part.length = image.image.length;
    part.usedInodes = image.image.usedInodes;
    part.filesMost = image.image.filesMost;
    part.fileBytes = image.image.fileBytes;
    for (const auto& [path, entry] : image.entries) {
      if (entry.kind == Kind::kUnknown || image.failed.count(path) != 0) continue;
      MemoEntry kept;
      kept.kind = entry.kind == Kind::kFolder ? MemoEntry::Kind::kFolder
                  : entry.kind == Kind::kFile ? MemoEntry::Kind::kFile
                  : entry.kind == Kind::kLink ? MemoEntry::Kind::kLink
                                              : MemoEntry::Kind::kAbsent;
      kept.mode = entry.kind == Kind::kAbsent ? 0 : entry.mode;
      kept.size = entry.kind == Kind::kAbsent ? 0 : entry.size;
      if (entry.kind == Kind::kLink && (entry.slot >= 0 || entry.recalled) && !entry.target.empty()) {
        kept.target = entry.target;
        kept.copied = true;
      } else if (entry.kind == Kind::kFile && entry.recalled) {
        kept.bytes = entry.bytes;
        kept.placedMode = entry.placedMode;
        kept.copied = true;
      } else if (entry.kind == Kind::kFile && entry.placed && entry.size <= kMemoFileBytes) {
        kept.copied = ReadPlacedFile(image, path, entry.size, kept.bytes, kept.placedMode);
        if (!kept.copied) kept.bytes.clear();
      }
      part.entries.emplace(path, std::move(kept));
    }
    return part;
  }

  // A placed file's bytes and bits, when it is whole and readable.
  static bool ReadPlacedFile(const PartImage& image, const std::string& path, unsigned long long size,
                             std::string& bytes, unsigned& mode) {
    size_t cut = path.rfind('/');
    UniqueFd parent = OpenInTree(image, path.substr(0, cut));
    if (!parent) return false;
    UniqueFd file(openat(parent.get(), path.substr(cut + 1).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status;
    if (!file || fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<unsigned long long>(status.st_size) != size) {
      return false;
    }
    int readError = 0;
    bytes = ReadAtMost(file.get(), kMemoFileBytes + 1, &readError);
    mode = status.st_mode & 07777;
    return readError == 0 && bytes.size() == size;
  }

  // A file's or a link's copy from its slot into the folder parent, a
  // file's setuid and setgid dropped.
  static bool MoveCopy(const PartImage& image, const Entry& entry, int parent, const std::string& name) {
    UniqueFd slot(
        openat(image.dump.get(), std::to_string(entry.slot).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!slot || renameat(slot.get(), name.c_str(), parent, name.c_str()) != 0) return false;
    if (entry.kind != Kind::kFile) return true;
    struct stat status;
    if (fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)) return false;
    mode_t wanted = WithoutSetIds(status.st_mode);
    return wanted == (status.st_mode & 07777) || fchmodat(parent, name.c_str(), wanted, 0) == 0;
  }

  // What the view shows of an image, read in part, for Described.
  static std::string PartWords(const PartImage& image) {
    size_t placed = 0;
    for (const auto& [path, entry] : image.entries) placed += entry.placed ? 1 : 0;
    bool sparse = StartsWith(image.image.kind, "Android sparse") || (!image.partition.empty() && image.superKind != "super");
    std::string what = image.partition.empty()
                           ? "the " + image.image.kind + " image " + ShowText(image.file)
                           : "the " + image.image.kind + " partition " + ShowText(image.partition) + " of the " + image.superKind + " image " +
                                 ShowText(image.file) + ", slot " + std::string(1, image.slot);
    return what + ", read in part (" + std::to_string(placed) + " entries" +
           (sparse ? " of its copy in the cache" : "") +
           (image.memoHeld && image.runs == 0 ? ", recalled from its memo in the cache" : "") +
           ", not kept: only a question about the whole device extracts it into the cache) (--image)\n";
  }

  std::vector<PartImage> images_;
  std::vector<HostFolder> hosts_;
  std::vector<std::string> leftOut_;  // the --root folder first (at /), then the maps
  ScratchFolder& scratch_;
  bool recallOnly_ = false;
  size_t reached_ = 0;
  int runs_ = 0;
};

bool IsSuper(const Request::Mount& mount) { return mount.image && mount.target.empty(); }

// The real path of a folder, as the view binds it; nothing when it is none
// (the view then says why).
std::optional<std::string> RealFolder(const std::string& folder) {
  struct stat status;
  if (stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return std::nullopt;
  return RealPath(folder);
}

std::optional<HostFolder> HostFolderAt(const std::string& target, const std::string& folder) {
  std::optional<std::string> real = RealFolder(folder);
  if (!real) return std::nullopt;
  HostFolder host{Names(target), target, *real, UniqueFd(open(real->c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))};
  if (!host.fd) return std::nullopt;
  return host;
}

// The view's folders of this machine, when it can be read in part: a
// --root at most, --image partitions (one at least) and --map folders,
// each at a mount point that lies in no other's, and no folder of the
// --root on the way to a mount point a link or a file (the view makes
// those folders anew from what the link leads to).
std::optional<std::vector<HostFolder>> HostFoldersOf(const Request& request) {
  if (request.roots.size() > 1 || request.policyFile || request.mounts.empty()) return std::nullopt;
  // A super image (--image FILE) is read in part alone, without a --root
  // or a map: its system is the view's root.
  if (IsSuper(request.mounts.front())) {
    if (request.mounts.size() != 1 || request.root) return std::nullopt;
    return std::vector<HostFolder>();
  }
  bool anImage = false;
  for (const Request::Mount& mount : request.mounts) {
    if (mount.target.empty() || mount.target[0] != '/') return std::nullopt;
    anImage = anImage || mount.image;
  }
  if (!anImage) return std::nullopt;
  for (size_t i = 0; i < request.mounts.size(); ++i) {
    for (size_t j = 0; j < request.mounts.size(); ++j) {
      if (i != j && IsUnder(Names(request.mounts[i].target), Names(request.mounts[j].target))) return std::nullopt;
    }
  }
  std::vector<HostFolder> hosts;
  if (request.root) {
    std::optional<HostFolder> base = HostFolderAt("/", *request.root);
    if (!base) return std::nullopt;
    hosts.push_back(std::move(*base));
    for (const Request::Mount& mount : request.mounts) {
      std::vector<std::string> names = Names(mount.target);
      for (size_t length = 1; length < names.size(); ++length) {
        HostEntry onTheWay = LookInHost(hosts.front(), std::vector<std::string>(names.begin(), names.begin() + length), 0);
        if (!onTheWay.certain || (onTheWay.kind != Kind::kAbsent && onTheWay.kind != Kind::kFolder)) return std::nullopt;
      }
    }
  }
  for (const Request::Mount& mount : request.mounts) {
    if (mount.image) continue;
    std::optional<HostFolder> map = HostFolderAt(mount.target, mount.source);
    if (!map) return std::nullopt;
    hosts.push_back(std::move(*map));
  }
  return hosts;
}

// The paths, and which of them must not end at a folder, from the
// candidates' words: "PATH" or "=PATH" for one whose size may be shown.
void TakeCandidates(const std::string& words, std::vector<std::string>& paths, std::set<std::string>& noFolders) {
  size_t start = 0;
  while (start < words.size()) {
    size_t end = words.find('\0', start);
    if (end == std::string::npos) end = words.size();
    std::string path = words.substr(start, end - start);
    start = end + 1;
    if (!path.empty() && path[0] == '=') {
      path.erase(0, 1);
      noFolders.insert(path);
    }
    paths.push_back(std::move(path));
  }
}

// The super image's partitions of the slot, each read where it lies:
// its system first, at the view's root, then each other at /NAME.
void TakeSuperParts(const Request::Mount& mount, UnextractedSuper& super, std::vector<PartImage>& images) {
  std::string what = "--image " + mount.source;
  for (UnextractedSuper::Partition& partition : super.partitions) {
    PartImage image;
    image.what = what + ", partition " + partition.name;
    image.image = std::move(partition.image);
    image.at = partition.name == "system" ? std::vector<std::string>() : std::vector<std::string>{partition.name};
    image.target = ImagePath(image.at, 0);
    image.file = mount.source;
    image.partition = partition.name;
    image.superKind = super.kind;
    image.slot = super.slot;
    images.push_back(std::move(image));
  }
  std::stable_sort(images.begin(), images.end(),
                   [](const PartImage& a, const PartImage& b) { return a.at.size() < b.at.size(); });
  images.front().image.held = std::move(super.held);  // the raw copy, held while it is read
}

// What a view of images read in part is made of: the images, and what a
// super image leaves out and is.
struct PartialImages {
  std::vector<PartImage> images;
  std::vector<std::string> leftOut;
  std::string superKind;
  char slot = 0;
  unsigned long long superSpent = 0;  // what its partitions took off the budget before they were read
};

// The images of the request found and identified for a reading in part;
// false when it cannot be read so.
bool FindPartImages(const Request& request, PartialImages& found) {
  if (IsSuper(request.mounts.front())) {
    const Request::Mount& mount = request.mounts.front();
    std::optional<UnextractedSuper> super =
        FindUnextractedSuper(mount.source, "--image " + mount.source, request.slot.empty() ? 0 : request.slot[0]);
    if (!super || super->partitions.empty()) return false;
    found.superKind = super->kind;
    found.slot = super->slot;
    found.superSpent = super->copied;
    found.leftOut = std::move(super->leftOut);
    TakeSuperParts(mount, *super, found.images);
    return true;
  }
  // One image's debugfs starts while its names are walked (a scratch
  // folder is made for the reading's first image alone).
  size_t imageMounts = 0;
  for (const Request::Mount& mount : request.mounts) imageMounts += mount.image ? 1 : 0;
  for (const Request::Mount& mount : request.mounts) {
    if (!mount.image) continue;
    PartImage image;
    image.what = "--image " + mount.target + "=" + mount.source;
    DebugfsStarter headStart = [&image](int file, int dump, unsigned long long writeLimit) {
      std::unique_ptr<ProgramSession> session = DebugfsSession(file, image.what, dump, 0, writeLimit);
      return session->started() ? std::move(session) : nullptr;
    };
    std::optional<UnextractedImage> unextracted =
        FindUnextractedImage(mount.source, image.what, imageMounts == 1 ? &headStart : nullptr);
    if (!unextracted) return false;
    image.image = std::move(*unextracted);
    image.at = Names(mount.target);
    image.target = ImagePath(image.at, 0);
    image.file = mount.source;
    found.images.push_back(std::move(image));
  }
  return true;
}

// An image's entries begun from what its memo holds of it.
void TakeMemoPart(PartImage& image, const Memo& memo, const MemoImage& part) {
  for (const auto& [path, kept] : part.entries) {
    Entry& entry = image.entries[path];
    entry.kind = kept.kind == MemoEntry::Kind::kFolder ? Kind::kFolder
                 : kept.kind == MemoEntry::Kind::kFile ? Kind::kFile
                 : kept.kind == MemoEntry::Kind::kLink ? Kind::kLink
                                                       : Kind::kAbsent;
    entry.mode = kept.mode;
    entry.size = kept.size;
    entry.recalled = kept.copied;
    if (kept.kind == MemoEntry::Kind::kLink) entry.target = kept.target;
    entry.bytes = kept.bytes;
    entry.placedMode = kept.placedMode;
  }
  image.memoHeld = true;
  image.questions = memo.questions;
}

// An image of a memo as the one it was read of, its identification taken
// from the memo and its budget as it is now: the file stands for the
// image, read only if the memo falls short (then the images are found anew).
UnextractedImage RecalledPart(const RecalledImage& recalled, size_t part) {
  const MemoImage& memo = recalled.memo.images[part];
  UnextractedImage image;
  image.image = UniqueFd(fcntl(recalled.file.get(), F_DUPFD_CLOEXEC, 0));
  image.cache = UniqueFd(fcntl(recalled.cache.get(), F_DUPFD_CLOEXEC, 0));
  if (!image.image || !image.cache) throw ImageProblem("cannot read the cache's memo: " + std::string(std::strerror(errno)));
  image.kind = memo.kind;
  image.writeLimit = recalled.writeLimits[part];
  image.cachePath = recalled.cachePath;
  image.offset = memo.offset;
  image.length = memo.length;
  image.key = recalled.memo.key;
  image.spent = recalled.memo.spent;
  image.usedInodes = memo.usedInodes;
  image.filesMost = memo.filesMost;
  image.fileBytes = memo.fileBytes;
  return image;
}

// The request's images as their memos say, when every one has a memo that
// holds.
bool RecallPartImages(const Request& request, PartialImages& found) {
  if (IsSuper(request.mounts.front())) {
    const Request::Mount& mount = request.mounts.front();
    std::optional<RecalledImage> recalled = RecallImage(mount.source, "--image " + mount.source, /*super=*/true,
                                                        request.slot.empty() ? 0 : request.slot[0]);
    if (!recalled) return false;
    UnextractedSuper super;
    super.kind = recalled->memo.superKind;
    super.slot = recalled->memo.slot;
    for (size_t i = 0; i < recalled->memo.images.size(); ++i) {
      const std::string& name = recalled->memo.images[i].name;
      // The names the extraction mounts, never the memo's own words.
      if (!IsMountedPartition(name)) return false;
      super.partitions.push_back({name, RecalledPart(*recalled, i)});
    }
    found.superKind = super.kind;
    found.slot = super.slot;
    found.superSpent = recalled->memo.spent;
    found.leftOut = recalled->memo.leftOut;
    TakeSuperParts(mount, super, found.images);
    for (PartImage& image : found.images) {
      for (const MemoImage& part : recalled->memo.images) {
        if (part.name == image.partition) TakeMemoPart(image, recalled->memo, part);
      }
    }
    return true;
  }
  for (const Request::Mount& mount : request.mounts) {
    if (!mount.image) continue;
    PartImage image;
    image.what = "--image " + mount.target + "=" + mount.source;
    std::optional<RecalledImage> recalled = RecallImage(mount.source, image.what, /*super=*/false, 0);
    if (!recalled) return false;
    image.image = RecalledPart(*recalled, 0);
    TakeMemoPart(image, recalled->memo, recalled->memo.images.front());
    image.at = Names(mount.target);
    image.target = ImagePath(image.at, 0);
    image.file = mount.source;
    found.images.push_back(std::move(image));
  }
  return true;
}

// Each image's entries begun from what its memo holds, for the key it
// has now, unless they were already.
void BeginFromMemos(std::vector<PartImage>& images) {
  for (PartImage& image : images) {
    if (image.image.key.empty() || image.memoHeld) continue;
    std::optional<Memo> memo = ReadMemo(image.image.cache.get(), image.image.key);
    if (!memo) continue;
    for (const MemoImage& part : memo->images) {
      if (part.name == image.partition && part.kind == image.image.kind) TakeMemoPart(image, *memo, part);
    }
  }
}

enum class Asked { kAnswered, kFallBack, kShort };

// What tells one question from another for the paths it reads past the
// policy's sources: its command, operands and the options the library
// is asked under, and the view. Only a hint: the paths recalled by it are
// checked against those the view gives before they are trusted.
std::string QuestionDigest(const Request& request) {
  std::string said;
  auto field = [&said](const std::string& text) { said += std::to_string(text.size()) + ":" + text + ","; };
  field(request.command);
  for (const std::string& operand : request.operands) field(operand);
  field(std::string(1, static_cast<char>('0' + request.media)) + static_cast<char>('0' + request.vendor) +
        static_cast<char>('0' + request.all) + static_cast<char>('0' + request.binary) +
        static_cast<char>('0' + request.explainDownload));
  field(request.dataSource ? std::to_string(*request.dataSource) : "-");
  for (const auto& [key, value] : request.props) field(key + "=" + value);
  field(request.root.value_or("-"));
  for (const Request::Mount& mount : request.mounts) field(mount.target + "=" + mount.source);
  field(request.slot);
  return Sha256::Hex(Sha256::Of(said.data(), said.size()));
}

// The paths a question reads past the policy's sources, asked inside the
// view, NUL-ended; nothing when it cannot say.
std::optional<std::string> CandidateWords(const PathQuestion& question) {
  std::optional<std::vector<std::string>> candidates = question.candidates();
  if (!candidates) return std::nullopt;
  std::string words;
  for (const std::string& path : *candidates) words += path + std::string(1, '\0');
  return words;
}

// Inside the sandbox: the paths a question reads past the sources, told
// by a child of its own, so that the library's state the question then
// starts from is the one a sandbox of its own would give it (telling the
// paths sets the data source, for one).
std::optional<std::string> CandidateWordsApart(const PathQuestion& question) {
  UniqueFd readEnd;
  UniqueFd writeEnd;
  if (MakePipe(readEnd, writeEnd) != 0) return std::nullopt;
  pid_t child = fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    readEnd.reset();
    if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) _exit(1);
    std::optional<std::string> words = CandidateWords(question);
    _exit(words && WriteAll(writeEnd.get(), *words) == 0 ? 0 : 1);
  }
  writeEnd.reset();
  int readError = 0;
  std::string words = ReadAtMost(readEnd.get(), kMemoQuestionBytes + 1, &readError);
  int status = 0;
  if (WaitChild(child, &status) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || readError != 0) {
    return std::nullopt;
  }
  return words;
}

// From memos alone, a question whose paths past the sources are recalled:
// those read (from the memos) and placed first, then one sandbox asks the
// view for them and, when they are the very paths recalled, asks the
// question there too. The view then holds what the reading in part would
// have given it, the paths being the same. False where the memos fall
// short, or the paths are others now.
bool AskRecalled(const Request& request, const PathQuestion& question, const std::function<Reply()>& ask,
                 PartialReader& reader, const ScratchFolder& scratch, const std::string& recalled, Reply& answer) {
  std::vector<std::string> paths = question.sources;
  std::set<std::string> noFolders;
  TakeCandidates(recalled, paths, noFolders);
  if (!reader.Read(paths, noFolders, /*whole=*/true) || !reader.Place()) return false;
  // The answer carries a first byte: 'a' for the question's, 'p' when
  // the paths are others.
  Reply both = RunInView(reader.Layout(), [&question, &ask, &recalled] {
    std::optional<std::string> words = CandidateWordsApart(question);
    if (!words || *words != recalled) return Reply{0, "p", ""};
    Reply asked = ask();
    return Reply{asked.status, "a" + asked.out, asked.err};
  });
  if (both.out.empty() || both.out[0] != 'a') return false;
  if (scratch.Removed()) return false;
  if (request.verbose) (void)WriteAll(STDERR_FILENO, reader.Described());
  answer = Reply{both.status, both.out.substr(1), both.err};
  return true;
}

// The question asked of a view of the images read in part, into answer:
// kFallBack where the extraction must answer, kShort where the memos
// alone were to answer and fell short.
Asked ReadAndAsk(const Request& request, const PathQuestion& question, const std::function<Reply()>& ask,
                 PartialImages found, std::vector<HostFolder> hosts, bool recallOnly, Reply& answer) {
  std::vector<PartImage>& images = found.images;
  BeginFromMemos(images);
  // The scratch folder, dump folder and debugfs of an image started while
  // its names were walked; the session declared after the folder, to go first.
  std::unique_ptr<ScratchFolder> madeScratch = std::move(images.front().image.scratch);
  if (!madeScratch) madeScratch = std::make_unique<ScratchFolder>(images.front().image);
  ScratchFolder& scratch = *madeScratch;
  UniqueFd startedDump = std::move(images.front().image.dump);
  std::unique_ptr<ProgramSession> startedDebugfs = std::move(images.front().image.debugfs);
  // A reading whose scratch folder was taken from under it fails for that
  // cause, not for whatever debugfs made of a folder that is gone.
  std::string removed = "veltocust: " + EscapeLine(images.front().what) + ": the cache folder " +
                        EscapeLine(scratch.path()) + " was removed while the image was read (veltocust cache clean?)\n";
  auto fallBack = [&]() {
    if (scratch.Removed()) {
      answer = Reply{kExitUsage, "", removed};
      return Asked::kAnswered;
    }
    return recallOnly ? Asked::kShort : Asked::kFallBack;
  };
  for (size_t i = 0; i < images.size(); ++i) {
    std::string dump = "dump-" + std::to_string(i);
    std::string tree = "tree-" + std::to_string(i);
    bool started = i == 0 && startedDebugfs;
    // Answering from memos alone, nothing is read, so nothing is dumped.
    if ((!recallOnly && !started && mkdirat(scratch.fd(), dump.c_str(), S_IRWXU) != 0) ||
        mkdirat(scratch.fd(), tree.c_str(), S_IRWXU) != 0) {
      return fallBack();
    }
    if (started) {
      images[i].dump = std::move(startedDump);
      images[i].debugfs = std::move(startedDebugfs);
    } else if (!recallOnly) {
      images[i].dump = UniqueFd(openat(scratch.fd(), dump.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    images[i].tree = UniqueFd(openat(scratch.fd(), tree.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    images[i].treePath = scratch.path() + "/" + tree;
    if ((!recallOnly && !images[i].dump) || !images[i].tree) return fallBack();
  }
  PartialReader reader(std::move(images), std::move(hosts), scratch);
  reader.LeaveOut(found.leftOut);
  if (recallOnly) reader.RecallOnly();
  std::vector<std::string> paths = question.sources;
  if (!reader.Read(paths, {}, /*whole=*/false) || !reader.Place()) return fallBack();
  std::string digest = QuestionDigest(request);
  std::optional<std::string> recalled = recallOnly ? reader.RecalledCandidates(digest) : std::nullopt;
  if (recalled) return AskRecalled(request, question, ask, reader, scratch, *recalled, answer) ? Asked::kAnswered : fallBack();
  // The question's own paths, asked of a view that holds the policy's
  // sources; then, once they are read too, the question itself.
  auto listCandidates = [&question] {
    std::optional<std::string> words = CandidateWords(question);
    return words ? Reply{0, *words, ""} : Reply{1, "", ""};
  };
  Reply listed;
  auto readCandidates = [&](const Reply& told) {
    listed = told;
    if (listed.status != 0) return false;
    std::set<std::string> noFolders;
    TakeCandidates(listed.out, paths, noFolders);
    if (!reader.Read(paths, noFolders, /*whole=*/true) || !reader.Place()) return false;
    reader.EndRounds();
    if (request.verbose) (void)WriteAll(STDERR_FILENO, reader.Described());
    return true;
  };
  std::optional<Reply> asked;
  if (reader.TreesShownLive()) {
    // Both by one sandbox: the trees it bound show what is placed in them after.
    asked = RunInViewTwice(reader.Layout(), listCandidates, readCandidates, ask);
  } else if (readCandidates(RunInView(reader.Layout(), listCandidates))) {
    asked = RunInView(reader.Layout(), ask);
  }
  if (!asked || !reader.RoundsEndedWell()) return fallBack();
  answer = std::move(*asked);
  if (scratch.Removed()) {
    answer = Reply{kExitUsage, "", removed};
    return Asked::kAnswered;
  }
  // What was read is kept for the next question, and what the question
  // read past the sources; memos that answered alone learned nothing
  // new but that.
  bool known = reader.RecalledCandidates(digest) == listed.out;
  reader.KeepCandidates(digest, listed.out);
  if (!recallOnly || !known) {
    for (const Memo& memo : reader.Memos(found.superKind, found.slot, found.leftOut, found.superSpent)) {
      WriteMemo(scratch.cacheFd(), scratch.cachePath(), memo);
    }
  }
  return Asked::kAnswered;
}

}  // namespace

std::optional<Reply> AskInPartialView(const Request& request, const PathQuestion& question,
                                      const std::function<Reply()>& ask) {
  std::optional<std::vector<HostFolder>> hosts = HostFoldersOf(request);
  if (!hosts) return std::nullopt;
  try {
    Reply answer;
    // A question asked again is answered from the memos of the readings
    // before it, the images unread; where they fall short, it is read.
    PartialImages recalled;
    bool recalledAll = false;
    try {
      recalledAll = RecallPartImages(request, recalled);
    } catch (const ImageProblem&) {
      recalledAll = false;  // the reading meets it too, and says it
    }
    if (recalledAll) {
      Asked asked = ReadAndAsk(request, question, ask, std::move(recalled), std::move(*hosts), /*recallOnly=*/true, answer);
      if (asked == Asked::kAnswered) return answer;
      if (asked == Asked::kFallBack) return std::nullopt;
      hosts = HostFoldersOf(request);
      if (!hosts) return std::nullopt;
    }
    PartialImages found;
    if (!FindPartImages(request, found)) return std::nullopt;
    if (ReadAndAsk(request, question, ask, std::move(found), std::move(*hosts), /*recallOnly=*/false, answer) !=
        Asked::kAnswered) {
      return std::nullopt;
    }
    return answer;
  } catch (const ImageProblem& problem) {
    return Reply{kExitUsage, "", "veltocust: " + EscapeLine(problem.message()) + "\n"};
  }
}

}  // namespace vctool
