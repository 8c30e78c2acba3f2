/* Preloaded into the tool by a test, never shipped: it takes the place of
 * get_version_region, which the tool calls only once it stands inside the
 * sandbox, and answers with what the process holds and may do there:
 *
 *   caps ...      every capability set, no_new_privs and the securebits;
 *   PATH=FLAGS:E  for / and each folder in VELTOCUST_PROBE_MOUNTS
 *                 (':'-separated), the mount flags statvfs gives and what
 *                 creating a file there gives;
 *   write= ...    writing a file of the image, mkdir, remount and chroot;
 *   /..=          "/" when the root's parent is the root itself, "host"
 *                 when a file system lies above it;
 *   stdin=        "null" for /dev/null, else what it is;
 *   fds=          the kind of each open descriptor above 2, in order;
 *   network=      connecting to the abstract Unix socket the test listens
 *                 on (VELTOCUST_PROBE_SOCKET), which only the test's own
 *                 network namespace holds;
 *   ipc=          opening the System V message queue of the key the test
 *                 made (VELTOCUST_PROBE_QUEUE), which only its own IPC
 *                 namespace holds.
 *
 * It also stands before get_cfg_files, which find-all calls inside the
 * view's sandbox: with VELTOCUST_PROBE_MODES (':'-separated paths of the
 * view) it first writes "modes PATH=MODE ..." on stderr, the permission
 * bits lstat gives there, then answers as the library does. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/msg.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

static const char* Outcome(int result) { return result == 0 ? "done" : strerrorname_np(errno); }

static int CreateFile(const char* path) {
  int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
  return fd >= 0 ? 0 : -1;
}

static int OpenForWriting(const char* path) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd >= 0) close(fd);
  return fd >= 0 ? 0 : -1;
}

/* Appends to answer, which holds size bytes. */
__attribute__((format(printf, 3, 4))) static void Add(char* answer, size_t size, const char* format, ...) {
  size_t used = strlen(answer);
  va_list arguments;
  va_start(arguments, format);
  if (used < size) vsnprintf(answer + used, size - used, format, arguments);
  va_end(arguments);
}

static void AddMount(char* answer, size_t size, const char* folder) {
  struct statvfs status;
  char flags[64] = "";
  if (statvfs(folder, &status) != 0) {
    snprintf(flags, sizeof(flags), "%s", strerrorname_np(errno));
  } else {
    snprintf(flags, sizeof(flags), "%s,%s,%s,%s", (status.f_flag & ST_RDONLY) ? "ro" : "rw",
             (status.f_flag & ST_NOSUID) ? "nosuid" : "suid", (status.f_flag & ST_NODEV) ? "nodev" : "dev",
             (status.f_flag & ST_NOEXEC) ? "noexec" : "exec");
  }
  char file[4096];
  snprintf(file, sizeof(file), "%s/probe-created", strcmp(folder, "/") == 0 ? "" : folder);
  const char* created = Outcome(CreateFile(file));
  Add(answer, size, " %s=%s:%s", folder, flags, created);
}

static const char* RootsParent(void) {
  struct stat root, parent;
  if (stat("/", &root) != 0 || stat("/..", &parent) != 0) return strerrorname_np(errno);
  return root.st_dev == parent.st_dev && root.st_ino == parent.st_ino ? "/" : "host";
}

static const char* Kind(mode_t mode) {
  if (S_ISREG(mode)) return "reg";
  if (S_ISDIR(mode)) return "dir";
  if (S_ISFIFO(mode)) return "fifo";
  if (S_ISSOCK(mode)) return "sock";
  if (S_ISCHR(mode)) return "chr";
  return "other";
}

static void AddDescriptors(char* answer, size_t size) {
  struct stat input;
  if (fstat(0, &input) != 0) {
    Add(answer, size, " stdin=closed");
  } else if (S_ISCHR(input.st_mode) && input.st_rdev == makedev(1, 3)) {
    Add(answer, size, " stdin=null");
  } else {
    Add(answer, size, " stdin=%s", Kind(input.st_mode));
  }
  Add(answer, size, " fds=");
  const char* separator = "";
  for (int fd = 3; fd < 1024; ++fd) {
    struct stat status;
    if (fstat(fd, &status) != 0) continue;
    Add(answer, size, "%s%s", separator, Kind(status.st_mode));
    separator = ",";
  }
}

static const char* ConnectTo(const char* name) {
  if (name == NULL) return "unasked";
  struct sockaddr_un address;
  memset(&address, 0, sizeof(address));
  address.sun_family = AF_UNIX;
  size_t length = strlen(name);
  if (length + 1 > sizeof(address.sun_path)) return "too-long";
  memcpy(address.sun_path + 1, name, length); /* abstract: a NUL, then the name */
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return strerrorname_np(errno);
  int result = connect(fd, (struct sockaddr*)&address, (socklen_t)(offsetof(struct sockaddr_un, sun_path) + 1 + length));
  const char* outcome = Outcome(result);
  close(fd);
  return outcome;
}

static const char* OpenQueue(const char* key) {
  if (key == NULL) return "unasked";
  return Outcome(msgget((key_t)strtol(key, NULL, 10), 0) >= 0 ? 0 : -1);
}

char* get_version_region(void) {
  if (getenv("VELTOCUST_PROBE_WAIT") != NULL) {
    dprintf(2, "probe waits in %d\n", (int)getpid());
    for (;;) pause();
  }
  struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  struct __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3];
  memset(caps, 0, sizeof(caps));
  syscall(SYS_capget, &header, caps);
  unsigned long long bounding = 0, ambient = 0;
  for (int cap = 0; cap < 64; ++cap) {
    int held = prctl(PR_CAPBSET_READ, cap, 0, 0, 0);
    if (held < 0) break;
    if (held > 0) bounding |= 1ULL << cap;
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, cap, 0, 0) > 0) ambient |= 1ULL << cap;
  }
  static char answer[8192];
  snprintf(answer, sizeof(answer),
           "effective=%x,%x permitted=%x,%x inheritable=%x,%x bounding=%llx ambient=%llx no_new_privs=%d "
           "securebits=%x",
           caps[0].effective, caps[1].effective, caps[0].permitted, caps[1].permitted, caps[0].inheritable,
           caps[1].inheritable, bounding, ambient, prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0),
           (unsigned)prctl(PR_GET_SECUREBITS, 0, 0, 0, 0));
  AddMount(answer, sizeof(answer), "/");
  const char* mounts = getenv("VELTOCUST_PROBE_MOUNTS");
  if (mounts != NULL) {
    char* list = strdup(mounts);
    for (char* folder = strtok(list, ":"); folder != NULL; folder = strtok(NULL, ":")) {
      AddMount(answer, sizeof(answer), folder);
    }
    free(list);
  }
  /* One call at a time: each outcome reads errno right after its own call. */
  const char* written = Outcome(OpenForWriting("/data/cota/cota_cfg/cust_policy_dirs.cfg"));
  const char* made = Outcome(mkdir("/probe-dir", 0700));
  Add(answer, sizeof(answer), " write=%s mkdir=%s", written, made);
  const char* remount = Outcome(mount(NULL, "/", NULL, MS_REMOUNT | MS_BIND, NULL));
  const char* rooted = Outcome(chroot("/data"));
  Add(answer, sizeof(answer), " remount=%s chroot=%s", remount, rooted);
  Add(answer, sizeof(answer), " /..=%s", RootsParent());
  AddDescriptors(answer, sizeof(answer));
  const char* network = ConnectTo(getenv("VELTOCUST_PROBE_SOCKET"));
  const char* queue = OpenQueue(getenv("VELTOCUST_PROBE_QUEUE"));
  Add(answer, sizeof(answer), " network=%s ipc=%s", network, queue);
  return strdup(answer);
}

void* get_cfg_files(const char* pathSuffix, int type) {
  const char* paths = getenv("VELTOCUST_PROBE_MODES");
  if (paths != NULL) {
    char answer[8192] = "modes";
    char* list = strdup(paths);
    for (char* path = strtok(list, ":"); path != NULL; path = strtok(NULL, ":")) {
      struct stat status;
      if (lstat(path, &status) != 0) Add(answer, sizeof(answer), " %s=%s", path, strerrorname_np(errno));
      else Add(answer, sizeof(answer), " %s=%04o", path, (unsigned)(status.st_mode & 07777));
    }
    free(list);
    dprintf(2, "%s\n", answer);
  }
  void* (*library)(const char*, int) = (void* (*)(const char*, int))dlsym(RTLD_NEXT, "get_cfg_files");
  return library != NULL ? library(pathSuffix, type) : NULL;
}
