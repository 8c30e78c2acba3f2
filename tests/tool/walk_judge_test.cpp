// delta, lint and compare take the copy that takes effect from the walk of
// the layers where the walk's facts leave no doubt, and ask get_one_cfg_file
// for everything else. Every run of the tool in these tests has
// VELTOCUST_CHECK_WALK=1 (tool_runner sets it), so each of those commands
// asks the library about every path it walked as well and fails where the
// two differ. Here the images are the ones that could mislead a walk; each
// is also checked from outside, path by path, against find.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tool_runner.h"

namespace vctool_test {
namespace {

using nlohmann::json;

constexpr const char* kPolicyFile = "data/cota/cota_cfg/cust_policy_dirs.cfg";

struct Fixture {
  const char* what;
  std::function<void(const DeviceImage&)> make;
};

// A lower copy of every path below, so that each is held twice.
void WriteLow(const DeviceImage& image) {
  image.Write("low/a.conf", "low a\n");
  image.Write("low/d/x.conf", "low x\n");
  image.Write("low/d/y.conf", "low y\n");
}

const Fixture kFixtures[] = {
    {"a folder of the highest layer that is a link out of it",
     [](const DeviceImage& image) {
       image.Write(kPolicyFile, "/low:/high");
       WriteLow(image);
       image.Write("high/a.conf", "high a\n");
       image.Write("outside/x.conf", "outside x\n");
       image.Link("high/d", "/outside");
     }},
    {"a folder that is a link inside its layer",
     [](const DeviceImage& image) {
       image.Write(kPolicyFile, "/low:/high");
       WriteLow(image);
       image.Write("high/real/x.conf", "high x\n");
       image.Link("high/d", "real");
     }},
    {"a link to nothing, a link to a file and a FIFO above regular files",
     [](const DeviceImage& image) {
       image.Write(kPolicyFile, "/low:/high");
       WriteLow(image);
       image.Link("high/a.conf", "/nowhere");
       image.Write("high/d/target", "high x\n");
       image.Link("high/d/x.conf", "target");
       ASSERT_EQ(mkfifo((image.path() + "/high/d/y.conf").c_str(), 0644), 0);
     }},
    {"a folder above a file",
     [](const DeviceImage& image) {
       image.Write(kPolicyFile, "/low:/high");
       WriteLow(image);
       image.MakeDir("high/a.conf");
     }},
    {"highest layers that are a file, a link to nothing, absent and a link to a lower layer",
     [](const DeviceImage& image) {
       image.Write(kPolicyFile, "/low:/mid:/file:/dangling:/absent:/linked");
       WriteLow(image);
       image.Write("mid/a.conf", "mid a\n");
       image.Write("file", "not a folder\n");
       image.Link("dangling", "/nowhere");
       image.Link("linked", "/low");
     }},
    {"one directory twice, an empty entry and a relative one",
     [](const DeviceImage& image) {
       image.Write(kPolicyFile, "/low:/high::high:/low");
       WriteLow(image);
       image.Write("high/a.conf", "high a\n");
       image.Write("a.conf", "at the root\n");
     }},
    {"a path too long for the highest layer's lookups only",
     [](const DeviceImage& image) {
       std::string longer = "/" + std::string(100, 'h');
       image.Write(kPolicyFile, "/low:" + longer);
       std::string rel = std::string(20, 'r') + "/deep.conf";
       image.Write("low/" + rel, "low\n");
       image.Write(longer.substr(1) + "/" + rel, "high\n");
       WriteLow(image);
       image.Write(longer.substr(1) + "/a.conf", "high a\n");
     }},
    {"a folder that loops back to its layer, and a folder that cannot be listed",
     [](const DeviceImage& image) {
       image.Write(kPolicyFile, "/low:/high");
       WriteLow(image);
       image.Link("high/loop", ".");
       image.Write("high/d/x.conf", "high x\n");
       ASSERT_EQ(chmod((image.path() + "/high/d").c_str(), 0311), 0);
     }},
};

// Every non-folder path of root and the copy that takes effect there, as
// compare against an empty view tells it.
json EffectiveOfEveryPath(const std::string& root, const std::vector<std::string>& options) {
  DeviceImage empty;
  empty.MakeDir("data");
  std::vector<std::string> args{"--root", root, "--root", empty.path(), "--json"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back("compare");
  ToolRun run = RunTool(args);
  // The empty view is said to be one, and nothing else is.
  EXPECT_EQ(run.err.rfind("veltocust: warning: after: none of the policy's ", 0), 0u) << run.err;
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
  EXPECT_TRUE(json::accept(run.out)) << run.out;
  return json::accept(run.out) ? json::parse(run.out).at("changes") : json::array();
}

void ExpectTheLibrarysAnswers(const std::string& root, const std::vector<std::string>& options) {
  // The checked runs: each fails with status 3 where the walk and the library differ.
  for (std::vector<std::string> command :
       {std::vector<std::string>{"delta"}, {"delta", "d"}, {"lint"}, {"compare"}, {"compare", "d"}}) {
    std::vector<std::string> args{"--root", root};
    if (command[0] == "compare") args.insert(args.end(), {"--root", root});
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), command.begin(), command.end());
    ToolRun run = RunTool(args);
    SCOPED_TRACE(command[0] + (command.size() > 1 ? " " + command[1] : ""));
    EXPECT_NE(run.status, 3) << run.err;
    EXPECT_EQ(run.err.find("the walk decided"), std::string::npos) << run.err;
  }
  json changes = EffectiveOfEveryPath(root, options);
  EXPECT_FALSE(changes.empty());
  for (const json& change : changes) {
    const std::string path = change.at("path");
    SCOPED_TRACE(path);
    std::vector<std::string> find{"--root", root, "--json"};
    find.insert(find.end(), options.begin(), options.end());
    find.insert(find.end(), {"find", "--", path});
    ToolRun run = RunTool(find);
    ASSERT_TRUE(json::accept(run.out)) << run.out;
    EXPECT_EQ(change.at("before"), json::parse(run.out).value("file", json()));
  }
}

TEST(ToolWalkJudge, AgreesWithTheLibraryOnEveryPathOfImagesThatCouldMisleadAWalk) {
  for (const Fixture& fixture : kFixtures) {
    SCOPED_TRACE(fixture.what);
    DeviceImage image;
    fixture.make(image);
    ExpectTheLibrarysAnswers(image.path(), {});
    // Let the build tree remove it.
    chmod((image.path() + "/high/d").c_str(), 0755);
  }
}

TEST(ToolWalkJudge, AgreesWithTheLibraryOnTheSampleDevices) {
  for (const char* root : {VELTOCUST_SAMPLE_DEVICE, VELTOCUST_BROKEN_DEVICE}) {
    SCOPED_TRACE(root);
    ExpectTheLibrarysAnswers(root, {});
    ExpectTheLibrarysAnswers(root, {"--media"});
  }
}

// The copy a walk cannot see, in a folder that links out of the highest
// layer, is still the one named as taking effect.
TEST(ToolWalkJudge, ACopyBehindALinkOutOfTheLayerTakesEffect) {
  DeviceImage image;
  kFixtures[0].make(image);
  DeviceImage empty;
  empty.MakeDir("data");
  ToolRun run = RunTool({"--root", image.path(), "--root", empty.path(), "compare"});
  EXPECT_NE(run.out.find("d/x.conf: /high/d/x.conf -> (none)\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("d/y.conf: /low/d/y.conf -> (none)\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.status, 1);
}

// A link beside the layer whose path only starts as the layer's does
// (/vendor/etc2 beside /vendor/etc) leads out of it: nothing below it is
// the layer's copy.
TEST(ToolWalkJudge, ALinkToAFolderBesideTheLayerIsNotFollowed) {
  DeviceImage image;
  image.Write(kPolicyFile, "/system/etc:/vendor/etc");
  image.Write("system/etc/xml/x.conf", "low\n");
  image.Write("vendor/etc/a.conf", "high\n");
  image.Write("vendor/etc2/xml/x.conf", "beside\n");
  image.Link("vendor/etc/xml", "../etc2/xml");
  ToolRun run = RunTool({"--root", image.path(), "--json", "delta"});
  ASSERT_TRUE(json::accept(run.out)) << run.out;
  EXPECT_EQ(json::parse(run.out).at("entries"), json::array()) << run.out;
  EXPECT_EQ(run.status, 1);
  run = RunTool({"--root", image.path(), "--json", "matrix"});
  ASSERT_TRUE(json::accept(run.out)) << run.out;
  json grid = json::parse(run.out);  // kept: a range over a temporary's member outlives it
  for (const json& row : grid.at("rows")) {
    if (row.at("path") != "xml/x.conf") continue;
    EXPECT_EQ(row.at("cells").at(1).at("kind"), "absent") << row;
  }
  ExpectTheLibrarysAnswers(image.path(), {});
}

// Below delta's and matrix's SUBDIR, a link to a folder of the layer that
// lies beside SUBDIR is followed, as a lookup follows it; one to a folder
// below SUBDIR, walked already, lists nothing twice.
TEST(ToolWalkJudge, ALinkToAFolderBelowTheSubdirIsFollowed) {
  DeviceImage image;
  image.Write(kPolicyFile, "/system/etc:/vendor/etc");
  image.Write("system/etc/xml/in/z.conf", "low z\n");
  image.Write("system/etc/xml/beside/y.conf", "low y\n");
  image.Write("vendor/etc/xml/inner/z.conf", "high z\n");
  image.Write("vendor/etc/real/y.conf", "high y\n");
  image.Link("vendor/etc/xml/in", "inner");
  image.Link("vendor/etc/xml/beside", "../real");
  ToolRun run = RunTool({"--root", image.path(), "delta", "xml"});
  EXPECT_EQ(run.out,
            "a higher slot overrides a lower one: each line names the copy above, then the copy it hides\n"
            "[OVERRIDDEN] /vendor/etc/xml/beside/y.conf -> /system/etc/xml/beside/y.conf\n"
            "1 overridden, 0 identical, 0 shadowed, 0 dangling, 0 too-long in 2 directories\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  run = RunTool({"--root", image.path(), "matrix", "xml"});
  EXPECT_NE(run.out.find("\n O  E  xml/beside/y.conf\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.status, 0);
  ExpectTheLibrarysAnswers(image.path(), {});
}

// Two layers on file systems of their own (two tmpfs, as loop-mounted
// partitions would be) number their files alike: the same inode number on
// another device is another file, with bytes of its own. The tool runs in a
// mount namespace where each layer is a fresh tmpfs, whose first files get
// the same numbers.
TEST(ToolWalkJudge, TheSameInodeNumberOnAnotherDeviceIsAnotherFile) {
  std::vector<std::string> unshare{"unshare", "--mount", "--propagation", "private"};
  if (geteuid() != 0) unshare.insert(unshare.begin() + 1, {"--user", "--map-root-user"});
  std::string probe;
  for (const std::string& word : unshare) probe += word + " ";
  if (std::system((probe + "true >/dev/null 2>&1").c_str()) != 0) {
    GTEST_SKIP() << "unshare cannot make a mount namespace here: " << probe;
  }
  DeviceImage image;
  image.Write(kPolicyFile, "/system/etc:/vendor/etc");
  image.MakeDir("system/etc");
  image.MakeDir("vendor/etc");
  const std::string low = image.path() + "/system/etc", high = image.path() + "/vendor/etc";
  RunOptions options;
  options.wrapper = unshare;
  options.wrapper.insert(
      options.wrapper.end(),
      {"--", "sh", "-c",
       "mount -t tmpfs layer \"$0\" && mount -t tmpfs layer \"$1\" || exit 90; "
       "echo low > \"$0/a.conf\" && echo high > \"$1/a.conf\" || exit 90; "
       "[ \"$(stat -c %i \"$0\" \"$0/a.conf\")\" = \"$(stat -c %i \"$1\" \"$1/a.conf\")\" ] || exit 91; "
       "shift; exec \"$@\"",
       low, high});
  struct Question {
    std::vector<std::string> args;
    const char* out;
  };
  const Question questions[] = {
      {{"delta"},
       "a higher slot overrides a lower one: each line names the copy above, then the copy it hides\n"
       "[OVERRIDDEN] /vendor/etc/a.conf -> /system/etc/a.conf\n"
       "1 overridden, 0 identical, 0 shadowed, 0 dangling, 0 too-long in 2 directories\n"},
      {{"explain", "a.conf"},
       "highest priority first: a copy in a higher slot hides the copies below it\n"
       " 1  effective   regular file  5  /vendor/etc/a.conf\n"
       " 0  overridden  regular file  4  /system/etc/a.conf\n"},
  };
  for (const Question& question : questions) {
    SCOPED_TRACE(question.args[0]);
    std::vector<std::string> args{"--root", image.path()};
    args.insert(args.end(), question.args.begin(), question.args.end());
    ToolRun run = RunTool(args, options);
    if (run.status == 90) GTEST_SKIP() << "no tmpfs can be mounted in the namespace of " << probe << ": " << run.err;
    if (run.status == 91) GTEST_SKIP() << "two fresh tmpfs do not number their first files alike here";
    EXPECT_EQ(run.out, question.out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
  }
  // Nothing of the namespace's mounts is left: the folders are empty here.
  EXPECT_EQ(ReadFile(low + "/a.conf"), "");
}

}  // namespace
}  // namespace vctool_test
