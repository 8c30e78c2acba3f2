// veltocust policy and lint against device images through --root: which
// source the library used and why the others were skipped, and what lint
// finds in examples/broken-device, examples/device and small images.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tool_runner.h"

namespace vctool_test {
namespace {

using nlohmann::json;

constexpr const char* kBrokenDevice = VELTOCUST_BROKEN_DEVICE;
// These paths have no leading slash because they are joined to an image's root. The tool's answers
// show the same files as device paths, with the slash, so the expected texts spell them as
// "/data/cota/...".
constexpr const char* kCotaFile = "data/cota/cota_cfg/cust_policy_dirs.cfg";
constexpr const char* kVendorCotaFile = "data/vendor/cota/cota_cfg/cust_policy_dirs.cfg";
constexpr const char* kRecoveryFile = "tmp/cust_policy_dirs";
// Ten entries with no trailing ':'. The source test compares this text with the joined list as it
// stands, so order and spelling both count.
constexpr const char* kDefaultPolicy =
    "/system/morvi:/system/global:/vendor/etc:/odm/etc:/product/etc:/vt_odm:/vt_oem:/data/cust:/cust_spec:/data/cota";

// Just the start of the warning, so RunJson can recognise it whatever the rest of the line says.
constexpr const char* kEmptyViewWarning = "veltocust: warning: none of the policy's ";

// Runs one command and hands back its parsed answer. It also checks that stderr is empty, apart
// from one permitted warning, and that stdout is valid JSON. Failures are recorded with EXPECT, so
// the caller goes on; after bad output it gets an empty object, which is why callers mostly read
// keys with value() and a default. Pass status to get the exit code, which is not checked here.
json RunJson(const std::string& root, std::vector<std::string> args, const RunOptions& options = {},
             int* status = nullptr) {
  // These go in front of the caller's arguments, so a caller may begin with other global options
  // such as --data-source, followed by the subcommand.
  args.insert(args.begin(), {"--root", root, "--json"});
  ToolRun run = RunTool(args, options);
  if (status != nullptr) *status = run.status;
  // Most of these images hold a policy and none of the directories it
  // names: the warning that says so is tested on its own (view-empty).
  std::string err = run.err;
  // Forgives the warning only when it is the whole of stderr: it starts at position 0 and the
  // first line feed is the last character. A second line of any kind leaves err as it is and fails
  // the check below.
  if (err.rfind(kEmptyViewWarning, 0) == 0 && err.find('\n') == err.size() - 1) err.clear();
  EXPECT_EQ(err, "");
  EXPECT_TRUE(json::accept(run.out)) << run.out;
  // json::parse throws on bad input, so the text is tested first and an empty object stands in for
  // it.
  return json::accept(run.out) ? json::parse(run.out) : json::object();
}

// Opening a FIFO for reading blocks while it has no writer, so a tool that opened it without care
// would hang here instead of giving a wrong answer. ASSERT_EQ leaves just this helper; the calling
// test goes on.
void MakeFifo(const DeviceImage& image, const std::string& relPath) {
  std::filesystem::create_directories(std::filesystem::path(image.path() + "/" + relPath).parent_path());
  ASSERT_EQ(mkfifo((image.path() + "/" + relPath).c_str(), 0644), 0) << std::strerror(errno);
}

// Bound through the folder's descriptor, so that the address stays short
// however deep the build folder lies: sun_path holds 108 bytes.
void MakeSocket(const DeviceImage& image, const std::string& relPath) {
  std::filesystem::path path = image.path() + "/" + relPath;
  std::filesystem::create_directories(path.parent_path());
  // O_PATH is enough because the descriptor serves only to name the folder, not to read it.
  // O_CLOEXEC keeps it out of programs started later.
  int folder = open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0) << std::strerror(errno);
  // The kernel resolves /proc/self/fd/N to the open folder, so the length depends on the file's
  // own name and not on the image's path. The descriptor has to stay open until bind has run.
  std::string shortPath = "/proc/self/fd/" + std::to_string(folder) + "/" + path.filename().string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Strictly less, because the copy below also needs room for the terminating NUL.
  ASSERT_LT(shortPath.size(), sizeof(address.sun_path)) << shortPath;
  std::memcpy(address.sun_path, shortPath.c_str(), shortPath.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  // bind is what creates the socket file. Nothing has to listen on it, as the cases need the
  // file's type and no connection.
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << std::strerror(errno);
  // Closing the socket does not remove its file, so the image keeps it after both descriptors are
  // gone.
  close(fd);
  close(folder);
  struct stat status;
  // Looks through the long path, which proves that the file made through /proc landed inside the
  // image. lstat reports the file itself and would not follow a link.
  ASSERT_EQ(lstat(path.c_str(), &status), 0) << path;
  EXPECT_TRUE(S_ISSOCK(status.st_mode)) << path;
}

// ---- policy: the source named as used is the one whose text the list holds ----

struct SourceCase {
  const char* name;
  // Fills a fresh, empty image before the tool runs. It may lay several sources at once, so that
  // the case shows which one wins.
  std::function<void(const DeviceImage&)> lay;
  std::vector<std::string> env;
  std::vector<std::string> args;   // before "policy"
  // Set here and acted on in the test, since taking the permission away can also change the
  // options the tool is run with.
  bool unreadable;                 // the COTA file is one the caller may not read
  const char* used;                // "cota", "env", "recovery", "default"
  const char* usedText;            // the text of that source, as the list holds it
  // Its length is also the index of the used source in the order COTA, environment, recovery,
  // default. An empty list means the COTA file is used; {"absent", "unset"} means index 2, the
  // recovery file.
  std::vector<const char*> looks;  // what policy says of each source before the used one
};

// One byte over the longest COTA text that is accepted, 4095 bytes.
const std::string kBig4096(4096, 'x');
// "/from/cota" has 10 characters, so 10 + 4085 gives exactly 4095, the longest accepted text. The
// case table stores this string's c_str(), so the string must be defined above the table, and in
// this same file, to be initialised first.
const std::string kText4095 = "/from/cota" + std::string(4095 - 10, 'y');

// Where a COTA file is to be passed over, the recovery file holds a different text, so falling
// back to it can be told apart from falling through to the default.
const SourceCase kSourceCases[] = {
    {"nothing anywhere", [](const DeviceImage& image) { image.MakeDir("system"); }, {}, {}, false, "default",
     kDefaultPolicy, {"absent", "unset", "absent"}},
    {"COTA file", [](const DeviceImage& image) { image.Write(kCotaFile, "/from/cota:"); }, {}, {}, false, "cota",
     "/from/cota:", {}},
    {"COTA file of 4095 bytes", [](const DeviceImage& image) { image.Write(kCotaFile, kText4095); }, {}, {}, false,
     "cota", kText4095.c_str(), {}},
    {"empty COTA file",
     [](const DeviceImage& image) {
       // An empty file does not count as an empty policy: it is skipped and the search goes on.
       image.Write(kCotaFile, "");
       image.Write(kRecoveryFile, "/from/recovery");
     },
     {}, {}, false, "recovery", "/from/recovery", {"empty", "unset"}},
    {"COTA file of 4096 bytes",
     [](const DeviceImage& image) {
       // The whole file is refused; the policy is not cut to the first 4095 bytes.
       image.Write(kCotaFile, kBig4096);
       image.Write(kRecoveryFile, "/from/recovery");
     },
     {}, {}, false, "recovery", "/from/recovery", {"too-large", "unset"}},
    {"COTA FIFO",
     [](const DeviceImage& image) {
       // The type has to be checked without a blocking open, or this case would not return.
       MakeFifo(image, kCotaFile);
       image.Write(kRecoveryFile, "/from/recovery");
     },
     {}, {}, false, "recovery", "/from/recovery", {"not-regular", "unset"}},
    {"COTA socket",
     [](const DeviceImage& image) {
       MakeSocket(image, kCotaFile);
       image.Write(kRecoveryFile, "/from/recovery");
     },
     {}, {}, false, "recovery", "/from/recovery", {"not-regular", "unset"}},
    {"COTA directory",
     [](const DeviceImage& image) {
       // The folder bears the configuration file's own name, so the path exists but cannot be read
       // as a file.
       image.MakeDir(kCotaFile);
       image.Write(kRecoveryFile, "/from/recovery");
     },
     {}, {}, false, "recovery", "/from/recovery", {"not-regular", "unset"}},
    {"COTA link to nothing",
     [](const DeviceImage& image) {
       // The link itself exists, but its target does not. The expected look is "absent", the same
       // as for no file at all.
       image.Link(kCotaFile, "/data/cota/cota_cfg/gone.cfg");
       image.Write(kRecoveryFile, "/from/recovery");
     },
     {}, {}, false, "recovery", "/from/recovery", {"absent", "unset"}},
    {"COTA file whose first byte is NUL",
     [](const DeviceImage& image) {
       // The length 8 is needed: built from the literal alone, the string would end at the first
       // NUL and this would repeat the empty-file case. The bytes are one NUL and the seven of
       // "/hidden".
       image.Write(kCotaFile, std::string("\0/hidden", 8));
       image.Write(kRecoveryFile, "/from/recovery");
     },
     {}, {}, false, "recovery", "/from/recovery", {"first-byte-nul", "unset"}},
    {"COTA file the caller may not read",
     [](const DeviceImage& image) {
       // Written as a readable file; the test removes the permission afterwards because unreadable
       // is true for this case.
       image.Write(kCotaFile, "/from/cota");
       image.Write(kRecoveryFile, "/from/recovery");
     },
     {}, {}, true, "recovery", "/from/recovery", {"unreadable", "unset"}},
    {"environment", [](const DeviceImage& image) { image.Write(kRecoveryFile, "/from/recovery"); },
     {"CUST_POLICY_DIRS=/from/env:"}, {}, false, "env", "/from/env", {"absent"}},
    {"environment of one ':'", [](const DeviceImage& image) { image.Write(kRecoveryFile, "/from/recovery"); },
     {"CUST_POLICY_DIRS=:"}, {}, false, "env", "", {"absent"}},
    {"empty environment", [](const DeviceImage& image) { image.Write(kRecoveryFile, "/from/recovery:"); },
     {"CUST_POLICY_DIRS="}, {}, false, "recovery", "/from/recovery", {"absent", "set-empty"}},
    {"recovery file of 512 bytes", [](const DeviceImage& image) { image.Write(kRecoveryFile, std::string(512, 'r')); },
     {}, {}, false, "default", kDefaultPolicy, {"absent", "unset", "too-large"}},
    {"recovery FIFO", [](const DeviceImage& image) { MakeFifo(image, kRecoveryFile); }, {}, {}, false, "default",
     kDefaultPolicy, {"absent", "unset", "not-regular"}},
    {"vendor COTA file",
     [](const DeviceImage& image) {
       // Both COTA files hold a text, so the result shows that --data-source picks the vendor one
       // and not merely the one that exists.
       image.Write(kCotaFile, "/from/system/cota");
       image.Write(kVendorCotaFile, "/from/vendor/cota");
     },
     {}, {"--data-source", "vendor"}, false, "cota", "/from/vendor/cota", {}},
};

// Puts the list back into policy form so it can be compared with the source's text. Empty entries
// survive: "/a", "" and "/b" give "/a::/b". An empty list and a list of one empty entry both give
// "".
std::string JoinDirs(const json& dirs) {
  std::string text;
  for (size_t i = 0; i < dirs.size(); ++i) text += (i == 0 ? "" : ":") + dirs[i].at("dir").get<std::string>();
  return text;
}

// The library's list (policy shows get_cfg_dir_list_type's own, and dirs
// agrees) holds the text of the source policy names as used; the sources
// before it are skipped for the reasons the image gives.
TEST(ToolPolicy, NamesTheSourceWhoseTextTheLibrarysListHolds) {
  for (const SourceCase& c : kSourceCases) {
    SCOPED_TRACE(c.name);
    DeviceImage image;
    c.lay(image);
    // Lets users other than the owner enter the image, so that a source reported as unreadable is
    // so because of the file and not because of the folder above it.
    std::filesystem::permissions(image.path(), std::filesystem::perms(0755));
    RunOptions options;
    options.env = c.env;
    // Has to follow lay, which creates the file, and precede both runs, which share these options.
    if (c.unreadable) MakeUnreadable(image.path() + "/" + kCotaFile, options);
    std::vector<std::string> args = c.args;
    args.push_back("policy");
    json policy = RunJson(image.path(), args, options);
    std::vector<std::string> dirsArgs = c.args;
    dirsArgs.push_back("dirs");
    json dirs = RunJson(image.path(), dirsArgs, options);

    // A missing key yields null, which fails the comparison with a message instead of throwing and
    // ending the whole table.
    EXPECT_EQ(policy.value("used", json()), c.used);
    EXPECT_EQ(policy.value("dirs", json()), dirs.value("dirs", json()));
    // Example: the COTA text "/from/cota:" stays whole, so the list must hold "/from/cota" and an
    // empty entry. The recovery text "/from/recovery:" loses its ':' and leaves one entry.
    std::string want = c.usedText;
    // Only the COTA text keeps a trailing ':'.
    if (std::string(c.used) != "cota" && !want.empty() && want.back() == ':') want.pop_back();
    EXPECT_EQ(JoinDirs(policy.value("dirs", json::array())), want);
    json sources = policy.value("sources", json::array());
    // Sources are reported even when they were not read, so there are four of them in any case.
    ASSERT_EQ(sources.size(), 4u);
    for (size_t i = 0; i < sources.size(); ++i) {
      const json& source = sources[i];
      // With looks {"absent", "unset"}, sources 0 and 1 must be skipped for those reasons, source
      // 2 must be used and source 3 must be not-read.
      if (i < c.looks.size()) {
        EXPECT_EQ(source.at("state"), "skipped") << i;
        EXPECT_EQ(source.at("look"), c.looks[i]) << i;
      } else {
        EXPECT_EQ(source.at("state"), i == c.looks.size() ? "used" : "not-read") << i;
      }
    }
  }
}

TEST(ToolPolicy, TextShowsEachSourceTheNotesAndTheList) {
  DeviceImage image;
  // Too large by one byte, which brings both the size and the limit into the text.
  image.Write(kCotaFile, kBig4096);
  std::string policy;
  // 34 entries, /d0 to /d33, two past the limit of 32. The closing ':' adds the note about a
  // dropped one. The text is 160 bytes, well under the recovery file's limit, so it is not refused
  // for its size.
  for (int i = 0; i < 34; ++i) policy += "/d" + std::to_string(i) + ":";
  image.Write(kRecoveryFile, policy);
  // One entry has to exist, or the warning about a policy with none of its directories would break
  // the check below that stderr is empty.
  image.MakeDir("d5");
  ToolRun run = RunTool({"--root", image.path(), "policy"});
  std::string want =
      "COTA file      /data/cota/cota_cfg/cust_policy_dirs.cfg: skipped: too large (4096 bytes, the limit is 4095)\n"
      "environment    CUST_POLICY_DIRS: skipped: unset\n"
      "recovery file  /tmp/cust_policy_dirs: used\n"
      "default        DEFAULT_CFG_DIR_POLICY: not read: a source before it gave the policy\n"
      "\n"
      "note: one trailing ':' dropped\n"
      "note: entries past 32 ignored: /d32 /d33\n"
      "\n"
      "config directories; slot 0 is the lowest priority; a later slot overrides an earlier one:\n";
  // Slot numbers are padded to two columns: " 0  /d0" up to "31  /d31".
  for (int i = 0; i < 32; ++i) want += (i < 10 ? " " : "") + std::to_string(i) + "  /d" + std::to_string(i) + "\n";
  EXPECT_EQ(run.out, want);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);

  // Only the lines about media are looked for here, so other changes to the sample device's policy
  // do not break the test.
  run = RunTool({"--root", kSampleDevice, "policy", "--media"});
  EXPECT_NE(run.out.find("note: media: slot 1 /vendor/etc becomes /vendor\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("media directories; slot 0 is the lowest priority"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(" 1  /vendor\n"), std::string::npos) << run.out;
}

// ---- lint ----

using Pair = std::pair<std::string, std::string>;  // (check, path)

// In the order of the tool's answer, which the test compares exactly: six errors, then eleven
// warnings, then three notes. A finding added to the device must go in at its place, and the
// counts in the test must change with it.
const std::vector<Pair> kBrokenDeviceFindings = {
    {"policy-refused", "/data/cota/cota_cfg/cust_policy_dirs.cfg"},
    {"policy-line-break", "/tmp/cust_policy_dirs"},
    {"policy-over-limit", "/tmp/cust_policy_dirs"},
    {"path-too-long",
     "/vendor/etc/xml/"
     "com.example.carrier.feature.voice_over_lte_with_video_calling_and_emergency_fallback_for_roaming_partners_all.xml"},
    {"version-shape-mismatch", "/vendor/etc/apn"},
    {"version-overflow", "/product/etc/ota/version.txt"},
    {"policy-blank", "/tmp/cust_policy_dirs"},
    {"policy-empty-entry", "/tmp/cust_policy_dirs"},
    {"policy-relative", "/tmp/cust_policy_dirs"},
    {"policy-duplicate", "/system/etc"},
    {"effective-not-regular", "/cust/c23/xml/overlay.xml"},
    {"dangling-link", "/vendor/etc/xml/gps.xml"},
    {"version-missing", "/vendor/etc/ims/version.txt"},
    {"version-unparsable", "/vendor/etc/wifi/version.txt"},
    {"version-ambiguous", "/data/cota/para/tariff"},
    {"version-key", "/vendor/etc/dns/version.txt"},
    {"cota-marker", "/data/custom_cota.bin"},
    {"policy-source", "/tmp/cust_policy_dirs"},
    {"dir-missing", "/missing/etc"},
    {"identical-override", "/product/etc/xml/apps.xml"},
};

// "HOST[:LINE[:COL]] (DEVICE)" (--paths both) -> DEVICE; "DEVICE (not in the view)" -> DEVICE.
std::string DevicePathOf(const std::string& where) {
  // The last " (" is taken, because the host path in front may contain one too.
  size_t open = where.rfind(" (");
  if (open == std::string::npos || where.back() != ')') return where;
  // Drops the two characters " (" and the closing ")". For "/h/a:3 (/a)" the size is 11 and open
  // is 6, so two characters from position 8 remain: "/a".
  std::string inside = where.substr(open + 2, where.size() - open - 3);
  // These three phrases describe the place and are not device paths, so the name is what stands
  // before them.
  return inside == "not in the view" || inside == "built in" || inside == "environment" ? where.substr(0, open)
                                                                                         : inside;
}

// "HOST (DEVICE): SEVERITY: MESSAGE [CHECK]" -> (check, device path), and the severity.
std::vector<Pair> ParseLintText(const std::string& out, std::vector<std::string>* severities,
                                std::string* summary) {
  // Findings keep the order of the output. A line that does not have the form of a finding is
  // taken as the summary, and a later one replaces an earlier one.
  std::vector<Pair> pairs;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    std::string line = out.substr(start, end - start);
    // The last line may lack a line feed; start then moves to the end and the loop stops.
    start = end == std::string::npos ? out.size() : end + 1;
    // Searched from the end, since a message may hold brackets of its own, while the check's name
    // closes the line.
    size_t open = line.rfind(" [");
    size_t severityAt = std::string::npos;
    std::string severity;
    // The severity word found first in the line wins, because a message could contain one of the
    // others further on.
    for (const char* word : {": error: ", ": warning: ", ": note: "}) {
      size_t at = line.find(word);
      if (at != std::string::npos && at < severityAt) {
        severityAt = at;
        // Takes off ": " at both ends: ": error: " has 9 characters, so 5 from position 2 give
        // "error".
        severity = std::string(word).substr(2, std::strlen(word) - 4);
      }
    }
    if (open == std::string::npos || severityAt == std::string::npos || line.back() != ']') {
      *summary = line;
      continue;
    }
    // The check is cut out without " [" and "]". What precedes the severity is the place, which is
    // reduced to its device path.
    pairs.emplace_back(line.substr(open + 2, line.size() - open - 3), DevicePathOf(line.substr(0, severityAt)));
    severities->push_back(severity);
  }
  return pairs;
}

// The file each fix is made in, where it is not the finding's path: the
// policy entry that names a folder, the version.txt of a copy.
const std::map<std::string, std::string> kFixedElsewhere = {
    {"version-shape-mismatch", "/vendor/etc/apn/version.txt"},
    {"policy-duplicate", "/tmp/cust_policy_dirs"},
    {"version-ambiguous", "/product/etc/tariff/version.txt"},
    {"dir-missing", "/tmp/cust_policy_dirs"},
};

// Works on a copy and looks up by check name alone. That suffices because each check occurs once
// in the broken device's list; a second finding of a mapped check would get the same file.
std::vector<Pair> FixedFiles(const std::vector<Pair>& findings) {
  std::vector<Pair> files = findings;
  for (Pair& finding : files) {
    auto found = kFixedElsewhere.find(finding.first);
    if (found != kFixedElsewhere.end()) finding.second = found->second;
  }
  return files;
}

TEST(ToolLint, TheBrokenDeviceTripsEachCheckOnce) {
  // With both paths shown, each line carries the device path that the parser needs, next to the
  // host path, which depends on where the sources lie.
  ToolRun run = RunTool({"--root", kBrokenDevice, "lint", "--paths", "both"});
  std::vector<std::string> severities;
  std::string summary;
  EXPECT_EQ(ParseLintText(run.out, &severities, &summary), FixedFiles(kBrokenDeviceFindings)) << run.out;
  EXPECT_EQ(summary, "6 errors, 11 warnings, 3 notes");
  // Errors come before warnings and warnings before notes. Equal ranks are accepted in any order
  // here; the list comparison above fixes their order.
  EXPECT_TRUE(std::is_sorted(severities.begin(), severities.end(), [](const std::string& a, const std::string& b) {
    auto rank = [](const std::string& s) { return s == "error" ? 0 : s == "warning" ? 1 : 2; };
    return rank(a) < rank(b);
  }));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 1);

  int status = 0;
  json answer = RunJson(kBrokenDevice, {"lint"}, {}, &status);
  std::vector<Pair> pairs;
  std::vector<Pair> files;
  for (const json& finding : answer.value("findings", json::array())) {
    pairs.emplace_back(finding.at("check"), finding.at("path"));
    // The answer may leave "file" out, and then the finding's own path counts as the file to edit.
    files.emplace_back(finding.at("check"), finding.value("file", finding.at("path")));
    EXPECT_TRUE(finding.at("message").is_string());
    EXPECT_TRUE(finding.at("severity").is_string());
  }
  EXPECT_EQ(pairs, kBrokenDeviceFindings);
  EXPECT_EQ(files, FixedFiles(kBrokenDeviceFindings));
  // Compares the whole object, so an additional key would fail as well as a wrong number.
  EXPECT_EQ(answer.value("counts", json()), json::parse(R"({"error": 6, "warning": 11, "note": 3})"));
  EXPECT_EQ(status, 1);
}

// Options: the fail level decides the exit status, an ignored check is left
// out of the findings and the counts, an unknown one is a usage error.
TEST(ToolLint, FailLevelAndIgnore) {
  struct OptionCase {
    std::vector<std::string> args;
    int status;
    const char* summary;
  };
  // The sample device yields a single note. It passes at level warning, fails at level note, and
  // passes again once the check behind it is ignored.
  const OptionCase cases[] = {
      {{"lint", "--fail-level", "warning"}, 0, "0 errors, 0 warnings, 1 note"},
      {{"lint", "--fail-level", "note"}, 1, "0 errors, 0 warnings, 1 note"},
      {{"lint", "--fail-level", "note", "--ignore", "policy-source"}, 0, "0 errors, 0 warnings, 0 notes"},
  };
  for (const OptionCase& c : cases) {
    std::vector<std::string> args{"--root", kSampleDevice};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolRun run = RunTool(args);
    SCOPED_TRACE(run.out);
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.out.find(std::string(c.summary) + "\n"), std::string::npos);
  }
  // --ignore may be repeated. One error and one warning go, so 6 and 11 become 5 and 10, while the
  // 3 notes stay.
  ToolRun run = RunTool({"--root", kBrokenDevice, "lint", "--ignore", "version-key", "--ignore", "policy-refused"});
  EXPECT_EQ(run.out.find("[version-key]"), std::string::npos);
  EXPECT_EQ(run.out.find("[policy-refused]"), std::string::npos);
  // The leading line feed ties the match to the start of a line, so that a count such as 15 errors
  // would not pass for 5.
  EXPECT_NE(run.out.find("\n5 errors, 10 warnings, 3 notes\n"), std::string::npos) << run.out;
  // An unknown check, an unknown level, and an option that belongs to lint given to dirs. Each
  // must end with status 2 and print nothing on stdout.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"lint", "--ignore", "no-such-check"}, {"lint", "--fail-level", "fatal"}, {"dirs", "--ignore", "dir-missing"}}) {
    run = RunTool(args);
    EXPECT_EQ(run.status, 2) << args[1];
    EXPECT_EQ(run.out, "");
  }
}

// The sample device has no error or warning, whichever data source.
TEST(ToolLint, TheSampleDeviceIsClean) {
  for (const char* dataSource : {"system", "vendor"}) {
    for (bool media : {false, true}) {
      SCOPED_TRACE(std::string(dataSource) + (media ? " --media" : ""));
      std::vector<std::string> args{"--data-source", dataSource, "lint", "--fail-level", "warning"};
      if (media) args.push_back("--media");
      // Starts at a value the check below rejects, so success has to come from the run itself.
      int status = -1;
      json answer = RunJson(kSampleDevice, args, {}, &status);
      EXPECT_EQ(status, 0);
      // at() is used on purpose of strictness: an answer without counts throws and fails the test,
      // where a default could pass for zero.
      EXPECT_EQ(answer.at("counts").at("error"), 0);
      EXPECT_EQ(answer.at("counts").at("warning"), 0) << answer.dump(2);
    }
  }
}

// ---- each check: one image that trips it and a near miss that does not ----

struct Layout {
  // The defaults let a table row stop after the last part it needs. Pair has another meaning here
  // than for findings: (path, text) for a file and (path, target) for a link. Paths are relative
  // to the image root, while the policy text and absolute link targets are device paths.
  Layout(std::string policyText, std::vector<Pair> filesToWrite = {}, std::vector<Pair> linksToMake = {},
         std::vector<std::string> dirsToMake = {}, std::vector<std::string> environment = {})
      : policy(std::move(policyText)),
        files(std::move(filesToWrite)),
        links(std::move(linksToMake)),
        dirs(std::move(dirsToMake)),
        env(std::move(environment)) {}
  std::string policy;  // the COTA file's text; none when empty
  std::vector<Pair> files;
  std::vector<Pair> links;
  std::vector<std::string> dirs;
  std::vector<std::string> env;
};

// Two images that differ in little more than the fault itself. Only findings of the named check
// are counted, so a row may cause others, such as policy-source, without harm.
struct CheckCase {
  const char* check;
  Layout trips;
  Layout nearMiss;
};

std::string Chars(size_t count, char c = 'n') { return std::string(count, c); }

// A folder of the COTA parameter directory and one of /a, each with its version.txt.
std::vector<Pair> Versions(const std::string& cota, const std::string& other) {
  // Both folders are called f, which makes them copies of one another for the version checks. The
  // row's policy must name /a for the second to be seen.
  return {{"data/cota/para/f/version.txt", "version=" + cota + "\n"}, {"a/f/version.txt", "version=" + other + "\n"}};
}

// Size limits are tested on both sides. COTA text: 4096 bytes against 3 + 4092 = 4095. Entries: 32
// colons and "/a" make 33, 31 colons make 32. Paths: "/a/" and 125 characters make 128, with 124
// they make 127. Elsewhere the near miss keeps the look of the fault: a blank inside a name
// instead of at its end, a subfolder instead of the same folder, or a directory hidden by a file
// instead of the reverse.
const CheckCase kCheckCases[] = {
    {"policy-refused", {"", {{kCotaFile, Chars(4096)}, {kRecoveryFile, "/a"}}, {}, {"a"}},
     {"", {{kCotaFile, "/a:" + Chars(4092)}}, {}, {"a"}}},
    {"policy-line-break", {"/a:/b\n", {}, {}, {"a", "b"}}, {"/a:/b", {}, {}, {"a", "b"}}},
    {"policy-blank", {"/a :/b", {}, {}, {"a", "b"}}, {"/a:/b c", {}, {}, {"a", "b c"}}},
    // A trailing ':' of the environment is dropped: no empty entry.
    {"policy-empty-entry", {"/a::/b", {}, {}, {"a", "b"}}, {"", {}, {}, {"a", "b"}, {"CUST_POLICY_DIRS=/a:/b:"}}},
    {"policy-over-limit", {"", {{kRecoveryFile, Chars(32, ':') + "/a"}}, {}, {"a"}},
     {"", {{kRecoveryFile, Chars(31, ':') + "/a"}}, {}, {"a"}}},
    {"policy-relative", {"a:/b", {}, {}, {"a", "b"}}, {"/a:/b", {}, {}, {"a", "b"}}},
    {"policy-duplicate", {"/system/etc:/etc", {}, {{"etc", "/system/etc"}}, {"system/etc"}},
     {"/system/etc:/system/etc/xml", {}, {}, {"system/etc/xml"}}},
    // Anything at one of the entries, a file too, is a view of a device.
    {"view-empty", {"/a:/b", {}, {}, {}}, {"/a:/b", {{"b", ""}}, {}, {}}},
    {"dir-missing", {"/a:/b", {}, {}, {"a"}}, {"/a:/b", {}, {}, {"a", "b"}}},
    {"path-too-long", {"/a", {{"a/" + Chars(125), ""}}, {}, {}}, {"/a", {{"a/" + Chars(124), ""}}, {}, {}}},
    {"effective-not-regular", {"/a:/b", {{"a/x.xml", "<a/>"}, {"b/x.xml/y", ""}}, {}, {}},
     {"/a:/b", {{"a/x.xml/y", ""}, {"b/x.xml", "<b/>"}}, {}, {}}},
    {"dangling-link", {"/a", {}, {{"a/x.xml", "gone.xml"}}, {"a"}}, {"/a", {{"a/y.xml", ""}}, {{"a/x.xml", "y.xml"}}, {}}},
    // The same size, then the same bytes.
    {"identical-override", {"/a:/b", {{"a/x.xml", "<same/>"}, {"b/x.xml", "<same/>"}}, {}, {}},
     {"/a:/b", {{"a/x.xml", "<same/>"}, {"b/x.xml", "<diff/>"}}, {}, {}}},
    {"version-missing", {"/a", {{"data/cota/para/f/version.txt", "version=1.0.0\n"}, {"a/f/x.conf", ""}}, {}, {}},
     {"/a", Versions("1.0.0", "1.0.1"), {}, {}}},
    {"version-unparsable", {"/a", Versions("1.0.0", "1.2.x"), {}, {}}, {"/a", Versions("1.0.0", "1.2.3"), {}, {}}},
    {"version-shape-mismatch", {"/a", Versions("2.0", "1.10.0"), {}, {}},
     {"/a", Versions("1.2.0", "1.10.0"), {}, {}}},
    {"version-ambiguous", {"/a", Versions("11.0", "1.1000"), {}, {}}, {"/a", Versions("11.0", "1.100"), {}, {}}},
    // Six parts of three digits fit the library's fold, seven do not.
    {"version-overflow", {"/a", Versions("1.0.0", "1.2.3.4.5.6.7"), {}, {}},
     {"/a", Versions("1.0.0", "1.2.3.4.5.6"), {}, {}}},
    {"version-key", {"/a", {{"data/cota/para/f/version.txt", "version=1\n"}, {"a/f/version.txt", "Version=2\n"}}, {}, {}},
     {"/a", {{"data/cota/para/f/version.txt", "version=1\n"}, {"a/f/version.txt", "versionCode=2\nversion=2\n"}}, {}, {}}},
    {"cota-marker", {"/a", {}, {}, {"a", "data/custom_cota.bin"}}, {"/a", {{"data/custom_cota.bin", ""}}, {}, {"a"}}},
};

// Builds the image, lints it once and returns the names of the checks that fired. It is a multiset
// so that a check firing twice is counted as two.
std::multiset<std::string> LintChecks(const Layout& layout) {
  DeviceImage image;
  // With an empty policy no COTA file is written here; such a row puts its text in files or env to
  // reach the other sources.
  if (!layout.policy.empty()) image.Write(kCotaFile, layout.policy);
  for (const std::string& dir : layout.dirs) image.MakeDir(dir);
  for (const Pair& file : layout.files) image.Write(file.first, file.second);
  for (const Pair& link : layout.links) image.Link(link.first, link.second);
  RunOptions options;
  options.env = layout.env;
  json answer = RunJson(image.path(), {"lint"}, options);
  std::multiset<std::string> checks;
  for (const json& finding : answer.value("findings", json::array())) checks.insert(finding.at("check"));
  return checks;
}

TEST(ToolLint, EachCheckTripsAndItsNearMissDoesNot) {
  for (const CheckCase& c : kCheckCases) {
    SCOPED_TRACE(c.check);
    // Exactly one: reporting the same fault twice fails as well as missing it.
    EXPECT_EQ(LintChecks(c.trips).count(c.check), 1u) << "the case that trips it";
    EXPECT_EQ(LintChecks(c.nearMiss).count(c.check), 0u) << "the near miss";
  }
}

// Each message names the numbers and paths that show the fault: sizes
// and limits, slot and entry numbers as dirs shows them, lengths, the
// count of entries below, the slot of a copy hidden.
struct MessageCase {
  const char* check;
  Layout layout;
  // The finding's device path, compared in full, as is the message below.
  std::string path;
  std::string message;
};

TEST(ToolLint, MessagesNameTheNumbersThatShowTheFault) {
  // As the device path "/a/..." this has 3 + 126 = 129 characters, two over the limit of 127.
  const std::string tooLong = "a/" + Chars(126);
  // "/a/f/" and 95 characters make 100: one over the download limit of 99, yet short enough for
  // ordinary lookups, so the message can only be the one about downloads.
  const std::string download = "a/f/" + Chars(95);
  // Rows about two slots put another entry between them, /vendor or /b, so the message has to name
  // slots 0 and 2 and cannot simply assume neighbours. The over-limit row has 32 empty entries
  // before /a and /b, which makes 34 and leaves exactly those two to be ignored.
  const MessageCase cases[] = {
      {"policy-refused", {"", {{kCotaFile, Chars(4100)}, {kRecoveryFile, "/a"}}, {}, {"a"}},
       "/data/cota/cota_cfg/cust_policy_dirs.cfg",
       "holds 4100 bytes, but the library refuses 4096 or more: the recovery file gives the policy instead"},
      {"policy-refused", {"", {{kRecoveryFile, Chars(600)}}, {}, {}}, "/tmp/cust_policy_dirs",
       "holds 600 bytes, but the library refuses 512 or more: the default gives the policy instead"},
      {"policy-empty-entry", {"/a::/b", {}, {}, {"a", "b"}}, "/data/cota/cota_cfg/cust_policy_dirs.cfg",
       "entry 1 is empty: lookups there test /PATH at the file system root"},
      {"policy-over-limit", {Chars(32, ':') + "/a:/b", {}, {}, {"a"}}, "/data/cota/cota_cfg/cust_policy_dirs.cfg",
       "names 34 entries; the library keeps the first 32 and ignores /a /b"},
      {"policy-duplicate", {"/system/etc:/vendor:/etc", {}, {{"etc", "/system/etc"}}, {"system/etc", "vendor"}},
       "/system/etc", "slot 0 is the same directory as slot 2 /etc: its copies never win"},
      {"path-too-long", {"/a", {{tooLong + "/x", ""}, {tooLong + "/y", ""}}, {}, {}}, "/" + tooLong,
       "is 129 characters long; lookups compose at most 127, so get_one_cfg_file never finds it (nor the 2 entries "
       "below it)"},
      {"path-too-long", {"/a", {{tooLong + "/x", ""}}, {}, {}}, "/" + tooLong,
       "is 129 characters long; lookups compose at most 127, so get_one_cfg_file never finds it (nor the 1 entry "
       "below it)"},
      {"path-too-long", {"/a", {{tooLong, ""}}, {}, {}}, "/" + tooLong,
       "is 129 characters long; lookups compose at most 127, so get_one_cfg_file never finds it"},
      {"path-too-long", {"/a", {{"a/f/version.txt", "version=1\n"}, {download, ""}}, {}, {}},
       "/" + download, "is 100 characters long; download lookups compose at most 99, so get_download_cfg_file never "
       "finds it"},
      {"effective-not-regular", {"/a:/b:/c", {{"a/x.xml", "<a/>"}, {"c/x.xml/y", ""}}, {}, {"b"}}, "/c/x.xml",
       "takes effect but is a directory, and hides the regular file /a/x.xml of slot 0"},
      {"identical-override", {"/a:/b:/c", {{"a/x.xml", "<same/>"}, {"c/x.xml", "<same/>"}}, {}, {"b"}}, "/c/x.xml",
       "overrides /a/x.xml of slot 0 with the same bytes"},
      {"dangling-link", {"/a", {}, {{"a/x.xml", "gone\x1b.xml"}}, {"a"}}, "/a/x.xml",
       "is a link to nothing (\"gone\\x1b.xml\"): lookups pass over it silently and a lower copy takes effect"},
  };
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(std::string(c.check) + ": " + c.message);
    // Laid out here and not through LintChecks, because the same image is linted twice. The
    // layout's env is not passed on, so rows of this table must get their policy from files.
    DeviceImage image;
    if (!c.layout.policy.empty()) image.Write(kCotaFile, c.layout.policy);
    for (const std::string& dir : c.layout.dirs) image.MakeDir(dir);
    for (const Pair& file : c.layout.files) image.Write(file.first, file.second);
    for (const Pair& link : c.layout.links) image.Link(link.first, link.second);
    json answer = RunJson(image.path(), {"lint"});
    std::vector<std::pair<std::string, std::string>> found;
    for (const json& finding : answer.value("findings", json::array())) {
      // Findings of other checks are left out; the comparison below then demands exactly one of
      // this check.
      if (finding.at("check") == c.check) found.emplace_back(finding.at("path"), finding.at("message"));
    }
    EXPECT_EQ(found, (std::vector<std::pair<std::string, std::string>>{{c.path, c.message}})) << answer.dump(1);
    // The text says the same, escaped as every answer is.
    ToolRun run = RunTool({"--root", image.path(), "lint", "--fail-level", "note"});
    // The ": " in front and the check's name behind pin the message down as a whole. The same
    // string is sought as in JSON, so an escape such as \x1b must appear there once and not be
    // escaped again.
    EXPECT_NE(run.out.find(": " + c.message + " [" + c.check + "]\n"), std::string::npos) << run.out;
  }
}

// A plain version overflows only past the 64-bit range, where the
// library's reading saturates; the limits themselves fit.
TEST(ToolLint, APlainVersionOverflowsOnlyPastSixtyFourBits) {
  // The edges are 2^63 - 1 and -2^63. Leading zeros, a leading blank or '+' and trailing text do
  // not change the verdict, which rests on the number's value. In "922337203685477580x7" the
  // number ends at the x with 18 digits, so it fits.
  const std::pair<const char*, bool> versions[] = {
      {"9223372036854775807", false},  {"9223372036854775808", true},   {"-9223372036854775808", false},
      {"-9223372036854775809", true},  {"00009223372036854775807", false}, {"99999999999999999999", true},
      {" +9223372036854775808x", true}, {"9223372036854775807123x", true}, {"922337203685477580x7", false},
  };
  for (const auto& [version, overflows] : versions) {
    SCOPED_TRACE(version);
    // The other copy has the plain version 1, so an overflow can come only from the version under
    // test.
    EXPECT_EQ(LintChecks({"/a", Versions("1", version), {}, {}}).count("version-overflow"), overflows ? 1u : 0u);
  }
}

// policy-source names the source and why each earlier one was skipped;
// dir-missing is a warning for an entry that is there but no directory.
TEST(ToolLint, MessagesSaySourceReasonsAndTheKindOfAnEntry) {
  DeviceImage image;
  image.Write(kCotaFile, "");
  // An entry that exists but is a file. This gives a warning, where an entry that is absent gives
  // a note.
  image.Write("a", "not a directory");
  RunOptions options;
  options.env = {"CUST_POLICY_DIRS=/a"};
  json answer = RunJson(image.path(), {"lint"}, options);
  std::vector<json> findings = answer.value("findings", json::array());
  // The elements are indexed below, so a wrong count has to stop the test here. The warning comes
  // first, ahead of the note.
  ASSERT_EQ(findings.size(), 2u) << answer.dump(2);
  EXPECT_EQ(findings[0].at("check"), "dir-missing");
  EXPECT_EQ(findings[0].at("severity"), "warning");
  EXPECT_EQ(findings[0].at("message"), "slot 0: exists but is a regular file, not a directory");
  EXPECT_EQ(findings[1].at("check"), "policy-source");
  EXPECT_EQ(findings[1].at("path"), "CUST_POLICY_DIRS");
  EXPECT_EQ(findings[1].at("message"),
            "the policy comes from the environment (CUST_POLICY_DIRS); skipped before it: COTA file "
            "/data/cota/cota_cfg/cust_policy_dirs.cfg empty");
}

// An image's bytes never reach the terminal raw, and JSON stays valid.
TEST(ToolLint, EscapesTheImagesBytes) {
  DeviceImage image;
  image.Write(kCotaFile, "/a\x1b[31m\n:/b\xff");
  ToolRun run = RunTool({"--root", image.path(), "lint"});
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
  // Entry 0 is shown with its control bytes spelled out as \x1b and \n, so the finding stays on
  // one line.
  EXPECT_NE(run.out.find("entry 0 \"/a\\x1b[31m\\n\" holds a line feed"), std::string::npos) << run.out;
  // The slot's entry is on the policy file's line 2, column 2.
  EXPECT_NE(run.out.find("cust_policy_dirs.cfg:2:2: note: slot 1: the device has no such directory [dir-missing]"),
            std::string::npos)
      << run.out;
  // gcc's form names the folder the entry is about, escaped too.
  ToolRun gcc = RunTool({"--root", image.path(), "lint", "--format", "gcc", "--fail-level", "note"});
  EXPECT_EQ(gcc.out.find('\x1b'), std::string::npos) << gcc.out;
  EXPECT_NE(gcc.out.find("the device has no such directory (about \"/b\\xff\"; on the device "
                         "/data/cota/cota_cfg/cust_policy_dirs.cfg) [dir-missing]"),
            std::string::npos)
      << gcc.out;
  // RunJson itself checks that the answer parses in spite of the bytes in the policy.
  json answer = RunJson(image.path(), {"lint"});
  EXPECT_EQ(answer.at("counts").at("error"), 2);  // the line feed, and a view where neither entry exists
}

// Links to folders are followed only inside their layer, once: no loop,
// no escape into another tree.
TEST(ToolLint, TheWalkNeitherLoopsNorLeavesTheLayer) {
  DeviceImage image;
  image.Write(kCotaFile, "/a:/b");
  image.Write("a/x.xml", "<same/>");
  // Has the bytes of a/x.xml but another relative path, so by itself it overrides nothing.
  image.Write("b/sub/x.xml", "<same/>");
  // Points at the layer's own root; following it would lead to b/loop/loop and on without end.
  image.Link("b/loop", "/b");
  // Leads to the image's root, above the layer, from where both /a and /b could be reached again.
  image.Link("b/up", "..");
  image.Link("b/out", "/a");        // outside /b: not followed
  image.Link("b/in", "/b/sub");     // inside, but already walked as sub
  // A link to a file inside the layer does count as a copy, and at the relative path x.xml it
  // meets a/x.xml.
  image.Link("b/x.xml", "sub/x.xml");
  json answer = RunJson(image.path(), {"lint"});
  std::vector<Pair> pairs;
  for (const json& finding : answer.value("findings", json::array())) pairs.emplace_back(finding.at("check"), finding.at("path"));
  // b/x.xml (a link to b/sub/x.xml) overrides a/x.xml with the same bytes;
  // nothing is found below b/out, b/loop or b/up.
  EXPECT_EQ(pairs, (std::vector<Pair>{{"policy-source", "/data/cota/cota_cfg/cust_policy_dirs.cfg"},
                                      {"identical-override", "/b/x.xml"}}));
}

}  // namespace
}  // namespace vctool_test
