// The tool's walk of the policy directories and its classification of
// copies. The input builds random layers below /data/lw: in turn, for up to
// 48 entries, a layer, a folder made so far in it, a name (short, or near
// the 255-byte limit) and a kind: a regular file, a folder, a FIFO, a link
// to a file or a folder inside the layer, a link to the layer's root or to
// its parent (which leaves it), links to a file and a folder outside every
// layer, a link to nothing. Then a policy of 1 to 32 slots over the layers,
// one of them named again through a link and one with a name of 90
// characters, so that one folder is named by several slots; and the folder
// the walk keeps below (delta's SUBDIR), or none. The walk must:
//  - list every entry made (below that folder), reached through folders
//    and not links, with the kind it leads to;
//  - never list an entry below a link that leaves its layer;
//  - walk each folder once, and list a path once for all the slots that
//    name one folder (a lower slot too only where the higher ones' paths
//    are longer than a lookup composes): the index grows with distinct
//    paths, not with slots times paths;
//  - classify as effective exactly get_one_cfg_file's answer where that is
//    a listed copy; where it is not, the answer is reached through a link.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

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

void CheckEffective(const vctool::LayerIndex& index) {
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
    if (!library || listed) continue;
    bool throughLink = false;
    for (const vctool::SlotRoot& root : index.roots) {
      if (root.slot.dir + "/" + rel == *library) throughLink = throughLink || ReachedThroughLink(root.slot.dir, rel);
    }
    if (!throughLink) vcfuzz::Broken("the answer for " + rel + " is not listed, nor behind a link", *library, "listed");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vcfuzz::Input input(data, size);
  const std::vector<Layer> layers = MakeLayers(input);
  const size_t slots = input.InRange(1, CFG_DIR_MAX);
  std::string policy;
  std::set<size_t> named;
  for (size_t k = 0; k < slots; ++k) {
    size_t choice = input.Byte() % (kLayerCount + 1);
    policy += (k == 0 ? "" : ":") + SlotDir(choice);
    named.insert(LayerOfSlot(choice));
  }
  setenv("CUST_POLICY_DIRS", policy.c_str(), 1);
  // The walk below one folder (delta's SUBDIR), any layer's, or of all.
  std::vector<std::string> folders;
  for (const Layer& layer : layers) folders.insert(folders.end(), layer.folders.begin() + 1, layer.folders.end());
  const uint8_t underChoice = input.Byte();
  const std::string under = (underChoice == 0 || folders.empty()) ? "" : folders[underChoice % folders.size()];
  try {
    vctool::LayerIndex index = vctool::WalkPolicyDirs(vctool::DirectorySlots(CUST_TYPE_CONFIG), under);
    if (index.trees.size() != named.size()) {
      vcfuzz::Broken("folders walked", std::to_string(index.trees.size()), std::to_string(named.size()));
    }
    CheckListed(index, layers, named, under);
    CheckInsideAndOnce(index);
    CheckEffective(index);
  } catch (const vctool::LibraryFailure& failure) {
    vcfuzz::Broken("the library failed", failure.what(), "an answer");
  } catch (const vctool::ViewFailure& failure) {
    vcfuzz::Broken("the walk failed", failure.what(), "a walk");
  }
  unsetenv("CUST_POLICY_DIRS");
  return 0;
}
