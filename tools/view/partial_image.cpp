#include "view/partial_image.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "core/exit_status.h"
#include "output/text.h"
#include "output/write.h"
#include "view/extract.h"
#include "view/images.h"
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
// debugfs's names for what it was asked about.
constexpr const char* kEcho = "debugfs: ";
constexpr const char* kNotFound = ": File not found by ext2_lookup";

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
};

struct PartImage {
  std::vector<std::string> at;  // the mount point's names: {"vendor"}
  std::string target;
  std::string file;
  std::string what;
  UnextractedImage image;
  std::map<std::string, Entry> entries;  // by the path in the image: "/", "/etc", ...
  UniqueFd dump;                         // scratch/dump-I, what debugfs writes into
  UniqueFd tree;                         // scratch/tree-I, what the view shows
  std::string treePath;
  int slots = 0;
  // What the next run of debugfs is to read.
  std::set<std::string> stats;
  std::set<std::string> dumps;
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
    std::string target(4096, '\0');
    ssize_t got = readlinkat(folder.get(), names.back().c_str(), &target[0], target.size());
    entry.certain = got > 0 && static_cast<size_t>(got) < target.size();
    target.resize(got > 0 ? static_cast<size_t>(got) : 0);
    entry.target = std::move(target);
  } else {
    entry.kind = Kind::kFile;  // what holds nothing below it: a file, a FIFO, a device
  }
  return entry;
}

bool IsRequestByte(unsigned char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
         std::strchr("._-+,=@:~", byte) != nullptr;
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

bool StartsWith(const std::vector<std::string>& names, const std::vector<std::string>& prefix) {
  if (names.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (names[i] != prefix[i]) return false;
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

enum class Outcome { kDone, kNeed, kUnsure };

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
      for (PartImage& image : images_) {
        if ((!image.stats.empty() || !image.dumps.empty()) && !RunDebugfs(image)) return false;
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

  ViewLayout Layout() const {
    ViewLayout layout;
    for (const HostFolder& host : hosts_) {
      if (host.at.empty()) layout.base = host.source;
      else layout.mounts.push_back({host.target, host.source});
    }
    for (const PartImage& image : images_) {
      layout.mounts.push_back({image.target, image.treePath, false, false, image.tree.get()});
      layout.images[layout.mounts.size() - 1] = {image.file, ""};
    }
    return layout;
  }

  std::string Described() const {
    bool rooted = !hosts_.empty() && hosts_.front().at.empty();
    std::string lines = "veltocust: view: / is " +
                        (rooted ? ShowText(hosts_.front().source) + " (--root)"
                                : std::string("empty but for the maps and images (--root / adds this machine's own root)")) +
                        "\n";
    for (const HostFolder& host : hosts_) {
      if (!host.at.empty()) lines += "veltocust: view: " + ShowText(host.target) + " is " + ShowText(host.source) + " (--map)\n";
    }
    for (const PartImage& image : images_) {
      size_t placed = 0;
      for (const auto& [path, entry] : image.entries) placed += entry.placed ? 1 : 0;
      lines += "veltocust: view: " + ShowText(image.target) + " is the ext4 image " + ShowText(image.file) +
               ", read in part (" + std::to_string(placed) +
               " entries, not kept: only a question about the whole device extracts it into the cache) (--image)\n";
    }
    return lines;
  }

 private:
  // Follows path through the view as the kernel will, name by name, from
  // what the images are known to hold; notes what is still to be read.
  // folder: it ends at a folder.
  Outcome Resolve(const std::string& path, bool& folder) {
    std::deque<std::string> pending;
    for (std::string& name : Names(path)) pending.push_back(std::move(name));
    std::vector<std::string> at;  // where the walk is: a folder of the view
    int links = 0;
    size_t steps = 0;
    folder = false;  // it ends at a folder of an image
    while (!pending.empty()) {
      if (++steps > kMostSteps) return Outcome::kUnsure;
      std::string name = std::move(pending.front());
      pending.pop_front();
      if (name == ".") continue;
      if (name == "..") {
        if (!at.empty()) at.pop_back();
        continue;
      }
      std::vector<std::string> next = at;
      next.push_back(name);
      PartImage* image = nullptr;
      const HostFolder* host = nullptr;
      bool onTheWay = false;  // a folder of the view's own, on the way to a mount point
      for (PartImage& each : images_) {
        if (StartsWith(next, each.at)) image = &each;
        else if (StartsWith(each.at, next)) onTheWay = true;
      }
      for (const HostFolder& each : hosts_) {
        if (each.at.empty()) continue;
        if (StartsWith(next, each.at)) host = &each;
        else if (StartsWith(each.at, next)) onTheWay = true;
      }
      if (image == nullptr && host == nullptr && !onTheWay && !hosts_.empty() && hosts_.front().at.empty()) {
        host = &hosts_.front();  // the --root folder
      }
      if (image == nullptr && (host == nullptr || next.size() == host->at.size())) {
        folder = false;
        if (!onTheWay && host == nullptr) return Outcome::kDone;
        at = std::move(next);
        continue;
      }
      if (image == nullptr) {
        HostEntry entry = LookInHost(*host, next, host->at.size());
        if (!entry.certain) return Outcome::kUnsure;
        if (entry.kind == Kind::kFolder) {
          folder = false;  // a folder of this machine is the same either way
          at = std::move(next);
          continue;
        }
        if (entry.kind != Kind::kLink) {
          folder = false;
          return Outcome::kDone;
        }
        folder = false;
        if (std::optional<Outcome> ended = FollowLink(entry.target, links, pending, at)) return *ended;
        continue;
      }
      std::string imagePath = ImagePath(next, image->at.size());
      if (imagePath.size() > kMostRequestPath) return Outcome::kUnsure;
      // The mount point itself is the image's root, a name of the view.
      if (next.size() > image->at.size() && !PlainRequestName(name)) return Outcome::kUnsure;
      auto found = image->entries.find(imagePath);
      if (image->failed.count(imagePath) != 0) return Outcome::kUnsure;
      if (found == image->entries.end() || found->second.kind == Kind::kUnknown) {
        AskStat(*image, imagePath, pending);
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
          folder = false;
          return Outcome::kDone;
        case Kind::kFolder:
          folder = true;
          at = std::move(next);
          continue;
        case Kind::kFile:
          folder = false;
          // Past what reading may write: the extraction says what it says of it.
          if (entry.size > image->image.writeLimit) return Outcome::kUnsure;
          if (entry.slot < 0) {
            image->dumps.insert(imagePath);
            return Outcome::kNeed;
          }
          return Outcome::kDone;  // and below it, nothing (ENOTDIR)
        case Kind::kLink:
          if (entry.slot < 0) {
            image->dumps.insert(imagePath);
            return Outcome::kNeed;
          }
          folder = false;
          if (std::optional<Outcome> ended = FollowLink(entry.target, links, pending, at)) return *ended;
          continue;
      }
    }
    return Outcome::kDone;
  }

  // Puts a link's target before the names still to walk, from the view's
  // root or the link's folder; the outcome when the walk ends at it.
  static std::optional<Outcome> FollowLink(const std::string& target, int& links, std::deque<std::string>& pending,
                                           std::vector<std::string>& at) {
    if (target.empty()) return Outcome::kUnsure;
    // Every link the kernel follows before it gives up (ELOOP) is read already.
    if (++links > kMostLinks) return Outcome::kDone;
    std::vector<std::string> names = Names(target);
    pending.insert(pending.begin(), names.begin(), names.end());
    if (target[0] == '/') at.clear();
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

  bool RunDebugfs(PartImage& image) {
    std::vector<std::string> requests;
    std::vector<std::pair<std::string, int>> dumped;  // image path, slot
    for (const std::string& path : image.stats) requests.push_back("inode_dump " + path);
    for (const std::string& path : image.dumps) {
      int slot = image.slots++;
      std::string name = std::to_string(slot);
      if (mkdirat(image.dump.get(), name.c_str(), 0700) != 0) return false;
      requests.push_back("rdump " + path + " /out/" + name);
      dumped.emplace_back(path, slot);
    }
    std::string text;
    for (const std::string& request : requests) text += request + "\n";
    std::string requestName = "requests-" + std::to_string(runs_++);
    UniqueFd written(openat(scratch_.fd(), requestName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!written || WriteAll(written.get(), text) != 0) return false;
    UniqueFd requestFile(openat(scratch_.fd(), requestName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    UniqueFd output(memfd_create("debugfs", MFD_CLOEXEC));
    if (!requestFile || !output) return false;
    std::vector<ViewMount> mounts =
        ExtractorMounts(image.image.image.get(), image.what, image.dump.get(), "the scratch folder");
    mounts.push_back({"/requests", "the requests", false, false, requestFile.get()});
    ProgramRun run = RunSandboxedProgram(ProgramView(std::move(mounts)),
                                         {ProgramPath("debugfs", "e2fsprogs"), "-f", "/requests", "/image"}, {},
                                         image.image.writeLimit, output.get());
    if (run.status != 0 || run.overLimit) return false;
    std::string said;
    if (lseek(output.get(), 0, SEEK_SET) != 0) return false;
    char chunk[65536];
    for (;;) {
      ssize_t got = read(output.get(), chunk, sizeof(chunk));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return false;
      if (got == 0) break;
      said.append(chunk, static_cast<size_t>(got));
    }
    std::set<std::string> notFound;
    if (!ReadErrors(run.errors, image.stats, notFound, image.failed)) return false;
    if (!ReadStats(said, requests, image, notFound)) return false;
    for (const auto& [path, slot] : dumped) {
      if (!ReadDump(image, path, slot)) return false;
    }
    image.stats.clear();
    image.dumps.clear();
    return true;
  }

  // Every line on stderr is debugfs's banner, a path asked about that is
  // not there, or the owners an unprivileged copy cannot keep; any other
  // (a corrupt inode, a failed copy) leaves the question to the extraction.
  static bool ReadErrors(const std::string& errors, const std::set<std::string>& stats,
                         std::set<std::string>& notFound, std::set<std::string>& failed) {
    size_t start = 0;
    while (start < errors.size()) {
      size_t end = std::min(errors.find('\n', start), errors.size());
      std::string line = errors.substr(start, end - start);
      start = end + 1;
      while (!line.empty() && line.back() == ' ') line.pop_back();
      if (line.empty() || line.rfind("debugfs ", 0) == 0) continue;
      if (line.find(" while changing ownership of ") != std::string::npos) continue;
      size_t cut = line.size() >= std::strlen(kNotFound) ? line.size() - std::strlen(kNotFound) : std::string::npos;
      if (cut != std::string::npos && line.compare(cut, std::string::npos, kNotFound) == 0 &&
          stats.count(line.substr(0, cut)) != 0) {
        notFound.insert(line.substr(0, cut));
        continue;
      }
      size_t colon = line.find(": ");
      if (colon != std::string::npos && stats.count(line.substr(0, colon)) != 0) {
        failed.insert(line.substr(0, colon));
        continue;
      }
      return false;
    }
    return true;
  }

  // stdout echoes each request, in order and exactly once, and after an
  // inode_dump the inode's bytes in hex: its first two are the mode. No
  // line an image could shape is read as anything else.
  static bool ReadStats(const std::string& said, const std::vector<std::string>& requests, PartImage& image,
                        const std::set<std::string>& notFound) {
    size_t next = 0;
    long current = -1;
    bool first = false;
    std::vector<bool> answered(requests.size(), false);
    size_t start = 0;
    while (start < said.size()) {
      size_t end = std::min(said.find('\n', start), said.size());
      std::string line = said.substr(start, end - start);
      start = end + 1;
      if (line.rfind(kEcho, 0) == 0) {
        if (next >= requests.size() || line.compare(std::strlen(kEcho), std::string::npos, requests[next]) != 0) {
          return false;
        }
        current = static_cast<long>(next++);
        first = true;
        continue;
      }
      if (current < 0) return false;
      if (!first) continue;
      first = false;
      const std::string& request = requests[static_cast<size_t>(current)];
      if (request.rfind("inode_dump ", 0) != 0) return false;  // rdump says nothing here
      if (line.size() < 10 || line.compare(0, 6, "0000  ") != 0) return false;
      // "0000  MMMM UUUU SSSS SSSS ...": the mode, the owner, the size's low 32 bits.
      unsigned bytes[8] = {};
      if (std::sscanf(line.c_str() + 6, "%2x%2x %2x%2x %2x%2x %2x%2x", &bytes[0], &bytes[1], &bytes[2], &bytes[3],
                      &bytes[4], &bytes[5], &bytes[6], &bytes[7]) != 8) {
        return false;
      }
      unsigned mode = bytes[0] | (bytes[1] << 8);
      Entry& entry = image.entries[request.substr(std::strlen("inode_dump "))];
      entry.kind = KindOfMode(mode);
      entry.mode = mode & 07777;
      entry.size = bytes[4] | (bytes[5] << 8) | (bytes[6] << 16) | (static_cast<unsigned long long>(bytes[7]) << 24);
      answered[static_cast<size_t>(current)] = true;
    }
    if (next != requests.size()) return false;
    for (size_t i = 0; i < requests.size(); ++i) {
      if (answered[i] || requests[i].rfind("inode_dump ", 0) != 0) continue;
      std::string path = requests[i].substr(std::strlen("inode_dump "));
      if (image.failed.count(path) != 0) continue;
      if (notFound.count(path) == 0) return false;
      image.entries[path].kind = Kind::kAbsent;
    }
    return true;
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
      std::string target(4096, '\0');
      ssize_t got = readlinkat(folder.get(), name.c_str(), &target[0], target.size());
      if (got <= 0 || static_cast<size_t>(got) >= target.size()) return false;
      target.resize(static_cast<size_t>(got));
      entry.target = std::move(target);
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
  // wrote them, files less setuid and setgid; the root as rdump leaves its
  // target folder, with the root's own bits less setuid and setgid.
  static bool PlaceImage(PartImage& image) {
    auto root = image.entries.find("/");
    // Nothing read of it yet (the policy's sources lie elsewhere): an empty folder.
    if (root == image.entries.end()) return fchmod(image.tree.get(), S_IRWXU) == 0;
    if (root->second.kind != Kind::kFolder) return false;
    if (fchmod(image.tree.get(), S_IRWXU) != 0) return false;
    root->second.placed = true;
    for (auto& [path, entry] : image.entries) {
      if (!entry.reached || entry.placed || path == "/") continue;
      size_t cut = path.rfind('/');
      UniqueFd parent = OpenInTree(image, path.substr(0, cut));
      std::string name = path.substr(cut + 1);
      if (!parent) return false;
      if (entry.kind == Kind::kFolder) {
        if (mkdirat(parent.get(), name.c_str(), S_IRWXU) != 0) return false;
      } else if (entry.kind == Kind::kFile || entry.kind == Kind::kLink) {
        UniqueFd slot(openat(image.dump.get(), std::to_string(entry.slot).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!slot || renameat(slot.get(), name.c_str(), parent.get(), name.c_str()) != 0) return false;
        struct stat status;
        if (entry.kind == Kind::kFile) {
          if (fstatat(parent.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)) return false;
          mode_t wanted = status.st_mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID);
          if (wanted != (status.st_mode & 07777) && fchmodat(parent.get(), name.c_str(), wanted, 0) != 0) return false;
        }
      } else {
        continue;
      }
      entry.placed = true;
    }
    // The folders' own bits last, deepest first, the root's at the end.
    for (auto each = image.entries.rbegin(); each != image.entries.rend(); ++each) {
      const auto& [path, entry] = *each;
      if (!entry.placed || entry.kind != Kind::kFolder || path == "/") continue;
      size_t cut = path.rfind('/');
      UniqueFd parent = OpenInTree(image, path.substr(0, cut));
      mode_t wanted = (entry.mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID)) | S_IRWXU;
      if (!parent || fchmodat(parent.get(), path.substr(cut + 1).c_str(), wanted, 0) != 0) return false;
    }
    (void)fchmod(image.tree.get(), root->second.mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID));
    return true;
  }

  std::vector<PartImage> images_;
  std::vector<HostFolder> hosts_;  // the --root folder first (at /), then the maps
  ScratchFolder& scratch_;
  size_t reached_ = 0;
  int runs_ = 0;
};

// The real path of a folder, as the view binds it; nothing when it is none
// (the view then says why).
std::optional<std::string> RealFolder(const std::string& folder) {
  struct stat status;
  if (stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return std::nullopt;
  char* resolved = realpath(folder.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string real = resolved;
  std::free(resolved);
  return real;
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
  bool anImage = false;
  for (const Request::Mount& mount : request.mounts) {
    if (mount.target.empty() || mount.target[0] != '/') return std::nullopt;
    anImage = anImage || mount.image;
  }
  if (!anImage) return std::nullopt;
  for (size_t i = 0; i < request.mounts.size(); ++i) {
    for (size_t j = 0; j < request.mounts.size(); ++j) {
      if (i != j && StartsWith(Names(request.mounts[i].target), Names(request.mounts[j].target))) return std::nullopt;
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

}  // namespace

bool PlainRequestName(const std::string& name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  for (char byte : name) {
    if (!IsRequestByte(static_cast<unsigned char>(byte))) return false;
  }
  return true;
}

std::optional<Reply> AskInPartialView(const Request& request, const PathQuestion& question,
                                      const std::function<Reply()>& ask) {
  std::optional<std::vector<HostFolder>> hosts = HostFoldersOf(request);
  if (!hosts) return std::nullopt;
  try {
    std::vector<PartImage> images;
    for (const Request::Mount& mount : request.mounts) {
      if (!mount.image) continue;
      PartImage image;
      image.what = "--image " + mount.target + "=" + mount.source;
      std::optional<UnextractedImage> found = FindUnextractedExt4(mount.source, image.what);
      if (!found) return std::nullopt;
      image.image = std::move(*found);
      image.at = Names(mount.target);
      image.target = ImagePath(image.at, 0);
      image.file = mount.source;

      images.push_back(std::move(image));
    }
    ScratchFolder scratch(images.front().image);
    // A reading whose scratch folder was taken from under it fails for that
    // cause, not for whatever debugfs made of a folder that is gone.
    std::string removed = "veltocust: " + EscapeLine(images.front().what) + ": the cache folder " +
                          EscapeLine(scratch.path()) +
                          " was removed while the image was read (veltocust cache clean?)\n";
    auto fallBack = [&]() -> std::optional<Reply> {
      if (scratch.Removed()) return Reply{kExitUsage, "", removed};
      return std::nullopt;
    };
    for (size_t i = 0; i < images.size(); ++i) {
      std::string dump = "dump-" + std::to_string(i);
      std::string tree = "tree-" + std::to_string(i);
      if (mkdirat(scratch.fd(), dump.c_str(), S_IRWXU) != 0 || mkdirat(scratch.fd(), tree.c_str(), S_IRWXU) != 0) {
        return fallBack();
      }
      images[i].dump = UniqueFd(openat(scratch.fd(), dump.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      images[i].tree = UniqueFd(openat(scratch.fd(), tree.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      images[i].treePath = scratch.path() + "/" + tree;
      if (!images[i].dump || !images[i].tree) return fallBack();
    }
    PartialReader reader(std::move(images), std::move(*hosts), scratch);
    std::vector<std::string> paths = question.sources;
    if (!reader.Read(paths, {}, /*whole=*/false) || !reader.Place()) return fallBack();
    // The question's own paths, asked of a view that holds the policy's sources.
    Reply listed = RunInView(reader.Layout(), [&question] {
      std::optional<std::vector<std::string>> candidates = question.candidates();
      if (!candidates) return Reply{1, "", ""};
      std::string words;
      for (const std::string& path : *candidates) words += path + std::string(1, '\0');
      return Reply{0, words, ""};
    });
    if (listed.status != 0) return fallBack();
    std::set<std::string> noFolders;
    TakeCandidates(listed.out, paths, noFolders);
    if (!reader.Read(paths, noFolders, /*whole=*/true) || !reader.Place()) return fallBack();
    if (request.verbose) (void)WriteAll(STDERR_FILENO, reader.Described());
    Reply answer = RunInView(reader.Layout(), ask);
    if (scratch.Removed()) return Reply{kExitUsage, "", removed};
    return answer;
  } catch (const ImageProblem& problem) {
    return Reply{kExitUsage, "", "veltocust: " + EscapeLine(problem.message()) + "\n"};
  }
}

}  // namespace vctool
