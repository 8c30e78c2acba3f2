/*
 * Turns raw findings into reportable ones: works out which file of the host or an image each
 * belongs to, gives it a stable fingerprint, and renders it as JSON or as a flat byte string that
 * can be read back. LocateFindings comes first, because HostName, HostJson and FindingJson read
 * the where and place it sets. The flat form carries those results along, so findings read back
 * need no second locating; staging is not part of it. Writer and reader share no schema, just the
 * order of their fields.
 */
#include "lint/finding.h"

#include "base/strings.h"
#include "core/sha256.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <map>

namespace vctool {
namespace {

// ParseSeverity tries just the values listed here, so a severity added to the enum must be added
// here too before its name can be parsed.
constexpr Severity kSeverities[] = {Severity::kError, Severity::kWarning, Severity::kNote};

// The first 8 bytes of the key's SHA-256, in hex: the same from run to run
// and machine to machine.
std::string Fingerprint(const std::string& key) {
  return Sha256::Hex(Sha256::Of(key.data(), key.size()), 8);
}

// The last kind leaves the switch by break and shares the final return, so the function yields a
// text for any value. SeverityName and WhereId are built the same way.
const char* SourceKindId(HostSource::Kind kind) {
  switch (kind) {
    case HostSource::kRoot: return "root";
    case HostSource::kMap: return "map";
    case HostSource::kImage: break;
  }
  return "image";
}

// Zero and negative numbers mean that no line or column is known, and come out as null.
Json OrNull(int number) { return number > 0 ? Json(number) : Json(nullptr); }

Json HostJson(const Finding& finding) {
  Json host = {{"where", WhereId(finding.where)}};
  // Without a host file the place holds nothing to report, so the object ends with its "where"
  // alone.
  if (!HasHostFile(finding)) return host;
  const HostPlace& place = finding.place;
  host["source"] = SourceKindId(place.source.kind);
  host["target"] = place.source.target;
  host["source_path"] = place.source.host;
  host["relative"] = place.relative;
  // A missing file may belong in a host folder or in an image, so its where alone does not settle
  // it and the source kind is asked as well.
  if (finding.where == Where::kImageFile || (finding.where == Where::kMissingFile && place.source.kind == HostSource::kImage)) {
    host["image_path"] = "/" + place.relative;
  }
  if (!place.source.partition.empty()) host["partition"] = place.source.partition;
  return host;
}

// Where a file the view lacks would be made: in its folder, when a file of
// the host or an image holds that folder. The checks run where the view
// is, so the folder is looked at by its device path.
std::optional<HostPlace> LocateFolderOf(const std::string& path, const HostLocator& locate) {
  // For "/etc/x.conf" the folder is "/etc" and the name "x.conf". For "/x" the slash is at 0 and
  // the substring would be empty, hence the separate "/". A path that ends in a slash has no name
  // to add and gives nothing.
  size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 == path.size()) return std::nullopt;
  std::string folderPath = slash == 0 ? "/" : path.substr(0, slash);
  struct stat status;
  // lstat does not follow links, so a folder path that ends in a symbolic link is turned down even
  // when it leads to a directory.
  if (lstat(folderPath.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return std::nullopt;
  std::optional<HostPlace> folder = locate(folderPath);
  if (!folder) return std::nullopt;
  std::string name = path.substr(slash + 1);
  // An empty relative is the top of the source; joining with a slash there would give "/x.conf"
  // where "x.conf" is wanted.
  folder->relative = folder->relative.empty() ? name : folder->relative + "/" + name;
  // An empty hostPath stays empty, or the bare name would pass for a host path. The EndsWith test
  // avoids a double slash when the folder is "/".
  if (!folder->hostPath.empty()) folder->hostPath += (EndsWith(folder->hostPath, "/") ? "" : "/") + name;
  return folder;
}

}  // namespace

const char* SeverityName(Severity severity) {
  switch (severity) {
    case Severity::kError: return "error";
    case Severity::kWarning: return "warning";
    case Severity::kNote: break;
  }
  return "note";
}

// The match is exact: "error" is found, "Error" is not.
std::optional<Severity> ParseSeverity(std::string_view name) {
  for (Severity severity : kSeverities) {
    if (name == SeverityName(severity)) return severity;
  }
  return std::nullopt;
}

const char* WhereId(Where where) {
  switch (where) {
    case Where::kHostFile: return "host-file";
    case Where::kImageFile: return "image-file";
    case Where::kNotInView: return "not-in-view";
    case Where::kViewOnly: return "view-only";
    case Where::kBuiltIn: return "built-in";
    case Where::kEnvironment: return "environment";
    case Where::kUnlocated: return "unlocated";
    case Where::kMissingFile: return "missing-file";
    case Where::kNoPath: break;
  }
  return "no-path";
}

void LocateFindings(std::vector<Finding>& findings, const HostLocator& locate, const std::string& builtIn,
                    const std::string& environment, bool fingerprint) {
  // Counts by the whole key, before it is hashed and before a number is added to it.
  std::map<std::string, int> seen;  // fingerprint -> findings that had it
  for (Finding& finding : findings) {
    const std::string& path = finding.path;
    const std::string& fixed = FixPath(finding);
    // The order of the cases matters: without a locator nothing can be placed; a text that is no
    // absolute path must not reach locate or lstat; and the folder is tried only after the file
    // itself was not found.
    if (!locate) {
      finding.where = Where::kUnlocated;
    } else if (fixed.empty() || fixed[0] != '/') {
      finding.where = fixed == builtIn ? Where::kBuiltIn : fixed == environment ? Where::kEnvironment : Where::kNoPath;
    } else if (std::optional<HostPlace> place = locate(fixed)) {
      finding.place = *place;
      finding.where = finding.place.source.kind == HostSource::kImage ? Where::kImageFile : Where::kHostFile;
    } else if (std::optional<HostPlace> folder = LocateFolderOf(fixed, locate)) {
      finding.place = *folder;
      finding.where = Where::kMissingFile;
    } else {
      // The checks run where the view is: an entry there that no file of
      // this machine holds is a folder the view made on the way to a mount.
      struct stat status;
      finding.where = lstat(fixed.c_str(), &status) == 0 ? Where::kViewOnly : Where::kNotInView;
    }
    // A finding about a whole file (or what stands where a file should) is
    // on its first line, where a review can pin it.
    if (HasHostFile(finding) && finding.position.line <= 0) finding.position = {1, 0};
    // The device path, not the host's: the same tree checked out elsewhere,
    // or seen as an image, keeps its fingerprints. Lines are left out, so an
    // edit above a finding does not make it new.
    if (!fingerprint) continue;
    // The zero bytes keep neighbouring parts from running together, as "ab" with "c" and "a" with
    // "bc" would. The message is not in the key, so rewording it leaves fingerprints as they were.
    std::string key = finding.check + '\0' + path + '\0' + finding.identity;
    int& count = seen[key];
    // The first finding keeps the plain key, the second gets "2" appended and the third "3".
    // Findings with equal keys are thus told apart by their order in the list, and reordering them
    // swaps their fingerprints.
    if (++count > 1) key += '\0' + std::to_string(count);
    finding.fingerprint = Fingerprint(key);
  }
}

// Partition "system" and relative "etc/x" give "system!/etc/x"; without a partition it is
// "/etc/x". HostName puts the image's own path and another "!" in front.
std::string PathInImage(const HostPlace& place) {
  return (place.source.partition.empty() ? "" : place.source.partition + "!") + "/" + place.relative;
}

// A missing file counts as well, because its place is where it would be made, inside a folder that
// was found.
bool HasHostFile(const Finding& finding) {
  return finding.where == Where::kHostFile || finding.where == Where::kImageFile || finding.where == Where::kMissingFile;
}

// Returns a reference into the finding, so it must not outlive it or be kept across a change to
// file or path.
const std::string& FixPath(const Finding& finding) { return finding.file.empty() ? finding.path : finding.file; }

// A staging file that is the same wins over the located place. Findings with neither a staging
// match nor a host file give an empty string.
std::string HostName(const Finding& finding) {
  if (finding.staging.same) return finding.staging.path;
  bool inImage = finding.place.source.kind == HostSource::kImage;
  if (finding.where == Where::kHostFile || (finding.where == Where::kMissingFile && !inImage)) return finding.place.hostPath;
  if (finding.where == Where::kImageFile || finding.where == Where::kMissingFile) {
    return finding.place.source.host + "!" + PathInImage(finding.place);
  }
  return std::string();
}

Json FindingJson(const Finding& finding) {
  Json entry = {{"check", finding.check}, {"severity", SeverityName(finding.severity)}};
  SetText(entry, "path", finding.path);
  if (!finding.file.empty()) SetText(entry, "file", finding.file);
  if (finding.staging.same) {
    SetText(entry, "host_path", finding.staging.path);
  } else if (finding.where == Where::kHostFile || (finding.where == Where::kMissingFile && finding.place.source.kind != HostSource::kImage)) {
    SetText(entry, "host_path", finding.place.hostPath);
  } else {
    // A file inside an image has no path of its own on the host, so this is null and the "host"
    // object tells where it lies.
    entry["host_path"] = nullptr;
  }
  entry["host"] = HostJson(finding);
  if (!finding.staging.path.empty()) {
    Json staging = {{"same", finding.staging.same}};
    SetText(staging, "path", finding.staging.path);
    staging["difference"] = finding.staging.same ? Json(nullptr) : Json(finding.staging.difference);
    entry["staging"] = staging;
  }
  entry["line"] = OrNull(finding.position.line);
  entry["column"] = OrNull(finding.position.column);
  entry["message"] = finding.message;
  entry["fingerprint"] = finding.fingerprint;
  for (const auto& [key, value] : finding.details.items()) {
    // The fixed fields win: a detail whose key is already taken, such as "line" or "path", is
    // dropped, so a check must pick other keys for its details.
    if (!entry.contains(key)) entry[key] = value;
  }
  return entry;
}

namespace {

// Each field is its length in decimal, ':', then its bytes: texts of the
// image may hold any byte.
void PutField(std::string& flat, std::string_view field) {
  // "abc" becomes "3:abc" and an empty text "0:". Since the length comes first, a ':' inside the
  // bytes needs no escaping.
  flat += std::to_string(field.size());
  flat += ':';
  flat += field;
}

void PutNumber(std::string& flat, long number) { PutField(flat, std::to_string(number)); }

// With "3:abc5:hello" and at 0, the colon is at 1 and the size is 3; at moves to 5, the start of
// the next field, and "abc" is returned. The result is a view into flat.
std::string_view TakeField(std::string_view flat, size_t& at) {
  size_t colon = flat.find(':', at);
  if (colon == std::string_view::npos || colon == at) throw std::runtime_error("the findings are cut short");
  size_t size = 0;
  for (size_t i = at; i < colon; ++i) {
    // Comparing size before each further digit stops a long run of digits from overflowing it:
    // once it exceeds the whole input, no valid field can follow.
    if (flat[i] < '0' || flat[i] > '9' || size > flat.size()) throw std::runtime_error("the findings are cut short");
    size = size * 10 + static_cast<size_t>(flat[i] - '0');
  }
  // The colon lies inside flat, so this subtraction cannot wrap below zero.
  if (size > flat.size() - colon - 1) throw std::runtime_error("the findings are cut short");
  at = colon + 1 + size;
  return flat.substr(colon + 1, size);
}

// Text that is no number, or one too large for int, makes stoi throw its own exceptions, not the
// runtime_error of TakeField.
int TakeNumber(std::string_view flat, size_t& at) { return std::stoi(std::string(TakeField(flat, at))); }

}  // namespace

// The fields have no names, so a field added, removed or moved here needs the same change in
// FindingsFromFlat, or the fields after it are read as the wrong ones.
std::string FlatFindings(const std::vector<Finding>& findings) {
  std::string flat;
  for (const Finding& finding : findings) {
    PutField(flat, finding.check);
    PutNumber(flat, static_cast<int>(finding.severity));
    PutField(flat, finding.path);
    PutField(flat, finding.message);
    if (finding.details.empty()) {
      // Empty details still need a field, or the reader would take the next one for them. CBOR
      // spends at least one byte on any value, so zero length can stand for no details.
      PutField(flat, "");
    } else {
      std::vector<std::uint8_t> cbor = Json::to_cbor(finding.details);
      PutField(flat, std::string_view(reinterpret_cast<const char*>(cbor.data()), cbor.size()));
    }
    PutNumber(flat, finding.position.line);
    PutNumber(flat, finding.position.column);
    PutField(flat, finding.identity);
    PutField(flat, finding.file);
    PutNumber(flat, static_cast<int>(finding.where));
    PutNumber(flat, static_cast<int>(finding.place.source.kind));
    PutField(flat, finding.place.source.target);
    PutField(flat, finding.place.source.host);
    PutField(flat, finding.place.source.partition);
    PutField(flat, finding.place.relative);
    PutField(flat, finding.place.hostPath);
    PutField(flat, finding.fingerprint);
  }
  return flat;
}

std::vector<Finding> FindingsFromFlat(std::string_view flat) {
  std::vector<Finding> findings;
  for (size_t at = 0; at < flat.size();) {
    Finding& finding = findings.emplace_back();
    // Assigning the view to a string copies the bytes, so the findings do not depend on flat
    // afterwards.
    finding.check = TakeField(flat, at);
    // Clamping keeps the number within the enum before the cast: a 7 becomes 2.
    finding.severity = static_cast<Severity>(std::clamp(TakeNumber(flat, at), 0, 2));
    finding.path = TakeField(flat, at);
    finding.message = TakeField(flat, at);
    std::string_view details = TakeField(flat, at);
    if (!details.empty()) finding.details = Json::from_cbor(details.begin(), details.end());
    finding.position.line = TakeNumber(flat, at);
    finding.position.column = TakeNumber(flat, at);
    finding.identity = TakeField(flat, at);
    finding.file = TakeField(flat, at);
    // The upper bound takes kMissingFile as the last value of Where; one added after it would be
    // read back as kMissingFile until this bound moves too.
    finding.where = static_cast<Where>(std::clamp(TakeNumber(flat, at), 0, static_cast<int>(Where::kMissingFile)));
    finding.place.source.kind = static_cast<HostSource::Kind>(std::clamp(TakeNumber(flat, at), 0, 2));
    finding.place.source.target = TakeField(flat, at);
    finding.place.source.host = TakeField(flat, at);
    finding.place.source.partition = TakeField(flat, at);
    finding.place.relative = TakeField(flat, at);
    finding.place.hostPath = TakeField(flat, at);
    finding.fingerprint = TakeField(flat, at);
  }
  return findings;
}

}  // namespace vctool
