// The checks of downloadable copies and their version files. The numbers
// are the library's own, from its comparison lines; what is looked at here
// is only the shape of each text.
#include <fcntl.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <set>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/strings.h"
#include "base/unique_fd.h"
#include "layers/entry_kind.h"
#include "lint/lint_model.h"
#include "output/text.h"

namespace vctool {
namespace {

// The longest dotted text the library copies to fold (its buffer holds 33 bytes).
constexpr size_t kDottedTextMax = 32;
// Bounds what ReadSmallFile takes in; keys further on in a longer file are not seen by the checks
// here.
constexpr size_t kVersionFileReadMax = 65536;

// An empty text is no number, which is what makes IsDottedNumber reject "1..2" and "1.". The cast
// is needed because isdigit is undefined for negative char values.
bool IsDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (std::isdigit(static_cast<unsigned char>(c)) == 0) return false;
  }
  return true;
}

// One dot anywhere is enough, so "1." and ".5" are dotted too.
bool IsDotted(const std::string& version) { return version.find('.') != std::string::npos; }

// The text between dots, empty pieces included.
std::vector<std::string> Pieces(const std::string& version) { return Split(version, '.'); }

// Empty pieces do not count: "1.2" and "1..2" both have 2 parts, and an empty version has 0.
size_t PartCount(const std::string& version) {
  size_t count = 0;
  for (const std::string& piece : Pieces(version)) count += piece.empty() ? 0 : 1;
  return count;
}

// The limit concerns dotted texts only. One of 32 characters still fits; one of 33 does not.
bool IsTooLongToFold(const std::string& version) { return IsDotted(version) && version.size() > kDottedTextMax; }

// Separates a version such as "0.0", which rightly folds to 0, from one whose 0 is the sign of a
// failed fold.
bool HasNonZeroDigit(const std::string& text) { return text.find_first_of("123456789") != std::string::npos; }

// The library's fold ran out of room: a dotted text with digits that it
// folded to 0.
bool FoldedPastItsRoom(const VersionCopy& copy) {
  return IsDotted(copy.version) && copy.folded && *copy.folded == 0 && HasNonZeroDigit(copy.version);
}

// A plain number passes too, being a single piece: "12" and "1.2.10" do, "1.2b" and "1." do not.
bool IsDottedNumber(const std::string& version) {
  for (const std::string& piece : Pieces(version)) {
    if (!IsDigits(piece)) return false;
  }
  return true;
}

// A part written with more than three significant digits.
std::string PartAbove999(const std::string& version) {
  // Without a dot there is no neighbouring part to run into.
  if (!IsDotted(version)) return "";
  for (const std::string& piece : Pieces(version)) {
    if (!IsDigits(piece)) continue;
    // Leading zeros are not significant: "1.0999" passes with three digits left, while "1.1000"
    // returns "1000". A piece of zeros only has no first digit and is passed over.
    size_t first = piece.find_first_not_of('0');
    if (first != std::string::npos && piece.size() - first > 3) return piece;
  }
  return "";
}

// Counts digits anywhere in the text; CheckVersionUnparsable uses a count of 0 to choose its
// words.
size_t DigitCount(const std::string& text) {
  size_t count = 0;
  for (char c : text) count += std::isdigit(static_cast<unsigned char>(c)) != 0 ? 1 : 0;
  return count;
}

// Whether a plain number's digits (after blanks and a sign, up to the
// first other character) lie beyond the 64-bit range, where the library's
// reading saturates: 9223372036854775807 itself is no overflow.
bool BeyondSixtyFourBits(const std::string& version) {
  size_t at = version.find_first_not_of(" \t\n\v\f\r");
  if (at == std::string::npos) return false;
  bool negative = at < version.size() && version[at] == '-';
  // At most one sign is skipped. The zeros after it go as well, since the comparison below takes
  // more digits to mean a larger number.
  if (at < version.size() && (version[at] == '-' || version[at] == '+')) ++at;
  while (at < version.size() && version[at] == '0') ++at;
  size_t end = at;
  while (end < version.size() && std::isdigit(static_cast<unsigned char>(version[end])) != 0) ++end;
  std::string digits = version.substr(at, end - at);
  // The negative range reaches one further than the positive, so "-9223372036854775808" still fits
  // while "9223372036854775808" does not.
  const std::string limit = negative ? "9223372036854775808" : "9223372036854775807";
  // For digit strings of equal length the order of the texts is the order of the numbers, so
  // nothing has to be converted and nothing can overflow here.
  return digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit);
}

// Ends most messages on versions with the outcome, so the reader sees what the library made of the
// folder. An empty chosen means that it took no copy.
std::string ChosenWords(const DownloadFolder& folder) {
  std::string words = folder.vendor ? "vendor_get_download_cfg_file chose " : "get_download_cfg_file chose ";
  return words + (folder.chosen.empty() ? std::string("no copy") : ShowText(folder.chosen));
}

Json CopyDetails(const DownloadFolder& folder, const VersionCopy& copy) {
  Json details = {{"folder", folder.folder}, {"copy", copy.path}, {"version", copy.version},
                  {"chosen", folder.chosen}, {"variant", folder.vendor ? "vendor" : "system"}};
  // Left out, not set to 0, when there is no folded number: 0 is a result a fold can really have.
  if (copy.folded) details["folded"] = *copy.folded;
  return details;
}

// Empty when there is no number; the callers test for that before adding punctuation.
std::string FoldedWords(const VersionCopy& copy) {
  return copy.folded ? "the library folds it to " + std::to_string(*copy.folded) : std::string();
}

std::string ReadSmallFile(const std::string& path) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) return "";
  return ReadAtMost(fd.get(), kVersionFileReadMax);
}

std::string Trim(const std::string& text) {
  const char* blanks = " \t\n\v\f\r";
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  // The last search cannot fail, as a character that is no blank was found above.
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// "Version", "VERSION", "#version", "version:": the word with other case or
// other characters around it.
bool LooksLikeVersionKey(const std::string& key) {
  std::string letters;
  for (char c : key) {
    // Keeps letters and digits only, in lower case: "#Version:" becomes "version" and matches,
    // while "version2" keeps its digit and does not.
    if (std::isalnum(static_cast<unsigned char>(c)) != 0) letters += static_cast<char>(std::tolower(c));
  }
  // The exact key is excluded, as it is the one the library accepts.
  return key != "version" && letters == "version";
}

// A line of a version file that has a '=': its number, its key and its
// value, blanks around each trimmed as the library trims them.
struct KeyedLine {
  int number;
  std::string key;
  std::string value;
};

std::vector<KeyedLine> KeyedLines(const VersionCopy& copy) {
  std::vector<KeyedLine> lines;
  // Anything but a regular file yields no lines and is not opened.
  if (LookAt(copy.versionFile).kind != EntryKind::kRegular) return lines;
  std::string body = ReadSmallFile(copy.versionFile);
  int number = 0;
  for (size_t start = 0; start < body.size();) {
    size_t end = body.find('\n', start);
    // The last line may lack its line feed. The start then moves past the end of the body, which
    // ends the loop.
    if (end == std::string::npos) end = body.size();
    std::string line = body.substr(start, end - start);
    start = end + 1;
    // Counted before the search for '=', so that comments and empty lines keep the numbers true to
    // the file.
    ++number;
    // The first '=' splits the line: "version=1=2" has the key "version" and the value "1=2".
    size_t equals = line.find('=');
    if (equals != std::string::npos) lines.push_back({number, Trim(line.substr(0, equals)), Trim(line.substr(equals + 1))});
  }
  return lines;
}

// The line the library took the version from: the first whose key is
// "version" with a value, when that value is what it read.
Position VersionPosition(const VersionCopy& copy) {
  for (const KeyedLine& line : KeyedLines(copy)) {
    if (line.key != "version" || line.value.empty()) continue;
    // The first line that qualifies decides. If its value is not what the library read, no
    // position is given and later lines are not tried. Column 0 stands for the line as a whole, as
    // columns proper start at 1.
    return line.value == copy.version ? Position{line.number, 0} : Position{};
  }
  return {};
}

// A finding about a folder's versions is fixed in a copy's version.txt, at its version's line.
void InVersionFile(Finding* finding, const VersionCopy& copy) {
  if (finding == nullptr) return;
  finding->file = copy.versionFile;
  finding->position = VersionPosition(copy);
}

// Of two copies whose versions have different numbers of dotted parts, the
// one whose number differs from most of the folder's versions; the
// candidate when the folder does not tell.
const VersionCopy& OddShape(const DownloadFolder& folder, const VersionCopy& candidate, const VersionCopy& current) {
  int withCandidate = 0, withCurrent = 0;
  for (const VersionCopy& copy : folder.copies) {
    if (!copy.read || copy.version.empty()) continue;
    withCandidate += PartCount(copy.version) == PartCount(candidate.version) ? 1 : 0;
    withCurrent += PartCount(copy.version) == PartCount(current.version) ? 1 : 0;
  }
  return withCurrent < withCandidate ? current : candidate;
}

// Reads the version file again, so CheckVersionMissing calls it only for copies already found to
// have no version.
bool HasMisspelledKey(const VersionCopy& copy) {
  for (const KeyedLine& line : KeyedLines(copy)) {
    if (LooksLikeVersionKey(line.key)) return true;
  }
  return false;
}

}  // namespace

void CheckVersionMissing(const LintModel& model, Findings& out) {
  for (const DownloadFolder& folder : model.downloads) {
    for (const VersionCopy& copy : folder.copies) {
      // Concerns copies that were read and gave an empty version; a copy not marked as read is
      // passed over.
      if (!copy.read || !copy.version.empty()) continue;
      // A key such as "Version" is the cause: version-key says so, and that the copy counts as 0.
      if (HasMisspelledKey(copy)) continue;
      out.Add(copy.versionFile, copy.versionProblem + ": the copy counts as version 0; " + ChosenWords(folder),
              CopyDetails(folder, copy));
    }
  }
}

void CheckVersionUnparsable(const LintModel& model, Findings& out) {
  for (const DownloadFolder& folder : model.downloads) {
    for (const VersionCopy& copy : folder.copies) {
      const std::string& version = copy.version;
      // An empty version is left to CheckVersionMissing.
      if (!copy.read || version.empty() || IsDottedNumber(version)) continue;
      if (IsDotted(version) && version.size() > kDottedTextMax) continue;  // version-overflow's
      std::string how = copy.foldFailed ? "the library cannot fold it and counts it as 0" : FoldedWords(copy);
      // "abc" has no digits to fold, "1.2b" has dotted parts that are not numbers, and "12b" is
      // not a plain number. The digit test comes first, so "a.b" counts as having no digits.
      std::string message = "version " + ShowText(version) +
                            (DigitCount(version) == 0 ? " has no digits to fold"
                                                      : IsDotted(version) ? " has dotted parts that are not numbers"
                                                                          : " is not a plain number");
      if (!how.empty()) message += ": " + how;
      out.Add(copy.versionFile, message + "; " + ChosenWords(folder), CopyDetails(folder, copy),
              VersionPosition(copy));
    }
  }
}

void CheckVersionShapeMismatch(const LintModel& model, Findings& out) {
  for (const DownloadFolder& folder : model.downloads) {
    for (const Comparison& comparison : folder.comparisons) {
      const VersionCopy& candidate = folder.copies[comparison.candidate];
      const VersionCopy& current = folder.copies[comparison.current];
      if (candidate.version.empty() || current.version.empty()) continue;
      // A text too long to fold has a finding of its own (version-overflow).
      if (IsTooLongToFold(candidate.version) || IsTooLongToFold(current.version) || FoldedPastItsRoom(candidate) ||
          FoldedPastItsRoom(current)) {
        continue;
      }
      if (PartCount(candidate.version) == PartCount(current.version)) continue;
      bool candidateLower = comparison.candidateNumber < comparison.currentNumber;
      const VersionCopy& low = candidateLower ? candidate : current;
      const VersionCopy& high = candidateLower ? current : candidate;
      long long lowNumber = candidateLower ? comparison.candidateNumber : comparison.currentNumber;
      long long highNumber = candidateLower ? comparison.currentNumber : comparison.candidateNumber;
      std::string order = lowNumber == highNumber ? ", the same as " : ", below ";
      const VersionCopy& odd = OddShape(folder, candidate, current);
      Finding* finding = out.Add(folder.chosen,
              "versions with " + std::to_string(PartCount(low.version)) + " and " +
                  std::to_string(PartCount(high.version)) + " dotted parts are compared: " + ShowText(low.version) +
                  " (" + ShowText(low.path) + ") folds to " + std::to_string(lowNumber) + order +
                  ShowText(high.version) + " (" + ShowText(high.path) + ") at " + std::to_string(highNumber) + "; " +
                  ChosenWords(folder),
              {{"folder", folder.folder}, {"chosen", folder.chosen}, {"variant", folder.vendor ? "vendor" : "system"},
               {"versions", {low.version, high.version}}, {"folded", {lowNumber, highNumber}},
               {"copies", {low.path, high.path}}});
      InVersionFile(finding, odd);
    }
  }
}

void CheckVersionAmbiguous(const LintModel& model, Findings& out) {
  for (const DownloadFolder& folder : model.downloads) {
    std::set<size_t> named;  // copies already in a finding of equal numbers
    for (const Comparison& comparison : folder.comparisons) {
      const VersionCopy& candidate = folder.copies[comparison.candidate];
      const VersionCopy& current = folder.copies[comparison.current];
      if (comparison.candidateNumber != comparison.currentNumber || candidate.version == current.version) continue;
      if (candidate.version.empty() || current.version.empty()) continue;
      named.insert(comparison.candidate);
      named.insert(comparison.current);
      Finding* finding = out.Add(folder.chosen,
              "different versions fold to one number: " + ShowText(candidate.version) + " (" +
                  ShowText(candidate.path) + ") and " + ShowText(current.version) + " (" + ShowText(current.path) +
                  ") both fold to " + std::to_string(comparison.candidateNumber) + ", so the earlier candidate stays; " +
                  ChosenWords(folder),
              {{"folder", folder.folder}, {"chosen", folder.chosen}, {"variant", folder.vendor ? "vendor" : "system"},
               {"versions", {candidate.version, current.version}}, {"folded", comparison.candidateNumber}});
      // The candidate is the version that was meant to be newer.
      InVersionFile(finding, candidate);
    }
    for (size_t i = 0; i < folder.copies.size(); ++i) {
      const VersionCopy& copy = folder.copies[i];
      std::string part = copy.read ? PartAbove999(copy.version) : "";
      if (part.empty() || named.count(i) > 0) continue;
      std::string how = FoldedWords(copy);
      out.Add(copy.versionFile,
              "version " + ShowText(copy.version) + " has the dotted part " + part +
                  ", above 999: it runs into the part before it, so other versions fold to the same number" +
                  (how.empty() ? "" : " (" + how + ")"),
              CopyDetails(folder, copy));
    }
  }
}

// Gives each copy at most one cause, tried in order: a dotted text too long to copy, a dotted text
// folded to 0 despite other digits, then a plain number out of range.
void CheckVersionOverflow(const LintModel& model, Findings& out) {
  for (const DownloadFolder& folder : model.downloads) {
    for (const VersionCopy& copy : folder.copies) {
      const std::string& version = copy.version;
      if (!copy.read || version.empty()) continue;
      std::string why;
      if (IsDotted(version) && version.size() > kDottedTextMax) {
        why = "is " + std::to_string(version.size()) + " characters long, more than the " +
              std::to_string(kDottedTextMax) + " the library folds: it counts as 0";
      } else if (FoldedPastItsRoom(copy)) {
        why = "has more digits than the library's fold holds: it counts as 0";
      } else if (!IsDotted(version) && copy.folded && (*copy.folded == LLONG_MAX || *copy.folded == LLONG_MIN) &&
                 BeyondSixtyFourBits(version)) {
        // A folded number at either end of the range is no proof by itself, because
        // "9223372036854775807" reads as exactly that; BeyondSixtyFourBits has confirmed it from
        // the digits.
        why = "has more digits than a 64-bit number holds: it counts as " + std::to_string(*copy.folded);
      } else {
        continue;
      }
      out.Add(copy.versionFile, "version " + ShowText(version) + " " + why + "; " + ChosenWords(folder),
              CopyDetails(folder, copy), VersionPosition(copy));
    }
  }
}

// Adds a finding for each misspelled line, even in a copy whose version was read from another
// line.
void CheckVersionKey(const LintModel& model, Findings& out) {
  for (const DownloadFolder& folder : model.downloads) {
    for (const VersionCopy& copy : folder.copies) {
      for (const KeyedLine& line : KeyedLines(copy)) {
        if (!LooksLikeVersionKey(line.key)) continue;
        std::string message = "line " + std::to_string(line.number) + ": the key " + ShowText(line.key) +
                              " is not \"version\", which the library matches exactly: it ignores the line";
        // Said only when no version was found. With "Version=1" followed by "version=2" the copy
        // does have a version, and only the ignored line is reported.
        if (copy.read && copy.version.empty()) message += ", and the copy counts as version 0";
        out.Add(copy.versionFile, message, {{"line", line.number}, {"key", line.key}, {"folder", folder.folder}},
                {line.number, 0});
      }
    }
  }
}

}  // namespace vctool
