// Partition images with --image: the same questions of a folder and of each
// image form made from it get the same answers; images that cannot be used
// are named with the cause; the cache is reused and can be cleaned. These
// run outside the fake device root, as the --root tests do.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "super_image_maker.h"
#include "tool_runner.h"

namespace vctool_test {
namespace {

bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

bool HaveImageTools() {
  return Shell("command -v mke2fs") && Shell("command -v mkfs.erofs") && Shell("command -v img2simg") &&
         Shell("command -v simg2img") && Shell("command -v debugfs") && Shell("command -v fsck.erofs");
}

#define REQUIRE_IMAGE_TOOLS()                                                                       \
  if (!HaveImageTools()) {                                                                          \
    GTEST_SKIP() << "needs e2fsprogs, erofs-utils and android-sdk-libsparse-utils (scripts/install-deps.sh)"; \
  }

// A vendor partition as a folder, and the device it belongs to.
struct Fixture {
  DeviceImage device;
  DeviceImage vendor;
  DeviceImage work;  // images and the cache
  Fixture() {
    device.Write("data/cota/cota_cfg/cust_policy_dirs.cfg", "/system/etc:/vendor/etc:/data/cota");
    device.Write("system/etc/xml/a.xml", "system");
    device.Write("data/cota/xml/b.xml", "cota");
    device.Write("data/cota/para/apn/apns-conf.xml", "para");
    device.Write("data/cota/para/apn/version.txt", "version=1.2.0\n");
    vendor.Write("etc/xml/a.xml", "vendor");
    vendor.Write("etc/xml/b.xml", "vendor");
    vendor.Write("etc/apn/apns-conf.xml", "vendor");
    vendor.Write("etc/apn/version.txt", "version=1.10.0\n");
    vendor.Link("etc/xml/c.xml", "a.xml");
    vendor.MakeDir("etc/empty");
  }
  std::string Path(const std::string& name) const { return work.path() + "/" + name; }
  std::vector<std::string> Env() const { return {"XDG_CACHE_HOME=" + Path("cache")}; }
};

ToolRun Ask(const Fixture& f, const std::string& mountOption, const std::vector<std::string>& question) {
  std::vector<std::string> args{"--root", f.device.path(), mountOption};
  args.insert(args.end(), question.begin(), question.end());
  return RunTool(args, f.Env());
}

const std::vector<std::vector<std::string>> kQuestions = {
    {"explain", "xml/a.xml"},
    {"find-all", "xml/b.xml"},
    {"find", "xml/c.xml"},
    {"--json", "explain", "empty"},
    {"download", "apn", "apn/apns-conf.xml"},
    {"--media", "dirs"},
};

TEST(ToolPartitionImage, EveryFormAnswersAsTheFolderDoes) {
  REQUIRE_IMAGE_TOOLS();
  Fixture f;
  const std::string tree = f.vendor.path();
  ASSERT_TRUE(Shell("mke2fs -q -t ext4 -d " + tree + " " + f.Path("vendor.ext4") + " 8M"));
  ASSERT_TRUE(Shell("img2simg " + f.Path("vendor.ext4") + " " + f.Path("vendor.ext4.sparse")));
  ASSERT_TRUE(Shell("mkfs.erofs --quiet " + f.Path("vendor.erofs") + " " + tree));
  ASSERT_TRUE(Shell("img2simg " + f.Path("vendor.erofs") + " " + f.Path("vendor.erofs.sparse")));
  // Names say nothing: the magic numbers tell the forms apart.
  std::filesystem::rename(f.Path("vendor.erofs.sparse"), f.Path("vendor.ext4.img"));
  for (const std::vector<std::string>& question : kQuestions) {
    ToolRun want = Ask(f, "--map=/vendor=" + tree, question);
    ASSERT_EQ(want.status, 0) << want.err;
    for (const char* image : {"vendor.ext4", "vendor.ext4.sparse", "vendor.erofs", "vendor.ext4.img"}) {
      SCOPED_TRACE(std::string(image) + ": " + question.back());
      ToolRun got = Ask(f, "--image=/vendor=" + f.Path(image), question);
      EXPECT_EQ(got.out, want.out);
      EXPECT_EQ(got.err, want.err);
      EXPECT_EQ(got.status, want.status);
    }
  }
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::string RandomBytes(size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(count, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

void Truncate(const std::string& path, off_t size) { ASSERT_EQ(truncate(path.c_str(), size), 0); }

struct Refused {
  const char* name;
  void (*make)(const Fixture&, const std::string& path);
  std::string cause;  // after "veltocust: --image /vendor=PATH: "
};

const Refused kRefused[] = {
    {"random bytes", [](const Fixture&, const std::string& path) { WriteBytes(path, RandomBytes(65536, 1)); },
     "neither an ext4 nor an EROFS image, raw or Android sparse"},
    {"too short for a superblock", [](const Fixture&, const std::string& path) { WriteBytes(path, "ext4"); },
     "neither an ext4 nor an EROFS image, raw or Android sparse (4 bytes, too short for a superblock)"},
    {"a truncated sparse image",
     [](const Fixture& f, const std::string& path) {
       ASSERT_TRUE(Shell("mke2fs -q -t ext4 -d " + f.vendor.path() + " " + path + ".raw 8M"));
       ASSERT_TRUE(Shell("img2simg " + path + ".raw " + path));
       struct stat status;
       stat(path.c_str(), &status);
       Truncate(path, status.st_size / 2);
     },
     "a truncated or corrupt Android sparse image (simg2img: Failed to read sparse file)"},
    {"a truncated ext4 image",
     [](const Fixture& f, const std::string& path) {
       ASSERT_TRUE(Shell("mke2fs -q -t ext4 -b 4096 -d " + f.vendor.path() + " " + path + " 8M"));
       Truncate(path, 4 << 20);
     },
     "a truncated ext4 image: its superblock gives 8388608 bytes, the file has 4194304"},
    {"a corrupt ext4 image",
     [](const Fixture& f, const std::string& path) {
       ASSERT_TRUE(Shell("mke2fs -q -t ext4 -b 1024 -d " + f.vendor.path() + " " + path + " 8M"));
       // The group descriptors, just after the superblock, become noise.
       std::fstream image(path, std::ios::binary | std::ios::in | std::ios::out);
       image.seekp(2048);
       image << RandomBytes(4096, 2);
     },
     "a corrupt ext4 image (debugfs: "},
    {"a super image",
     [](const Fixture&, const std::string& path) {
       std::string bytes(8192, '\0');
       bytes.replace(4096, 4, "gDla");
       WriteBytes(path, bytes);
     },
     "a super image of dynamic partitions (super.img): give it without a TARGET, --image FILE, and each "
     "partition goes to its own mount point"},
    {"a folder", [](const Fixture&, const std::string& path) { std::filesystem::create_directory(path); },
     "not a regular file"},
    // Never waited on, though nothing writes to it.
    {"a FIFO", [](const Fixture&, const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
     "not a regular file"},
    // Made to fill the disk: a file of 2 GiB that is all hole, which debugfs
    // writes out in full, in an image of 8 MiB.
    {"an ext4 image whose files take far more room than it",
     [](const Fixture&, const std::string& path) {
       DeviceImage tree;
       tree.Write("etc/x.xml", "x");
       ASSERT_EQ(truncate((tree.path() + "/etc/x.xml").c_str(), off_t{2} << 30), 0);
       ASSERT_TRUE(Shell("mke2fs -q -t ext4 -d " + tree.path() + " " + path + " 8M"));
     },
     "its files take more than 1107296256 bytes extracted, four times the raw image and 1 GiB more (sparse files "
     "and hard links are written out in full, compressed data expanded): refused as made to fill the disk"},
    // A header of 28 bytes that gives 16 TiB of blocks nobody cares about:
    // the bound is the file's 40 bytes, not the header's claim.
    {"a sparse image that gives a raw size past the bound",
     [](const Fixture&, const std::string& path) {
       const unsigned char fields[] = {0x3a, 0xff, 0x26, 0xed, 1, 0, 0, 0, 28, 0, 12, 0, 0, 0x10, 0, 0,
                                       0xff, 0xff, 0xff, 0xff, 1, 0, 0, 0, 0, 0, 0, 0,
                                       0xc3, 0xca, 0, 0, 0xff, 0xff, 0xff, 0xff, 12, 0, 0, 0};
       WriteBytes(path, std::string(reinterpret_cast<const char*>(fields), sizeof(fields)));
     },
     "refused: the raw image it expands to would take 16.0 TiB, more than the bound of 4 times the image file (40 "
     "bytes) and 1 GiB\n"},
    {"nothing", [](const Fixture&, const std::string&) {}, "No such file or directory"},
};

TEST(ToolPartitionImage, AnImageThatCannotBeUsedIsNamedWithTheCause) {
  REQUIRE_IMAGE_TOOLS();
  Fixture f;
  for (const Refused& c : kRefused) {
    SCOPED_TRACE(c.name);
    std::string path = f.Path(std::string("refused-") + std::to_string(&c - kRefused));
    c.make(f, path);
    // A question that reads the image's one file: one that does not would
    // read the image in part and never write it out.
    ToolRun run = Ask(f, "--image=/vendor=" + path, {"find", "x.xml"});
    std::string prefix = "veltocust: --image /vendor=" + path + ": " + c.cause;
    EXPECT_EQ(run.err.rfind(prefix, 0), 0u) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.status, 2);
  }
  // Nothing of a refused image is left in the cache.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(f.Path("cache/veltocust"), error)) {
    ADD_FAILURE() << "left in the cache: " << entry.path();
  }
}

// fsck.erofs cannot make a device file in its sandbox, which holds no
// privilege: that is said, not taken for a corrupt image.
TEST(ToolPartitionImage, AnEroFsImageWithADeviceFileSaysWhatToDoInstead) {
  REQUIRE_IMAGE_TOOLS();
  Fixture f;
  if (mknod((f.vendor.path() + "/etc/null").c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) {
    GTEST_SKIP() << "needs root, to make a device file";
  }
  std::string path = f.Path("vendor.erofs");
  ASSERT_TRUE(Shell("mkfs.erofs --quiet " + path + " " + f.vendor.path()));
  ToolRun run = Ask(f, "--image=/vendor=" + path, {"dirs"});
  EXPECT_EQ(run.err, "veltocust: --image /vendor=" + path +
                         ": holds a device file, which cannot be made without privileges (fsck.erofs: <E> erofs: "
                         "failed to create special file: /out/etc/null): extract it as root (fsck.erofs "
                         "--extract=DIR) and give the folder with --map\n");
  EXPECT_EQ(run.status, 2);
}

TEST(ToolPartitionImage, AnUnreadableImageIsNamedWithTheCause) {
  REQUIRE_IMAGE_TOOLS();
  Fixture f;
  std::string path = f.Path("secret.img");
  WriteBytes(path, "anything");
  std::filesystem::permissions(f.work.path(), std::filesystem::perms(0755));
  std::filesystem::permissions(f.device.path(), std::filesystem::perms(0755));
  RunOptions options;
  options.env = {"XDG_CACHE_HOME=/tmp"};
  MakeUnreadable(path, options);
  ToolRun run = RunTool({"--root", f.device.path(), "--image", "/vendor=" + path, "dirs"}, options);
  EXPECT_EQ(run.err, "veltocust: --image /vendor=" + path + ": Permission denied\n");
  EXPECT_EQ(run.status, 2);
}

// Android's files belong to system, shell, radio ...: debugfs cannot give
// them those owners, which the extraction does not keep anyway.
TEST(ToolPartitionImage, FilesOfOtherOwnersAreExtractedAsTheCallersOwn) {
  REQUIRE_IMAGE_TOOLS();
  Fixture f;
  std::string image = f.Path("vendor.img");
  ASSERT_TRUE(Shell("mke2fs -q -t ext4 -E root_owner=4242:4242 -d " + f.vendor.path() + " " + image + " 8M"));
  if (geteuid() == 0) {
    // And a file of its own owner, written into the image as its maker's tools do.
    ASSERT_TRUE(Shell("debugfs -w -R 'set_inode_field /etc/xml/a.xml uid 1000' " + image));
  }
  ToolRun run = Ask(f, "--image=/vendor=" + image, {"find", "xml/a.xml"});
  EXPECT_EQ(run.out, "/vendor/etc/xml/a.xml\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

// An image's folder of mode 0 is extracted so; its owner, with no
// capability to pass over the mode, still cleans the cache.
TEST(ToolPartitionImage, ACacheWithAClosedFolderIsCleanedByItsOwner) {
  REQUIRE_IMAGE_TOOLS();
  Fixture f;
  f.vendor.Write("etc/closed/deeper/a.xml", "a");
  std::string image = f.Path("vendor.img");
  ASSERT_TRUE(Shell("mke2fs -q -t ext4 -d " + f.vendor.path() + " " + image + " 8M"));
  // Closed in the image itself, so that any user can make it.
  for (const char* folder : {"/etc/closed/deeper", "/etc/closed"}) {
    ASSERT_TRUE(Shell(std::string("debugfs -w -R 'set_inode_field ") + folder + " mode 040000' " + image));
  }
  RunOptions options;
  options.env = f.Env();
  if (geteuid() == 0) {
    // Root passes over any mode: the owner is another user here.
    options.uid = 65534;
    std::filesystem::permissions(f.work.path(), std::filesystem::perms(0755));
    std::filesystem::permissions(f.device.path(), std::filesystem::perms(0755));
    std::filesystem::create_directory(f.Path("cache"));
    ASSERT_EQ(chown(f.Path("cache").c_str(), 65534, 65534), 0);
  }
  // A whole-device question, which extracts.
  ToolRun run = RunTool({"--root", f.device.path(), "--image", "/vendor=" + image, "policy"}, options);
  ASSERT_EQ(run.status, 0) << run.err;
  ToolRun cleaned = RunTool({"cache", "clean"}, options);
  EXPECT_EQ(cleaned.out, "removed the cache " + f.Path("cache/veltocust") + " (1 images)\n");
  EXPECT_EQ(cleaned.err, "");
  EXPECT_EQ(cleaned.status, 0);
  EXPECT_FALSE(std::filesystem::exists(f.Path("cache/veltocust")));
}

struct timespec ModificationTime(const std::string& path) {
  struct stat status;
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return status.st_mtim;
}

TEST(ToolPartitionImage, ASecondQuestionReusesTheCacheUntilItIsCleaned) {
  REQUIRE_IMAGE_TOOLS();
  Fixture f;
  std::string image = f.Path("vendor.img");
  ASSERT_TRUE(Shell("mke2fs -q -t ext4 -d " + f.vendor.path() + " " + image + " 8M"));
  // A whole-device question extracts (one about a path would read the image in part).
  ToolRun first = Ask(f, "--image=/vendor=" + image, {"-v", "delta"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.err.find("veltocust: view: /vendor is the ext4 image " + image + ", extracted into " +
                           f.Path("cache/veltocust/")),
            std::string::npos)
      << first.err;
  std::vector<std::filesystem::path> entries;
  for (const auto& entry : std::filesystem::directory_iterator(f.Path("cache/veltocust"))) entries.push_back(entry);
  ASSERT_EQ(entries.size(), 1u);
  struct timespec extracted = ModificationTime(entries[0]);

  ToolRun second = Ask(f, "--image=/vendor=" + image, {"-v", "delta"});
  EXPECT_EQ(second.out, first.out);
  EXPECT_NE(second.err.find(", from the cache " + entries[0].string() + "/tree"), std::string::npos) << second.err;
  struct timespec reused = ModificationTime(entries[0]);
  EXPECT_EQ(reused.tv_sec, extracted.tv_sec);
  EXPECT_EQ(reused.tv_nsec, extracted.tv_nsec);

  RunOptions options;
  options.env = f.Env();
  // cache alone says where the cache is and what it holds: the entry, its kind and its room, and an
  // unfinished extraction.
  std::filesystem::create_directories(f.Path("cache/veltocust/.partial-0123456789abcdef/tree"));
  ToolRun status = RunTool({"cache"}, options);
  std::string key = entries[0].filename().string();
  EXPECT_EQ(status.out.rfind("the cache " + f.Path("cache/veltocust") + " holds 1 image, ", 0), 0u) << status.out;
  EXPECT_NE(status.out.find(" in all, and 1 unfinished extraction (cut short, or running now):\n  ext4  "),
            std::string::npos)
      << status.out;
  EXPECT_NE(status.out.find("  " + key + "\n  unfinished  "), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("  .partial-0123456789abcdef\nveltocust cache clean removes it\n"), std::string::npos)
      << status.out;
  EXPECT_EQ(status.status, 0);
  nlohmann::json told = nlohmann::json::parse(RunTool({"--json", "cache"}, options).out);
  EXPECT_EQ(told.at("images").size(), 1u);
  EXPECT_EQ(told.at("images").at(0).at("key"), key);
  EXPECT_EQ(told.at("images").at(0).at("kind"), "ext4");
  // The extracted tree of the 8 MiB image takes some room, less than the image.
  EXPECT_GT(told.at("images").at(0).at("bytes").get<long long>(), 4096);
  EXPECT_LT(told.at("images").at(0).at("bytes").get<long long>(), 8 << 20);
  EXPECT_EQ(told.at("unfinished").at(0).at("name"), ".partial-0123456789abcdef");
  ToolRun cleaned = RunTool({"cache", "clean"}, options);
  EXPECT_EQ(cleaned.out, "removed the cache " + f.Path("cache/veltocust") + " (1 images, 1 unfinished extraction)\n");
  EXPECT_EQ(cleaned.status, 0);
  EXPECT_FALSE(std::filesystem::exists(f.Path("cache/veltocust")));
  status = RunTool({"cache"}, options);
  EXPECT_EQ(status.out, "the cache " + f.Path("cache/veltocust") + " does not exist yet: no image has been extracted\n");
  ToolRun again = Ask(f, "--image=/vendor=" + image, {"-v", "delta"});
  EXPECT_EQ(again.out, first.out);
  EXPECT_NE(again.err.find(", extracted into "), std::string::npos) << again.err;
}

// The programs that parse the image run only in a sandbox of their own:
// traced, each one is started by a process that has left the host's
// network and file system and dropped its capabilities first.
// The question is traced; each program it starts must be so confined.
void ExpectSandboxedPrograms(const Fixture& f, const std::vector<std::string>& args,
                             const std::set<std::string>& programs) {
  std::string trace = f.Path("trace");
  RunOptions options;
  options.env = f.Env();
  options.env.push_back(AsanOptions("detect_leaks=0"));
  options.wrapper = {"strace", "-f", "-qq", "-o", trace, "-e",
                     "trace=unshare,setns,pivot_root,capset,execve,clone,clone3,fork,vfork,prctl,close_range,mount_setattr,openat"};
  ToolRun run = RunTool(args, options);
  ASSERT_EQ(run.out, "/vendor/etc/xml/a.xml\n") << run.err;

  // pid -> the steps it has taken; a namespace made by a parent holds for
  // its children, and a PID namespace only for the children made after it.
  std::map<std::string, std::set<std::string>> done;
  std::map<std::string, std::set<std::string>> inherited;  // what a child gets from its parent's steps
  std::map<std::string, std::string> parentOf;
  // The options each process set on its mounts: every one nosuid and nodev;
  // one writable folder, not executable; what may run is read-only.
  std::map<std::string, std::vector<std::string>> mountOptions;
  std::string tool;  // the first process traced
  std::set<std::string> started;
  std::ifstream lines(trace);
  // Where processes run at once, strace splits a call in two lines,
  // "PID clone3(... <unfinished ...>" and "PID <... clone3 resumed>) = 42":
  // they are read as one.
  std::map<std::string, std::string> unfinished;
  // The network namespace is made by a run's first sandbox and joined by
  // the others: which process made one, and which descriptor of the tool
  // names which process's.
  std::set<std::string> madeNetwork;
  std::map<std::string, std::string> keptNetworkOf;
  for (std::string line; std::getline(lines, line);) {
    std::string pid = line.substr(0, line.find(' '));
    const std::string kUnfinished = " <unfinished ...>";
    if (line.size() > kUnfinished.size() &&
        line.compare(line.size() - kUnfinished.size(), kUnfinished.size(), kUnfinished) == 0) {
      unfinished[pid] = line.substr(0, line.size() - kUnfinished.size());
      continue;
    }
    size_t resumed = line.find(" resumed>");
    if (resumed != std::string::npos && unfinished.count(pid) != 0) {
      line = unfinished[pid] + line.substr(resumed + 9);
      unfinished.erase(pid);
    }
    bool succeeded = line.find(" = 0") != std::string::npos;
    if (line.find("unshare(") != std::string::npos && line.find("CLONE_NEWNS") != std::string::npos && succeeded) {
      done[pid].insert("unshare");
      if (line.find("CLONE_NEWPID") != std::string::npos) done[pid].insert("own PIDs for its children");
      if (line.find("CLONE_NEWNET") != std::string::npos) {
        done[pid].insert("a network of its own");
        madeNetwork.insert(pid);
      }
    }
    // The tool opens a sandbox's network namespace, "/proc/PID/ns/net", to
    // keep it; a later sandbox joins it by that descriptor.
    const std::string kOpensProc = "openat(AT_FDCWD, \"/proc/";
    size_t kept = line.find(kOpensProc);
    size_t keptEnd = line.find("/ns/net\", ");
    if (kept != std::string::npos && keptEnd != std::string::npos && line.find(" = -1") == std::string::npos) {
      size_t fdAt = line.rfind("= ");
      std::string owner = line.substr(kept + kOpensProc.size(), keptEnd - kept - kOpensProc.size());
      if (fdAt != std::string::npos) keptNetworkOf[line.substr(fdAt + 2)] = owner;
    }
    size_t joins = line.find("setns(");
    if (joins != std::string::npos && line.find("CLONE_NEWNET") != std::string::npos && succeeded) {
      std::string fd = line.substr(joins + 6, line.find(',', joins) - joins - 6);
      // Only one a sandbox made, never the tool's own or any other.
      if (keptNetworkOf.count(fd) != 0 && madeNetwork.count(keptNetworkOf[fd]) != 0) {
        done[pid].insert("a network of its own");
      }
    }
    if (line.find("pivot_root(") != std::string::npos && succeeded) done[pid].insert("pivot_root");
    if (tool.empty()) tool = pid;
    if (line.find("capset(") != std::string::npos && succeeded) done[pid].insert("capset");
    if (line.find("mount_setattr(") != std::string::npos && succeeded) {
      size_t set = line.find("attr_set=");
      mountOptions[pid].push_back(set == std::string::npos ? "" : line.substr(set, line.find(',', set) - set));
    }
    // Every inherited descriptor closed; a death signal set in the process
    // itself (a child does not inherit it).
    if (line.find("close_range(") != std::string::npos && line.find(", 4294967295, 0)") != std::string::npos &&
        succeeded) {
      done[pid].insert("close_range");
    }
    if (line.find("prctl(PR_SET_PDEATHSIG, SIGKILL") != std::string::npos && succeeded) {
      done[pid].insert("PR_SET_PDEATHSIG");
    }
    // Root's special treatment locked off, and no privilege to gain by exec.
    if (line.find("prctl(PR_SET_SECUREBITS, SECBIT_NOROOT|SECBIT_NOROOT_LOCKED|SECBIT_NO_SETUID_FIXUP|"
                  "SECBIT_NO_SETUID_FIXUP_LOCKED|SECBIT_KEEP_CAPS_LOCKED)") != std::string::npos &&
        succeeded) {
      done[pid].insert("securebits");
    }
    if (line.find("prctl(PR_SET_NO_NEW_PRIVS, 1") != std::string::npos && succeeded) done[pid].insert("no_new_privs");
    bool forks = line.find("clone(") != std::string::npos || line.find("clone3(") != std::string::npos ||
                 line.find("fork(") != std::string::npos;
    size_t equals = line.rfind("= ");
    if (forks && equals != std::string::npos && std::isdigit(static_cast<unsigned char>(line[equals + 2]))) {
      std::string child = line.substr(equals + 2, line.find_first_not_of("0123456789", equals + 2) - equals - 2);
      inherited[child] = inherited[pid];
      parentOf[child] = pid;
      for (const std::string& step : done[pid]) {
        if (step == "own PIDs for its children") inherited[child].insert("in a PID namespace of its own");
        if (step == "unshare" || step == "close_range" || step == "a network of its own") inherited[child].insert(step);
      }
    }
    // The tool's own EROFS reader runs no program: it is seen where it
    // opens the folder it writes its copies into, which nothing else of
    // the tool opens so.
    bool reader = line.find("openat(AT_FDCWD, \"/out\", ") != std::string::npos && line.find(" = -1") == std::string::npos &&
                  line.find(" <unfinished") == std::string::npos;
    for (const char* program : {"simg2img", "debugfs", "fsck.erofs", "the EROFS reader"}) {
      bool isReader = std::string_view(program) == "the EROFS reader";
      if (isReader ? !reader
                   : line.find("execve(") == std::string::npos ||
                         line.find(std::string("/") + program + "\"") == std::string::npos) {
        continue;
      }
      started.insert(program);
      std::set<std::string> steps = done[pid];
      steps.insert(inherited[pid].begin(), inherited[pid].end());
      steps.erase("own PIDs for its children");
      std::set<std::string> wanted{"unshare", "a network of its own", "in a PID namespace of its own", "pivot_root",
                                   "capset", "close_range", "PR_SET_PDEATHSIG", "securebits", "no_new_privs"};
      // The reader is the tool's own code in the sandbox process itself, as
      // the names check is: the PID namespace it made holds its children
      // only (docs/sandbox.md says what that leaves).
      if (isReader) wanted.erase("in a PID namespace of its own");
      EXPECT_EQ(steps, wanted) << line;
      int writable = 0;
      for (const std::string& set : mountOptions[pid]) {
        bool readOnly = set.find("MOUNT_ATTR_RDONLY") != std::string::npos;
        bool noExec = set.find("MOUNT_ATTR_NOEXEC") != std::string::npos;
        EXPECT_NE(set.find("MOUNT_ATTR_NOSUID"), std::string::npos) << set;
        EXPECT_NE(set.find("MOUNT_ATTR_NODEV"), std::string::npos) << set;
        EXPECT_TRUE(readOnly || noExec) << set;
        if (!readOnly) ++writable;
      }
      EXPECT_FALSE(mountOptions[pid].empty()) << line;
      // The one folder to write: its tree taken once, and bound once.
      EXPECT_TRUE(writable == 1 || writable == 2) << writable << " writable mounts for " << line;
      // And every process between the tool and the program dies with its parent.
      for (std::string above = parentOf[pid]; !above.empty() && above != tool; above = parentOf[above]) {
        EXPECT_EQ(done[above].count("PR_SET_PDEATHSIG"), 1u) << "process " << above << " above " << line;
      }
    }
  }
  EXPECT_EQ(started, programs);
}

TEST(ToolPartitionImage, TheImageToolsRunSandboxed) {
  REQUIRE_IMAGE_TOOLS();
  if (!Shell("strace -V")) GTEST_SKIP() << "strace is not installed (scripts/install-deps.sh installs it)";
  Fixture f;
  std::string image = f.Path("vendor.img");
  ASSERT_TRUE(Shell("mke2fs -q -t ext4 -d " + f.vendor.path() + " " + f.Path("vendor.raw") + " 8M"));
  ASSERT_TRUE(Shell("img2simg " + f.Path("vendor.raw") + " " + image));
  ExpectSandboxedPrograms(f, {"--root", f.device.path(), "--image", "/vendor=" + image, "find", "xml/a.xml"},
                          {"simg2img", "debugfs"});
  // An image read in part: debugfs reads what the question needs, as confined.
  ExpectSandboxedPrograms(f, {"--image", "/vendor=" + f.Path("vendor.raw"), "find", "xml/a.xml"}, {"debugfs"});
  // A super image's partition read where it lies, and a sparse one's
  // partitions split out by the tool's own code first, each read so.
  std::string super = f.Path("super.img");
  ASSERT_EQ(WriteSuperImage(super, {{"vendor", f.Path("vendor.raw")}}, 1), "");
  ExpectSandboxedPrograms(f, {"--image", super, "find", "xml/a.xml"}, {"debugfs"});
  ASSERT_TRUE(Shell("img2simg " + super + " " + f.Path("super.sparse")));
  ExpectSandboxedPrograms(f, {"--image", f.Path("super.sparse"), "find", "xml/a.xml"}, {"debugfs"});
  // An EROFS image, and an EROFS partition of a super image, read in part
  // by the tool's own reader, as confined as the programs are.
  std::string erofs = f.Path("vendor.erofs");
  ASSERT_TRUE(Shell("mkfs.erofs -zlz4 " + erofs + " " + f.vendor.path()));
  ExpectSandboxedPrograms(f, {"--image", "/vendor=" + erofs, "find", "xml/a.xml"}, {"the EROFS reader"});
  std::string erofsSuper = f.Path("erofs-super.img");
  ASSERT_EQ(WriteSuperImage(erofsSuper, {{"vendor", erofs}}, 1), "");
  ExpectSandboxedPrograms(f, {"--image", erofsSuper, "find", "xml/a.xml"}, {"the EROFS reader"});
}

}  // namespace
}  // namespace vctool_test
