// lint where engineers read findings: the four formats agree, SARIF
// validates, every host path is the file that holds the device's bytes
// (--root, --map, --image), baselines and fingerprints, suppressions and
// the settings file, the documentation of the checks, and delta's filters.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "super_image_maker.h"
#include "report_page_data.h"
#include "tool_runner.h"

namespace vctool_test {
namespace {

using nlohmann::json;

// The build passes this path in as a macro. The tests below count on exact findings in this tree,
// 20 with plain lint and 17 under the settings test, so a change to the tree means changing those
// numbers too.
constexpr const char* kBrokenDevice = VELTOCUST_BROKEN_DEVICE;
// Relative to the root of a test tree. What the tests write there is a colon-separated list of
// device directories, lowest first: with "/a:/b" the copy in /b hides the one in /a, and lint
// reports the fault at the copy in /b.
constexpr const char* kCotaFile = "data/cota/cota_cfg/cust_policy_dirs.cfg";

// (check, host path or "" where there is none, line or 0)
using Triple = std::tuple<std::string, std::string, int>;

// The output is thrown away and the exit status is all that counts. The string goes through the
// shell, which is what makes "command -v NAME" usable as a test for an installed program.
bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Text that is not JSON fails the test here, with both streams shown, instead of throwing from
// parse(). The caller then gets an empty object, on which a later at() throws and ends that test.
json Parsed(const ToolRun& run) {
  EXPECT_TRUE(json::accept(run.out)) << run.out << run.err;
  return json::accept(run.out) ? json::parse(run.out) : json::object();
}

// "HOST:12:3" -> ("HOST", 12); the column is dropped.
std::pair<std::string, int> SplitPosition(std::string where) {
  std::vector<int> numbers;
  for (int i = 0; i < 2; ++i) {
    size_t colon = where.rfind(':');
    // A tail that is empty or not all digits belongs to the path, so a host path with a colon in
    // it stays whole. The npos test must come first, because the other two compute with the
    // position.
    if (colon == std::string::npos || colon + 1 == where.size() ||
        where.find_first_not_of("0123456789", colon + 1) != std::string::npos) {
      break;
    }
    // Numbers are found last to first, so each goes in at the front. That leaves the line at
    // front(), whether or not a column followed it.
    numbers.insert(numbers.begin(), std::stoi(where.substr(colon + 1)));
    where.resize(colon);
  }
  return {where, numbers.empty() ? 0 : numbers.front()};
}

// The part of a finding line before ": SEVERITY: ", and its check.
bool SplitLine(const std::string& line, std::string* where, std::string* check) {
  // The check stands in the last brackets of the line, so brackets inside the message do no harm.
  // An empty line stops at the npos test, before back() would be called on it.
  size_t open = line.rfind(" [");
  if (open == std::string::npos || line.back() != ']') return false;
  for (const char* word : {": error: ", ": warning: ", ": note: "}) {
    // For "f.xml:2: note: text [policy-blank]", where becomes "f.xml:2" and check becomes
    // "policy-blank". The length taken off is 3 beyond open: the blank, the opening and the
    // closing bracket.
    size_t at = line.find(word);
    if (at == std::string::npos) continue;
    *where = line.substr(0, at);
    *check = line.substr(open + 2, line.size() - open - 3);
    return true;
  }
  return false;
}

std::vector<Triple> TextTriples(const std::string& out) {
  std::vector<Triple> triples;
  for (const std::string& line : Lines(out)) {
    std::string where, check;
    // The summary line with the counts has no check in brackets, so it is passed over here. The
    // gcc reader is stricter and fails on such a line.
    if (!SplitLine(line, &where, &check)) continue;
    size_t open = where.rfind(" (");
    // Takes the text between the parentheses: "X (built in)" has size 12 and open 1, so 8
    // characters from position 3 give "built in".
    std::string inside = open == std::string::npos ? "" : where.substr(open + 2, where.size() - open - 3);
    // These three remarks mean there is no host file. With other words in the parentheses, the
    // host path and line stand in front of them, and the remark is cut off before the position is
    // split.
    bool noFile = inside == "not in the view" || inside == "built in" || inside == "environment";
    if (open != std::string::npos && !noFile) where.resize(open);
    // Where there is no file the remark is still attached, so the text ends in ')' and no number
    // is split off. The line is then 0, as the other readers have it.
    auto [host, number] = SplitPosition(where);
    triples.emplace_back(check, noFile ? "" : host, number);
  }
  return triples;
}

std::vector<Triple> GccTriples(const std::string& out) {
  std::vector<Triple> triples;
  for (const std::string& line : Lines(out)) {
    std::string where, check;
    EXPECT_TRUE(SplitLine(line, &where, &check)) << line;
    auto [host, number] = SplitPosition(where);
    // A line that names no file has no line either: "(built in)", "(environment)" or a device path.
    triples.emplace_back(check, number == 0 ? "" : host, number);
  }
  return triples;
}

// A null host path or line turns into "" or 0, the values the other three readers use, so that the
// lists compare equal. The order of the findings is kept and is part of that comparison.
std::vector<Triple> JsonTriples(const json& answer) {
  std::vector<Triple> triples;
  for (const json& finding : answer.at("findings")) {
    std::string host = finding.at("host_path").is_string() ? finding.at("host_path").get<std::string>() : "";
    triples.emplace_back(finding.at("check"), host, finding.at("line").is_number() ? finding.at("line").get<int>() : 0);
  }
  return triples;
}

std::string PercentDecoded(const std::string& uri) {
  std::string text;
  for (size_t i = 0; i < uri.size(); ++i) {
    // "a%20b" gives "a b": two hex digits are read and i skips them, with the loop's own step
    // passing the '%'. A '%' with fewer than two characters after it is copied as it is.
    if (uri[i] == '%' && i + 2 < uri.size()) {
      text += static_cast<char>(std::stoi(uri.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      text += uri[i];
    }
  }
  return text;
}

// The host file of a result: its base's folder and its relative URI; for a
// file inside an image, "IMAGE!PATH".
std::string SarifHost(const json& run, const json& location) {
  if (!location.contains("physicalLocation")) return "";
  const json& artifact = location.at("physicalLocation").at("artifactLocation");
  // A URI in a result is relative. Its uriBaseId, such as ROOT, is the key of the folder in the
  // run's originalUriBaseIds, and at() throws if a result names a base that the run does not
  // declare.
  std::string base = run.at("originalUriBaseIds").at(artifact.at("uriBaseId").get<std::string>()).at("uri");
  EXPECT_EQ(base.rfind("file://", 0), 0u) << base;
  std::string host = PercentDecoded(base.substr(7) + artifact.at("uri").get<std::string>());
  if (location.contains("logicalLocations")) host += "!" + location.at("logicalLocations").at(0).at("fullyQualifiedName").get<std::string>();
  return host;
}

std::vector<Triple> SarifTriples(const json& log) {
  std::vector<Triple> triples;
  const json& run = log.at("runs").at(0);
  for (const json& result : run.at("results")) {
    const json& location = result.at("locations").at(0);
    int line = 0;
    if (location.contains("physicalLocation") && location.at("physicalLocation").contains("region")) {
      line = location.at("physicalLocation").at("region").at("startLine");
    }
    triples.emplace_back(result.at("ruleId"), SarifHost(run, location), line);
  }
  return triples;
}

// Resolves symbolic links, because the tool is expected to print resolved paths and a temporary
// folder may lie behind a link. The path must exist, or canonical() throws.
std::string RealPath(const std::string& path) { return std::filesystem::canonical(path).string(); }

// The options that choose the view go before the subcommand and its own options after it. Both are
// inserted at the front, "lint" first, so {"--root", R} and {"--json"} become --root R lint
// --json.
ToolRun Lint(const std::vector<std::string>& view, std::vector<std::string> args, const RunOptions& options = {}) {
  args.insert(args.begin(), "lint");
  args.insert(args.begin(), view.begin(), view.end());
  return RunTool(args, options);
}

// ---- formats ----

TEST(ToolLintFormats, EveryFormatGivesTheSameChecksHostPathsAndLines) {
  const std::vector<std::string> view{"--root", kBrokenDevice};
  ToolRun text = Lint(view, {});
  ToolRun gcc = Lint(view, {"--format", "gcc"});
  ToolRun asJson = Lint(view, {"--format", "json"});
  ToolRun sarif = Lint(view, {"--format", "sarif"});
  for (const ToolRun* run : {&text, &gcc, &asJson, &sarif}) {
    EXPECT_EQ(run->status, 1);
    EXPECT_EQ(run->err, "");
  }
  std::vector<Triple> triples = JsonTriples(Parsed(asJson));
  ASSERT_EQ(triples.size(), 20u);
  EXPECT_EQ(TextTriples(text.out), triples);
  EXPECT_EQ(GccTriples(gcc.out), triples);
  EXPECT_EQ(SarifTriples(Parsed(sarif)), triples);
  EXPECT_EQ(Parsed(RunTool({"--root", kBrokenDevice, "--json", "lint"})), Parsed(asJson));

  // The lines are those of the files: the policy entries of the recovery
  // file and the version.txt lines.
  std::string root = RealPath(kBrokenDevice);
  std::map<std::string, std::pair<std::string, int>> byCheck;
  for (const auto& [check, host, line] : triples) byCheck[check] = {host, line};
  std::string recovery = root + "/tmp/cust_policy_dirs";
  std::vector<std::string> recoveryLines = Lines(ReadFile(recovery));
  EXPECT_EQ(byCheck["policy-line-break"], std::make_pair(recovery, 1));
  EXPECT_EQ(byCheck["policy-blank"].second, 2);
  std::string blankLine = recoveryLines.at(1);
  EXPECT_NE(blankLine.find("/oem/etc "), std::string::npos) << blankLine;
  EXPECT_EQ(byCheck["version-key"], std::make_pair(root + "/vendor/etc/dns/version.txt", 2));
  EXPECT_EQ(Lines(ReadFile(root + "/vendor/etc/dns/version.txt")).at(1).rfind("VERSION", 0), 0u);
  EXPECT_EQ(byCheck["version-unparsable"], std::make_pair(root + "/vendor/etc/wifi/version.txt", 1));
  // A folder the view lacks is fixed in the policy entry that names it, a
  // version file that is not there where it is to be written.
  EXPECT_EQ(byCheck["dir-missing"], std::make_pair(recovery, 2));
  EXPECT_EQ(byCheck["version-missing"], std::make_pair(root + "/vendor/etc/ims/version.txt", 1));
  EXPECT_EQ(byCheck["version-shape-mismatch"], std::make_pair(root + "/vendor/etc/apn/version.txt", 2));
  EXPECT_EQ(byCheck["policy-duplicate"], std::make_pair(recovery, 1));
  // Every finding of the sample is on a file and a line.
  for (const auto& [check, host, line] : triples) {
    SCOPED_TRACE(check);
    EXPECT_EQ(host.rfind(root + "/", 0), 0u) << host;
    EXPECT_GE(line, 1);
  }
}

// The built-in policy and the environment are no files: every format says
// so, and none invents a path for them.
TEST(ToolLintFormats, APolicyThatIsNoFileIsNamedAsSuch) {
  DeviceImage image;
  image.MakeDir("system/morvi");  // in the built-in policy
  image.MakeDir("a");             // in the environment's
  struct Case {
    std::vector<std::string> env;
    const char* where;
    const char* text;
    const char* gcc;
  };
  const Case cases[] = {
      {{}, "built-in", "DEFAULT_CFG_DIR_POLICY (built in): note: ", "(built in): note: "},
      {{"CUST_POLICY_DIRS=/a::/b"}, "environment", "CUST_POLICY_DIRS (environment): warning: entry 1 is empty",
       "(environment): warning: entry 1 is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    RunOptions options;
    options.env = c.env;
    ToolRun text = Lint({"--root", image.path()}, {"--ignore", "dir-missing"}, options);
    EXPECT_NE(text.out.find(c.text), std::string::npos) << text.out;
    ToolRun gcc = Lint({"--root", image.path()}, {"--ignore", "dir-missing", "--format", "gcc"}, options);
    EXPECT_NE(gcc.out.find(c.gcc), std::string::npos) << gcc.out;
    // Never a pseudo-file a problem matcher would take for one.
    for (const std::string& line : Lines(gcc.out)) EXPECT_NE(line.rfind("veltocust:", 0), 0u) << line;
    json findings = Parsed(Lint({"--root", image.path()}, {"--ignore", "dir-missing", "--json"}, options)).at("findings");
    ASSERT_FALSE(findings.empty());
    for (const json& finding : findings) {
      EXPECT_EQ(finding.at("host").at("where"), c.where);
      EXPECT_TRUE(finding.at("host_path").is_null());
    }
    json sarif = Parsed(Lint({"--root", image.path()}, {"--ignore", "dir-missing", "--format", "sarif"}, options));
    for (const json& result : sarif.at("runs").at(0).at("results")) {
      EXPECT_FALSE(result.at("locations").at(0).contains("physicalLocation")) << result.dump();
    }
  }
}

// ---- names that a hostile image holds ----

// A name of the image, relative to each layer's folder, and how the text
// answers show it: quoted, with its bytes that are not UTF-8, its layout
// characters and a ':' or '#' that a CI log reads as structure escaped.
struct HostileName {
  const char* name;
  const char* shown;
};
const HostileName kHostileNames[] = {
    {"xml/bad\xff.xml", R"(xml/bad\xff.xml)"},
    {"xml/a.xml:99:1: error: forged", R"(xml/a.xml\x3a99\x3a1\x3a error: forged)"},
    {"xml/sep\u2028::error::line.xml", R"(xml/sep\u2028:\x3aerror::line.xml)"},
    {"xml/rtl\u202elmx.exe", R"(xml/rtl\u202elmx.exe)"},
    {"xml/zero\u200bwidth\ufeff.xml", R"(xml/zero\u200bwidth\ufeff.xml)"},
    {"xml/##[error]hash.xml", R"(xml/\x23#[error]hash.xml)"},
    {"::error::top.xml", R"(:\x3aerror::top.xml)"},  // at the start of compare's lines
    // Digits and blanks that are not ASCII, which .NET's and Python's \d and \s match.
    {"xml/w.xml:\u0661:\u0661:\u00a0error:\u3000forged.xml", "xml/w.xml\\x3a\u0661\\x3a\u0661\\x3a\u00a0error\\x3a\u3000forged.xml"},
    {"xml/nel\u0085x.xml", R"(xml/nel\xc2\x85x.xml)"},
    {"xml/tag\U000E0041\u2063\ufe0fx.xml", R"(xml/tag\U000e0041\u2063\ufe0fx.xml)"},
};

// Every name of kHostileNames in /vendor/etc and, with the same bytes, in
// /odm/etc above it: an identical-override finding for each, a row of
// delta and matrix, and a copy for explain.
void WriteHostileNames(const DeviceImage& device) {
  device.Write(kCotaFile, "/vendor/etc:/odm/etc");
  for (const HostileName& name : kHostileNames) {
    device.Write(std::string("vendor/etc/") + name.name, "<same/>");
    device.Write(std::string("odm/etc/") + name.name, "<same/>");
  }
}

std::string Utf8(unsigned codePoint) {
  std::string bytes;
  if (codePoint < 0x800) {
    bytes += static_cast<char>(0xC0 | (codePoint >> 6));
  } else if (codePoint < 0x10000) {
    bytes += static_cast<char>(0xE0 | (codePoint >> 12));
    bytes += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
  } else {
    bytes += static_cast<char>(0xF0 | (codePoint >> 18));
    bytes += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    bytes += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
  }
  return bytes + static_cast<char>(0x80 | (codePoint & 0x3F));
}

// A line or paragraph separator, bidirectional control or mark, zero-width
// or other invisible character, or C1 control, raw.
std::string LayoutCharacterIn(const std::string& text) {
  for (unsigned codePoint : {0x0085u, 0x009Bu, 0x061Cu, 0x200Bu, 0x200Cu, 0x200Du, 0x200Eu, 0x200Fu, 0x2028u,
                             0x2029u, 0x202Au, 0x202Bu, 0x202Cu, 0x202Du, 0x202Eu, 0x2060u, 0x2063u, 0x2066u,
                             0x2067u, 0x2068u, 0x2069u, 0xFE0Fu, 0xFEFFu, 0xE0041u}) {
    if (text.find(Utf8(codePoint)) != std::string::npos) return "U+" + std::to_string(codePoint);
  }
  return "";
}

// GitHub's gcc problem matcher, and one that takes the shortest file name.
const std::regex kGccMatcher(R"(^(.*):(\d+):(\d+):\s+(?:fatal\s+)?(warning|error):\s+(.*)$)");
const std::regex kLazyGccMatcher(R"(^(.*?):(\d+):(\d+):\s+(?:fatal\s+)?(warning|error):\s+(.*)$)");

// The line as a matcher whose \d and \s are Unicode's (.NET's, Python's)
// reads it: the digits and blanks of kHostileNames that are not ASCII
// become ASCII ones for std::regex.
std::string AsUnicodeMatcherReads(std::string line) {
  for (const auto& [from, to] : std::initializer_list<std::pair<std::string, std::string>>{
           {Utf8(0x0661), "1"}, {Utf8(0x00A0), " "}, {Utf8(0x3000), " "}}) {
    for (size_t at = line.find(from); at != std::string::npos; at = line.find(from, at)) line.replace(at, from.size(), to);
  }
  return line;
}

// No line of an output reads as a finding the tool did not make, as a CI
// runner's command, or otherwise than it is.
void ExpectNoForgedLine(const std::string& output) {
  EXPECT_EQ(LayoutCharacterIn(output), "") << output;
  for (const std::string& line : Lines(output)) {
    SCOPED_TRACE(line);
    std::string read = AsUnicodeMatcherReads(line);
    for (const std::regex* matcher : {&kGccMatcher, &kLazyGccMatcher}) {
      std::smatch match;
      if (!std::regex_match(read, match, *matcher)) continue;
      EXPECT_NE(match[2].str(), "99");
      EXPECT_EQ(match[1].str().find("a.xml"), std::string::npos);
      EXPECT_EQ(match[1].str().find("w.xml"), std::string::npos);
    }
    size_t start = line.find_first_not_of(" \t");
    EXPECT_NE(line.compare(start == std::string::npos ? line.size() : start, 2, "::"), 0);
    EXPECT_EQ(line.find("##["), std::string::npos);
  }
}

std::string Base64Decoded(const std::string& text) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  unsigned group = 0;
  int bits = 0;
  for (char c : text) {
    size_t value = alphabet.find(c);
    if (value == std::string::npos) break;  // '=' ends it
    group = (group << 6) | static_cast<unsigned>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((group >> bits) & 0xFF);
    }
  }
  return bytes;
}

// A JSON string's bytes: the text, or where the bytes were not UTF-8 the
// "_base64" field beside it.
std::string RawText(const json& object, const std::string& key) {
  if (object.contains(key + "_base64")) return Base64Decoded(object.at(key + "_base64"));
  return object.at(key);
}

// Every entry below root, with its size and content: what no run may change.
std::map<std::string, std::string> TreeOf(const std::string& root) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    struct stat status;
    lstat(entry.path().c_str(), &status);
    tree[entry.path().string()] = std::to_string(status.st_mode) + " " + std::to_string(status.st_size) + " " +
                                  std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec) +
                                  " " + (entry.is_regular_file() ? ReadFile(entry.path()) : "");
  }
  return tree;
}

// ---- SARIF validates ----

constexpr const char* kMultitool = VELTOCUST_SARIF_MULTITOOL;
constexpr const char* kSarifSchema = VELTOCUST_SARIF_SCHEMA;

// The logs of a --root view and of a view with a map and an image.
// A column counts characters from 1, so that an editor puts the cursor on
// the entry: "/syst\u00e9m/\u20ac" is 9 characters and 12 bytes. Every
// format says the same column; SARIF's startColumn, where there is one, is
// never below 1 (the SARIF multitool checks that too, where it is installed).
TEST(ToolLintFormats, ColumnsCountCharactersFromOneInEveryFormat) {
  DeviceImage image;
  image.Write(kCotaFile, ":/syst\xc3\xa9m/\xe2\x82\xac:: /system/etc");
  const std::vector<std::string> view{"--root", image.path()};
  const std::string host = image.path() + "/" + kCotaFile;
  // (check, column) of each finding with a place in the policy text.
  const std::multiset<std::pair<std::string, int>> want = {
      {"policy-empty-entry", 1}, {"policy-empty-entry", 12}, {"policy-blank", 13}, {"policy-relative", 13},
      // Slot 1's folder is missing, slot 0 is the same (empty) entry as slot 2: both at their entries.
      {"dir-missing", 2}, {"policy-duplicate", 1}};
  std::multiset<std::pair<std::string, int>> text, gcc, asJson, sarif;
  for (const std::string& line : Lines(Lint(view, {}).out)) {
    std::string where, check;
    if (!SplitLine(line, &where, &check) || where.rfind(host + ":1:", 0) != 0) continue;
    text.emplace(check, std::stoi(where.substr(host.size() + 3)));
  }
  for (const std::string& line : Lines(Lint(view, {"--format", "gcc"}).out)) {
    std::string where, check;
    if (!SplitLine(line, &where, &check) || where.rfind(host + ":1:", 0) != 0) continue;
    gcc.emplace(check, std::stoi(where.substr(host.size() + 3)));
  }
  const json findings = Parsed(Lint(view, {"--format", "json"}));
  for (const json& finding : findings.at("findings")) {
    if (finding.at("column").is_number()) asJson.emplace(finding.at("check").get<std::string>(), finding.at("column").get<int>());
  }
  std::vector<json> logs{Parsed(Lint(view, {"--format", "sarif", "--fail-level", "note"})),
                         Parsed(Lint({"--root", kBrokenDevice}, {"--format", "sarif"}))};
  for (const json& log : logs) {
    for (const json& result : log.at("runs").at(0).at("results")) {
      for (const json& location : result.at("locations")) {
        if (!location.contains("physicalLocation") || !location.at("physicalLocation").contains("region")) continue;
        const json& region = location.at("physicalLocation").at("region");
        SCOPED_TRACE(region.dump());
        EXPECT_GE(region.at("startLine").get<int>(), 1);
        if (!region.contains("startColumn")) continue;
        EXPECT_GE(region.at("startColumn").get<int>(), 1);
        if (&log == &logs[0]) sarif.emplace(result.at("ruleId").get<std::string>(), region.at("startColumn").get<int>());
      }
    }
  }
  EXPECT_EQ(text, want);
  EXPECT_EQ(gcc, want);
  EXPECT_EQ(asJson, want);
  EXPECT_EQ(sarif, want);
}

std::vector<std::string> SarifLogs(const DeviceImage& work) {
  std::vector<std::string> logs{Lint({"--root", kBrokenDevice}, {"--format", "sarif"}).out};
  DeviceImage device, vendor;
  device.Write(kCotaFile, "/system/etc:/vendor/etc:/odm/etc:/data/cota");
  device.Write("system/etc/xml/a.xml", "<same/>");
  device.Write("data/cota/para/f/version.txt", "version=1\n");
  vendor.Write("etc/xml/a.xml", "<same/>");
  vendor.Write("etc/f/version.txt", "Version=2\n");
  std::vector<std::string> view{"--root", device.path(), "--map", "/odm=" + vendor.path()};
  if (Shell("command -v mke2fs") && Shell("command -v debugfs")) {
    std::string image = work.path() + "/vendor.img";
    EXPECT_TRUE(Shell("mke2fs -q -t ext4 -d " + vendor.path() + " " + image + " 8M"));
    view.insert(view.end(), {"--image", "/vendor=" + image});
  }
  RunOptions options;
  options.env = {"XDG_CACHE_HOME=" + work.path() + "/cache"};
  logs.push_back(Lint(view, {"--format", "sarif", "--fail-level", "note"}, options).out);
  DeviceImage hostile;
  WriteHostileNames(hostile);
  hostile.Write("vendor/etc/f/version.txt", "version=1\n");
  hostile.Write("odm/etc/f/version.txt", "Version=2\n");  // a finding with a line
  logs.push_back(Lint({"--root", hostile.path()}, {"--format", "sarif"}).out);
  return logs;
}

TEST(ToolLintSarif, ValidatesWithTheSarifMultitoolAndTheSchema) {
  DeviceImage work;
  std::vector<std::string> logs = SarifLogs(work);
  bool multitool = access(kMultitool, X_OK) == 0;
  bool jsonschema = Shell("python3 -c 'import jsonschema'");
  if (!multitool && !jsonschema) {
    GTEST_SKIP() << "neither the SARIF multitool (scripts/install-sarif-tools.sh) nor python3-jsonschema is installed";
  }
  for (size_t i = 0; i < logs.size(); ++i) {
    SCOPED_TRACE("log " + std::to_string(i));
    std::string log = work.path() + "/lint" + std::to_string(i) + ".sarif";
    std::ofstream(log) << logs[i];
    if (jsonschema) {
      ToolRun run = RunProgram({"python3", "-c",
                                "import json, sys, jsonschema\n"
                                "schema = json.load(open(sys.argv[1]))\n"
                                "errors = list(jsonschema.Draft202012Validator(schema).iter_errors(json.load(open(sys.argv[2]))))\n"
                                "for error in errors: print(error.json_path, error.message)\n"
                                "sys.exit(1 if errors else 0)\n",
                                kSarifSchema, log},
                               {});
      EXPECT_EQ(run.status, 0) << run.out << run.err;
    }
    if (multitool) {
      std::string report = log + ".validation";
      // Without ICU, which a machine may lack, and unpacking into the test's folder.
      RunOptions dotnet;
      dotnet.env = {"DOTNET_SYSTEM_GLOBALIZATION_INVARIANT=1", "DOTNET_BUNDLE_EXTRACT_BASE_DIR=" + work.path() + "/dotnet"};
      // SARIF's own rules and GitHub's (GH1xxx: what code scanning needs to show a result where it belongs).
      ToolRun run = RunProgram({kMultitool, "validate", "--rule-kind", "Gh;Sarif", "--output", report, log}, dotnet);
      EXPECT_EQ(run.status, 0) << run.out << run.err;
      json validation = json::parse(ReadFile(report), nullptr, /*allow_exceptions=*/false);
      ASSERT_TRUE(validation.is_object()) << ReadFile(report);
      json results = validation.at("runs").at(0).value("results", json::array());
      // The one warning allowed (docs/tool.md explains it) asks for a
      // region where a file lies inside an image: the image file is the
      // artifact, and it has no lines. Every other result has a region.
      size_t inImage = 0;
      const json parsed = json::parse(logs[i]);
      for (const json& result : parsed.at("runs").at(0).at("results")) {
        const json& location = result.at("locations").at(0);
        if (!location.contains("physicalLocation")) continue;
        if (location.at("physicalLocation").contains("region")) continue;
        EXPECT_TRUE(location.contains("logicalLocations")) << "a host file without a line: " << result.dump();
        ++inImage;
      }
      for (const json& result : results) {
        EXPECT_NE(result.value("level", "warning"), "error") << result.dump();
        EXPECT_EQ(result.at("ruleId"), "SARIF2017") << result.dump();
      }
      EXPECT_LE(results.size(), inImage) << validation.dump(1);
    }
  }
  if (!multitool) GTEST_SKIP() << "the SARIF multitool is not installed (scripts/install-sarif-tools.sh)";
}

TEST(ToolLintSarif, HasARuleForEachCheckAndFingerprintsEachResult) {
  json log = Parsed(Lint({"--root", kBrokenDevice}, {"--format", "sarif"}));
  const json& run = log.at("runs").at(0);
  const json& driver = run.at("tool").at("driver");
  EXPECT_EQ(driver.at("name"), "veltocust");
  EXPECT_EQ(driver.at("version"), VELTOCUST_VERSION);
  EXPECT_TRUE(driver.at("informationUri").is_string());
  std::vector<std::string> ruleIds;
  for (const json& rule : driver.at("rules")) {
    ruleIds.push_back(rule.at("id"));
    for (const char* key : {"shortDescription", "fullDescription", "help"}) {
      EXPECT_FALSE(rule.at(key).at("text").get<std::string>().empty()) << key;
    }
  }
  std::vector<std::string> listed;
  json checks = Parsed(RunTool({"lint", "--list-checks", "--json"}));
  for (const json& check : checks.at("checks")) listed.push_back(check.at("id"));
  // Vectors are compared, so the rules must also come in the order of --list-checks. A check added
  // to the one and not to the other fails here.
  EXPECT_EQ(ruleIds, listed);
  std::set<std::string> fingerprints;
  for (const json& result : run.at("results")) {
    // A result names its rule twice, by index into the driver's rules and by id. The two must lead
    // to the same rule.
    EXPECT_EQ(driver.at("rules").at(result.at("ruleIndex").get<size_t>()).at("id"), result.at("ruleId"));
    fingerprints.insert(result.at("partialFingerprints").at("veltocustFinding/v1").get<std::string>());
  }
  // Equal sizes mean that no two results share a fingerprint; a set would have merged them.
  EXPECT_EQ(fingerprints.size(), run.at("results").size());
  // The slash at the end is needed, because a relative URI is resolved inside the base only if the
  // base is a folder.
  EXPECT_EQ(run.at("originalUriBaseIds").at("ROOT").at("uri"), "file://" + RealPath(kBrokenDevice) + "/");
}

// ---- host paths ----

// Each host path of a view is on disk and holds the device file's bytes,
// here the bytes of the copy that the view shows, never of the one it hides.
TEST(ToolLintHostPaths, AreTheFilesThatHoldTheDevicesBytes) {
  DeviceImage device, vendor, odmEtc, work;
  device.Write(kCotaFile, "/system/etc:/vendor/etc:/odm/etc");
  device.Write("system/etc/xml/a.xml", "<a/>");
  device.Write("system/etc/xml/b.xml", "<b/>");
  device.Write("system/etc/xml/c.xml", "<c/>");
  // These bytes differ from those in /system/etc. With --root alone a.xml is therefore no
  // identical copy, while under the map the vendor folder's file takes its place and is one.
  device.Write("vendor/etc/xml/a.xml", "<hidden by the map/>");
  vendor.Write("etc/xml/a.xml", "<a/>");  // mapped over the root's
  device.Write("odm/etc/xml/c.xml", "<c/>");
  odmEtc.Write("xml/b.xml", "<b/>");  // nested in the map of /odm
  struct Case {
    const char* what;
    std::vector<std::string> view;
    std::map<std::string, std::pair<std::string, std::string>> want;  // device path -> the host file, its bytes
  };
  // In the second case /odm is mapped to an empty folder and /odm/etc, inside it, to another. The
  // longer device path must win for b.xml, and the root's own /odm/etc/xml/c.xml is out of sight.
  std::vector<Case> cases = {
      {"--root", {"--root", device.path()}, {{"/odm/etc/xml/c.xml", {device.path() + "/odm/etc/xml/c.xml", "<c/>"}}}},
      {"--map",
       {"--root", device.path(), "--map", "/vendor=" + vendor.path(), "--map", "/odm=" + work.path(), "--map",
        "/odm/etc=" + odmEtc.path()},
       {{"/vendor/etc/xml/a.xml", {vendor.path() + "/etc/xml/a.xml", "<a/>"}},
        {"/odm/etc/xml/b.xml", {odmEtc.path() + "/xml/b.xml", "<b/>"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    json findings = Parsed(Lint(c.view, {"--json", "--fail-level", "note"})).at("findings");
    std::map<std::string, std::string> seen;
    for (const json& finding : findings) {
      if (!finding.at("host_path").is_string()) continue;
      std::string host = finding.at("host_path");
      struct stat status;
      // lstat does not follow links, so a link whose target is missing still counts as a file on
      // disk.
      EXPECT_EQ(lstat(host.c_str(), &status), 0) << host;
      seen[finding.at("path")] = host;
    }
    for (const auto& [path, want] : c.want) {
      // The assertion comes before seen[path], which would otherwise add an empty entry for a path
      // without a finding and give a less useful failure.
      ASSERT_EQ(seen.count(path), 1u) << path << "\n" << findings.dump(1);
      EXPECT_EQ(seen[path], RealPath(want.first));
      EXPECT_EQ(ReadFile(seen[path]), want.second);
    }
  }
}

TEST(ToolLintHostPaths, InAnImageAreTheImageFileAndThePathInsideIt) {
  if (!Shell("command -v mke2fs") || !Shell("command -v debugfs")) GTEST_SKIP() << "needs e2fsprogs";
  DeviceImage device, vendor, work;
  device.Write(kCotaFile, "/system/etc:/vendor/etc");
  device.Write("system/etc/xml/a.xml", "<same/>");
  vendor.Write("etc/xml/a.xml", "<same/>");
  vendor.Write("etc/xml/b.xml", "<b/>");
  device.Write("system/etc/xml/b.xml", "<b/>");
  std::string image = work.path() + "/vendor.img";
  ASSERT_TRUE(Shell("mke2fs -q -t ext4 -d " + vendor.path() + " " + image + " 8M"));
  RunOptions options;
  options.env = {"XDG_CACHE_HOME=" + work.path() + "/cache"};
  std::vector<std::string> view{"--root", device.path(), "--image", "/vendor=" + image};
  json findings = Parsed(Lint(view, {"--json", "--fail-level", "note"}, options)).at("findings");
  int inImage = 0;
  for (const json& finding : findings) {
    const json& host = finding.at("host");
    if (host.at("where") != "image-file") continue;
    ++inImage;
    EXPECT_TRUE(finding.at("host_path").is_null()) << "the extraction in the cache is no file to open";
    EXPECT_EQ(host.at("source_path"), image);
    std::string inside = host.at("image_path");
    EXPECT_EQ("/vendor" + inside, finding.at("path").get<std::string>());
    ToolRun cat = RunProgram({"debugfs", "-R", "cat " + inside, image}, {});
    EXPECT_EQ(cat.out, ReadFile(vendor.path() + inside));
  }
  EXPECT_EQ(inImage, 2) << findings.dump(1);  // identical-override of a.xml and of b.xml
  ToolRun gcc = Lint(view, {"--format", "gcc", "--fail-level", "note"}, options);
  EXPECT_NE(gcc.out.find(image + "!/etc/xml/a.xml:1: note: "), std::string::npos) << gcc.out;
}

// A super image's partitions: the system tree at / and vendor at /vendor,
// each file named by the super image, the partition and the path in it.
TEST(ToolLintHostPaths, InASuperImageNameThePartition) {
  if (!Shell("command -v mke2fs") || !Shell("command -v debugfs")) GTEST_SKIP() << "needs e2fsprogs";
  DeviceImage system, vendor, work;
  system.Write("system/global/xml/a.xml", "<same/>");
  system.Link("system/global/xml/gone.xml", "nowhere.xml");
  system.MakeDir("vendor");
  vendor.Write("etc/xml/a.xml", "<same/>");
  ASSERT_TRUE(Shell("mke2fs -q -t ext4 -d " + system.path() + " " + work.path() + "/system.img 4M"));
  ASSERT_TRUE(Shell("mke2fs -q -t ext4 -d " + vendor.path() + " " + work.path() + "/vendor.img 4M"));
  std::string super = work.path() + "/super.img";
  ASSERT_EQ(WriteSuperImage(super, {{"system", work.path() + "/system.img"}, {"vendor", work.path() + "/vendor.img"}}, 1),
            "");
  RunOptions options;
  options.env = {"XDG_CACHE_HOME=" + work.path() + "/cache"};
  json findings = Parsed(Lint({"--image", super}, {"--json", "--fail-level", "note"}, options)).at("findings");
  std::map<std::string, json> byCheck;
  for (const json& finding : findings) byCheck[finding.at("check")] = finding.at("host");
  ASSERT_EQ(byCheck.count("dangling-link"), 1u) << findings.dump(1);
  ASSERT_EQ(byCheck.count("identical-override"), 1u) << findings.dump(1);
  json link = byCheck["dangling-link"];
  EXPECT_EQ(link.at("where"), "image-file");
  EXPECT_EQ(link.at("source_path"), super);
  EXPECT_EQ(link.at("partition"), "system");
  EXPECT_EQ(link.at("image_path"), "/system/global/xml/gone.xml");
  json copy = byCheck["identical-override"];
  EXPECT_EQ(copy.at("partition"), "vendor");
  EXPECT_EQ(copy.at("image_path"), "/etc/xml/a.xml");
  ToolRun gcc = Lint({"--image", super}, {"--format", "gcc", "--fail-level", "note"}, options);
  EXPECT_NE(gcc.out.find(super + "!vendor!/etc/xml/a.xml:1: note: "), std::string::npos) << gcc.out;
}

// ---- CI: GitHub's problem matcher, GitLab's code-quality report ----

constexpr const char* kProblemMatcher = VELTOCUST_PROBLEM_MATCHER;
constexpr const char* kCodeQualitySchema = VELTOCUST_CODE_QUALITY_SCHEMA;

// A staging tree and its COTA package, mapped as a CI job gives them: the
// package holds the policy, a layer with a link to nothing and a download
// folder with a misspelled key; the tree a copy that overrides with the
// same bytes, and the policy names a folder that is not there.
std::vector<std::string> StagingWithCota(const DeviceImage& staging, const DeviceImage& cota) {
  cota.Write("cota_cfg/cust_policy_dirs.cfg", "/system/etc:/vendor/etc:/missing/etc:/data/cota/etc");
  cota.Link("etc/xml/gps.xml", "gps_old.xml");
  cota.Write("para/apn/version.txt", "# carrier\nVersion=2.0\n");
  staging.Write("system/etc/xml/a.xml", "<same/>");
  staging.Write("vendor/etc/xml/a.xml", "<same/>");
  staging.Write("vendor/etc/apn/version.txt", "version=1.0\n");
  return {"--root", staging.path(), "--map", "/data/cota=" + cota.path()};
}

// What GitHub Actions reads of each line through the matcher: its regex as
// ECMAScript, run by node on each line alone, and the matcher's group
// indices; null for a line it does not read.
json ReadByProblemMatcher(const std::string& output, const DeviceImage& work) {
  std::string lines = work.path() + "/gcc.txt";
  std::ofstream(lines) << output;
  ToolRun run = RunProgram({"node", "-e",
                            "const fs = require('fs');\n"
                            "const [matcherFile, linesFile] = process.argv.slice(1);\n"
                            "const matchers = JSON.parse(fs.readFileSync(matcherFile, 'utf8')).problemMatcher;\n"
                            "const lines = fs.readFileSync(linesFile, 'utf8').split('\\n');\n"
                            "if (lines[lines.length - 1] === '') lines.pop();\n"
                            "console.log(JSON.stringify(lines.map((line) => {\n"
                            "  for (const matcher of matchers) {\n"
                            "    const pattern = matcher.pattern[0];\n"
                            "    const found = new RegExp(pattern.regexp).exec(line);\n"
                            "    if (!found) continue;\n"
                            "    const group = (key) => (pattern[key] === undefined || found[pattern[key]] === undefined"
                            " ? null : found[pattern[key]]);\n"
                            "    return {owner: matcher.owner, file: group('file'), line: group('line'),\n"
                            "            column: group('column'), severity: group('severity'),\n"
                            "            message: group('message'), code: group('code')};\n"
                            "  }\n"
                            "  return null;\n"
                            "})));\n",
                            kProblemMatcher, lines},
                           {});
  EXPECT_EQ(run.status, 0) << run.err;
  return json::parse(run.out, nullptr, /*allow_exceptions=*/false);
}

TEST(ToolLintCi, GitHubsProblemMatcherReadsEveryGccLineWithItsFileLineSeverityMessageAndId) {
  if (!Shell("command -v node")) GTEST_SKIP() << "needs node (scripts/install-browser-deps.sh's)";
  DeviceImage work, staging, cota;
  const std::vector<std::vector<std::string>> views = {{"--root", kBrokenDevice}, StagingWithCota(staging, cota)};
  for (const std::vector<std::string>& view : views) {
    SCOPED_TRACE(view.back());
    ToolRun gcc = Lint(view, {"--format", "gcc", "--fail-level", "note"});
    json findings = Parsed(Lint(view, {"--json", "--fail-level", "note"})).at("findings");
    json read = ReadByProblemMatcher(gcc.out, work);
    ASSERT_TRUE(read.is_array()) << gcc.out;
    ASSERT_EQ(read.size(), findings.size()) << gcc.out;
    ASSERT_GE(findings.size(), 5u) << gcc.out;
    for (size_t i = 0; i < read.size(); ++i) {
      const json& finding = findings[i];
      SCOPED_TRACE(Lines(gcc.out).at(i));
      ASSERT_TRUE(read[i].is_object());
      EXPECT_EQ(read[i].at("owner"), "veltocust");
      EXPECT_EQ(read[i].at("file"), finding.at("host_path"));
      EXPECT_EQ(read[i].at("line"), std::to_string(finding.at("line").get<int>()));
      EXPECT_EQ(read[i].at("column"), finding.at("column").is_null() ? json() : json(std::to_string(finding.at("column").get<int>())));
      EXPECT_EQ(read[i].at("severity"), finding.at("severity"));
      EXPECT_EQ(read[i].at("message").get<std::string>().rfind(finding.at("message").get<std::string>(), 0), 0u);
      EXPECT_EQ(read[i].at("code"), finding.at("check"));
    }
  }
  // A line with no file, under the built-in policy, is printed, says why, and is no annotation.
  DeviceImage builtIn;
  builtIn.MakeDir("system/morvi");
  ToolRun gcc = Lint({"--root", builtIn.path()}, {"--format", "gcc", "--fail-level", "note"});
  json read = ReadByProblemMatcher(gcc.out, work);
  ASSERT_TRUE(read.is_array()) << gcc.out;
  ASSERT_FALSE(read.empty());
  for (size_t i = 0; i < read.size(); ++i) {
    SCOPED_TRACE(Lines(gcc.out).at(i));
    EXPECT_TRUE(read[i].is_null());
    EXPECT_EQ(Lines(gcc.out).at(i).rfind("(built in): note: ", 0), 0u);
    EXPECT_NE(Lines(gcc.out).at(i).find("which no file holds"), std::string::npos);
  }
}

// The report validates against GitLab's documented fields, names each file
// relative to the checkout the job runs in, and keeps the baseline's
// fingerprints: the same from one copy of the tree to another.
TEST(ToolLintCi, TheCodeQualityReportValidatesAndItsFingerprintsSurviveACopy) {
  if (!Shell("python3 -c 'import jsonschema'")) GTEST_SKIP() << "needs python3-jsonschema";
  DeviceImage one, two, staging, cota;
  std::vector<json> reports;
  for (const DeviceImage* checkout : {&one, &two}) {
    ASSERT_TRUE(Shell("cp -a " + std::string(kBrokenDevice) + " " + checkout->path() + "/device"));
    RunOptions inCheckout;
    inCheckout.cwd = checkout->path();
    ToolRun run = Lint({"--root", "device"}, {"--format", "codequality", "--fail-level", "note"}, inCheckout);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
    reports.push_back(Parsed(run));
    json findings = Parsed(Lint({"--root", "device"}, {"--json", "--fail-level", "note"}, inCheckout)).at("findings");
    const json& report = reports.back();
    ASSERT_EQ(report.size(), findings.size());
    std::set<std::string> fingerprints;
    for (size_t i = 0; i < report.size(); ++i) {
      const json& issue = report[i];
      SCOPED_TRACE(issue.dump());
      EXPECT_EQ(issue.at("check_name"), findings[i].at("check"));
      EXPECT_EQ(issue.at("fingerprint"), findings[i].at("fingerprint"));
      fingerprints.insert(issue.at("fingerprint"));
      EXPECT_EQ(issue.at("location").at("lines").at("begin"), findings[i].at("line"));
      std::string path = issue.at("location").at("path");
      EXPECT_EQ(checkout->path() + "/" + path, findings[i].at("host_path").get<std::string>());
      // The file, or for a version.txt that is missing, the folder it goes in.
      struct stat status;
      EXPECT_EQ(lstat(std::filesystem::path(checkout->path() + "/" + path).parent_path().c_str(), &status), 0);
    }
    EXPECT_EQ(fingerprints.size(), report.size()) << "one finding a fingerprint";
  }
  EXPECT_EQ(reports[0], reports[1]);
  reports.push_back(Parsed(Lint(StagingWithCota(staging, cota), {"--format", "codequality", "--fail-level", "note"})));
  EXPECT_FALSE(reports.back().empty());
  for (size_t i = 0; i < reports.size(); ++i) {
    std::string file = one.path() + "/report" + std::to_string(i) + ".json";
    std::ofstream(file) << reports[i].dump();
    ToolRun run = RunProgram({"python3", "-c",
                              "import json, sys, jsonschema\n"
                              "schema = json.load(open(sys.argv[1]))\n"
                              "errors = list(jsonschema.Draft7Validator(schema).iter_errors(json.load(open(sys.argv[2]))))\n"
                              "for error in errors: print(error.json_path, error.message)\n"
                              "sys.exit(1 if errors else 0)\n",
                              kCodeQualitySchema, file},
                             {});
    EXPECT_EQ(run.status, 0) << "report " << i << ": " << run.out << run.err;
  }
}

// ---- baselines and fingerprints ----

void WriteOldTree(const DeviceImage& image) {
  // This tree gives exactly three findings, among them the identical copy b/x.xml and the dangling
  // link b/gone.xml. The tests below count on 3, and on /c being there but empty.
  image.Write(kCotaFile, "/a:/b:/c");
  image.Write("a/x.xml", "<same/>");
  image.Write("b/x.xml", "<same/>");
  image.Link("b/gone.xml", "nowhere.xml");
  image.MakeDir("c");
}

// Returns just the findings and leaves the exit status unchecked. Extra arguments go after the
// fixed ones.
json Findings(const std::string& root, const std::vector<std::string>& args = {}) {
  std::vector<std::string> all{"--json", "--fail-level", "note"};
  all.insert(all.end(), args.begin(), args.end());
  return Parsed(Lint({"--root", root}, all)).at("findings");
}

TEST(ToolLintBaseline, FailsOnlyOnTheNewFault) {
  DeviceImage image, work;
  WriteOldTree(image);
  std::string baseline = work.path() + "/baseline.json";
  ToolRun write = Lint({"--root", image.path()}, {"--write-baseline", baseline, "--fail-level", "note"});
  // Writing a baseline succeeds although the findings reach the fail level; they are being
  // recorded, not judged.
  EXPECT_EQ(write.status, 0) << write.err;
  ToolRun same = Lint({"--root", image.path()}, {"--baseline", baseline, "--fail-level", "note"});
  EXPECT_EQ(same.status, 0);
  EXPECT_EQ(same.out, "0 errors, 0 warnings, 0 notes, 3 in the baseline\n");

  // One new fault, and messages that change: a lower copy now hides behind
  // two, and the old link points elsewhere.
  image.Write("a/gone2.xml", "");
  // The link in /c hides the file just written in /a and points at nothing. This is the one
  // finding that the baseline does not know.
  image.Link("c/gone2.xml", "elsewhere.xml");
  ToolRun after = Lint({"--root", image.path()}, {"--baseline", baseline, "--fail-level", "note", "--json"});
  EXPECT_EQ(after.status, 1);
  json answer = Parsed(after);
  ASSERT_EQ(answer.at("findings").size(), 1u) << after.out;
  EXPECT_EQ(answer.at("findings").at(0).at("check"), "dangling-link");
  EXPECT_EQ(answer.at("findings").at(0).at("path"), "/c/gone2.xml");
  // JSON leaves out the findings of the baseline and gives just their number. SARIF keeps them and
  // marks each result, so the same four findings show up below as one "new" and three "unchanged".
  EXPECT_EQ(answer.at("in_baseline"), 3);
  json sarif = Parsed(Lint({"--root", image.path()}, {"--baseline", baseline, "--format", "sarif"}));
  std::multiset<std::string> states;
  for (const json& result : sarif.at("runs").at(0).at("results")) states.insert(result.at("baselineState"));
  EXPECT_EQ(states, (std::multiset<std::string>{"new", "unchanged", "unchanged", "unchanged"}));

  // The second text is valid JSON and even has a findings list, yet it must be refused too. Taken
  // as an empty baseline, it would turn all the old findings into new ones.
  for (const std::string& content : {std::string("not json"), std::string("{\"findings\": []}")}) {
    std::ofstream(baseline) << content;
    ToolRun bad = Lint({"--root", image.path()}, {"--baseline", baseline});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("--baseline " + baseline + ": "), std::string::npos) << bad.err;
  }
  ToolRun unwritable = Lint({"--root", image.path()}, {"--write-baseline", work.path() + "/no/such/folder/b.json"});
  // A file that cannot be written gives 4, apart from the 2 for input that cannot be used and the
  // 1 for findings.
  EXPECT_EQ(unwritable.status, 4);
  EXPECT_NE(unwritable.err.find("No such file or directory"), std::string::npos) << unwritable.err;
}

// The multitool's report on a SARIF log: no error, and no warning but the
// one asking a region of a finding about a whole file, folder or nothing.
// False when the multitool is not installed.
bool MultitoolPasses(const DeviceImage& work, const std::string& name, const std::string& log) {
  if (access(kMultitool, X_OK) != 0) return false;
  std::string file = work.path() + "/" + name + ".sarif";
  std::ofstream(file) << log;
  RunOptions dotnet;
  dotnet.env = {"DOTNET_SYSTEM_GLOBALIZATION_INVARIANT=1", "DOTNET_BUNDLE_EXTRACT_BASE_DIR=" + work.path() + "/dotnet"};
  ToolRun run = RunProgram({kMultitool, "validate", "--output", file + ".validation", file}, dotnet);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  json validation = json::parse(ReadFile(file + ".validation"), nullptr, /*allow_exceptions=*/false);
  EXPECT_TRUE(validation.is_object()) << ReadFile(file + ".validation");
  if (!validation.is_object()) return true;
  for (const json& result : validation.at("runs").at(0).value("results", json::array())) {
    EXPECT_NE(result.value("level", "warning"), "error") << result.dump();
    EXPECT_EQ(result.at("ruleId"), "SARIF2017") << result.dump();
  }
  return true;
}

// Two findings fixed since the baseline was written: every form says both
// went away, by check, and SARIF has each as an absent result.
TEST(ToolLintBaseline, SaysWhichOfItsFindingsWentAway) {
  DeviceImage image, work;
  WriteOldTree(image);
  image.Write("c/x.xml", "<same/>");  // a second identical-override
  std::string baseline = work.path() + "/baseline.json";
  const std::vector<std::string> view{"--root", image.path()};
  ASSERT_EQ(Lint(view, {"--write-baseline", baseline, "--fail-level", "note"}).status, 0);
  std::map<std::string, std::pair<std::string, std::string>> recorded;  // fingerprint -> (check, path)
  const json written = json::parse(ReadFile(baseline));
  for (const json& finding : written.at("findings")) {
    recorded[finding.at("fingerprint").get<std::string>()] = {finding.at("check"), finding.at("path")};
  }
  ASSERT_EQ(Lint(view, {"--baseline", baseline, "--fail-level", "note"}).out,
            "0 errors, 0 warnings, 0 notes, 4 in the baseline\n");

  image.Write("b/x.xml", "<changed/>");
  image.Write("c/x.xml", "<changed too/>");
  const std::set<std::pair<std::string, std::string>> want = {{"identical-override", "/b/x.xml"},
                                                              {"identical-override", "/c/x.xml"}};
  ToolRun text = Lint(view, {"--baseline", baseline, "--fail-level", "note"});
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.out,
            "0 errors, 0 warnings, 0 notes, 2 in the baseline\n"
            "2 findings of the baseline no longer occur (identical-override \u00d72); --write-baseline drops them\n");

  json answer = Parsed(Lint(view, {"--baseline", baseline, "--fail-level", "note", "--json"}));
  std::set<std::pair<std::string, std::string>> fromJson;
  for (const json& gone : answer.at("gone_from_baseline")) {
    EXPECT_EQ(recorded.at(gone.at("fingerprint").get<std::string>()).first, gone.at("check"));
    fromJson.emplace(gone.at("check"), gone.at("path"));
  }
  EXPECT_EQ(fromJson, want);

  ToolRun sarifRun = Lint(view, {"--baseline", baseline, "--format", "sarif"});
  json sarif = Parsed(sarifRun);
  const json& driver = sarif.at("runs").at(0).at("tool").at("driver");
  std::set<std::pair<std::string, std::string>> absent;
  std::multiset<std::string> states;
  for (const json& result : sarif.at("runs").at(0).at("results")) {
    states.insert(result.at("baselineState"));
    if (result.at("baselineState") != "absent") continue;
    std::string fingerprint = result.at("partialFingerprints").at("veltocustFinding/v1");
    EXPECT_EQ(recorded.at(fingerprint).first, result.at("ruleId"));
    EXPECT_EQ(driver.at("rules").at(result.at("ruleIndex").get<size_t>()).at("id"), result.at("ruleId"));
    absent.emplace(result.at("ruleId"), result.at("locations").at(0).at("logicalLocations").at(0).at("fullyQualifiedName"));
  }
  EXPECT_EQ(absent, want);
  EXPECT_EQ(states, (std::multiset<std::string>{"unchanged", "unchanged", "absent", "absent"}));

  // What --write-baseline writes now holds neither.
  ASSERT_EQ(Lint(view, {"--write-baseline", baseline, "--fail-level", "note"}).status, 0);
  EXPECT_EQ(Lint(view, {"--baseline", baseline, "--fail-level", "note"}).out,
            "0 errors, 0 warnings, 0 notes, 2 in the baseline\n");
  if (!MultitoolPasses(work, "gone", sarifRun.out)) GTEST_SKIP() << "the SARIF multitool is not installed";
}

TEST(ToolLintBaseline, FingerprintsStayWhenAnUnrelatedFileAppears) {
  DeviceImage image;
  WriteOldTree(image);
  image.Write(kCotaFile, "/a:/b:/c");
  std::map<std::pair<std::string, std::string>, std::string> before;
  for (const json& finding : Findings(image.path())) before[{finding.at("check"), finding.at("path")}] = finding.at("fingerprint");
  // Three keys for three findings show that check and path together are unique in this tree, so
  // none was overwritten in the map.
  ASSERT_EQ(before.size(), 3u);
  // The added names occur once in the tree, so they hide nothing and bring no findings of their
  // own. The maps below must be equal in full, not merely contain the old entries.
  image.Write("c/unrelated.xml", "<other/>");
  image.Write("a/sub/unrelated.xml", "<other/>");
  // And the same tree seen at another host path.
  DeviceImage copy;
  // copy_symlinks is needed because b/gone.xml points at nothing, and following it would make the
  // copy fail. The second tree shows that the host path has no part in the fingerprint.
  std::filesystem::copy(image.path(), copy.path(), std::filesystem::copy_options::recursive |
                                                       std::filesystem::copy_options::copy_symlinks |
                                                       std::filesystem::copy_options::overwrite_existing);
  for (const std::string& root : {image.path(), copy.path()}) {
    std::map<std::pair<std::string, std::string>, std::string> after;
    for (const json& finding : Findings(root)) after[{finding.at("check"), finding.at("path")}] = finding.at("fingerprint");
    EXPECT_EQ(after, before);
  }
}

// ---- the staging tree an image was built from ----

// A staging tree of two partitions: system, whose built-in policy looks at
// /system/global and /vendor/etc, and vendor, whose copies of a.xml and
// b.xml have the same bytes as system's (identical-override) and whose
// gone.xml is a link to nothing (dangling-link). What each file of vendor
// holds in the image, by its device path.
std::map<std::string, std::string> WriteStagingTree(const DeviceImage& out) {
  out.Write("system/system/global/xml/a.xml", "<a/>");
  out.Write("system/system/global/xml/b.xml", "<b/>");
  out.MakeDir("system/vendor");
  out.Write("vendor/etc/xml/a.xml", "<a/>");
  out.Write("vendor/etc/xml/b.xml", "<b/>");
  out.Link("vendor/etc/xml/gone.xml", "nowhere.xml");
  return {{"/vendor/etc/xml/a.xml", "<a/>"}, {"/vendor/etc/xml/b.xml", "<b/>"}, {"/vendor/etc/xml/gone.xml", ""}};
}

// Each finding in the staging tree names a file there that holds the
// image copy's bytes (a link: its target), in JSON, text, gcc's form and
// SARIF (under SRCROOT); the copy changed since the image was built says
// so and stays on the image.
TEST(ToolLintSourceMap, FindingsNameTheStagingFileThatHoldsTheImagesBytes) {
  bool ext4 = Shell("command -v mke2fs") && Shell("command -v debugfs");
  bool erofs = Shell("command -v mkfs.erofs");
  if (!ext4) GTEST_SKIP() << "needs e2fsprogs";
  DeviceImage out, work;
  std::map<std::string, std::string> inImage = WriteStagingTree(out);
  const std::string images = work.path();
  ASSERT_TRUE(Shell("mke2fs -q -t ext4 -d " + out.path() + "/system " + images + "/system.img 4M"));
  ASSERT_TRUE(Shell("mke2fs -q -t ext4 -d " + out.path() + "/vendor " + images + "/vendor.img 4M"));
  if (erofs) {
    ASSERT_TRUE(Shell("mkfs.erofs --quiet " + images + "/vendor.erofs " + out.path() + "/vendor"));
  }
  ASSERT_EQ(WriteSuperImage(images + "/super.img", {{"system", images + "/system.img"}, {"vendor", images + "/vendor.img"}}, 1),
            "");
  // Changed in the staging tree after the images were made.
  out.Write("vendor/etc/xml/b.xml", "<b changed/>");
  const std::string vendorDir = out.path() + "/vendor";
  struct Case {
    const char* what;
    std::vector<std::string> view;
    std::string image;  // what a finding about the changed copy names
  };
  std::vector<Case> cases = {
      {"ext4", {"--root", out.path() + "/system", "--image", "/vendor=" + images + "/vendor.img", "--source-map",
                "/vendor=" + vendorDir}, images + "/vendor.img!"},
      {"super", {"--image", images + "/super.img", "--source-root", out.path()}, images + "/super.img!vendor!"},
  };
  if (erofs) {
    cases.push_back({"erofs", {"--root", out.path() + "/system", "--image", "/vendor=" + images + "/vendor.erofs",
                               "--source-map", "/vendor=" + vendorDir}, images + "/vendor.erofs!"});
  }
  RunOptions options;
  options.env = {"XDG_CACHE_HOME=" + work.path() + "/cache"};
  const std::string stagingB = RealPath(vendorDir) + "/etc/xml/b.xml";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    json findings = Parsed(Lint(c.view, {"--json", "--fail-level", "note"}, options)).at("findings");
    std::set<std::string> same;
    int differs = 0;
    for (const json& finding : findings) {
      if (!finding.contains("staging")) continue;
      const json& staging = finding.at("staging");
      std::string path = finding.at("path");
      ASSERT_EQ(inImage.count(path), 1u) << finding.dump();
      EXPECT_EQ(staging.at("path"), RealPath(vendorDir) + path.substr(std::string("/vendor").size()));
      if (!staging.at("same").get<bool>()) {
        ++differs;
        EXPECT_EQ(path, "/vendor/etc/xml/b.xml");
        EXPECT_EQ(staging.at("difference"), "holds other bytes");
        EXPECT_TRUE(finding.at("host_path").is_null()) << "about the image, not the staging tree";
        EXPECT_EQ(finding.at("host").at("where"), "image-file");
        EXPECT_NE(finding.at("message").get<std::string>().find(stagingB + " holds other bytes: this finding is about the image"),
                  std::string::npos) << finding.dump();
        continue;
      }
      std::string host = finding.at("host_path");
      EXPECT_EQ(host, staging.at("path"));
      struct stat status;
      ASSERT_EQ(lstat(host.c_str(), &status), 0) << host;
      if (S_ISLNK(status.st_mode)) {
        EXPECT_EQ(std::filesystem::read_symlink(host).string(), "nowhere.xml");
      } else {
        EXPECT_EQ(ReadFile(host), inImage.at(path));
      }
      same.insert(path);
    }
    EXPECT_EQ(same, (std::set<std::string>{"/vendor/etc/xml/a.xml", "/vendor/etc/xml/gone.xml"})) << findings.dump(1);
    EXPECT_EQ(differs, 1);

    std::string text = Lint(c.view, {"--fail-level", "note"}, options).out;
    std::string gcc = Lint(c.view, {"--format", "gcc", "--fail-level", "note"}, options).out;
    for (const std::string* form : {&text, &gcc}) {
      EXPECT_NE(form->find("\n" + RealPath(vendorDir) + "/etc/xml/a.xml"), std::string::npos) << *form;
      EXPECT_NE(form->find("\n" + c.image + "/etc/xml/b.xml"), std::string::npos) << *form;
    }

    ToolRun sarifRun = Lint(c.view, {"--format", "sarif", "--fail-level", "note"}, options);
    json log = Parsed(sarifRun);
    const json& run = log.at("runs").at(0);
    EXPECT_EQ(run.at("originalUriBaseIds").at("SRCROOT").at("uri"),
              "file://" + RealPath(std::string(c.what) == "super" ? out.path() : vendorDir) + "/");
    std::set<std::string> underSourceRoot;
    for (const json& result : run.at("results")) {
      const json& location = result.at("locations").at(0);
      if (!location.contains("physicalLocation")) continue;
      if (location.at("physicalLocation").at("artifactLocation").at("uriBaseId") != "SRCROOT") continue;
      EXPECT_FALSE(location.contains("logicalLocations"));
      underSourceRoot.insert(SarifHost(run, location));
    }
    EXPECT_EQ(underSourceRoot, (std::set<std::string>{RealPath(vendorDir) + "/etc/xml/a.xml",
                                                      RealPath(vendorDir) + "/etc/xml/gone.xml"}));
    if (std::string(c.what) == "super") MultitoolPasses(work, "staging", sarifRun.out);

    // The report's slots name the staging folder too.
    std::vector<std::string> reportArgs = c.view;
    reportArgs.insert(reportArgs.end(), {"report", "--json"});
    json page = Parsed(RunTool(reportArgs, options));
    std::map<std::string, std::string> hostOfDir;
    for (const json& slot : page.at("slots")) hostOfDir[slot.at("dir")] = slot.at("host");
    EXPECT_EQ(hostOfDir["/vendor/etc"], RealPath(vendorDir) + "/etc") << page.at("slots").dump();
  }
  if (!erofs) GTEST_SKIP() << "the EROFS case needs erofs-utils";
}

TEST(ToolLintSourceMap, SourceRootNeedsASuperImage) {
  DeviceImage out;
  WriteStagingTree(out);
  ToolRun run = RunTool({"--root", out.path() + "/system", "--source-root", out.path(), "lint"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("--source-root " + out.path() + " names the folders of a super image's partitions"),
            std::string::npos) << run.err;
}

// A link in the staging tree that leads out of it is not followed: the
// finding stays on the image, though the file it leads to has the bytes.
TEST(ToolLintSourceMap, ALinkOutOfTheStagingTreeIsNotFollowed) {
  if (!Shell("command -v mke2fs") || !Shell("command -v debugfs")) GTEST_SKIP() << "needs e2fsprogs";
  DeviceImage out, elsewhere, work;
  WriteStagingTree(out);
  ASSERT_TRUE(Shell("mke2fs -q -t ext4 -d " + out.path() + "/vendor " + work.path() + "/vendor.img 4M"));
  elsewhere.Write("a.xml", "<a/>");
  std::filesystem::remove_all(out.path() + "/vendor/etc/xml");
  out.Link("vendor/etc/xml", elsewhere.path());
  RunOptions options;
  options.env = {"XDG_CACHE_HOME=" + work.path() + "/cache"};
  json findings = Parsed(Lint({"--root", out.path() + "/system", "--image", "/vendor=" + work.path() + "/vendor.img",
                               "--source-map", "/vendor=" + out.path() + "/vendor"},
                              {"--json", "--fail-level", "note"}, options))
                      .at("findings");
  bool seen = false;
  for (const json& finding : findings) {
    if (finding.at("path") != "/vendor/etc/xml/a.xml") continue;
    seen = true;
    EXPECT_FALSE(finding.at("staging").at("same").get<bool>());
    EXPECT_EQ(finding.at("staging").at("difference").get<std::string>().rfind("lies outside ", 0), 0u) << finding.dump();
    EXPECT_TRUE(finding.at("host_path").is_null());
  }
  EXPECT_TRUE(seen) << findings.dump(1);
}

// ---- suppressions ----

TEST(ToolLintSuppressions, IgnorePathDropsExactlyWhatItMatches) {
  json all = Findings(kBrokenDevice);
  struct Case {
    std::vector<std::string> globs;
    std::set<std::string> dropped;  // device paths
  };
  const Case cases[] = {
      {{"version.txt"},
       {"/product/etc/ota/version.txt", "/vendor/etc/ims/version.txt", "/vendor/etc/wifi/version.txt",
        "/vendor/etc/dns/version.txt"}},
      {{"/vendor/etc/*"},
       {"/vendor/etc/apn", "/vendor/etc/ims/version.txt", "/vendor/etc/wifi/version.txt", "/vendor/etc/dns/version.txt",
        "/vendor/etc/xml/gps.xml",
        "/vendor/etc/xml/"
        "com.example.carrier.feature.voice_over_lte_with_video_calling_and_emergency_fallback_for_roaming_partners_all."
        "xml"}},
      {{"apps.xml", "/tmp/cust_*"}, {"/product/etc/xml/apps.xml", "/tmp/cust_policy_dirs"}},
      {{"/vendor"}, {}},  // a glob without '*' matches the whole path, or the last name
      {{"etc"}, {"/system/etc", "/missing/etc"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.globs.front());
    std::vector<std::string> args;
    for (const std::string& glob : c.globs) args.insert(args.end(), {"--ignore-path", glob});
    json kept = Findings(kBrokenDevice, args);
    // Holds the findings that should stay, whole and in their first order. The comparison below
    // thus shows that the option changes nothing about them.
    json want = json::array();
    std::set<std::string> dropped;
    for (const json& finding : all) {
      if (c.dropped.count(finding.at("path")) == 0) {
        want.push_back(finding);
      } else {
        dropped.insert(finding.at("path").get<std::string>());
      }
    }
    // Guards the table itself: a path in it that has no finding would prove nothing about the
    // glob.
    EXPECT_EQ(dropped, c.dropped) << "a path the case names has no finding";
    EXPECT_EQ(kept, want);
  }
}

TEST(ToolLintSuppressions, TheConfigFileDoesWhatItsOptionsDo) {
  DeviceImage work;
  std::string config = work.path() + "/veltocust.toml";
  std::ofstream(config) << "# settings of lint\n[lint]\nignore = [\"version-key\", \"policy-refused\"]\n"
                           "ignore-path = [\"apps.xml\"]\nfail-level = \"warning\"\n";
  ToolRun byFile = Lint({"--root", kBrokenDevice}, {"--config", config});
  ToolRun byOptions = Lint({"--root", kBrokenDevice}, {"--ignore", "version-key", "--ignore", "policy-refused",
                                                       "--ignore-path", "apps.xml", "--fail-level", "warning"});
  EXPECT_EQ(byFile.out, byOptions.out);
  EXPECT_EQ(byFile.status, byOptions.status);
  // 5, 10 and 2 make 17, so three of the tree's 20 findings are suppressed. The notes are still
  // listed, because the fail level decides the exit status and not what is shown.
  EXPECT_NE(byFile.out.find("\n5 errors, 10 warnings, 2 notes\n"), std::string::npos) << byFile.out;
  // The command line adds to the file's lists and overrides its level.
  ToolRun more = Lint({"--root", kBrokenDevice}, {"--config", config, "--ignore", "dir-missing", "--json"});
  // One note fewer than before: dir-missing goes in addition to what the file suppresses. Had the
  // option replaced the file's list, the suppressed findings would be back in the counts.
  EXPECT_EQ(Parsed(more).at("counts"), json::parse(R"({"error": 5, "warning": 10, "note": 1})"));
  std::ofstream(config) << "[lint]\nfail-level = \"note\"\n";
  // The worst finding of the sample device is a note, so the file's level of note gives 1. The
  // same file with --fail-level warning on the command line gives 0.
  EXPECT_EQ(Lint({"--root", RealPath(VELTOCUST_SAMPLE_DEVICE)}, {"--config", config}).status, 1);
  EXPECT_EQ(Lint({"--root", RealPath(VELTOCUST_SAMPLE_DEVICE)}, {"--config", config, "--fail-level", "warning"}).status, 0);

  struct Bad {
    const char* content;
    const char* said;
  };
  // The entries with just ": " do not pin the wording, only that there is a message after the
  // prefix. The others must name the wrong word, so that the user finds it in the file.
  const Bad bads[] = {
      {"[lint]\nignore = [\"no-such-check\"]\n", "'no-such-check' is not a check of lint; its checks are policy-source"},
      {"[lint]\nfail-level = \"fatal\"\n", "fail-level: 'fatal' is not error, warning or note"},
      {"[lint]\nignored = []\n", "[lint] has no key 'ignored'"},
      {"[lint]\nignore = \"version-key\"\n", ": "},
      {"[lint\n", ": "},
      {"ignore = []\n", "unknown table or key 'ignore'"},
  };
  for (const Bad& bad : bads) {
    SCOPED_TRACE(bad.content);
    std::ofstream(config) << bad.content;
    ToolRun run = Lint({"--root", kBrokenDevice}, {"--config", config});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("veltocust: --config " + config + ": ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(bad.said), std::string::npos) << run.err;
    // One line break means one line of message, however much the parser has to say.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  ToolRun missing = Lint({"--root", kBrokenDevice}, {"--config", work.path() + "/none.toml"});
  EXPECT_EQ(missing.status, 2);
  ToolRun folder = Lint({"--root", kBrokenDevice}, {"--config", work.path()});
  EXPECT_EQ(folder.err, "veltocust: --config " + work.path() + ": not a regular file\n");
}

// A file in the image named like a settings file is data like any other:
// only --config FILE of this machine is read.
TEST(ToolLintSuppressions, NoSettingsAreReadFromTheImage) {
  DeviceImage image;
  WriteOldTree(image);
  // The names cover the root of the tree, a hidden file, a directory of the policy and etc. Each
  // file would silence two checks and lower the fail level if it were read.
  for (const char* name : {"veltocust.toml", ".veltocust.toml", "a/veltocust.toml", "etc/veltocust.toml"}) {
    image.Write(name, "[lint]\nignore = [\"dangling-link\", \"identical-override\"]\nfail-level = \"note\"\n");
  }
  json findings = Findings(image.path());
  std::set<std::string> checks;
  for (const json& finding : findings) checks.insert(finding.at("check"));
  EXPECT_EQ(checks.count("dangling-link"), 1u);
  // Needs a run of its own, because Findings passes a fail level itself. With the level note from
  // the image, the findings of this tree would make the status 1.
  EXPECT_EQ(Lint({"--root", image.path()}, {}).status, 0) << "the fail level is still error";
}

// ---- one root cause, one finding ----

TEST(ToolLintVersions, AMisspelledKeyIsOneFindingThatSaysVersionZero) {
  DeviceImage image;
  image.Write(kCotaFile, "/a");
  image.Write("data/cota/para/f/version.txt", "version=1\n");
  image.Write("a/f/version.txt", "# made by hand\nVersion=2\n");
  json findings = Findings(image.path());
  std::vector<std::string> checks;
  for (const json& finding : findings) checks.push_back(finding.at("check"));
  // The wrong key is one version-key finding, with no second one for a missing or unreadable
  // version. The list is compared in order, and version-key must come first for the at(0) below.
  EXPECT_EQ(checks, (std::vector<std::string>{"version-key", "policy-source"}));
  // A reference into findings, so it is valid only until findings is assigned again further down.
  const json& key = findings.at(0);
  EXPECT_EQ(key.at("line"), 2);
  EXPECT_NE(key.at("message").get<std::string>().find("the copy counts as version 0"), std::string::npos) << key;
  // With a version line too the copy has a version, and the message does not say 0.
  image.Write("a/f/version.txt", "Version=2\nversion=2\n");
  findings = Findings(image.path());
  EXPECT_EQ(findings.at(0).at("message").get<std::string>().find("version 0"), std::string::npos) << findings;
}

// ---- the checks' documentation ----

TEST(ToolLintDocs, ListExplainHelpAndTheUnknownIdErrorNameEveryCheck) {
  ToolRun list = RunTool({"lint", "--list-checks"});
  EXPECT_EQ(list.status, 0);
  json asJson = Parsed(RunTool({"lint", "--list-checks", "--json"}));
  ToolRun help = RunTool({"lint", "--help"});
  ToolRun unknown = RunTool({"lint", "--ignore", "no-such-check"});
  EXPECT_EQ(unknown.status, 2);
  std::vector<std::string> lines = Lines(list.out);
  ASSERT_EQ(lines.size(), asJson.at("checks").size());
  // A fixed number beside the comparison of the two lists, so that a check lost from both is
  // noticed. Adding a check means raising it.
  ASSERT_EQ(lines.size(), 21u);
  for (size_t i = 0; i < lines.size(); ++i) {
    const json& check = asJson.at("checks").at(i);
    std::string id = check.at("id");
    SCOPED_TRACE(id);
    // The blank after the id keeps a longer id that begins the same way from matching.
    EXPECT_EQ(lines[i].rfind(id + " ", 0), 0u) << lines[i];
    EXPECT_NE(lines[i].find(" " + check.at("severity").get<std::string>() + " "), std::string::npos);
    EXPECT_NE(lines[i].find(check.at("finds").get<std::string>()), std::string::npos);
    EXPECT_NE(help.out.find("\n  " + id + " "), std::string::npos);
    EXPECT_NE(unknown.err.find(" " + id), std::string::npos);
    ToolRun explain = RunTool({"lint", "--explain", id});
    EXPECT_EQ(explain.status, 0);
    for (const char* part : {"What it means: ", "Why it matters: ", "How to fix it: ", "Example:\n    "}) {
      EXPECT_NE(explain.out.find(part), std::string::npos) << part;
    }
    // The example has to end like a real finding line, with this check's id in brackets, so an
    // example copied from another check fails.
    EXPECT_NE(explain.out.find("[" + id + "]"), std::string::npos) << "the example is a finding of the check";
    json explained = Parsed(RunTool({"--json", "lint", "--explain", id}));
    EXPECT_EQ(explained.at("id"), id);
  }
  ToolRun bad = RunTool({"lint", "--explain", "no-such-check"});
  EXPECT_EQ(bad.status, 2);
  // download --explain is still the flag it was.
  EXPECT_EQ(RunTool({"--root", VELTOCUST_SAMPLE_DEVICE, "download", "--explain", "apn", "apn/apns-conf.xml"}).status, 0);
}

// The rows of the table of checks in docs/tool.md's "veltocust lint": the
// id in backquotes and the severity column, as "| `ID` | SEVERITY... |".
std::vector<std::pair<std::string, std::string>> GuideCheckRows(const std::string& guide) {
  std::vector<std::pair<std::string, std::string>> rows;
  bool inLint = false;
  for (const std::string& line : Lines(guide)) {
    if (line.rfind("## ", 0) == 0) inLint = line == "## `veltocust lint`";
    if (!inLint || line.rfind("| `", 0) != 0) continue;
    size_t idEnd = line.find('`', 3);
    size_t severityEnd = idEnd == std::string::npos ? idEnd : line.find(" |", idEnd + 4);
    if (severityEnd == std::string::npos) {
      ADD_FAILURE() << "a row of the table of checks that is not \"| `ID` | SEVERITY |\": " << line;
      continue;
    }
    rows.emplace_back(line.substr(3, idEnd - 3), line.substr(idEnd + 4, severityEnd - idEnd - 4));
  }
  return rows;
}

// A check that is added to the table, or removed, or moved, and not so in
// the guide fails here. The severity column starts with the check's own
// severity (dir-missing's says more after it).
TEST(ToolLintDocs, TheGuidesTableOfChecksIsTheChecksInTheirOrder) {
  std::vector<std::pair<std::string, std::string>> listed;
  json checks = Parsed(RunTool({"lint", "--list-checks", "--json"}));
  for (const json& check : checks.at("checks")) listed.emplace_back(check.at("id"), check.at("severity"));
  ASSERT_FALSE(listed.empty());
  std::vector<std::pair<std::string, std::string>> rows = GuideCheckRows(ReadFile(VELTOCUST_TOOL_GUIDE));
  std::vector<std::string> listedIds, rowIds;
  for (const auto& [id, severity] : listed) listedIds.push_back(id);
  for (const auto& [id, severity] : rows) rowIds.push_back(id);
  ASSERT_EQ(rowIds, listedIds);
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].first);
    const std::string& severity = listed[i].second;
    EXPECT_EQ(rows[i].second.substr(0, severity.size()), severity);
    EXPECT_TRUE(rows[i].second.size() == severity.size() || rows[i].second[severity.size()] == ';') << rows[i].second;
  }
}

// The man page and the completions are held to the checks the broken device
// trips (tests/tool/manners_test.cpp); this holds those to the table: a new
// check needs its fault in examples/broken-device.
TEST(ToolLintDocs, TheBrokenDeviceAndAnEmptyViewTripEveryCheck) {
  std::set<std::string> listed;
  json checks = Parsed(RunTool({"lint", "--list-checks", "--json"}));
  for (const json& check : checks.at("checks")) listed.insert(check.at("id").get<std::string>());
  std::set<std::string> tripped;
  DeviceImage empty;
  for (const std::string& root : {std::string(kBrokenDevice), empty.path()}) {
    json answer = Parsed(RunTool({"--json", "--root", root, "lint"}));
    for (const json& finding : answer.at("findings")) tripped.insert(finding.at("check").get<std::string>());
  }
  EXPECT_EQ(tripped, listed);
}

// ---- delta ----

TEST(ToolDeltaFilters, LayerAndIgnorePathKeepWhatTheyName) {
  std::vector<std::string> view{"--root", VELTOCUST_SAMPLE_DEVICE, "delta", "--json"};
  // Runs delta with the given filters and flattens its answer to pairs of the hiding and the
  // hidden path. Being a set, it ignores how the entries are grouped and ordered.
  auto Pairs = [&view](const std::vector<std::string>& args) {
    std::vector<std::string> all = view;
    all.insert(all.end(), args.begin(), args.end());
    std::set<std::pair<std::string, std::string>> pairs;
    json answer = Parsed(RunTool(all));
    for (const json& entry : answer.at("entries")) {
      for (const json& hidden : entry.at("hidden")) pairs.insert({hidden.at("hidden_by").get<std::string>(), hidden.at("path").get<std::string>()});
    }
    return pairs;
  };
  auto all = Pairs({});
  ASSERT_EQ(all.size(), 7u);
  struct Case {
    std::vector<std::string> args;
    // A plain function pointer is enough, since the lambdas in the table capture nothing.
    bool (*keeps)(const std::string& upper, const std::string& lower);
  };
  const Case cases[] = {
      {{"--layer", "/vendor/etc"},
       [](const std::string& upper, const std::string& lower) {
         // A layer keeps a pair if either copy lies in it, whether it hides or is hidden. The
         // slash at the end keeps out a directory whose name merely starts the same.
         return upper.rfind("/vendor/etc/", 0) == 0 || lower.rfind("/vendor/etc/", 0) == 0;
       }},
      {{"--layer", "/vendor/etc/", "--layer", "/data/cota"},
       [](const std::string& upper, const std::string& lower) {
         // Several --layer options add up: one match in either directory is enough. The first is
         // given with a slash at its end, which must make no difference.
         for (const char* dir : {"/vendor/etc/", "/data/cota/"}) {
           if (upper.rfind(dir, 0) == 0 || lower.rfind(dir, 0) == 0) return true;
         }
         return false;
       }},
      {{"--ignore-path", "version.txt"},
       [](const std::string& upper, const std::string&) { return upper.find("version.txt") == std::string::npos; }},
      {{"--ignore-path", "/cust/*"},
       [](const std::string& upper, const std::string& lower) {
         // Ignoring works the other way round from --layer: one copy under /cust is enough to drop
         // the pair.
         return upper.rfind("/cust/", 0) != 0 && lower.rfind("/cust/", 0) != 0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.at(1));
    std::set<std::pair<std::string, std::string>> want;
    for (const auto& [upper, lower] : all) {
      if (c.keeps(upper, lower)) want.insert({upper, lower});
    }
    // Together with the next line this makes sure that the filter drops something and keeps
    // something. Otherwise a filter without effect, or one that drops all, could pass.
    EXPECT_NE(want.size(), all.size());
    EXPECT_FALSE(want.empty());
    EXPECT_EQ(Pairs(c.args), want);
  }
  // A layer that matches nothing leaves no differences to show, and the exit status 1 says so.
  ToolRun none = RunTool({"--root", VELTOCUST_SAMPLE_DEVICE, "delta", "--layer", "/no/such/dir"});
  EXPECT_EQ(none.status, 1);
}

// ---- names no form may show otherwise than they are ----

// Names that are not UTF-8, that hold a position and a severity, a line
// separator, a bidirectional control, zero-width characters or a CI
// runner's command: every form of lint and every answer that names the
// copies shows each escaped, no line reads as another finding, and the
// JSON is valid and keeps the bytes.
TEST(ToolHostileNames, NoFormReadsThemAsAnotherFindingAndJsonStaysValid) {
  DeviceImage device;
  WriteHostileNames(device);
  std::map<std::string, std::string> before = TreeOf(device.path());
  const std::vector<std::string> view{"--root", device.path()};
  std::set<std::string> upper;
  for (const HostileName& name : kHostileNames) upper.insert(std::string("/odm/etc/") + name.name);

  for (const char* format : {"text", "gcc", "json", "sarif"}) {
    SCOPED_TRACE(format);
    ToolRun run = Lint(view, {"--format", format, "--fail-level", "note"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.err, "");
    ExpectNoForgedLine(run.out);
    if (std::string(format) == "text" || std::string(format) == "gcc") {
      for (const HostileName& name : kHostileNames) {
        EXPECT_NE(run.out.find("/odm/etc/" + std::string(name.shown) + "\""), std::string::npos) << name.shown;
        EXPECT_NE(run.out.find("\"/vendor/etc/" + std::string(name.shown) + "\""), std::string::npos) << name.shown;
      }
    }
  }
  std::set<std::string> paths, hostPaths;
  json answer = Parsed(Lint(view, {"--json"}));
  for (const json& finding : answer.at("findings")) {
    if (finding.at("check") != "identical-override") continue;
    paths.insert(RawText(finding, "path"));
    hostPaths.insert(RawText(finding, "host_path"));
  }
  EXPECT_EQ(paths, upper);
  std::set<std::string> wantHosts;
  for (const std::string& path : upper) wantHosts.insert(RealPath(device.path()) + path);
  EXPECT_EQ(hostPaths, wantHosts);
  json sarif = Parsed(Lint(view, {"--format", "sarif"}));
  std::set<std::string> devicePaths, sarifHosts;
  for (const json& result : sarif.at("runs").at(0).at("results")) {
    if (result.at("ruleId") != "identical-override") continue;
    const json& properties = result.at("properties");
    devicePaths.insert(properties.contains("devicePathBase64") ? Base64Decoded(properties.at("devicePathBase64"))
                                                                : properties.at("devicePath").get<std::string>());
    sarifHosts.insert(SarifHost(sarif.at("runs").at(0), result.at("locations").at(0)));
  }
  EXPECT_EQ(devicePaths, upper);
  EXPECT_EQ(sarifHosts, wantHosts);

  // The answers that name copies, in text and JSON, and -v's lines.
  const std::vector<std::vector<std::string>> answers = {
      {"delta"}, {"delta", "--json"}, {"matrix"}, {"matrix", "--json"}, {"policy"}, {"-v", "dirs"},
      {"compare", "--root", device.path(), "--map", "/odm=" + device.path() + "/vendor/etc"},
      {"compare", "--json", "--root", device.path(), "--map", "/odm=" + device.path() + "/vendor/etc"}};
  for (const std::vector<std::string>& args : answers) {
    SCOPED_TRACE(Describe(args));
    std::vector<std::string> all = view;
    all.insert(all.end(), args.begin(), args.end());
    ToolRun run = RunTool(all);
    EXPECT_TRUE(run.status == 0 || run.status == 1) << run.status << run.err;
    ExpectNoForgedLine(run.out);
    ExpectNoForgedLine(run.err);
    bool asJson = std::find(args.begin(), args.end(), "--json") != args.end();
    if (asJson) Parsed(run);
    if (asJson || args.front() == "policy" || args.back() == "dirs") continue;
    for (const HostileName& name : kHostileNames) EXPECT_NE(run.out.find(name.shown), std::string::npos) << name.shown;
  }
  // matrix --json writes its rows itself, row by row: each path's JSON string
  // is the one delta --json's document gives it, escapes and U+FFFD alike.
  std::vector<std::string> withJson = view;
  withJson.push_back("--json");
  auto pathLines = [&withJson](const char* command) {
    std::vector<std::string> all = withJson;
    all.push_back(command);
    std::set<std::string> lines;
    std::istringstream out(RunTool(all).out);
    for (std::string line; std::getline(out, line);) {
      size_t at = line.find("\"path\": ");
      if (at != std::string::npos) lines.insert(line.substr(at));
    }
    return lines;
  };
  std::set<std::string> matrixPaths = pathLines("matrix");
  std::set<std::string> deltaPaths = pathLines("delta");
  EXPECT_EQ(matrixPaths.size(), std::size(kHostileNames));
  EXPECT_TRUE(std::includes(deltaPaths.begin(), deltaPaths.end(), matrixPaths.begin(), matrixPaths.end()));
  for (const HostileName& name : kHostileNames) {
    for (const char* command : {"explain", "find", "find-all", "cat"}) {
      SCOPED_TRACE(std::string(command) + " " + name.shown);
      ToolRun run = RunTool({"--root", device.path(), "-v", command, name.name});
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_NE(run.out.find("\"/odm/etc/" + std::string(name.shown) + "\""), std::string::npos) << run.out;
      EXPECT_NE(run.err.find("(\"" + std::string(name.shown) + "\", CUST_TYPE_CONFIG)"), std::string::npos) << run.err;
      ExpectNoForgedLine(run.out);
      ExpectNoForgedLine(run.err);
    }
  }
  EXPECT_EQ(TreeOf(device.path()), before);
}

// Two names that differ only in a byte that is not UTF-8 are the same JSON
// string; their fingerprints, made of the bytes, tell them apart, so a
// baseline written with one gates the other.
TEST(ToolHostileNames, ABaselineKeepsNamesThatAreNotUtf8ApartAndGatesThem) {
  DeviceImage device, work;
  device.Write(kCotaFile, "/vendor/etc:/odm/etc");
  for (const char* layer : {"vendor/etc", "odm/etc"}) device.Write(std::string(layer) + "/xml/bad\xff.xml", "<same/>");
  const std::vector<std::string> view{"--root", device.path()};
  std::string baseline = work.path() + "/baseline.json";
  ToolRun write = Lint(view, {"--write-baseline", baseline});
  EXPECT_EQ(write.status, 0) << write.err;
  std::string written = ReadFile(baseline);
  ASSERT_TRUE(json::accept(written)) << written;
  EXPECT_EQ(LayoutCharacterIn(written), "");
  json entries = json::parse(written).at("findings");
  auto entry = std::find_if(entries.begin(), entries.end(), [](const json& e) { return e.at("check") == "identical-override"; });
  ASSERT_NE(entry, entries.end()) << written;
  EXPECT_EQ(RawText(*entry, "path"), "/odm/etc/xml/bad\xff.xml");
  ToolRun same = Lint(view, {"--baseline", baseline, "--fail-level", "note"});
  EXPECT_EQ(same.status, 0) << same.err;
  EXPECT_EQ(same.out, "0 errors, 0 warnings, 0 notes, 2 in the baseline\n");

  for (const char* layer : {"vendor/etc", "odm/etc"}) device.Write(std::string(layer) + "/xml/bad\xfe.xml", "<same/>");
  std::map<std::string, std::string> before = TreeOf(device.path());
  ToolRun after = Lint(view, {"--baseline", baseline, "--fail-level", "note", "--json"});
  EXPECT_EQ(after.status, 1) << after.err;
  json findings = Parsed(after).at("findings");
  ASSERT_EQ(findings.size(), 1u) << after.out;
  EXPECT_EQ(RawText(findings.at(0), "path"), "/odm/etc/xml/bad\xfe.xml");
  EXPECT_EQ(findings.at(0).at("path"), entry->at("path"));  // the JSON strings alone are one
  ToolRun gcc = Lint(view, {"--baseline", baseline, "--fail-level", "note", "--format", "gcc"});
  EXPECT_EQ(gcc.status, 1);
  ASSERT_EQ(Lines(gcc.out).size(), 1u) << gcc.out;
  EXPECT_NE(gcc.out.find("\"/vendor/etc/xml/bad\\xfe.xml\""), std::string::npos) << gcc.out;
  json sarif = Parsed(Lint(view, {"--baseline", baseline, "--format", "sarif"}));
  std::map<std::string, std::string> states;
  for (const json& result : sarif.at("runs").at(0).at("results")) {
    if (result.at("ruleId") != "identical-override") continue;
    states[Base64Decoded(result.at("properties").at("devicePathBase64"))] = result.at("baselineState");
  }
  EXPECT_EQ(states, (std::map<std::string, std::string>{{"/odm/etc/xml/bad\xfe.xml", "new"},
                                                          {"/odm/etc/xml/bad\xff.xml", "unchanged"}}));
  EXPECT_EQ(TreeOf(device.path()), before);
  EXPECT_EQ(TreeOf(work.path()).size(), 1u);  // the baseline, and nothing left beside it
}

// The page's data block holds valid JSON whatever the names; the page holds
// none of their layout characters raw (its browser test shows how it
// draws them).
TEST(ToolHostileNames, TheReportPageHoldsValidJson) {
  DeviceImage device, work;
  WriteHostileNames(device);
  std::map<std::string, std::string> before = TreeOf(device.path());
  std::string page = work.path() + "/layers.html";
  ToolRun run = RunTool({"--root", device.path(), "report", "-o", page});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  std::string html = ReadFile(page);
  EXPECT_EQ(LayoutCharacterIn(html), "");
  std::optional<std::string> block = ReportDataText(html);
  ASSERT_TRUE(block.has_value());
  ASSERT_TRUE(json::accept(*block)) << *block;
  json data = json::parse(*block);
  EXPECT_EQ(data.at("lint").at("findings").size(), Parsed(Lint({"--root", device.path()}, {"--json"})).at("findings").size());
  EXPECT_EQ(data.at("rows").size(), std::size(kHostileNames));
  EXPECT_EQ(TreeOf(device.path()), before);
  EXPECT_EQ(TreeOf(work.path()).size(), 1u);
}

}  // namespace
}  // namespace vctool_test
