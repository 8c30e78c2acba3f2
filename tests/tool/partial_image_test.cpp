// A first question about one path reads only what it needs of an ext4
// image: for every one-path command and a table of paths through hostile
// images (links of every kind on the way and as the copy, FIFOs, names
// debugfs requests cannot carry, deep paths, files on the way, a huge
// sparse file, the policy itself read through a link), the answer is the
// one the image's full extraction gives, byte for byte; nothing of the
// reading but its memo is kept, and a whole-device command still extracts. These run
// outside the fake device root, as the other --image tests do.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "super_image_maker.h"
#include "tool_runner.h"

namespace vctool_test {
namespace {

bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// What a run says but where its view comes from, which says how it was read.
std::string WithoutViewLines(const std::string& err) {
  std::string kept;
  size_t start = 0;
  while (start < err.size()) {
    size_t end = err.find('\n', start);
    end = end == std::string::npos ? err.size() : end + 1;
    std::string line = err.substr(start, end - start);
    if (line.rfind("veltocust: view: ", 0) != 0) kept += line;
    start = end;
  }
  return kept;
}

// A vendor and an odm partition whose links cross from one to the other,
// and a data partition whose policy, reached through a link, lists both:
// ext4 images, or EROFS ones made with erofs's mkfs.erofs options.
struct Images {
  std::optional<std::string> erofs;
  DeviceImage work;
  std::string vendor = work.path() + "/vendor.img";
  std::string odm = work.path() + "/odm.img";
  std::string data = work.path() + "/data.img";
  std::string recovery = work.path() + "/recovery.img";
  DeviceImage device;
  DeviceImage product;
  explicit Images(std::optional<std::string> erofsOptions = std::nullopt) : erofs(std::move(erofsOptions)) {
    DeviceImage v;
    v.Write("etc/xml/a.xml", "vendor a\n");
    // Mode 0 is given in the image, since mke2fs must read the file.
    v.Write("etc/xml/mode0.xml", "closed\n");
    v.Write("etc/xml/setuid.xml", "setuid\n");
    chmod((v.path() + "/etc/xml/setuid.xml").c_str(), 04755);
    v.Write("etc/xml/sp ace.xml", "space\n");
    v.Write("etc/xml/new\nline.xml", "newline\n");
    v.Write("etc/xml/q\"uote.xml", "quote\n");
    v.Write("etc/notdir", "a file on the way\n");
    v.Write("etc/apn/apns-conf.xml", "vendor apn\n");
    v.Write("etc/apn/version.txt", "version=1.10.0\n");
    v.Write("etc/policy.cfg", "/system/etc:/vendor/etc:/product/etc:/odm/etc:/data/cota");
    v.Link("etc/abs", "/vendor/etc/xml");
    v.Link("etc/rel", "xml/a.xml");
    v.Link("etc/climb", "../../../../../vendor/etc/xml/a.xml");
    v.Link("etc/out", "/odm/etc/x.xml");
    v.Link("etc/loop1", "loop2");
    v.Link("etc/loop2", "loop1");
    v.Link("etc/self", "self");
    v.Link("etc/dangling", "nothing.xml");
    v.Link("etc/weird", "xml/sp ace.xml");
    v.Link("etc/host", "/etc/passwd");
    v.Link("etc/chain", "abs/../rel");
    std::string deep = "etc/deep";
    for (int i = 0; i < 24; ++i) deep += "/d" + std::to_string(i);
    v.Write(deep + "/z.xml", "deep\n");
    EXPECT_EQ(mkfifo((v.path() + "/etc/fifo").c_str(), 0644), 0);
    v.Write("etc/huge.bin", "");
    EXPECT_EQ(truncate((v.path() + "/etc/huge.bin").c_str(), off_t{24} << 20), 0);
    DeviceImage o;
    o.Write("etc/x.xml", "odm x\n");
    o.Write("etc/xml/a.xml", "odm a\n");
    o.Link("etc/back", "/vendor/etc/xml");
    o.Link("etc/up", "..");
    o.Write("cust/etc/a.xml", "odm carrier a\n");
    DeviceImage d;
    d.Write("policy.cfg", "/vendor/etc:/odm/etc:/odm/cust/etc:/data/cota:/data/linked");
    d.Link("cota/cota_cfg/cust_policy_dirs.cfg", "../../policy.cfg");
    d.Write("cota/xml/b.xml", "cota b\n");
    d.Write("cota/para/apn/apns-conf.xml", "para\n");
    d.Write("cota/para/apn/version.txt", "version=1.2.0\n");
    d.Link("linked", "/vendor/etc/xml");
    d.Write("vendor/cota/cota_cfg/cust_policy_dirs.cfg", "/odm/etc:/data/vendor/cota");
    DeviceImage r;
    r.Write("cust_policy_dirs", "/odm/etc:/vendor/etc");
    // A device folder and a product folder of this machine, whose links
    // lead into the images: the policy itself, a top-level folder, and
    // links on the way; and a folder the vendor image is mounted over.
    device.Link("data/cota/cota_cfg/cust_policy_dirs.cfg", "/vendor/etc/policy.cfg");
    device.Write("system/etc/xml/a.xml", "system a\n");
    device.Link("system/etc/into", "/vendor/etc/xml");
    device.Link("system/etc/rel", "../../vendor/etc/rel");
    device.Link("etc", "/vendor/etc");
    device.Write("vendor/etc/xml/a.xml", "hidden by the image\n");
    product.Write("etc/xml/a.xml", "product a\n");
    product.Link("etc/toimage", "/odm/etc");
    if (erofs) {
      for (const auto& [tree, image] : {std::pair<const DeviceImage&, const std::string&>{v, vendor}, {o, odm},
                                        {d, data}, {r, recovery}}) {
        EXPECT_TRUE(Shell("mkfs.erofs " + *erofs + " " + image + " " + tree.path()));
      }
      return;
    }
    EXPECT_TRUE(Shell("mke2fs -q -t ext4 -d " + v.path() + " " + vendor + " 8M"));
    EXPECT_TRUE(Shell("debugfs -w -R 'set_inode_field /etc/xml/mode0.xml mode 0100000' " + vendor));
    EXPECT_TRUE(Shell("mke2fs -q -t ext4 -d " + o.path() + " " + odm + " 4M"));
    EXPECT_TRUE(Shell("mke2fs -q -t ext4 -d " + d.path() + " " + data + " 4M"));
    EXPECT_TRUE(Shell("mke2fs -q -t ext4 -d " + r.path() + " " + recovery + " 4M"));
  }
  // The vendor image in its Android sparse form from here on.
  bool sparse = false;
  void MakeTheVendorSparse() {
    std::string sparseForm = work.path() + "/vendor.sparse";
    ASSERT_TRUE(Shell("img2simg " + vendor + " " + sparseForm));
    vendor = sparseForm;
    sparse = true;
  }
  // How -v names the vendor image read in part.
  std::string Kind() const { return std::string(sparse ? "Android sparse " : "") + (erofs ? "EROFS" : "ext4"); }
};

struct Question {
  std::vector<std::string> args;
  bool inPart;  // read in part, not extracted
};

// Whether a question of the tables is read in part of EROFS images: no
// request carries the names, so those debugfs cannot carry are read too;
// what the tool's reader leaves out (a FIFO, which fsck.erofs writes) is
// left to the extraction.
bool ReadInPartOfErofs(const Question& question) {
  const std::string& path = question.args.back();
  if (path.find("fifo") != std::string::npos) return false;
  for (const char* name : {"xml/sp ace.xml", "xml/new\nline.xml", "xml/q\"uote.xml", "xml/a.xml\nrdump / /out/0",
                           "weird"}) {
    if (path == name) return true;
  }
  return question.inPart;
}

const std::vector<std::string> kPaths = {
    "xml/a.xml", "abs/a.xml", "rel", "climb", "out", "loop1", "self", "dangling", "fifo", "notdir/x.xml",
    "deep/d0/d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/d11/d12/d13/d14/d15/d16/d17/d18/d19/d20/d21/d22/d23/z.xml",
    "huge.bin", "xml/mode0.xml", "xml/setuid.xml", "host", "chain", "back/a.xml", "up/etc/x.xml", "x.xml",
    "etc/xml/a.xml", "/xml/a.xml", "../etc/xml/a.xml", "xml/../xml/a.xml", "nothing", "b.xml"};
// Names no debugfs request carries as they are, on the way or as the
// copy, and the folders explain and cat describe (a folder's size is the
// file system's it is written to): the extraction answers.
const std::vector<std::string> kExtractedPaths = {"xml/sp ace.xml", "xml/new\nline.xml", "xml/q\"uote.xml",
                                                  "xml/a.xml\nrdump / /out/0", "weird", "xml", ""};

// explain of every path, and the other one-path commands of some: two
// tables, so that each test stays short where runs are slow.
std::vector<Question> ExplainQuestions() {
  std::vector<Question> questions;
  for (const std::string& path : kPaths) questions.push_back({{"explain", path}, true});
  for (const std::string& path : kExtractedPaths) questions.push_back({{"explain", path}, false});
  return questions;
}

std::vector<Question> OtherQuestions() {
  std::vector<Question> questions;
  for (const char* path : {"xml/a.xml", "rel", "climb", "out", "back/a.xml", "huge.bin", "xml/mode0.xml",
                           "xml/setuid.xml", "chain"}) {
    questions.push_back({{"cat", "--all", "--binary", path}, true});
  }
  for (const char* path : {"xml/a.xml", "rel", "out", "fifo", "/xml/a.xml"}) {
    questions.push_back({{"find", path}, true});
    questions.push_back({{"--json", "find-all", path}, true});
    questions.push_back({{"--media", "find", std::string("etc/") + path}, true});
  }
  questions.push_back({{"cat", "--all", "--binary", "xml/sp ace.xml"}, false});
  questions.push_back({{"find", "xml"}, true});
  questions.push_back({{"download", "apn", "apn/apns-conf.xml"}, true});
  questions.push_back({{"download", "--explain", "apn", "apn/apns-conf.xml"}, true});
  questions.push_back({{"download", "--vendor", "nothing", "x.xml"}, true});
  questions.push_back({{"dirs"}, true});
  return questions;
}

// With the data partition, whose policy lists /data/linked, a link to a
// folder of the vendor partition; or with the recovery file's policy at /tmp.
const std::vector<Question> kPolicyQuestions = {
    {{"dirs"}, true},
    {{"explain", "a.xml"}, true},
    {{"find-all", "xml/b.xml"}, true},
    {{"download", "--explain", "apn", "apn/apns-conf.xml"}, true},
    {{"--media", "dirs"}, true},
    {{"--data-source", "vendor", "explain", "xml/a.xml"}, true},
};

// With the device folder as --root and the product folder mapped.
const std::vector<Question> kHostQuestions = {
    {{"dirs"}, true},
    {{"explain", "xml/a.xml"}, true},
    {{"cat", "--all", "xml/a.xml"}, true},
    {{"explain", "into/a.xml"}, true},
    {{"explain", "rel"}, true},
    {{"find-all", "toimage/x.xml"}, true},
    {{"explain", "abs/a.xml"}, true},
    {{"explain", "etc/xml/a.xml"}, true},
    {{"find", "/xml/a.xml"}, true},
    {{"download", "--explain", "apn", "apn/apns-conf.xml"}, true},
    {{"--json", "explain", "xml"}, false},
};

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The names of what the cache folder holds, sorted.
std::vector<std::string> CacheNames(const std::string& cache) {
  std::vector<std::string> names;
  std::error_code none;
  for (const auto& entry : std::filesystem::directory_iterator(cache + "/veltocust", none)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Whether the cache holds memos of readings in part alone: what a
// question read in part keeps, nothing of the image itself.
bool HoldsOnlyMemos(const std::vector<std::string>& names) {
  if (names.empty()) return false;
  for (const std::string& name : names) {
    if (!EndsWith(name, "-memo")) return false;
  }
  return true;
}

// How a memo is spoilt: a byte changed in its middle, cut short, or the
// bytes of a file it holds ("vendor a") made others of the same length.
enum class Spoil { kByte, kCut, kFileBytes };

// Every memo of the cache spoilt by hand; false when there is none, or
// one holds nothing to spoil so.
bool SpoilMemos(const std::string& cache, Spoil how) {
  bool spoilt = false;
  for (const std::string& name : CacheNames(cache)) {
    if (!EndsWith(name, "-memo")) continue;
    std::string path = cache + "/veltocust/" + name + "/memo";
    std::string bytes;
    {
      std::ifstream in(path, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (bytes.size() < 2) return false;
    size_t file = bytes.find("vendor a");
    if (how == Spoil::kCut) {
      bytes.resize(bytes.size() / 2);
    } else if (how == Spoil::kByte) {
      bytes[bytes.size() / 2] ^= 1;
    } else if (file != std::string::npos) {
      bytes[file + 7] = 'b';
    } else {
      return false;
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    spoilt = true;
  }
  return spoilt;
}

// Asks each question of the views both ways: read in part from an empty
// cache, then again from the memo the first left, then once more with
// that memo spoilt; and from the extraction in a cache of its own.
// policies: nullptr for the default policy (asked defaults), or the image
// or folder that holds the policy.
void ExpectTheExtractionsAnswers(const Images& images, const std::vector<const std::string*>& policies,
                                 const std::vector<Question>& defaults = {}) {
  const std::string fresh = images.work.path() + "/fresh";
  const std::string full = images.work.path() + "/full";
  for (const std::string* policy : policies) {
    std::vector<std::string> view{"--image=/vendor=" + images.vendor, "--image=/odm=" + images.odm};
    if (policy == &images.data) view.push_back("--image=/data=" + images.data);
    if (policy == &images.recovery) view.push_back("--image=/tmp=" + images.recovery);
    if (policy == &images.device.path()) {
      view.insert(view.end(), {"--root", images.device.path(), "--map=/product=" + images.product.path()});
    }
    bool withPolicy = policy != nullptr;
    const std::vector<Question>& questions =
        policy == nullptr ? defaults : policy == &images.device.path() ? kHostQuestions : kPolicyQuestions;
    // The extraction of every image, once, by a whole-device command.
    std::vector<std::string> extract = view;
    extract.insert(extract.end(), {"-v", "delta"});
    ToolRun extracted = RunTool(extract, {"XDG_CACHE_HOME=" + full});
    ASSERT_EQ(extracted.status, 0) << extracted.err;
    ASSERT_EQ(extracted.err.find(", read in part"), std::string::npos) << extracted.err;
    for (const Question& question : questions) {
      std::vector<std::string> args = view;
      args.push_back("-v");
      args.insert(args.end(), question.args.begin(), question.args.end());
      ToolRun want = RunTool(args, {"XDG_CACHE_HOME=" + full});
      EXPECT_NE(want.err.find(", from the cache "), std::string::npos) << want.err;
      std::filesystem::remove_all(fresh);
      bool inPart = images.erofs ? ReadInPartOfErofs(question) : question.inPart;
      for (const char* time : {"first", "again", "with the memo spoilt"}) {
        SCOPED_TRACE((withPolicy ? "with the policy of " + *policy + ", " : "") + question.args.front() + " " +
                     question.args.back() + ", asked " + time);
        if (std::string(time) == "with the memo spoilt" && inPart) {
          EXPECT_TRUE(SpoilMemos(fresh, Spoil::kByte));
        }
        ToolRun got = RunTool(args, {"XDG_CACHE_HOME=" + fresh});
        EXPECT_EQ(got.out, want.out);
        EXPECT_EQ(WithoutViewLines(got.err), WithoutViewLines(want.err));
        EXPECT_EQ(got.status, want.status);
        if (inPart) {
          EXPECT_NE(got.err.find("is the " + images.Kind() + " image " + images.vendor + ", read in part ("),
                    std::string::npos)
              << got.err;
          // Nothing of the image stays: no entry, no scratch folder, only
          // the memos of what was read; of a sparse image, its raw copy too.
          std::vector<std::string> names = CacheNames(fresh);
          if (images.sparse) {
            auto copy = std::find_if(names.begin(), names.end(),
                                     [](const std::string& name) { return EndsWith(name, "-unsparsed"); });
            EXPECT_NE(copy, names.end()) << fresh;
            if (copy != names.end()) names.erase(copy);
          }
          EXPECT_TRUE(HoldsOnlyMemos(names)) << fresh;
        } else {
          // Extracted by the first, and from the cache after it.
          const char* words = std::string(time) == "first" ? ", extracted into " : ", from the cache ";
          EXPECT_NE(got.err.find(words), std::string::npos) << got.err;
        }
      }
    }
  }
}

TEST(ToolPartialImage, AnswersAsTheExtractionDoes) {
  if (!Shell("command -v mke2fs") || !Shell("command -v debugfs")) GTEST_SKIP() << "needs e2fsprogs";
  Images images;
  ExpectTheExtractionsAnswers(images, {nullptr}, ExplainQuestions());
}

TEST(ToolPartialImage, AnswersAsTheExtractionDoesForEveryOneOfItsCommands) {
  if (!Shell("command -v mke2fs") || !Shell("command -v debugfs")) GTEST_SKIP() << "needs e2fsprogs";
  Images images;
  ExpectTheExtractionsAnswers(images, {nullptr}, OtherQuestions());
}

// Where this machine gives no pseudo-terminal, debugfs runs once a round
// rather than once a reading: the same answers, still read in part. As
// root, /dev/ptmx is covered by /dev/null in a mount namespace of the
// test's own.
TEST(ToolPartialImage, WithoutAPseudoTerminalDebugfsRunsOnceARoundAndAnswersTheSame) {
  if (!Shell("command -v mke2fs") || !Shell("command -v debugfs")) GTEST_SKIP() << "needs e2fsprogs";
  if (geteuid() != 0) GTEST_SKIP() << "covering /dev/ptmx needs root";
  Images images;
  RunOptions covered;
  covered.wrapper = {"unshare", "-m", "--propagation", "private", "sh", "-c",
                     "mount --bind /dev/null /dev/ptmx && exec \"$@\"", "sh"};
  // Covered indeed: what the tool opens there is /dev/null (1:3), not ptmx (5:2).
  std::vector<std::string> look = covered.wrapper;
  look.insert(look.end(), {"stat", "-L", "-c", "%t:%T", "/dev/ptmx"});
  ToolRun device = RunProgram(look, {});
  ASSERT_EQ(device.out, "1:3\n") << device.err;
  const std::string fresh = images.work.path() + "/fresh";
  const std::string coveredCache = images.work.path() + "/covered";
  covered.env = {"XDG_CACHE_HOME=" + coveredCache};
  for (const Question& question : ExplainQuestions()) {
    std::vector<std::string> args{"--image=/vendor=" + images.vendor, "--image=/odm=" + images.odm, "-v"};
    args.insert(args.end(), question.args.begin(), question.args.end());
    SCOPED_TRACE(question.args.front() + " " + question.args.back());
    std::filesystem::remove_all(fresh);
    std::filesystem::remove_all(coveredCache);
    ToolRun got = RunTool(args, covered);
    ToolRun want = RunTool(args, {"XDG_CACHE_HOME=" + fresh});
    EXPECT_EQ(got.out, want.out);
    EXPECT_EQ(WithoutViewLines(got.err), WithoutViewLines(want.err));
    EXPECT_EQ(got.status, want.status);
    bool readInPart = want.err.find(", read in part (") != std::string::npos;
    EXPECT_EQ(got.err.find(", read in part (") != std::string::npos, readInPart) << got.err;
    if (question.inPart) {
      EXPECT_TRUE(readInPart) << want.err;
    }
  }
}

TEST(ToolPartialImage, AnswersAsTheExtractionDoesWithThePolicyInAnImageOrAFolder) {
  if (!Shell("command -v mke2fs") || !Shell("command -v debugfs")) GTEST_SKIP() << "needs e2fsprogs";
  Images images;
  ExpectTheExtractionsAnswers(images, {&images.data, &images.recovery, &images.device.path()});
}

// EROFS images read by the tool's own reader in each layout mkfs.erofs
// writes: flat without inline tails, flat with them, LZ4 and LZ4HC.
const std::vector<std::string> kErofsLayouts = {"-Enoinline_data", "", "-zlz4", "-zlz4hc"};

bool HasErofs() { return Shell("command -v mkfs.erofs") && Shell("command -v fsck.erofs"); }

TEST(ToolPartialImage, AnErofsImageIsReadInPartAsItsExtractionAnswers) {
  if (!HasErofs()) GTEST_SKIP() << "needs erofs-utils";
  for (const std::string& layout : kErofsLayouts) {
    SCOPED_TRACE("mkfs.erofs " + layout);
    Images images(layout);
    ExpectTheExtractionsAnswers(images, {nullptr}, ExplainQuestions());
  }
}

// Its sparse form, read from its raw copy, answers as its extraction
// through the whole table too.
TEST(ToolPartialImage, ASparseErofsImageIsReadInPartAsItsExtractionAnswers) {
  if (!HasErofs() || !Shell("command -v img2simg")) GTEST_SKIP() << "needs erofs-utils and android-sdk-libsparse-utils";
  Images images(kErofsLayouts[2]);
  images.MakeTheVendorSparse();
  ExpectTheExtractionsAnswers(images, {nullptr}, ExplainQuestions());
  ExpectTheExtractionsAnswers(images, {&images.data});
}

TEST(ToolPartialImage, AnErofsImageAnswersAsItsExtractionForEveryOneOfItsCommands) {
  if (!HasErofs()) GTEST_SKIP() << "needs erofs-utils";
  for (const std::string& layout : {kErofsLayouts[1], kErofsLayouts[2]}) {
    SCOPED_TRACE("mkfs.erofs " + layout);
    Images images(layout);
    ExpectTheExtractionsAnswers(images, {nullptr}, OtherQuestions());
    ExpectTheExtractionsAnswers(images, {&images.data, &images.device.path()});
  }
}

// Asks each question of view from a cache made anew for it, asked times
// times in a row (from the second on, from the memo the first left; the
// third with that memo cut short), and of the extraction of every image
// (by a whole-device command, in a cache of its own): the answers are the
// same, byte for byte. Read in part, -v says inPartWords; otherwise the images are
// extracted. kept: what the cache holds after a question read in part.
void ExpectTheSameAnswersReadInPart(const std::string& work, const std::vector<std::string>& view,
                                    const std::vector<Question>& questions, const std::string& inPartWords,
                                    int times, const std::function<bool(const std::vector<std::string>&)>& kept) {
  const std::string fresh = work + "/fresh";
  const std::string full = work + "/full";
  std::vector<std::string> extract = view;
  extract.insert(extract.end(), {"-v", "delta"});
  ToolRun extracted = RunTool(extract, {"XDG_CACHE_HOME=" + full});
  ASSERT_EQ(extracted.status, 0) << extracted.err;
  ASSERT_EQ(extracted.err.find(", read in part"), std::string::npos) << extracted.err;
  for (const Question& question : questions) {
    std::vector<std::string> args = view;
    args.push_back("-v");
    args.insert(args.end(), question.args.begin(), question.args.end());
    ToolRun want = RunTool(args, {"XDG_CACHE_HOME=" + full});
    EXPECT_NE(want.err.find(", from the cache "), std::string::npos) << want.err;
    std::filesystem::remove_all(fresh);
    for (int time = 1; time <= times; ++time) {
      SCOPED_TRACE(question.args.front() + " " + question.args.back() + ", asked " + std::to_string(time));
      if (time == 3 && question.inPart) {
        EXPECT_TRUE(SpoilMemos(fresh, Spoil::kCut));
      }
      ToolRun got = RunTool(args, {"XDG_CACHE_HOME=" + fresh});
      EXPECT_EQ(got.out, want.out);
      EXPECT_EQ(WithoutViewLines(got.err), WithoutViewLines(want.err));
      EXPECT_EQ(got.status, want.status);
      if (question.inPart) {
        EXPECT_NE(got.err.find(inPartWords), std::string::npos) << got.err;
        EXPECT_TRUE(kept(CacheNames(fresh))) << fresh;
      } else {
        // Extracted by the first, and from the cache after it.
        EXPECT_NE(got.err.find(time == 1 ? ", extracted into " : ", from the cache "), std::string::npos) << got.err;
      }
    }
  }
}

// The one memo of a super image's slot read in part.
bool HoldsItsMemo(const std::vector<std::string>& names) {
  return names.size() == 1 && EndsWith(names[0], "-super-default-memo");
}

// The sparse form (at sparse) of the super image inPlace, whose vendor
// partition is of kind ("ext4", "EROFS"): split once into the cache, then
// read in part there by the first question and the next, as its
// extraction answers.
void ExpectItsSparseFormReadFromItsSplit(const std::string& work, const std::string& inPlace,
                                         const std::string& sparse, const std::vector<Question>& questions,
                                         const std::string& kind) {
  ASSERT_TRUE(Shell("img2simg " + inPlace + " " + sparse));
  std::vector<Question> some(questions.begin(), questions.begin() + 8);
  some.push_back(questions.back());
  auto onlyTheCopies = [](const std::vector<std::string>& names) {
    return names.size() == 2 && EndsWith(names[0], "-super-default-memo") &&
           EndsWith(names[1], "-super-default-split");
  };
  ExpectTheSameAnswersReadInPart(work + "/sparse", {"--image", sparse}, some,
                                 "/vendor is the " + kind + " partition vendor of the Android sparse super image " +
                                     sparse + ", slot a, read in part (",
                                 3, onlyTheCopies);
}

// A super image whose partitions lie each in one linear extent (A/B, the
// _b ones without extents) is read where it lies: its system at the
// view's root, holding folders, a link and a file where the other
// partitions are mounted, and links that cross into them; nothing is
// written of it. A partition of two extents leaves the whole image to the
// extraction, which answers the same. The sparse form's partitions are
// copied out once into the cache, as its extraction copies them, and read
// in part there.
TEST(ToolPartialImage, ASuperImageIsReadInPlaceAsItsExtractionAnswers) {
  if (!Shell("command -v mke2fs") || !Shell("command -v debugfs")) GTEST_SKIP() << "needs e2fsprogs";
  Images images;
  DeviceImage system;
  system.Write("system/etc/xml/a.xml", "system a\n");
  system.Link("system/etc/into", "/vendor/etc/xml");
  system.Write("vendor/etc/xml/a.xml", "hidden by the partition\n");
  system.Link("odm", "system/etc");
  system.Link("etc", "/vendor/etc");
  std::string systemImage = images.work.path() + "/system.img";
  ASSERT_TRUE(Shell("mke2fs -q -t ext4 -d " + system.path() + " " + systemImage + " 4M"));
  std::vector<SuperPart> parts{{"system_a", systemImage}, {"vendor_a", images.vendor}, {"odm_a", images.odm},
                               {"system_b", ""},          {"vendor_b", ""},            {"odm_b", ""}};
  std::string inPlace = images.work.path() + "/super.img";
  ASSERT_EQ(WriteSuperImage(inPlace, parts, 2), "");
  std::vector<Question> questions = ExplainQuestions();
  // The deep path, asked of the ten folders of the default policy that all
  // lie in the system partition here, makes debugfs say more than a run's
  // 64 KiB of stderr that are read: the extraction answers.
  for (Question& question : questions) {
    if (question.args.back().rfind("deep/", 0) == 0) question.inPart = false;
  }
  for (const char* path : {"into/a.xml", "xml/a.xml"}) questions.push_back({{"cat", "--all", path}, true});
  questions.push_back({{"dirs"}, true});
  ExpectTheSameAnswersReadInPart(images.work.path() + "/one", {"--image", inPlace}, questions,
                                 "/vendor is the ext4 partition vendor of the super image " + inPlace +
                                     ", slot a, read in part (",
                                 3, HoldsItsMemo);
  // The odm partition's extent cut in two, the same bytes in both.
  std::string split = images.work.path() + "/split.img";
  ASSERT_EQ(WriteSuperImage(split, parts, 2,
                            [](SuperMetadata& m) {
                              SuperMetadata::Extent& whole = m.extents[2];
                              uint64_t half = whole.sectors / 16 * 8;
                              m.extents.push_back({whole.sectors - half, 0, whole.target + half, 0});
                              m.extents[2].sectors = half;
                              m.partitions[2].extentCount = 2;
                            }),
            "");
  std::vector<Question> extracted;
  for (const Question& question : {questions[0], questions.back()}) extracted.push_back({question.args, false});
  ExpectTheSameAnswersReadInPart(images.work.path() + "/two", {"--image", split}, extracted, "", 1, HoldsItsMemo);
  // Its sparse form: split once into the cache, then read in part there,
  // by the first question and the next; the extraction removes the copies.
  if (!Shell("command -v img2simg")) GTEST_SKIP() << "needs android-sdk-libsparse-utils";
  std::string sparse = images.work.path() + "/super.sparse";
  ExpectItsSparseFormReadFromItsSplit(images.work.path(), inPlace, sparse, questions, "ext4");
  const std::string cache = images.work.path() + "/sparse/fresh";
  ToolRun whole = RunTool({"--image", sparse, "delta"}, {"XDG_CACHE_HOME=" + cache});
  ASSERT_EQ(whole.status, 0) << whole.err;
  std::vector<std::string> names = CacheNames(cache);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(EndsWith(names[0], "-super-default")) << names[0];
}

// An A/B super image of EROFS partitions is read where they lie, and its
// sparse form from the copies split once into the cache, as its
// extraction answers.
TEST(ToolPartialImage, ASuperImageOfErofsPartitionsIsReadInPlaceAsItsExtractionAnswers) {
  if (!HasErofs()) GTEST_SKIP() << "needs erofs-utils";
  Images images(kErofsLayouts[2]);
  DeviceImage system;
  system.Write("system/etc/xml/a.xml", "system a\n");
  system.Link("system/etc/into", "/vendor/etc/xml");
  system.Link("etc", "/vendor/etc");
  std::string systemImage = images.work.path() + "/system.img";
  ASSERT_TRUE(Shell("mkfs.erofs " + systemImage + " " + system.path()));
  std::vector<SuperPart> parts{{"system_a", systemImage}, {"vendor_a", images.vendor}, {"odm_a", images.odm},
                               {"system_b", ""},          {"vendor_b", ""},            {"odm_b", ""}};
  std::string inPlace = images.work.path() + "/super.img";
  ASSERT_EQ(WriteSuperImage(inPlace, parts, 2), "");
  std::vector<Question> questions;
  for (const Question& question : ExplainQuestions()) {
    if (question.args.back().rfind("deep/", 0) != 0) questions.push_back({question.args, ReadInPartOfErofs(question)});
  }
  for (const char* path : {"into/a.xml", "xml/a.xml", "rel"}) questions.push_back({{"cat", "--all", path}, true});
  questions.push_back({{"dirs"}, true});
  ExpectTheSameAnswersReadInPart(images.work.path() + "/one", {"--image", inPlace}, questions,
                                 "/vendor is the EROFS partition vendor of the super image " + inPlace +
                                     ", slot a, read in part (",
                                 3, HoldsItsMemo);
  if (!Shell("command -v img2simg")) GTEST_SKIP() << "needs android-sdk-libsparse-utils";
  ExpectItsSparseFormReadFromItsSplit(images.work.path(), inPlace, images.work.path() + "/super.sparse", questions,
                                      "EROFS");
}

// An EROFS image of a layout the tool's reader does not read (files in
// chunks), or whose file on the way it cannot read soundly (LZ4 data
// overwritten), is asked of its extraction, which answers or refuses as
// it always did.
TEST(ToolPartialImage, AnErofsImageTheReaderCannotReadIsLeftToTheExtraction) {
  if (!HasErofs()) GTEST_SKIP() << "needs erofs-utils";
  DeviceImage work;
  DeviceImage tree;
  tree.Write("etc/xml/a.xml", "vendor a\n");
  std::string noise;
  for (int i = 0; i < 4096; ++i) noise += "line " + std::to_string(i * 7919 % 10007) + " of the noise\n";
  tree.Write("etc/xml/noise.xml", noise);
  std::string chunked = work.path() + "/chunked.img";
  ASSERT_TRUE(Shell("mkfs.erofs --chunksize=4096 " + chunked + " " + tree.path()));
  std::vector<Question> questions{{{"find", "xml/a.xml"}, false},
                                  {{"cat", "--all", "--binary", "xml/noise.xml"}, false},
                                  {{"explain", "xml/nothing.xml"}, false}};
  ToolRun whole = RunTool({"--image=/vendor=" + chunked, "policy"}, {"XDG_CACHE_HOME=" + work.path() + "/full"});
  ASSERT_EQ(whole.status, 0) << whole.err;
  for (const Question& question : questions) {
    SCOPED_TRACE(question.args.front() + " " + question.args.back());
    std::vector<std::string> args{"--image=/vendor=" + chunked, "-v"};
    args.insert(args.end(), question.args.begin(), question.args.end());
    std::filesystem::remove_all(work.path() + "/fresh");
    ToolRun got = RunTool(args, {"XDG_CACHE_HOME=" + work.path() + "/fresh"});
    ToolRun want = RunTool(args, {"XDG_CACHE_HOME=" + work.path() + "/full"});
    EXPECT_NE(got.err.find(", extracted into "), std::string::npos) << got.err;
    EXPECT_NE(want.err.find(", from the cache "), std::string::npos) << want.err;
    EXPECT_EQ(got.out, want.out);
    EXPECT_EQ(WithoutViewLines(got.err), WithoutViewLines(want.err));
    EXPECT_EQ(got.status, want.status);
  }
  // The compressed file's data: every block of the image past its
  // folders' and inodes' first block, which a mkfs.erofs of one small
  // file and one compressible one lays out after them.
  std::string lz4 = work.path() + "/lz4.img";
  ASSERT_TRUE(Shell("mkfs.erofs -zlz4 " + lz4 + " " + tree.path()));
  std::string bytes = ReadFile(lz4);
  ASSERT_GT(bytes.size(), 3u * 4096);
  for (size_t at = 2 * 4096; at < bytes.size(); ++at) bytes[at] = static_cast<char>(0xA5);
  std::string corrupt = work.path() + "/corrupt.img";
  std::ofstream(corrupt, std::ios::binary) << bytes;
  ToolRun got = RunTool({"--image=/vendor=" + corrupt, "-v", "cat", "--all", "--binary", "xml/noise.xml"},
                        {"XDG_CACHE_HOME=" + work.path() + "/c1"});
  ToolRun again = RunTool({"--image=/vendor=" + corrupt, "-v", "cat", "--all", "--binary", "xml/noise.xml"},
                          {"XDG_CACHE_HOME=" + work.path() + "/c1"});
  EXPECT_EQ(got.err.find(", read in part ("), std::string::npos) << got.err;
  EXPECT_EQ(got.out, again.out);
  EXPECT_EQ(WithoutViewLines(got.err), WithoutViewLines(again.err));
  EXPECT_EQ(got.status, again.status);
}

// The sparse form of images' vendor partition is unsparsed once into the
// cache by the first question, listed by `cache` as listed (while it is
// kept), and read in part from that copy by it and by the next, as the
// extraction answers; a whole-device command then extracts from the copy
// and removes it.
void ExpectItsSparseFormUnsparsedOnceThenReadInPart(const Images& images, const std::string& listed) {
  std::string sparse = images.work.path() + "/vendor.sparse";
  ASSERT_TRUE(Shell("img2simg " + images.vendor + " " + sparse));
  std::vector<std::string> view{"--image=/vendor=" + sparse, "--image=/odm=" + images.odm};
  // The raw copy, and the memos of the sparse image and of the odm image.
  auto onlyTheCopy = [](const std::vector<std::string>& names) {
    return names.size() == 3 &&
           std::count_if(names.begin(), names.end(), [](const std::string& n) { return EndsWith(n, "-memo"); }) == 2 &&
           std::count_if(names.begin(), names.end(), [](const std::string& n) { return EndsWith(n, "-unsparsed"); }) == 1;
  };
  std::vector<Question> questions = OtherQuestions();
  questions.resize(12);
  if (images.erofs) {
    for (Question& question : questions) question.inPart = ReadInPartOfErofs(question);
  }
  ExpectTheSameAnswersReadInPart(images.work.path(), view, questions,
                                 "is the Android sparse " + images.Kind() + " image " + sparse + ", read in part (",
                                 2, onlyTheCopy);
  std::vector<std::string> env{"XDG_CACHE_HOME=" + images.work.path() + "/fresh"};
  ToolRun kept = RunTool({"cache"}, env);
  EXPECT_EQ(kept.status, 0) << kept.err;
  EXPECT_NE(kept.out.find("\n  " + listed + " "), std::string::npos) << kept.out;
  std::vector<std::string> args = view;
  args.insert(args.end(), {"-v", "delta"});
  ToolRun whole = RunTool(args, env);
  ASSERT_EQ(whole.status, 0) << whole.err;
  std::vector<std::string> names = CacheNames(images.work.path() + "/fresh");
  EXPECT_EQ(names.size(), 2u);  // the two extractions
  for (const std::string& name : names) EXPECT_FALSE(EndsWith(name, "-unsparsed")) << name;
  ToolRun after = RunTool({"cache"}, env);
  EXPECT_EQ(after.out.find("unsparsed"), std::string::npos) << after.out;
}

TEST(ToolPartialImage, ASparseImageIsUnsparsedOnceThenReadInPart) {
  if (!Shell("command -v mke2fs") || !Shell("command -v debugfs") || !Shell("command -v img2simg")) {
    GTEST_SKIP() << "needs e2fsprogs and android-sdk-libsparse-utils";
  }
  Images images;
  ExpectItsSparseFormUnsparsedOnceThenReadInPart(images, "unsparsed ext4");
}

// A sparse EROFS image, flat with inline tails and LZ4-compressed, the
// same way, read by the tool's own reader from its raw copy.
TEST(ToolPartialImage, ASparseErofsImageIsUnsparsedOnceThenReadInPart) {
  if (!HasErofs() || !Shell("command -v img2simg")) GTEST_SKIP() << "needs erofs-utils and android-sdk-libsparse-utils";
  for (const std::string& layout : {kErofsLayouts[1], kErofsLayouts[2]}) {
    SCOPED_TRACE("mkfs.erofs " + layout);
    Images images(layout);
    ExpectItsSparseFormUnsparsedOnceThenReadInPart(images, "unsparsed EROFS");
  }
}

// Asked again, a question is answered from the memo of the first
// reading, the image unread, for each kind of image; a memo spoilt (one
// byte changed, cut short, or a file's bytes in it changed) is passed
// over, the image read again, and the memo written anew.
TEST(ToolPartialImage, AQuestionAskedAgainIsAnsweredFromTheMemo) {
  if (!Shell("command -v mke2fs") || !Shell("command -v debugfs") || !Shell("command -v img2simg")) {
    GTEST_SKIP() << "needs e2fsprogs and android-sdk-libsparse-utils";
  }
  Images images;
  std::string sparse = images.work.path() + "/vendor.sparse";
  ASSERT_TRUE(Shell("img2simg " + images.vendor + " " + sparse));
  struct Case {
    std::string image;
    std::string kind;
  };
  std::vector<Case> cases{{images.vendor, "ext4"}, {sparse, "Android sparse ext4"}};
  std::optional<Images> erofs;
  if (HasErofs()) {
    erofs.emplace(kErofsLayouts[2]);
    cases.push_back({erofs->vendor, "EROFS"});
  }
  const std::string recalled = ", recalled from its memo in the cache, ";
  for (const Case& c : cases) {
    for (Spoil how : {Spoil::kByte, Spoil::kCut, Spoil::kFileBytes}) {
      SCOPED_TRACE(c.kind + (how == Spoil::kCut ? ", the memo cut short" : how == Spoil::kByte ? ", a byte of the memo changed" : ", a file's bytes in the memo changed"));
      std::string cache = images.work.path() + "/again";
      std::filesystem::remove_all(cache);
      std::vector<std::string> args{"--image=/vendor=" + c.image, "-v", "cat", "rel"};
      std::vector<std::string> env{"XDG_CACHE_HOME=" + cache};
      ToolRun first = RunTool(args, env);
      ASSERT_EQ(first.status, 0) << first.err;
      EXPECT_EQ(first.out, "# /vendor/etc/rel\nvendor a\n");
      std::string words = "/vendor is the " + c.kind + " image " + c.image + ", read in part (";
      EXPECT_NE(first.err.find(words), std::string::npos) << first.err;
      EXPECT_EQ(first.err.find(recalled), std::string::npos) << first.err;
      ToolRun again = RunTool(args, env);
      EXPECT_EQ(again.out, first.out);
      EXPECT_EQ(again.status, 0);
      EXPECT_NE(again.err.find(words), std::string::npos) << again.err;
      EXPECT_NE(again.err.find(recalled), std::string::npos) << again.err;
      ASSERT_TRUE(SpoilMemos(cache, how));
      ToolRun spoilt = RunTool(args, env);
      EXPECT_EQ(spoilt.out, first.out);
      EXPECT_EQ(spoilt.err, first.err);
      EXPECT_EQ(spoilt.status, 0);
      ToolRun rewritten = RunTool(args, env);
      EXPECT_EQ(rewritten.out, first.out);
      EXPECT_NE(rewritten.err.find(recalled), std::string::npos) << rewritten.err;
    }
  }
}

// A memo is the one of its image's key and no other's: the memo of an
// image planted as another's (the same paths, other bytes), or one left
// by the image before it was written, is never taken for it.
TEST(ToolPartialImage, AMemoOfAnotherImageIsNotUsed) {
  if (!Shell("command -v mke2fs") || !Shell("command -v debugfs")) GTEST_SKIP() << "needs e2fsprogs";
  DeviceImage work;
  std::string cache = work.path() + "/cache";
  std::vector<std::string> env{"XDG_CACHE_HOME=" + cache};
  auto makeImage = [&work](const std::string& name, const std::string& bytes) {
    DeviceImage tree;
    tree.Write("etc/xml/a.xml", bytes);
    std::string image = work.path() + "/" + name;
    EXPECT_TRUE(Shell("mke2fs -q -t ext4 -d " + tree.path() + " " + image + " 4M"));
    return image;
  };
  std::string one = makeImage("one.img", "one\n");
  std::string two = makeImage("two.img", "two\n");
  auto cat = [&env](const std::string& image) {
    return RunTool({"--image=/vendor=" + image, "-v", "cat", "xml/a.xml"}, env);
  };
  auto memoOf = [&cache](const std::string& image) {
    struct stat status;
    EXPECT_EQ(stat(image.c_str(), &status), 0);
    std::string inode = "-" + [&status] {
      char hex[32];
      std::snprintf(hex, sizeof(hex), "%llx", static_cast<unsigned long long>(status.st_ino));
      return std::string(hex);
    }() + "-";
    for (const std::string& name : CacheNames(cache)) {
      if (EndsWith(name, "-memo") && name.find(inode) != std::string::npos) return cache + "/veltocust/" + name;
    }
    return std::string();
  };
  ASSERT_EQ(cat(one).out, "# /vendor/etc/xml/a.xml\none\n");
  ASSERT_EQ(cat(two).out, "# /vendor/etc/xml/a.xml\ntwo\n");
  std::string oneMemo = memoOf(one);
  std::string twoMemo = memoOf(two);
  ASSERT_FALSE(oneMemo.empty());
  ASSERT_FALSE(twoMemo.empty());
  ASSERT_NE(oneMemo, twoMemo);
  std::filesystem::copy_file(oneMemo + "/memo", twoMemo + "/memo", std::filesystem::copy_options::overwrite_existing);
  ToolRun planted = cat(two);
  EXPECT_EQ(planted.out, "# /vendor/etc/xml/a.xml\ntwo\n");
  EXPECT_EQ(planted.err.find(", recalled from its memo"), std::string::npos) << planted.err;
  // The image written since: its key is another, and the memo of the old
  // one goes when the new one's is written.
  ASSERT_TRUE(Shell("debugfs -w -R 'rm /etc/xml/a.xml' " + two));
  ToolRun written = cat(two);
  EXPECT_EQ(written.out, "");
  EXPECT_EQ(written.err.find(", recalled from its memo"), std::string::npos) << written.err;
  EXPECT_FALSE(std::filesystem::exists(twoMemo)) << twoMemo;
  EXPECT_FALSE(memoOf(two).empty());
  EXPECT_EQ(cat(one).out, "# /vendor/etc/xml/a.xml\none\n");
}

// A file on the way larger than an extraction may write is left to the
// extraction, which refuses the image as made to fill the disk.
TEST(ToolPartialImage, AFileTooLargeToWriteIsLeftToTheExtraction) {
  if (!Shell("command -v mke2fs") || !Shell("command -v debugfs")) GTEST_SKIP() << "needs e2fsprogs";
  DeviceImage work;
  DeviceImage tree;
  tree.Write("etc/x.xml", "x");
  ASSERT_EQ(truncate((tree.path() + "/etc/x.xml").c_str(), off_t{2} << 30), 0);
  std::string image = work.path() + "/vendor.img";
  ASSERT_TRUE(Shell("mke2fs -q -t ext4 -d " + tree.path() + " " + image + " 8M"));
  ToolRun run = RunTool({"--image=/vendor=" + image, "find", "x.xml"}, {"XDG_CACHE_HOME=" + work.path() + "/cache"});
  EXPECT_NE(run.err.find(": refused as made to fill the disk"), std::string::npos) << run.err;
  EXPECT_EQ(run.status, 2);
}

// The partial reading is never taken for the cache's: a whole-device
// command after it extracts, and the next one-path question uses that.
TEST(ToolPartialImage, AWholeDeviceCommandStillExtracts) {
  if (!Shell("command -v mke2fs") || !Shell("command -v debugfs")) GTEST_SKIP() << "needs e2fsprogs";
  Images images;
  std::vector<std::string> env{"XDG_CACHE_HOME=" + images.work.path() + "/cache"};
  std::string image = "--image=/vendor=" + images.vendor;
  ToolRun first = RunTool({image, "-v", "find", "xml/a.xml"}, env);
  EXPECT_EQ(first.out, "/vendor/etc/xml/a.xml\n");
  EXPECT_NE(first.err.find(", read in part ("), std::string::npos) << first.err;
  ToolRun lint = RunTool({image, "-v", "lint"}, env);
  EXPECT_NE(lint.err.find(", extracted into "), std::string::npos) << lint.err;
  ToolRun again = RunTool({image, "-v", "find", "xml/a.xml"}, env);
  EXPECT_EQ(again.out, first.out);
  EXPECT_NE(again.err.find(", from the cache "), std::string::npos) << again.err;
}

bool IsRequestByte(unsigned char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
         std::strchr("._-+,=@:~", byte) != nullptr;
}

// A name with any byte but letters, digits and ._-+,=@:~, asked about or
// reached through a link, is never written into a debugfs request (a
// preloaded object copies out each one the tool writes) and the question
// is asked of the extraction; a name of those bytes is read in part. Each
// byte has an image of its own (an extraction of it takes little), holding
// etc/n/byte-XX-B.xml and etc/to, a link to it; every question needs a
// cache of its own, so four bytes are asked about at once.
TEST(ToolPartialImage, ANameDebugfsRequestsCannotCarryIsLeftToTheExtraction) {
  if (!Shell("command -v mke2fs") || !Shell("command -v debugfs")) GTEST_SKIP() << "needs e2fsprogs";
  DeviceImage work;
  std::vector<int> bytes;
  for (int byte = 1; byte < 256; ++byte) {
    // Of the bytes a request carries, the punctuation and a letter or digit of each kind.
    bool plain = IsRequestByte(static_cast<unsigned char>(byte));
    if (byte != '/' && (!plain || !std::isalnum(byte) || std::strchr("aZ5", byte) != nullptr)) bytes.push_back(byte);
  }
  std::atomic<size_t> next{0};
  auto ask = [&] {
    for (size_t i = next++; i < bytes.size(); i = next++) {
      int byte = bytes[i];
      char hex[8];
      std::snprintf(hex, sizeof(hex), "%02x", byte);
      std::string marker = std::string("byte-") + hex + "-";
      std::string name = marker + static_cast<char>(byte) + ".xml";
      bool plain = IsRequestByte(static_cast<unsigned char>(byte));
      DeviceImage tree;
      tree.Write("etc/n/" + name, "one byte\n");
      tree.Link("etc/to", "n/" + name);
      std::string image = work.path() + "/" + hex + ".img";
      ASSERT_TRUE(Shell("mke2fs -q -t ext4 -d " + tree.path() + " " + image + " 1M"));
      for (const std::string& path : {"n/" + name, std::string("to")}) {
        SCOPED_TRACE(std::string(hex) + " " + path);
        std::string cache = work.path() + "/cache-" + hex;
        std::string log = work.path() + "/requests-" + hex;
        std::filesystem::remove_all(cache);
        std::filesystem::remove(log);
        RunOptions options;
        options.env = PreloadEnv(VELTOCUST_REQUEST_LOG);
        options.env.insert(options.env.end(), {"XDG_CACHE_HOME=" + cache, "VELTOCUST_REQUEST_LOG=" + log});
        ToolRun run = RunTool({"--image=/vendor=" + image, "-v", "explain", path}, options);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find(" effective "), std::string::npos) << run.out;
        EXPECT_NE(run.err.find(plain ? ", read in part (" : ", extracted into "), std::string::npos) << run.err;
        std::string requests = ReadFile(log);
        EXPECT_NE(requests.find("inode_dump /\n"), std::string::npos) << "no request was seen";
        if (!plain) {
          EXPECT_EQ(requests.find(marker), std::string::npos) << "a request names it:\n" << requests;
        }
      }
    }
  };
  std::vector<std::thread> askers;
  for (int each = 0; each < 4; ++each) askers.emplace_back(ask);
  for (std::thread& asker : askers) asker.join();
}

// A folder block whose checksum is wrong makes debugfs fail on every
// lookup in it, which is not "not found": each one-path question, asked
// first, answers as the whole-device one does (the extraction refuses the
// image), never that no folder holds the file; nothing stays in the cache.
TEST(ToolPartialImage, AFolderDebugfsCannotReadIsNeverTakenForOneWithoutTheFile) {
  if (!Shell("command -v mke2fs") || !Shell("command -v debugfs")) GTEST_SKIP() << "needs e2fsprogs";
  DeviceImage work;
  DeviceImage tree;
  tree.Write("etc/xml/a.xml", "vendor a\n");
  tree.Write("etc/xml/sibling-zq.xml", "sibling\n");
  std::string image = work.path() + "/vendor.img";
  ASSERT_TRUE(Shell("mke2fs -q -t ext4 -O metadata_csum -d " + tree.path() + " " + image + " 8M"));
  // A name of the folder's block changed in place, its checksum left as it was.
  std::string bytes = ReadFile(image);
  size_t at = bytes.find("sibling-zq");
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(bytes.find("sibling-zq", at + 1), std::string::npos);
  bytes[at + 9] = 'r';
  {
    std::ofstream out(image, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  const std::string cache = work.path() + "/cache";
  ToolRun whole = RunTool({"--image=/vendor=" + image, "policy"}, {"XDG_CACHE_HOME=" + cache});
  ASSERT_EQ(whole.status, 2) << whole.out << whole.err;
  ASSERT_NE(whole.err.find(": a corrupt ext4 image (debugfs: "), std::string::npos) << whole.err;
  for (const std::vector<std::string>& question : std::vector<std::vector<std::string>>{
           {"find", "xml/a.xml"}, {"explain", "xml/a.xml"}, {"find-all", "xml/none.xml"}, {"cat", "xml/none.xml"}}) {
    SCOPED_TRACE(Describe(question));
    std::filesystem::remove_all(cache);
    std::vector<std::string> args{"--image=/vendor=" + image};
    args.insert(args.end(), question.begin(), question.end());
    ToolRun got = RunTool(args, {"XDG_CACHE_HOME=" + cache});
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, whole.err);
    EXPECT_EQ(got.status, 2);
    std::error_code none;
    EXPECT_TRUE(std::filesystem::is_empty(cache + "/veltocust", none)) << cache;
  }
}

// The permission bits the probe saw inside the query's sandbox: the last
// "modes ..." line of what the run said.
std::string ModesSeen(const std::string& err) {
  std::string seen;
  for (const std::string& line : Lines(err)) {
    if (line.rfind("modes ", 0) == 0) seen = line;
  }
  return seen;
}

// Setuid and setgid bits of the image, on its root, a folder and a file,
// are in neither tree the question reads: the one read in part shows the
// modes the extraction shows. Only a process inside the sandbox sees
// them, so the probe stands before get_cfg_files and tells them.
TEST(ToolPartialImage, SetuidAndSetgidBitsAreStrippedFromWhatIsReadInPart) {
  if (!Shell("command -v mke2fs") || !Shell("command -v debugfs")) GTEST_SKIP() << "needs e2fsprogs";
  DeviceImage work;
  DeviceImage tree;
  tree.Write("etc/sg/f.xml", "setuid and setgid\n");
  ASSERT_EQ(chmod((tree.path() + "/etc/sg/f.xml").c_str(), 06755), 0);
  ASSERT_EQ(chmod((tree.path() + "/etc/sg").c_str(), 02755), 0);
  ASSERT_EQ(chmod((tree.path() + "/etc").c_str(), 04755), 0);
  std::string image = work.path() + "/vendor.img";
  ASSERT_TRUE(Shell("mke2fs -q -t ext4 -d " + tree.path() + " " + image + " 8M"));
  // mke2fs gives the root its own mode.
  ASSERT_TRUE(Shell("debugfs -w -R 'set_inode_field / mode 042755' " + image));
  const std::vector<std::string> paths{"/vendor", "/vendor/etc", "/vendor/etc/sg", "/vendor/etc/sg/f.xml"};
  std::string listed;
  for (const std::string& path : paths) listed += (listed.empty() ? "" : ":") + path;
  RunOptions options;
  options.env = PreloadEnv(VELTOCUST_SANDBOX_PROBE);
  options.env.push_back("VELTOCUST_PROBE_MODES=" + listed);
  options.env.push_back("XDG_CACHE_HOME=" + work.path() + "/cache");
  std::vector<std::string> question{"--image=/vendor=" + image, "-v", "find-all", "sg/f.xml"};
  ToolRun inPart = RunTool(question, options);
  ASSERT_EQ(inPart.status, 0) << inPart.err;
  EXPECT_NE(inPart.err.find(", read in part ("), std::string::npos) << inPart.err;
  ToolRun extract = RunTool({"--image=/vendor=" + image, "policy"}, options);
  ASSERT_EQ(extract.status, 0) << extract.err;
  ToolRun extracted = RunTool(question, options);
  EXPECT_NE(extracted.err.find(", from the cache "), std::string::npos) << extracted.err;
  EXPECT_EQ(inPart.out, extracted.out);
  std::string seen = ModesSeen(inPart.err);
  EXPECT_EQ(seen, ModesSeen(extracted.err));
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    size_t at = seen.find(" " + path + "=");
    ASSERT_NE(at, std::string::npos) << seen;
    unsigned mode = static_cast<unsigned>(std::stoul(seen.substr(at + path.size() + 2, 4), nullptr, 8));
    EXPECT_EQ(mode & 06000, 0u) << seen;
    EXPECT_NE(mode & 0755, 0u) << seen;  // a mode was read, not an error
  }
}

// An EROFS image's permission bits in a tree read in part are those of
// its extraction, seen inside the question's sandbox: setuid and setgid on
// a file and on folders, a sticky folder, the root's own.
TEST(ToolPartialImage, AnErofsImagesPermissionBitsAreTheExtractionsWhenReadInPart) {
  if (!HasErofs()) GTEST_SKIP() << "needs erofs-utils";
  DeviceImage work;
  DeviceImage tree;
  tree.Write("etc/sg/f.xml", "setuid and setgid\n");
  tree.Write("etc/tmp/t.xml", "sticky\n");
  ASSERT_EQ(chmod((tree.path() + "/etc/sg/f.xml").c_str(), 06755), 0);
  ASSERT_EQ(chmod((tree.path() + "/etc/sg").c_str(), 02755), 0);
  ASSERT_EQ(chmod((tree.path() + "/etc/tmp").c_str(), 01777), 0);
  ASSERT_EQ(chmod((tree.path() + "/etc").c_str(), 04755), 0);
  ASSERT_EQ(chmod(tree.path().c_str(), 02755), 0);
  std::string image = work.path() + "/vendor.img";
  ASSERT_TRUE(Shell("mkfs.erofs " + image + " " + tree.path()));
  const std::vector<std::string> paths{"/vendor", "/vendor/etc", "/vendor/etc/sg", "/vendor/etc/sg/f.xml",
                                       "/vendor/etc/tmp", "/vendor/etc/tmp/t.xml"};
  std::string listed;
  for (const std::string& path : paths) listed += (listed.empty() ? "" : ":") + path;
  RunOptions options;
  options.env = PreloadEnv(VELTOCUST_SANDBOX_PROBE);
  options.env.push_back("VELTOCUST_PROBE_MODES=" + listed);
  options.env.push_back("XDG_CACHE_HOME=" + work.path() + "/cache");
  for (const char* path : {"sg/f.xml", "tmp/t.xml"}) {
    SCOPED_TRACE(path);
    std::filesystem::remove_all(work.path() + "/cache");
    std::vector<std::string> question{"--image=/vendor=" + image, "-v", "find-all", path};
    ToolRun inPart = RunTool(question, options);
    ASSERT_EQ(inPart.status, 0) << inPart.err;
    EXPECT_NE(inPart.err.find(", read in part ("), std::string::npos) << inPart.err;
    ToolRun extract = RunTool({"--image=/vendor=" + image, "policy"}, options);
    ASSERT_EQ(extract.status, 0) << extract.err;
    ToolRun extracted = RunTool(question, options);
    EXPECT_NE(extracted.err.find(", from the cache "), std::string::npos) << extracted.err;
    EXPECT_EQ(inPart.out, extracted.out);
    std::string seen = ModesSeen(inPart.err);
    std::string want = ModesSeen(extracted.err);
    // Every path on the question's way, the file's own among them.
    std::string file = std::string("/vendor/etc/") + path + "=";
    EXPECT_NE(want.find(file), std::string::npos) << want;
    for (const std::string& each : paths) {
      if (file.compare(0, each.size(), each) != 0) continue;  // not on the way: not in the tree read in part
      size_t at = seen.find(" " + each + "=");
      size_t there = want.find(" " + each + "=");
      ASSERT_NE(at, std::string::npos) << seen;
      EXPECT_EQ(seen.substr(at, each.size() + 6), want.substr(there, each.size() + 6)) << seen << " / " << want;
    }
  }
}

}  // namespace
}  // namespace vctool_test
