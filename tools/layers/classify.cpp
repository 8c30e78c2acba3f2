#include "layers/classify.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "base/files.h"
#include "base/unique_fd.h"
#include "core/library.h"
#include "log_texts.h"
#include "output/log_echo.h"
#include "veltocust.hpp"

namespace vctool {
namespace {

// The library's own limit: a longer path is one no lookup composes.
using veltocust::shared::kLongestLookupPath;

// O_NONBLOCK: a FIFO, or a copy swapped for one since the walk, must not
// stall the tool.
UniqueFd OpenCopy(const std::string& path) {
  return UniqueFd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
}

// Where the next data or hole of a file of size bytes lies from at; a file
// system that cannot say has data everywhere.
off_t NextData(int fd, off_t at, off_t size) {
  off_t data = lseek(fd, at, SEEK_DATA);
  if (data >= 0) return data;
  return errno == ENXIO ? size : at;
}

off_t NextHole(int fd, off_t at, off_t size) {
  off_t hole = lseek(fd, at, SEEK_HOLE);
  return hole >= at ? hole : size;
}

// higher is a copy above that the lookup can take, never a link to nothing.
bool SameFile(const Copy& higher, const Copy& copy) {
  return higher.entry->dev == copy.entry->dev && higher.entry->ino == copy.entry->ino;
}

}  // namespace

const char* CopyStateName(CopyState state) {
  switch (state) {
    case CopyState::kEffective: return "effective";
    case CopyState::kOverridden: return "overridden";
    case CopyState::kIdentical: return "identical";
    case CopyState::kShadowed: return "shadowed";
    case CopyState::kDangling: return "dangling";
    case CopyState::kTooLong: return "too-long";
    case CopyState::kAbsent: break;
  }
  return "absent";
}

namespace {

// Up to count bytes, read until the end or count; false on a read error.
bool ReadUpTo(int fd, char* into, size_t count, size_t& have) {
  have = 0;
  while (have < count) {
    ssize_t got = ReadSome(fd, into + have, count - have);
    if (got < 0) return false;
    if (got == 0) break;
    have += static_cast<size_t>(got);
    // A regular file reads short only at its end.
    if (have < count) break;
  }
  return true;
}

// Copies up to this size are read whole (SameBytesAfter), a byte more than
// their size to see each ends there; larger ones have their holes skipped.
constexpr long long kPlainCompareMax = 1024 * 1024;

}  // namespace

bool SameBytes(const Copy& a, const Copy& b) {
  if (a.entry->kind != EntryKind::kRegular || b.entry->kind != EntryKind::kRegular) return false;
  if (a.entry->size != b.entry->size) return false;
  UniqueFd first = OpenCopy(a.path());
  UniqueFd second = OpenCopy(b.path());
  if (first.get() < 0 || second.get() < 0) return false;
  // A hole reads as zeros: where both files have one, they agree without a
  // read, so two sparse files of 40 GiB are compared in a moment.
  const off_t size = static_cast<off_t>(a.entry->size);
  char left[16384];
  char right[sizeof(left)];
  off_t at = 0;
  while (at < size) {
    off_t data = std::min(NextData(first.get(), at, size), NextData(second.get(), at, size));
    if (data > at) {
      at = data;
      continue;
    }
    // Up to where neither has data any more: at least one has some at at.
    off_t end = std::min(size, std::max(NextHole(first.get(), at, size), NextHole(second.get(), at, size)));
    if (end <= at) end = size;
    while (at < end) {
      size_t want = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(sizeof(left)), end - at));
      if (!ReadFullyAt(first.get(), left, want, at) || !ReadFullyAt(second.get(), right, want, at)) return false;
      if (std::memcmp(left, right, want) != 0) return false;
      at += static_cast<off_t>(want);
    }
  }
  // And neither grew past the size both had.
  return ReadSomeAt(first.get(), left, 1, size) == 0 && ReadSomeAt(second.get(), right, 1, size) == 0;
}

namespace {

// The bytes of the copy compared last: going down the slots, each copy is
// compared with the one above it and then with the one below, and is read
// once for both.
struct LastRead {
  const Copy* copy = nullptr;  // nothing when the last read failed or was not plain
  std::string bytes;
};

// The bytes of a plain-sized copy: a byte more than its size is read, to
// see it ends there. False when it cannot be opened or read, or is not
// that size any more.
bool ReadPlain(const Copy& copy, std::string& bytes) {
  UniqueFd file = OpenCopy(copy.path());
  if (file.get() < 0) return false;
  size_t size = static_cast<size_t>(copy.entry->size);
  bytes.resize(size + 1);
  size_t got = 0;
  if (!ReadUpTo(file.get(), bytes.data(), size + 1, got) || got != size) return false;
  bytes.resize(size);
  return true;
}

// SameBytes(above, copy) of two regular files, reading above from last
// where it was read last.
bool SameBytesAfter(const Copy& above, const Copy& copy, LastRead& last) {
  if (above.entry->size != copy.entry->size || above.entry->size > kPlainCompareMax) {
    last.copy = nullptr;
    return SameBytes(above, copy);
  }
  std::string upper;
  if (last.copy == &above) {
    upper.swap(last.bytes);
  } else if (!ReadPlain(above, upper)) {
    last.copy = nullptr;
    return false;
  }
  last.copy = nullptr;
  if (!ReadPlain(copy, last.bytes)) return false;
  last.copy = &copy;
  return upper == last.bytes;
}

// What a hidden copy is next to the copy directly above it.
CopyState HiddenState(const Copy& copy, const Copy& above, LastRead& last) {
  bool regular = copy.entry->kind == EntryKind::kRegular;
  if (regular && above.entry->kind != EntryKind::kRegular) return CopyState::kShadowed;
  if (regular && SameBytesAfter(above, copy, last)) return CopyState::kIdentical;
  return CopyState::kOverridden;
}

}  // namespace

CopyBytes ReadBytes(const std::string& path, long long limit) {
  CopyBytes result;
  UniqueFd file = OpenCopy(path);
  struct stat status;
  if (file.get() < 0 || fstat(file.get(), &status) != 0) {
    result.problem = std::string("cannot be read: ") + std::strerror(errno);
    return result;
  }
  if (!S_ISREG(status.st_mode)) {
    result.problem = "is not a regular file";
    return result;
  }
  if (status.st_size > limit) {
    result.problem = "is " + std::to_string(status.st_size) + " bytes, more than the " + std::to_string(limit) +
                     " the tool shows";
    return result;
  }
  char chunk[16384];
  for (;;) {
    ssize_t got = ReadSome(file.get(), chunk, sizeof(chunk));
    if (got < 0) {
      result.problem = std::string("cannot be read: ") + std::strerror(errno);
      result.bytes.clear();
      return result;
    }
    if (got == 0) break;
    result.bytes.append(chunk, static_cast<size_t>(got));
    if (static_cast<long long>(result.bytes.size()) > limit) {
      result.problem = "grew past the " + std::to_string(limit) + " bytes the tool shows while it was read";
      result.bytes.clear();
      return result;
    }
  }
  result.read = true;
  return result;
}

std::optional<std::string> EffectiveFromWalk(const LayerIndex& index, CopyRange copies, std::string_view rel) {
  // Copies come in the order of the slots, the highest last.
  const Copy& top = copies.back();
  if (top.entry->kind != EntryKind::kRegular || top.entry->link) return std::nullopt;
  bool above = false;
  for (const SlotRoot& root : index.roots) {
    above = above || root.slot.number == top.slot();
    if (!above) continue;
    if (!root.certain || root.slot.dir.size() + 1 + rel.size() > kLongestLookupPath) return std::nullopt;
  }
  return top.path();
}

namespace {

bool CheckingWalk() {
  static const bool checking = [] {
    const char* value = std::getenv("VELTOCUST_CHECK_WALK");
    return value != nullptr && std::string(value) == "1";
  }();
  return checking;
}

std::string Shown(const std::optional<std::string>& path) { return path ? *path : "(none)"; }

void CheckAgreement(const std::optional<std::string>& walk, const std::string& rel, int type) {
  UnsaidCalls unsaid;  // the check adds nothing to -v
  std::optional<std::string> library = veltocust::GetOneCfgFile(rel.c_str(), type);
  if (library != walk) {
    throw std::logic_error("the walk decided " + Shown(walk) + " for " + rel + ", get_one_cfg_file " + Shown(library));
  }
}

}  // namespace

std::optional<std::string> EffectiveCopyOf(const LayerIndex& index, const CopyRange* copies,
                                           const std::string& rel, int type) {
  std::optional<std::string> walk = copies != nullptr ? EffectiveFromWalk(index, *copies, rel) : std::nullopt;
  if (!walk) return EffectiveCopy(rel, type);
  if (CheckingWalk()) CheckAgreement(walk, rel, type);
  return walk;
}

void CheckWalkAgainstLibrary(const LayerIndex& index, int type) {
  if (!CheckingWalk()) return;
  for (const auto& [rel, copies] : index.paths) {
    std::optional<std::string> walk = EffectiveFromWalk(index, copies, rel);
    if (walk) CheckAgreement(walk, std::string(rel), type);
  }
}

Classification ClassifyCopies(const LayerIndex& index, std::string_view relPath, int type, bool absentPaths) {
  Classification result;
  const std::string rel(relPath);
  const CopyRange* copies = index.CopiesOf(rel);
  result.effective = EffectiveCopyOf(index, copies, rel, type);
  // The copies come in the order of the slots: from the top, the next one is the last not yet taken.
  size_t next = copies != nullptr ? copies->size() : 0;
  bool effectiveSeen = false;
  const Copy* above = nullptr;            // the nearest copy above that the lookup can take
  std::vector<const Copy*> seen;          // every copy above, for the same file twice
  LastRead last;
  for (auto root = index.roots.rbegin(); root != index.roots.rend(); ++root) {
    const Slot& slot = root->slot;
    if (next == 0 || (*copies)[next - 1].slot() != slot.number) {
      // A lookup never composes a path that long, so it cannot say whether one is there.
      CopyState state =
          slot.dir.size() + 1 + rel.size() > kLongestLookupPath ? CopyState::kTooLong : CopyState::kAbsent;
      result.slots.push_back({slot.number, absentPaths ? slot.dir + "/" + rel : std::string(), state, nullptr, nullptr});
      continue;
    }
    const Copy* copy = &(*copies)[--next];
    ClassifiedCopy entry{slot.number, copy->path(), CopyState::kOverridden, copy, nullptr};
    const Copy* same = nullptr;
    for (const Copy* higher : seen) {
      if (same == nullptr && SameFile(*higher, *copy)) same = higher;
    }
    if (copy->entry->kind == EntryKind::kDanglingLink) {
      entry.state = CopyState::kDangling;
    } else if (copy->pathSize() > kLongestLookupPath) {
      entry.state = CopyState::kTooLong;
    } else if (!effectiveSeen && result.effective == entry.path) {
      entry.state = CopyState::kEffective;
      effectiveSeen = true;
    } else if (same != nullptr) {
      entry.state = CopyState::kIdentical;
      entry.hiddenBy = same;
      entry.sameFile = true;
    } else if (above != nullptr) {
      entry.state = HiddenState(*copy, *above, last);
      entry.hiddenBy = above;
    }
    if (entry.state != CopyState::kDangling && entry.state != CopyState::kTooLong) {
      seen.push_back(copy);
      if (!entry.sameFile) above = copy;
    }
    result.slots.push_back(entry);
  }
  return result;
}

}  // namespace vctool
