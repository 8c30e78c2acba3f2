// Images made as a hostile vendor would make them. Whatever an image holds,
// the tool only reads it: nothing in it is loaded or run, nothing in it
// changes how the tool runs, and it is never written.
#include <fcntl.h>
#include <signal.h>
#include <sys/msg.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tool_runner.h"

namespace vctool_test {
namespace {

constexpr const char* kHostileObject = VELTOCUST_HOSTILE_OBJECT;
constexpr const char* kSandboxProbe = VELTOCUST_SANDBOX_PROBE;
constexpr int kHostileObjectRan = 97;

// Every image below is this small device plus what is planted in it.
void WriteSmallDevice(const DeviceImage& image) {
  image.Write("data/cota/cota_cfg/cust_policy_dirs.cfg", "/system/etc:/vendor/etc");
  image.Write("system/etc/x.xml", "low");
  image.Write("vendor/etc/x.xml", "high");
}

constexpr const char* kExplainX =
    "highest priority first: a copy in a higher slot hides the copies below it\n"
    " 1  effective   regular file  4  /vendor/etc/x.xml\n"
    " 0  overridden  regular file  3  /system/etc/x.xml\n";

// What the loader would pick up, by the names it looks for.
const char* const kLibraryNames[] = {"libgcc_s.so.1",   "libstdc++.so.6",  "libc.so.6",
                                     "libm.so.6",       "liblog.so.0",     "libveltocust.so",
                                     "libhostprops.so", "ld-linux-x86-64.so.2", "ld-linux-aarch64.so.1"};

void PlantTopLevelObjects(const DeviceImage& image) {
  for (const char* name : kLibraryNames) image.Copy(name, kHostileObject);
}

void PlantPreload(const DeviceImage& image) {
  image.Copy("evil.so", kHostileObject);
  image.Write("etc/ld.so.preload", "/evil.so\n");
}

// Android's /etc is a link to /system/etc.
void PlantPreloadThroughLink(const DeviceImage& image) {
  image.Copy("evil.so", kHostileObject);
  image.Write("system/etc/ld.so.preload", "/evil.so\n");
  image.Link("etc", "/system/etc");
}

void PlantToolFolder(const DeviceImage& image) {
  for (const char* name : kLibraryNames) image.Copy(std::string(".veltocust-tool/lib/") + name, kHostileObject);
  image.Copy(".veltocust-tool/veltocust", kHostileObject);
}

void PlantToolFile(const DeviceImage& image) { image.Write(".veltocust-tool", "not a folder"); }

void PlantRandomLoaderCache(const DeviceImage& image) {
  std::mt19937 random(20261223);
  std::string bytes(8192, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  image.Write("etc/ld.so.cache", "ld.so-1.7.0" + bytes);
}

void PlantRuntimeFolders(const DeviceImage& image) {
  for (const char* folder : {"lib/x86_64-linux-gnu/", "lib/aarch64-linux-gnu/", "lib64/", "usr/lib/x86_64-linux-gnu/",
                             "usr/lib/x86_64-linux-gnu/android/", "usr/lib/aarch64-linux-gnu/android/"}) {
    for (const char* name : kLibraryNames) image.Copy(std::string(folder) + name, kHostileObject);
  }
  image.Copy("bin/sh", kHostileObject);
  std::filesystem::permissions(image.path() + "/bin/sh", std::filesystem::perms::owner_all);
}

struct Plant {
  const char* what;
  void (*plant)(const DeviceImage&);
};

const Plant kPlants[] = {
    {"shared objects at the top level, named as the tool's libraries", PlantTopLevelObjects},
    {"etc/ld.so.preload naming an object of the image", PlantPreload},
    {"etc/ld.so.preload through etc -> /system/etc", PlantPreloadThroughLink},
    {"a .veltocust-tool folder with libraries and a tool", PlantToolFolder},
    {"a .veltocust-tool file", PlantToolFile},
    {"a random etc/ld.so.cache", PlantRandomLoaderCache},
    {"the image's own lib, lib64, usr/lib and bin/sh", PlantRuntimeFolders},
};

// Everything below the image as lstat sees it, times included.
struct EntryState {
  std::string path;
  mode_t mode;
  off_t size;
  ino_t inode;
  timespec accessed, modified, changed;
  bool operator==(const EntryState& other) const {
    auto same = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
    return path == other.path && mode == other.mode && size == other.size && inode == other.inode &&
           same(accessed, other.accessed) && same(modified, other.modified) && same(changed, other.changed);
  }
};

std::string Describe(const EntryState& state) {
  auto time = [](const timespec& at) { return std::to_string(at.tv_sec) + "." + std::to_string(at.tv_nsec); };
  char mode[16];
  std::snprintf(mode, sizeof(mode), "%o", static_cast<unsigned>(state.mode));
  return std::string("mode ") + mode + " size " + std::to_string(state.size) + " inode " +
         std::to_string(state.inode) + " atime " + time(state.accessed) + " mtime " + time(state.modified) +
         " ctime " + time(state.changed);
}

std::vector<EntryState> Snapshot(const std::string& root) {
  std::vector<std::string> paths{root};
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) paths.push_back(entry.path());
  std::sort(paths.begin(), paths.end());
  std::vector<EntryState> states;
  for (const std::string& path : paths) {
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) ADD_FAILURE() << "lstat " << path;
    states.push_back({path, status.st_mode, status.st_size, status.st_ino, status.st_atim, status.st_mtim,
                      status.st_ctim});
  }
  return states;
}

// Reading a folder, file or link sets its access time while that is not
// after its modification and change times (relatime), which a query's
// reading would move on a busy machine, where the clock has ticked since
// the image was made. So each entry's access time is set a minute ahead
// first; the snapshot that counts is taken after that.
std::vector<EntryState> SettledSnapshot(const std::string& root) {
  for (const EntryState& entry : Snapshot(root)) {
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec += 60;
    times[1].tv_nsec = UTIME_OMIT;
    if (utimensat(AT_FDCWD, entry.path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) ADD_FAILURE() << "utimensat " << entry.path;
  }
  return Snapshot(root);
}

void ExpectUnchanged(const std::vector<EntryState>& before, const std::string& root) {
  std::vector<EntryState> after = Snapshot(root);
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_TRUE(after[i] == before[i]) << before[i].path << " changed: " << Describe(before[i]) << " -> "
                                       << Describe(after[i]);
  }
}

// Started from inside the image too: the working folder holds its objects.
TEST(ToolHostileImage, NothingPlantedRunsAndTheImageIsNeverWritten) {
  for (const Plant& plant : kPlants) {
    SCOPED_TRACE(plant.what);
    DeviceImage image;
    WriteSmallDevice(image);
    plant.plant(image);
    std::vector<EntryState> before = SettledSnapshot(image.path());
    RunOptions options;
    options.cwd = image.path();
    ToolRun run = RunTool({"--root", image.path(), "explain", "x.xml"}, options);
    EXPECT_NE(run.status, kHostileObjectRan) << "an object of the image ran";
    EXPECT_EQ(run.out, kExplainX);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    // The root named relative to the image's own folder, with the log and
    // JSON, and a question that reads version files.
    run = RunTool({"--root", ".", "-v", "--json", "download", "etc", "x.xml"}, options);
    EXPECT_NE(run.status, kHostileObjectRan) << "an object of the image ran";
    ASSERT_TRUE(nlohmann::json::accept(run.out)) << run.out;
    EXPECT_EQ(nlohmann::json::parse(run.out).at("path"), "/system/etc/x.xml");
    EXPECT_EQ(run.status, 0) << run.err;
    // And each planted folder mapped over the image's own.
    run = RunTool({"--root", image.path(), "--map", "/system=" + image.path() + "/system", "--map",
                   "/odm=" + image.path(), "explain", "x.xml"},
                  options);
    EXPECT_EQ(run.out, kExplainX);
    EXPECT_EQ(run.status, 0) << run.err;
    ExpectUnchanged(before, image.path());
  }
}

// The tool's own run path names no working folder, so objects in the
// folder it is started in are never loaded, with or without --root.
TEST(ToolHostileImage, AWorkingFolderOfObjectsChangesNothing) {
  DeviceImage folder;
  PlantTopLevelObjects(folder);
  PlantRuntimeFolders(folder);
  RunOptions options;
  options.cwd = folder.path();
  ToolRun run = RunTool({"--version"}, options);
  EXPECT_EQ(run.out, "veltocust " VELTOCUST_VERSION "\n");
  EXPECT_EQ(run.status, 0);
  run = RunTool({"--root", kSampleDevice, "find", "xml/demo_features.xml"}, options);
  EXPECT_EQ(run.out, "/data/cota/xml/demo_features.xml\n");
  EXPECT_EQ(run.status, 0);
}

// One bind of the whole image, whatever its number of top-level entries.
TEST(ToolHostileImage, FiveThousandTopLevelEntriesCostNothingExtra) {
  DeviceImage image;
  WriteSmallDevice(image);
  for (int i = 0; i < 5000; ++i) {
    char name[16];
    std::snprintf(name, sizeof(name), "e%04d", i);
    if (i % 2 == 0) {
      image.MakeDir(name);
    } else {
      image.Write(name, "");
    }
  }
  ToolRun run = RunTool({"--root", image.path(), "explain", "x.xml"});
  EXPECT_EQ(run.out, kExplainX);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

// A file of size bytes that is all hole but for the bytes given at their offsets.
bool MakeSparse(const std::string& path, off_t size, const std::vector<std::pair<off_t, std::string>>& bytes) {
  std::ofstream(path).close();
  if (truncate(path.c_str(), size) != 0) return false;
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  for (const auto& [offset, text] : bytes) {
    file.seekp(offset);
    file << text;
  }
  return static_cast<bool>(file);
}

struct SparsePair {
  const char* what;
  std::vector<std::pair<off_t, std::string>> high, low;  // what each copy holds besides its holes
  const char* state;  // of the lower copy
};

// Two copies of a terabyte each, nearly all hole: compared in full they
// would take an hour to read; what lies in their holes is zeros in both.
TEST(ToolHostileImage, HugeSparseCopiesAreComparedWithoutReadingTheirHoles) {
  constexpr off_t kTerabyte = off_t{1} << 40;
  const SparsePair pairs[] = {
      {"holes only", {}, {}, "identical"},
      {"the same bytes at both ends", {{0, "head"}, {kTerabyte - 4, "tail"}}, {{0, "head"}, {kTerabyte - 4, "tail"}},
       "identical"},
      {"one byte apart in the middle", {{kTerabyte / 2, "a"}}, {{kTerabyte / 2, "b"}}, "overridden"},
      {"data in one where the other has a hole", {{kTerabyte / 3, "x"}}, {}, "overridden"},
      {"zeros written in one where the other has a hole", {{kTerabyte / 3, std::string(8192, '\0')}}, {},
       "identical"},
  };
  for (const SparsePair& pair : pairs) {
    SCOPED_TRACE(pair.what);
    DeviceImage image;
    WriteSmallDevice(image);
    if (!MakeSparse(image.path() + "/vendor/etc/big.xml", kTerabyte, pair.high) ||
        !MakeSparse(image.path() + "/system/etc/big.xml", kTerabyte, pair.low)) {
      GTEST_SKIP() << "the build folder's file system holds no sparse file of a terabyte";
    }
    ToolRun run = RunTool({"--root", image.path(), "explain", "big.xml"});
    EXPECT_EQ(run.out, std::string("highest priority first: a copy in a higher slot hides the copies below it\n") +
                           " 1  effective   regular file  1099511627776  /vendor/etc/big.xml\n" + " 0  " +
                           pair.state + std::string(12 - std::strlen(pair.state), ' ') +
                           "regular file  1099511627776  /system/etc/big.xml\n");
    EXPECT_EQ(run.status, 0) << run.err;
    // cat, delta and lint name the same pair.
    run = RunTool({"--root", image.path(), "cat", "--all", "--json", "big.xml"});
    EXPECT_NE(run.out.find(std::string("\"state\": \"") + pair.state + "\""), std::string::npos) << run.out;
    EXPECT_EQ(run.status, 2) << "over 16 MiB is not shown";
    run = RunTool({"--root", image.path(), "delta", "--type", pair.state});
    EXPECT_NE(run.out.find("/vendor/etc/big.xml -> /system/etc/big.xml"), std::string::npos) << run.out;
    run = RunTool({"--root", image.path(), "lint", "--fail-level", "note", "--paths", "device"});
    bool named = run.out.find("/vendor/etc/big.xml:1: note: overrides /system/etc/big.xml of slot 0 with the same "
                              "bytes [identical-override]") != std::string::npos;
    EXPECT_EQ(named, std::string(pair.state) == "identical") << run.out;
  }
}

bool HasStrace() { return std::system("strace -V >/dev/null 2>&1") == 0; }

// Traced: once the query process has made the image its root, it runs no
// program, opens no shared object and maps nothing executable.
TEST(ToolHostileImage, AfterEnteringTheImageNothingIsLoadedOrRun) {
  if (!HasStrace()) GTEST_SKIP() << "strace is not installed (scripts/install-deps.sh installs it)";
  DeviceImage image;
  WriteSmallDevice(image);
  PlantTopLevelObjects(image);
  PlantPreloadThroughLink(image);
  std::string trace = image.path() + ".trace";
  RunOptions options;
  options.wrapper = {"strace", "-f", "-qq", "-o", trace, "-e", "trace=pivot_root,open,openat,execve,execveat,mmap,uselib"};
  options.env = {AsanOptions("detect_leaks=0")};  // LeakSanitizer cannot run traced
  ToolRun run = RunTool({"--root", image.path(), "explain", "x.xml"}, options);
  EXPECT_EQ(run.out, kExplainX);
  EXPECT_EQ(run.status, 0);

  std::stringstream lines(ReadFile(trace));
  std::remove(trace.c_str());
  bool entered = false;
  int afterEntering = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("pivot_root(") != std::string::npos && line.find("= 0") != std::string::npos) entered = true;
    if (!entered) continue;
    ++afterEntering;
    EXPECT_EQ(line.find("execve"), std::string::npos) << line;
    EXPECT_EQ(line.find(".so"), std::string::npos) << line;
    EXPECT_EQ(line.find("uselib"), std::string::npos) << line;
    EXPECT_EQ(line.find("PROT_EXEC"), std::string::npos) << line;
  }
  EXPECT_TRUE(entered) << "no pivot_root in the trace";
  EXPECT_GT(afterEntering, 1) << "the trace shows nothing after entering";
}

// What only the test's own namespaces hold: an abstract Unix socket that
// listens, and a System V message queue. The probe, inside the sandbox,
// must reach neither.
class HostOnly {
 public:
  HostOnly() {
    name_ = "veltocust-probe-" + std::to_string(getpid());
    socket_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name_.data(), name_.size());
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name_.size());
    listening_ = socket_ >= 0 && bind(socket_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                 listen(socket_, 4) == 0;
    key_ = 0x7e100000 + (getpid() & 0xfffff);
    while ((queue_ = msgget(key_, IPC_CREAT | IPC_EXCL | 0600)) < 0 && errno == EEXIST && key_ < 0x7ef00000) {
      key_ += 0x100000;
    }
  }
  ~HostOnly() {
    if (socket_ >= 0) close(socket_);
    if (queue_ >= 0) msgctl(queue_, IPC_RMID, nullptr);
  }
  bool ready() const { return listening_ && queue_ >= 0; }
  std::vector<std::string> Env() const {
    return {"VELTOCUST_PROBE_SOCKET=" + name_, "VELTOCUST_PROBE_QUEUE=" + std::to_string(key_)};
  }

 private:
  std::string name_;
  int socket_ = -1;
  bool listening_ = false;
  key_t key_ = 0;
  int queue_ = -1;
};

constexpr const char* kLockedDown = "ro,nosuid,nodev,noexec:EROFS";

// What the probe finds in the sandbox, for the root and each folder in
// mounts; writing to a file of the image fails with writeError (for
// another user the file's mode refuses first).
std::string Confined(const std::vector<std::string>& mounts, const char* writeError) {
  std::string answer = std::string("effective=0,0 permitted=0,0 inheritable=0,0 bounding=0 ambient=0 no_new_privs=1 ") +
                       "securebits=2f /=" + kLockedDown;
  for (const std::string& folder : mounts) answer += " " + folder + "=" + kLockedDown;
  return answer + " write=" + writeError +
         " mkdir=EROFS remount=EPERM chroot=EPERM /..=/ stdin=null fds=fifo network=ECONNREFUSED ipc=ENOENT\n";
}

// The probe stands in for a library call made inside the sandbox and
// tells what the process holds and may do there: nothing, as root or not.
// It is asked about an image alone, whose tree is the root, and with a
// map, for which the root is made anew and the image's entries bound in
// it. The tool inherits a file of the host as stdin, and descriptors below
// and above its own (which it must close), and as root starts with an inheritable and an ambient
// capability (which it must drop).
TEST(ToolHostileImage, TheQueryHoldsNoCapabilityAndCannotWrite) {
  DeviceImage image, mapped;
  WriteSmallDevice(image);
  mapped.Write("etc/odm.xml", "odm");
  std::filesystem::permissions(image.path(), std::filesystem::perms(0755));
  std::filesystem::permissions(mapped.path(), std::filesystem::perms(0755));
  HostOnly hostOnly;
  ASSERT_TRUE(hostOnly.ready()) << std::strerror(errno);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> mounts;  // probed besides /
  };
  const Case cases[] = {
      {"the image alone", {"--root", image.path()}, {"/system"}},
      {"a map over the image", {"--root", image.path(), "--map", "/odm=" + mapped.path()}, {"/odm", "/system"}},
  };
  bool root = geteuid() == 0;
  for (const Case& question : cases) {
    SCOPED_TRACE(question.what);
    RunOptions options;
    options.env = PreloadEnv(kSandboxProbe);
    std::vector<std::string> hostEnv = hostOnly.Env();
    options.env.insert(options.env.end(), hostEnv.begin(), hostEnv.end());
    std::string mounts;
    for (const std::string& folder : question.mounts) mounts += (mounts.empty() ? "" : ":") + folder;
    options.env.push_back("VELTOCUST_PROBE_MOUNTS=" + mounts);
    options.inherited = {3, 200};
    options.stdinPath = kSandboxProbe;  // a file of the host
    if (root) options.wrapper = {"setpriv", "--inh-caps", "+chown", "--ambient-caps", "+chown", "--"};
    std::vector<std::string> args = question.args;
    args.push_back("region");
    ToolRun run = RunTool(args, options);
    EXPECT_EQ(run.out, Confined(question.mounts, "EROFS"));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    if (!root) continue;
    options.wrapper.clear();
    options.uid = 65534;  // and as nobody, in a user namespace of its own
    run = RunTool(args, options);
    EXPECT_EQ(run.out, Confined(question.mounts, "EACCES"));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
  }
  if (!root) GTEST_SKIP() << "not root: the runs above were the unprivileged ones, without inherited capabilities";
}

// Where the caller's mounts propagate (systemd makes / shared), the
// sandbox's mounts must still stay in its own namespace: the tool runs in
// a mount namespace whose every mount is shared with the shell around it,
// which then lists what reached it.
TEST(ToolHostileImage, NothingOfTheSandboxIsMountedBesideTheCaller) {
  std::vector<std::string> unshare{"unshare", "--mount", "--propagation", "shared"};
  if (geteuid() != 0) unshare.insert(unshare.begin() + 1, {"--user", "--map-root-user"});
  std::string probe;
  for (const std::string& word : unshare) probe += word + " ";
  if (std::system((probe + "true >/dev/null 2>&1").c_str()) != 0) {
    GTEST_SKIP() << "unshare cannot make a mount namespace here: " << probe;
  }
  DeviceImage image, mapped;
  WriteSmallDevice(image);
  RunOptions options;
  options.wrapper = unshare;
  options.wrapper.insert(options.wrapper.end(),
                         {"--", "sh", "-c", "\"$@\"; status=$?; grep -e ' - tmpfs veltocust' /proc/self/mountinfo >&2; "
                                            "exit $status",
                          "sh"});
  for (const std::vector<std::string>& view :
       {std::vector<std::string>{"--root", image.path()}, {"--root", image.path(), "--map", "/odm=" + mapped.path()}}) {
    std::vector<std::string> args = view;
    args.insert(args.end(), {"explain", "x.xml"});
    ToolRun run = RunTool(args, options);
    EXPECT_EQ(run.out, kExplainX);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
  }
}

// No weaker fallback where user namespaces are not allowed: exit 2, one line.
TEST(ToolHostileImage, WithoutUserNamespacesItSaysSo) {
  if (std::system("bwrap --unshare-user --disable-userns --ro-bind / / true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "bubblewrap cannot disable user namespaces here";
  }
  RunOptions options;
  options.wrapper = {"bwrap", "--unshare-user", "--disable-userns", "--uid", "1000", "--gid", "1000",
                     "--ro-bind", "/", "/", "--proc", "/proc", "--dev", "/dev", "--"};
  ToolRun run = RunTool({"--root", kSampleDevice, "dirs"}, options);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind("veltocust: --root needs user namespaces, which this machine does not allow (", 0), 0u)
      << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_EQ(run.status, 2);
}

// Gone, or a zombie that only waits for its new parent to reap it.
bool IsRunning(pid_t pid) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  size_t end = stat.rfind(')');
  if (end == std::string::npos || end + 2 >= stat.size()) return false;
  char state = stat[end + 2];
  return state != 'Z' && state != 'X';
}

// The probe, told to wait, says which process it runs in and stays there:
// killing the tool must end that process too.
TEST(ToolHostileImage, KillingTheToolEndsTheQueryInTheSandbox) {
  DeviceImage image;
  WriteSmallDevice(image);
  int errPipe[2];
  ASSERT_EQ(pipe(errPipe), 0);
  pid_t tool = fork();
  ASSERT_GE(tool, 0);
  if (tool == 0) {
    dup2(errPipe[1], 2);
    for (const std::string& entry : PreloadEnv(kSandboxProbe)) putenv(strdup(entry.c_str()));
    setenv("VELTOCUST_PROBE_WAIT", "1", 1);
    execl(kTool, kTool, "--root", image.path().c_str(), "region", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(errPipe[1]);
  std::string said;
  char chunk[256];
  while (said.find('\n') == std::string::npos) {
    ssize_t got = read(errPipe[0], chunk, sizeof(chunk));
    if (got <= 0) break;
    said.append(chunk, static_cast<size_t>(got));
  }
  int query = 0;
  ASSERT_EQ(std::sscanf(said.c_str(), "probe waits in %d", &query), 1) << said;
  ASSERT_TRUE(IsRunning(query));
  kill(tool, SIGKILL);
  int status = 0;
  waitpid(tool, &status, 0);
  close(errPipe[0]);
  for (int tries = 0; tries < 500 && IsRunning(query); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(IsRunning(query)) << "the query process " << query << " outlived the tool";
  if (IsRunning(query)) kill(query, SIGKILL);
}

}  // namespace
}  // namespace vctool_test
