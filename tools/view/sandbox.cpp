#include "view/sandbox.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/securebits.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace vctool {
namespace {

[[noreturn]] void Fail(const std::string& what, int error) {
  throw SandboxProblem(what + ": " + std::strerror(error));
}

void WriteProcFile(const char* path, const std::string& text) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) Fail(std::string("cannot open ") + path, errno);
  ssize_t written = write(fd, text.data(), text.size());
  int error = errno;
  close(fd);
  if (written != static_cast<ssize_t>(text.size())) Fail(std::string("cannot write ") + path, error);
}

// The caller's own ids, and nothing else, inside a new user namespace.
void MapOwnIds(uid_t uid, gid_t gid) {
  WriteProcFile("/proc/self/setgroups", "deny");
  WriteProcFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n");
  WriteProcFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n");
}

void UnshareNamespaces() {
  uid_t uid = geteuid();
  gid_t gid = getegid();
  constexpr int kNamespaces = CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWIPC | CLONE_NEWUTS;
  if (uid == 0) {
    if (unshare(kNamespaces) == 0) return;
    // Root without CAP_SYS_ADMIN (in a container, say) gets it in a user
    // namespace of its own, like any other user.
    if (errno != EPERM) Fail("cannot make the sandbox's namespaces", errno);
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
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    Fail("cannot make the sandbox's mounts private", errno);
  }
}

// A detached copy of the image's tree with its submounts: read-only, and
// nothing in it can be run, mapped executable, act setuid or open a device.
int CloneImageReadOnly(const std::string& root) {
  int tree = static_cast<int>(
      syscall(SYS_open_tree, AT_FDCWD, root.c_str(), OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_RECURSIVE));
  if (tree < 0) {
    int error = errno;
    if (error == ENOSYS) throw SandboxProblem("--root needs Linux 5.12 or later (open_tree is missing)");
    Fail("cannot bind " + root + " for the sandbox", error);
  }
  struct mount_attr attributes;
  std::memset(&attributes, 0, sizeof(attributes));
  attributes.attr_set = MOUNT_ATTR_RDONLY | MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV | MOUNT_ATTR_NOEXEC;
  if (syscall(SYS_mount_setattr, tree, "", AT_EMPTY_PATH | AT_RECURSIVE, &attributes, sizeof(attributes)) != 0) {
    int error = errno;
    close(tree);
    if (error == ENOSYS) throw SandboxProblem("--root needs Linux 5.12 or later (mount_setattr is missing)");
    Fail("cannot make " + root + " read-only for the sandbox", error);
  }
  return tree;
}

// The new root needs a folder to stand on before it becomes the root: one
// on a small tmpfs laid, in this namespace only, over a folder every host
// has. The image itself may be the host's / or lie below that folder;
// its tree was taken before.
std::string MakeStagingFolder() {
  for (const char* base : {"/tmp", "/mnt", "/run", "/dev"}) {
    struct stat status;
    if (lstat(base, &status) != 0 || !S_ISDIR(status.st_mode)) continue;
    if (mount("veltocust", base, "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0700,size=16k") != 0) {
      Fail(std::string("cannot mount the sandbox's staging tmpfs on ") + base, errno);
    }
    std::string folder = std::string(base) + "/root";
    if (mkdir(folder.c_str(), 0700) != 0) Fail("cannot make " + folder + " in the sandbox's staging tmpfs", errno);
    return folder;
  }
  throw SandboxProblem("no folder to stage the sandbox's root on (none of /tmp, /mnt, /run, /dev)");
}

// pivot_root(".", ".") stacks the old root on the new one, where it can be
// detached: the host's file system is then out of reach altogether, and
// absolute links in the image resolve inside it.
void MakeTheRoot(int tree, const std::string& folder) {
  int moved = static_cast<int>(syscall(SYS_move_mount, tree, "", AT_FDCWD, folder.c_str(), MOVE_MOUNT_F_EMPTY_PATH));
  int error = errno;
  close(tree);
  if (moved != 0) Fail("cannot mount the image in the sandbox", error);
  if (chdir(folder.c_str()) != 0) Fail("cannot enter the image in the sandbox", errno);
  if (syscall(SYS_pivot_root, ".", ".") != 0) Fail("cannot make the image the sandbox's root", errno);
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

void EnterImage(const std::string& root) {
  UnshareNamespaces();
  MakeMountsPrivate();
  int tree = CloneImageReadOnly(root);
  MakeTheRoot(tree, MakeStagingFolder());
  DropCapabilities();
}

}  // namespace vctool
