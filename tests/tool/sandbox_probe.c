/* Preloaded into the tool by a test, never shipped: it takes the place of
 * get_version_region, which the tool calls only once it stands inside the
 * sandbox, and answers with what the process may do there. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

char* get_version_region(void) {
  if (getenv("VELTOCUST_PROBE_WAIT") != NULL) {
    dprintf(2, "probe waits in %d\n", (int)getpid());
    for (;;) pause();
  }
  struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  struct __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3];
  memset(caps, 0, sizeof(caps));
  syscall(SYS_capget, &header, caps);
  unsigned long long bounding = 0;
  for (int cap = 0; cap < 64; ++cap) {
    int held = prctl(PR_CAPBSET_READ, cap, 0, 0, 0);
    if (held < 0) break;
    if (held > 0) bounding |= 1ULL << cap;
  }
  char answer[512];
  snprintf(answer, sizeof(answer),
           "effective=%x,%x permitted=%x,%x bounding=%llx no_new_privs=%d create=%s write=%s mkdir=%s "
           "remount=%s chroot=%s",
           caps[0].effective, caps[1].effective, caps[0].permitted, caps[1].permitted, bounding,
           prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0), Outcome(CreateFile("/probe-created")),
           Outcome(OpenForWriting("/data/cota/cota_cfg/cust_policy_dirs.cfg")), Outcome(mkdir("/probe-dir", 0700)),
           Outcome(mount(NULL, "/", NULL, MS_REMOUNT | MS_BIND, NULL)), Outcome(chroot("/data")));
  return strdup(answer);
}
