// The work of the whole-device commands over the benchmark image, written by
// hand and shared by both floors (bench/floor.cpp, in the tool's own
// sandbox, and bench/least_floor.cpp, in the least sandbox the job needs),
// so that the two differ only in their sandbox. Each layer is walked once
// with openat/getdents64/fstatat, each relative path interned once in a hash
// map, bytes compared with one open and one read per file; the answers are
// what the tool prints over that image, byte for byte (the benchmark checks
// it). It knows what the image holds (regular files and folders only, the
// default policy), which is why it is a floor and not a tool.
#ifndef VELTOCUST_BENCH_FLOOR_WORK_H
#define VELTOCUST_BENCH_FLOOR_WORK_H

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "device_image.h"
#include "veltocust.h"

namespace vcbench {

struct FloorReply {
  int status = 0;
  std::string out;
};

inline std::vector<std::string> FloorLayers() { return DefaultLayers(DEFAULT_CFG_DIR_POLICY); }

// The sources of the policy before the default, as the lookup tries them.
inline bool PolicyFileAbsent(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  close(fd);
  return false;
}

struct Copy {
  uint32_t path;
  uint8_t slot;
  bool folder;
  uint32_t size;
};

struct Index {
  std::vector<std::string> layers;
  std::vector<int> layerFds;
  std::unordered_map<std::string_view, uint32_t> ids;
  std::deque<std::string> names;  // by id; a deque keeps each name where the map's views point
  std::vector<Copy> copies;
};

inline void WalkFolder(Index& index, int slot, int fd, std::string& rel) {
  alignas(8) char buffer[32768];
  for (;;) {
    long got = syscall(SYS_getdents64, fd, buffer, sizeof(buffer));
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      auto* entry = reinterpret_cast<struct dirent64*>(buffer + at);
      at += entry->d_reclen;
      const char* name = entry->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      struct stat status;
      if (fstatat(fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
      size_t mark = rel.size();
      if (!rel.empty()) rel += '/';
      rel += name;
      auto found = index.ids.find(rel);
      uint32_t id;
      if (found == index.ids.end()) {
        id = static_cast<uint32_t>(index.names.size());
        index.names.push_back(rel);
        index.ids.emplace(std::string_view(index.names.back()), id);
      } else {
        id = found->second;
      }
      bool folder = S_ISDIR(status.st_mode);
      index.copies.push_back({id, static_cast<uint8_t>(slot), folder, static_cast<uint32_t>(status.st_size)});
      if (folder) {
        int child = openat(fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        if (child >= 0) WalkFolder(index, slot, child, rel);
      }
      rel.resize(mark);
    }
  }
  close(fd);
}

// The layers of the view whose root is rootFd (AT_FDCWD: the process's root).
inline Index Walk(int rootFd = AT_FDCWD) {
  Index index;
  index.layers = FloorLayers();
  for (size_t slot = 0; slot < index.layers.size(); ++slot) {
    const std::string& layer = index.layers[slot];
    int fd = openat(rootFd, rootFd == AT_FDCWD ? layer.c_str() : layer.c_str() + 1, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    index.layerFds.push_back(fd < 0 ? -1 : dup(fd));
    std::string rel;
    if (fd >= 0) WalkFolder(index, static_cast<int>(slot), fd, rel);
  }
  return index;
}

// The copies of each path, highest slot first, and the paths in byte order.
struct Grouped {
  std::vector<uint32_t> start;  // by id: where its copies begin in order
  std::vector<const Copy*> order;
  std::vector<uint32_t> sorted;
};

inline Grouped Group(const Index& index) {
  Grouped grouped;
  size_t paths = index.names.size();
  grouped.start.assign(paths + 1, 0);
  for (const Copy& copy : index.copies) ++grouped.start[copy.path + 1];
  for (size_t i = 0; i < paths; ++i) grouped.start[i + 1] += grouped.start[i];
  std::vector<uint32_t> fill(grouped.start.begin(), grouped.start.end() - 1);
  grouped.order.resize(index.copies.size());
  // The walk went up the slots: filled from the end, each path's copies come highest first.
  for (auto copy = index.copies.rbegin(); copy != index.copies.rend(); ++copy) grouped.order[fill[copy->path]++] = &*copy;
  grouped.sorted.resize(paths);
  for (uint32_t i = 0; i < paths; ++i) grouped.sorted[i] = i;
  std::sort(grouped.sorted.begin(), grouped.sorted.end(),
            [&](uint32_t a, uint32_t b) { return index.names[a] < index.names[b]; });
  return grouped;
}

// One open and one read: the whole file, and a byte more to see it end.
inline bool ReadWhole(int layerFd, const std::string& rel, uint32_t size, std::string& into) {
  into.resize(size + 1u);
  int fd = openat(layerFd, rel.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  ssize_t got = read(fd, &into[0], into.size());
  close(fd);
  return got == static_cast<ssize_t>(size);
}

// For each path held by two or more layers and not only as folders, each
// hidden copy and whether it has the bytes of the copy directly above it.
inline void EachHidden(const Index& index, const Grouped& grouped,
                       const std::function<void(uint32_t path, const Copy& above, const Copy& hidden, bool same)>& each) {
  std::string upper;
  std::string lower;
  for (uint32_t path : grouped.sorted) {
    uint32_t begin = grouped.start[path];
    uint32_t end = grouped.start[path + 1];
    if (end - begin < 2 || grouped.order[begin]->folder) continue;
    const std::string& rel = index.names[path];
    bool upperRead = false;
    for (uint32_t at = begin + 1; at < end; ++at) {
      const Copy& above = *grouped.order[at - 1];
      const Copy& hidden = *grouped.order[at];
      bool same = false;
      if (above.size == hidden.size) {
        if (!upperRead) upperRead = ReadWhole(index.layerFds[above.slot], rel, above.size, upper);
        upperRead = upperRead && ReadWhole(index.layerFds[hidden.slot], rel, hidden.size, lower);
        same = upperRead && std::memcmp(upper.data(), lower.data(), hidden.size) == 0;
        std::swap(upper, lower);  // the hidden copy is the next one's copy above
      } else {
        upperRead = false;
      }
      each(path, above, hidden, same);
    }
  }
}

inline std::string Full(const Index& index, const Copy& copy) {
  return index.layers[copy.slot] + "/" + index.names[copy.path];
}

inline FloorReply Delta(int rootFd = AT_FDCWD) {
  Index index = Walk(rootFd);
  Grouped grouped = Group(index);
  std::string out = "a higher slot overrides a lower one: each line names the copy above, then the copy it hides\n";
  size_t overridden = 0, identical = 0;
  bool named[32] = {};
  // A path's lines go by kind, overridden or identical, in the order each kind first appears.
  std::string lines[2];
  int first = -1;
  uint32_t current = UINT32_MAX;
  auto flush = [&] {
    if (first < 0) return;
    out += lines[first];
    out += lines[1 - first];
    lines[0].clear();
    lines[1].clear();
    first = -1;
  };
  EachHidden(index, grouped, [&](uint32_t path, const Copy& above, const Copy& hidden, bool same) {
    if (path != current) flush();
    current = path;
    int kind = same ? 1 : 0;
    if (first < 0) first = kind;
    (same ? identical : overridden)++;
    named[above.slot] = named[hidden.slot] = true;
    lines[kind] += (same ? "[IDENTICAL]  " : "[OVERRIDDEN] ") + Full(index, above) + " -> " + Full(index, hidden) + "\n";
  });
  flush();
  size_t directories = static_cast<size_t>(std::count(std::begin(named), std::end(named), true));
  out += std::to_string(overridden) + " overridden, " + std::to_string(identical) +
         " identical, 0 shadowed, 0 dangling, 0 too-long in " + std::to_string(directories) +
         (directories == 1 ? " directory\n" : " directories\n");
  return {0, std::move(out)};
}

// hostRoot: where the image lies on the host, which lint names each path by too.
inline FloorReply Lint(const std::string& hostRoot, int rootFd = AT_FDCWD) {
  std::string out = "DEFAULT_CFG_DIR_POLICY (built in): note: the policy comes from the default; skipped before it:";
  out += std::string(" COTA file ") + COTA_LIVE_UPDATE_CUST_DIRS_PATH +
         (PolicyFileAbsent(COTA_LIVE_UPDATE_CUST_DIRS_PATH) ? " absent" : " present");
  out += getenv("CUST_POLICY_DIRS") == nullptr ? "; environment CUST_POLICY_DIRS unset" : "; environment set";
  out += "; recovery file /tmp/cust_policy_dirs";
  out += PolicyFileAbsent("/tmp/cust_policy_dirs") ? " absent [policy-source]\n" : " present [policy-source]\n";
  Index index = Walk(rootFd);
  Grouped grouped = Group(index);
  size_t notes = 1;
  EachHidden(index, grouped, [&](uint32_t, const Copy& above, const Copy& hidden, bool same) {
    if (!same) return;
    ++notes;
    out += hostRoot + Full(index, above) + " (" + Full(index, above) + "): note: overrides " + Full(index, hidden) +
           " of slot " + std::to_string(hidden.slot) + " with the same bytes [identical-override]\n";
  });
  out += "0 errors, 0 warnings, " + std::to_string(notes) + " notes\n";
  return {0, std::move(out)};
}

// A path not only a folder, and the copy of it that takes effect.
struct Effective {
  std::string_view rel;
  std::string_view copy;
};

// Every such path of the view, in byte order, as "rel\0copy\0".
inline std::string EffectiveCopies(int rootFd = AT_FDCWD) {
  Index index = Walk(rootFd);
  Grouped grouped = Group(index);
  std::string out;
  for (uint32_t path : grouped.sorted) {
    const Copy& top = *grouped.order[grouped.start[path]];
    if (top.folder) continue;
    out += index.names[path];
    out += '\0';
    out += Full(index, top);
    out += '\0';
  }
  return out;
}

inline std::vector<Effective> SplitEffective(const std::string& wire) {
  std::vector<Effective> pairs;
  size_t at = 0;
  while (at < wire.size()) {
    size_t middle = wire.find('\0', at);
    size_t end = wire.find('\0', middle + 1);
    pairs.push_back({std::string_view(wire).substr(at, middle - at),
                     std::string_view(wire).substr(middle + 1, end - middle - 1)});
    at = end + 1;
  }
  return pairs;
}

// compare's answer from the two views' effective copies (nameA and nameB as
// the command line gave them).
inline FloorReply CompareEffective(const std::string& nameA, const std::string& nameB, const std::string& before,
                                   const std::string& after) {
  std::vector<Effective> was = SplitEffective(before);
  std::vector<Effective> now = SplitEffective(after);
  std::string out = "before: --root " + nameA + "\nafter:  --root " + nameB + "\nthe copy that takes effect, before -> after:\n";
  size_t moved = 0, appeared = 0, disappeared = 0;
  size_t i = 0, j = 0;
  while (i < was.size() || j < now.size()) {
    if (j == now.size() || (i < was.size() && was[i].rel < now[j].rel)) {
      ++disappeared;
      out += std::string(was[i].rel) + ": " + std::string(was[i].copy) + " -> (none)\n";
      ++i;
    } else if (i == was.size() || now[j].rel < was[i].rel) {
      ++appeared;
      out += std::string(now[j].rel) + ": (none) -> " + std::string(now[j].copy) + "\n";
      ++j;
    } else {
      if (was[i].copy != now[j].copy) {
        ++moved;
        out += std::string(was[i].rel) + ": " + std::string(was[i].copy) + " -> " + std::string(now[j].copy) + "\n";
      }
      ++i;
      ++j;
    }
  }
  size_t paths = moved + appeared + disappeared;
  out += std::to_string(paths) + (paths == 1 ? " path changes" : " paths change") + " (" + std::to_string(moved) +
         " moved, " + std::to_string(appeared) + " appeared, " + std::to_string(disappeared) +
         " disappeared), 0 downloads\n";
  out += "bytes not compared: a copy that keeps its place but changes its bytes is not counted (--content "
         "compares them)\n";
  return {paths == 0 ? 0 : 1, std::move(out)};
}

}  // namespace vcbench

#endif
