// The whole-device views through --root: delta, compare, cat, explain told
// fully and download --explain, against the sample device and small
// images. Wherever a view names the copy that takes effect, it is checked
// against the library's own answer (find, which is get_one_cfg_file).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nettle/base64.h>
#include <nettle/sha2.h>
#include <nlohmann/json.hpp>

#include "report_page_data.h"
#include "tool_runner.h"

namespace vctool_test {
namespace {

using nlohmann::json;

// Written without a leading slash because DeviceImage takes paths below the image. The file's text
// is a list of directories split by colons, and an entry's place in it is its slot: in
// "/low:/mid:/high" /low is slot 0 and /high is slot 2, the one that wins.
constexpr const char* kPolicyFile = "data/cota/cota_cfg/cust_policy_dirs.cfg";
// delta's text begins with this line even when it lists nothing, so the expectations below start
// from it in both cases.
constexpr const char* kDeltaHeader =
    "a higher slot overrides a lower one: each line names the copy above, then the copy it hides\n";
constexpr const char* kExplainHeader = "highest priority first: a copy in a higher slot hides the copies below it\n";

// A text for a test's message, its escape bytes visible.
std::string EscapeForTrace(const std::string& text) {
  // Only the escape byte is replaced. A failure message that printed it raw could recolour or
  // clear the terminal of whoever reads the test log.
  std::string shown;
  for (char c : text) shown += c == '\x1b' ? std::string("<ESC>") : std::string(1, c);
  return shown;
}

// args is a copy, so putting --root in front leaves the caller's list alone. Options that a caller
// places before the command, such as --json or --color, end up between --root and the command.
ToolRun InImage(const std::string& root, std::vector<std::string> args) {
  args.insert(args.begin(), {"--root", root});
  return RunTool(args);
}

// Runs the command with --json and parses what it prints. It also expects stderr to be empty, so a
// command that is meant to complain there has to be run through InImage or RunTool instead.
json RunJson(const std::string& root, std::vector<std::string> args, int* status = nullptr) {
  args.insert(args.begin(), "--json");
  ToolRun run = InImage(root, args);
  if (status != nullptr) *status = run.status;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(json::accept(run.out)) << run.out;
  // Output that does not parse has already been reported by the check above. The empty object lets
  // a caller that uses value() with a default go on, where json::parse would throw.
  return json::accept(run.out) ? json::parse(run.out) : json::object();
}

// The library's own answer for rel in the view: find's, or null.
json LibraryAnswer(const std::string& root, const std::string& rel, const std::vector<std::string>& options = {}) {
  // The options come before the command, and "--" ends option parsing, so a rel that begins with a
  // dash is still taken as a path.
  std::vector<std::string> args = options;
  args.insert(args.end(), {"find", "--", rel});
  // The result is null when find reports no file, which lets it be compared directly with the null
  // that the other commands give for a path without an effective copy.
  return RunJson(root, args).value("file", json());
}

// ---- A small image where each kind appears once ----

// 112 characters: /high/{it} is 128 characters, one more than a lookup
// composes; /low/{it} is 127, the most it composes.
const std::string kLongRel = std::string(112, 'l') + "/long.conf";

// Three layers with /low as slot 0, /mid as slot 1 and /high as slot 2. Each pair of copies lies
// in /low and /high, so /mid is the absent slot in between for those paths. Several tests below
// spell out this tree's complete output, so a file added here changes the delta and matrix
// expectations together.
struct KindsImage {
  DeviceImage image;
  KindsImage() {
    image.Write(kPolicyFile, "/low:/mid:/high");
    // The two copies differ in their second line only, which makes the pair overridden rather than
    // identical and gives the --diff tests one removed and one added line.
    image.Write("low/over.conf", "one\ntwo\nthree\n");
    image.Write("high/over.conf", "one\nTWO\nthree\n");
    image.Write("low/same.conf", "same\n");
    image.Write("high/same.conf", "same\n");
    image.Write("low/shadow.conf", "a file\n");
    // A directory of the same name counts as a copy for the lookup, so it takes effect and hides
    // the regular file below it. This is what the shadowed kind stands for.
    image.MakeDir("high/shadow.conf");
    image.Write("low/dangle.conf", "low\n");
    // The target exists nowhere in the image, so the lookup passes over this link and the copy in
    // /low takes effect, although it lies in a lower slot.
    image.Link("high/dangle.conf", "/nowhere");
    image.Write("low/" + kLongRel, "low\n");
    // Both copies exist, but this one is out of reach: "/high/" adds 6 characters to the 122 of
    // kLongRel and makes 128, while "/low/" adds 5 and makes 127. The lower copy therefore takes
    // effect.
    image.Write("high/" + kLongRel, "high\n");
    // Not listed: a folder both hold, and a file one holds.
    image.Write("low/sub/a.conf", "a\n");
    // sub/a.conf and sub/b.conf share a folder but no path, so delta has nothing to say about them
    // while matrix gives each a row.
    image.Write("high/sub/b.conf", "b\n");
    // The one file in /mid. It gives that slot an effective cell in matrix, yet delta still counts
    // 2 directories, because no line it lists names /mid.
    image.Write("mid/only.conf", "only\n");
  }
  const std::string& path() const { return image.path(); }
};

TEST(ToolDelta, MarksEachKindOnceInTextAndJson) {
  // The fixture's too-long case depends on this exact length; if kLongRel were edited, the test
  // should stop here rather than fail later with a confusing difference.
  ASSERT_EQ(("/high/" + kLongRel).size(), 128u);
  KindsImage kinds;
  ToolRun run = InImage(kinds.path(), {"delta"});
  // Lines follow the paths, not the kinds: dangle.conf, the long path, over.conf, same.conf,
  // shadow.conf. Each tag is padded to 13 characters, the width of "[OVERRIDDEN] ", so the paths
  // line up.
  EXPECT_EQ(run.out, std::string(kDeltaHeader) +
                         "[DANGLING]   /high/dangle.conf: a link to nothing (/nowhere), which lookups pass over\n"
                         "[TOO-LONG]   /high/" + kLongRel +
                         ": 128 characters, more than the 127 a lookup composes, so never found\n"
                         "[OVERRIDDEN] /high/over.conf -> /low/over.conf\n"
                         "[IDENTICAL]  /high/same.conf -> /low/same.conf\n"
                         "[SHADOWED]   /high/shadow.conf (directory) -> /low/shadow.conf\n"
                         "1 overridden, 1 identical, 1 shadowed, 1 dangling, 1 too-long in 2 directories\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);

  // A dangling or too-long copy has a null hidden_by, since no copy hides it: the lookup cannot
  // use it whatever lies above. It carries its own reason instead, the link's target or the path's
  // length. The other kinds name the copy above and its slot.
  json want = json::parse(R"({"type": "config", "subdir": null, "entries": [
      {"path": "dangle.conf", "effective": "/low/dangle.conf", "kind": "dangling",
       "hidden": [{"path": "/high/dangle.conf", "slot": 2, "hidden_by": null, "target": "/nowhere"}]},
      {"path": "LONG", "effective": "/low/LONG", "kind": "too-long",
       "hidden": [{"path": "/high/LONG", "slot": 2, "hidden_by": null, "length": 128}]},
      {"path": "over.conf", "effective": "/high/over.conf", "kind": "overridden",
       "hidden": [{"path": "/low/over.conf", "slot": 0, "hidden_by": "/high/over.conf", "hidden_by_slot": 2}]},
      {"path": "same.conf", "effective": "/high/same.conf", "kind": "identical",
       "hidden": [{"path": "/low/same.conf", "slot": 0, "hidden_by": "/high/same.conf", "hidden_by_slot": 2}]},
      {"path": "shadow.conf", "effective": "/high/shadow.conf", "kind": "shadowed",
       "hidden": [{"path": "/low/shadow.conf", "slot": 0, "hidden_by": "/high/shadow.conf", "hidden_by_slot": 2}]}],
    "counts": {"overridden": 1, "identical": 1, "shadowed": 1, "dangling": 1, "too-long": 1, "directories": 2}})");
  // LONG in the raw literal is only a mark, as a literal cannot take in kLongRel. The entry has
  // index 1 because 'l' sorts after the 'd' of dangle.conf and before the 'o' of over.conf.
  want["entries"][1]["path"] = kLongRel;
  want["entries"][1]["effective"] = "/low/" + kLongRel;
  want["entries"][1]["hidden"][0]["path"] = "/high/" + kLongRel;
  EXPECT_EQ(RunJson(kinds.path(), {"delta"}), want);
}

// Paths come in the order of their bytes, whatever order each layer's walk
// met them in (a folder's entries right after it): "a-b.conf" and "a.conf"
// sort before "a/b.conf", "a/b" before "a/b.conf" before "a/b/c.conf". The
// layers hold different sets, so that each path's copies are gathered from
// the slots that hold it and no other.
TEST(ToolDelta, ListsPathsInTheOrderOfTheirBytesWithEachSlotsCopies) {
  DeviceImage image;
  image.Write(kPolicyFile, "/low:/mid:/high");
  // The bytes that decide the order are '-' (0x2d), '.' (0x2e) and '/' (0x2f), so a-b.conf comes
  // before a.conf and both before what lies in a/. 'A' sorts before the small letters and '~'
  // after them.
  for (const char* rel : {"A.conf", "a-b.conf", "a.conf", "a/b.conf", "a/b/c.conf", "~.conf"}) {
    image.Write(std::string("low/") + rel, std::string("low ") + rel + "\n");
    image.Write(std::string("high/") + rel, std::string("high ") + rel + "\n");
  }
  // A third copy in the middle turns one pair into a chain: /high hides /mid and /mid hides /low,
  // so a.conf and a/b/c.conf each give two lines. Six paths with two extra links make the 8
  // overridden in the summary.
  image.Write("mid/a.conf", "mid\n");
  image.Write("mid/a/b/c.conf", "mid\n");
  // Held by one slot, so it must not be listed, although its name sorts between A.conf and
  // a-b.conf. A merge that mixed up the slots' lists would show it.
  image.Write("mid/_.conf", "only here\n");
  ToolRun run = InImage(image.path(), {"delta"});
  EXPECT_EQ(run.out, std::string(kDeltaHeader) +
                         "[OVERRIDDEN] /high/A.conf -> /low/A.conf\n"
                         "[OVERRIDDEN] /high/a-b.conf -> /low/a-b.conf\n"
                         "[OVERRIDDEN] /high/a.conf -> /mid/a.conf\n"
                         "[OVERRIDDEN] /mid/a.conf -> /low/a.conf\n"
                         "[OVERRIDDEN] /high/a/b.conf -> /low/a/b.conf\n"
                         "[OVERRIDDEN] /high/a/b/c.conf -> /mid/a/b/c.conf\n"
                         "[OVERRIDDEN] /mid/a/b/c.conf -> /low/a/b/c.conf\n"
                         "[OVERRIDDEN] /high/~.conf -> /low/~.conf\n"
                         "8 overridden, 0 identical, 0 shadowed, 0 dangling, 0 too-long in 3 directories\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

// A dangling link under a regular copy is named as dangling, never as the
// copy it hides, nor as the copy that hides the one below it: the lookup
// passes over it, so the copy above hides the one below.
TEST(ToolDelta, ADanglingLinkUnderARegularCopyIsPassedOver) {
  DeviceImage image;
  image.Write(kPolicyFile, "/low:/mid:/high");
  image.Write("high/x.conf", "high\n");
  // The dead link sits between two regular copies. Two separate lines are expected for x.conf: one
  // that names the link itself, and one in which /high hides /low directly, with /mid left out of
  // the chain.
  image.Link("mid/x.conf", "/nowhere");
  image.Write("low/x.conf", "low\n");
  image.Write("high/y.conf", "high\n");
  // Here the dead link is the lowest copy, so nothing is overridden. The target is relative and is
  // expected in the output exactly as the link stores it.
  image.Link("low/y.conf", "y.gone");
  ToolRun run = InImage(image.path(), {"delta"});
  EXPECT_EQ(run.out, std::string(kDeltaHeader) +
                         "[DANGLING]   /mid/x.conf: a link to nothing (/nowhere), which lookups pass over\n"
                         "[OVERRIDDEN] /high/x.conf -> /low/x.conf\n"
                         "[DANGLING]   /low/y.conf: a link to nothing (y.gone), which lookups pass over\n"
                         "1 overridden, 0 identical, 0 shadowed, 2 dangling, 0 too-long in 3 directories\n");
  EXPECT_EQ(run.status, 0);
  // x.conf appears in two entries because an entry has a single kind. Both give the same effective
  // copy, and the three directories counted are those the lines name: /high, /mid and /low.
  json want = json::parse(R"({"type": "config", "subdir": null, "entries": [
      {"path": "x.conf", "effective": "/high/x.conf", "kind": "dangling",
       "hidden": [{"path": "/mid/x.conf", "slot": 1, "hidden_by": null, "target": "/nowhere"}]},
      {"path": "x.conf", "effective": "/high/x.conf", "kind": "overridden",
       "hidden": [{"path": "/low/x.conf", "slot": 0, "hidden_by": "/high/x.conf", "hidden_by_slot": 2}]},
      {"path": "y.conf", "effective": "/high/y.conf", "kind": "dangling",
       "hidden": [{"path": "/low/y.conf", "slot": 0, "hidden_by": null, "target": "y.gone"}]}],
    "counts": {"overridden": 1, "identical": 0, "shadowed": 0, "dangling": 2, "too-long": 0, "directories": 3}})");
  EXPECT_EQ(RunJson(image.path(), {"delta"}), want);
}

TEST(ToolDelta, TypeKeepsTheKindsAskedForAndNothingListedIsStatusOne) {
  KindsImage kinds;
  // With --type the summary counts just the kinds asked for and leaves the others out, instead of
  // showing them as zero. The exit status depends on whether anything is listed, here two lines
  // and so 0.
  ToolRun run = InImage(kinds.path(), {"delta", "--type", "identical,shadowed"});
  EXPECT_EQ(run.out, std::string(kDeltaHeader) +
                         "[IDENTICAL]  /high/same.conf -> /low/same.conf\n"
                         "[SHADOWED]   /high/shadow.conf (directory) -> /low/shadow.conf\n"
                         "1 identical, 1 shadowed in 2 directories\n");
  EXPECT_EQ(run.status, 0);
  // sub/ is held by both, but only as a folder; nothing is below it twice.
  run = InImage(kinds.path(), {"delta", "sub"});
  // An empty answer still prints the header and a summary with every kind at zero. It is told by
  // status 1 alone; stderr stays empty because it is no error.
  EXPECT_EQ(run.out, std::string(kDeltaHeader) +
                         "0 overridden, 0 identical, 0 shadowed, 0 dangling, 0 too-long in 0 directories\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 1);
}

// Every view's copy that takes effect is the library's answer: delta's for
// each entry, explain's and cat's for each of those paths, in each image and
// with either list.
TEST(ToolDelta, TheEffectiveCopyOfEveryViewIsTheLibrarysAnswer) {
  KindsImage kinds;
  // One way of asking: a root and the options that select a list of directories. The same options
  // have to go to delta, explain, cat and find, or the answers would come from different lists and
  // could not be compared.
  struct View {
    std::string root;
    std::vector<std::string> options;
  };
  for (const View& view : {View{kinds.path(), {}}, View{kSampleDevice, {}}, View{kSampleDevice, {"--media"}},
                           View{kSampleDevice, {"--data-source", "vendor"}}}) {
    std::vector<std::string> args = view.options;
    args.push_back("delta");
    json entries = RunJson(view.root, args).value("entries", json::array());
    // Without this check a view in which delta lists nothing would pass, as the loop below would
    // then have no entry to test.
    EXPECT_FALSE(entries.empty()) << view.root;
    for (const json& entry : entries) {
      const std::string path = entry.at("path");
      SCOPED_TRACE(view.root + " " + path);
      json library = LibraryAnswer(view.root, path, view.options);
      // entry's effective copy and the library's answer may both be null, which counts as
      // agreement: a path whose copies are all unusable has no copy that takes effect.
      EXPECT_EQ(entry.at("effective"), library);
      std::vector<std::string> explain = view.options;
      explain.insert(explain.end(), {"explain", "--", path});
      json explained = RunJson(view.root, explain);
      EXPECT_EQ(explained.at("effective"), library);
      // Counting the rows catches two faults that a comparison of one row would miss: two
      // candidates both marked effective, and none marked although the library finds a copy.
      int effectiveRows = 0;
      for (const json& candidate : explained.at("candidates")) {
        if (candidate.at("state") != "effective") continue;
        ++effectiveRows;
        EXPECT_EQ(candidate.at("candidate"), library);
      }
      EXPECT_EQ(effectiveRows, library.is_null() ? 0 : 1);
      std::vector<std::string> cat = view.options;
      cat.insert(cat.end(), {"cat", "--", path});
      std::vector<std::string> withJson = cat;
      // This run goes through RunTool because RunJson expects an empty stderr, and cat complains
      // there about a copy without content to show, such as the directory shadow.conf in
      // KindsImage. Only the JSON on stdout matters here.
      withJson.insert(withJson.begin(), {"--root", view.root, "--json"});
      ToolRun shown = RunTool(withJson);
      ASSERT_TRUE(json::accept(shown.out)) << shown.out;
      json copies = json::parse(shown.out).at("copies");
      // Without --all, cat gives one copy. The assertion also guards the index on the next line.
      ASSERT_EQ(copies.size(), 1u);
      EXPECT_EQ(copies[0].at("path"), library);
    }
  }
}

TEST(ToolDelta, ShowsTheSampleDevicesLayers) {
  ToolRun run = InImage(kSampleDevice, {"delta"});
  // A path held by n layers gives n - 1 lines, each from a copy to the next one below:
  // demo_features.xml lies in four layers and has three lines, carrier_overlay.xml in three and
  // has two, and the two apn files have one each, 7 in all.
  EXPECT_EQ(run.out, std::string(kDeltaHeader) +
                         "[OVERRIDDEN] /odm/etc/apn/apns-conf.xml -> /vendor/etc/apn/apns-conf.xml\n"
                         "[OVERRIDDEN] /odm/etc/apn/version.txt -> /vendor/etc/apn/version.txt\n"
                         "[OVERRIDDEN] /cust/ecota/etc/xml/carrier_overlay.xml -> "
                         "/cust/cotalite/etc/xml/carrier_overlay.xml\n"
                         "[OVERRIDDEN] /cust/cotalite/etc/xml/carrier_overlay.xml -> "
                         "/odm/cust/etc/xml/carrier_overlay.xml\n"
                         "[OVERRIDDEN] /data/cota/xml/demo_features.xml -> /odm/etc/xml/demo_features.xml\n"
                         "[OVERRIDDEN] /odm/etc/xml/demo_features.xml -> /vendor/etc/xml/demo_features.xml\n"
                         "[OVERRIDDEN] /vendor/etc/xml/demo_features.xml -> /system/global/xml/demo_features.xml\n"
                         "7 overridden, 0 identical, 0 shadowed, 0 dangling, 0 too-long in 7 directories\n");
  EXPECT_EQ(run.status, 0);
  // --media asks about a different list of directories, and the last word limits the answer to
  // paths below media, so the configuration files above do not appear.
  run = InImage(kSampleDevice, {"delta", "--media", "media"});
  EXPECT_EQ(run.out, std::string(kDeltaHeader) +
                         "[OVERRIDDEN] /cust/ecota/media/bootanimation/desc.txt -> /vendor/media/bootanimation/desc.txt\n"
                         "1 overridden, 0 identical, 0 shadowed, 0 dangling, 0 too-long in 2 directories\n");
}

// --diff: the same hunks diff -u prints, from the copy below to the copy above.
TEST(ToolDelta, DiffShowsWhatTheCopyAboveChanges) {
  // name is the file's name in both layers; low is the content of the copy that is hidden and high
  // that of the copy that takes effect.
  struct Pair {
    const char* name;
    std::string low;
    std::string high;
  };
  std::string lines;
  for (int i = 1; i <= 20; ++i) lines += "line " + std::to_string(i) + "\n";
  std::string changed = lines;
  changed.replace(changed.find("line 3\n"), 7, "line three\n");
  changed.replace(changed.find("line 17\n"), 8, "");
  // The pairs cover what a diff writer easily gets wrong: several hunks, a last line without a
  // newline, and an empty file on either side, where the hunk header has a zero range.
  const Pair pairs[] = {
      {"two-hunks.conf", lines, changed},
      {"no-final-break.conf", "a\nb\nc\n", "a\nb\nC"},
      {"from-empty.conf", "", "new\nlines\n"},
      {"to-empty.conf", "old\n", ""},
  };
  DeviceImage image;
  image.Write(kPolicyFile, "/low:/high");
  for (const Pair& pair : pairs) {
    image.Write(std::string("low/") + pair.name, pair.low);
    image.Write(std::string("high/") + pair.name, pair.high);
  }
  ToolRun run = InImage(image.path(), {"delta", "--diff"});
  EXPECT_EQ(run.status, 0);
  std::string want = kDeltaHeader;
  // The names stand in byte order here, the order in which delta lists them, and not in the order
  // of pairs above.
  for (const char* name : {"from-empty.conf", "no-final-break.conf", "to-empty.conf", "two-hunks.conf"}) {
    std::string low = "/low/" + std::string(name);
    std::string high = "/high/" + std::string(name);
    // The labels replace diff's usual header, which would name the host's files with their times,
    // by the device paths that delta prints. The operands run from the low copy to the high one,
    // so '-' marks what the copy above takes away.
    std::string command = "diff -u --label " + low + " --label " + high + " " + image.path() + low + " " +
                          image.path() + high;
    FILE* diff = popen(command.c_str(), "r");
    ASSERT_NE(diff, nullptr);
    std::string said;
    char chunk[4096];
    while (size_t got = std::fread(chunk, 1, sizeof(chunk), diff)) said.append(chunk, got);
    // diff exits with 1 when the files differ, 0 when they are equal and 2 on trouble. A missing
    // diff program or an unreadable file is thus caught here, before its empty output could be
    // taken as the expectation.
    EXPECT_EQ(WEXITSTATUS(pclose(diff)), 1) << command;
    want += "[OVERRIDDEN] " + high + " -> " + low + "\n" + said;
  }
  want += "4 overridden, 0 identical, 0 shadowed, 0 dangling, 0 too-long in 2 directories\n";
  EXPECT_EQ(run.out, want);

  json entries = RunJson(image.path(), {"delta", "--diff", "--type", "overridden"}).at("entries");
  ASSERT_EQ(entries.size(), 4u);
  // Index 1 is no-final-break.conf, second in byte order. The text is written out in full, so this
  // part of the format is fixed without the help of the diff program. The closing remark belongs
  // to the +C line, as just the copy above lacks the final newline.
  EXPECT_EQ(entries[1].at("hidden")[0].at("diff"),
            "--- /low/no-final-break.conf\n+++ /high/no-final-break.conf\n@@ -1,3 +1,3 @@\n a\n b\n-c\n+C\n"
            "\\ No newline at end of file\n");
}

// Content that is not text is never shown, and a copy too large to compare
// quickly (an image may hold two large files that share nothing) is named.
TEST(ToolDelta, DiffSaysWhatItDoesNotCompare) {
  DeviceImage image;
  image.Write(kPolicyFile, "/low:/high");
  // The length is given because the first byte is a NUL, at which a plain C string would end. The
  // other copy starts with an escape sequence, which must not reach the terminal through the diff.
  image.Write("low/blob.bin", std::string("\x00\x01", 2));
  image.Write("high/blob.bin", std::string("\x1b[2J", 4));
  std::string many;
  // The loop runs from 0 to 20000 inclusive and writes 20001 lines, one more than --diff compares.
  for (int i = 0; i <= 20000; ++i) many += std::to_string(i) + "\n";
  image.Write("low/many.conf", many);
  image.Write("high/many.conf", "few\n");
  ToolRun run = InImage(image.path(), {"delta", "--diff"});
  EXPECT_EQ(run.out, std::string(kDeltaHeader) +
                         "[OVERRIDDEN] /high/blob.bin -> /low/blob.bin\n"
                         "Binary files /low/blob.bin and /high/blob.bin differ\n"
                         "[OVERRIDDEN] /high/many.conf -> /low/many.conf\n"
                         "(no diff: /low/many.conf has 20001 lines, more than the 20000 --diff compares)\n"
                         "2 overridden, 0 identical, 0 shadowed, 0 dangling, 0 too-long in 2 directories\n");
  // In JSON a diff that cannot be shown is null rather than a sentence, so a reader can tell it
  // from hunks. Entry 0 is blob.bin, which sorts before many.conf.
  EXPECT_EQ(RunJson(image.path(), {"delta", "--diff"}).at("entries")[0].at("hidden")[0].at("diff"), nullptr);
}

// Lines of text, numbered from first, count of them; bytes makes the last
// line long enough that the whole is that many bytes.
std::string NumberedLines(size_t count, size_t bytes = 0) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += std::to_string(i) + "\n";
  // The padding goes in front of the final newline, so the number of lines stays the same. Ten
  // lines take 20 bytes; asked for 1048576, the last line gains 1048556 x's. A size not above the
  // text's own changes nothing, and count must be at least 1 when a size is asked for.
  if (bytes > text.size()) text.insert(text.size() - 1, std::string(bytes - text.size(), 'x'));
  return text;
}

// The limits of --diff, each as a pair either side of it, on either copy:
// at most 20,000 lines and 1 MiB are compared.
TEST(ToolDelta, DiffComparesUpToItsLimitsOnEitherCopy) {
  constexpr size_t kMiB = 1 << 20;
  // low and high are the two copies' contents, and instead is the sentence that must stand where
  // the hunks would be. The limits apply to each copy alone, so every bound is tried on one side
  // while the other stays short or within it.
  struct Case {
    const char* what;
    std::string low, high;
    std::string instead;  // "" when the pair is compared
  };
  // Where both copies are at the limit, substr(2) cuts off the first line "0\n" and "A\n" takes
  // its place. Line count and size stay equal to the original's, and the pair differs in a single
  // line, so a comparison has to be made and finds something.
  const Case cases[] = {
      {"20,000 lines below", NumberedLines(20000), "A\n" + NumberedLines(20000).substr(2), ""},
      {"20,001 lines below", NumberedLines(20001), "changed\n",
       "(no diff: /low/x.conf has 20001 lines, more than the 20000 --diff compares)\n"},
      {"20,000 lines above", "changed\n", NumberedLines(20000), ""},
      {"20,001 lines above", "changed\n", NumberedLines(20001),
       "(no diff: /high/x.conf has 20001 lines, more than the 20000 --diff compares)\n"},
      {"1 MiB below", NumberedLines(10, kMiB), "A\n" + NumberedLines(10, kMiB).substr(2), ""},
      {"1 MiB and a byte below", NumberedLines(10, kMiB + 1), "changed\n",
       "(no diff: /low/x.conf is 1048577 bytes, more than the 1048576 the tool shows)\n"},
      {"1 MiB and a byte above", "changed\n", NumberedLines(10, kMiB + 1),
       "(no diff: /high/x.conf is 1048577 bytes, more than the 1048576 the tool shows)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceImage image;
    image.Write(kPolicyFile, "/low:/high");
    image.Write("low/x.conf", c.low);
    image.Write("high/x.conf", c.high);
    ToolRun run = InImage(image.path(), {"delta", "--diff"});
    std::string pair = std::string(kDeltaHeader) + "[OVERRIDDEN] /high/x.conf -> /low/x.conf\n";
    // An assertion, because the substr below relies on this beginning. The messages here show at
    // most 300 characters, since the output may hold a line of about a mebibyte.
    ASSERT_EQ(run.out.rfind(pair, 0), 0u) << run.out.substr(0, 300);
    std::string after = run.out.substr(pair.size());
    if (c.instead.empty()) {
      // Checking the start is enough to know that a comparison took place; the exact hunks are
      // covered by DiffShowsWhatTheCopyAboveChanges.
      EXPECT_EQ(after.rfind("--- /low/x.conf\n+++ /high/x.conf\n@@ ", 0), 0u) << after.substr(0, 300);
    } else {
      // The sentence and the summary must be all that follows, so not even a part of a diff may be
      // printed beside the refusal. The status below stays 0, as a diff left out is no failure.
      EXPECT_EQ(after, c.instead + "1 overridden, 0 identical, 0 shadowed, 0 dangling, 0 too-long in 2 directories\n");
    }
    EXPECT_EQ(run.status, 0);
  }
}

TEST(ToolDelta, ColoursTheKindsAndTheDiffOnlyWhenAsked) {
  KindsImage kinds;
  ToolRun run = InImage(kinds.path(), {"--color", "always", "delta", "--diff"});
  // Code 2 is dim, 33 yellow, 31 red, 32 green and 0 resets. The reset comes directly after the
  // tag, so the padding and the path stay uncoloured.
  EXPECT_NE(run.out.find("\033[2m[OVERRIDDEN]\033[0m /high/over.conf -> /low/over.conf\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\033[33m[SHADOWED]\033[0m   /high/shadow.conf"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\033[31m-two\033[0m\n\033[32m+TWO\033[0m\n"), std::string::npos) << run.out;
  // Two ways to get no colour: the first run does not ask for it and writes to a pipe, and the
  // second asks for always but also for JSON, where escape codes would spoil the data.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"delta", "--diff"},
                                               {"--json", "--color", "always", "delta", "--diff"}}) {
    EXPECT_EQ(InImage(kinds.path(), args).out.find('\033'), std::string::npos);
  }
}

// ---- matrix and report ----

constexpr const char* kMatrixLegend =
    "E effective, O overridden, I identical, S shadowed, D dangling, T too-long, . absent\n";

TEST(ToolMatrix, OneLetterPerCopyInTextAndTheSameGridInJson) {
  KindsImage kinds;
  ToolRun run = InImage(kinds.path(), {"matrix"});
  // Unlike delta, matrix has a row for paths with a single copy too, such as only.conf and the
  // files in sub. In the rows of dangle.conf and the long path the E stands under slot 0, because
  // the lookup passes over the copy in slot 2.
  EXPECT_EQ(run.out, "slot  0  /low\nslot  1  /mid\nslot  2  /high\n\n"
                     " 0  1  2  path\n"
                     " E  .  D  dangle.conf\n"
                     " E  .  T  " + kLongRel + "\n"
                     " .  E  .  only.conf\n"
                     " O  .  E  over.conf\n"
                     " I  .  E  same.conf\n"
                     " S  .  E  shadow.conf\n"
                     " E  .  .  sub/a.conf\n"
                     " .  .  E  sub/b.conf\n\n" + kMatrixLegend);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);

  json data = RunJson(kinds.path(), {"matrix"});
  EXPECT_EQ(data["slots"], json::parse(R"([{"slot": 0, "dir": "/low"}, {"slot": 1, "dir": "/mid"},
                                           {"slot": 2, "dir": "/high"}])"));
  ASSERT_EQ(data["rows"].size(), 8u);
  // Row 3 is over.conf, after dangle.conf, the long path and only.conf. A slot without a copy
  // still has a cell, of kind absent, so each row has as many cells as there are slots.
  EXPECT_EQ(data["rows"][3], json::parse(R"({"path": "over.conf", "cells": [{"slot": 0, "kind": "overridden"},
      {"slot": 1, "kind": "absent"}, {"slot": 2, "kind": "effective"}]})"));
  // Each cell is what delta and explain call that copy: the letters of the text, as names.
  const std::string letters = "EOISDT.";
  // names follows the order of letters above, so a letter's position is the index of its name: 'T'
  // is at 5 and gives too-long. The two must be changed together.
  const char* names[] = {"effective", "overridden", "identical", "shadowed", "dangling", "too-long", "absent"};
  std::vector<std::string> lines;
  std::stringstream text(run.out);
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  for (size_t row = 0; row < data["rows"].size(); ++row) {
    for (size_t column = 0; column < 3; ++column) {
      // Five lines precede the first row: three slots, an empty line and the heading. Each column
      // takes three characters with the letter in its second, so the letters of " E  .  D" stand
      // at 1, 4 and 7.
      char letter = lines.at(5 + row).at(1 + 3 * column);
      EXPECT_EQ(data["rows"][row]["cells"][column]["kind"], names[letters.find(letter)]) << row << " " << column;
    }
  }
}

TEST(ToolMatrix, BelowASubdirItsColumnsAreTheSlotsThatHoldAnything) {
  KindsImage kinds;
  ToolRun run = InImage(kinds.path(), {"matrix", "sub"});
  // /mid holds nothing below sub and gets no column, but the others keep their numbers from the
  // policy: the heading reads 0 and 2, not 0 and 1.
  EXPECT_EQ(run.out, "slot  0  /low\nslot  2  /high\n\n 0  2  path\n E  .  sub/a.conf\n .  E  sub/b.conf\n\n" +
                         std::string(kMatrixLegend));
  EXPECT_EQ(run.status, 0);
  run = InImage(kinds.path(), {"matrix", "nowhere"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "veltocust: no directory holds a file below nowhere\n");
  // The JSON answer for an empty grid is two empty lists. RunJson also checks that stderr is
  // empty, so the sentence the text form writes there must be missing here.
  EXPECT_EQ(RunJson(kinds.path(), {"matrix", "nowhere"}), json::parse(R"({"slots": [], "rows": []})"));
  run = InImage(kinds.path(), {"--color", "always", "matrix", "sub"});
  // The escape codes enclose the letter alone, so the spacing on both sides is that of the
  // uncoloured grid, and the dot of an absent copy has no colour.
  EXPECT_NE(run.out.find(" \033[32mE\033[0m  .  sub/a.conf\n"), std::string::npos) << run.out;
  EXPECT_EQ(InImage(kinds.path(), {"--json", "--color", "always", "matrix"}).out.find('\033'), std::string::npos);
}

// A slot whose only entry is an empty folder holds no copy: it is no column.
TEST(ToolMatrix, ASlotOfAnEmptyFolderOnlyIsNoColumn) {
  DeviceImage image;
  image.Write(kPolicyFile, "/low:/mid:/high");
  image.Write("low/a.conf", "low\n");
  image.MakeDir("mid/xml");
  image.Write("high/a.conf", "high\n");
  for (const char* under : {"", "xml"}) {
    SCOPED_TRACE(under);
    std::vector<std::string> args{"matrix"};
    if (*under != '\0') args.push_back(under);
    ToolRun run = InImage(image.path(), args);
    EXPECT_EQ(run.out.find("/mid"), std::string::npos) << run.out;
    json data = RunJson(image.path(), args);
    for (const json& slot : data.at("slots")) EXPECT_NE(slot.at("dir"), "/mid") << data;
  }
  EXPECT_EQ(InImage(image.path(), {"matrix"}).out,
            "slot  0  /low\nslot  2  /high\n\n 0  2  path\n O  E  a.conf\n\n" + std::string(kMatrixLegend));
}

// ---- --multi: the paths two or more layers hold, a verdict each ----

constexpr const char* kMultiHeader =
    "each path that two or more layers hold: the slot whose copy takes effect, then how the copies it hides "
    "compare, each with the copy above it\n";

// A copy that takes effect over two with its bytes and one with others,
// each against the copy above it: "2 identical; 1 differs".
struct VerdictImage {
  DeviceImage image;
  VerdictImage() {
    image.Write(kPolicyFile, "/system/etc:/vendor/etc:/odm/etc:/cust_spec");
    image.Write("system/etc/permissions/x.xml", "<old/>\n");
    for (const char* dir : {"vendor/etc", "odm/etc", "cust_spec"}) {
      image.Write(std::string(dir) + "/permissions/x.xml", "<new/>\n");
    }
    image.Write("vendor/etc/permissions/y.xml", "<y/>\n");
    image.Write("odm/etc/only.xml", "<only/>\n");
  }
  const std::string& path() const { return image.path(); }
};

TEST(ToolMulti, EachVerdictNamesTheWinnerAndCountsIdenticalAndDifferingCopies) {
  VerdictImage verdicts;
  ToolRun run = InImage(verdicts.path(), {"delta", "--multi"});
  EXPECT_EQ(run.out, std::string(kMultiHeader) +
                         "permissions/x.xml  slot 3 /cust_spec wins; 2 identical; 1 differs\n"
                         "1 path in two or more layers: 1 overridden, 2 identical, 0 shadowed, 0 dangling, 0 "
                         "too-long in 4 directories\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  json told = RunJson(verdicts.path(), {"delta", "--multi"});
  EXPECT_EQ(told.at("counts").at("paths"), 1);
  ASSERT_EQ(told.at("entries").size(), 2u) << told;  // an entry for each kind, each with the path's verdict
  for (const json& entry : told.at("entries")) {
    EXPECT_EQ(entry.at("verdict"), json::parse(R"({"winner": {"slot": 3, "dir": "/cust_spec"},
        "effective": "/cust_spec/permissions/x.xml", "identical": 2, "differs": 1, "shadowed": 0, "dangling": 0,
        "too-long": 0, "text": "slot 3 /cust_spec wins; 2 identical; 1 differs"})"));
  }
  run = InImage(verdicts.path(), {"matrix", "--multi"});
  EXPECT_EQ(run.out, "slot  0  /system/etc\nslot  1  /vendor/etc\nslot  2  /odm/etc\nslot  3  /cust_spec\n\n"
                     " 0  1  2  3  path\n"
                     " O  I  I  E  permissions/x.xml  slot 3 /cust_spec wins; 2 identical; 1 differs\n\n" +
                         std::string(kMatrixLegend));
  EXPECT_EQ(run.status, 0);

  // Shadowed, dangling and too-long copies are counted by their names, and the copy of the lowest
  // slot wins where the one above is passed over.
  KindsImage kinds;
  run = InImage(kinds.path(), {"delta", "--multi"});
  EXPECT_EQ(run.out, std::string(kMultiHeader) +
                         "dangle.conf  slot 0 /low wins; 1 dangling\n" + kLongRel +
                         "  slot 0 /low wins; 1 too-long\n"
                         "over.conf  slot 2 /high wins; 1 differs\n"
                         "same.conf  slot 2 /high wins; 1 identical\n"
                         "shadow.conf  slot 2 /high wins; 1 shadowed\n"
                         "5 paths in two or more layers: 1 overridden, 1 identical, 1 shadowed, 1 dangling, 1 "
                         "too-long in 2 directories\n");
  run = InImage(kinds.path(), {"matrix", "--multi"});
  EXPECT_EQ(run.out, "slot  0  /low\nslot  1  /mid\nslot  2  /high\n\n"
                     " 0  1  2  path\n"
                     " E  .  D  dangle.conf  slot 0 /low wins; 1 dangling\n"
                     " E  .  T  " + kLongRel + "  slot 0 /low wins; 1 too-long\n"
                     " O  .  E  over.conf  slot 2 /high wins; 1 differs\n"
                     " I  .  E  same.conf  slot 2 /high wins; 1 identical\n"
                     " S  .  E  shadow.conf  slot 2 /high wins; 1 shadowed\n\n" + kMatrixLegend);

  // A filter of delta keeps the paths with a line it keeps; the verdict still counts every copy.
  run = InImage(verdicts.path(), {"delta", "--multi", "--type", "overridden"});
  EXPECT_NE(run.out.find("\npermissions/x.xml  slot 3 /cust_spec wins; 2 identical; 1 differs\n"), std::string::npos)
      << run.out;
  run = InImage(verdicts.path(), {"delta", "--multi", "--type", "shadowed"});
  EXPECT_EQ(run.out, std::string(kMultiHeader) + "0 paths in two or more layers: 0 shadowed in 0 directories\n");
  EXPECT_EQ(run.status, 1);
  // --diff follows a verdict with the hunks of its overridden pairs.
  run = InImage(verdicts.path(), {"delta", "--multi", "--diff"});
  EXPECT_NE(run.out.find("1 differs\n--- /system/etc/permissions/x.xml\n+++ /vendor/etc/permissions/x.xml\n"),
            std::string::npos)
      << run.out;
  // No path in two or more layers: status 1, and matrix says so.
  run = InImage(verdicts.path(), {"matrix", "--multi", "only.xml"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "veltocust: no path is held by two or more layers below only.xml\n");
}

// On the sample devices: matrix --multi keeps exactly the rows of matrix
// with two or more letters, delta --multi names the same paths with the same
// verdicts, and each verdict's winner is the library's answer.
TEST(ToolMulti, KeepsTheRowsOfTwoOrMoreCopiesWithTheLibrarysWinner) {
  ToolRun run = InImage(kSampleDevice, {"delta", "--multi"});
  EXPECT_EQ(run.out, std::string(kMultiHeader) +
                         "apn/apns-conf.xml  slot 2 /odm/etc wins; 1 differs\n"
                         "apn/version.txt  slot 2 /odm/etc wins; 1 differs\n"
                         "xml/carrier_overlay.xml  slot 5 /cust/ecota/etc wins; 2 differ\n"
                         "xml/demo_features.xml  slot 6 /data/cota wins; 3 differ\n"
                         "4 paths in two or more layers: 7 overridden, 0 identical, 0 shadowed, 0 dangling, 0 "
                         "too-long in 7 directories\n");
  EXPECT_EQ(run.status, 0);

  const std::string examples = std::filesystem::path(kSampleDevice).parent_path().string();
  for (const std::string& device : {examples + "/device", examples + "/broken-device"}) {
    SCOPED_TRACE(device);
    ToolRun whole = InImage(device, {"matrix"});
    ToolRun multi = InImage(device, {"matrix", "--multi"});
    ToolRun delta = InImage(device, {"delta", "--multi"});
    EXPECT_EQ(multi.status, 0);
    // The rows of the whole grid with two or more letters, each with the verdict delta gives.
    std::vector<std::string> wholeLines = Lines(whole.out), multiLines = Lines(multi.out);
    std::vector<std::string> deltaLines = Lines(delta.out);
    std::vector<std::string> kept;
    for (const std::string& line : wholeLines) {
      size_t letters = 0;
      if (line.rfind(" ", 0) == 0 && line.find("  path") == std::string::npos) {
        for (size_t at = 1; at + 1 < line.size() && line[at + 1] == ' ' && line[at] != ' '; at += 3) {
          letters += line[at] != '.' ? 1 : 0;
        }
      }
      if (letters < 2) continue;
      std::string path = line.substr(line.rfind("  ") + 2);
      std::string verdict;
      for (const std::string& deltaLine : deltaLines) {
        if (deltaLine.rfind(path + "  ", 0) == 0) verdict = deltaLine.substr(path.size() + 2);
      }
      EXPECT_NE(verdict, "") << path;
      kept.push_back(line + "  " + verdict);
    }
    ASSERT_FALSE(kept.empty());
    std::vector<std::string> rows;
    for (const std::string& line : multiLines) {
      if (line.find(" wins") != std::string::npos) rows.push_back(line);
    }
    EXPECT_EQ(rows, kept);
    EXPECT_EQ(deltaLines.size(), kept.size() + 2) << delta.out;

    // JSON: the same rows and entries, fewer of them, each with its verdict; valid and indented as the
    // tool indents every JSON.
    ToolRun text = InImage(device, {"--json", "matrix", "--multi"});
    ASSERT_TRUE(json::accept(text.out)) << text.out;
    EXPECT_EQ(nlohmann::ordered_json::parse(text.out).dump(2) + "\n", text.out);
    json grid = RunJson(device, {"matrix"});
    json multiGrid = json::parse(text.out);
    EXPECT_EQ(multiGrid.at("slots"), grid.at("slots"));
    ASSERT_EQ(multiGrid.at("rows").size(), kept.size());
    size_t at = 0;
    for (const json& row : grid.at("rows")) {
      if (at == multiGrid.at("rows").size() || row.at("path") != multiGrid.at("rows")[at].at("path")) continue;
      json verdict = multiGrid.at("rows")[at].at("verdict");
      json same = multiGrid.at("rows")[at++];
      same.erase("verdict");
      EXPECT_EQ(same, row);
      EXPECT_EQ(verdict.at("effective"), LibraryAnswer(device, row.at("path")));
      for (const json& cell : row.at("cells")) {
        if (cell.at("kind") == "effective") {
          EXPECT_EQ(cell.at("slot"), verdict.at("winner").at("slot"));
        }
      }
      EXPECT_EQ(kept.at(at - 1).substr(kept.at(at - 1).rfind("  ") + 2), verdict.at("text"));
    }
    EXPECT_EQ(at, kept.size());
    json entries = RunJson(device, {"delta"}).at("entries");
    json multiEntries = RunJson(device, {"delta", "--multi"}).at("entries");
    ASSERT_EQ(multiEntries.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      json same = multiEntries[i];
      EXPECT_EQ(same.at("verdict").at("effective"), entries[i].at("effective"));
      same.erase("verdict");
      EXPECT_EQ(same, entries[i]);
    }
  }
}

// A name of the image with a stray byte and a line feed: the verdict's
// line and a move's line show it escaped, and the JSON of each is valid,
// with U+FFFD for the stray byte.
TEST(ToolMulti, AHostileNameStaysTextInVerdictsAndMoves) {
  const std::string name = "caf\xff\n.xml";
  DeviceImage before, after;
  for (const DeviceImage* image : {&before, &after}) {
    image->Write(kPolicyFile, "/low:/high");
    image->Write("low/" + name, "low\n");
  }
  after.Write("high/" + name, "low\n");
  ToolRun run = InImage(after.path(), {"delta", "--multi"});
  EXPECT_NE(run.out.find("\n\"caf\\xff\\n.xml\"  slot 1 /high wins; 1 identical\n"), std::string::npos) << run.out;
  run = InImage(after.path(), {"matrix", "--multi"});
  EXPECT_NE(run.out.find(" I  E  \"caf\\xff\\n.xml\"  slot 1 /high wins; 1 identical\n"), std::string::npos) << run.out;
  for (const char* command : {"delta", "matrix"}) {
    SCOPED_TRACE(command);
    json told = RunJson(after.path(), {command, "--multi"});
    json row = told.at(std::string(command) == "delta" ? "entries" : "rows").at(0);
    EXPECT_EQ(row.at("path"), "caf\xef\xbf\xbd\n.xml");
    EXPECT_EQ(row.at("verdict").at("text"), "slot 1 /high wins; 1 identical");
    EXPECT_EQ(row.at("verdict").at("effective"), "/high/caf\xef\xbf\xbd\n.xml");
  }

  run = RunTool({"--root", before.path(), "--root", after.path(), "compare", "--content"});
  EXPECT_NE(run.out.find("\n\"caf\\xff\\n.xml\": \"/low/caf\\xff\\n.xml\" -> \"/high/caf\\xff\\n.xml\", moved (same "
                         "bytes)\n"),
            std::string::npos)
      << run.out;
  json told = RunJson(before.path(), {"--root", after.path(), "compare", "--content"});
  EXPECT_EQ(told.at("changes").at(0).at("same_bytes"), true);
  EXPECT_EQ(told.at("changes").at(0).at("after"), "/high/caf\xef\xbf\xbd\n.xml");
}

// The page's data block, read back and parsed.
json PageData(const std::string& page) {
  std::optional<std::string> text = ReportDataText(page);
  if (!text) return json();
  return json::parse(*text);
}

// The page shows what the other commands answer: its grid is matrix's, its
// policy, lint and downloads are theirs (lint's findings each with a cell).
TEST(ToolReport, ThePagesDataIsTheOtherCommandsAnswers) {
  std::string file = std::string(VELTOCUST_FIXTURE_PARENT) + "/report-sample.html";
  std::filesystem::create_directories(VELTOCUST_FIXTURE_PARENT);
  ToolRun run = InImage(kSampleDevice, {"report", "-o", file});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  std::string page = ReadFile(file);
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
  // default-src 'none' forbids the page to load anything, and a script runs only if its hash is
  // the one listed. The test checks that the policy is there, not the value of the hash.
  EXPECT_NE(page.find("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src 'sha256-"),
            std::string::npos);
  json data = PageData(page);
  // The block in the page and the JSON answer come from two separate runs, as do the file and the
  // page on stdout in the next check. Equal results also mean that nothing in them varies from run
  // to run.
  EXPECT_EQ(data, RunJson(kSampleDevice, {"report"}));
  EXPECT_EQ(InImage(kSampleDevice, {"report"}).out, page);

  json matrix = RunJson(kSampleDevice, {"matrix"});
  ASSERT_EQ(data["rows"].size(), matrix["rows"].size());
  for (size_t i = 0; i < matrix["rows"].size(); ++i) {
    // A row is a short array: the index of its folder in folders, the file's name, a string with
    // one character per slot, and the list of copies by slot. The path is put together again from
    // the first two, without a slash when the folder is empty.
    const json& row = data["rows"][i];
    std::string folder = data["folders"][row[0].get<size_t>()];
    EXPECT_EQ((folder.empty() ? "" : folder + "/") + row[1].get<std::string>(), matrix["rows"][i]["path"]);
    ASSERT_EQ(row[2].get<std::string>().size(), matrix["slots"].size());
  }
  for (size_t i = 0; i < matrix["slots"].size(); ++i) {
    EXPECT_EQ(data["slots"][i]["slot"], matrix["slots"][i]["slot"]);
    // Where lint names a file of that folder: below the --root folder's real path.
    EXPECT_EQ(data["slots"][i]["host"],
              std::filesystem::canonical(kSampleDevice).string() + data["slots"][i]["dir"].get<std::string>());
  }
  EXPECT_EQ(data["policy"], RunJson(kSampleDevice, {"policy"}));
  json lint = RunJson(kSampleDevice, {"lint"});
  ASSERT_EQ(data["lint"]["findings"].size(), lint["findings"].size());
  // The page adds a cell to each of lint's findings. It is taken off first, so the rest can be
  // compared whole with lint's own answer.
  for (json& finding : data["lint"]["findings"]) finding.erase("cell");
  EXPECT_EQ(data["lint"], lint);
  // apn in both variants, and para/apn, which /data/cota holds too.
  ASSERT_EQ(data["downloads"].size(), 3u);
  for (const json& told : data["downloads"]) {
    // Each recorded download holds the arguments that led to it, so the command can be run again
    // from them and must give the same object. The vendor variant needs its option, while the
    // other is the default.
    std::vector<std::string> args = {"download", "--explain", told["verdir"], told["relpath"]};
    if (told["variant"] == "vendor") args.push_back("--vendor");
    EXPECT_EQ(told, RunJson(kSampleDevice, args));
  }
  EXPECT_EQ(data["downloads"][1]["variant"], "vendor");
  // The overridden copies' diffs are delta --diff's (the page's lowest slot first).
  json delta = RunJson(kSampleDevice, {"delta", "--diff"});
  // The two sides come in different orders, and two pairs could have equal diffs, so they are
  // gathered in multisets: order is ignored while repeats still count.
  std::multiset<std::string> want, shown;
  for (const json& entry : delta["entries"]) {
    for (const json& hidden : entry["hidden"]) want.insert(hidden["diff"].get<std::string>());
  }
  // Each diff is its hunks alone: its header lines are the paths of the
  // cell's copy and of the copy above that hides it, which the page writes.
  for (const json& row : data["rows"]) {
    std::string folder = data["folders"][row[0].get<size_t>()];
    std::string rel = (folder.empty() ? "" : folder + "/") + row[1].get<std::string>();
    for (size_t column = 0; column < row[3].size(); ++column) {
      const json& copy = row[3][column];
      // A slot without an overridden text copy may have no array, a shorter one, or -1 in place of
      // the diff's index. Just the entries that do refer to a diff are collected.
      if (!copy.is_array() || copy.size() < 4 || copy[3] == -1) continue;
      const json& hunks = data["diffs"][copy[3].get<size_t>()];
      ASSERT_TRUE(hunks.is_string()) << hunks;
      // copy[2] is the column of the copy that hides this one. Its directory gives the +++ line
      // and this column's the --- line; with these two lines in front of the stored hunks, the
      // text must equal what delta --diff printed.
      shown.insert("--- " + data["slots"][column]["dir"].get<std::string>() + "/" + rel + "\n+++ " +
                   data["slots"][copy[2].get<size_t>()]["dir"].get<std::string>() + "/" + rel + "\n" +
                   hunks.get<std::string>());
    }
  }
  EXPECT_EQ(shown, want);
  // The number matches the 7 overridden copies that delta lists for the sample device. It keeps
  // the comparison above from passing with two empty sets.
  EXPECT_EQ(want.size(), 7u);
}

// The page of a change of two views: compare --content --diff's changes,
// each marked in the grids of both views, which are report's of each view
// alone; the findings that appear or disappear between each view's lint;
// each download whose choice changes with download --explain in each view.
TEST(ToolReport, TheChangePagesDataIsCompareAndEachViewsOwnAnswers) {
  DeviceImage cota;  // a COTA package: a version without its line, a feature of its own
  cota.Write("apn/version.txt", "version 9\n");
  cota.Write("xml/new_feature.xml", "<feature/>\n");
  const std::vector<std::string> before = {"--root", kSampleDevice};
  const std::vector<std::string> after = {"--root", kSampleDevice, "--map", "/data/cota=" + cota.path()};
  auto withViews = [&](std::vector<std::string> args, bool asJson = true) {
    std::vector<std::string> all;
    if (asJson) all.push_back("--json");
    all.insert(all.end(), before.begin(), before.end());
    all.insert(all.end(), after.begin(), after.end());
    all.insert(all.end(), args.begin(), args.end());
    return all;
  };
  auto inView = [](const std::vector<std::string>& view, std::vector<std::string> args) {
    args.insert(args.begin(), view.begin(), view.end());
    args.insert(args.begin(), "--json");
    ToolRun run = RunTool(args);
    EXPECT_TRUE(json::accept(run.out)) << Describe(args) << ": " << run.err;
    return json::accept(run.out) ? json::parse(run.out) : json();
  };
  ToolRun reported = RunTool(withViews({"report"}));
  ASSERT_EQ(reported.status, 0) << reported.err;
  EXPECT_EQ(reported.err, "");
  json data = json::parse(reported.out);
  ToolRun compared = RunTool(withViews({"compare", "--content", "--diff"}));
  ASSERT_EQ(compared.status, 1) << compared.err;
  json compare = json::parse(compared.out);

  // The views named as compare names them in its header.
  std::vector<std::string> head = Lines(RunTool(withViews({"compare"}, /*asJson=*/false)).out);
  ASSERT_GE(head.size(), 2u);
  EXPECT_EQ("before: " + data["views"]["before"].get<std::string>(), head[0]);
  EXPECT_EQ("after:  " + data["views"]["after"].get<std::string>(), head[1]);
  // Each view's own page data, as report of that view alone gives it.
  EXPECT_EQ(data["before"], inView(before, {"report"}));
  EXPECT_EQ(data["after"], inView(after, {"report"}));

  // The changes are compare's, each with the cells of its copies: the
  // cell's row is the change's path, its slot's directory holds the copy.
  json changes = data["changes"];
  ASSERT_EQ(changes.size(), compare["changes"].size());
  ASSERT_GE(changes.size(), 4u);
  std::set<std::string> kinds;
  for (json& change : changes) {
    SCOPED_TRACE(change.dump());
    kinds.insert(change["change"].get<std::string>());
    for (const char* side : {"before", "after"}) {
      const json& cell = change["cells"][side];
      const json& view = data[side];
      if (!change[side].is_string()) {
        EXPECT_TRUE(cell.is_null());
        continue;
      }
      ASSERT_TRUE(cell.is_array());
      const json& row = view["rows"][cell[0].get<size_t>()];
      std::string folder = view["folders"][row[0].get<size_t>()];
      EXPECT_EQ((folder.empty() ? "" : folder + "/") + row[1].get<std::string>(), change["path"]);
      EXPECT_EQ(view["slots"][cell[1].get<size_t>()]["dir"].get<std::string>() + "/" + change["path"].get<std::string>(),
                change[side]);
    }
    change.erase("cells");
  }
  EXPECT_EQ(kinds, (std::set<std::string>{"moved", "appeared", "disappeared"}));
  EXPECT_EQ(changes, compare["changes"]);
  json rest = data["compare"];
  rest["changes"] = compare["changes"];
  EXPECT_EQ(rest, compare);
  // One row per path of either grid, and the rows of a change are exactly compare's paths.
  std::set<std::string> gridPaths, changedRows, comparePaths;
  for (const char* side : {"before", "after"}) {
    for (const json& row : data[side]["rows"]) {
      std::string folder = data[side]["folders"][row[0].get<size_t>()];
      gridPaths.insert((folder.empty() ? "" : folder + "/") + row[1].get<std::string>());
    }
  }
  std::set<std::string> rowPaths;
  for (const json& row : data["rows"]) {
    rowPaths.insert(row[0].get<std::string>());
    if (row[3] != -1) {
      changedRows.insert(row[0].get<std::string>());
      EXPECT_EQ(data["changes"][row[3].get<size_t>()]["path"], row[0]);
    }
  }
  for (const json& change : compare["changes"]) comparePaths.insert(change["path"].get<std::string>());
  EXPECT_EQ(rowPaths.size(), data["rows"].size());
  EXPECT_EQ(changedRows, comparePaths);
  gridPaths.insert(comparePaths.begin(), comparePaths.end());
  EXPECT_EQ(rowPaths, gridPaths);

  // The findings that appear are the after view's lint's that the before
  // view's lacks, and those that disappear the other way round.
  json lintBefore = inView(before, {"lint"});
  json lintAfter = inView(after, {"lint"});
  auto fingerprints = [](const json& findings) {
    std::multiset<std::string> all;
    for (const json& finding : findings) all.insert(finding["fingerprint"].get<std::string>());
    return all;
  };
  auto lacking = [&](const json& from, const json& other) {
    std::multiset<std::string> known = fingerprints(other["findings"]), left;
    for (const json& finding : from["findings"]) {
      if (known.count(finding["fingerprint"].get<std::string>()) == 0) left.insert(finding["fingerprint"].get<std::string>());
    }
    return left;
  };
  EXPECT_EQ(fingerprints(data["lint"]["appeared"]), lacking(lintAfter, lintBefore));
  EXPECT_EQ(fingerprints(data["lint"]["disappeared"]), lacking(lintBefore, lintAfter));
  EXPECT_FALSE(data["lint"]["appeared"].empty());
  EXPECT_FALSE(data["lint"]["disappeared"].empty());

  // Each download whose choice changes, with download --explain in each view.
  ASSERT_EQ(data["downloads"].size(), compare["downloads"].size());
  ASSERT_FALSE(compare["downloads"].empty());
  for (size_t i = 0; i < compare["downloads"].size(); ++i) {
    const json& download = compare["downloads"][i];
    EXPECT_EQ(data["downloads"][i]["change"], download);
    std::vector<std::string> args = {"download", "--explain", download["folder"], download["folder"]};
    if (download["variant"] == "vendor") args.push_back("--vendor");
    EXPECT_EQ(data["downloads"][i]["before"], inView(before, args));
    EXPECT_EQ(data["downloads"][i]["after"], inView(after, args));
  }

  // The page carries the same data, with the change page's own script.
  std::string file = std::string(VELTOCUST_FIXTURE_PARENT) + "/report-change.html";
  std::filesystem::create_directories(VELTOCUST_FIXTURE_PARENT);
  ToolRun written = RunTool(withViews({"report", "-o", file}, /*asJson=*/false));
  EXPECT_EQ(written.status, 0) << written.err;
  std::string page = ReadFile(file);
  EXPECT_EQ(PageData(page), data);
  EXPECT_NE(page.find("veltocust report of two views: draws the page of the change"), std::string::npos);
}

// Below SUBDIR the grid shows part of the view, lint all of it: the walk
// the grid and lint share is one of the whole view, never the grid's part.
TEST(ToolReport, BelowASubdirLintStillLooksAtTheWholeView) {
  DeviceImage image;
  image.Write(kPolicyFile, "/low:/high");
  for (const char* layer : {"low", "high"}) {
    image.Write(std::string(layer) + "/shown/a.conf", "same\n");
    image.Write(std::string(layer) + "/elsewhere/b.conf", "same\n");
  }
  json lint = RunJson(image.path(), {"lint"});
  ASSERT_EQ(lint["findings"].size(), 3u) << lint;  // the policy's source and both identical overrides
  for (const std::vector<std::string>& args : {std::vector<std::string>{"report"},
                                                std::vector<std::string>{"report", "shown"}}) {
    SCOPED_TRACE(args.back());
    json data = RunJson(image.path(), args);
    for (json& finding : data["lint"]["findings"]) finding.erase("cell");
    EXPECT_EQ(data["lint"], lint);
    EXPECT_EQ(data["rows"].size(), args.size() == 1 ? 2u : 1u);
  }
}

// A cell's copy lies on this machine where lint names its files: below the
// --map folder that shows its slot, else below --root.
TEST(ToolReport, EachSlotNamesTheFolderOfThisMachineThatHoldsIt) {
  DeviceImage image;
  DeviceImage mapped;
  // The slot /high/etc lies below the map's target /high, not at it. The rest of the path, /etc,
  // therefore has to be added to the mapped folder to get the slot's place on this machine.
  image.Write(kPolicyFile, "/low:/high/etc");
  image.Write("low/a.conf", "low\n");
  mapped.Write("etc/a.conf", "high\n");
  json data = RunJson(image.path(), {"--map", "/high=" + mapped.path(), "report"});
  ASSERT_EQ(data["slots"].size(), 2u);
  EXPECT_EQ(data["slots"][0]["host"], std::filesystem::canonical(image.path()).string() + "/low");
  EXPECT_EQ(data["slots"][1]["host"], std::filesystem::canonical(mapped.path()).string() + "/etc");
  // The map's source is kept as it was given on the command line, while the host paths above are
  // resolved to their canonical form.
  EXPECT_EQ(data["view"]["maps"], json::parse(R"([{"target": "/high", "source": ")" + mapped.path() + R"("}])"));
}

// 'sha256-' and the base64 of the SHA-256 of code, as a CSP names inline code.
std::string CspHashOf(const std::string& code) {
  sha256_ctx context;
  sha256_init(&context);
  sha256_update(&context, code.size(), reinterpret_cast<const uint8_t*>(code.data()));
  uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&context, sizeof(digest), digest);
  char encoded[BASE64_ENCODE_RAW_LENGTH(SHA256_DIGEST_SIZE) + 1] = {};
  base64_encode_raw(encoded, sizeof(digest), digest);
  return "'sha256-" + std::string(encoded) + "'";
}

// The sources a directive of the page's Content-Security-Policy allows.
std::set<std::string> CspSources(const std::string& page, const std::string& directive) {
  const std::string meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"";
  size_t start = page.find(meta);
  if (start == std::string::npos) return {};
  start += meta.size();
  std::string policy = page.substr(start, page.find('"', start) - start);
  std::set<std::string> sources;
  std::stringstream parts(policy);
  for (std::string part; std::getline(parts, part, ';');) {
    std::stringstream words(part);
    std::string name;
    words >> name;
    if (name != directive) continue;
    for (std::string word; words >> word;) sources.insert(word);
  }
  return sources;
}

// The hashes of the bodies of every element opened exactly as open (no
// other attributes: a data block of another type is not run).
std::set<std::string> InlineHashes(const std::string& page, const std::string& open, const std::string& close) {
  std::set<std::string> hashes;
  for (size_t at = page.find(open); at != std::string::npos; at = page.find(open, at + 1)) {
    size_t body = at + open.size();
    size_t end = page.find(close, body);
    if (end == std::string::npos) break;
    hashes.insert(CspHashOf(page.substr(body, end - body)));
  }
  return hashes;
}

// The page runs and styles only its own inline code: the policy's hashes
// are those of its <script> and <style> blocks, each of them, as written to
// the file of report -o (a browser that runs the page checks the same).
TEST(ToolReport, ThePolicysHashesAreThoseOfThePagesOwnInlineBlocks) {
  DeviceImage work;
  for (const char* root : {VELTOCUST_SAMPLE_DEVICE, VELTOCUST_BROKEN_DEVICE}) {
    SCOPED_TRACE(root);
    const std::string file = work.path() + "/report.html";
    ToolRun run = RunTool({"--root", root, "report", "-o", file});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string page = ReadFile(file);
    std::set<std::string> scripts = InlineHashes(page, "<script>", "</script>");
    std::set<std::string> styles = InlineHashes(page, "<style>", "</style>");
    EXPECT_EQ(scripts.size(), 1u);
    EXPECT_EQ(styles.size(), 1u);
    EXPECT_EQ(CspSources(page, "script-src"), scripts) << page.substr(0, 400);
    EXPECT_EQ(CspSources(page, "style-src"), styles) << page.substr(0, 400);
    EXPECT_EQ(CspSources(page, "default-src"), std::set<std::string>{"'none'"});
  }
}

// The bytes between open and the close after it: the body of the first such element.
std::string FirstBody(const std::string& page, const std::string& open, const std::string& close) {
  size_t body = page.find(open);
  if (body == std::string::npos) return "<no " + open + ">";
  body += open.size();
  return page.substr(body, page.find(close, body) - body);
}

// The page's script and style are those of tools/report/page.js and
// page.css, byte for byte: the build carries the files in unchanged.
TEST(ToolReport, ThePagesScriptAndStyleAreTheirFilesByteForByte) {
  ToolRun run = RunTool({"--root", VELTOCUST_SAMPLE_DEVICE, "report"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(FirstBody(run.out, "<script>", "</script>"), ReadFile(VELTOCUST_REPORT_SCRIPT));
  EXPECT_EQ(FirstBody(run.out, "<style>", "</style>"), ReadFile(VELTOCUST_REPORT_STYLE));
}

TEST(ToolReport, NoTextOfTheImageEndsTheDataBlockAndAFailedWriteIsSaid) {
  DeviceImage image;
  image.Write(kPolicyFile, "/low:/high<b>");
  const std::string hostile = "x</script><script>alert(1)</script>\xE2\x80\xA8&amp;";
  // Folders "x<", "script><script>alert(1)<" and a file "script>\u2028&amp;".
  image.Write("low/" + hostile, "low\n");
  image.Write("high<b>/" + hostile, "high\n");
  ToolRun run = InImage(image.path(), {"report"});
  EXPECT_EQ(run.status, 0) << run.err;
  std::optional<std::string> block = ReportDataBlock(run.out);
  ASSERT_TRUE(block.has_value());
  for (const char* raw : {"<", ">", "&", "\xE2\x80\xA8"}) EXPECT_EQ(block->find(raw), std::string::npos) << raw;
  // Nor does the text it holds, which a script may read as it is.
  std::optional<std::string> text = ReportDataText(run.out);
  ASSERT_TRUE(text.has_value());
  for (const char* raw : {"<", ">", "&", "\xE2\x80\xA8"}) EXPECT_EQ(text->find(raw), std::string::npos) << raw;
  json data = PageData(run.out);
  EXPECT_EQ(data["folders"][0].get<std::string>() + "/" + data["rows"][0][1].get<std::string>(), hostile);
  EXPECT_EQ(data["policy"]["dirs"][1]["dir"], "/high<b>");

  // A device is never written through: the write that fails is in output_files_test.cpp.
  run = InImage(image.path(), {"report", "-o", "/dev/full"});
  EXPECT_EQ(run.status, 4);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "veltocust: write error: /dev/full: a device, not a regular file\n");
  run = InImage(image.path(), {"report", "-o", image.path() + "/no/such/folder/page.html"});
  EXPECT_EQ(run.status, 4);
  EXPECT_NE(run.err.find("No such file or directory"), std::string::npos) << run.err;
}

// ---- explain ----

TEST(ToolExplain, NamesEveryKindWithTheEntrysTypeAndSize) {
  KindsImage kinds;
  struct Explained {
    std::string path;
    int status;
    std::string out;
    std::string err;
  };
  // The size column is right-aligned and as wide as its longest number. Sizes are those of
  // KindsImage's contents: "same\n" and "high\n" have 5 bytes, "low\n" has 4. A link to nothing
  // and an absent copy leave the column blank.
  const Explained cases[] = {
      {"same.conf", 0,
       " 2  effective   regular file  5  /high/same.conf\n"
       " 1  absent                       /mid/same.conf\n"
       " 0  identical   regular file  5  /low/same.conf\n",
       ""},
      {"shadow.conf", 0,
       " 2  effective   directory     ",  // the size of a directory is the file system's
       ""},
      {"dangle.conf", 0,
       " 2  dangling    link to nothing     /high/dangle.conf\n"
       " 1  absent                          /mid/dangle.conf\n"
       " 0  effective   regular file     4  /low/dangle.conf\n",
       ""},
      {kLongRel, 0,
       " 2  too-long    regular file  5  /high/" + kLongRel + "\n"
       " 1  absent                       /mid/" + kLongRel + "\n"
       " 0  effective   regular file  4  /low/" + kLongRel + "\n",
       ""},
  };
  for (const Explained& c : cases) {
    SCOPED_TRACE(c.path);
    ToolRun run = InImage(kinds.path(), {"explain", c.path});
    // out is compared as a beginning, which allows the directory case to stop before a size that
    // differs between file systems. The next test checks that line to its end.
    EXPECT_EQ(run.out.rfind(kExplainHeader + c.out, 0), 0u) << run.out;
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, c.status);
  }
}

TEST(ToolExplain, WarnsWhenTheCopyThatTakesEffectIsNoReadableFile) {
  KindsImage kinds;
  ToolRun run = InImage(kinds.path(), {"explain", "shadow.conf"});
  // A directory's size is the file system's own.
  struct stat folder;
  ASSERT_EQ(stat((kinds.path() + "/high/shadow.conf").c_str(), &folder), 0);
  // The number's width sets the column. With a size of 4096 the absent row gets 4 blanks, and the
  // 7 bytes of "a file\n" get 3 blanks before the digit.
  std::string size = std::to_string(folder.st_size);
  EXPECT_EQ(run.out, std::string(kExplainHeader) + " 2  effective   directory     " + size + "  /high/shadow.conf\n" +
                         " 1  absent                    " + std::string(size.size(), ' ') + "  /mid/shadow.conf\n" +
                         " 0  shadowed    regular file  " + std::string(size.size() - 1, ' ') +
                         "7  /low/shadow.conf\n"
                         "warning: the copy that takes effect, /high/shadow.conf, is a directory, not a readable "
                         "regular file\n");
  // The warning does not change the status: the lookup did find a copy, even if a program could
  // not read it as a file.
  EXPECT_EQ(run.status, 0);
  json explained = RunJson(kinds.path(), {"explain", "shadow.conf"});
  EXPECT_EQ(explained.at("warning"),
            "the copy that takes effect, /high/shadow.conf, is a directory, not a readable regular file");
  EXPECT_EQ(explained.at("candidates")[2].at("hidden_by"), "/high/shadow.conf");

  // A file the caller may not read.
  DeviceImage image;
  image.Write(kPolicyFile, "/etc");
  image.Write("etc/secret.conf", "x\n");
  // mkdtemp makes the image's folder with mode 0700. When the tests run as root the tool runs as
  // another user, who could not enter it; the error would then come from the folder instead of
  // from the file under test.
  std::filesystem::permissions(image.path(), std::filesystem::perms(0755));
  RunOptions options;
  MakeUnreadable(image.path() + "/etc/secret.conf", options);
  run = RunTool({"--root", image.path(), "explain", "secret.conf"}, options);
  EXPECT_NE(run.out.find("warning: the copy that takes effect, /etc/secret.conf, cannot be read: Permission "
                         "denied\n"),
            std::string::npos)
      << run.out;
}

TEST(ToolExplain, APathTooLongForTheLibrarySaysSoInsteadOfAbsent) {
  DeviceImage image;
  image.Write(kPolicyFile, "/a:/b");
  image.MakeDir("a");
  // rel has 135 characters, so "/a/" and "/b/" in front of it both make 138, above the limit of
  // 127. Neither file exists and /b is not even made: length is judged first, since absent would
  // wrongly suggest that adding the file could help.
  std::string rel = std::string(130, 'x') + ".conf";
  ToolRun run = InImage(image.path(), {"explain", rel});
  EXPECT_EQ(run.out, std::string(kExplainHeader) + " 1  too-long    /b/" + rel + "\n 0  too-long    /a/" + rel + "\n");
  EXPECT_EQ(run.err, "veltocust: no directory holds " + rel +
                         " where a lookup can find it: 2 candidates are longer than the 127 characters it composes\n");
  EXPECT_EQ(run.status, 1);
}

// ---- every text answer ----

// Every command's text, and every line on stderr, shows a control byte of
// the image's names, versions and link targets as an escape, never as
// itself.
TEST(ToolText, NoAnswerPrintsAControlByteOfTheImage) {
  DeviceImage image, other;
  // What both images share. Names with the escape byte are in a policy entry, file names, a link's
  // target, a folder used for downloads and a version, so each command below meets at least one of
  // them.
  for (const DeviceImage* each : {&image, &other}) {
    each->Write(kPolicyFile, "/low:/hi\x1bgh:/m\x1b/etc");
    each->Write("low/x\x1b.conf", "low\n");
    each->Link("hi\x1bgh/d\x1b.conf", "/no\x1bwhere");
    each->Write("low/d\x1b.conf", "low\n");
    // The literal is cut after \x1b because a hex escape takes in as many hex digits as follow:
    // without the cut, the 0 would become part of it.
    each->Write("low/apn\x1b/version.txt", "version=1.\x1b" "0\n");
  }
  // The two versions differ, 2.0 here and 3.0 in the other image, so compare has a changed
  // download to print. Its text is checked separately in the loop.
  image.Write("hi\x1bgh/apn\x1b/version.txt", "version=2.0\x1b\n");
  other.Write("hi\x1bgh/apn\x1b/version.txt", "version=3.0\x1b\n");
  image.Write("hi\x1bgh/x\x1b.conf", "high\n");
  image.Write("low/dir\x1b.conf", "low\n");
  image.MakeDir("hi\x1bgh/dir\x1b.conf");
  image.Write("m\x1b/etc/u\x1b.conf", "unreadable\n");
  other.Write("low/new\x1b.conf", "new\n");
  const std::vector<std::vector<std::string>> commands = {
      {"dirs"},
      {"find", "x\x1b.conf"},
      {"find", "none\x1b.conf"},
      {"find-all", "x\x1b.conf"},
      {"explain", "x\x1b.conf"},
      {"explain", "d\x1b.conf"},
      {"explain", "dir\x1b.conf"},
      {"cat", "--all", "x\x1b.conf"},
      {"download", "apn\x1b", "apn\x1b/version.txt"},
      {"download", "apn\x1b", "apn\x1b/version.txt", "--explain"},
      {"download", "none\x1b", "version.txt", "--explain"},
      {"policy"},
      {"policy", "--media"},
      {"lint", "--fail-level", "note"},
      {"delta"},
      {"delta", "--diff"},
      {"matrix"},
      {"compare", "--root", other.path()},
      {"-v", "download", "apn\x1b", "apn\x1b/version.txt"},
  };
  for (const std::vector<std::string>& command : commands) {
    std::string shown;
    for (const std::string& word : command) shown += " " + word;
    SCOPED_TRACE(EscapeForTrace(shown));
    ToolRun run = InImage(image.path(), command);
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << EscapeForTrace(run.out);
    EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << EscapeForTrace(run.err);
    // An answer that leaves the name out would pass the two checks above without showing anything.
    // The visible form \x1b must therefore turn up on stdout or stderr.
    EXPECT_NE((run.out + run.err).find("\\x1b"), std::string::npos) << run.out << run.err;
    // Status 0 and 1 are answers, such as found and not found, or equal and changed. Anything
    // higher would mean that the command was refused or failed, and that its text was not really
    // put to the test.
    EXPECT_LE(run.status, 1) << run.err;
    if (command[0] == "compare") {
      EXPECT_NE(run.out.find("download \"apn\\x1b\" (system): "), std::string::npos) << run.out;
    }
  }
  // The warning for a copy that cannot be read.
  std::filesystem::permissions(image.path(), std::filesystem::perms(0755));
  RunOptions options;
  MakeUnreadable(image.path() + "/m\x1b/etc/u\x1b.conf", options);
  ToolRun run = RunTool({"--root", image.path(), "explain", "u\x1b.conf"}, options);
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << EscapeForTrace(run.out);
  EXPECT_NE(run.out.find("warning: the copy that takes effect, \"/m\\x1b/etc/u\\x1b.conf\", cannot be read"),
            std::string::npos)
      << run.out;
}

// ---- cat ----

TEST(ToolCat, ShowsTheCopyThatTakesEffectUnderItsHeader) {
  ToolRun run = InImage(kSampleDevice, {"cat", "xml/demo_features.xml"});
  // The header line names the copy by its path on the device, and the file's bytes follow
  // unchanged. For a path without a copy there is no header either, just the sentence on stderr
  // and status 1.
  EXPECT_EQ(run.out, "# /data/cota/xml/demo_features.xml\n" +
                         ReadFile(std::string(kSampleDevice) + "/data/cota/xml/demo_features.xml"));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  run = InImage(kSampleDevice, {"cat", "xml/missing.xml"});
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "veltocust: no directory holds xml/missing.xml\n");
  EXPECT_EQ(run.status, 1);
}

TEST(ToolCat, AllShowsEveryCopyHighestPriorityFirst) {
  std::string device = kSampleDevice;
  ToolRun run = InImage(device, {"cat", "--all", "xml/demo_features.xml"});
  // From the second copy on, a header has an empty line before it. The slots jump from 6 to 2
  // because those between hold no copy, and cat does not mention them.
  EXPECT_EQ(run.out, "# every copy, highest priority first: the one marked effective takes effect\n"
                     "# /data/cota/xml/demo_features.xml (slot 6, effective)\n" +
                         ReadFile(device + "/data/cota/xml/demo_features.xml") +
                         "\n# /odm/etc/xml/demo_features.xml (slot 2, overridden)\n" +
                         ReadFile(device + "/odm/etc/xml/demo_features.xml") +
                         "\n# /vendor/etc/xml/demo_features.xml (slot 1, overridden)\n" +
                         ReadFile(device + "/vendor/etc/xml/demo_features.xml") +
                         "\n# /system/global/xml/demo_features.xml (slot 0, overridden)\n" +
                         ReadFile(device + "/system/global/xml/demo_features.xml"));
  EXPECT_EQ(run.status, 0);
  json copies = RunJson(device, {"cat", "--all", "xml/demo_features.xml"}).at("copies");
  ASSERT_EQ(copies.size(), 4u);
  std::vector<int> slots;
  for (const json& copy : copies) slots.push_back(copy.at("slot"));
  EXPECT_EQ(slots, (std::vector<int>{6, 2, 1, 0}));
  EXPECT_EQ(copies[0].at("path"), LibraryAnswer(device, "xml/demo_features.xml"));
  EXPECT_EQ(copies[3].at("content"), ReadFile(device + "/system/global/xml/demo_features.xml"));

  // Copies that are no regular file keep their place, with nothing below the header.
  KindsImage kinds;
  run = InImage(kinds.path(), {"cat", "--all", "dangle.conf"});
  // The dead link keeps its place in the order, with the reason in its header, but the mark
  // effective goes to the copy further down. The status is 0 because a copy does take effect.
  EXPECT_EQ(run.out, "# every copy, highest priority first: the one marked effective takes effect\n"
                     "# /high/dangle.conf (slot 2, dangling, link to nothing)\n"
                     "\n# /low/dangle.conf (slot 0, effective)\nlow\n");
  EXPECT_EQ(run.status, 0);
}

TEST(ToolCat, RefusesContentThatIsNotTextUnlessAskedFor) {
  DeviceImage image;
  image.Write(kPolicyFile, "/etc");
  const std::string bytes("\x00\x01\x02 \x1b[31m\xff", 10);
  image.Write("etc/blob.bin", bytes);
  ToolRun run = InImage(image.path(), {"cat", "blob.bin"});
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "veltocust: /etc/blob.bin is not text (10 bytes): --binary shows it byte for byte\n");
  EXPECT_EQ(run.status, 2);
  run = InImage(image.path(), {"cat", "--binary", "blob.bin"});
  EXPECT_EQ(run.out, "# /etc/blob.bin\n" + bytes + "\n");
  EXPECT_EQ(run.status, 0);
  json shown = RunJson(image.path(), {"cat", "--binary", "blob.bin"}).at("copies")[0];
  EXPECT_EQ(shown.at("text"), false);
  EXPECT_EQ(shown.at("content"), nullptr);
  EXPECT_EQ(shown.at("base64"), "AAECIBtbMzFt/w==");  // base64 of the same ten bytes
  // A directory that takes effect has no content to show.
  KindsImage kinds;
  run = InImage(kinds.path(), {"cat", "shadow.conf"});
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "veltocust: /high/shadow.conf is a directory: it has no content to show\n");
  EXPECT_EQ(run.status, 2);
}

// A refusal is the whole answer: with --all too, one copy refused among
// others leaves stdout empty, so that no script takes the rest for all.
TEST(ToolCat, OneCopyRefusedAmongOthersLeavesStdoutEmpty) {
  DeviceImage image;
  image.Write(kPolicyFile, "/low:/mid:/high");
  image.Write("low/blob.bin", "low\n");
  image.Write("mid/blob.bin", std::string("\x00mid", 4));
  image.Write("high/blob.bin", "high\n");
  ToolRun run = InImage(image.path(), {"cat", "--all", "blob.bin"});
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "veltocust: /mid/blob.bin is not text (4 bytes): --binary shows it byte for byte\n");
  EXPECT_EQ(run.status, 2);
  int status = 0;
  json copies = RunJson(image.path(), {"cat", "--all", "blob.bin"}, &status).at("copies");
  EXPECT_EQ(status, 2);
  ASSERT_EQ(copies.size(), 3u);
  EXPECT_EQ(copies[1].at("problem"), "not text");
  EXPECT_EQ(copies[0].at("content"), "high\n");
  run = InImage(image.path(), {"cat", "--all", "--binary", "blob.bin"});
  EXPECT_EQ(run.out, "# every copy, highest priority first: the one marked effective takes effect\n"
                     "# /high/blob.bin (slot 2, effective)\nhigh\n"
                     "\n# /mid/blob.bin (slot 1, overridden)\n" + std::string("\x00mid\n", 5) +
                     "\n# /low/blob.bin (slot 0, overridden)\nlow\n");
  EXPECT_EQ(run.status, 0);
}

// ---- download --explain ----

constexpr const char* kDownloadExplained =
    "get_download_cfg_file: the candidates in its order; a later copy replaces the choice only when its version "
    "folds to a greater number, so on a tie the earlier stays\n"
    "slot  path                                  exists  version.txt                         version  folded\n"
    "para  /data/cota/para/apn/apns-conf.xml     yes     /data/cota/para/apn/version.txt     1.2.0    1002000\n"
    "0     /system/global/apn/apns-conf.xml      no      /system/global/apn/version.txt      -        -\n"
    "1     /vendor/etc/apn/apns-conf.xml         yes     /vendor/etc/apn/version.txt         1.10.0   1010000\n"
    "2     /odm/etc/apn/apns-conf.xml            yes     /odm/etc/apn/version.txt            1.10.0   1010000\n"
    "3     /odm/cust/etc/apn/apns-conf.xml       no      /odm/cust/etc/apn/version.txt       -        -\n"
    "4     /cust/cotalite/etc/apn/apns-conf.xml  no      /cust/cotalite/etc/apn/version.txt  -        -\n"
    "5     /cust/ecota/etc/apn/apns-conf.xml     no      /cust/ecota/etc/apn/version.txt     -        -\n"
    "6     /data/cota/apn/apns-conf.xml          no      /data/cota/apn/version.txt          -        -\n"
    "\n"
    "/data/cota/para/apn/apns-conf.xml: the first copy that exists, the choice without a comparison\n"
    "/vendor/etc/apn/apns-conf.xml (1010000) against /data/cota/para/apn/apns-conf.xml (1002000): replaced the "
    "choice\n"
    "/odm/etc/apn/apns-conf.xml (1010000) against /vendor/etc/apn/apns-conf.xml (1010000): the choice kept on a "
    "tie\n"
    "chosen: /vendor/etc/apn/apns-conf.xml, version 1.10.0\n";

// The folded numbers fit a weight of 1000 per part: 1.2.0 gives 1002000 and 1.10.0 gives 1010000.
// The vendor copy thus beats the first choice, 10 being greater than 2, and the odm copy with the
// same number does not replace it, as a tie keeps the earlier one.
TEST(ToolDownloadExplain, ShowsAReplacementAndATieOnTheSampleDevice) {
  ToolRun run = InImage(kSampleDevice, {"download", "--explain", "apn", "apn/apns-conf.xml"});
  EXPECT_EQ(run.out, kDownloadExplained);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);

  // The vendor variant passes over /data/cota, and its baseline stays.
  run = InImage(kSampleDevice, {"download", "--vendor", "--explain", "apn", "apn/apns-conf.xml"});
  EXPECT_NE(run.out.find("\n6     /data/cota/apn/apns-conf.xml              skipped  /data/cota/apn/version.txt     "
                         "         -        -\n"),
            std::string::npos)
      << run.out;
  // Here the first choice is version 2.0.0, or 2000000, and 1010000 does not exceed it, so it is
  // kept as newer and not on a tie. The path in /data/cota is shown as skipped, which is not the
  // same as one looked for and missing.
  EXPECT_NE(run.out.find("/odm/etc/apn/apns-conf.xml (1010000) against /data/vendor/cota/para/apn/apns-conf.xml "
                         "(2000000): the choice kept as newer\n"
                         "chosen: /data/vendor/cota/para/apn/apns-conf.xml, version 2.0.0\n"),
            std::string::npos)
      << run.out;
}

// The folded numbers are those of the library's own "compare version"
// lines, in the order it made the comparisons, and the choice is its record.
TEST(ToolDownloadExplain, TheNumbersAreTheLibrarysOwn) {
  for (bool vendor : {false, true}) {
    SCOPED_TRACE(vendor ? "vendor" : "system");
    std::vector<std::string> args{"-vv", "download", "apn", "apn/apns-conf.xml"};
    if (vendor) args.push_back("--vendor");
    ToolRun logged = InImage(kSampleDevice, args);
    std::vector<std::pair<long long, long long>> lines;
    std::istringstream said(logged.err);
    for (std::string line; std::getline(said, line);) {
      long long candidate = 0;
      long long current = 0;
      // Only lines in which both numbers are read count as comparisons; other log lines give fewer
      // than 2 and are passed over. version1 is the candidate and version2 the current choice, the
      // same order as in the pairs.
      if (std::sscanf(line.c_str(), "[I] compare version version1 = %lld, version2 = %lld", &candidate, &current) == 2) {
        lines.emplace_back(candidate, current);
      }
    }
    // Three copies exist in either variant, and the first is chosen without a comparison, which
    // leaves two.
    ASSERT_EQ(lines.size(), 2u);
    // Removes -vv, the first argument: RunJson expects an empty stderr, and the library's log
    // would fill it.
    args.erase(args.begin());
    args.push_back("--explain");
    json told = RunJson(kSampleDevice, args);
    json comparisons = told.at("comparisons");
    ASSERT_EQ(comparisons.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(comparisons[i].at("candidate_number"), lines[i].first);
      EXPECT_EQ(comparisons[i].at("current_number"), lines[i].second);
    }
    // The second candidate, /odm/etc, has the number 1010000 in both variants. It meets an equal
    // vendor copy in the system variant, and 2000000 in the vendor variant.
    EXPECT_EQ(comparisons[1].at("outcome"), vendor ? "kept-as-newer" : "kept-on-tie");
    // RunJson adds --json itself, so the repeated --json in the system case just fills the place
    // that --vendor takes in the other. The plain download must then agree with the explained one.
    json plain = RunJson(kSampleDevice, {vendor ? "--vendor" : "--json", "download", "apn", "apn/apns-conf.xml"});
    EXPECT_EQ(told.at("path"), plain.at("path"));
    EXPECT_EQ(told.at("version"), plain.at("version"));
  }
}

// Why a copy has no version, and which versions did not fold, are read from
// the library's own error lines while it reads each copy's version.txt:
// each kind of line gives its own words.
TEST(ToolDownloadExplain, SaysWhyACopyHasNoVersionFromTheLibrarysLines) {
  struct VersionCase {
    const char* dir;
    const char* versionFile;  // null: none; "/": a folder
    const char* problem;      // null: the library read a version
  };
  const VersionCase kCases[] = {
      {"folder", "/", "version.txt cannot be read (Is a directory)"},
      {"absent", nullptr, "version.txt is missing"},
      {"no-line", "# made by hand\n", "version.txt has no \"version\" line"},
      {"word", "version=abc\n", nullptr},
      {"number", "version=2.0\n", nullptr},
  };
  DeviceImage image;
  std::filesystem::permissions(image.path(), std::filesystem::perms(0755));
  std::string policy;
  for (const VersionCase& c : kCases) {
    std::string dir = std::string(c.dir) + "/apn";
    policy += std::string(policy.empty() ? "/" : ":/") + c.dir;
    image.Write(dir + "/f.xml", c.dir);
    if (c.versionFile == nullptr) continue;
    if (std::string(c.versionFile) == "/") {
      image.MakeDir(dir + "/version.txt");
    } else {
      image.Write(dir + "/version.txt", c.versionFile);
    }
  }
  image.Write(kPolicyFile, policy);
  json told = RunJson(image.path(), {"download", "--explain", "apn", "apn/f.xml"});
  json candidates = told.at("candidates");
  ASSERT_EQ(candidates.size(), std::size(kCases) + 1);  // and the COTA parameter directory's
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(kCases[i].dir);
    const json& copy = candidates[i + 1];
    EXPECT_EQ(copy.at("version_problem"), kCases[i].problem != nullptr ? json(kCases[i].problem) : json());
  }
  EXPECT_EQ(told.at("path"), "/number/apn/f.xml");
  // "abc" does not fold: the library says so, and lint names it.
  ToolRun lint = InImage(image.path(), {"lint", "--paths", "device"});
  EXPECT_NE(lint.out.find("/word/apn/version.txt:1: warning: version abc has no digits to fold: the library cannot "
                          "fold it and counts it as 0;"),
            std::string::npos)
      << lint.out;

  // A version.txt the tool's user may not open.
  image.Write("number/apn/version.txt", "version=2.0\n");
  RunOptions options;
  MakeUnreadable(image.path() + "/number/apn/version.txt", options);
  ToolRun unreadable = RunTool({"--root", image.path(), "--json", "download", "--explain", "apn", "apn/f.xml"},
                               options);
  ASSERT_TRUE(json::accept(unreadable.out)) << unreadable.out << unreadable.err;
  EXPECT_EQ(json::parse(unreadable.out).at("candidates").back().at("version_problem"),
            "version.txt is unreadable (Permission denied)");
}

// ---- compare ----

// The last line of compare's text without --content.
constexpr const char* kBytesNotCompared =
    "bytes not compared: a copy that keeps its place but changes its bytes is not counted (--content compares them)\n";

// Two images that differ in one layer, /data/cota.
struct TwoImages {
  DeviceImage before;
  DeviceImage after;
  TwoImages() {
    // The lower layers are the same in both images, so each difference comes from /data/cota, the
    // highest slot. kept.xml is there to show that a path with the same copy on both sides is not
    // listed.
    for (const DeviceImage* image : {&before, &after}) {
      image->Write(kPolicyFile, "/system/etc:/vendor/etc:/data/cota");
      image->Write("system/etc/xml/a.xml", "system");
      image->Write("vendor/etc/xml/a.xml", "vendor");
      image->Write("vendor/etc/xml/kept.xml", "vendor");
      image->Write("vendor/etc/apn/apns.xml", "vendor");
      image->Write("vendor/etc/apn/version.txt", "version=1.0.0\n");
    }
    before.Write("data/cota/xml/gone.xml", "cota");
    // a.xml also lies in /vendor/etc, so this copy takes over and the path counts as moved.
    // new.xml has no copy in the first image and counts as appeared, and gone.xml from that image
    // counts as disappeared.
    after.Write("data/cota/xml/a.xml", "cota");
    after.Write("data/cota/xml/new.xml", "cota");
    after.Write("data/cota/apn/apns.xml", "cota");
    // 1.1.0 is newer than the 1.0.0 in /vendor/etc. The download's choice therefore moves together
    // with the copies that take effect.
    after.Write("data/cota/apn/version.txt", "version=1.1.0\n");
  }
};

TEST(ToolCompare, NamesWhatChangesBetweenTwoImages) {
  TwoImages images;
  // The first --root is the view before and the second the view after.
  ToolRun run = RunTool({"--root", images.before.path(), "--root", images.after.path(), "compare"});
  EXPECT_EQ(run.out, "before: --root " + images.before.path() + "\nafter:  --root " + images.after.path() +
                         "\n"
                         "the copy that takes effect, before -> after:\n"
                         "apn/apns.xml: /vendor/etc/apn/apns.xml -> /data/cota/apn/apns.xml\n"
                         "apn/version.txt: /vendor/etc/apn/version.txt -> /data/cota/apn/version.txt\n"
                         "xml/a.xml: /vendor/etc/xml/a.xml -> /data/cota/xml/a.xml\n"
                         "xml/gone.xml: /data/cota/xml/gone.xml -> (none)\n"
                         "xml/new.xml: (none) -> /data/cota/xml/new.xml\n"
                         "download apn (system): /vendor/etc/apn (version 1.0.0) -> /data/cota/apn (version 1.1.0)\n"
                         "5 paths change (3 moved, 1 appeared, 1 disappeared), 1 download\n" +
                         kBytesNotCompared);
  EXPECT_EQ(run.err, "");
  // As with diff, status 1 means that something changes and 0 that nothing does. The five paths
  // are three moved, one appeared and one disappeared; the download is counted on its own.
  EXPECT_EQ(run.status, 1);

  // The word xml limits the comparison to paths below that folder, which leaves out the two apn
  // files and the download: one path is moved instead of three, and downloads is empty.
  json told = RunJson(images.before.path(), {"--root", images.after.path(), "compare", "xml"});
  json want = json::parse(R"({"before": {"root": "", "mounts": [], "policy_file": null},
      "after": {"root": "", "mounts": [], "policy_file": null}, "type": "config", "subdir": "xml", "content": false,
      "policy": [], "changes": [
        {"path": "xml/a.xml", "change": "moved", "before": "/vendor/etc/xml/a.xml", "after": "/data/cota/xml/a.xml"},
        {"path": "xml/gone.xml", "change": "disappeared", "before": "/data/cota/xml/gone.xml", "after": null},
        {"path": "xml/new.xml", "change": "appeared", "before": null, "after": "/data/cota/xml/new.xml"}],
      "downloads": [], "kept": [], "counts": {"moved": 1, "appeared": 1, "disappeared": 1, "changed": 0, "downloads": 0}})");
  // The folders are made afresh for each run, so their names are put into the expected object here
  // in place of the empty strings.
  want["before"]["root"] = images.before.path();
  want["after"]["root"] = images.after.path();
  EXPECT_EQ(told, want);
  // Every change's copy after is the library's answer in that image.
  for (const json& change : told.at("changes")) {
    EXPECT_EQ(change.at("after"), LibraryAnswer(images.after.path(), change.at("path")));
    EXPECT_EQ(change.at("before"), LibraryAnswer(images.before.path(), change.at("path")));
  }

  // The same root on both sides must give no change. The note about bytes still appears, since the
  // run did not compare them.
  run = RunTool({"--root", images.before.path(), "--root", images.before.path(), "compare"});
  EXPECT_EQ(run.out, "before: --root " + images.before.path() + "\nafter:  --root " + images.before.path() +
                         "\nthe copy that takes effect, before -> after:\nnothing changes\n" + kBytesNotCompared);
  EXPECT_EQ(run.status, 0);
}

// What a COTA live-update policy that moves /vendor/etc above /odm/etc would change.
// Only a version changes: every path keeps its copy, and the download is
// still a change (status 1); a version that changes in a copy that stays
// unchosen is none.
TEST(ToolCompare, AVersionAloneIsAChangeOfTheDownload) {
  // Builds an image with one download folder, apn, in two layers. The first version goes to
  // /system/etc and the second to /vendor/etc, which lies above it and has the higher version in
  // each call below.
  auto device = [](const DeviceImage& image, const char* systemVersion, const char* vendorVersion) {
    image.Write(kPolicyFile, "/system/etc:/vendor/etc");
    image.Write("system/etc/apn/version.txt", std::string("version=") + systemVersion + "\n");
    image.Write("vendor/etc/apn/version.txt", std::string("version=") + vendorVersion + "\n");
  };
  DeviceImage before, newer, lowerOnly;
  device(before, "1.0.0", "2.0.0");
  device(newer, "1.0.0", "2.1.0");
  // The lower copy goes from 1.0.0 to 1.5.0 and stays below 2.0.0. The choice and its version are
  // the same as before, so compare must report nothing and return 0.
  device(lowerOnly, "1.5.0", "2.0.0");
  ToolRun run = RunTool({"--root", before.path(), "--root", newer.path(), "compare"});
  EXPECT_EQ(run.out, "before: --root " + before.path() + "\nafter:  --root " + newer.path() +
                         "\nthe copy that takes effect, before -> after:\n"
                         "download apn (system): /vendor/etc/apn (version 2.0.0) -> /vendor/etc/apn (version 2.1.0)\n"
                         "0 paths change (0 moved, 0 appeared, 0 disappeared), 1 download\n" +
                         kBytesNotCompared);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 1);
  json told = RunJson(before.path(), {"--root", newer.path(), "compare"});
  // No path has another copy than before, since version.txt comes from /vendor/etc on both sides.
  // The change shows in downloads alone, with equal paths and different versions.
  EXPECT_EQ(told.at("changes"), json::array());
  EXPECT_EQ(told.at("downloads"), json::parse(R"([{"folder": "apn", "variant": "system",
      "before": {"path": "/vendor/etc/apn", "version": "2.0.0"},
      "after": {"path": "/vendor/etc/apn", "version": "2.1.0"}, "cause": null}])"));
  EXPECT_EQ(told.at("counts").at("downloads"), 1);

  run = RunTool({"--root", before.path(), "--root", lowerOnly.path(), "compare"});
  EXPECT_EQ(run.out, "before: --root " + before.path() + "\nafter:  --root " + lowerOnly.path() +
                         "\nthe copy that takes effect, before -> after:\nnothing changes\n" + kBytesNotCompared);
  EXPECT_EQ(run.status, 0);
}

TEST(ToolCompare, APolicyFileThatMovesOneDirectory) {
  DeviceImage image;
  image.Write(kPolicyFile, "/system/etc:/vendor/etc:/odm/etc");
  image.Write("system/etc/a.xml", "system");
  image.Write("vendor/etc/a.xml", "vendor");
  image.Write("odm/etc/a.xml", "odm");
  image.Write("vendor/etc/b.xml", "vendor");
  image.Write("system/etc/c.xml", "system");
  image.Write("odm/etc/c.xml", "odm");
  DeviceImage host;
  host.Write("new.cfg", "/system/etc:/odm/etc:/vendor/etc");
  std::string policy = host.path() + "/new.cfg";
  // With a single --root both views use that image, and the policy file is put over it in the
  // second view only. The header names it beside the root for that reason.
  ToolRun run = RunTool({"--root", image.path(), "compare", "--policy-file", policy});
  EXPECT_EQ(run.out, "before: --root " + image.path() + "\nafter:  --root " + image.path() + ", with --policy-file " +
                         policy +
                         " as /data/cota/cota_cfg/cust_policy_dirs.cfg\n"
                         "the copy that takes effect, before -> after:\n"
                         "a.xml: /odm/etc/a.xml -> /vendor/etc/a.xml\n"
                         "1 path changes (1 moved, 0 appeared, 0 disappeared), 0 downloads\n" +
                         kBytesNotCompared);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 1);
  // The policy reached the library where it reads it: the view with it is a view of the library.
  run = RunTool({"--root", image.path(), "-vv", "compare", "--policy-file", policy});
  EXPECT_NE(run.err.find("veltocust: view: /data/cota/cota_cfg/cust_policy_dirs.cfg is " + policy +
                         " (--policy-file)\n"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("[I] GetCfgDirRealPolicyValue: cotaLiveUpdatePolicy: /system/etc:/odm/etc:/vendor/etc\n"),
            std::string::npos)
      << run.err;
  // With the vendor data source it lies at the vendor policy path, where the image has none, so that before
  // it the default policy holds: /data/cota is one of its directories, /system/etc is not.
  json told = RunJson(image.path(), {"--data-source", "vendor", "compare", "--policy-file", policy});
  EXPECT_EQ(told.at("after").at("at"), "/data/vendor/cota/cota_cfg/cust_policy_dirs.cfg");
  // Among the changes is the policy file of the image itself: it lies below /data/cota, a
  // directory of the default policy, and so counts as a configuration file there. The new policy
  // does not list /data/cota, and the path disappears.
  EXPECT_EQ(told.at("changes"), json::parse(R"([
      {"path": "a.xml", "change": "moved", "before": "/odm/etc/a.xml", "after": "/vendor/etc/a.xml"},
      {"path": "cota_cfg/cust_policy_dirs.cfg", "change": "disappeared",
       "before": "/data/cota/cota_cfg/cust_policy_dirs.cfg", "after": null}])"));
}

// "What does this COTA package change on this build": one build, without
// and with the package. A map binds to the --root before it; one in both
// views is written after each. The header names each view whole.
TEST(ToolCompare, MapsBindToTheRootBeforeThem) {
  DeviceImage build;
  build.Write(kPolicyFile, "/vendor/etc:/odm/etc:/data/cota");
  build.Write("vendor/etc/xml/a.xml", "vendor");
  build.Write("odm/etc/xml/b.xml", "odm");
  DeviceImage package;
  package.Write("a.xml", "cota");
  DeviceImage odm;
  odm.Write("etc/xml/b.xml", "mapped odm");
  const std::string b = build.path();
  const std::string pkg = "/data/cota/xml=" + package.path();
  const std::string mappedOdm = "/odm=" + odm.path();
  ToolRun run =
      RunTool({"--root", b, "--map", mappedOdm, "--root", b, "--map", mappedOdm, "--map", pkg, "compare", "--content"});
  EXPECT_EQ(run.out, "before: --root " + b + ", --map " + mappedOdm + "\n" +
                         "after:  --root " + b + ", --map " + mappedOdm + ", --map " + pkg + "\n" +
                         "the copy that takes effect, before -> after:\n"
                         "xml/a.xml: /vendor/etc/xml/a.xml -> /data/cota/xml/a.xml, moved (bytes changed: +1 -1)\n"
                         "1 path changes (1 moved, 0 appeared, 0 disappeared, 0 changed), 0 downloads\n")
      << run.err;
  EXPECT_EQ(run.status, 1);
  // The same map after the first --root is the first view's only.
  json told = RunJson(b, {"--map", pkg, "--root", b, "compare"});
  json mapped = json::parse(R"([{"option": "map", "target": "/data/cota/xml", "source": ""}])");
  mapped[0]["source"] = package.path();
  EXPECT_EQ(told.at("before").at("mounts"), mapped);
  EXPECT_EQ(told.at("after").at("mounts"), json::array());
  EXPECT_EQ(told.at("changes").at(0).at("change"), "moved");
  EXPECT_EQ(told.at("changes").at(0).at("before"), "/data/cota/xml/a.xml");
  // The mapped ODM folder is in both views: its b.xml is no change, though the build's own differs.
  run = RunTool({"--root", b, "--map", mappedOdm, "--root", b, "--map", mappedOdm, "compare", "--content"});
  EXPECT_EQ(run.out.substr(run.out.find("after:\n") + 7), "nothing changes\n");
  EXPECT_EQ(run.status, 0);
  // Before either view a map would belong to neither: refused, saying how to write it.
  run = RunTool({"--map", mappedOdm, "--root", b, "--root", b, "compare", "--content"});
  EXPECT_EQ(run.err.substr(0, run.err.find('\n')),
            "veltocust: --map " + mappedOdm +
                " comes before either view of compare: write it after the --root or --image SUPER whose view it "
                "belongs to (after each, for both)");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.status, 2);
}

// A command of one view, and compare with --policy-file, take every view
// option as that view's wherever it stands: a map before the --root is
// the root's.
TEST(ToolCompare, OneViewTakesItsOptionsInAnyOrder) {
  DeviceImage build;
  build.Write(kPolicyFile, "/vendor/etc:/odm/etc");
  build.Write("odm/etc/xml/b.xml", "odm");
  DeviceImage odm;
  odm.Write("etc/xml/b.xml", "mapped odm");
  DeviceImage host;
  host.Write("new.cfg", "/odm/etc:/vendor/etc\n");
  const std::string mappedOdm = "/odm=" + odm.path();
  const std::vector<std::vector<std::string>> questions = {
      {"cat", "xml/b.xml"}, {"compare", "--content", "--policy-file", host.path() + "/new.cfg"}};
  for (const std::vector<std::string>& question : questions) {
    SCOPED_TRACE(question.front());
    std::vector<std::string> after{"--root", build.path(), "--map", mappedOdm};
    std::vector<std::string> before{"--map", mappedOdm, "--root", build.path()};
    after.insert(after.end(), question.begin(), question.end());
    before.insert(before.end(), question.begin(), question.end());
    ToolRun want = RunTool(after);
    EXPECT_LT(want.status, 2) << want.err;
    EXPECT_NE(want.out.find(question.front() == "cat" ? "mapped odm" : "--map " + mappedOdm), std::string::npos)
        << want.out;
    ToolRun got = RunTool(before);
    EXPECT_EQ(got.out, want.out);
    EXPECT_EQ(got.err, want.err);
    EXPECT_EQ(got.status, want.status);
  }
}

// Causes beside their effects: a COTA package whose apn copy takes effect
// while the download selection keeps the build's own, since 2.2 folds below
// 2.1.0; a policy file whose last entry ends with a line feed.
TEST(ToolCompare, SaysWhyAChoiceAndTheCopiesThatTakeEffectPartWays) {
  DeviceImage build;
  build.Write(kPolicyFile, "/vendor/etc:/cust_spec:/data/cota");
  build.Write("cust_spec/apn/apns.xml", "build");
  // The versions have different shapes. With a weight of 1000 per part, 2.1.0 folds to 2 * 1000000
  // + 1 * 1000 = 2001000, but 2.2 has two parts and folds to 2 * 1000 + 2 = 2002. The seemingly
  // newer package therefore loses.
  build.Write("cust_spec/apn/version.txt", "version=2.1.0\n");
  DeviceImage package;
  package.Write("apns.xml", "package");
  package.Write("version.txt", "version=2.2\n");
  const std::string b = build.path();
  ToolRun run = RunTool({"--root", b, "--root", b, "--map", "/data/cota/apn=" + package.path(), "compare"});
  EXPECT_NE(run.out.find("\napn/apns.xml: /cust_spec/apn/apns.xml -> /data/cota/apn/apns.xml\n"), std::string::npos)
      << run.out;
  // The path lookup goes by slot and the download by version, so the two can choose different
  // layers. This line must explain it with both numbers and name the rule in brackets.
  EXPECT_NE(run.out.find("\ndownload apn (system): stays /cust_spec/apn (version 2.1.0) although /data/cota/apn holds "
                         "2.2 (folds to 2002, below 2001000) [version-shape-mismatch]\n"),
            std::string::npos)
      << run.out;
  // The numbers are the library's own, as download --explain gives them in that view.
  json told = RunJson(b, {"--map", "/data/cota/apn=" + package.path(), "download", "--explain", "apn", "apn"});
  // Searching the whole answer as text is enough here: the test asks whether the same two numbers
  // occur, not where.
  std::string explained = told.dump();
  EXPECT_NE(explained.find("2002"), std::string::npos) << explained;
  EXPECT_NE(explained.find("2001000"), std::string::npos) << explained;

  DeviceImage host;
  // The sole difference from the image's own policy is the line feed at the end. It becomes part
  // of the last entry, so "/data/cota" drops and "/data/cota\n" appears, both as entry 2.
  host.Write("new.cfg", "/vendor/etc:/cust_spec:/data/cota\n");
  run = RunTool({"--root", b, "compare", "--policy-file", host.path() + "/new.cfg"});
  EXPECT_NE(run.out.find("\npolicy: entry 2 /data/cota drops\n"
                         "policy: entry 2 \"/data/cota\\n\" appears: it holds a line feed: no directory has that name, "
                         "so it matches nothing (the text ends with a line break) [policy-line-break]\n"
                         "the copy that takes effect, before -> after:\n"),
            std::string::npos)
      << run.out;
  told = RunJson(b, {"compare", "--policy-file", host.path() + "/new.cfg"});
  // Element 0 is the entry that drops and element 1 the one that appears. JSON keeps the line feed
  // as part of the entry.
  EXPECT_EQ(told.at("policy").at(1).at("entry"), "/data/cota\n");
  EXPECT_EQ(told.at("policy").at(1).at("change"), "appears");
}

// Two builds whose copies keep their places, some with other bytes.
struct EditedInPlace {
  DeviceImage before;
  DeviceImage after;
  EditedInPlace() {
    std::string manyLines;
    // 20001 lines of 2 bytes make 40002 bytes: small in size, yet one line more than --diff
    // compares.
    for (int i = 0; i < 20001; ++i) manyLines += "l\n";
    for (const DeviceImage* image : {&before, &after}) {
      image->Write(kPolicyFile, "/vendor/etc:/odm/etc");
      image->Write("vendor/etc/same.xml", "same\n");
      image->Write("odm/etc/audio.xml", "<a>\n<b>1</b>\n<c/>\n</a>\n");
      image->Write("vendor/etc/hidden.xml", "hidden");  // hidden by the ODM copy: its edit changes nothing
      image->Write("odm/etc/hidden.xml", "odm");
      image->Write("odm/etc/long.txt", manyLines);
      // The same bytes, once written out and once as a hole.
      image->Write("odm/etc/zeros.img", "x");
    }
    // One digit changes, so both versions have 23 bytes. A comparison by size alone would miss
    // this edit.
    after.Write("odm/etc/audio.xml", "<a>\n<b>2</b>\n<c/>\n</a>\n");
    before.Write("odm/etc/blob.bin", std::string("\x00\x01", 2));
    after.Write("odm/etc/blob.bin", std::string("\x00\x01\x02", 3));
    after.Write("vendor/etc/hidden.xml", "other");
    after.Write("odm/etc/long.txt", manyLines + "l\n");
    before.Write("odm/etc/zeros.img", "x" + std::string(1 << 20, '\0'));
    // The file holds just "x" from the loop above, and truncate extends it to 1 + 1048576 bytes.
    // The added part reads as zeros, so it equals the copy written out in the other image, and
    // compare must not list it.
    EXPECT_EQ(truncate((after.path() + "/odm/etc/zeros.img").c_str(), 1 + (1 << 20)), 0);
  }
};

TEST(ToolCompare, ContentNamesCopiesThatKeepTheirPlaceButChangeTheirBytes) {
  EditedInPlace images;
  std::vector<std::string> args{"--root", images.before.path(), "--root", images.after.path(), "compare", "--content"};
  ToolRun run = RunTool(args);
  std::string header = "before: --root " + images.before.path() + "\nafter:  --root " + images.after.path() +
                       "\nthe copy that takes effect, before -> after:\n";
  EXPECT_EQ(run.out, header +
                         "audio.xml: /odm/etc/audio.xml -> /odm/etc/audio.xml, changed (+1 -1)\n"
                         "blob.bin: /odm/etc/blob.bin -> /odm/etc/blob.bin, changed (2 bytes -> 3 bytes)\n"
                         "long.txt: /odm/etc/long.txt -> /odm/etc/long.txt, changed (40002 bytes -> 40004 bytes)\n"
                         "3 paths change (0 moved, 0 appeared, 0 disappeared, 3 changed), 0 downloads\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 1);

  // --diff: the hunks of text within delta's limits, and why there are none for the others.
  args.back() = "--diff";
  run = RunTool(args);
  EXPECT_EQ(run.out, header +
                         "audio.xml: /odm/etc/audio.xml -> /odm/etc/audio.xml, changed (+1 -1)\n"
                         "--- /odm/etc/audio.xml (before)\n"
                         "+++ /odm/etc/audio.xml (after)\n"
                         "@@ -1,4 +1,4 @@\n"
                         " <a>\n"
                         "-<b>1</b>\n"
                         "+<b>2</b>\n"
                         " <c/>\n"
                         " </a>\n"
                         "blob.bin: /odm/etc/blob.bin -> /odm/etc/blob.bin, changed (2 bytes -> 3 bytes)\n"
                         "Binary files /odm/etc/blob.bin (before) and /odm/etc/blob.bin (after) differ\n"
                         "long.txt: /odm/etc/long.txt -> /odm/etc/long.txt, changed (40002 bytes -> 40004 bytes)\n"
                         "(no diff: /odm/etc/long.txt (before) has 20001 lines, more than the 20000 --diff compares)\n"
                         "3 paths change (0 moved, 0 appeared, 0 disappeared, 3 changed), 0 downloads\n");
  EXPECT_EQ(run.status, 1);

  json told = RunJson(images.before.path(), {"--root", images.after.path(), "compare", "--content", "--diff"});
  EXPECT_EQ(told.at("content"), true);
  EXPECT_EQ(told.at("counts").at("changed"), 3);
  EXPECT_EQ(told.at("changes").at(0), json::parse(R"({"path": "audio.xml", "change": "changed",
      "before": "/odm/etc/audio.xml", "after": "/odm/etc/audio.xml", "size_before": 23, "size_after": 23,
      "added": 1, "removed": 1,
      "diff": "--- /odm/etc/audio.xml (before)\n+++ /odm/etc/audio.xml (after)\n@@ -1,4 +1,4 @@\n <a>\n-<b>1</b>\n+<b>2</b>\n <c/>\n </a>\n"})"));
  EXPECT_EQ(told.at("changes").at(1).at("added"), nullptr);
  EXPECT_EQ(told.at("changes").at(1).at("size_after"), 3);

  // A view compared with itself: nothing changes, whatever --content reads.
  run = RunTool({"--root", images.after.path(), "--root", images.after.path(), "compare", "--content"});
  EXPECT_EQ(run.out.substr(run.out.find("after:\n") + 7), "nothing changes\n");
  EXPECT_EQ(run.status, 0);
}

// A change's line counts the lines it adds and removes, either of them
// none; and a file whose hole ends inside one of the blocks the content is
// read in holds the same bytes as the file written out.
TEST(ToolCompare, ContentCountsAddedAndRemovedLinesAndReadsAHoleAsItsZeros) {
  DeviceImage before, after;
  for (const DeviceImage* image : {&before, &after}) image->Write(kPolicyFile, "/odm/etc");
  before.Write("odm/etc/grows.xml", "<a>\n</a>\n");
  after.Write("odm/etc/grows.xml", "<a>\n<b/>\n<c/>\n</a>\n");
  before.Write("odm/etc/shrinks.xml", "<a>\n<b/>\n</a>\n");
  after.Write("odm/etc/shrinks.xml", "<a>\n</a>\n");
  // "x", zeros, then "tail" at byte 40000: 16384-byte blocks, the hole from
  // the first 4096 bytes to the 4096 before the tail.
  constexpr off_t kTailAt = 40000;
  before.Write("odm/etc/holes.img", "x" + std::string(kTailAt - 1, '\0') + "tail");
  after.Write("odm/etc/holes.img", "x");
  int fd = open((after.path() + "/odm/etc/holes.img").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, "tail", 4, kTailAt), 4);
  close(fd);
  ASSERT_EQ(ReadFile(after.path() + "/odm/etc/holes.img"), ReadFile(before.path() + "/odm/etc/holes.img"));
  ToolRun run = RunTool({"--root", before.path(), "--root", after.path(), "compare", "--content"});
  EXPECT_EQ(run.out.substr(run.out.find("after:\n") + 7),
            "grows.xml: /odm/etc/grows.xml -> /odm/etc/grows.xml, changed (+2 -0)\n"
            "shrinks.xml: /odm/etc/shrinks.xml -> /odm/etc/shrinks.xml, changed (+0 -1)\n"
            "2 paths change (0 moved, 0 appeared, 0 disappeared, 2 changed), 0 downloads\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 1);
  json told = RunJson(before.path(), {"--root", after.path(), "compare", "--content"});
  ASSERT_EQ(told.at("changes").size(), 2u) << told;
  EXPECT_EQ(told.at("changes").at(0).at("added"), 2);
  EXPECT_EQ(told.at("changes").at(0).at("removed"), 0);
  EXPECT_EQ(told.at("changes").at(1).at("added"), 0);
  EXPECT_EQ(told.at("changes").at(1).at("removed"), 1);
}

// Two builds whose copies move from /vendor/etc to /odm/etc, and what
// happens to their bytes on the way: none, lines, a binary's size, a copy
// that becomes a folder, two FIFOs with no bytes to compare; beside them a
// path that appears, one that disappears and one edited in place.
struct MovedCopies {
  DeviceImage before;
  DeviceImage after;
  MovedCopies() {
    for (const DeviceImage* image : {&before, &after}) {
      image->Write(kPolicyFile, "/vendor/etc:/odm/etc");
      image->Write("vendor/etc/same.xml", "<same/>\n");
      image->Write("vendor/etc/edited.xml", "<a>\n<b>1</b>\n</a>\n");
      image->Write("vendor/etc/blob.bin", std::string("\x00\x01", 2));
      image->Write("vendor/etc/dir.conf", "file");
      image->Write("odm/etc/inplace.xml", "<a/>\n");
      EXPECT_EQ(mkfifo((image->path() + "/vendor/etc/pipe.conf").c_str(), 0644), 0);
    }
    before.Write("vendor/etc/gone.xml", "gone");
    after.Write("odm/etc/same.xml", "<same/>\n");
    after.Write("odm/etc/edited.xml", "<a>\n<b>2</b>\n</a>\n");
    after.Write("odm/etc/blob.bin", std::string("\x00\x01\x02", 3));
    after.MakeDir("odm/etc/dir.conf");
    EXPECT_EQ(mkfifo((after.path() + "/odm/etc/pipe.conf").c_str(), 0644), 0);
    after.Write("odm/etc/inplace.xml", "<a/>\n<b/>\n");
    after.Write("odm/etc/new.xml", "new");
  }
};

// A change's key in the text: its relative path, then its copy before and after.
std::string KeyOf(const json& change) {
  auto side = [](const json& copy) { return copy.is_null() ? std::string("(none)") : copy.get<std::string>(); };
  return change.at("path").get<std::string>() + ": " + side(change.at("before")) + " -> " + side(change.at("after"));
}

// The lines between "the copy that takes effect" and the downloads or the count.
std::vector<std::string> ChangeLines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream text(out.substr(out.find("before -> after:\n") + 17));
  for (std::string line; std::getline(text, line);) {
    if (line.rfind("download ", 0) == 0 || line.find(" change (") != std::string::npos ||
        line.find(" changes (") != std::string::npos) {
      break;
    }
    lines.push_back(line);
  }
  return lines;
}

TEST(ToolCompare, ContentSaysWhatAMoveDidToTheBytes) {
  MovedCopies images;
  std::vector<std::string> args{"--root", images.before.path(), "--root", images.after.path(), "compare", "--content"};
  ToolRun run = RunTool(args);
  std::string header = "before: --root " + images.before.path() + "\nafter:  --root " + images.after.path() +
                       "\nthe copy that takes effect, before -> after:\n";
  EXPECT_EQ(run.out,
            header +
                "blob.bin: /vendor/etc/blob.bin -> /odm/etc/blob.bin, moved (bytes changed: 2 bytes -> 3 bytes)\n"
                "dir.conf: /vendor/etc/dir.conf -> /odm/etc/dir.conf, moved (bytes changed: 4 bytes -> no readable "
                "regular file)\n"
                "edited.xml: /vendor/etc/edited.xml -> /odm/etc/edited.xml, moved (bytes changed: +1 -1)\n"
                "gone.xml: /vendor/etc/gone.xml -> (none)\n"
                "inplace.xml: /odm/etc/inplace.xml -> /odm/etc/inplace.xml, changed (+1 -0)\n"
                "new.xml: (none) -> /odm/etc/new.xml\n"
                "pipe.conf: /vendor/etc/pipe.conf -> /odm/etc/pipe.conf, moved (bytes not compared: neither is a "
                "readable regular file)\n"
                "same.xml: /vendor/etc/same.xml -> /odm/etc/same.xml, moved (same bytes)\n"
                "8 paths change (5 moved, 1 appeared, 1 disappeared, 1 changed), 0 downloads\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 1);

  // --diff follows a move whose bytes change with its hunks, as it does a change in place.
  args.back() = "--diff";
  run = RunTool(args);
  EXPECT_NE(run.out.find("edited.xml: /vendor/etc/edited.xml -> /odm/etc/edited.xml, moved (bytes changed: +1 -1)\n"
                         "--- /vendor/etc/edited.xml (before)\n"
                         "+++ /odm/etc/edited.xml (after)\n"
                         "@@ -1,3 +1,3 @@\n"
                         " <a>\n"
                         "-<b>1</b>\n"
                         "+<b>2</b>\n"
                         " </a>\n"
                         "gone.xml: "),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("moved (bytes changed: 2 bytes -> 3 bytes)\n"
                         "Binary files /vendor/etc/blob.bin (before) and /odm/etc/blob.bin (after) differ\n"
                         "dir.conf: "),
            std::string::npos)
      << run.out;
  // Nothing follows the same bytes.
  EXPECT_NE(run.out.find("same.xml: /vendor/etc/same.xml -> /odm/etc/same.xml, moved (same bytes)\n8 paths change"),
            std::string::npos)
      << run.out;

  json told = RunJson(images.before.path(), {"--root", images.after.path(), "compare", "--content", "--diff"});
  std::map<std::string, json> byPath;
  for (const json& change : told.at("changes")) byPath[change.at("path")] = change;
  EXPECT_EQ(byPath["same.xml"], json::parse(R"({"path": "same.xml", "change": "moved",
      "before": "/vendor/etc/same.xml", "after": "/odm/etc/same.xml", "same_bytes": true,
      "size_before": 8, "size_after": 8, "added": null, "removed": null, "diff": null})"));
  EXPECT_EQ(byPath["edited.xml"], json::parse(R"({"path": "edited.xml", "change": "moved",
      "before": "/vendor/etc/edited.xml", "after": "/odm/etc/edited.xml", "same_bytes": false,
      "size_before": 18, "size_after": 18, "added": 1, "removed": 1,
      "diff": "--- /vendor/etc/edited.xml (before)\n+++ /odm/etc/edited.xml (after)\n@@ -1,3 +1,3 @@\n <a>\n-<b>1</b>\n+<b>2</b>\n </a>\n"})"));
  EXPECT_EQ(byPath["blob.bin"].at("same_bytes"), false);
  EXPECT_EQ(byPath["blob.bin"].at("added"), nullptr);
  EXPECT_EQ(byPath["blob.bin"].at("size_after"), 3);
  EXPECT_EQ(byPath["dir.conf"].at("size_after"), nullptr);
  EXPECT_EQ(byPath["pipe.conf"].at("same_bytes"), nullptr);
  EXPECT_EQ(byPath["inplace.xml"].count("same_bytes"), 0u);  // a change in place keeps its keys
  EXPECT_EQ(byPath["new.xml"], json::parse(R"({"path": "new.xml", "change": "appeared", "before": null,
      "after": "/odm/etc/new.xml"})"));
  EXPECT_EQ(told.at("counts"), json::parse(R"({"moved": 5, "appeared": 1, "disappeared": 1, "changed": 1,
      "downloads": 0})"));

  // Without --content a move says nothing of its bytes, and its JSON holds none of them.
  run = RunTool({"--root", images.before.path(), "--root", images.after.path(), "compare"});
  EXPECT_NE(run.out.find("\nsame.xml: /vendor/etc/same.xml -> /odm/etc/same.xml\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("bytes"), run.out.rfind(kBytesNotCompared)) << run.out;
  told = RunJson(images.before.path(), {"--root", images.after.path(), "compare"});
  for (const json& change : told.at("changes")) EXPECT_EQ(change.count("same_bytes"), 0u) << change;
}

// Every line of the changes is keyed alike: the relative path, then the
// copy before and after, in the order of --json's changes; with --content
// too, and on the sample devices.
TEST(ToolCompare, EveryLineOfTheChangesIsKeyedByPathThenBothCopies) {
  MovedCopies images;
  const std::string examples = std::filesystem::path(kSampleDevice).parent_path().string();
  struct Case {
    std::string before, after;
    bool content;
  };
  for (const Case& c : {Case{images.before.path(), images.after.path(), false},
                        Case{images.before.path(), images.after.path(), true},
                        Case{examples + "/device", examples + "/broken-device", true},
                        Case{examples + "/broken-device", examples + "/device", false}}) {
    SCOPED_TRACE(c.before + " -> " + c.after + (c.content ? " --content" : ""));
    std::vector<std::string> args{"--root", c.before, "--root", c.after, "compare"};
    if (c.content) args.push_back("--content");
    ToolRun run = RunTool(args);
    args.insert(args.begin(), "--json");
    ToolRun asJson = RunTool(args);
    ASSERT_TRUE(json::accept(asJson.out)) << asJson.out;
    json changes = json::parse(asJson.out).at("changes");
    std::vector<std::string> lines = ChangeLines(run.out);
    ASSERT_EQ(lines.size(), changes.size()) << run.out;
    ASSERT_FALSE(lines.empty());
    for (size_t i = 0; i < lines.size(); ++i) {
      std::string key = KeyOf(changes[i]);
      EXPECT_EQ(lines[i].substr(0, key.size()), key);
      std::string rest = lines[i].substr(std::min(key.size(), lines[i].size()));
      EXPECT_TRUE(rest.empty() || rest.rfind(", moved (", 0) == 0 || rest.rfind(", changed (", 0) == 0) << lines[i];
    }
  }
}

TEST(ToolCompare, KeepsEveryByteOfAPathAndSaysWhenAViewCannotBeUsed) {
  TwoImages images;
  // A valid two-byte UTF-8 character is followed by 0xff, which UTF-8 never uses. The name thus
  // tests both what may be shown as it is and what may not.
  images.after.Write("data/cota/caf\xc3\xa9\xff.xml", "cota");
  json told = RunJson(images.before.path(), {"--root", images.after.path(), "compare"});
  json appeared;
  for (const json& change : told.at("changes")) {
    // The image also has new.xml as an appeared path, so that one is left out to find the entry
    // with the odd name.
    if (change.at("change") == "appeared" && change.at("after") != "/data/cota/xml/new.xml") appeared = change;
  }
  // U+FFFD in JSON for the stray byte.
  EXPECT_EQ(appeared.value("path", json()), "caf\xc3\xa9\xef\xbf\xbd.xml") << told;
  ToolRun run = RunTool({"--root", images.before.path(), "--root", images.after.path(), "compare"});
  // The text form can keep the exact byte: it quotes the path and writes the stray byte as \xff,
  // while the valid character before it stays readable.
  EXPECT_NE(run.out.find("\"caf\xc3\xa9\\xff.xml\": (none) -> \"/data/cota/caf\xc3\xa9\\xff.xml\"\n"),
            std::string::npos)
      << run.out;

  run = RunTool({"--root", images.before.path(), "--root", images.before.path() + "/missing", "compare"});
  // No header for the first view may come out before the second is found unusable: stdout stays
  // empty. Status 2 keeps this apart from 1, which would mean that the views differ.
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "veltocust: --root " + images.before.path() + "/missing: no such directory\n");
  EXPECT_EQ(run.status, 2);
  // The path exists but is a directory, which is told in other words than a missing one.
  run = RunTool({"--root", images.before.path(), "compare", "--policy-file", images.before.path() + "/data"});
  EXPECT_EQ(run.err, "veltocust: --policy-file " + images.before.path() + "/data: not a regular file\n");
  EXPECT_EQ(run.status, 2);
}

}  // namespace
}  // namespace vctool_test
