#include "lint/formats.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <utility>

#include "base/files.h"
#include "base/strings.h"
#include "lint/check_table.h"
#include "output/colour.h"
#include "output/text.h"

namespace vctool {
namespace {

// As compilers show them: errors red, warnings yellow, notes cyan.
std::string PaintSeverity(Severity severity, bool colour) {
  // Indexed by the enum's value, so the order must stay that of Severity: error 0, warning 1, note
  // 2.
  Colour colours[] = {Colour::kRed, Colour::kYellow, Colour::kCyan};
  return Paint(SeverityName(severity), colours[static_cast<int>(severity)], colour);
}

std::string PositionSuffix(const Position& position) {
  if (position.line <= 0) return "";
  std::string suffix = ":" + std::to_string(position.line);
  if (position.column > 0) suffix += ":" + std::to_string(position.column);
  return suffix;
}

// What a finding is about when the file its fix is made in is another:
// the folder of a slot, of a download. Empty when it is that file, or the
// whole view.
std::string AboutPath(const Finding& finding) {
  return finding.file.empty() || finding.file == finding.path || finding.path == "/" ? "" : ShowText(finding.path);
}

// What a finding with no host file is about, in a few words, and why no
// file holds it.
std::string Subject(const Finding& finding) {
  const std::string& fixed = FixPath(finding);
  std::string about = AboutPath(finding);
  std::string entry = about.empty() ? "" : " (entry " + about + ")";
  switch (finding.where) {
    case Where::kBuiltIn: return "the built-in policy " + fixed + entry + ", which no file holds";
    case Where::kEnvironment: return "the environment variable " + ShowText(fixed) + entry + ", which no file holds";
    case Where::kNotInView: return ShowText(fixed) + ", which the view lacks";
    case Where::kViewOnly: return ShowText(fixed) + ", which no file of this machine holds";
    case Where::kHostFile:
    case Where::kImageFile:
    case Where::kMissingFile:
    case Where::kUnlocated:
    case Where::kNoPath: break;
  }
  return ShowText(fixed) + ", which names no file";
}

bool DeviceDiffers(const Finding& finding) { return HostName(finding) != FixPath(finding); }

// Where a finding that no file holds is, in gcc's form and GitLab's
// report: never a name that could pass for a file's.
std::string NoFileWhere(const Finding& finding) {
  if (finding.where == Where::kBuiltIn) return "(built in)";
  if (finding.where == Where::kEnvironment) return "(environment)";
  return ShowText(FixPath(finding));
}

// ---- SARIF ----

// RFC 3986: every byte but the unreserved ones and '/' percent-encoded.
std::string UriPath(const std::string& path) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri;
  for (char c : path) {
    // char may be signed, and a negative value shifted right would index outside kHex. As an
    // unsigned byte a blank, 0x20, becomes "%20", and a byte that is not valid UTF-8 still gives a
    // plain ASCII URI.
    unsigned char byte = static_cast<unsigned char>(c);
    bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                 byte == '-' || byte == '.' || byte == '_' || byte == '~' || byte == '/';
    if (plain) {
      uri += c;
    } else {
      uri += '%';
      uri += kHex[byte >> 4];
      uri += kHex[byte & 0xF];
    }
  }
  return uri;
}

// A folder of this machine as a base URI: absolute, ending in '/'.
std::string FolderUri(const std::string& folder) {
  std::string absolute = RealPath(folder).value_or(folder);
  if (absolute.empty() || absolute.back() != '/') absolute += '/';
  return "file://" + UriPath(absolute);
}

// "ROOT", "MAP_VENDOR", "IMAGE_VENDOR_ETC": what a base stands for.
std::string BaseId(const HostSource& source) {
  if (source.kind == HostSource::kRoot) return "ROOT";
  std::string id = source.kind == HostSource::kMap ? "MAP" : "IMAGE";
  for (char c : source.target) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    // The leading '/' of a target supplies the first underscore: a map of "/vendor/etc" becomes
    // "MAP_VENDOR_ETC". Different targets can meet in one id, as "/a-b" and "/a_b" do; BaseIdOf
    // tells them apart.
    id += alnum ? static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c) : '_';
  }
  return id;
}

struct Bases {
  std::map<std::string, std::string> ids;  // "kind target host" -> its id
  Json json = Json::object();
  std::string sourceRoot;  // the real path of SRCROOT, the staging folders' common folder; empty: none
};

constexpr const char* kSourceRootId = "SRCROOT";

Json Region(const Position& position);

// The staging file's real path, as SRCROOT's URIs are made from: the folder resolved, the path below it as it is.
std::string StagingRealPath(const Finding& finding) {
  std::string folder = RealPath(finding.staging.folder).value_or(finding.staging.folder);
  if (finding.staging.relative.empty()) return folder;
  return folder + (folder.back() == '/' ? "" : "/") + finding.staging.relative;
}

// The deepest folder that holds every folder a --source-map or
// --source-root gave that a finding is on (--source-root's DIR itself):
// a code-scanning upload from the source tree names files below it.
std::string CommonStagingFolder(const std::vector<Finding>& findings) {
  std::string common;
  bool any = false;
  for (const Finding& finding : findings) {
    if (!finding.staging.same) continue;
    std::string folder = RealPath(finding.staging.option).value_or(finding.staging.option);
    if (!any) {
      common = folder;
      any = true;
      continue;
    }
    while (!(folder == common || (folder.compare(0, common.size(), common) == 0 &&
                                  (common == "/" || folder[common.size()] == '/')))) {
      size_t slash = common.rfind('/');
      common = slash == 0 || slash == std::string::npos ? "/" : common.substr(0, slash);
    }
  }
  return common;
}

Json StagingLocation(const Finding& finding, Bases& bases) {
  if (!bases.json.contains(kSourceRootId)) {
    bases.json[kSourceRootId] = {{"uri", FolderUri(bases.sourceRoot)},
                                 {"description", {{"text", "the staging tree (--source-map, --source-root)"}}}};
  }
  std::string path = StagingRealPath(finding);
  size_t skip = bases.sourceRoot == "/" ? 1 : bases.sourceRoot.size() + 1;
  Json physical = {{"artifactLocation", {{"uri", UriPath(path.size() > skip ? path.substr(skip) : "")},
                                         {"uriBaseId", kSourceRootId}}}};
  if (finding.position.line > 0) physical["region"] = Region(finding.position);
  return {{"physicalLocation", physical}};
}

// Returns the id of a source, registering it on first use. The reference points into a std::map,
// so it stays valid while later sources are added.
const std::string& BaseIdOf(Bases& bases, const HostSource& source) {
  // The parts are joined with NUL so that different sources cannot run together into one key.
  std::string key = std::to_string(source.kind) + ' ' + source.target + '\0' + source.host + '\0' + source.partition;
  auto found = bases.ids.find(key);
  if (found != bases.ids.end()) return found->second;
  std::string id = BaseId(source);
  // A taken id gets a number, starting at 2: "MAP_A_B", then "MAP_A_B_2", then "MAP_A_B_3".
  for (int n = 2; bases.json.contains(id); ++n) id = BaseId(source) + "_" + std::to_string(n);
  std::string folder = source.host;
  std::string what = source.kind == HostSource::kRoot ? (source.host == "/" ? "this machine's own root" : "--root")
                     : source.kind == HostSource::kMap ? "--map " + source.target
                                                       : "the folder of the --image " + source.target;
  if (source.kind == HostSource::kImage) {
    size_t slash = folder.rfind('/');
    // The base of an image is the folder around it, as the image itself is the artifact:
    // "out/vendor.img" gives "out", "/vendor.img" gives "/", and "vendor.img" gives ".".
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
  }
  bases.json[id] = {{"uri", FolderUri(folder)}, {"description", {{"text", what}}}};
  return bases.ids.emplace(key, id).first->second;
}

// Expects a line above 0, which SarifLocation tests first, since SARIF counts lines from 1.
Json Region(const Position& position) {
  Json region = {{"startLine", position.line}};
  if (position.column > 0) region["startColumn"] = position.column;
  return region;
}

Json SarifLocation(const Finding& finding, Bases& bases) {
  if (finding.staging.same) return StagingLocation(finding, bases);
  bool inImage = finding.place.source.kind == HostSource::kImage;
  if (finding.where == Where::kHostFile || (finding.where == Where::kMissingFile && !inImage)) {
    Json physical = {{"artifactLocation",
                      {{"uri", UriPath(finding.place.relative)}, {"uriBaseId", BaseIdOf(bases, finding.place.source)}}}};
    if (finding.position.line > 0) physical["region"] = Region(finding.position);
    return {{"physicalLocation", physical}};
  }
  if (finding.where == Where::kImageFile || finding.where == Where::kMissingFile) {
    const std::string& image = finding.place.source.host;
    size_t slash = image.rfind('/');
    std::string name = slash == std::string::npos ? image : image.substr(slash + 1);
    // The file lies inside the image: the image is the artifact, the path in it its logical location.
    return {{"physicalLocation", {{"artifactLocation", {{"uri", UriPath(name)}, {"uriBaseId", BaseIdOf(bases, finding.place.source)}}}}},
            {"logicalLocations", {{{"fullyQualifiedName", PathInImage(finding.place)}, {"kind", "resource"}}}}};
  }
  const char* kind = finding.where == Where::kEnvironment || finding.where == Where::kBuiltIn ? "variable" : "resource";
  return {{"logicalLocations", {{{"fullyQualifiedName", FixPath(finding)}, {"kind", kind}}}}};
}

Json SarifRules() {
  Json rules = Json::array();
  for (const CheckInfo* check = ChecksBegin(); check != ChecksEnd(); ++check) {
    const CheckDoc& doc = check->doc;
    rules.push_back({{"id", check->id},
                     {"shortDescription", {{"text", check->finds}}},
                     {"fullDescription", {{"text", std::string(doc.meaning) + " " + doc.why}}},
                     {"help", {{"text", std::string(doc.fix) + " Example: " + doc.example}}},
                     {"defaultConfiguration", {{"level", SeverityName(check->severity)}}}});
  }
  return rules;
}

std::string RenderText(const FoundSoFar& found) {
  std::string text;
  for (const Finding& finding : found.shown) text += TextLine(finding, found.colour, found.paths);
  return text + found.summary + GoneLine(found.gone);
}

std::string RenderGcc(const FoundSoFar& found) {
  std::string text;
  for (const Finding& finding : found.shown) text += GccLine(finding);
  return text;
}

std::string RenderJson(const FoundSoFar& found) { return found.summary; }

std::string RenderSarif(const FoundSoFar& found) {
  return DumpJson(SarifLog(found.findings, found.inBaseline, found.gone));
}

std::string RenderCodeQuality(const FoundSoFar& found) { return DumpJson(CodeQualityReport(found.shown)); }

// Text and gcc's form show no details and no fingerprint (a baseline
// asks the fingerprint of any).
constexpr FindingFormat kFormats[] = {
    {"text", /*details=*/false, RenderText},
    {"gcc", /*details=*/false, RenderGcc},
    {"json", /*details=*/true, RenderJson},
    {"sarif", /*details=*/true, RenderSarif},
    {"codequality", /*details=*/true, RenderCodeQuality},
};

int RuleIndex(const std::string& id) {
  int index = 0;
  for (const CheckInfo* check = ChecksBegin(); check != ChecksEnd(); ++check, ++index) {
    if (id == check->id) return index;
  }
  // SARIF takes -1 as "no index", so an id outside the table still leaves a usable result with its
  // ruleId.
  return -1;
}

}  // namespace

const FindingFormat* FindingFormatsBegin() { return std::begin(kFormats); }
const FindingFormat* FindingFormatsEnd() { return std::end(kFormats); }

const FindingFormat* FindFindingFormat(std::string_view name) {
  for (const FindingFormat& format : kFormats) {
    if (name == format.name) return &format;
  }
  return nullptr;
}

const char* PathsWord(PathsShown paths) {
  switch (paths) {
    case PathsShown::kDevice: return "device";
    case PathsShown::kBoth: return "both";
    case PathsShown::kHost: break;
  }
  return "host";
}

std::optional<PathsShown> ParsePathsShown(std::string_view word) {
  for (PathsShown paths : {PathsShown::kHost, PathsShown::kDevice, PathsShown::kBoth}) {
    if (word == PathsWord(paths)) return paths;
  }
  return std::nullopt;
}

std::string TextLine(const Finding& finding, bool colour, PathsShown paths) {
  std::string where;
  if (HasHostFile(finding)) {
    std::string position = PositionSuffix(finding.position);
    std::string host = ShowText(HostName(finding)) + position;
    if (paths == PathsShown::kHost) where = host;
    if (paths == PathsShown::kDevice) where = ShowText(FixPath(finding)) + position;
    if (paths == PathsShown::kBoth) where = DeviceDiffers(finding) ? host + " (" + ShowText(FixPath(finding)) + ")" : host;
  } else if (finding.where == Where::kBuiltIn) {
    // The entry of the built-in policy a finding is about, else the policy's own name.
    where = finding.path + " (built in)";
  } else if (finding.where == Where::kEnvironment) {
    where = ShowText(finding.path) + " (environment)";
  } else if (finding.where == Where::kNotInView) {
    where = ShowText(FixPath(finding)) + " (not in the view)";
  } else if (finding.where == Where::kViewOnly) {
    where = ShowText(FixPath(finding)) + " (no file of this machine)";
  } else {
    where = ShowText(FixPath(finding));
  }
  return where + ": " + PaintSeverity(finding.severity, colour) + ": " + finding.message + " [" + finding.check + "]\n";
}

std::string GccLine(const Finding& finding) {
  std::string where;
  std::string about;
  if (HasHostFile(finding)) {
    where = ShowText(HostName(finding)) + PositionSuffix(finding.position);
    std::string subject = AboutPath(finding);
    if (!subject.empty()) {
      about = " (about " + subject + "; on the device " + ShowText(FixPath(finding)) + ")";
    } else if (DeviceDiffers(finding)) {
      about = " (on the device " + ShowText(FixPath(finding)) + ")";
    }
  } else {
    where = NoFileWhere(finding);
    about = " (" + Subject(finding) + ")";
  }
  return where + ": " + SeverityName(finding.severity) + ": " + finding.message + about + " [" + finding.check + "]\n";
}

std::string GoneLine(const std::vector<RecordedFinding>& gone) {
  if (gone.empty()) return "";
  std::vector<std::pair<std::string, int>> checks;  // in the order of gone: by check id, as the baseline is keyed
  for (const RecordedFinding& recorded : gone) {
    auto same = std::find_if(checks.begin(), checks.end(), [&](const auto& seen) { return seen.first == recorded.check; });
    if (same == checks.end()) {
      checks.emplace_back(recorded.check, 1);
    } else {
      ++same->second;
    }
  }
  std::string list;
  for (const auto& [check, count] : checks) {
    // A baseline is a file of this machine, but any JSON: its check is shown as text.
    list += (list.empty() ? "" : ", ") + ShowText(check) + (count > 1 ? " \u00d7" + std::to_string(count) : "");
  }
  return std::to_string(gone.size()) + (gone.size() == 1 ? " finding of the baseline no longer occurs ("
                                                           : " findings of the baseline no longer occur (") +
         list + "); --write-baseline drops " + (gone.size() == 1 ? "it" : "them") + "\n";
}

namespace {

// A finding of the baseline that no longer occurs: where it was, as the
// baseline names it (a device path, no file of this machine any more).
Json AbsentResult(const RecordedFinding& recorded) {
  int rule = RuleIndex(recorded.check);
  Json result = {{"ruleId", recorded.check}};
  if (rule >= 0) {
    result["ruleIndex"] = rule;
    result["level"] = SeverityName((ChecksBegin() + rule)->severity);
  }
  result["message"] = {{"text", recorded.message.empty() ? "A finding of the baseline that no longer occurs."
                                                         : recorded.message}};
  if (!recorded.path.empty()) {
    result["locations"] = {{{"logicalLocations", {{{"fullyQualifiedName", recorded.path}, {"kind", "resource"}}}}}};
    result["properties"] = {{"devicePath", recorded.path}};
  }
  result["partialFingerprints"] = {{"veltocustFinding/v1", recorded.fingerprint}};
  result["baselineState"] = "absent";
  return result;
}

// GitLab's five levels: an error makes the library do what was not
// meant, a warning may, a note only says what is.
const char* CodeQualitySeverity(Severity severity) {
  switch (severity) {
    case Severity::kError: return "major";
    case Severity::kWarning: return "minor";
    case Severity::kNote: break;
  }
  return "info";
}

// The file as GitLab takes it: relative to the working folder (the
// repository's checkout, where a CI job runs) when it lies below it.
std::string CodeQualityPath(const Finding& finding, const std::string& workingFolder) {
  if (!HasHostFile(finding)) return NoFileWhere(finding);
  std::string path = HostName(finding);
  if (!workingFolder.empty() && StartsWith(path, workingFolder + "/")) path.erase(0, workingFolder.size() + 1);
  return path;
}

}  // namespace

Json CodeQualityReport(const std::vector<Finding>& findings) {
  std::string workingFolder = RealPath(".").value_or("");
  if (workingFolder == "/") workingFolder.clear();
  Json issues = Json::array();
  for (const Finding& finding : findings) {
    Json issue = {{"type", "issue"},
                  {"check_name", finding.check},
                  {"description", finding.message + (AboutPath(finding).empty() ? "" : " (" + AboutPath(finding) + ")")},
                  {"categories", {"Bug Risk"}},
                  {"severity", CodeQualitySeverity(finding.severity)},
                  // The baseline's: no line, and the device path rather than the host's.
                  {"fingerprint", finding.fingerprint}};
    Json location = Json::object();
    SetText(location, "path", CodeQualityPath(finding, workingFolder));
    location["lines"] = {{"begin", std::max(finding.position.line, 1)}};
    issue["location"] = location;
    issues.push_back(issue);
  }
  return issues;
}

Json SarifLog(const std::vector<Finding>& findings, const std::vector<bool>& inBaseline,
              const std::vector<RecordedFinding>& gone) {
  Bases bases;
  bases.sourceRoot = CommonStagingFolder(findings);
  Json results = Json::array();
  for (size_t i = 0; i < findings.size(); ++i) {
    const Finding& finding = findings[i];
    Json result = {{"ruleId", finding.check},
                   {"ruleIndex", RuleIndex(finding.check)},
                   {"level", SeverityName(finding.severity)},
                   {"message", {{"text", finding.message}}},
                   {"locations", {SarifLocation(finding, bases)}},
                   {"partialFingerprints", {{"veltocustFinding/v1", finding.fingerprint}}},
                   {"properties", {{"devicePath", finding.path}}}};
    // The log holds the device path as text (U+FFFD for bytes that are not UTF-8); its bytes too, then.
    if (!IsUtf8(finding.path)) result["properties"]["devicePathBase64"] = Base64(finding.path);
    if (finding.position.line > 0) result["properties"]["line"] = finding.position.line;
    if (!inBaseline.empty()) result["baselineState"] = inBaseline[i] ? "unchanged" : "new";
    results.push_back(result);
  }
  for (const RecordedFinding& recorded : gone) results.push_back(AbsentResult(recorded));
  Json run = {{"tool",
               {{"driver",
                 {{"name", "veltocust"},
                  {"version", VELTOCUST_VERSION},
                  {"semanticVersion", VELTOCUST_VERSION},
                  {"informationUri", "man:veltocust(1)"},
                  {"rules", SarifRules()}}}}}};
  if (!bases.json.empty()) run["originalUriBaseIds"] = bases.json;
  run["columnKind"] = "unicodeCodePoints";
  run["results"] = results;
  return {{"$schema", "https://json.schemastore.org/sarif-2.1.0.json"}, {"version", "2.1.0"}, {"runs", {run}}};
}

}  // namespace vctool
