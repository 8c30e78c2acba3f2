// cache clean beside extractions, partial readings and questions that read
// an entry: every answer is right or one line naming the real cause, and
// the cache never keeps a wrong entry, so a later question answers right.
// The right answer is the one from a folder --root of the same tree.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tool_runner.h"

namespace vctool_test {
namespace {

bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

#define REQUIRE_IMAGE_TOOLS()                                                                               \
  if (!Shell("command -v mke2fs") || !Shell("command -v mkfs.erofs") || !Shell("command -v debugfs") || \
      !Shell("command -v fsck.erofs")) {                                                                    \
    GTEST_SKIP() << "needs e2fsprogs and erofs-utils (scripts/install-deps.sh)";                           \
  }

constexpr int kFolders = 10;
constexpr int kFilesEach = 600;

// A device whose /system/etc and /vendor/etc hold the same 6,000 names,
// each vendor copy overriding the system one: delta lists every one, so a
// tree that lost files gives another answer. The vendor tree is in vendor
// as a folder and in the images; reference is the whole device as folders.
struct Fixture {
  DeviceImage device;     // without /vendor: the images give it
  DeviceImage reference;  // with /vendor as a folder
  DeviceImage vendor;
  DeviceImage work;
  Fixture() {
    for (const DeviceImage* root : {&device, &reference}) {
      root->Write("data/cota/cota_cfg/cust_policy_dirs.cfg", "/system/etc:/vendor/etc:/data/cota");
    }
    for (int folder = 0; folder < kFolders; ++folder) {
      std::string etc = "etc/many" + std::to_string(folder) + "/";
      for (const DeviceImage* root : {&device, &reference}) root->MakeDir("system/" + etc);
      reference.MakeDir("vendor/" + etc);
      vendor.MakeDir(etc);
      for (int file = 0; file < kFilesEach; ++file) {
        std::string name = etc + std::to_string(file) + ".xml";
        std::ofstream(device.path() + "/system/" + name) << "system";
        std::ofstream(reference.path() + "/system/" + name) << "system";
        std::ofstream(reference.path() + "/vendor/" + name) << file;
        std::ofstream(vendor.path() + "/" + name) << file;
      }
    }
  }
  std::string Path(const std::string& name) const { return work.path() + "/" + name; }
  std::string Cache() const { return Path("cache/veltocust"); }
  RunOptions Options() const {
    RunOptions options;
    options.env = {"XDG_CACHE_HOME=" + Path("cache")};
    return options;
  }
  ToolRun Ask(const std::vector<std::string>& args) const { return RunTool(args, Options()); }
  ToolRun AskOfImage(const std::string& image, const std::vector<std::string>& question) const {
    std::vector<std::string> args{"--root", device.path(), "--image", "/vendor=" + image};
    args.insert(args.end(), question.begin(), question.end());
    return Ask(args);
  }
  std::string RightAnswer(const std::vector<std::string>& question) const {
    std::vector<std::string> args{"--root", reference.path()};
    args.insert(args.end(), question.begin(), question.end());
    ToolRun run = Ask(args);
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
  }
  std::string Ext4Image() const {
    std::string image = Path("vendor-ext4.img");
    EXPECT_TRUE(Shell("mke2fs -q -t ext4 -d " + vendor.path() + " " + image + " 64M"));
    return image;
  }
  std::string EroFsImage() const {
    std::string image = Path("vendor-erofs.img");
    EXPECT_TRUE(Shell("mkfs.erofs --quiet " + image + " " + vendor.path()));
    return image;
  }
  // No unfinished extraction is left, and every entry is whole: kind and tree.
  void ExpectOnlyFinishedEntries() const {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(Cache(), error)) {
      std::string name = entry.path().filename();
      EXPECT_NE(name.rfind(".partial-", 0), 0u) << "left in the cache: " << name;
      EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(entry.path() / "kind"))) << name;
    }
  }
};

// An answer is status 0 and right; anything else is status 2 and one line
// that blames the cache's removal, never the image.
void ExpectRightOrCause(const ToolRun& run, const std::string& right) {
  if (run.status == 0) {
    EXPECT_EQ(run.out, right);
    return;
  }
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
  EXPECT_NE(run.err.find(" (veltocust cache clean?)"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("corrupt"), std::string::npos) << run.err;
}

// cache clean, over and over on a thread of its own, until stopped.
class CleanLoop {
 public:
  explicit CleanLoop(const Fixture& f) : thread_([this, &f] { Run(f); }) {}
  ~CleanLoop() { Stop(); }
  CleanLoop(const CleanLoop&) = delete;
  CleanLoop& operator=(const CleanLoop&) = delete;
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // How many cleans found something in use and left it.
  int leftRunning() const { return leftRunning_; }
  int leftInUse() const { return leftInUse_; }
  std::vector<std::string> failures() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failures_;
  }

 private:
  void Run(const Fixture& f) {
    while (!stop_) {
      ToolRun cleaned = f.Ask({"cache", "clean"});
      if (cleaned.out.find(" running extraction alone") != std::string::npos) ++leftRunning_;
      if (cleaned.out.find(" in use by a question alone") != std::string::npos) ++leftInUse_;
      if (cleaned.status != 0 || !cleaned.err.empty()) {
        std::lock_guard<std::mutex> lock(mutex_);
        failures_.push_back(cleaned.err);
      }
    }
  }

  std::atomic<bool> stop_{false};
  std::atomic<int> leftRunning_{0};
  std::atomic<int> leftInUse_{0};
  std::mutex mutex_;
  std::vector<std::string> failures_;
  std::thread thread_;
};

// A whole-device question extracts the image while cache clean runs in a
// loop beside it: clean hits the extraction mid-way, and the question
// that reads the entry afterwards.
TEST(ToolCacheRace, CleanBesideAnExtractionNeverLeavesAWrongEntry) {
  REQUIRE_IMAGE_TOOLS();
  Fixture f;
  const std::vector<std::string> question{"delta"};
  std::string right = f.RightAnswer(question);
  ASSERT_NE(right.find("6000 overridden"), std::string::npos) << right;
  struct Case {
    const char* kind;
    std::string image;
  };
  for (const Case& c : {Case{"ext4", f.Ext4Image()}, Case{"EROFS", f.EroFsImage()}}) {
    SCOPED_TRACE(c.kind);
    CleanLoop cleaner(f);
    int answered = 0;
    for (int round = 0; round < 6; ++round) {
      SCOPED_TRACE(round);
      ToolRun run = f.AskOfImage(c.image, question);
      ExpectRightOrCause(run, right);
      if (run.status == 0) ++answered;
    }
    cleaner.Stop();
    EXPECT_EQ(cleaner.failures(), std::vector<std::string>{});
    // Clean ran while an extraction did: the window was hit, not missed.
    EXPECT_GT(cleaner.leftRunning(), 0);
    EXPECT_GT(answered, 0);
    f.ExpectOnlyFinishedEntries();
    ToolRun later = f.AskOfImage(c.image, question);
    EXPECT_EQ(later.status, 0) << later.err;
    EXPECT_EQ(later.out, right);
  }
}

// A one-path question reads a raw ext4 image in part, in a scratch folder
// of the cache, while cache clean runs in a loop.
TEST(ToolCacheRace, CleanBesideAPartialReadingNeverGivesAWrongAnswer) {
  REQUIRE_IMAGE_TOOLS();
  Fixture f;
  std::string image = f.Ext4Image();
  const std::vector<std::string> question{"find-all", "many3/7.xml"};
  std::string right = f.RightAnswer(question);
  ASSERT_NE(right.find("/vendor/etc/many3/7.xml"), std::string::npos) << right;
  CleanLoop cleaner(f);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    ExpectRightOrCause(f.AskOfImage(image, question), right);
  }
  cleaner.Stop();
  EXPECT_EQ(cleaner.failures(), std::vector<std::string>{});
  f.ExpectOnlyFinishedEntries();
  ToolRun later = f.AskOfImage(image, question);
  EXPECT_EQ(later.status, 0) << later.err;
  EXPECT_EQ(later.out, right);
  // The whole-device answer from whatever the cache kept is right too.
  EXPECT_EQ(f.AskOfImage(image, {"delta"}).out, f.RightAnswer({"delta"}));
}

// The tool started with its stdout and stderr into files; 0 when it could not be.
pid_t Spawn(const Fixture& f, std::vector<std::string> args, const std::string& out, const std::string& err) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::string cache = "XDG_CACHE_HOME=" + f.Path("cache");
  std::vector<char*> env{cache.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t tool = 0;
  int failed = posix_spawn(&tool, kTool, &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? tool : 0;
}

// The unfinished folder of an extraction that has begun to write its
// tree, or "" once the tool has ended.
std::string AwaitExtraction(const Fixture& f, pid_t tool) {
  for (;;) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(f.Cache(), error)) {
      if (entry.path().filename().string().rfind(".partial-", 0) == 0 &&
          std::filesystem::exists(entry.path() / "tree" / "etc", error)) {
        return entry.path();
      }
    }
    if (waitpid(tool, nullptr, WNOHANG) != 0) return "";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Regular files anywhere in the tree below folder.
std::vector<std::filesystem::path> FilesBelow(const std::string& folder) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator walk(folder, error), end; !error && walk != end;
       walk.increment(error)) {
    if (walk->is_regular_file(error)) files.push_back(walk->path());
  }
  return files;
}

// What another hand takes from a stopped extraction, and the line the
// tool then fails with (its start, when it ends in counts).
struct Removal {
  const char* what;
  void (*remove)(const std::string& partial);
  std::string (*line)(const std::string& what, const std::string& partial);
  bool whole;  // the line is all of it, not its start
};

const Removal kRemovals[] = {
    {"the whole folder",
     [](const std::string& partial) {
       // debugfs still runs (only the tool is stopped): removed until it is gone.
       std::error_code error;
       for (int pass = 0; pass < 1000 && std::filesystem::exists(partial, error); ++pass) {
         std::filesystem::remove_all(partial, error);
       }
       EXPECT_FALSE(std::filesystem::exists(partial, error));
     },
     [](const std::string& what, const std::string& partial) {
       return "veltocust: " + what + ": the cache folder " + partial +
              " was removed while the image was extracted (veltocust cache clean?)\n";
     },
     true},
    {"files of its tree",
     [](const std::string& partial) {
       std::vector<std::filesystem::path> files;
       for (int pass = 0; pass < 10000 && files.empty(); ++pass) {
         files = FilesBelow(partial + "/tree");
         if (files.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
       }
       ASSERT_FALSE(files.empty());
       for (const std::filesystem::path& file : files) std::filesystem::remove(file);
     },
     [](const std::string& what, const std::string&) {
       return "veltocust: " + what + ": files were removed from the cache folder while the image was extracted (the tree holds ";
     },
     false},
};

// The tool stopped (SIGSTOP) mid-extraction: cache clean leaves the
// extraction alone; its folder, or files of its tree, removed by another
// hand, the tool, let go again, fails naming that cause and puts nothing
// in the cache. Whether the tool is stopped before its extraction ends is
// up to the scheduler, so a try that comes too late is made again; once
// stopped, the rest is deterministic.
TEST(ToolCacheRace, AnExtractionWhoseFolderWasRemovedFailsNamingIt) {
  REQUIRE_IMAGE_TOOLS();
  Fixture f;
  std::string image = f.Ext4Image();
  std::string what = "--image /vendor=" + image;
  std::string out = f.Path("out");
  std::string err = f.Path("err");
  for (const Removal& removal : kRemovals) {
    SCOPED_TRACE(removal.what);
    bool stoppedInTime = false;
    for (int attempt = 0; attempt < 20 && !stoppedInTime; ++attempt) {
      std::filesystem::remove_all(f.Path("cache"));
      pid_t tool = Spawn(f, {kTool, "--root", f.device.path(), "--image", "/vendor=" + image, "delta"}, out, err);
      ASSERT_GT(tool, 0);
      std::string partial = AwaitExtraction(f, tool);
      if (partial.empty()) continue;  // ended (and reaped) before it was seen
      kill(tool, SIGSTOP);
      std::error_code error;
      stoppedInTime = std::filesystem::exists(partial, error);
      if (stoppedInTime) {
        ToolRun cleaned = f.Ask({"cache", "clean"});
        EXPECT_EQ(cleaned.out, "removed from the cache " + f.Cache() + " 0 images; left 1 running extraction alone\n");
        EXPECT_EQ(cleaned.status, 0) << cleaned.err;
        EXPECT_TRUE(std::filesystem::exists(partial + "/tree/etc", error));
        removal.remove(partial);
      }
      kill(tool, SIGCONT);
      int status = 0;
      ASSERT_EQ(waitpid(tool, &status, 0), tool);
      if (!stoppedInTime) continue;
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 2);
      EXPECT_EQ(ReadFile(out), "");
      std::string said = ReadFile(err);
      std::string line = removal.line(what, partial);
      if (removal.whole) {
        EXPECT_EQ(said, line);
      } else {
        EXPECT_EQ(said.rfind(line, 0), 0u) << said;
        EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
        EXPECT_NE(said.find("; veltocust cache clean?)\n"), std::string::npos) << said;
      }
      for (const auto& entry : std::filesystem::directory_iterator(f.Cache(), error)) {
        ADD_FAILURE() << "left in the cache: " << entry.path();
      }
    }
    if (!stoppedInTime) GTEST_SKIP() << "each extraction ended before the tool was stopped";
  }
  ToolRun later = f.AskOfImage(image, {"delta"});
  EXPECT_EQ(later.status, 0) << later.err;
  EXPECT_EQ(later.out, f.RightAnswer({"delta"}));
}

// The check that an extracted tree is whole never refuses a good image:
// hard links (written as names of their own), links, empty folders, and
// the special files debugfs leaves out, one of them with a second name.
TEST(ToolCacheRace, AGoodImageIsNeverTakenForACutOne) {
  REQUIRE_IMAGE_TOOLS();
  Fixture f;
  DeviceImage tree;
  tree.Write("etc/a/f.xml", "f");
  tree.MakeDir("etc/empty");
  std::filesystem::create_hard_link(tree.path() + "/etc/a/f.xml", tree.path() + "/etc/a/g.xml");
  std::filesystem::create_hard_link(tree.path() + "/etc/a/f.xml", tree.path() + "/etc/h.xml");
  std::filesystem::create_symlink("a/f.xml", tree.path() + "/etc/s.xml");
  ASSERT_EQ(mkfifo((tree.path() + "/etc/p").c_str(), 0600), 0);
  std::filesystem::create_hard_link(tree.path() + "/etc/p", tree.path() + "/etc/a/p");
  std::string ext4 = f.Path("good-ext4.img");
  std::string erofs = f.Path("good-erofs.img");
  ASSERT_TRUE(Shell("mke2fs -q -t ext4 -d " + tree.path() + " " + ext4 + " 8M"));
  ASSERT_TRUE(Shell("mkfs.erofs --quiet " + erofs + " " + tree.path()));
  for (const std::string& image : {ext4, erofs}) {
    SCOPED_TRACE(image);
    std::filesystem::remove_all(f.Path("cache"));
    // A whole-device question extracts; the one-path question then reads the entry.
    ToolRun run = f.AskOfImage(image, {"policy"});
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    f.ExpectOnlyFinishedEntries();
    ToolRun found = f.AskOfImage(image, {"-v", "find-all", "a/g.xml"});
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_NE(found.out.find("/vendor/etc/a/g.xml\n"), std::string::npos) << found.out;
    EXPECT_NE(found.err.find(", from the cache "), std::string::npos) << found.err;
  }
}

}  // namespace
}  // namespace vctool_test
