// The tool's walk of the policy directories and its classification of
// copies. The input builds random layers below /data/lw: in turn, for up to
// 48 entries, a layer, a folder made so far in it, a name (short, or near
// the 255-byte limit) and a kind: a regular file, a folder, a FIFO, a link
// to a file or a folder inside the layer, a link to the layer's root or to
// its parent (which leaves it), links to a file and a folder outside every
// layer, a link to nothing. Then a policy of 1 to 32 slots over the layers,
// one of them named again through a link and one with a name of 90
// characters, so that one folder is named by several slots; and the folder
// the walk keeps below (delta's SUBDIR), or none. The bytes after those
// (none: nothing more) add what the layers above cannot hold: links that
// loop (one to itself, two to each other); a chain of 60 to 67 folders, on
// both sides of the 64 levels the walk descends; two sparse files of one
// size over 1 MiB in two layers, with the same bytes or not; slots that are
// empty, relative (the target works in /data/lw), a file, a FIFO, or "/"
// (then walked below data/lw only); and one path asked alone, listed or
// not, as explain asks it (IndexOnePath). The walk must:
//  - list every entry made (below that folder), reached through folders
//    and not links, with the kind it leads to;
//  - never list an entry below a link that leaves its layer;
//  - walk each folder once, and list a path once for all the slots that
//    name one folder (a lower slot too only where the higher ones' paths
//    are longer than a lookup composes): the index grows with distinct
//    paths, not with slots times paths;
//  - classify as effective exactly get_one_cfg_file's answer where that is
//    a listed copy; where it is not, the answer is reached through a link;
//  - call a hidden regular copy identical exactly where its bytes are
//    those of the regular copy above it;
//  - stop, saying so, at a folder past 64 levels (the chain's last where
//    the walk reaches it plainly), and only there;
//  - for a path asked alone, hold a copy for each slot that has an entry
//    there and no other, and classify get_one_cfg_file's answer as the walk.
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/answer.h"
#include "core/library.h"
#include "fuzz_device.h"
#include "layers/classify.h"
#include "layers/walk.h"

namespace {

constexpr const char* kTop = "/data/lw";
constexpr const char* kOutside = "/data/lw/out";
constexpr size_t kLayerCount = 4;
constexpr size_t kMaxEntries = 48;
constexpr size_t kLookupPathMax = CFG_PATH_MAX - 1;
// Far below PATH_MAX, so that every entry can be made by its path.
constexpr size_t kMaxPath = 1000;

std::string LayerDir(size_t layer) {
  if (layer == 3) return std::string(kTop) + "/" + std::string(81, 'l');  // 90 characters
  return std::string(kTop) + "/" + static_cast<char>('a' + layer);
}
// The policy names: the four layers, and layer a again through a link.
std::string SlotDir(size_t choice) { return choice == kLayerCount ? std::string(kTop) + "/alias" : LayerDir(choice); }
size_t LayerOfSlot(size_t choice) { return choice == kLayerCount ? 0 : choice; }

enum class Made {
  kRegular,
  kFolder,
  kFifo,
  kLinkToFile,
  kLinkToFolder,
  kLinkToRoot,
  kLinkToParent,
  kLinkOutsideFile,
  kLinkOutsideFolder,
  kDangling,
  kCount
};

struct Entry {
  std::string rel;
  vctool::EntryKind kind;  // of what it leads to
  bool link;
};

struct Layer {
  std::vector<std::string> folders{""};  // made so far, real folders only; "" is the layer itself
  std::vector<std::string> files;        // regular files made so far
  std::vector<Entry> entries;
};

std::string NameFrom(uint8_t byte) {
  switch (byte % 8) {
    case 0: return "f";
    case 1: return "g";
    case 2: return "x.xml";
    case 3: return "d";
    case 4: return std::string(200, 'n');
    case 5: return std::string(NAME_MAX, 'm');
    case 6: return std::string(100 + byte / 8, 'k');
    default: return "e" + std::to_string(byte);
  }
}

std::string Join(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

void Link(const std::string& target, const std::string& path) {
  if (symlink(target.c_str(), path.c_str()) != 0) vcfuzz::Broken("symlink " + path, "", "");
}

// Makes one entry; false when its path is taken or too long.
bool MakeOne(Layer& layer, size_t index, Made made, const std::string& rel) {
  using vctool::EntryKind;
  const std::string path = LayerDir(index) + "/" + rel;
  struct stat status;
  if (path.size() > kMaxPath || lstat(path.c_str(), &status) == 0) return false;
  Entry entry{rel, EntryKind::kRegular, false};
  switch (made) {
    case Made::kRegular:
      vcfuzz::WriteFile(path, rel);
      layer.files.push_back(rel);
      break;
    case Made::kFolder:
      if (mkdir(path.c_str(), 0755) != 0) vcfuzz::Broken("mkdir " + path, "", "");
      layer.folders.push_back(rel);
      entry.kind = EntryKind::kDirectory;
      break;
    case Made::kFifo:
      vcfuzz::MakeEntry(path, vcfuzz::EntryKind::kFifo, "");
      entry.kind = EntryKind::kFifo;
      break;
    case Made::kLinkToFile:
      if (layer.files.empty()) return false;
      Link(LayerDir(index) + "/" + layer.files.back(), path);
      entry.link = true;
      break;
    case Made::kLinkToFolder:
      Link(LayerDir(index) + "/" + layer.folders[layer.folders.size() / 2], path);
      entry = {rel, EntryKind::kDirectory, true};
      break;
    case Made::kLinkToRoot:
      Link(LayerDir(index), path);
      entry = {rel, EntryKind::kDirectory, true};
      break;
    case Made::kLinkToParent:
      Link(LayerDir(index) + "/..", path);
      entry = {rel, EntryKind::kDirectory, true};
      break;
    case Made::kLinkOutsideFile:
      Link(std::string(kOutside) + "/f", path);
      entry.link = true;
      break;
    case Made::kLinkOutsideFolder:
      Link(kOutside, path);
      entry = {rel, EntryKind::kDirectory, true};
      break;
    case Made::kDangling:
      Link(std::string(kTop) + "/nowhere", path);
      entry = {rel, EntryKind::kDanglingLink, true};
      break;
    case Made::kCount: return false;
  }
  layer.entries.push_back(entry);
  return true;
}

std::vector<Layer> MakeLayers(vcfuzz::Input& input) {
  vcfuzz::RemoveTree(kTop);
  vcfuzz::WriteFile(std::string(kOutside) + "/f", "outside");
  vcfuzz::WriteFile(std::string(kOutside) + "/d/f", "outside");
  std::vector<Layer> layers(kLayerCount);
  for (size_t k = 0; k < kLayerCount; ++k) vcfuzz::MakeFolders(LayerDir(k));
  Link(LayerDir(0), std::string(kTop) + "/alias");
  const size_t count = input.InRange(0, kMaxEntries);
  for (size_t k = 0; k < count && !input.Empty(); ++k) {
    uint8_t where = input.Byte();
    Layer& layer = layers[where % kLayerCount];
    const std::string& folder = layer.folders[(where / kLayerCount) % layer.folders.size()];
    Made made = static_cast<Made>(input.Byte() % static_cast<uint8_t>(Made::kCount));
    MakeOne(layer, where % kLayerCount, made, Join(folder, NameFrom(input.Byte())));
  }
  return layers;
}

std::string RealPath(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return "";
  std::string text = real;
  std::free(real);
  return text;
}

bool IsInside(const std::string& real, const std::string& rootReal) {
  if (rootReal == "/") return !real.empty();
  return real == rootReal || real.compare(0, rootReal.size() + 1, rootReal + "/") == 0;
}

std::string Parent(const std::string& rel) {
  size_t slash = rel.rfind('/');
  return slash == std::string::npos ? "" : rel.substr(0, slash);
}

// Some folder on the way from dir to dir/rel is a link.
bool ReachedThroughLink(const std::string& dir, const std::string& rel) {
  for (size_t slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1)) {
    struct stat status;
    if (lstat((dir + "/" + rel.substr(0, slash)).c_str(), &status) == 0 && S_ISLNK(status.st_mode)) return true;
  }
  return false;
}

bool IsBelow(const std::string& rel, const std::string& under) {
  return under.empty() || rel.compare(0, under.size() + 1, under + "/") == 0;
}

void CheckListed(const vctool::LayerIndex& index, const std::vector<Layer>& layers, const std::set<size_t>& named,
                 const std::string& under) {
  std::map<int, std::string> layerOfSlot;  // a slot -> the real path of its folder
  for (const vctool::SlotRoot& root : index.roots) layerOfSlot[root.slot.number] = RealPath(root.slot.dir);
  for (size_t layer : named) {
    const std::string layerReal = RealPath(LayerDir(layer));
    for (const Entry& made : layers[layer].entries) {
      if (!IsBelow(made.rel, under)) continue;
      const vctool::CopyRange* copies = index.CopiesOf(made.rel);
      const vctool::Copy* listed = nullptr;
      if (copies != nullptr) {
        for (const vctool::Copy& copy : *copies) {
          if (listed == nullptr && layerOfSlot.at(copy.slot()) == layerReal) listed = &copy;
        }
      }
      if (listed == nullptr) vcfuzz::Broken("an entry of " + LayerDir(layer) + " is not listed", "", made.rel);
      if (listed->entry->kind != made.kind || listed->entry->link != made.link) {
        vcfuzz::Broken("the kind of " + listed->path(), vctool::EntryKindName(listed->entry->kind),
                       vctool::EntryKindName(made.kind));
      }
    }
  }
}

// A slot of "/", walked below data/lw, lists every entry of every layer at
// its path from the root, with the kind it leads to: each layer is a
// folder there (the alias, a link to a walked folder, adds nothing).
void CheckListedBelowTheRoot(const vctool::LayerIndex& index, const std::vector<Layer>& layers) {
  for (size_t layer = 0; layer < layers.size(); ++layer) {
    for (const Entry& made : layers[layer].entries) {
      const std::string rel = LayerDir(layer).substr(1) + "/" + made.rel;
      const vctool::CopyRange* copies = index.CopiesOf(rel);
      const vctool::Copy* listed = nullptr;
      if (copies != nullptr) {
        for (const vctool::Copy& copy : *copies) {
          if (listed == nullptr && copy.of->dir == "/") listed = &copy;
        }
      }
      if (listed == nullptr) vcfuzz::Broken("an entry below the slot of / is not listed", "", rel);
      if (listed->entry->kind != made.kind || listed->entry->link != made.link) {
        vcfuzz::Broken("the kind of " + listed->path(), vctool::EntryKindName(listed->entry->kind),
                       vctool::EntryKindName(made.kind));
      }
    }
  }
}

// Every copy lies in its slot's folder; per folder and path, one copy
// that a lookup can take at most.
void CheckInsideAndOnce(const vctool::LayerIndex& index) {
  std::map<int, const vctool::SlotRoot*> roots;
  for (const vctool::SlotRoot& root : index.roots) roots[root.slot.number] = &root;
  size_t listed = 0;
  for (const auto& [relView, copies] : index.paths) {
    const std::string rel(relView);
    std::set<std::pair<dev_t, ino_t>> reachable;  // folders with a copy of rel a lookup composes
    for (const vctool::Copy& copy : copies) {
      ++listed;
      const vctool::SlotRoot& root = *roots.at(copy.slot());
      if (copy.path() != root.slot.dir + "/" + rel) vcfuzz::Broken("copy path", copy.path(), root.slot.dir + "/" + rel);
      const std::string parent = Parent(rel).empty() ? root.slot.dir : root.slot.dir + "/" + Parent(rel);
      if (!IsInside(RealPath(parent), RealPath(root.slot.dir))) {
        vcfuzz::Broken("a copy outside its layer", RealPath(parent), RealPath(root.slot.dir));
      }
      if (copy.pathSize() > kLookupPathMax) continue;
      if (!reachable.insert({root.look.dev, root.look.ino}).second) {
        vcfuzz::Broken("one folder's path listed twice", copy.path(), "once");
      }
    }
  }
  if (listed != index.entryCount) {
    vcfuzz::Broken("entryCount", std::to_string(index.entryCount), std::to_string(listed));
  }
}

// An empty slot is no layer the walk lists (the policy checks say what it
// means): what the library finds through it, "/" + rel, is none of the
// listed copies either.
void CheckEffective(const vctool::LayerIndex& index, bool emptySlot) {
  for (const auto& [relView, copies] : index.paths) {
    const std::string rel(relView);
    vctool::Classification classes = vctool::ClassifyCopies(index, rel, CUST_TYPE_CONFIG);
    const std::optional<std::string> library = vctool::EffectiveCopy(rel, CUST_TYPE_CONFIG);
    if (classes.effective != library) {
      vcfuzz::Broken("the answer classified", classes.effective.value_or("none"), library.value_or("none"));
    }
    bool listed = false;
    for (const vctool::Copy& copy : copies) listed = listed || (library && copy.path() == *library);
    size_t effective = 0;
    for (const vctool::ClassifiedCopy& entry : classes.slots) {
      if (entry.state != vctool::CopyState::kEffective) continue;
      ++effective;
      if (!library || entry.path != *library) {
        vcfuzz::Broken("effective copy of " + rel, entry.path, library.value_or("none"));
      }
    }
    if (effective != (listed ? 1u : 0u)) {
      vcfuzz::Broken("effective copies of " + rel, std::to_string(effective), listed ? "1" : "0");
    }
    if (!library || listed || (emptySlot && *library == "/" + rel)) continue;
    bool throughLink = false;
    for (const vctool::SlotRoot& root : index.roots) {
      if (root.slot.dir + "/" + rel == *library) throughLink = throughLink || ReachedThroughLink(root.slot.dir, rel);
    }
    if (!throughLink) vcfuzz::Broken("the answer for " + rel + " is not listed, nor behind a link", *library, "listed");
  }
}

// Hidden regular copies are identical exactly where their bytes are those
// of the regular copy above them (sparse ones of over 1 MiB too).
std::string Bytes(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return "unreadable " + path;
  std::string bytes;
  char chunk[65536];
  for (ssize_t got; (got = read(fd, chunk, sizeof(chunk))) > 0;) bytes.append(chunk, static_cast<size_t>(got));
  close(fd);
  return bytes;
}

void CheckIdentical(const vctool::LayerIndex& index) {
  for (const auto& [relView, copies] : index.paths) {
    if (copies.size() < 2) continue;
    vctool::Classification classes = vctool::ClassifyCopies(index, relView, CUST_TYPE_CONFIG);
    for (const vctool::ClassifiedCopy& entry : classes.slots) {
      if (entry.copy == nullptr || entry.hiddenBy == nullptr || entry.sameFile) continue;
      if (entry.state != vctool::CopyState::kIdentical && entry.state != vctool::CopyState::kOverridden) continue;
      if (entry.copy->entry->kind != vctool::EntryKind::kRegular ||
          entry.hiddenBy->entry->kind != vctool::EntryKind::kRegular) {
        continue;
      }
      bool same = Bytes(entry.copy->path()) == Bytes(entry.hiddenBy->path());
      if (same != (entry.state == vctool::CopyState::kIdentical)) {
        vcfuzz::Broken("the state of " + entry.path, vctool::CopyStateName(entry.state),
                       same ? "identical" : "overridden");
      }
    }
  }
}

// What the bytes after the layers, the policy and SUBDIR add.
struct Extras {
  std::vector<std::string> specialSlots;  // with the place each goes in the policy
  std::vector<size_t> specialAt;
  size_t deepLayer = kLayerCount;  // the layer of the chain of folders, if any
  size_t deepLevels = 0;
  bool slashSlot = false;
  bool asksOnePath = false;
  std::string onePath;
};

constexpr size_t kMostLevels = 64;  // what the walk descends

void MakeLoops(std::vector<Layer>& layers, size_t layer) {
  const std::string dir = LayerDir(layer);
  struct stat status;
  if (lstat((dir + "/loop").c_str(), &status) == 0) return;
  Link(dir + "/loop", dir + "/loop");
  Link(dir + "/ring2", dir + "/ring1");
  Link(dir + "/ring1", dir + "/ring2");
  for (const char* name : {"loop", "ring1", "ring2"}) {
    layers[layer].entries.push_back({name, vctool::EntryKind::kDanglingLink, true});
  }
}

void MakeDeepChain(std::vector<Layer>& layers, size_t layer, size_t levels) {
  std::string rel;
  for (size_t level = 0; level < levels; ++level) {
    rel = Join(rel, "deep");
    if (mkdir((LayerDir(layer) + "/" + rel).c_str(), 0755) != 0) vcfuzz::Broken("mkdir " + rel, "", "");
    layers[layer].entries.push_back({rel, vctool::EntryKind::kDirectory, false});
  }
}

// A file of size bytes over 1 MiB, holes but for "x" at its start and
// "tail" at its end, and a byte in the middle where other is set.
void MakeSparse(std::vector<Layer>& layers, size_t layer, off_t size, bool other) {
  const std::string path = LayerDir(layer) + "/sparse.img";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return;  // made already
  bool written = pwrite(fd, "x", 1, 0) == 1 && pwrite(fd, "tail", 4, size - 4) == 4 &&
                 (!other || pwrite(fd, "y", 1, size / 2) == 1);
  close(fd);
  if (!written) vcfuzz::Broken("the sparse file " + path, "short", "written");
  layers[layer].entries.push_back({"sparse.img", vctool::EntryKind::kRegular, false});
  layers[layer].files.push_back("sparse.img");
}

Extras MakeExtras(vcfuzz::Input& input, std::vector<Layer>& layers, size_t slots) {
  Extras extras;
  const uint8_t what = input.Byte();
  if (what & 1) MakeLoops(layers, input.Byte() % kLayerCount);
  if (what & 2) {
    uint8_t byte = input.Byte();
    extras.deepLayer = byte % kLayerCount;
    extras.deepLevels = kMostLevels - 4 + (byte / kLayerCount) % 8;
    MakeDeepChain(layers, extras.deepLayer, extras.deepLevels);
  }
  if (what & 4) {
    uint8_t byte = input.Byte();
    const size_t first = byte % kLayerCount;
    const off_t size = (1 << 20) + 1 + static_cast<off_t>(byte / 8) * 4097;
    MakeSparse(layers, first, size, /*other=*/false);
    MakeSparse(layers, (first + 1) % kLayerCount, size, /*other=*/(byte / kLayerCount) % 2 == 1);
  }
  if (what & 8) {
    vcfuzz::WriteFile(std::string(kTop) + "/file", "not a folder");
    vcfuzz::MakeEntry(std::string(kTop) + "/fifo", vcfuzz::EntryKind::kFifo, "");
    const size_t count = 1 + input.Byte() % 4;
    for (size_t k = 0; k < count && slots + extras.specialSlots.size() < CFG_DIR_MAX; ++k) {
      uint8_t byte = input.Byte();
      const char* dirs[] = {"", "a", "/data/lw/file", "/data/lw/fifo", "/"};
      std::string dir = dirs[byte % 5];
      extras.slashSlot = extras.slashSlot || dir == "/";
      extras.specialSlots.push_back(dir);
      extras.specialAt.push_back(byte / 5);
    }
  }
  if (what & 16) {
    extras.asksOnePath = true;
    std::vector<std::string> rels{"nothing/here.xml"};
    for (const Layer& layer : layers) {
      for (const Entry& entry : layer.entries) rels.push_back(entry.rel);
    }
    extras.onePath = rels[input.Byte() % rels.size()];
  }
  return extras;
}

// A refusal of a folder too deep names one more than 64 levels below
// where some slot's walk starts (links followed inside a layer can lead
// there too, so the chain is not the only way).
bool NamesAFolderTooDeep(const std::string& said, const std::vector<std::string>& dirs, const std::string& under) {
  const std::string before = "the walk stopped at ", after = ": folders deeper than 64 levels";
  size_t start = said.find(before), end = said.find(after);
  if (start == std::string::npos || end == std::string::npos) return false;
  start += before.size();
  const std::string path = said.substr(start, end - start);
  for (const std::string& dir : dirs) {
    const std::string from = dir + "/" + (under.empty() ? "" : under + "/");
    if (dir.empty() || path.compare(0, from.size(), from) != 0) continue;
    size_t levels = 1 + static_cast<size_t>(std::count(path.begin() + static_cast<std::ptrdiff_t>(from.size()), path.end(), '/'));
    if (levels > kMostLevels) return true;
  }
  return false;
}

// Distinct folders the slots name, links followed: the trees a walk makes.
size_t FoldersNamed(const std::vector<std::string>& dirs) {
  std::set<std::pair<dev_t, ino_t>> folders;
  for (const std::string& dir : dirs) {
    struct stat status;
    if (!dir.empty() && stat(dir.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
      folders.insert({status.st_dev, status.st_ino});
    }
  }
  return folders.size();
}

// A path asked alone: a copy for each slot with an entry there, and the
// answer the library gives classified.
void CheckOnePath(const std::vector<vctool::Slot>& slots, const std::string& rel) {
  vctool::LayerIndex one = vctool::IndexOnePath(slots, rel);
  const vctool::CopyRange* copies = one.CopiesOf(rel);
  size_t held = 0;
  for (const vctool::Slot& slot : slots) {
    struct stat status;
    if (lstat((slot.dir + "/" + rel).c_str(), &status) == 0) ++held;
  }
  if ((copies == nullptr ? 0 : copies->size()) != held) {
    vcfuzz::Broken("copies of " + rel + " asked alone", std::to_string(copies == nullptr ? 0 : copies->size()),
                   std::to_string(held));
  }
  if (copies != nullptr) {
    for (const vctool::Copy& copy : *copies) {
      struct stat status;
      if (lstat(copy.path().c_str(), &status) != 0) vcfuzz::Broken("a copy asked alone", copy.path(), "an entry");
    }
  }
  vctool::Classification classes = vctool::ClassifyCopies(one, rel, CUST_TYPE_CONFIG);
  const std::optional<std::string> library = vctool::EffectiveCopy(rel, CUST_TYPE_CONFIG);
  if (classes.effective != library) {
    vcfuzz::Broken("the answer for " + rel + " asked alone", classes.effective.value_or("none"),
                   library.value_or("none"));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vcfuzz::Input input(data, size);
  std::vector<Layer> layers = MakeLayers(input);
  const size_t slots = input.InRange(1, CFG_DIR_MAX);
  std::vector<std::string> dirs;
  std::set<size_t> named;
  for (size_t k = 0; k < slots; ++k) {
    size_t choice = input.Byte() % (kLayerCount + 1);
    dirs.push_back(SlotDir(choice));
    named.insert(LayerOfSlot(choice));
  }
  // The walk below one folder (delta's SUBDIR), any layer's, or of all.
  std::vector<std::string> folders;
  for (const Layer& layer : layers) folders.insert(folders.end(), layer.folders.begin() + 1, layer.folders.end());
  const uint8_t underChoice = input.Byte();
  std::string under = (underChoice == 0 || folders.empty()) ? "" : folders[underChoice % folders.size()];
  const Extras extras = MakeExtras(input, layers, slots);
  for (size_t k = 0; k < extras.specialSlots.size(); ++k) {
    if (extras.specialSlots[k] == "a") named.insert(0);  // layer a, from /data/lw
    dirs.insert(dirs.begin() + static_cast<std::ptrdiff_t>(extras.specialAt[k] % (dirs.size() + 1)),
                extras.specialSlots[k]);
  }
  // Below the root only where it holds the layers, never all of it.
  if (extras.slashSlot) under = "data/lw";
  std::string policy;
  for (size_t k = 0; k < dirs.size(); ++k) policy += (k == 0 ? "" : ":") + dirs[k];
  setenv("CUST_POLICY_DIRS", policy.c_str(), 1);
  // A relative slot is taken from where the caller works; the caller's own
  // folder is given back at the end (the seed replay opens seeds from it).
  const int callersFolder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (callersFolder < 0 || chdir(kTop) != 0) vcfuzz::Broken("chdir", kTop, "done");
  // From the layer's folder (or the root's) down to the chain's last.
  const bool deepWalked = named.count(extras.deepLayer) != 0 && under.empty();
  const bool tooDeep = (deepWalked && extras.deepLevels > kMostLevels) ||
                       (extras.slashSlot && extras.deepLevels + 1 > kMostLevels);
  try {
    vctool::LayerIndex index = vctool::WalkPolicyDirs(vctool::DirectorySlots(CUST_TYPE_CONFIG), under);
    if (tooDeep) vcfuzz::Broken("a walk past 64 levels", "done", "stopped");
    if (index.trees.size() != FoldersNamed(dirs)) {
      vcfuzz::Broken("folders walked", std::to_string(index.trees.size()), std::to_string(FoldersNamed(dirs)));
    }
    CheckListed(index, layers, named, under);
    if (extras.slashSlot) CheckListedBelowTheRoot(index, layers);
    CheckInsideAndOnce(index);
    CheckEffective(index, std::find(dirs.begin(), dirs.end(), "") != dirs.end());
    CheckIdentical(index);
    if (extras.asksOnePath) {
      CheckOnePath(vctool::DirectorySlots(CUST_TYPE_CONFIG), extras.onePath);
      vctool::Classification classes = vctool::ClassifyCopies(index, extras.onePath, CUST_TYPE_CONFIG);
      if (classes.effective != vctool::EffectiveCopy(extras.onePath, CUST_TYPE_CONFIG)) {
        vcfuzz::Broken("the answer for " + extras.onePath, classes.effective.value_or("none"), "the library's");
      }
    }
  } catch (const vctool::LibraryFailure& failure) {
    vcfuzz::Broken("the library failed", failure.what(), "an answer");
  } catch (const vctool::ViewFailure& failure) {
    if (!NamesAFolderTooDeep(failure.what(), dirs, under)) {
      vcfuzz::Broken("the walk failed", failure.what(), "a walk");
    }
  }
  if (fchdir(callersFolder) != 0) vcfuzz::Broken("fchdir", "the caller's folder", "done");
  close(callersFolder);
  unsetenv("CUST_POLICY_DIRS");
  return 0;
}
