// What the tool says when the view or a PATH looks wrong: the answer stays
// the library's, and stderr says what was probably meant.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tool_runner.h"

namespace vctool_test {
namespace {

using nlohmann::json;

constexpr const char* kDefaultEnds = "(/system/morvi ... /data/cota): no file takes effect";

std::string Line(const std::string& text) { return "veltocust: " + text + "\n"; }

// A build's staging tree given one level too deep (a partition), the
// wrong folder altogether, and the staging tree itself.
TEST(ToolWrongView, AViewWithoutAnyPolicyDirectoryIsSaidByEveryCommand) {
  DeviceImage partition;
  partition.Write("etc/permissions/x.xml", "<x/>");
  partition.Write("build.prop", "");
  DeviceImage elsewhere;
  elsewhere.Write("notes.txt", "");
  std::string onePartition = "warning: none of the policy's 10 directories exists " + std::string(kDefaultEnds) +
                             "; --root " + partition.path() +
                             " looks like one partition (an etc/ at its top, no system/ or vendor/): give it with "
                             "--map /vendor=" + partition.path() + " (or /odm=, /product=)";
  std::string wrongFolder = "warning: none of the policy's 10 directories exists " + std::string(kDefaultEnds) +
                            "; is --root " + elsewhere.path() +
                            " the device's root (the folder that holds system/ and vendor/)?";
  struct Case {
    const DeviceImage* image;
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {&partition, {"dirs"}, 0, Line(onePartition)},
      {&partition, {"--json", "policy"}, 0, Line(onePartition)},
      {&partition, {"region"}, 0, Line(onePartition)},
      {&partition, {"find", "permissions/x.xml"}, 1,
       Line("no directory holds permissions/x.xml") + Line(onePartition)},
      {&elsewhere, {"find-all", "x.xml"}, 1, Line("no directory holds x.xml") + Line(wrongFolder)},
      {&elsewhere, {"--json", "lint"}, 1, Line(wrongFolder)},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"--root", c.image->path()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolRun run = RunTool(args);
    SCOPED_TRACE(c.args.back());
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, c.status);
  }

  // compare says which of its two views is wrong, and still compares.
  ToolRun compared = RunTool({"compare", "--root", elsewhere.path(), "--root", partition.path()});
  EXPECT_EQ(compared.err, "veltocust: warning: before: " + wrongFolder.substr(std::string("warning: ").size()) +
                              "\nveltocust: warning: after: " +
                              onePartition.substr(std::string("warning: ").size()) + "\n");
  EXPECT_EQ(compared.status, 0) << compared.out;

  // lint: an error, so a CI job pointed at the partition fails.
  ToolRun run = RunTool({"--root", partition.path(), "lint"});
  EXPECT_EQ(run.status, 1);
  // The finding is about / of the view, the --root folder itself, on its line 1 as a finding about a whole file is.
  EXPECT_EQ(run.out.rfind(std::filesystem::canonical(partition.path()).string() + ":1: error: " +
                              onePartition.substr(std::string("warning: ").size()) + " [view-empty]\n",
                          0),
            0u)
      << run.out;
  EXPECT_NE(run.out.find("\n1 error, 0 warnings, 11 notes\n"), std::string::npos) << run.out;

  // The staging tree holds the mount points' folders: no warning, and lint passes.
  DeviceImage staging;
  staging.Write("vendor/etc/permissions/x.xml", "<x/>");
  staging.Write("system/etc/permissions/y.xml", "<y/>");
  run = RunTool({"--root", staging.path(), "lint"});
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out.find("[view-empty]"), std::string::npos);
}

// A PATH written as the device's path, or starting with the end of a
// directory's: the library's answer (nothing), and on stderr the relative
// path that a directory holds, from the highest slot down.
TEST(ToolWrongView, APathWrittenAsADevicePathGetsTheRelativeOneSuggested) {
  DeviceImage image;
  image.Write("vendor/etc/permissions/x.xml", "<vendor/>");
  image.Write("odm/etc/permissions/x.xml", "<odm/>");
  image.Write("vendor/etc/vendor-only.xml", "");
  image.MakeDir("system/global");
  auto hint = [](const std::string& rel, const std::string& dir, int slot) {
    return Line("PATH is relative to the configuration directories; did you mean " + rel + " (in " + dir +
                ", slot " + std::to_string(slot) + ")?");
  };
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{"find", "/vendor/etc/permissions/x.xml"}, 1,
       Line("no directory holds /vendor/etc/permissions/x.xml") + hint("permissions/x.xml", "/vendor/etc", 2)},
      {{"find", "vendor/etc/vendor-only.xml"}, 1,
       Line("no directory holds vendor/etc/vendor-only.xml") + hint("vendor-only.xml", "/vendor/etc", 2)},
      // "etc/" ends several directories: the highest slot that holds the rest.
      {{"find-all", "etc/permissions/x.xml"}, 1,
       Line("no directory holds etc/permissions/x.xml") + hint("permissions/x.xml", "/odm/etc", 3)},
      {{"--json", "find", "/odm/etc/permissions/x.xml"}, 1, hint("permissions/x.xml", "/odm/etc", 3)},
      {{"cat", "/vendor/etc/permissions/x.xml"}, 1,
       Line("no directory holds /vendor/etc/permissions/x.xml") + hint("permissions/x.xml", "/vendor/etc", 2)},
      // No hint where the rest is nowhere, or PATH is right as it is.
      {{"find", "/vendor/etc/permissions/none.xml"}, 1, Line("no directory holds /vendor/etc/permissions/none.xml")},
      {{"find", "/nowhere/x.xml"}, 1, Line("no directory holds /nowhere/x.xml")},
      {{"find", "permissions/x.xml"}, 0, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"--root", image.path()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolRun run = RunTool(args);
    SCOPED_TRACE(c.args.back());
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, c.status);
    if (c.args[0] == "--json") {
      EXPECT_EQ(json::parse(run.out).at("found"), false);
    }
  }
  // --media: the directories lose their "/etc", and the words say media.
  ToolRun run = RunTool({"--root", image.path(), "find", "--media", "/vendor/etc/permissions/x.xml"});
  EXPECT_EQ(run.err, Line("no directory holds /vendor/etc/permissions/x.xml") +
                         Line("PATH is relative to the media directories; did you mean etc/permissions/x.xml (in "
                              "/vendor, slot 2)?"));
}

// policy lists the folders that hold configuration in no policy
// directory, with their file counts: a staging tree's system/etc.
TEST(ToolWrongView, PolicyNamesTheFoldersNoPolicyDirectoryHolds) {
  DeviceImage image;
  image.Write("system/etc/permissions/a.xml", "");
  image.Write("system/etc/permissions/b.xml", "");
  image.Write("system/etc/init/c.rc", "");
  image.Write("vendor/etc/d.xml", "");   // a policy directory
  image.Write("odm/etc/sub/e.xml", "");  // one too
  image.MakeDir("product/etc");          // empty: nothing is missed
  image.Write("data/cust/etc/f.xml", "");  // inside a policy directory
  image.Write("apex/etc/g.xml", "");
  image.Link("etc", "/system/etc");      // Android's /etc: the same folder, once
  ToolRun run = RunTool({"--root", image.path(), "policy"});
  EXPECT_NE(run.out.find("\n 9  /data/cota\n\nin no policy directory, so none of their files takes effect:\n"
                         "    /apex/etc  1 file\n"
                         "    /system/etc  3 files\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.status, 0);
  run = RunTool({"--root", image.path(), "--json", "policy"});
  EXPECT_EQ(json::parse(run.out).at("near_misses"),
            json::parse(R"([{"dir": "/apex/etc", "files": 1}, {"dir": "/system/etc", "files": 3}])"));
  // The sample device has none.
  run = RunTool({"--root", kSampleDevice, "--json", "policy"});
  EXPECT_EQ(json::parse(run.out).at("near_misses"), json::array());
}

}  // namespace
}  // namespace vctool_test
