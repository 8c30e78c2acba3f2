// The view a question is asked of: --root, and folders mapped over it with
// --map. These run outside the fake device root, as the --root tests do.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool_runner.h"

namespace vctool_test {
namespace {

// A device whose policy names two layers, and a file in each.
void WriteTwoLayers(const DeviceImage& image) {
  image.Write("data/cota/cota_cfg/cust_policy_dirs.cfg", "/vendor/etc:/data/cota");
  image.Write("vendor/etc/x.xml", "vendor");
  image.Write("data/cota/x.xml", "cota");
}

TEST(ToolView, AMapReplacesWhatTheImageHoldsThere) {
  DeviceImage image;
  WriteTwoLayers(image);
  DeviceImage vendor;
  vendor.Write("etc/y.xml", "");
  ToolRun run = RunTool({"--root", image.path(), "--map", "/vendor=" + vendor.path(), "find-all", "y.xml"});
  EXPECT_EQ(run.out, std::string(kFindAllHeader) + "/vendor/etc/y.xml\n");
  EXPECT_EQ(run.status, 0);
  // The image's own vendor/etc/x.xml is hidden by the map.
  run = RunTool({"--root", image.path(), "find-all", "x.xml", "--map", "/vendor=" + vendor.path()});
  EXPECT_EQ(run.out, std::string(kFindAllHeader) + "/data/cota/x.xml\n");
  EXPECT_EQ(run.status, 0);
}

TEST(ToolView, ALaterMapOfTheSameTargetWins) {
  DeviceImage image;
  WriteTwoLayers(image);
  DeviceImage first, second;
  first.Write("etc/first.xml", "");
  second.Write("etc/second.xml", "");
  std::vector<std::string> args{"--root", image.path(), "--map", "/vendor=" + first.path(),
                                "--map", "/vendor/=" + second.path(), "find"};
  args.push_back("second.xml");
  ToolRun run = RunTool(args);
  EXPECT_EQ(run.out, "/vendor/etc/second.xml\n");
  args.back() = "first.xml";
  EXPECT_EQ(RunTool(args).status, 1);
}

// /data mapped, then /data/cota mapped inside it: the inner map hides what
// the outer one holds there, and the rest of the outer one stays.
TEST(ToolView, MapsNest) {
  DeviceImage image;
  WriteTwoLayers(image);
  DeviceImage data, cota;
  data.Write("other/x.xml", "outer map");
  data.Write("cota/hidden.xml", "");
  cota.Write("cota_cfg/cust_policy_dirs.cfg", "/data/other:/data/cota");
  cota.Write("x.xml", "inner map");
  std::vector<std::string> args{"--root", image.path(), "--map", "/data=" + data.path(),
                                "--map", "/data/cota=" + cota.path(), "find-all", "x.xml"};
  ToolRun run = RunTool(args);
  EXPECT_EQ(run.out, std::string(kFindAllHeader) + "/data/other/x.xml\n/data/cota/x.xml\n") << run.err;
  EXPECT_EQ(run.status, 0);
  args.back() = "hidden.xml";
  run = RunTool(args);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.status, 1);
}

// A map at a path the image does not have: the folders on the way are made.
TEST(ToolView, AMapMayNameAPathTheImageLacks) {
  DeviceImage image;
  image.Write("data/cota/cota_cfg/cust_policy_dirs.cfg", "/odm/new/etc");
  DeviceImage odm;
  odm.Write("etc/x.xml", "");
  ToolRun run = RunTool({"--root", image.path(), "--map", "/odm/new=" + odm.path(), "find", "x.xml"});
  EXPECT_EQ(run.out, "/odm/new/etc/x.xml\n");
  EXPECT_EQ(run.status, 0);
}

// Android's /vendor may be a link into /system: a map of the link's target
// shows through the link.
TEST(ToolView, LinksInTheImageLeadIntoMaps) {
  DeviceImage image;
  image.Write("data/cota/cota_cfg/cust_policy_dirs.cfg", "/vendor/etc");
  image.Link("vendor", "/system/vendor");
  image.Write("system/vendor/etc/old.xml", "");
  DeviceImage mapped;
  mapped.Write("etc/new.xml", "");
  ToolRun run = RunTool({"--root", image.path(), "--map", "/system/vendor=" + mapped.path(), "find", "new.xml"});
  EXPECT_EQ(run.out, "/vendor/etc/new.xml\n");
  EXPECT_EQ(run.status, 0);
}

// A map below a link of the image: the folders on the way are made anew
// from what the link leads to inside the image, never on the host, where
// a folder of the same name holds a file the image does not.
TEST(ToolView, ALinkOnTheWayToAMapResolvesInsideTheImage) {
  DeviceImage host;
  host.Write("etc/host.xml", "the host's");
  std::string climb;
  for (size_t depth = 0; depth < 40; ++depth) climb += "../";
  struct Case {
    const char* what;
    std::string target;  // of the image's link vendor
    const char* file;    // looked up
    const char* found;   // "" for none
  };
  const Case cases[] = {
      {"an absolute link into the image", "/system/vendor", "old.xml", "/vendor/etc/old.xml\n"},
      {"a relative link into the image", "system/vendor", "old.xml", "/vendor/etc/old.xml\n"},
      {"an absolute link to a host folder", host.path(), "host.xml", ""},
      {"a relative link that climbs to a host folder", climb + host.path().substr(1), "host.xml", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceImage image;
    image.Write("data/cota/cota_cfg/cust_policy_dirs.cfg", "/system/vendor/etc:/vendor/etc");
    image.Write("system/vendor/etc/old.xml", "");
    image.Link("vendor", c.target);
    DeviceImage mapped;
    ToolRun run = RunTool({"--root", image.path(), "--map", "/vendor/cfg=" + mapped.path(), "find", c.file});
    bool none = std::string(c.found).empty();
    EXPECT_EQ(run.out, c.found);
    EXPECT_EQ(run.err, none ? std::string("veltocust: no directory holds ") + c.file + "\n" : "");
    EXPECT_EQ(run.status, none ? 1 : 0);
  }
}

TEST(ToolView, VerboseSaysWhereEachMountPointComesFrom) {
  DeviceImage image;
  WriteTwoLayers(image);
  DeviceImage vendor;
  ToolRun run = RunTool({"-v", "--root", image.path(), "--map", "/vendor=" + vendor.path(), "paths"});
  EXPECT_EQ(run.err.rfind("veltocust: view: / is " + image.path() + " (--root)\n" +
                              "veltocust: view: /vendor is " + vendor.path() + " (--map)\n",
                          0),
            0u)
      << run.err;
}

struct Problem {
  std::vector<std::string> args;
  std::string err;
};

TEST(ToolView, FoldersThatCannotBeMappedAreSaidPlainly) {
  DeviceImage image;
  image.Write("file", "");
  const Problem problems[] = {
      {{"--map", "/vendor=/no/such/folder", "dirs"}, "veltocust: --map /vendor=/no/such/folder: no such directory\n"},
      {{"--root", image.path(), "--map", "/vendor=" + image.path() + "/file", "dirs"},
       "veltocust: --map /vendor=" + image.path() + "/file: not a directory\n"},
  };
  for (const Problem& c : problems) {
    SCOPED_TRACE("veltocust " + Describe(c.args));
    ToolRun run = RunTool(c.args);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.status, 2);
  }
}

}  // namespace
}  // namespace vctool_test
