// The second floor of the whole-device and one-path commands: the work of
// bench/floor_work.h (the same as bench/floor.cpp's) in the least sandbox
// the job needs, made by hand with a few system calls, none of the tool's
// code: no fork, no reply pipe (the process that reads the image prints the
// answer itself), one mount namespace (and a user namespace only where the
// caller is not root, as the tool does), and each image bound read-only,
// nosuid, nodev and noexec in one open_tree and one mount_setattr. One view
// is bound over its own path and made the root (pivot_root, the host
// detached), so that its absolute paths are the view's; compare's two views
// are bound side by side on a small tmpfs made the root, walked from /a and
// /b in one namespace. No network, IPC or UTS namespace and no dropping of
// capabilities: the job reads folders and needs none of that, so the
// difference to the tool is what its own sandbox costs.
//
//   veltocust_least_floor delta IMAGE
//   veltocust_least_floor lint IMAGE
//   veltocust_least_floor compare IMAGE_A IMAGE_B
//   veltocust_least_floor find|find-all PATH IMAGE
//
// --also=STEP[:STEP...] (first) adds what the tool's sandbox does beyond this, to
// measure what each step costs (bench/sandbox_steps_bench.cpp): fork (the
// work in a child that dies with its parent, its answer sent back through a
// pipe), net (a network namespace), ipc-uts (IPC and UTS namespaces), tmpfs
// (the root bound on a small staging tmpfs rather than over its own path),
// close (every descriptor but 0 to 2 closed, stdin /dev/null), caps (the
// securebits locked, every capability dropped and checked, no_new_privs);
// for one view (delta, lint, find, find-all).
//
// find and find-all ask the library, as the tool does (get_one_cfg_file,
// get_cfg_files): a one-path question is one lookup.
#include <android/log.h>
#include <fcntl.h>
#include <linux/mount.h>
#include <sched.h>
#include <linux/capability.h>
#include <linux/securebits.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "floor_work.h"
#include "veltocust.h"

namespace {

// The steps of the tool's sandbox added with --also.
struct Also {
  bool fork = false;
  bool net = false;
  bool ipcUts = false;
  bool tmpfs = false;
  bool close = false;
  bool caps = false;
};
Also gAlso;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "veltocust_least_floor: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(2);
}

std::string Real(const char* path) {
  char resolved[PATH_MAX];
  if (realpath(path, resolved) == nullptr) Die(path);
  return resolved;
}

void WriteProc(const char* path, const std::string& text) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) Die(path);
  close(fd);
}

// Root needs no user namespace for a mount namespace of its own; anyone
// else gets one with only their own ids mapped.
void EnterMountNamespace() {
  uid_t uid = geteuid();
  gid_t gid = getegid();
  int namespaces = CLONE_NEWNS | (gAlso.net ? CLONE_NEWNET : 0) | (gAlso.ipcUts ? CLONE_NEWIPC | CLONE_NEWUTS : 0);
  if (uid == 0 && unshare(namespaces) == 0) return;
  if (unshare(CLONE_NEWUSER | namespaces) != 0) Die("unshare");
  WriteProc("/proc/self/setgroups", "deny");
  WriteProc("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n");
  WriteProc("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n");
}

// A read-only copy of the image's tree, its submounts included, not yet
// attached anywhere.
int ReadOnlyTree(const std::string& image) {
  int tree = static_cast<int>(
      syscall(SYS_open_tree, AT_FDCWD, image.c_str(), OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_RECURSIVE));
  if (tree < 0) Die("open_tree " + image);
  struct mount_attr settings;
  std::memset(&settings, 0, sizeof(settings));
  settings.attr_set = MOUNT_ATTR_RDONLY | MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV | MOUNT_ATTR_NOEXEC;
  if (syscall(SYS_mount_setattr, tree, "", AT_EMPTY_PATH | AT_RECURSIVE, &settings, sizeof(settings)) != 0) {
    Die("mount_setattr " + image);
  }
  return tree;
}

void Attach(int tree, const std::string& at) {
  if (syscall(SYS_move_mount, tree, "", AT_FDCWD, at.c_str(), MOVE_MOUNT_F_EMPTY_PATH) != 0) Die("move_mount " + at);
  close(tree);
}

// The folder at, a mount point, becomes the root; the host is detached.
void MakeRoot(const std::string& at) {
  if (chdir(at.c_str()) != 0) Die("chdir " + at);
  if (syscall(SYS_pivot_root, ".", ".") != 0) Die("pivot_root");
  if (umount2(".", MNT_DETACH) != 0) Die("umount the host");
  if (chdir("/") != 0) Die("chdir /");
}

void PrivateMounts() {
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) Die("making the mounts private");
}

void DropCapabilities() {
  unsigned long bits = SECBIT_NOROOT | SECBIT_NOROOT_LOCKED | SECBIT_NO_SETUID_FIXUP | SECBIT_NO_SETUID_FIXUP_LOCKED |
                       SECBIT_KEEP_CAPS_LOCKED;
  if (prctl(PR_SET_SECUREBITS, bits, 0, 0, 0) != 0) Die("securebits");
  for (int capability = 0; prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) == 0; ++capability) {
  }
  (void)prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capset, &header, none) != 0 || prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) Die("capabilities");
  __user_cap_data_struct held[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, held) != 0 || held[0].permitted != 0 || held[1].permitted != 0) Die("capget");
}

void CloseInherited() {
  int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null < 0 || dup2(null, STDIN_FILENO) < 0) Die("/dev/null");
  close(null);
  syscall(SYS_close_range, 3u, ~0u, 0u);
}

// image, read-only, as the root of this process.
void EnterImage(const std::string& image) {
  if (gAlso.close) CloseInherited();
  EnterMountNamespace();
  PrivateMounts();
  if (gAlso.tmpfs) {
    int tree = ReadOnlyTree(image);
    if (mount("floor", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0700,size=64k") != 0) Die("tmpfs");
    if (mkdir("/tmp/root", 0700) != 0) Die("mkdir");
    Attach(tree, "/tmp/root");
    MakeRoot("/tmp/root");
  } else {
    Attach(ReadOnlyTree(image), image);
    MakeRoot(image);
  }
  if (gAlso.caps) DropCapabilities();
}

// Both images, read-only, at /a and /b of a tmpfs made the root.
void EnterTwoImages(const std::string& a, const std::string& b) {
  EnterMountNamespace();
  PrivateMounts();
  int treeA = ReadOnlyTree(a);
  int treeB = ReadOnlyTree(b);
  const char* stage = "/tmp";
  if (mount("floor", stage, "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0700,size=64k") != 0) Die("tmpfs");
  if (mkdir("/tmp/a", 0755) != 0 || mkdir("/tmp/b", 0755) != 0) Die("mkdir");
  Attach(treeA, "/tmp/a");
  Attach(treeB, "/tmp/b");
  MakeRoot(stage);
}

int OpenFolder(const char* path) {
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) Die(path);
  return fd;
}

// find and find-all, through the library.
vcbench::FloorReply OnePath(const std::string& rel, bool all) {
  std::string out;
  if (all) {
    CfgFileList* files = get_cfg_files(rel.c_str(), CUST_TYPE_CONFIG);
    for (size_t k = 0; files != nullptr && k < CFG_DIR_MAX; ++k) {
      if (files->paths[k] != nullptr) out += std::string(files->paths[k]) + "\n";
    }
    FreeCfgFileList(files);
    if (!out.empty()) out = "lowest priority first, as get_cfg_files lists them: the last copy takes effect\n" + out;
  } else {
    char found[CFG_PATH_MAX];
    if (get_one_cfg_file(rel.c_str(), CUST_TYPE_CONFIG, found) != nullptr) out = std::string(found) + "\n";
  }
  return {out.empty() ? 1 : 0, std::move(out)};
}

void ParseAlso(const std::string& steps) {
  for (const std::string& step : vcbench::DefaultLayers(steps.c_str())) {
    if (step == "fork") gAlso.fork = true;
    else if (step == "net") gAlso.net = true;
    else if (step == "ipc-uts") gAlso.ipcUts = true;
    else if (step == "tmpfs") gAlso.tmpfs = true;
    else if (step == "close") gAlso.close = true;
    else if (step == "caps") gAlso.caps = true;
    else Die("no such step: " + step);
  }
}

int Answer(int argc, char** argv);

// With fork, the work is a child's and its answer comes back through a
// pipe, as the length of the text and the text, then the status.
int AnswerInChild(int argc, char** argv) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) Die("pipe");
  pid_t parent = getpid();
  pid_t child = fork();
  if (child < 0) Die("fork");
  if (child == 0) {
    if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 || getppid() != parent) _exit(2);
    close(ends[0]);
    if (dup2(ends[1], STDOUT_FILENO) < 0) _exit(2);
    _exit(Answer(argc, argv));
  }
  close(ends[1]);
  std::string reply;
  char chunk[65536];
  for (ssize_t got; (got = read(ends[0], chunk, sizeof(chunk))) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) Die("read");
    reply.append(chunk, static_cast<size_t>(got));
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  for (size_t at = 0; at < reply.size();) {
    ssize_t wrote = write(STDOUT_FILENO, reply.data() + at, reply.size() - at);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return 4;
    at += static_cast<size_t>(wrote);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

int Answer(int argc, char** argv) {
  std::string mode = argc > 2 ? argv[1] : "";
  vcbench::FloorReply reply;
  if (mode == "delta" || mode == "lint") {
    std::string image = Real(argv[2]);
    EnterImage(image);
    reply = mode == "delta" ? vcbench::Delta() : vcbench::Lint(image);
  } else if (mode == "compare" && argc > 3) {
    EnterTwoImages(Real(argv[2]), Real(argv[3]));
    int a = OpenFolder("/a");
    int b = OpenFolder("/b");
    std::string before = vcbench::EffectiveCopies(a);
    std::string after = vcbench::EffectiveCopies(b);
    reply = vcbench::CompareEffective(argv[2], argv[3], before, after);
  } else if ((mode == "find" || mode == "find-all") && argc > 3) {
    // The library's log lines are not the answer: dropped by their priority.
    __android_log_set_minimum_priority(ANDROID_LOG_SILENT);
    EnterImage(Real(argv[3]));
    reply = OnePath(argv[2], mode == "find-all");
  } else {
    std::fprintf(stderr, "usage: veltocust_least_floor delta|lint IMAGE | compare A B | find|find-all PATH IMAGE\n");
    return 2;
  }
  // Built whole, then written: a short write is retried, a failed one is status 4.
  for (size_t at = 0; at < reply.out.size();) {
    ssize_t wrote = write(STDOUT_FILENO, reply.out.data() + at, reply.out.size() - at);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return 4;
    at += static_cast<size_t>(wrote);
  }
  return reply.status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strncmp(argv[1], "--also=", 7) == 0) {
    ParseAlso(argv[1] + 7);
    --argc;
    ++argv;
  }
  return gAlso.fork ? AnswerInChild(argc, argv) : Answer(argc, argv);
}
