// The tool without --root answers for the device it runs on: here, the fake
// device root. Its command line is tested here too, so that a usage error
// that slipped through could only ever look at the fake device.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <cutils/properties.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "device.h"
#include "report_page_data.h"
#include "tool_runner.h"

namespace vctool_test {
namespace {

constexpr const char* kTopUsage = "usage: veltocust [OPTIONS] COMMAND [ARGS] (more: veltocust --help)\n";
constexpr const char* kDirsUsage = "usage: veltocust [OPTIONS] dirs [--media] (more: veltocust dirs --help)\n";
constexpr const char* kFindUsage = "usage: veltocust [OPTIONS] find PATH [--media] (more: veltocust find --help)\n";
constexpr const char* kDownloadUsage =
    "usage: veltocust [OPTIONS] download VERDIR RELPATH [--vendor] [--explain] (more: veltocust download --help)\n";
constexpr const char* kDeltaUsage =
    "usage: veltocust [OPTIONS] delta [SUBDIR] [--media] [--ignore-path GLOB] [--type KINDS] [--layer DIR] [--diff] "
    "[--multi] (more: veltocust delta --help)\n";
constexpr const char* kCompareUsage =
    "usage: veltocust [OPTIONS] compare [SUBDIR] [--media] [--content] [--diff] [--policy-file FILE] (more: veltocust "
    "compare --help)\n";
constexpr const char* kCatUsage =
    "usage: veltocust [OPTIONS] cat PATH [--media] [--all] [--binary] (more: veltocust cat --help)\n";
constexpr const char* kLintUsage =
    "usage: veltocust [OPTIONS] lint [--media] [--fail-level error|warning|note] [--ignore CHECK] [--ignore-path GLOB] "
    "[--format text|gcc|json|sarif|codequality] [--paths host|device|both] [--baseline FILE] [--write-baseline FILE] [--config FILE] [--list-checks] "
    "[--explain ID] (more: veltocust lint --help)\n";
constexpr const char* kRegionUsage = "usage: veltocust [OPTIONS] region (more: veltocust region --help)\n";
constexpr const char* kPathsUsage = "usage: veltocust [OPTIONS] paths (more: veltocust paths --help)\n";
constexpr const char* kReportUsage =
    "usage: veltocust [OPTIONS] report [SUBDIR] [--media] [--output FILE] (more: veltocust report --help)\n";

// One refused command line. The test joins message and usage into the exact text of stderr, so a
// changed wording of either has to be changed here too.
struct UsageError {
  std::vector<std::string> args;
  std::string message;  // the first line, after "veltocust: "
  const char* usage;    // the second line
};

// One byte more than a property value can hold.
const std::string kLongValue(PROPERTY_VALUE_MAX, 'v');

const UsageError kUsageErrors[] = {
    {{}, "no command given", kTopUsage},
    {{"--json"}, "no command given", kTopUsage},
    {{"frob"}, "unknown command 'frob'", kTopUsage},
    {{"--frob"}, "unknown option '--frob'", kTopUsage},
    {{"--frob", "dirs"}, "unknown option '--frob'", kDirsUsage},
    {{"find", "--vendor", "x.xml"}, "--vendor is an option of download, not of find", kFindUsage},
    {{"--media", "region"},
     "--media is an option of dirs, find, find-all, explain, policy, lint, delta, compare, cat, matrix and report, not of region",
     kRegionUsage},
    {{"frob", "--help"}, "unknown command 'frob'", kTopUsage},
    // The words are quoted as they were given, but never as control sequences.
    {{"\x1b]0;title\x07"}, "unknown command '\\x1b]0;title\\x07'", kTopUsage},
    {{"dirs", "--\x1b[2Jx"}, "unknown option '--\\x1b[2Jx'", kDirsUsage},
    {{"--data-source", "\x9b" "31m\xff", "paths"}, "--data-source: '\\x9b31m\\xff' is neither system, vendor nor a number",
     kPathsUsage},
    {{"--map", "vendor=/x", "dirs"}, "--map: 'vendor' is not an absolute path", kDirsUsage},
    {{"--map", "//=/x", "dirs"}, "--map: a map of / itself: use --root DIR for that", kDirsUsage},
    {{"--map", "/a/../b=/x", "dirs"}, "--map: '/a/../b' holds '..'", kDirsUsage},
    {{"dirs", "--map", "/vendor"}, "--map: '/vendor' is not TARGET=DIR", kDirsUsage},
    {{"dirs", "--map", "/vendor="}, "--map: '/vendor=' is not TARGET=DIR", kDirsUsage},
    {{"--json", "frob", "-h"}, "unknown command 'frob'", kTopUsage},
    {{"find", "--"}, "PATH is required", kFindUsage},
    {{"find", "--", "a.xml", "--json"}, "unexpected argument '--json'", kFindUsage},
    {{"--prop", "a=1", "b=2", "region"}, "unexpected argument 'b=2': each --prop takes one KEY=VALUE, each --map or --image one TARGET=...", kTopUsage},
    {{"region", "--prop", "a=1", "b=2"}, "unexpected argument 'b=2': each --prop takes one KEY=VALUE, each --map or --image one TARGET=...",
     kRegionUsage},
    {{"dirs", "extra"}, "unexpected argument 'extra'", kDirsUsage},
    {{"find", "a.xml", "b.xml"}, "unexpected argument 'b.xml'", kFindUsage},
    {{"find"}, "PATH is required", kFindUsage},
    {{"download", "apn"}, "RELPATH is required", kDownloadUsage},
    // compare asks two views, and only compare takes two.
    {{"compare"}, "compare needs two views: --root A --root B, or --policy-file FILE", kCompareUsage},
    {{"--root", "/a", "compare"}, "compare needs two views: --root A --root B, or --policy-file FILE", kCompareUsage},
    {{"--root", "/a", "--root", "/b", "--root", "/c", "compare"},
     "compare needs two views: --root A --root B, or --policy-file FILE", kCompareUsage},
    {{"--root", "/a", "--root", "/b", "compare", "--policy-file", "p.cfg"},
     "compare takes --policy-file with one view: at most one --root", kCompareUsage},
    // A view is started by --root or by a super image (--image FILE); what follows it is its own. Where there
    // are two, an option before either or a --slot of no super image is refused, saying how to write it.
    {{"--map", "/odm=/o", "--root", "/a", "--root", "/b", "compare"},
     "--map /odm=/o comes before either view of compare: write it after the --root or --image SUPER whose view it "
     "belongs to (after each, for both)",
     kCompareUsage},
    {{"compare", "--image", "/vendor//=v.img", "--image", "old.img", "--image", "new.img"},
     "--image /vendor=v.img comes before either view of compare: write it after the --root or --image SUPER whose "
     "view it belongs to (after each, for both)",
     kCompareUsage},
    {{"--slot", "b", "--image", "old.img", "--image", "new.img", "compare"},
     "--slot b comes before either view of compare: write it after the --image SUPER whose slot it picks",
     kCompareUsage},
    {{"--image", "s.img", "--root", "/a", "--slot", "b", "compare"},
     "--slot b follows --root /a, a view with no super image: write it after the --image SUPER whose slot it picks",
     kCompareUsage},
    {{"--image", "s.img", "compare"},
     "compare needs two views, each a --root DIR or an --image SUPER: --image OLD --image NEW, or --policy-file FILE",
     kCompareUsage},
    {{"--root", "/a", "--image", "s.img", "--slot", "a", "--image", "s.img", "--slot", "b", "compare"},
     "compare needs two views, each a --root DIR or an --image SUPER: --image OLD --image NEW, or --policy-file FILE",
     kCompareUsage},
    {{"--image", "old.img", "--image", "new.img", "compare", "--policy-file", "p.cfg"},
     "compare takes --policy-file with one view: one --root or one --image SUPER at most", kCompareUsage},
    {{"--root", "/a", "--root", "/b", "dirs"},
     "dirs takes one view, and each --root starts one: give one --root (compare takes two)", kDirsUsage},
    {{"find", "x.xml", "--root=/a", "--map", "/odm=/o", "--root=/b"},
     "find takes one view, and each --root starts one: give one --root (compare takes two)", kFindUsage},
    // report takes one view, or two for the page of the change, as compare takes them.
    {{"--root", "/a", "--root", "/b", "--root", "/c", "report"},
     "report takes one view, or two for the page of the change: --root A --root B, or --image OLD --image NEW",
     kReportUsage},
    {{"--map", "/odm=/o", "--root", "/a", "--root", "/b", "report"},
     "--map /odm=/o comes before either view of report: write it after the --root or --image SUPER whose view it "
     "belongs to (after each, for both)",
     kReportUsage},
    {{"find", "--policy-file", "p.cfg", "x.xml"}, "--policy-file is an option of compare, not of find", kFindUsage},
    {{"compare", "--root", "/a", "--root", "/b", "xml", "more"}, "unexpected argument 'more'", kCompareUsage},
    {{"delta", "xml/../.."}, "SUBDIR: 'xml/../..' holds '..': SUBDIR lies below the directories", kDeltaUsage},
    {{"delta", "--type", "overridden,masked"},
     "--type: 'masked' is not overridden, identical, shadowed, dangling or too-long", kDeltaUsage},
    {{"delta", "--all"}, "--all is an option of cat, not of delta", kDeltaUsage},
    {{"cat"}, "PATH is required", kCatUsage},
    {{"cat", "x.xml", "--diff"}, "--diff is an option of delta and compare, not of cat", kCatUsage},
    // Two commands give --explain two meanings (download's a flag, lint's ID): another command has neither.
    {{"dirs", "--explain"}, "--explain is an option of download, not of dirs", kDirsUsage},
    {{"lint", "--format", "xml"}, "--format: 'xml' is not text, gcc, json, sarif or codequality", kLintUsage},
    {{"lint", "--fail-level", "fatal"}, "--fail-level: 'fatal' is not error, warning or note", kLintUsage},
    {{"--json", "lint", "--format", "gcc"}, "--json and --format gcc ask for two formats", kLintUsage},
    {{"lint", "--format", "sarif", "--json"}, "--json and --format sarif ask for two formats", kLintUsage},
    {{"region", "--prop"}, "--prop: 1 required KEY=VALUE missing", kRegionUsage},
    {{"--prop", "novalue", "region"}, "--prop: 'novalue' is not KEY=VALUE", kRegionUsage},
    {{"--prop", "=x", "region"}, "--prop: '=x' is not KEY=VALUE", kRegionUsage},
    {{"--prop", "zel.sys.country=" + kLongValue, "region"},
     "--prop: the value of zel.sys.country has 92 bytes, at most 91 fit",
     kRegionUsage},
    {{"--data-source", "sys", "paths"}, "--data-source: 'sys' is neither system, vendor nor a number", kPathsUsage},
    {{"--data-source", "", "paths"}, "--data-source: '' is neither system, vendor nor a number", kPathsUsage},
    {{"--data-source", "1x", "paths"}, "--data-source: '1x' is neither system, vendor nor a number", kPathsUsage},
    {{"--data-source", " 1", "paths"}, "--data-source: ' 1' is neither system, vendor nor a number", kPathsUsage},
    {{"--data-source", "Vendor", "paths"}, "--data-source: 'Vendor' is neither system, vendor nor a number",
     kPathsUsage},
    {{"--data-source", "2147483648", "paths"},
     "--data-source: '2147483648' is out of range: the data source type is a 32-bit number, from -2147483648 to "
     "2147483647",
     kPathsUsage},
    {{"--data-source", "99999999999", "paths"},
     "--data-source: '99999999999' is out of range: the data source type is a 32-bit number, from -2147483648 to "
     "2147483647",
     kPathsUsage},
    {{"--data-source", "-99999999999999999999", "paths"},
     "--data-source: '-99999999999999999999' is out of range: the data source type is a 32-bit number, from "
     "-2147483648 to 2147483647",
     kPathsUsage},
};

// One line naming the problem, the usage hint, status 2, and nothing on stdout.
TEST(ToolCommandLine, UsageErrorsSayWhatIsWrongAndExitTwo) {
  for (const UsageError& c : kUsageErrors) {
    SCOPED_TRACE("veltocust " + Describe(c.args));
    ToolRun run = RunTool(c.args);
    // Compared whole, not searched: a third line, or a control character passed through unescaped,
    // fails the test.
    EXPECT_EQ(run.err, "veltocust: " + c.message + "\n" + c.usage);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.status, 2);
  }
}

// A command line that must succeed, with the complete stdout it gives; stderr has to stay empty.
struct Accepted {
  std::vector<std::string> args;
  std::string out;
};

// Counterparts of the refusals above, one step inside each limit. The data source may be either
// end of the 32-bit range, and a property value may have 91 bytes, which is kLongValue less its
// first character. "+1" is a number although " 1" is not. A repeated --data-source takes the last
// one, and --prop splits at the first '=', so the value of "zel.sys.country=a=b" is "a=b". In the
// media list slots 2 to 4 are /vendor, /odm and /product, without the /etc of the default list.
const Accepted kAcceptedEdges[] = {
    {{"--data-source", "2147483647", "paths"},
     "system       /data/cota/para\nvendor       /data/vendor/cota/para\ndata source  2147483647 (system)\n"},
    {{"--data-source", "-2147483648", "paths"},
     "system       /data/cota/para\nvendor       /data/vendor/cota/para\ndata source  -2147483648 (system)\n"},
    {{"--data-source", "system", "--data-source", "vendor", "paths"},
     "system       /data/cota/para\nvendor       /data/vendor/cota/para\ndata source  1 (vendor)\n"},
    {{"--prop", "zel.sys.country=" + kLongValue.substr(1), "region"}, kLongValue.substr(1) + "\n"},
    {{"--prop", "zel.sys.country=a=b", "region"}, "a=b\n"},
    {{"--data-source", "+1", "paths"},
     "system       /data/cota/para\nvendor       /data/vendor/cota/para\ndata source  1 (vendor)\n"},
    // A command's own option may also come before the command.
    {{"--media", "dirs"},
     " 0  /system/morvi\n 1  /system/global\n 2  /vendor\n 3  /odm\n 4  /product\n 5  /vt_odm\n 6  /vt_oem\n"
     " 7  /data/cust\n 8  /cust_spec\n 9  /data/cota\n"},
};

TEST(ToolCommandLine, AcceptsValuesAtTheEdges) {
  for (const Accepted& c : kAcceptedEdges) {
    SCOPED_TRACE("veltocust " + Describe(c.args));
    ToolRun run = RunTool(c.args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, c.out);
  }
}

// A well-formed command line whose directory cannot be used; err is the whole of stderr, and no
// usage line follows it.
struct RootProblem {
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::string err;
};

// Said plainly, without a usage hint: the command line itself was fine.
TEST(ToolCommandLine, RootProblemsExitTwo) {
  // The tool's own binary serves as a path that exists but is no directory. In the third row the
  // line feed inside the path comes out as the two characters \n, which keeps the message on one
  // line.
  const RootProblem problems[] = {
      {{"--root", "/no/such/image", "dirs"}, {}, "veltocust: --root /no/such/image: no such directory\n"},
      {{"dirs", "--root", kTool}, {}, std::string("veltocust: --root ") + kTool + ": not a directory\n"},
      // One line, and no control sequence reaches the terminal.
      {{"--root", "/no/\x1b[31m\nimage", "dirs"}, {}, "veltocust: --root /no/\\x1b[31m\\nimage: no such directory\n"},
      {{"--map", "/vendor=/no/\x1b[2J", "dirs"}, {}, "veltocust: --map /vendor=/no/\\x1b[2J: no such directory\n"},
  };
  for (const RootProblem& c : problems) {
    SCOPED_TRACE("veltocust " + Describe(c.args));
    ToolRun run = RunTool(c.args, c.env);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.status, 2);
  }
}

// An answer that cannot be written out is never a success.
TEST(ToolCommandLine, AWriteErrorIsSaidAndHasItsOwnStatus) {
  // The first element is spelled out as a vector so that the element type of the list can be
  // deduced; the plain braces after it then convert to that type. The three rows cover a text
  // answer, a JSON answer and the help.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"dirs"}, {"--json", "paths"}, {"--help"}}) {
    SCOPED_TRACE("veltocust " + Describe(args) + " >/dev/full");
    RunOptions options;
    // Opening /dev/full succeeds and writing to it fails with "No space left on device", so the
    // error appears only when the output is written or flushed. A tool that ignored the result of
    // its last flush would exit 0 here.
    options.stdoutPath = "/dev/full";
    ToolRun run = RunTool(args, options);
    EXPECT_EQ(run.err, "veltocust: write error: No space left on device\n");
    // A status apart from 2 and 3 lets a script tell a full disk from a wrong command line or a
    // library that gave nothing.
    EXPECT_EQ(run.status, 4);
  }
}

TEST(ToolCommandLine, VersionPrintsTheProjectVersion) {
  ToolRun run = RunTool({"--version"});
  // VELTOCUST_VERSION has to be a string literal, since it is joined to its neighbours at compile
  // time.
  EXPECT_EQ(run.out, "veltocust " VELTOCUST_VERSION "\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

// The mentions are fragments that must occur somewhere in the help text, in any order, so the rest
// of the text may change freely.
struct HelpCase {
  std::vector<std::string> args;
  std::vector<std::string> mentions;
};

// The options that are expected in the general help and in the help of each command alike.
const std::vector<std::string> kGlobalOptions = {"--data-source system|vendor|N", "--prop KEY=VALUE", "--root DIR",
                                                 "-v, --verbose", "--json", "-h, --help", "--version"};

const HelpCase kHelpCases[] = {
    {{"--help"},
     {"Usage: veltocust [OPTIONS] COMMAND [ARGS]", "dirs [--media]", "find PATH [--media]",
      "find-all PATH [--media]", "explain PATH [--media]", "cota-dirs", "download VERDIR RELPATH [--vendor]",
      "region", "paths",
      "delta [SUBDIR] [--media] [--ignore-path GLOB] [--type KINDS] [--layer DIR] [--diff] [--multi]",
      "matrix [SUBDIR] [--media] [--multi]", "report [SUBDIR] [--media] [--output FILE]",
      "compare [SUBDIR] [--media] [--content] [--diff] [--policy-file FILE]", "cat PATH [--media] [--all] [--binary]",
      "Exit status: 0 done"}},
    {{"dirs", "--help"}, {"Usage: veltocust dirs [OPTIONS]\n", "Options of dirs:\n  --media", "lowest priority first"}},
    // Help comes before the check for the missing PATH.
    {{"find", "--help"}, {"Usage: veltocust find [OPTIONS] PATH\n", "Options of find:\n  --media", "Exit status 1"}},
    {{"find-all", "-h"}, {"Usage: veltocust find-all [OPTIONS] PATH\n", "--media"}},
    {{"--json", "explain", "x", "--help"}, {"Usage: veltocust explain [OPTIONS] PATH\n", "--media", "overridden"}},
    {{"cota-dirs", "--help"}, {"Usage: veltocust cota-dirs [OPTIONS]\n", "COTA live update"}},
    {{"download", "--help"},
     {"Usage: veltocust download [OPTIONS] VERDIR RELPATH\n", "Options of download:\n  --vendor", "version.txt",
      "--explain"}},
    {{"delta", "--help"},
     {"Usage: veltocust delta [OPTIONS] [SUBDIR]\n", "Arguments:\n  SUBDIR", "Options of delta:\n  --media",
      "--type KINDS", "--diff", "OVERRIDDEN"}},
    {{"compare", "--root", "a", "--help"},
     {"Usage: veltocust compare [OPTIONS] [SUBDIR]\n", "Options of compare:\n  --media", "--policy-file FILE"}},
    {{"cat", "--help"}, {"Usage: veltocust cat [OPTIONS] PATH\n", "--all", "--binary", "Exit status 1"}},
    {{"matrix", "--help"}, {"Usage: veltocust matrix [OPTIONS] [SUBDIR]\n", "Options of matrix:\n  --media", "T too-long"}},
    {{"report", "--help"},
     {"Usage: veltocust report [OPTIONS] [SUBDIR]\n", "Options of report:\n  --media", "-o, --output FILE", "HTML"}},
    {{"region", "--help"}, {"Usage: veltocust region [OPTIONS]\n", "region code"}},
    {{"paths", "--help"}, {"Usage: veltocust paths [OPTIONS]\n", "install paths"}},
    {{"policy", "--help"}, {"Usage: veltocust policy [OPTIONS]\n", "Options of policy:\n  --media", "skipped"}},
    {{"lint", "--help"},
     {"Usage: veltocust lint [OPTIONS]\n", "Options of lint:\n  --media", "--fail-level error|warning|note",
      "--ignore CHECK"}},
};

TEST(ToolCommandLine, HelpDescribesTheToolAndEachCommand) {
  for (const HelpCase& c : kHelpCases) {
    SCOPED_TRACE("veltocust " + Describe(c.args));
    ToolRun run = RunTool(c.args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    for (const std::string& mention : c.mentions) EXPECT_NE(run.out.find(mention), std::string::npos) << mention;
    // Every help lists the options every command takes, and no command's
    // own option where it does not belong.
    for (const std::string& option : kGlobalOptions) EXPECT_NE(run.out.find(option), std::string::npos) << option;
    // region takes no --media, so the word may not turn up in its help. This tells a help text
    // made for one command from one that lists the options of them all.
    if (c.args[0] == "region") {
      EXPECT_EQ(run.out.find("--media"), std::string::npos);
    }
  }
}

// ---- Queries on the device the tool runs on ----

constexpr const char* kDefaultDirs =
    " 0  /system/morvi\n 1  /system/global\n 2  /vendor/etc\n 3  /odm/etc\n 4  /product/etc\n"
    " 5  /vt_odm\n 6  /vt_oem\n 7  /data/cust\n 8  /cust_spec\n 9  /data/cota\n";

// The built-in list, lowest slot first, as it stands with no policy file on the device; a policy
// file replaces it, as the tests below show.
TEST(ToolOnDevice, ListsTheDefaultPolicyOfAnEmptyDevice) {
  ToolRun run = RunTool({"dirs"});
  EXPECT_EQ(run.out, kDefaultDirs);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

TEST(ToolOnDevice, FindsFilesThroughTheDevicesOwnPolicyFile) {
  // A policy lists its directories from lowest to highest, separated by colons, so /data/low is
  // slot 0 and /data/high is slot 1.
  vctest::WriteDeviceFile(vctest::kCotaPolicyFile, "/data/low:/data/high");
  vctest::WriteDeviceFile("/data/low/x.xml", "low");
  vctest::WriteDeviceFile("/data/high/x.xml", "high");
  ToolRun run = RunTool({"find-all", "x.xml"});
  EXPECT_EQ(run.out, std::string(kFindAllHeader) + "/data/low/x.xml\n/data/high/x.xml\n");
  EXPECT_EQ(run.status, 0);
  run = RunTool({"explain", "x.xml"});
  // The order is the reverse of find-all: highest slot first. The number after the file type is
  // the size in bytes, 4 for "high" and 3 for "low", which is why the two contents differ in
  // length.
  EXPECT_EQ(run.out,
            "highest priority first: a copy in a higher slot hides the copies below it\n"
            " 1  effective   regular file  4  /data/high/x.xml\n"
            " 0  overridden  regular file  3  /data/low/x.xml\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

// matrix and report on the device itself: the grid of its own layers, and
// the page that draws it, whole, to a file.
TEST(ToolOnDevice, DrawsTheDevicesOwnLayers) {
  vctest::WriteDeviceFile(vctest::kCotaPolicyFile, "/data/low:/data/high");
  vctest::WriteDeviceFile("/data/low/x.xml", "low\n");
  vctest::WriteDeviceFile("/data/high/x.xml", "high\n");
  vctest::WriteDeviceFile("/data/low/y.xml", "y\n");
  ToolRun run = RunTool({"matrix"});
  EXPECT_EQ(run.out, "slot  0  /data/low\nslot  1  /data/high\n\n 0  1  path\n O  E  x.xml\n E  .  y.xml\n\n"
                     "E effective, O overridden, I identical, S shadowed, D dangling, T too-long, . absent\n");
  EXPECT_EQ(run.status, 0);
  run = RunTool({"report", "-o", "/data/page.html"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out + run.err, "");
  std::ifstream in("/data/page.html");
  std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(page, RunTool({"report"}).out);
  std::string data = ReportDataText(page).value_or("<no data block>");
  EXPECT_NE(data.find("@@ -1 +1 @@\\n-low\\n+high\\n"), std::string::npos) << data.substr(0, 2000);
}

// matrix --json on a device of many paths: its rows go into a spool as
// they are made (from the sandbox a piece at a time, under --root) and out
// once the answer is whole. The same grid, here and through --root, every
// row in order; and a spool that fails to take the answer midway (a file
// size limit between its first write and its second), a full stdout or a
// closed one is a write error, status 4, with nothing of the answer out
// and nothing left where the spool lay.
TEST(ToolOnDevice, AStreamedAnswerGoesOutWholeOrNotAtAll) {
  const std::string policy = "/data/s0:/data/s1:/data/s2:/data/s3:/data/s4:/data/s5:/data/s6:/data/s7";
  DeviceImage image;
  vctest::WriteDeviceFile(vctest::kCotaPolicyFile, policy);
  image.Write(std::string(vctest::kCotaPolicyFile).substr(1), policy);
  // Each row about 550 bytes: the answer, about 2.2 MB, takes more than
  // one piece of the sandbox's and more than one write of the spool's.
  constexpr int kPaths = 4000;
  for (int n = 0; n < kPaths; ++n) {
    std::string copy = "/data/s" + std::to_string(n % 8) + "/xml/f" + std::to_string(n) + ".xml";
    vctest::WriteDeviceFile(copy, "x\n");
    image.Write(copy.substr(1), "x\n");
  }
  DeviceImage spoolFolder;  // TMPDIR: where the spool is made, and must leave nothing
  const std::string missingFolder = spoolFolder.path() + "/none";  // a memfd instead
  const std::vector<std::string> inPlace = {"--json", "matrix"};
  const std::vector<std::string> throughRoot = {"--root", image.path(), "--json", "matrix"};
  ToolRun reference = RunTool(inPlace, {"TMPDIR=" + spoolFolder.path()});
  ASSERT_EQ(reference.status, 0) << reference.err;
  nlohmann::json grid = nlohmann::json::parse(reference.out);
  ASSERT_EQ(grid["rows"].size(), static_cast<size_t>(kPaths));
  ToolRun text = RunTool({"matrix"});
  size_t row = 0;
  for (size_t at = text.out.find(" path\n"); row < grid["rows"].size(); ++row) {
    at = text.out.find("  xml/", at);
    ASSERT_NE(at, std::string::npos) << row;
    size_t end = text.out.find('\n', at);
    EXPECT_EQ(grid["rows"][row]["path"], text.out.substr(at + 2, end - at - 2)) << row;
    at = end;
  }

  for (const std::vector<std::string>& args : {inPlace, throughRoot}) {
    for (const std::string& folder : {spoolFolder.path(), missingFolder}) {
      SCOPED_TRACE(Describe(args) + ", TMPDIR " + folder);
      RunOptions options;
      options.env = {"TMPDIR=" + folder};
      ToolRun run = RunTool(args, options);
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_TRUE(run.out == reference.out) << run.out.size() << " bytes, not " << reference.out.size();
      EXPECT_EQ(run.err, "");
      // bash's ulimit -f counts KiB: the first MiB is spooled, the next write fails.
      options.wrapper = {"bash", "-c", "trap '' XFSZ; ulimit -f 1536; exec \"$@\"", "bash"};
      run = RunTool(args, options);
      EXPECT_EQ(run.status, 4);
      EXPECT_EQ(run.err, "veltocust: write error: File too large\n");
      EXPECT_TRUE(run.out.empty()) << run.out.size() << " bytes out";
      options.wrapper = {"sh", "-c", "exec \"$@\" >&-", "sh"};
      run = RunTool(args, options);
      EXPECT_EQ(run.status, 4);
      EXPECT_EQ(run.err, "veltocust: write error: Bad file descriptor\n");
      options.wrapper.clear();
      options.stdoutPath = "/dev/full";
      run = RunTool(args, options);
      EXPECT_EQ(run.status, 4);
      EXPECT_EQ(run.err, "veltocust: write error: No space left on device\n");
      EXPECT_TRUE(std::filesystem::is_empty(spoolFolder.path()));
    }
  }
}

// lint and policy on the device itself, where the library reads the
// device's own policy file.
TEST(ToolOnDevice, LintsAndExplainsTheDevicesOwnPolicy) {
  vctest::WriteDeviceFile(vctest::kCotaPolicyFile, "/data/low:/data/high\n");
  vctest::WriteDeviceFile("/data/low/x.xml", "low");
  ToolRun run = RunTool({"lint"});
  EXPECT_EQ(run.out,
            "/data/cota/cota_cfg/cust_policy_dirs.cfg:1:11: error: entry 1 \"/data/high\\n\" holds a line feed: no "
            "directory has that name, so it matches nothing (the text ends with a line break) [policy-line-break]\n"
            "/data/cota/cota_cfg/cust_policy_dirs.cfg:1: note: the policy comes from the COTA file [policy-source]\n"
            "1 error, 0 warnings, 1 note\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 1);
  run = RunTool({"policy"});
  EXPECT_NE(run.out.find("COTA file      /data/cota/cota_cfg/cust_policy_dirs.cfg: used\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("note: the COTA text is taken exactly as it stands: its final line break stays in the "
                         "last entry\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.status, 0);
}

// A query to be run against a library that fails, with the one line it must leave on stderr.
struct NoAnswer {
  std::vector<std::string> args;
  const char* line;  // after "veltocust: "
};

// The line names the library call that came back empty. Besides dirs, also explain, policy, lint,
// delta, cat, compare and download --explain begin with the directory list, so they all name
// get_cfg_dir_list_type, whereas find-all names get_cfg_files.
const NoAnswer kNoAnswers[] = {
    {{"dirs"}, "get_cfg_dir_list_type gave no list (out of memory?)"},
    {{"--json", "find-all", "x.xml"}, "get_cfg_files gave no list (out of memory?)"},
    {{"explain", "x.xml"}, "get_cfg_dir_list_type gave no list (out of memory?)"},
    {{"cota-dirs"}, "GetCfgDirListAfterCotaLiveUpdate gave no list (out of memory?)"},
    {{"download", "--vendor", "apn", "x.xml"}, "the download selection gave no record (out of memory?)"},
    {{"region"}, "get_version_region gave no text (out of memory?)"},
    {{"policy"}, "get_cfg_dir_list_type gave no list (out of memory?)"},
    {{"--json", "lint"}, "get_cfg_dir_list_type gave no list (out of memory?)"},
    {{"delta"}, "get_cfg_dir_list_type gave no list (out of memory?)"},
    {{"cat", "x.xml"}, "get_cfg_dir_list_type gave no list (out of memory?)"},
    {{"download", "--explain", "apn", "x.xml"}, "get_cfg_dir_list_type gave no list (out of memory?)"},
    // The view before the policy file is asked first, and its query gives no answer.
    {{"--json", "compare", "--policy-file", "/data/none.cfg"}, "get_cfg_dir_list_type gave no list (out of memory?)"},
};

// Where the library gives no result, the tool says so and exits 3, never
// with an empty answer that looks like one; through --root as well.
TEST(ToolOnDevice, NoAnswerFromTheLibraryIsStatusThree) {
  for (const NoAnswer& c : kNoAnswers) {
    // Each query runs twice, on the device directly and then with "--root /" put in front of the
    // same arguments, and both ways must give the same line and status.
    for (bool image : {false, true}) {
      std::vector<std::string> args = c.args;
      if (image) args.insert(args.begin(), {"--root", "/"});
      SCOPED_TRACE("veltocust " + Describe(args));
      RunOptions options;
      // The failing library is brought in through the environment of this one run, so the test
      // program and the other runs keep the real one.
      options.env = PreloadEnv(VELTOCUST_FAILING_LIBRARY);
      ToolRun run = RunTool(args, options);
      // Nothing may reach stdout, in the --json rows either, so that a caller who parses it cannot
      // mistake a failure for an empty list.
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, std::string("veltocust: ") + c.line + "\n");
      EXPECT_EQ(run.status, 3);
    }
  }
}

// Without --root a map lies in an empty view: nothing of this machine is
// in it unless --root / asks for its root.
TEST(ToolOnDevice, MapsWithoutRootShowOnlyWhatIsMapped) {
  // This copy lies in the highest default slot, so it would be listed last, and take effect, in
  // any view that includes the device.
  vctest::WriteDeviceFile("/data/cota/x.xml", "device");
  DeviceImage vendor;
  // The mapped directory stands for /vendor itself, so etc/x.xml inside it is seen as
  // /vendor/etc/x.xml, which is in slot 2 of the default list.
  vendor.Write("etc/x.xml", "mapped");
  ToolRun alone = RunTool({"--map", "/vendor=" + vendor.path(), "find-all", "x.xml"});
  EXPECT_EQ(alone.out, std::string(kFindAllHeader) + "/vendor/etc/x.xml\n");
  EXPECT_EQ(alone.err, "");
  EXPECT_EQ(alone.status, 0);
  // With --root / the map is laid over the device's own root, so both copies are listed, slot 2
  // before slot 9.
  ToolRun over = RunTool({"--root", "/", "--map", "/vendor=" + vendor.path(), "find-all", "x.xml"});
  EXPECT_EQ(over.out, std::string(kFindAllHeader) + "/vendor/etc/x.xml\n/data/cota/x.xml\n");
  EXPECT_EQ(over.err, "");
  EXPECT_EQ(over.status, 0);
  // Removed by hand so that no later test finds an x.xml in the default list.
  std::remove("/data/cota/x.xml");
}

// compare --policy-file on the device itself: the view as it is, in the
// tool's own process, against a sandbox of the device's root with the file
// where the library reads its COTA live-update policy.
TEST(ToolOnDevice, ComparesTheDevicesPolicyWithAPolicyFile) {
  vctest::WriteDeviceFile(vctest::kCotaPolicyFile, "/data/low:/data/high");
  vctest::WriteDeviceFile("/data/low/x.xml", "low");
  vctest::WriteDeviceFile("/data/high/x.xml", "high");
  // A file with a single copy: it keeps its place whichever way the two directories are ordered,
  // so it must not be counted as a change.
  vctest::WriteDeviceFile("/data/low/only.xml", "low");
  vctest::WriteDeviceFile("/data/swapped.cfg", "/data/high:/data/low");
  ToolRun run = RunTool({"compare", "--policy-file", "/data/swapped.cfg"});
  // Under the first policy /data/high is slot 1 and its x.xml wins; under the swapped one
  // /data/low is slot 1 and wins. That is one path moved, with none appeared or disappeared.
  EXPECT_EQ(run.out,
            "before: this device\n"
            "after:  this device, with --policy-file /data/swapped.cfg as /data/cota/cota_cfg/cust_policy_dirs.cfg\n"
            "the copy that takes effect, before -> after:\n"
            "x.xml: /data/high/x.xml -> /data/low/x.xml\n"
            "1 path changes (1 moved, 0 appeared, 0 disappeared), 0 downloads\n"
            "bytes not compared: a copy that keeps its place but changes its bytes is not counted (--content "
            "compares them)\n");
  EXPECT_EQ(run.err, "");
  // Differences found give status 1, so a script can tell them from two equal views without
  // reading the text.
  EXPECT_EQ(run.status, 1);
  // The device itself is left as it was.
  run = RunTool({"find", "x.xml"});
  // Had the policy file been put in place on the device itself, and not in the sandbox, this would
  // answer /data/low/x.xml.
  EXPECT_EQ(run.out, "/data/high/x.xml\n");
  // delta and cat on the device itself.
  run = RunTool({"delta"});
  // only.xml does not appear, because it hides no other copy; the single pair is x.xml.
  EXPECT_EQ(run.out,
            "a higher slot overrides a lower one: each line names the copy above, then the copy it hides\n"
            "[OVERRIDDEN] /data/high/x.xml -> /data/low/x.xml\n"
            "1 overridden, 0 identical, 0 shadowed, 0 dangling, 0 too-long in 2 directories\n");
  EXPECT_EQ(run.status, 0);
  run = RunTool({"cat", "--all", "x.xml"});
  // The files hold "high" and "low" without a line break. The output ends each copy's text with
  // one all the same, so the next heading starts on its own line, after a blank one.
  EXPECT_EQ(run.out,
            "# every copy, highest priority first: the one marked effective takes effect\n"
            "# /data/high/x.xml (slot 1, effective)\nhigh\n\n# /data/low/x.xml (slot 0, overridden)\nlow\n");
  EXPECT_EQ(run.status, 0);
}

TEST(ToolOnDevice, VerboseShowsTheLogAndPropsReachTheLibrary) {
  // With -vv the library's log lines reach stderr as they are. "vendor" is data source 1, hence
  // the change from 0 to 1, and the property handed over with --prop is what makes the region
  // "cn".
  ToolRun run = RunTool({"-vv", "--data-source", "vendor", "--prop", "zel.config.optb=156", "region"});
  EXPECT_EQ(run.out, "cn\n");
  EXPECT_EQ(run.err, "[I] KyCustType changed from 0 to 1\n");
  EXPECT_EQ(run.status, 0);
  // -v: the calls, and the policy files that are normally absent folded into one line each.
  run = RunTool({"-v", "--data-source", "vendor", "--prop", "zel.config.optb=156", "region"});
  EXPECT_EQ(run.out, "cn\n");
  // With -v each library call gets a line that names it and its arguments, followed by what it
  // logged, and a call that logged nothing says so.
  EXPECT_EQ(run.err,
            "veltocust: KyCustSetDataSourceType(1): [I] KyCustType changed from 0 to 1\n"
            "veltocust: get_version_region(): logged nothing\n");
  run = RunTool({"-v", "find", "x.xml"});
  // Only the beginning is compared, as more log text follows. Without --data-source the type is
  // still 0, and two equal error lines in a row are folded into one marked (2x).
  EXPECT_EQ(run.err.rfind("veltocust: get_one_cfg_file(\"x.xml\", CUST_TYPE_CONFIG): [I] KyCustType is 0; "
                          "[E] open file error (2x); [I] no cota live update cust policy found; ",
                          0),
            0u)
      << run.err;
}

}  // namespace
}  // namespace vctool_test
