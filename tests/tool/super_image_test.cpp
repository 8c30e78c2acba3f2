// Super images with --image FILE: made here by a generator of the format,
// raw, sparse and A/B, each answers as the same partitions given as
// folders do; a corrupt one is refused with one line. These run outside
// the fake device root, as the --root tests do.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "super_image_maker.h"
#include "tool_runner.h"

namespace vctool_test {
namespace {

// Runs the line through the shell, so && and pipes work. A pipeline counts by its last command,
// which lets grep -q decide the result.
bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A macro, since GTEST_SKIP returns from the function it stands in: from a helper it would leave
// only the helper. It belongs before the Partitions object, whose constructor already runs these
// tools.
#define REQUIRE_SUPER_TOOLS()                                                                              \
  if (!Shell("command -v mke2fs && command -v mkfs.erofs && command -v img2simg && command -v simg2img && " \
             "command -v debugfs && command -v fsck.erofs")) {                                             \
    GTEST_SKIP() << "needs e2fsprogs, erofs-utils and android-sdk-libsparse-utils (scripts/install-deps.sh)"; \
  }

// A device as its partitions: system (system-as-root, EROFS), vendor and
// odm (ext4), and a partition the tool has no mount point for.
struct Partitions {
  // The first three are the partitions' contents; work holds what is made from them, the images
  // and the tool's cache, so that none of it gets into an image.
  DeviceImage system, vendor, odm, work;
  Partitions() {
    // a.xml is in system and in vendor with different contents, so an answer shows which one was
    // taken; b.xml is in odm alone.
    system.Write("system/global/xml/a.xml", "system");
    system.Write("system/etc/permissions/p.xml", "not in a layer");
    // Empty folders in the root where the other two partitions have their place.
    system.MakeDir("vendor");
    system.MakeDir("odm");
    vendor.Write("etc/xml/a.xml", "vendor");
    vendor.Write("etc/apn/apns-conf.xml", "vendor");
    vendor.Write("etc/apn/version.txt", "version=1.10.0\n");
    odm.Write("etc/xml/b.xml", "odm");
    // EXPECT and not ASSERT: a fatal assertion returns from the function, which gtest does not
    // allow in a constructor.
    EXPECT_TRUE(Shell("mkfs.erofs --quiet " + Path("system.img") + " " + system.path()));
    EXPECT_TRUE(Shell("mke2fs -q -t ext4 -d " + vendor.path() + " " + Path("vendor.img") + " 4M"));
    EXPECT_TRUE(Shell("mke2fs -q -t ext4 -d " + odm.path() + " " + Path("odm.img") + " 2M"));
    // No file system at all, only filler bytes, for the partition that has to be left out of the
    // view.
    WriteFile(Path("vbmeta.img"), std::string(4096, 'v'));
  }
  std::string Path(const std::string& name) const { return work.path() + "/" + name; }
  // Keeps the cache in this object's own work folder, so that one test's extracted partitions
  // cannot answer for another's, and a test can look at what was left there.
  std::vector<std::string> Env() const { return {"XDG_CACHE_HOME=" + Path("cache")}; }
  // Returns void because the fatal assertions need it; a failure ends only this function, not the
  // test that called it.
  static void WriteFile(const std::string& path, const std::string& bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
  }
  // The same view from the folders.
  std::vector<std::string> FolderView() const {
    // vbmeta has no counterpart here, as the tool is expected to leave it out of the image's view.
    return {"--root", system.path(), "--map", "/vendor=" + vendor.path(), "--map", "/odm=" + odm.path()};
  }
  // The view's options go before the command. view is a copy, so the caller can use its own again
  // for the next question.
  ToolRun Ask(std::vector<std::string> view, const std::vector<std::string>& question) const {
    view.insert(view.end(), question.begin(), question.end());
    return RunTool(view, Env());
  }
};

const std::vector<std::vector<std::string>> kQuestions = {
    {"explain", "xml/a.xml"},
    {"find-all", "xml/b.xml"},
    {"download", "apn", "apn/apns-conf.xml"},
    {"--json", "policy"},
    {"lint"},
};

// The folders' answer is the reference, and output, error text and status must all equal it. The
// view must not hold -v, whose lines name the image and would differ.
void ExpectSameAnswers(const Partitions& p, const std::vector<std::string>& view) {
  for (const std::vector<std::string>& question : kQuestions) {
    // The image's path has to be the view's last argument for the trace to name it, which is why
    // --slot is given before --image.
    SCOPED_TRACE(view.back() + ": " + question.back());
    ToolRun want = p.Ask(p.FolderView(), question);
    // Status 1 is accepted, as it is still an answer; 2 is what a refusal gives. With the check
    // for non-empty output this stops two equal failures from passing as the same answer.
    EXPECT_LT(want.status, 2) << want.err;  // the folders give an answer
    EXPECT_NE(want.out, "");
    ToolRun got = p.Ask(view, question);
    EXPECT_EQ(got.out, want.out);
    EXPECT_EQ(got.err, want.err);
    EXPECT_EQ(got.status, want.status);
  }
}

TEST(ToolSuperImage, RawAndSparseAnswerAsThePartitionsDo) {
  REQUIRE_SUPER_TOOLS();
  Partitions p;
  std::string super = p.Path("super.img");
  ASSERT_EQ(WriteSuperImage(super,
                            {{"system", p.Path("system.img")}, {"vendor", p.Path("vendor.img")},
                             {"odm", p.Path("odm.img")}, {"vbmeta", p.Path("vbmeta.img")}},
                            1),
            "");
  // An independent reader of the format: without it, a mistake shared by the generator and the
  // tool would go unseen.
  if (Shell("command -v 7zz")) {
    // 7-Zip reads the format too: what the generator writes is what it lists.
    EXPECT_TRUE(Shell("7zz l " + super + " | grep -q 'Type = LP'"));
    for (const char* name : {"system", "vendor", "odm", "vbmeta"}) {
      EXPECT_TRUE(Shell("7zz l -slt " + super + " | grep -q '^Path = " + std::string(name) + "'")) << name;
    }
  } else {
    // Marks the test as failed but lets it go on, so the tool's own answers are still checked.
    ADD_FAILURE() << "7zz (Debian's 7zip) is not installed: scripts/install-deps.sh";
  }
  // The sparse form is made from the finished image, so both hold the same partitions and must
  // give the same answers.
  ASSERT_TRUE(Shell("img2simg " + super + " " + p.Path("super.sparse")));
  // Names say nothing: the magic numbers tell the forms apart.
  std::filesystem::rename(p.Path("super.sparse"), p.Path("sparse.bin"));
  ExpectSameAnswers(p, {"--image", super});
  ExpectSameAnswers(p, {"--image", p.Path("sparse.bin")});

  // -v: where each mount point comes from, and what was left out.
  ToolRun run = p.Ask({"-v", "--image", super}, {"dirs"});
  EXPECT_EQ(run.status, 0);
  // Names without a suffix in an image of one slot are reported as slot a. The text is matched
  // only up to the cache path, which differs from run to run.
  EXPECT_NE(run.err.find("veltocust: view: / is the EROFS partition system of the super image " + super +
                         ", slot a, from the cache "),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("veltocust: view: /vendor is the ext4 partition vendor of the super image "),
            std::string::npos);
  EXPECT_NE(run.err.find("veltocust: view: /odm is the ext4 partition odm of"), std::string::npos);
  EXPECT_NE(run.err.find("veltocust: view: left out of the super image: vbmeta: not a partition with a mount "
                         "point the tool knows\n"),
            std::string::npos)
      << run.err;
  // The sparse file is named as such in the same message, which shows that it was recognised and
  // not taken for a raw one.
  run = p.Ask({"-v", "--image", p.Path("sparse.bin")}, {"dirs"});
  EXPECT_NE(run.err.find("/ is the EROFS partition system of the Android sparse super image "), std::string::npos)
      << run.err;

  // A later --map of the same place wins over the super image's partition.
  DeviceImage other;
  // This vendor folder holds a.xml alone, with contents found in no partition.
  other.Write("etc/xml/a.xml", "other");
  run = p.Ask({"--image", super, "--map", "/vendor=" + other.path()}, {"find", "xml/a.xml"});
  EXPECT_EQ(run.out, "/vendor/etc/xml/a.xml\n");
  // find prints a device path, which is the same for the partition's file and the mapped one; only
  // the contents tell which of them is behind it.
  run = p.Ask({"--image", super, "--map", "/vendor=" + other.path()}, {"cat", "xml/a.xml"});
  EXPECT_NE(run.out.find("other"), std::string::npos) << run.out;
}

// cache lists a super image's entry by the kind it records, raw or
// sparse, as it lists a partition image's: never as an unknown "?".
TEST(ToolSuperImage, TheCacheListsItsEntryByItsKind) {
  REQUIRE_SUPER_TOOLS();
  Partitions p;
  std::string super = p.Path("super.img");
  ASSERT_EQ(WriteSuperImage(super, {{"system", p.Path("system.img")}, {"vendor", p.Path("vendor.img")}}, 1), "");
  ASSERT_TRUE(Shell("img2simg " + super + " " + p.Path("sparse.img")));
  for (const std::string& image : {super, p.Path("sparse.img")}) {
    // A whole-device command: a question about one path reads the EROFS partitions in part.
    ToolRun run = p.Ask({"--image", image}, {"delta"});
    ASSERT_EQ(run.status, 0) << run.err;
  }
  RunOptions options;
  options.env = p.Env();
  ToolRun listed = RunTool({"cache"}, options);
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out.rfind("the cache " + p.Path("cache/veltocust") + " holds 2 images, ", 0), 0u) << listed.out;
  EXPECT_NE(listed.out.find("\n  super                 "), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("\n  Android sparse super  "), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find("?"), std::string::npos) << listed.out;
  nlohmann::json told = nlohmann::json::parse(RunTool({"--json", "cache"}, options).out);
  std::vector<std::string> kinds;
  for (const nlohmann::json& entry : told.at("images")) kinds.push_back(entry.at("kind").get<std::string>());
  std::sort(kinds.begin(), kinds.end());
  EXPECT_EQ(kinds, (std::vector<std::string>{"Android sparse super", "super"}));
}

// A/B: the slot whose partitions have extents by default, the other with
// --slot; the suffix is cut from the names.
TEST(ToolSuperImage, ASlotIsPickedByItsExtentsOrByName) {
  REQUIRE_SUPER_TOOLS();
  Partitions p;
  std::string onlyA = p.Path("a.img");
  std::string onlyB = p.Path("b.img");
  // Both slots' names are in the table, but the _b partitions have no extents, so only slot a
  // holds anything.
  ASSERT_EQ(WriteSuperImage(onlyA,
                            {{"system_a", p.Path("system.img")}, {"system_b", ""}, {"vendor_a", p.Path("vendor.img")},
                             {"vendor_b", ""}, {"odm_a", p.Path("odm.img")}, {"odm_b", ""}},
                            2),
            "");
  // The mirror image: a tool that simply took slot a would find nothing here.
  ASSERT_EQ(WriteSuperImage(onlyB,
                            {{"system_a", ""}, {"system_b", p.Path("system.img")}, {"vendor_a", ""},
                             {"vendor_b", p.Path("vendor.img")}, {"odm_a", ""}, {"odm_b", p.Path("odm.img")}},
                            2),
            "");
  if (Shell("command -v 7zz")) {
    EXPECT_TRUE(Shell("7zz l " + onlyA + " | grep -q system_a"));
  }
  // No --slot in the first two: the extents have to decide. Naming slot b in the third must change
  // nothing, as it is the slot already picked.
  ExpectSameAnswers(p, {"--image", onlyA});
  ExpectSameAnswers(p, {"--image", onlyB});
  ExpectSameAnswers(p, {"--slot", "b", "--image", onlyB});
  // The empty slot: nothing at all, which every command says.
  ToolRun run = p.Ask({"-v", "--image", onlyA, "--slot", "b"}, {"dirs"});
  // An empty view is not an error: the command succeeds, and the notes and the warning say why it
  // shows nothing.
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.err.find("veltocust: view: / is empty: the super image " + onlyA + " has no system partition\n"),
            std::string::npos)
      << run.err;
  // The partition is vendor_b in the table and plain vendor in the message, as the suffix is cut
  // for the picked slot.
  EXPECT_NE(run.err.find("left out of the super image: vendor: empty: it has no extents\n"), std::string::npos);
  EXPECT_NE(run.err.find("veltocust: warning: none of the policy's 10 directories exists"), std::string::npos);
}

// Both slots hold data: without --slot, slot a answers, and --slot b the other.
TEST(ToolSuperImage, WhereBothSlotsHoldDataSlotAAnswers) {
  REQUIRE_SUPER_TOOLS();
  Partitions p;
  DeviceImage otherVendor;
  otherVendor.Write("etc/xml/a.xml", "vendor of slot b");
  ASSERT_TRUE(Shell("mke2fs -q -t ext4 -d " + otherVendor.path() + " " + p.Path("vendor_b.img") + " 4M"));
  std::string both = p.Path("both.img");
  ASSERT_EQ(WriteSuperImage(both,
                            {{"system_a", p.Path("system.img")}, {"system_b", p.Path("system.img")},
                             {"vendor_a", p.Path("vendor.img")}, {"vendor_b", p.Path("vendor_b.img")},
                             {"odm_a", p.Path("odm.img")}, {"odm_b", p.Path("odm.img")}},
                            2),
            "");
  ExpectSameAnswers(p, {"--image", both});
  ToolRun run = p.Ask({"--image", both}, {"cat", "xml/a.xml"});
  EXPECT_EQ(run.out, "# /vendor/etc/xml/a.xml\nvendor\n") << run.err;
  run = p.Ask({"--slot", "b", "--image", both}, {"cat", "xml/a.xml"});
  EXPECT_EQ(run.out, "# /vendor/etc/xml/a.xml\nvendor of slot b\n") << run.err;
}

// ---- compare of two views where a super image starts one ----

// What compare says after its two header lines, which name the views.
std::string AfterHeader(const std::string& out) {
  size_t second = out.find('\n', out.find('\n') + 1);
  return second == std::string::npos ? out : out.substr(second + 1);
}

// Two builds as they ship: the later one edits a vendor file, raises the
// vendor apn's version.txt (while the copies that take effect of apn lie
// on odm) and adds a product partition.
struct TwoBuilds {
  Partitions p;
  DeviceImage newVendor, product, work;
  TwoBuilds() {
    p.odm.Write("etc/apn/apns-conf.xml", "odm");
    p.odm.Write("etc/apn/version.txt", "version=1.2.0\n");
    EXPECT_TRUE(Shell("rm -f " + p.Path("odm.img") + " && mke2fs -q -t ext4 -d " + p.odm.path() + " " +
                      p.Path("odm.img") + " 2M"));
    newVendor.Write("etc/xml/a.xml", "vendor, edited");
    newVendor.Write("etc/apn/apns-conf.xml", "vendor");
    newVendor.Write("etc/apn/version.txt", "version=2.0.0\n");
    product.Write("etc/xml/p.xml", "product");
    EXPECT_TRUE(Shell("mke2fs -q -t ext4 -d " + newVendor.path() + " " + Path("vendor.img") + " 4M"));
    EXPECT_TRUE(Shell("mke2fs -q -t ext4 -d " + product.path() + " " + Path("product.img") + " 2M"));
    EXPECT_EQ(WriteSuperImage(Old(), {{"system", p.Path("system.img")}, {"vendor", p.Path("vendor.img")},
                                      {"odm", p.Path("odm.img")}}, 1),
              "");
    EXPECT_EQ(WriteSuperImage(New(), {{"system", p.Path("system.img")}, {"vendor", Path("vendor.img")},
                                      {"odm", p.Path("odm.img")}, {"product", Path("product.img")}}, 1),
              "");
  }
  std::string Path(const std::string& name) const { return work.path() + "/" + name; }
  std::string Old() const { return Path("old-super.img"); }
  std::string New() const { return Path("new-super.img"); }
  // The same two builds as folders, each view written whole.
  std::vector<std::string> FolderViews() const {
    return {"--root", p.system.path(), "--map", "/vendor=" + p.vendor.path(), "--map", "/odm=" + p.odm.path(),
            "--root", p.system.path(), "--map", "/vendor=" + newVendor.path(), "--map", "/odm=" + p.odm.path(),
            "--map", "/product=" + product.path()};
  }
};

TEST(ToolCompareSuperImages, TwoBuildsAsTheyShipNameEachChangeWithItsCause) {
  REQUIRE_SUPER_TOOLS();
  TwoBuilds builds;
  const Partitions& p = builds.p;
  ASSERT_TRUE(Shell("img2simg " + builds.Old() + " " + builds.Path("old.sparse")));
  ASSERT_TRUE(Shell("img2simg " + builds.New() + " " + builds.Path("new.sparse")));
  const std::string changes =
      "the copy that takes effect, before -> after:\n"
      "xml/a.xml: /vendor/etc/xml/a.xml -> /vendor/etc/xml/a.xml, changed (+1 -1)\n"
      "xml/p.xml: (none) -> /product/etc/xml/p.xml\n"
      "download apn (system): /vendor/etc/apn (version 1.10.0) -> /vendor/etc/apn (version 2.0.0), although "
      "/odm/etc/apn holds 1.2.0 (folds to 1002000, below 2000000)\n"
      "2 paths change (0 moved, 1 appeared, 0 disappeared, 1 changed), 1 download\n";
  ToolRun folders = p.Ask(builds.FolderViews(), {"compare", "--content"});
  EXPECT_EQ(AfterHeader(folders.out), changes) << folders.err;
  struct Pair {
    const char* what;
    std::string before, after;
  };
  const Pair pairs[] = {{"raw", builds.Old(), builds.New()},
                        {"sparse", builds.Path("old.sparse"), builds.Path("new.sparse")},
                        {"raw against sparse", builds.Old(), builds.Path("new.sparse")}};
  for (const Pair& pair : pairs) {
    SCOPED_TRACE(pair.what);
    ToolRun run = p.Ask({"compare", "--image", pair.before, "--image", pair.after}, {"--content"});
    EXPECT_EQ(run.out, "before: --image " + pair.before + ", slot a\nafter:  --image " + pair.after + ", slot a\n" +
                           changes)
        << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 1);
  }
  // --diff shows the vendor file's hunk, as the folders' compare does.
  ToolRun diff = p.Ask({"compare", "--image", builds.Old(), "--image", builds.New()}, {"--content", "--diff"});
  ToolRun folderDiff = p.Ask(builds.FolderViews(), {"compare", "--diff"});
  EXPECT_NE(diff.out.find("+vendor, edited"), std::string::npos) << diff.out;
  EXPECT_EQ(AfterHeader(diff.out), AfterHeader(folderDiff.out));
  // JSON names each view by its file and the slot it shows; the rest is as the folders give it.
  nlohmann::json told = nlohmann::json::parse(p.Ask({"--json", "compare", "--image", builds.Old(), "--image",
                                                     builds.Path("new.sparse"), "--content"}, {}).out);
  nlohmann::json mount = {{"option", "image"}, {"target", nullptr}, {"source", builds.Old()}, {"slot", "a"}};
  EXPECT_EQ(told.at("before"), (nlohmann::json{{"root", nullptr}, {"mounts", {mount}}, {"policy_file", nullptr}}));
  mount["source"] = builds.Path("new.sparse");
  EXPECT_EQ(told.at("after").at("mounts"), nlohmann::json::array({mount}));
  std::vector<std::string> folderArgs = builds.FolderViews();
  folderArgs.insert(folderArgs.begin(), "--json");
  nlohmann::json fromFolders = nlohmann::json::parse(p.Ask(folderArgs, {"compare", "--content"}).out);
  for (const char* key : {"policy", "changes", "downloads", "kept", "counts"}) {
    EXPECT_EQ(told.at(key), fromFolders.at(key)) << key;
  }
}

// The staging tree the partitions were made from: system's files at its
// root, vendor's and odm's in vendor/ and odm/.
void MakeStagingTree(const Partitions& p, const DeviceImage& tree) {
  namespace fs = std::filesystem;
  const auto recursive = fs::copy_options::recursive | fs::copy_options::overwrite_existing;
  fs::copy(p.system.path(), tree.path(), recursive);
  fs::copy(p.vendor.path(), tree.path() + "/vendor", recursive);
  fs::copy(p.odm.path(), tree.path() + "/odm", recursive);
}

TEST(ToolCompareSuperImages, AStagingTreeAgainstTheSuperImageMadeFromItChangesNothing) {
  REQUIRE_SUPER_TOOLS();
  Partitions p;
  DeviceImage tree;
  MakeStagingTree(p, tree);
  std::string super = p.Path("super.img");
  ASSERT_EQ(WriteSuperImage(super, {{"system", p.Path("system.img")}, {"vendor", p.Path("vendor.img")},
                                    {"odm", p.Path("odm.img")}}, 1),
            "");
  ToolRun run = p.Ask({"compare", "--root", tree.path(), "--image", super}, {"--content"});
  EXPECT_EQ(run.out, "before: --root " + tree.path() + "\nafter:  --image " + super +
                         ", slot a\nthe copy that takes effect, before -> after:\nnothing changes\n")
      << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  // The tree edited after the image was made: the same command names the edit.
  Partitions::WriteFile(tree.path() + "/odm/etc/xml/b.xml", "odm, edited");
  run = p.Ask({"compare", "--root", tree.path(), "--image", super}, {"--content"});
  EXPECT_NE(run.out.find("\nxml/b.xml: /odm/etc/xml/b.xml -> /odm/etc/xml/b.xml, changed (+1 -1)\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.status, 1);
}

// An A/B update's two halves: --slot a against --slot b of one file, each
// --slot in the view of the super image it follows.
TEST(ToolCompareSuperImages, TheTwoSlotsOfOneFileAreTwoViews) {
  REQUIRE_SUPER_TOOLS();
  Partitions p;
  DeviceImage otherVendor;
  otherVendor.Write("etc/xml/a.xml", "vendor of slot b");
  ASSERT_TRUE(Shell("mke2fs -q -t ext4 -d " + otherVendor.path() + " " + p.Path("vendor_b.img") + " 4M"));
  std::string both = p.Path("both.img");
  ASSERT_EQ(WriteSuperImage(both,
                            {{"system_a", p.Path("system.img")}, {"system_b", p.Path("system.img")},
                             {"vendor_a", p.Path("vendor.img")}, {"vendor_b", p.Path("vendor_b.img")},
                             {"odm_a", p.Path("odm.img")}, {"odm_b", p.Path("odm.img")}},
                            2),
            "");
  std::vector<std::string> folders = p.FolderView();
  folders.insert(folders.end(), {"--root", p.system.path(), "--map", "/vendor=" + otherVendor.path(), "--map",
                                 "/odm=" + p.odm.path(), "compare", "--content"});
  ToolRun want = RunTool(folders, p.Env());
  ASSERT_NE(want.out.find("\nxml/a.xml: /vendor/etc/xml/a.xml -> /vendor/etc/xml/a.xml, changed (+1 -1)\n"),
            std::string::npos)
      << want.out;
  ASSERT_NE(want.out.find("\napn/version.txt: /vendor/etc/apn/version.txt -> (none)\n"), std::string::npos);
  // Without --slot the first view shows the slot picked by default, here a.
  for (const std::vector<std::string>& first : {std::vector<std::string>{"--image", both, "--slot", "a"},
                                                 std::vector<std::string>{"--image", both}}) {
    SCOPED_TRACE(first.size());
    std::vector<std::string> args = first;
    args.insert(args.end(), {"--image", both, "--slot", "b", "-v", "compare", "--content"});
    ToolRun run = RunTool(args, p.Env());
    EXPECT_EQ(run.out, "before: --image " + both + ", slot a\nafter:  --image " + both + ", slot b\n" +
                           AfterHeader(want.out))
        << run.err;
    EXPECT_EQ(run.status, 1);
    // Each view is made as it is for any other command, and -v says so of each.
    EXPECT_NE(run.err.find("veltocust: view: /vendor is the ext4 partition vendor of the super image " + both +
                           ", slot a, "),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("veltocust: view: /vendor is the ext4 partition vendor of the super image " + both +
                           ", slot b, "),
              std::string::npos)
        << run.err;
  }
}

// report of two super images, or of the two slots of one: the change
// page's data holds compare's changes and each view's own report data,
// each view named with the slot it shows.
TEST(ToolCompareSuperImages, TheChangePageOfTwoSuperImagesIsCompareAndEachViewsReport) {
  REQUIRE_SUPER_TOOLS();
  TwoBuilds builds;
  const Partitions& p = builds.p;
  std::string both = builds.Path("both.img");
  ASSERT_EQ(WriteSuperImage(both,
                            {{"system_a", p.Path("system.img")}, {"system_b", p.Path("system.img")},
                             {"vendor_a", p.Path("vendor.img")}, {"vendor_b", builds.Path("vendor.img")},
                             {"odm_a", p.Path("odm.img")}, {"odm_b", p.Path("odm.img")}},
                            2),
            "");
  struct Pair {
    std::vector<std::string> before, after;
    const char* beforeName;
    const char* afterName;
  };
  const Pair pairs[] = {
      {{"--image", builds.Old()}, {"--image", builds.New()}, "a", "a"},
      {{"--image", both, "--slot", "a"}, {"--image", both, "--slot", "b"}, "a", "b"},
  };
  for (const Pair& pair : pairs) {
    std::vector<std::string> views = pair.before;
    views.insert(views.end(), pair.after.begin(), pair.after.end());
    SCOPED_TRACE(Describe(views));
    std::vector<std::string> asked = views;
    asked.insert(asked.begin(), "--json");
    ToolRun report = p.Ask(asked, {"report"});
    ASSERT_EQ(report.status, 0) << report.err;
    ToolRun compare = p.Ask(asked, {"compare", "--content", "--diff"});
    ASSERT_EQ(compare.status, 1) << compare.err;
    nlohmann::json data = nlohmann::json::parse(report.out);
    nlohmann::json told = nlohmann::json::parse(compare.out);
    EXPECT_EQ(data.at("views").at("before"), "--image " + pair.before[1] + ", slot " + pair.beforeName);
    EXPECT_EQ(data.at("views").at("after"), "--image " + pair.after[1] + ", slot " + pair.afterName);
    nlohmann::json changes = data.at("changes");
    for (nlohmann::json& change : changes) {
      // The vendor file's copy lies in the grid of both views.
      if (change.at("path") == "xml/a.xml") {
        EXPECT_TRUE(change.at("cells").at("before").is_array()) << change;
        EXPECT_TRUE(change.at("cells").at("after").is_array()) << change;
      }
      change.erase("cells");
    }
    EXPECT_EQ(changes, told.at("changes"));
    EXPECT_FALSE(changes.empty());
    for (const auto& [side, view] : {std::make_pair("before", pair.before), std::make_pair("after", pair.after)}) {
      std::vector<std::string> alone = view;
      alone.insert(alone.begin(), "--json");
      EXPECT_EQ(data.at(side), nlohmann::json::parse(p.Ask(alone, {"report"}).out)) << side;
    }
  }
}

// The issue's last grammar: a vendor drop (an image over a build) against
// a COTA package (a folder over the same build); what follows each --root
// is that view's alone.
TEST(ToolCompareSuperImages, AVendorDropAgainstACotaPackage) {
  REQUIRE_SUPER_TOOLS();
  TwoBuilds builds;
  DeviceImage tree, package;
  MakeStagingTree(builds.p, tree);
  package.Write("xml/c.xml", "cota");
  const std::string drop = "/vendor=" + builds.Path("vendor.img");
  const std::string cota = "/data/cota=" + package.path() + "/";
  ToolRun run = builds.p.Ask({"compare", "--root", tree.path(), "--image", drop, "--root", tree.path(), "--map", cota},
                             {"--content"});
  EXPECT_EQ(run.out, "before: --root " + tree.path() + ", --image " + drop + "\nafter:  --root " + tree.path() +
                         ", --map " + cota +
                         "\nthe copy that takes effect, before -> after:\n"
                         "xml/a.xml: /vendor/etc/xml/a.xml -> /vendor/etc/xml/a.xml, changed (+1 -1)\n"
                         "xml/c.xml: (none) -> /data/cota/xml/c.xml\n"
                         "download apn (system): /vendor/etc/apn (version 2.0.0) -> /vendor/etc/apn (version "
                         "1.10.0), although /odm/etc/apn holds 1.2.0 (folds to 1002000, below 1010000)\n"
                         "2 paths change (0 moved, 1 appeared, 0 disappeared, 1 changed), 1 download\n")
      << run.err;
  EXPECT_EQ(run.status, 1);
  nlohmann::json told = nlohmann::json::parse(
      builds.p.Ask({"--json", "compare", "--root", tree.path(), "--image", drop, "--root", tree.path(), "--map", cota},
                   {}).out);
  EXPECT_EQ(told.at("before").at("mounts"),
            nlohmann::json::parse(R"([{"option": "image", "target": "/vendor", "source": ")" +
                                  builds.Path("vendor.img") + R"("}])"));
  EXPECT_EQ(told.at("after").at("mounts"),
            nlohmann::json::parse(R"([{"option": "map", "target": "/data/cota", "source": ")" + package.path() +
                                  R"(/"}])"));
}

// A zero extent holds zeros: nothing is read for it, least of all the
// image's first sectors (its target, 0, names none). Here the two blocks of
// a file of the vendor partition are a zero extent of 16 sectors, between
// two linear ones: the file reads as 8192 zeros.
TEST(ToolSuperImage, AZeroExtentReadsAsZeros) {
  REQUIRE_SUPER_TOOLS();
  Partitions p;
  DeviceImage vendor;
  vendor.Write("etc/xml/z.bin", std::string(8192, 'v'));
  vendor.Write("etc/xml/a.xml", "vendor");
  const std::string image = p.Path("zero-vendor.img");
  ASSERT_TRUE(Shell("mke2fs -q -t ext4 -b 4096 -d " + vendor.path() + " " + image + " 4M"));
  FILE* blocks = popen(("debugfs -R 'blocks /etc/xml/z.bin' " + image + " 2>/dev/null").c_str(), "r");
  ASSERT_NE(blocks, nullptr);
  unsigned long first = 0, second = 0;
  int got = fscanf(blocks, "%lu %lu", &first, &second);
  pclose(blocks);
  ASSERT_EQ(got, 2);
  ASSERT_EQ(second, first + 1) << "the file's two blocks are not next to each other";
  const std::string super = p.Path("zero.img");
  ASSERT_EQ(WriteSuperImage(super, {{"system", p.Path("system.img")}, {"vendor", image}}, 1,
                            [&](SuperMetadata& m) {
                              const SuperMetadata::Extent whole = m.extents[1];
                              const uint64_t before = first * 8;  // 4096-byte blocks, 512-byte sectors
                              m.extents[1] = {before, 0, whole.target, 0};
                              m.extents.push_back({16, 1, 0, 0});
                              m.extents.push_back({whole.sectors - before - 16, 0, whole.target + before + 16, 0});
                              m.partitions[1].extentCount = 3;
                            }),
            "");
  ToolRun run = p.Ask({"--image", super}, {"cat", "--binary", "xml/z.bin"});
  const std::string header = "# /vendor/etc/xml/z.bin\n";
  ASSERT_EQ(run.out.rfind(header, 0), 0u) << run.err;
  // cat ends what it shows with a line break.
  const std::string body = run.out.substr(header.size(), run.out.size() - header.size() - 1);
  EXPECT_EQ(run.out.back(), '\n');
  EXPECT_EQ(body.size(), 8192u);
  EXPECT_EQ(body.find_first_not_of('\0'), std::string::npos)
      << "a byte other than zero at " << body.find_first_not_of('\0');
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  run = p.Ask({"--image", super}, {"cat", "xml/a.xml"});
  EXPECT_EQ(run.out, "# /vendor/etc/xml/a.xml\nvendor\n");
}

// What the metadata says is checked before a byte of a partition is read.
struct Corrupt {
  const char* name;
  // Runs before the checksums are taken, so they match and only a check of the values themselves
  // can refuse the image.
  std::function<void(SuperMetadata&)> tweak;
  // Runs on the finished file, so the magic numbers or checksums have to notice the change.
  std::function<void(const std::string& path)> after;  // bytes changed once written
  // Compared as a prefix, so it may stop before a part that varies, as "overlap at sector" does
  // before the number.
  std::string cause;  // after "veltocust: --image PATH: "
};

// XOR with a value other than zero changes the byte whatever it was, so the damage cannot turn out
// to be no change.
void FlipByte(const std::string& path, off_t offset) {
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  unsigned char byte = 0;
  ASSERT_EQ(pread(fd, &byte, 1, offset), 1);
  byte ^= 0x5a;
  ASSERT_EQ(pwrite(fd, &byte, 1, offset), 1);
  close(fd);
}

TEST(ToolSuperImage, ACorruptOneIsRefusedWithOneLine) {
  REQUIRE_SUPER_TOOLS();
  Partitions p;
  // The offsets follow the generator's layout: 4096 + 44 is the geometry's slot count, 12288 + 44
  // the tables' size in the header, and 12288 + 128 the first byte of the tables. Only the first
  // copy is damaged, and the image must be refused although its backup is whole. All three parts
  // have an image, so extents 0, 1 and 2 belong to system, vendor and odm. With ~0ULL sectors,
  // target + sectors wraps round to target - 1, which a plain comparison with the end would
  // accept.
  const Corrupt cases[] = {
      {"bad geometry magic", {}, [](const std::string& path) { FlipByte(path, 4096); },
       "not a super image: no geometry magic 0x616c4467 at byte 4096, and neither an ext4 nor an EROFS image, raw "
       "or Android sparse"},
      {"bad header magic", {}, [](const std::string& path) { FlipByte(path, 12288); },
       "a corrupt super image: no metadata header magic"},
      {"geometry checksum", {}, [](const std::string& path) { FlipByte(path, 4096 + 44); },
       "a corrupt super image: the geometry's checksum does not match"},
      {"tables checksum", {}, [](const std::string& path) { FlipByte(path, 12288 + 128); },
       "a corrupt super image: the metadata tables' checksum does not match"},
      {"header checksum", {}, [](const std::string& path) { FlipByte(path, 12288 + 44); },
       "a corrupt super image: the metadata header's checksum does not match"},
      {"an extent past the end", [](SuperMetadata& m) { m.extents[1].target = m.deviceSize / 512 - 8; }, {},
       "a corrupt super image: vendor has an extent past the end of the file"},
      {"a huge extent", [](SuperMetadata& m) { m.extents[1].sectors = ~0ULL; }, {},
       "a corrupt super image: vendor has an extent past the end of the file"},
      {"a zero extent of 512 TiB",
       [](SuperMetadata& m) {
         // A zero extent has no bytes in the file, so the check against the file's end does not
         // apply and a limit on the size has to catch it: 2^40 sectors of 512 bytes are 2^49
         // bytes, or 512 TiB.
         m.extents[1].type = 1;
         m.extents[1].sectors = 1ULL << 40;
       },
       {}, "a corrupt super image: vendor is larger than 256 TiB"},
      {"overlapping extents", [](SuperMetadata& m) { m.extents[1].target = m.extents[0].target + 1; }, {},
       "a corrupt super image: extents of system and vendor overlap at sector"},
      {"an extent over the metadata", [](SuperMetadata& m) { m.extents[0].target = 8; }, {},
       "a corrupt super image: system has an extent inside the metadata"},
      {"extents past the table", [](SuperMetadata& m) { m.partitions[2].extentCount = 5; }, {},
       "a corrupt super image: odm names extents past the extent table"},
      {"a second block device", [](SuperMetadata& m) { m.extents[2].source = 1; }, {},
       "a corrupt super image: odm has an extent on block device 1, not in this file"},
      {"a name with a slash", [](SuperMetadata& m) { m.partitions[1].name = "../vendor"; }, {},
       "a corrupt super image: partition 1 has no valid name"},
  };
  // The first newline must also be the last character, which makes it one line. An empty err would
  // pass that check, since npos equals 0 - 1, so the prefix check is needed beside it.
  auto expectRefused = [&p](const std::string& path, const std::string& cause) {
    ToolRun run = p.Ask({"--image", path}, {"dirs"});
    std::string prefix = "veltocust: --image " + path + ": " + cause;
    EXPECT_EQ(run.err.rfind(prefix, 0), 0u) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.status, 2);
  };
  for (const Corrupt& c : cases) {
    SCOPED_TRACE(c.name);
    // The same path serves each case: WriteSuperImage truncates the file, so no damage carries
    // over from the case before.
    std::string path = p.Path("corrupt.img");
    ASSERT_EQ(WriteSuperImage(path,
                              {{"system", p.Path("system.img")}, {"vendor", p.Path("vendor.img")},
                               {"odm", p.Path("odm.img")}},
                              1, c.tweak),
              "");
    if (c.after) c.after(path);
    expectRefused(path, c.cause);
    // The same inside a sparse image, which is read in place.
    if (c.cause.rfind("a corrupt super image", 0) != 0) continue;
    // The bad geometry magic does not get here, as its cause starts differently; the sparse
    // wording for an image that is not a super image is checked with vendor.sparse below.
    ASSERT_TRUE(Shell("img2simg " + path + " " + p.Path("corrupt.sparse")));
    expectRefused(p.Path("corrupt.sparse"), "in the Android sparse image, " + c.cause);
  }
  // A sparse image whose chunks are cut off, and one of an ext4 image.
  ASSERT_TRUE(Shell("img2simg " + p.Path("vendor.img") + " " + p.Path("vendor.sparse")));
  // Cut as a copy, since the whole vendor.sparse is needed for the check after it.
  ASSERT_TRUE(Shell("cp " + p.Path("vendor.sparse") + " " + p.Path("cut.sparse")));
  // Takes the last 100 bytes away while the headers still promise them. Which chunk is reported is
  // left open.
  ASSERT_EQ(truncate(p.Path("cut.sparse").c_str(), std::filesystem::file_size(p.Path("cut.sparse")) - 100), 0);
  expectRefused(p.Path("cut.sparse"), "a corrupt Android sparse image: chunk ");
  expectRefused(p.Path("vendor.sparse"),
                "in the Android sparse image, not a super image: no geometry magic 0x616c4467 at byte 4096");
  // A partition image is no super image, and a super image needs no TARGET.
  ToolRun run = p.Ask({"--image", p.Path("vendor.img")}, {"dirs"});
  // Compared in full, since the hint on how to give the image is part of what is tested.
  EXPECT_EQ(run.err, "veltocust: --image " + p.Path("vendor.img") +
                         ": not a super image (no geometry magic at byte 4096) but an ext4 image: give its mount "
                         "point, --image /vendor=FILE\n");
  EXPECT_EQ(run.status, 2);
  // Nothing of a refused image is left in the cache.
  std::error_code error;
  // With the error code a missing cache folder gives an empty loop and not an exception, so a
  // cache that was never made passes too.
  for (const auto& entry : std::filesystem::directory_iterator(p.Path("cache/veltocust"), error)) {
    ADD_FAILURE() << "left in the cache: " << entry.path();
  }
}

// Refused with exactly "veltocust: --image PATH: CAUSE", status 2, the
// image unchanged and nothing left in the cache.
ToolRun ExpectRefusedExactly(const Partitions& p, const std::string& path, const std::string& cause) {
  std::string before = ReadFile(path);
  ToolRun run = p.Ask({"--image", path}, {"dirs"});
  EXPECT_EQ(run.err, "veltocust: --image " + path + ": " + cause + "\n");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(ReadFile(path) == before) << "the image changed";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(p.Path("cache/veltocust"), error)) {
    ADD_FAILURE() << "left in the cache: " << entry.path();
  }
  return run;
}

// Each partition names extents of its own, as lpmake writes them: were
// 5,000 partitions to name the same 20,000 extents (740 KB of metadata),
// the layout would hold 10^8 extents, gigabytes. The refusal comes with
// the tool's peak memory (of the tool and its sandboxes) far below that.
TEST(ToolSuperImage, PartitionsThatShareExtentsAreRefusedInLittleMemory) {
  REQUIRE_SUPER_TOOLS();
  Partitions p;
  std::string path = p.Path("shared.img");
  constexpr uint32_t kPartitions = 5000;
  constexpr uint32_t kExtents = 20000;
  ASSERT_EQ(WriteSuperImage(path, {}, 1,
                            [](SuperMetadata& m) {
                              m.maxSize = 1 << 20;
                              m.firstDataSector = 8192;  // past both copies of the 1 MiB slot
                              for (uint32_t i = 0; i < kExtents; ++i) m.extents.push_back({1, 0, m.firstDataSector + i, 0});
                              for (uint32_t i = 0; i < kPartitions; ++i) {
                                m.partitions.push_back({"p" + std::to_string(i), 1, 0, kExtents, 0});
                              }
                              m.deviceSize = (m.firstDataSector + kExtents) * 512;
                            }),
            "");
  ToolRun run = ExpectRefusedExactly(p, path, "a corrupt super image: partitions p0 and p1 share extent 0");
  EXPECT_LT(run.peakKiB, 200 * 1024) << "the tool took " << run.peakKiB / 1024 << " MiB";
  EXPECT_GT(run.peakKiB, 0) << "wait4 gave no figure";
}

// Where the metadata is wrong, the line says what and where, with the
// numbers as the tables give them: an end computed from a start and a
// length that wrap would name sectors that are not there.
TEST(ToolSuperImage, ARefusalNamesTheCauseWithTheTablesNumbers) {
  REQUIRE_SUPER_TOOLS();
  Partitions p;
  struct Case {
    const char* name;
    std::function<void(SuperMetadata&)> tweak;
    std::function<std::string(const SuperMetadata&)> cause;  // after "a corrupt super image: "
  };
  auto fileSectors = [](const SuperMetadata& m) { return std::to_string(m.deviceSize / 512); };
  const Case cases[] = {
      {"one name twice", [](SuperMetadata& m) { m.partitions[2].name = "vendor"; },
       [](const SuperMetadata&) { return "two partitions are named vendor"; }},
      {"one name of a slot twice",
       [](SuperMetadata& m) {
         m.partitions[1].name = "vendor_a";
         m.partitions[2].name = "vendor_a";
       },
       [](const SuperMetadata&) { return "two partitions are named vendor_a"; }},
      {"a name with and without the slot's suffix", [](SuperMetadata& m) { m.partitions[2].name = "vendor_a"; },
       [](const SuperMetadata&) { return "partitions vendor and vendor_a are both the vendor of slot a"; }},
      {"an extent named by two partitions", [](SuperMetadata& m) { m.partitions[2].firstExtent = 1; },
       [](const SuperMetadata&) { return "partitions vendor and odm share extent 1"; }},
      {"a range that reaches into the next", [](SuperMetadata& m) { m.partitions[0].extentCount = 2; },
       [](const SuperMetadata&) { return "partitions system and vendor share extent 1"; }},
      {"a range inside another",
       [](SuperMetadata& m) {
         m.partitions[0].extentCount = 3;
         m.partitions[2].firstExtent = 2;
       },
       [](const SuperMetadata&) { return "partitions system and vendor share extent 1"; }},
      {"an extent whose end wraps",
       [](SuperMetadata& m) {
         m.extents[1].target = 280;
         m.extents[1].sectors = ~0ULL;
       },
       [&](const SuperMetadata& m) {
         return "vendor has an extent past the end of the file: extent 1 starts at sector 280 and holds "
                "18446744073709551615 sectors, and the file holds " + fileSectors(m);
       }},
      {"an extent one sector past the end",
       [](SuperMetadata& m) { m.extents[2].target = m.deviceSize / 512 - m.extents[2].sectors + 1; },
       [&](const SuperMetadata& m) {
         return "odm has an extent past the end of the file: extent 2 starts at sector " +
                std::to_string(m.extents[2].target) + " and holds " + std::to_string(m.extents[2].sectors) +
                " sectors, and the file holds " + fileSectors(m);
       }},
      {"an extent that starts past the end", [](SuperMetadata& m) { m.extents[2].target = ~0ULL; },
       [&](const SuperMetadata& m) {
         return "odm has an extent past the end of the file: extent 2 starts at sector 18446744073709551615 and "
                "holds " + std::to_string(m.extents[2].sectors) + " sectors, and the file holds " + fileSectors(m);
       }},
      {"an empty extent", [](SuperMetadata& m) { m.extents[1].sectors = 0; },
       [](const SuperMetadata&) { return "vendor has an empty extent: extent 1 holds 0 sectors"; }},
      {"an extent over the metadata", [](SuperMetadata& m) { m.extents[0].target = 8; },
       [](const SuperMetadata&) {
         return "system has an extent inside the metadata: extent 0 starts at sector 8, and partition data at "
                "sector 2048";
       }},
      {"partition data over the metadata", [](SuperMetadata& m) { m.firstDataSector = 10; },
       [](const SuperMetadata&) {
         // 4096 reserved bytes, the geometry and its backup, and the 64 KiB slot and its backup.
         return "partition data that starts inside the metadata: at sector 10, and the metadata fills the first "
                "280 sectors";
       }},
      {"extents past the table", [](SuperMetadata& m) { m.partitions[2].extentCount = 5; },
       [](const SuperMetadata&) {
         return "odm names extents past the extent table: 5 from extent 2, and the table holds 3";
       }},
      {"a range whose end wraps",
       [](SuperMetadata& m) {
         m.partitions[2].firstExtent = ~0U;
         m.partitions[2].extentCount = 2;
       },
       [](const SuperMetadata&) {
         return "odm names extents past the extent table: 2 from extent 4294967295, and the table holds 3";
       }},
      {"a partition's own extents that overlap",
       [](SuperMetadata& m) {
         m.extents.push_back({8, 0, m.extents[2].target + 4, 0});
         m.partitions[2].extentCount = 2;
       },
       [](const SuperMetadata& m) {
         return "two extents of odm overlap at sector " + std::to_string(m.extents[2].target + 4);
       }},
      {"two partitions' extents that overlap", [](SuperMetadata& m) { m.extents[1].target = m.extents[0].target + 1; },
       [](const SuperMetadata& m) {
         return "extents of system and vendor overlap at sector " + std::to_string(m.extents[0].target + 1);
       }},
      {"two partitions' extents that share one sector",
       [](SuperMetadata& m) { m.extents[1].target = m.extents[0].target + m.extents[0].sectors - 1; },
       [](const SuperMetadata& m) {
         return "extents of system and vendor overlap at sector " + std::to_string(m.extents[1].target);
       }},
      {"a partition's own extents that share one sector",
       [](SuperMetadata& m) {
         m.extents.push_back({8, 0, m.extents[2].target + m.extents[2].sectors - 1, 0});
         m.partitions[2].extentCount = 2;
       },
       [](const SuperMetadata& m) { return "two extents of odm overlap at sector " + std::to_string(m.extents[3].target); }},
  };
  const std::vector<SuperPart> parts = {
      {"system", p.Path("system.img")}, {"vendor", p.Path("vendor.img")}, {"odm", p.Path("odm.img")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = p.Path("corrupt.img");
    SuperMetadata written;
    ASSERT_EQ(WriteSuperImage(path, parts, 1,
                              [&](SuperMetadata& m) {
                                c.tweak(m);
                                written = m;
                              }),
              "");
    ExpectRefusedExactly(p, path, "a corrupt super image: " + c.cause(written));
  }

  // Next to these, what lpmake writes is read: an empty partition's range
  // starts inside another's (it names none of it), one name in both slots,
  // and an extent that ends at the file's last sector.
  std::string path = p.Path("edges.img");
  ASSERT_EQ(WriteSuperImage(path,
                            {{"system_a", p.Path("system.img")}, {"vendor_a", p.Path("vendor.img")},
                             {"vendor_b", ""}, {"odm_a", p.Path("odm.img")}},
                            2,
                            [](SuperMetadata& m) {
                              m.partitions[2].firstExtent = 1;
                              m.deviceSize = (m.extents[2].target + m.extents[2].sectors) * 512;
                            }),
            "");
  ToolRun run = p.Ask({"--image", path}, {"find-all", "xml/b.xml"});
  EXPECT_EQ(run.out, p.Ask(p.FolderView(), {"find-all", "xml/b.xml"}).out);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

// Needs none of the image tools: a.img and b.img are not made here, as the arguments alone must be
// enough for the refusal.
TEST(ToolSuperImage, TheCommandLineTakesOneSuperImageWithoutRoot) {
  struct Case {
    std::vector<std::string> args;
    // Only this line is compared, so more lines may follow it in the tool's output.
    std::string err;  // the first line
  };
  const Case cases[] = {
      {{"--image", "a.img", "--image", "b.img", "dirs"}, "one super image at most: --image FILE is the view's root"},
      {{"--root", "/", "--image", "a.img", "dirs"},
       "--image FILE, a super image, gives the view's root: it takes no --root"},
      {{"--slot", "a", "dirs"}, "--slot picks the slot of a super image (--image FILE), and there is none"},
      {{"--slot", "c", "--image", "a.img", "dirs"}, "--slot: 'c' is not a or b"},
  };
  for (const Case& c : cases) {
    ToolRun run = RunTool(c.args);
    SCOPED_TRACE(c.args[1]);
    // Without a newline find gives npos, and substr then takes the whole text.
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), "veltocust: " + c.err);
    EXPECT_EQ(run.status, 2);
  }
}

}  // namespace
}  // namespace vctool_test
