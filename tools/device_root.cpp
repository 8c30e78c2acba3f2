#include "device_root.h"

#include <dirent.h>
#include <fcntl.h>
#include <link.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.h"

extern char** environ;

namespace vctool {
namespace {

// The host's own runtime, taken from the host whatever DIR holds: the tool
// and its libraries need it to run at all.
constexpr std::string_view kHostRuntime[] = {"usr", "bin", "sbin", "lib", "lib32", "lib64", "libx32"};
// Made fresh inside the sandbox.
constexpr std::string_view kSandboxMounts[] = {"proc", "dev"};

class RootProblem : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

bool IsOneOf(std::string_view name, const std::string_view* begin, const std::string_view* end) {
  return std::find(begin, end, name) != end;
}
bool IsHostRuntime(std::string_view name) { return IsOneOf(name, std::begin(kHostRuntime), std::end(kHostRuntime)); }
bool IsSandboxMount(std::string_view name) {
  return IsOneOf(name, std::begin(kSandboxMounts), std::end(kSandboxMounts));
}

struct CFree {
  void operator()(void* block) const { std::free(block); }
};

std::string RealPath(const std::string& path) {
  std::unique_ptr<char, CFree> resolved(realpath(path.c_str(), nullptr));
  return resolved ? std::string(resolved.get()) : std::string();
}

std::string ReadLink(const std::string& path) {
  std::vector<char> target(PATH_MAX);
  ssize_t length = readlink(path.c_str(), target.data(), target.size());
  if (length < 0) throw RootProblem("cannot read the link " + path + ": " + std::strerror(errno));
  return std::string(target.data(), static_cast<size_t>(length));
}

// The first folder of an absolute path: "usr" for /usr/lib/x.so.
std::string TopName(const std::string& path) {
  size_t start = path.find_first_not_of('/');
  if (start == std::string::npos) return std::string();
  return path.substr(start, path.find('/', start) - start);
}

std::string CheckedRoot(const std::string& root) {
  struct stat status;
  if (stat(root.c_str(), &status) != 0) {
    throw RootProblem("--root " + root + ": " + (errno == ENOENT ? "no such directory" : std::strerror(errno)));
  }
  if (!S_ISDIR(status.st_mode)) throw RootProblem("--root " + root + ": not a directory");
  return RealPath(root);
}

std::string FindBubblewrap() {
  const char* searchPath = std::getenv("PATH");
  std::string folders = (searchPath != nullptr) ? searchPath : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= folders.size()) {
    size_t end = std::min(folders.find(':', start), folders.size());
    std::string folder = folders.substr(start, end - start);
    start = end + 1;
    if (folder.empty()) continue;  // never the working directory
    std::string candidate = folder + "/bwrap";
    struct stat status;
    if (stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) && access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  throw RootProblem(
      "--root needs bubblewrap (bwrap), which is not installed or not on PATH; install Debian's package bubblewrap");
}

struct FolderClose {
  void operator()(DIR* folder) const { closedir(folder); }
};

std::vector<std::string> TopLevelNames(const std::string& root) {
  std::unique_ptr<DIR, FolderClose> folder(opendir(root.c_str()));
  if (!folder) throw RootProblem("--root " + root + ": " + std::strerror(errno));
  std::vector<std::string> names;
  while (const dirent* entry = readdir(folder.get())) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

int CollectLoadedObject(dl_phdr_info* info, size_t, void* data) {
  auto* objects = static_cast<std::vector<std::string>*>(data);
  if (info->dlpi_name != nullptr && info->dlpi_name[0] == '/') objects->emplace_back(info->dlpi_name);
  return 0;
}

// The tool's executable and every shared object it has loaded, at the paths
// the loader knows them by: libveltocust.so, libhostprops.so, and whatever
// else does not live in the host's runtime folders.
std::vector<std::string> ToolFiles() {
  std::vector<std::string> files{RealPath("/proc/self/exe")};
  dl_iterate_phdr(CollectLoadedObject, &files);
  std::vector<std::string> outside;
  for (const std::string& file : files) {
    std::string normal = std::filesystem::path(file).lexically_normal().string();
    if (!normal.empty() && !IsHostRuntime(TopName(normal))) outside.push_back(normal);
  }
  std::sort(outside.begin(), outside.end());
  outside.erase(std::unique(outside.begin(), outside.end()), outside.end());
  return outside;
}

void AddHostRuntime(std::vector<std::string>& args) {
  for (std::string_view name : kHostRuntime) {
    std::string path = "/" + std::string(name);
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) continue;
    if (S_ISLNK(status.st_mode)) {
      args.insert(args.end(), {"--symlink", ReadLink(path), path});
    } else if (S_ISDIR(status.st_mode)) {
      args.insert(args.end(), {"--ro-bind", path, path});
    }
  }
}

// Returns the top-level names the sandbox ends up with from DIR.
std::set<std::string> AddDeviceImage(const std::string& root, bool verbose, std::vector<std::string>& args) {
  std::set<std::string> mounted;
  for (const std::string& name : TopLevelNames(root)) {
    std::string source = root + "/" + name;
    if (IsHostRuntime(name) || IsSandboxMount(name)) {
      if (verbose) {
        std::fprintf(stderr, "veltocust: --root: %s is hidden by the sandbox's own /%s\n", source.c_str(),
                     name.c_str());
      }
      continue;
    }
    struct stat status;
    if (lstat(source.c_str(), &status) != 0) throw RootProblem("cannot read " + source + ": " + std::strerror(errno));
    // A link is made again inside, so that /etc -> /system/etc points into
    // the image rather than at the host's /system/etc.
    if (S_ISLNK(status.st_mode)) {
      args.insert(args.end(), {"--symlink", ReadLink(source), "/" + name});
    } else {
      args.insert(args.end(), {"--ro-bind", source, "/" + name});
    }
    mounted.insert(name);
  }
  return mounted;
}

// The tool and its libraries are carried in under a folder of their own,
// where no image can put anything, rather than at their own paths, which an
// image folder of the same top-level name (tmp/, say) would cover.
constexpr const char* kToolFolder = "/.veltocust-tool";

void AddToolFiles(std::vector<std::string>& args) {
  std::string executable = RealPath("/proc/self/exe");
  std::set<std::string> names;
  for (const std::string& file : ToolFiles()) {
    if (RealPath(file) == executable) continue;
    // The loader looks them up by name, in LD_LIBRARY_PATH before the
    // run path the build gave them.
    std::string name = std::filesystem::path(file).filename().string();
    if (!names.insert(name).second) throw RootProblem("two of the tool's libraries are named " + name);
    args.insert(args.end(), {"--ro-bind", RealPath(file), std::string(kToolFolder) + "/lib/" + name});
  }
  args.insert(args.end(), {"--ro-bind", executable, std::string(kToolFolder) + "/veltocust"});
  args.insert(args.end(), {"--setenv", "LD_LIBRARY_PATH", std::string(kToolFolder) + "/lib"});
}

std::vector<std::string> SandboxArguments(const Request& request, const std::string& bubblewrap,
                                          const std::string& root) {
  std::vector<std::string> args{bubblewrap,      "--die-with-parent", "--unshare-pid", "--unshare-ipc",
                                "--unshare-uts", "--unshare-net",     "--ro-bind",     "/usr",
                                "/usr"};
  AddHostRuntime(args);
  std::set<std::string> mounted = AddDeviceImage(root, request.verbose, args);
  args.insert(args.end(), {"--proc", "/proc", "--dev", "/dev"});
  mounted.insert({"proc", "dev"});
  // The recovery policy file lives in /tmp: an image without a tmp/ has none.
  if (mounted.count("tmp") == 0) args.insert(args.end(), {"--tmpfs", "/tmp"});
  AddToolFiles(args);
  args.insert(args.end(), {"--chdir", "/", "--", std::string(kToolFolder) + "/veltocust"});
  std::vector<std::string> inner = ArgumentsWithoutRoot(request);
  args.insert(args.end(), inner.begin(), inner.end());
  return args;
}

struct Fd {
  int fd = -1;
  ~Fd() { Close(); }
  void Close() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

// Runs bubblewrap and waits. It writes {"child-pid": N} to the info pipe
// once the sandbox stands, which tells its own failures (exit status 1)
// apart from the query's "not found" (exit status 1 too).
int RunSandbox(const Request& request, const std::string& bubblewrap, const std::string& root) {
  std::vector<std::string> args = SandboxArguments(request, bubblewrap, root);
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) throw RootProblem(std::string("cannot make a pipe: ") + std::strerror(errno));
  Fd infoRead{ends[0]}, infoWrite{ends[1]};
  // Only the write end goes to bubblewrap.
  if (fcntl(infoWrite.fd, F_SETFD, 0) != 0) {
    throw RootProblem(std::string("cannot pass a pipe on: ") + std::strerror(errno));
  }
  args.insert(args.begin() + 1, {"--info-fd", std::to_string(infoWrite.fd)});
  std::vector<char*> argv;
  for (std::string& argument : args) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t child = 0;
  int spawnError = posix_spawn(&child, bubblewrap.c_str(), nullptr, nullptr, argv.data(), environ);
  infoWrite.Close();
  if (spawnError != 0) throw RootProblem("cannot run " + bubblewrap + ": " + std::strerror(spawnError));
  std::string report;
  char chunk[256];
  ssize_t got;
  while ((got = read(infoRead.fd, chunk, sizeof(chunk))) != 0) {
    if (got > 0) {
      report.append(chunk, static_cast<size_t>(got));
    } else if (errno != EINTR) {
      break;
    }
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (report.find("child-pid") == std::string::npos) {
    throw RootProblem("bubblewrap could not make the sandbox for --root " + root + " (its message is above)");
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : kExitUsage;
}

}  // namespace

int RunInDeviceRoot(const Request& request) {
  try {
    std::string root = CheckedRoot(*request.root);
    std::string bubblewrap = FindBubblewrap();
    return RunSandbox(request, bubblewrap, root);
  } catch (const RootProblem& problem) {
    std::fprintf(stderr, "veltocust: %s\n", problem.what());
    return kExitUsage;
  }
}

}  // namespace vctool
