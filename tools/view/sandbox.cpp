#include "view/sandbox.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <linux/capability.h>
#include <linux/nsfs.h>
#include <linux/securebits.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/unique_fd.h"

namespace vctool {
namespace {

[[noreturn]] void Fail(const std::string& what, int error) {
  throw SandboxProblem(what + ": " + std::strerror(error));
}

// 0, or the errno of the failure.
int TryWriteProcFile(const char* path, const std::string& text) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  ssize_t written = write(fd, text.data(), text.size());
  int error = errno;
  close(fd);
  return written == static_cast<ssize_t>(text.size()) ? 0 : error;
}

void WriteProcFile(const char* path, const std::string& text) {
  if (int error = TryWriteProcFile(path, text)) Fail(std::string("cannot write ") + path, error);
}

// The caller's own ids, and nothing else, inside a new user namespace.
void MapOwnIds(uid_t uid, gid_t gid) {
  WriteProcFile("/proc/self/setgroups", "deny");
  int error = TryWriteProcFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n");
  // Since Linux 5.12 only a process holding CAP_SETFCAP may map uid 0
  // (capsh --drop=all as root, a container without it).
  if (error == EPERM && uid == 0) {
    throw SandboxProblem(std::string("cannot write /proc/self/uid_map: ") + std::strerror(error) +
                         " (mapping uid 0 into a user namespace needs CAP_SETFCAP, which this process lacks)");
  }
  if (error != 0) Fail("cannot write /proc/self/uid_map", error);
  WriteProcFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n");
}

// The network namespace the sandboxes of one run of the tool share, and
// the user namespace that owns it when the tool cannot make one without
// (a caller who is not root): made by the run's first sandbox, held by the
// tool from then on, and joined by every later sandbox before it makes the
// rest of its own. A network namespace costs the kernel half a
// millisecond to make, for each sandbox, where a question makes several.
// The only state of the tool that outlives a call: it is what the run's
// sandboxes share, and each child reads it as it was when it was forked.
struct KeptNamespaces {
  int user = -1;
  int net = -1;
};
KeptNamespaces gKept;
// In a child, what it joined of them.
bool gJoinedUser = false;
bool gJoinedNet = false;

bool SameNamespace(int a, int b) {
  struct stat first;
  struct stat second;
  return fstat(a, &first) == 0 && fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

UniqueFd OpenNamespace(const std::string& path) { return UniqueFd(open(path.c_str(), O_RDONLY | O_CLOEXEC)); }

void UnshareNamespaces(int more) {
  uid_t uid = geteuid();
  gid_t gid = getegid();
  const int kNamespaces = CLONE_NEWNS | CLONE_NEWIPC | CLONE_NEWUTS | more | (gJoinedNet ? 0 : CLONE_NEWNET);
  if (uid == 0 || gJoinedUser) {
    if (unshare(kNamespaces) == 0) return;
    // Root without CAP_SYS_ADMIN (in a container, say) gets it in a user
    // namespace of its own, like any other user.
    if (errno != EPERM || gJoinedUser) Fail("cannot make the sandbox's namespaces", errno);
  }
  if (unshare(kNamespaces | CLONE_NEWUSER) != 0) {
    int error = errno;
    throw SandboxProblem(std::string("--root needs user namespaces, which this machine does not allow (") +
                         std::strerror(error) +
                         "); run it as root, or allow them (sysctl user.max_user_namespaces, "
                         "kernel.unprivileged_userns_clone)");
  }
  MapOwnIds(uid, gid);
}

// Everything of the sandbox is made in its own mount namespace, and no
// change there reaches the host's.
void MakeMountsPrivate() {
  if (mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0) {
    Fail("cannot make the sandbox's mounts private", errno);
  }
}


uint64_t MountAttributes(bool writable, bool executable) {
  uint64_t attributes = MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV;
  if (!writable) attributes |= MOUNT_ATTR_RDONLY;
  if (!executable) attributes |= MOUNT_ATTR_NOEXEC;
  return attributes;
}

[[noreturn]] void FailMountCall(const char* call, const std::string& what, int error) {
  if (error == ENOSYS) throw SandboxProblem(std::string("--root needs Linux 5.12 or later (") + call + " is missing)");
  Fail(what, error);
}

// A detached copy of the tree at name below folder (or of folder itself
// for ""), with its submounts, and the given attributes on all of it.
UniqueFd CloneTree(int folder, const std::string& name, uint64_t attributes, const std::string& what) {
  // A source given by the caller is a real path; an entry of one is taken
  // as it is, a link included.
  unsigned flags = OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_RECURSIVE;
  if (folder != AT_FDCWD) flags |= AT_SYMLINK_NOFOLLOW;
  if (name.empty()) flags |= AT_EMPTY_PATH;
  UniqueFd tree(static_cast<int>(syscall(SYS_open_tree, folder, name.c_str(), flags)));
  if (!tree) FailMountCall("open_tree", "cannot bind " + what + " for the sandbox", errno);
  struct mount_attr settings;
  std::memset(&settings, 0, sizeof(settings));
  settings.attr_set = attributes;
  if (syscall(SYS_mount_setattr, tree.get(), "", AT_EMPTY_PATH | AT_RECURSIVE, &settings, sizeof(settings)) != 0) {
    FailMountCall("mount_setattr", "cannot set the sandbox's mount options on " + what, errno);
  }
  return tree;
}

// The file that fd is open on, opened again by its name in this mount
// namespace; refused when the name now leads to anything else.
UniqueFd OpenSameFile(int fd, const std::string& what) {
  struct stat held;
  if (fstat(fd, &held) != 0) Fail("cannot read " + what, errno);
  std::optional<std::string> name = ReadLink("/proc/self/fd/" + std::to_string(fd));
  if (!name) Fail("cannot name " + what, errno);
  // No longer name can be opened again.
  if (name->size() >= PATH_MAX) Fail("cannot name " + what, ENAMETOOLONG);
  UniqueFd here(open(name->c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat found;
  if (!here || fstat(here.get(), &found) != 0 || found.st_dev != held.st_dev || found.st_ino != held.st_ino) {
    throw SandboxProblem(what + " was moved or replaced while in use");
  }
  return here;
}

// ---- The plan. Every source is first taken whole and read-only, and put
// on the staging tmpfs; the view's folders are then read from those
// copies, so that listing them or reading a link never touches the host's
// mounts (not even an access time), and nothing mounted for the view can
// be taken for it.

struct MountPoint {
  const ViewMount* mount = nullptr;  // the mount at this point, if any
  std::map<std::string, MountPoint> below;
};

// "/data//cota/" -> {"data", "cota"}
std::vector<std::string> PathComponents(const std::string& path) {
  std::vector<std::string> components;
  size_t start = 0;
  while (start < path.size()) {
    size_t end = std::min(path.find('/', start), path.size());
    if (end > start) components.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return components;
}

MountPoint MountPointTree(const ViewLayout& view) {
  MountPoint root;
  for (const ViewMount& mount : view.mounts) {
    MountPoint* point = &root;
    for (const std::string& component : PathComponents(mount.target)) point = &point->below[component];
    if (point == &root) throw SandboxProblem("a mount over the view's root itself: use --root for that");
    point->mount = &mount;  // a later mount of the same target wins
    point->below.clear();   // and hides the earlier ones below it
  }
  return root;
}

struct PlannedEntry {
  std::string name;
  std::string linkTarget;  // a link, made anew
  UniqueFd tree;           // otherwise the entry's tree, bound there
  bool isFolder = false;
};

struct PlannedFolder {
  UniqueFd tree;                        // the whole folder (or a mounted file), bound; or, made anew:
  bool treeIsFolder = true;
  std::vector<PlannedEntry> entries;    // the entries of its source,
  std::map<std::string, PlannedFolder> below;  // and the folders that lead to mounts
  bool made = false;                    // made anew on the view's tmpfs
};

struct FolderSource {
  int root = -1;         // the tree it comes from (absolute links resolve inside it)
  std::string relative;  // the folder's path inside that tree; "" for its top
  uint64_t attributes = 0;
  std::string what;      // for messages
};

// The folder at source.relative, resolved inside source.root; an invalid
// UniqueFd when there is none.
UniqueFd OpenSourceFolder(const FolderSource& source) {
  if (source.root < 0) return UniqueFd();
  if (source.relative.empty()) return UniqueFd(fcntl(source.root, F_DUPFD_CLOEXEC, 0));
  struct open_how how;
  std::memset(&how, 0, sizeof(how));
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
  return UniqueFd(static_cast<int>(syscall(SYS_openat2, source.root, source.relative.c_str(), &how, sizeof(how))));
}

void PlanEntries(int folder, const std::map<std::string, MountPoint>& below, const FolderSource& source,
                 PlannedFolder& planned) {
  FolderListing entries(UniqueFd(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
  if (!entries) Fail("cannot read " + source.what, entries.error());
  while (const dirent* entry = entries.Next()) {
    std::string name = entry->d_name;
    if (below.count(name) > 0) continue;
    struct stat status;
    if (fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      Fail("cannot read " + source.what + "/" + name, errno);
    }
    PlannedEntry planned_entry;
    planned_entry.name = name;
    if (S_ISLNK(status.st_mode)) {
      std::optional<std::string> target = ReadLinkAt(folder, name);
      if (!target) Fail("cannot read the link " + source.what + "/" + name, errno);
      planned_entry.linkTarget = std::move(*target);
    } else {
      planned_entry.tree = CloneTree(folder, name, source.attributes, source.what + "/" + name);
      planned_entry.isFolder = S_ISDIR(status.st_mode);
    }
    planned.entries.push_back(std::move(planned_entry));
  }
}

// The staged, read-only copy of each mount's source.
using StagedMounts = std::map<const ViewMount*, int>;

PlannedFolder PlanFolder(const MountPoint& point, FolderSource source, const StagedMounts& staged) {
  if (point.mount != nullptr) {
    source = {staged.at(point.mount), "", MountAttributes(point.mount->writable, point.mount->executable),
              point.mount->source};
  }
  PlannedFolder planned;
  UniqueFd folder = OpenSourceFolder(source);
  struct stat status;
  bool isFolder = folder && fstat(folder.get(), &status) == 0 && S_ISDIR(status.st_mode);
  if (point.below.empty() && folder && (isFolder || point.mount != nullptr)) {
    planned.tree = CloneTree(folder.get(), "", source.attributes, source.what);
    planned.treeIsFolder = isFolder;
    return planned;
  }
  if (point.mount != nullptr && !isFolder) throw SandboxProblem("cannot mount inside " + source.what + ": not a folder");
  planned.made = true;
  if (isFolder) PlanEntries(folder.get(), point.below, source, planned);
  for (const auto& [name, next] : point.below) {
    FolderSource nextSource = source;
    nextSource.relative = source.relative.empty() ? name : source.relative + "/" + name;
    nextSource.what = source.what + "/" + name;
    planned.below.emplace(name, PlanFolder(next, nextSource, staged));
  }
  return planned;
}

void CollectMounts(const MountPoint& point, std::vector<const ViewMount*>& mounts) {
  if (point.mount != nullptr) mounts.push_back(point.mount);
  for (const auto& [name, below] : point.below) CollectMounts(below, mounts);
}

// ---- Building the view from the plan

// The new root needs a folder to stand on before it becomes the root: root/
// on a small tmpfs laid, in this namespace only, over a folder every host
// has, which also holds the staged sources. Every source was taken before.
// Returns the tmpfs's path.
std::string MakeStagingFolder() {
  for (const char* base : {"/tmp", "/mnt", "/run", "/dev"}) {
    struct stat status;
    if (lstat(base, &status) != 0 || !S_ISDIR(status.st_mode)) continue;
    if (mount("veltocust", base, "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0700,size=64k") != 0) {
      Fail(std::string("cannot mount the sandbox's staging tmpfs on ") + base, errno);
    }
    std::string folder = std::string(base) + "/root";
    if (mkdir(folder.c_str(), 0700) != 0) Fail("cannot make " + folder + " in the sandbox's staging tmpfs", errno);
    return base;
  }
  throw SandboxProblem("no folder to stage the sandbox's root on (none of /tmp, /mnt, /run, /dev)");
}

void MoveTree(const UniqueFd& tree, const std::string& path) {
  if (syscall(SYS_move_mount, tree.get(), "", AT_FDCWD, path.c_str(), MOVE_MOUNT_F_EMPTY_PATH) != 0) {
    Fail("cannot mount " + path + " in the sandbox", errno);
  }
}

void MakePoint(const std::string& path, bool isFolder) {
  int made = isFolder ? mkdir(path.c_str(), 0755) : mknod(path.c_str(), S_IFREG | 0600, 0);
  if (made != 0) Fail("cannot make " + path + " in the sandbox", errno);
}

void BuildFolder(const PlannedFolder& planned, const std::string& path) {
  if (planned.tree) {
    MoveTree(planned.tree, path);
    return;
  }
  for (const PlannedEntry& entry : planned.entries) {
    std::string entryPath = path + "/" + entry.name;
    if (!entry.tree) {
      if (symlink(entry.linkTarget.c_str(), entryPath.c_str()) != 0) Fail("cannot make " + entryPath, errno);
      continue;
    }
    MakePoint(entryPath, entry.isFolder);
    MoveTree(entry.tree, entryPath);
  }
  for (const auto& [name, below] : planned.below) {
    std::string belowPath = path + "/" + name;
    MakePoint(belowPath, !below.tree || below.treeIsFolder);
    BuildFolder(below, belowPath);
  }
}

void BuildView(const PlannedFolder& root, const std::string& folder) {
  if (!root.made) {
    MoveTree(root.tree, folder);
    return;
  }
  // The folders made anew live on a tmpfs of their own, read-only once
  // built; the trees bound in it keep their own options.
  if (mount("veltocust-view", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0755") != 0) {
    Fail("cannot mount the sandbox's view tmpfs", errno);
  }
  BuildFolder(root, folder);
  struct mount_attr settings;
  std::memset(&settings, 0, sizeof(settings));
  settings.attr_set = MountAttributes(/*writable=*/false, /*executable=*/false);
  if (syscall(SYS_mount_setattr, AT_FDCWD, folder.c_str(), 0, &settings, sizeof(settings)) != 0) {
    Fail("cannot make the sandbox's view tmpfs read-only", errno);
  }
}

// pivot_root(".", ".") stacks the old root on the new one, where it can be
// detached: the host's file system is then out of reach altogether, and
// absolute links in the view resolve inside it.
void MakeTheRoot(const std::string& folder) {
  if (chdir(folder.c_str()) != 0) Fail("cannot enter the view in the sandbox", errno);
  if (syscall(SYS_pivot_root, ".", ".") != 0) Fail("cannot make the view the sandbox's root", errno);
  if (umount2(".", MNT_DETACH) != 0) Fail("cannot detach the host's file system from the sandbox", errno);
  if (chdir("/") != 0) Fail("cannot enter the sandbox's root", errno);
}

void DropCapabilities() {
  // Before the capabilities go, since locking the securebits and shrinking
  // the bounding set need CAP_SETPCAP.
  unsigned long secureBits = SECBIT_NOROOT | SECBIT_NOROOT_LOCKED | SECBIT_NO_SETUID_FIXUP |
                             SECBIT_NO_SETUID_FIXUP_LOCKED | SECBIT_KEEP_CAPS_LOCKED;
  if (prctl(PR_SET_SECUREBITS, secureBits, 0, 0, 0) != 0) Fail("cannot lock the securebits", errno);
  for (int capability = 0;; ++capability) {
    if (prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) == 0) continue;
    if (errno == EINVAL) break;  // past the kernel's last capability
    Fail("cannot drop capability " + std::to_string(capability) + " from the bounding set", errno);
  }
  if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) {
    Fail("cannot clear the ambient capabilities", errno);
  }
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capset, &header, none) != 0) Fail("cannot drop the capabilities", errno);
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) Fail("cannot set no_new_privs", errno);

  __user_cap_data_struct held[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, held) != 0) Fail("cannot read the capabilities back", errno);
  for (const __user_cap_data_struct& word : held) {
    if (word.effective != 0 || word.permitted != 0 || word.inheritable != 0) {
      throw SandboxProblem("capabilities are still held after dropping them");
    }
  }
}

}  // namespace

// Moves a source's copy onto the staging tmpfs; returns its path there.
std::string StageTree(const UniqueFd& tree, const std::string& path) {
  struct stat status;
  if (fstat(tree.get(), &status) != 0) Fail("cannot stage " + path, errno);
  MakePoint(path, S_ISDIR(status.st_mode));
  MoveTree(tree, path);
  return path;
}

UniqueFd OpenStaged(const std::string& path) {
  UniqueFd staged(open(path.c_str(), O_PATH | O_CLOEXEC));
  if (!staged) Fail("cannot open the staged " + path, errno);
  return staged;
}

void JoinKeptNamespaces() {
  if (gKept.net < 0) return;
  // Joined, the user namespace gives back the rights in it that the first
  // sandbox had, so the rest is made as the first made it; a namespace
  // that cannot be joined is made anew.
  if (gKept.user >= 0) {
    if (setns(gKept.user, CLONE_NEWUSER) != 0) return;
    gJoinedUser = true;
  }
  gJoinedNet = setns(gKept.net, CLONE_NEWNET) == 0;
}

bool MadeNetwork() { return !gJoinedNet; }

void KeepNamespacesOf(pid_t child) {
  if (gKept.net >= 0) return;
  std::string folder = "/proc/" + std::to_string(child) + "/ns/";
  UniqueFd own = OpenNamespace("/proc/self/ns/user");
  UniqueFd ownNet = OpenNamespace("/proc/self/ns/net");
  UniqueFd user = OpenNamespace(folder + "user");
  UniqueFd net = OpenNamespace(folder + "net");
  if (!own || !ownNet || !user || !net || SameNamespace(net.get(), ownNet.get())) return;
  // Only what the sandbox itself made is kept: a network namespace owned
  // by this process's user namespace or by the one the child made, whose
  // parent is this process's. What a child that went astray could have
  // made by then has a user namespace of its own making between.
  UniqueFd owner(ioctl(net.get(), NS_GET_USERNS));
  if (!owner || !SameNamespace(owner.get(), user.get())) return;
  if (!SameNamespace(user.get(), own.get())) {
    UniqueFd parent(ioctl(user.get(), NS_GET_PARENT));
    if (!parent || !SameNamespace(parent.get(), own.get())) return;
    gKept.user = user.release();
  }
  gKept.net = net.release();
}

void EnterNamespaces(bool ownProcessIds) { UnshareNamespaces(ownProcessIds ? CLONE_NEWPID : 0); }

void EnterView(const ViewLayout& view) {
  EnterNamespaces(/*ownProcessIds=*/false);
  EnterViewInNamespaces(view);
}

void EnterViewInNamespaces(const ViewLayout& view) {
  MakeMountsPrivate();
  MountPoint points = MountPointTree(view);
  std::vector<const ViewMount*> mounts;
  CollectMounts(points, mounts);
  uint64_t readOnly = MountAttributes(/*writable=*/false, /*executable=*/false);
  UniqueFd baseTree;
  if (view.baseFd >= 0) {
    UniqueFd here = OpenSameFile(view.baseFd, view.base);
    baseTree = CloneTree(here.get(), "", readOnly, view.base);
  } else if (!view.base.empty()) {
    baseTree = CloneTree(AT_FDCWD, view.base, readOnly, view.base);
  }
  std::vector<UniqueFd> mountTrees;
  for (const ViewMount* mount : mounts) {
    uint64_t attributes = MountAttributes(mount->writable, mount->executable);
    if (mount->fd < 0) {
      mountTrees.push_back(CloneTree(AT_FDCWD, mount->source, attributes, mount->source));
      continue;
    }
    // A source opened already: a mount of another namespace cannot be
    // cloned, so its name is looked up in this one, and what is found there
    // must be the very file opened, or nothing is bound.
    UniqueFd here = OpenSameFile(mount->fd, mount->source);
    mountTrees.push_back(CloneTree(here.get(), "", attributes, mount->source));
  }
  std::string staging = MakeStagingFolder();
  std::string root = staging + "/root";
  if (mounts.empty() && baseTree) {
    MoveTree(baseTree, root);  // the common case: the image, and nothing over it
  } else {
    std::vector<UniqueFd> stagedFds;
    UniqueFd baseStaged;
    if (baseTree) baseStaged = OpenStaged(StageTree(baseTree, staging + "/base"));
    StagedMounts staged;
    for (size_t i = 0; i < mounts.size(); ++i) {
      stagedFds.push_back(OpenStaged(StageTree(mountTrees[i], staging + "/mount-" + std::to_string(i))));
      staged[mounts[i]] = stagedFds.back().get();
    }
    FolderSource source{baseStaged.get(), "", readOnly, view.base};
    BuildView(PlanFolder(points, source, staged), root);
  }
  MakeTheRoot(root);
  DropCapabilities();
}

void CloseDescriptorsBut(std::vector<int> keep, const ViewLayout& view) {
  for (const ViewMount& mount : view.mounts) keep.push_back(mount.fd);
  keep.push_back(view.baseFd);
  std::sort(keep.begin(), keep.end());
  unsigned from = 3;
  for (int fd : keep) {
    if (fd < static_cast<int>(from)) continue;
    if (static_cast<unsigned>(fd) > from) syscall(SYS_close_range, from, static_cast<unsigned>(fd) - 1, 0u);
    from = static_cast<unsigned>(fd) + 1;
  }
  syscall(SYS_close_range, from, ~0u, 0u);
}

void EnterImage(const std::string& root) {
  ViewLayout view;
  view.base = root;
  EnterView(view);
}

}  // namespace vctool
