// Every check of lint, one row each: its id, severity, what it finds, the
// details that tell its findings apart, its documentation (for --explain
// and SARIF's rules) and the function that finds it. A row that lacks any
// of them does not compile; docs/tool.md's table of checks is tested
// against this one.
#include "lint/check_table.h"

#include <cstddef>
#include <iterator>
#include <string_view>

#include "lint/lint_model.h"

namespace vctool {

// The functions that find what each check finds, by family: in
// policy_checks.cpp, file_checks.cpp and version_checks.cpp. Only this
// table calls them.
void CheckPolicySource(const LintModel& model, Findings& out);
// These declarations stand outside the unnamed namespace below, since a function declared in there
// would be local to this file and could not be the one defined elsewhere. A definition must match
// in namespace and parameters: one that differs is another overload, and the name the table uses
// is missed only at link time. Their order here has no effect; the order of the rows does.
void CheckPolicyRefused(const LintModel& model, Findings& out);
void CheckPolicyLineBreak(const LintModel& model, Findings& out);
void CheckPolicyBlank(const LintModel& model, Findings& out);
// WalkPolicyDirs passes over a slot whose directory is empty, so the index holds no copies for it,
// only its root. A finding about such an entry therefore has to come from the policy's slots, not
// from the copies.
void CheckPolicyEmptyEntry(const LintModel& model, Findings& out);
void CheckPolicyOverLimit(const LintModel& model, Findings& out);
// A relative entry that leads to a directory is still walked by WalkPolicyDirs, but its root is
// never marked certain: what the walk found from the tool's working folder says nothing final
// about a lookup made from another one.
void CheckPolicyRelative(const LintModel& model, Findings& out);
// In the index WalkPolicyDirs builds, a directory named by two slots has its copies listed under
// the higher slot, and under the lower one only where the higher path is too long for a lookup.
// The copies thus hardly show the duplicate; the roots do, as there is one per slot, with device
// and inode.
void CheckPolicyDuplicate(const LintModel& model, Findings& out);
// A file or a dangling link at a single entry's path is enough to make this the wrong finding:
// something is there, so that entry is a matter for dir-missing instead.
void CheckViewEmpty(const LintModel& model, Findings& out);
// The row gives this check as a note, yet its text also describes a warning, for a path that
// exists but is no directory. The row's severity is thus not the one every finding carries.
void CheckDirMissing(const LintModel& model, Findings& out);
// The limit is on the whole composed path, directory and slash included. Under /vendor/etc, 11
// characters long, a limit of 127 leaves 127 - 11 - 1 = 115 for the relative path, so the same
// relative path can fit in one slot and be too long in another.
void CheckPathTooLong(const LintModel& model, Findings& out);
void CheckEffectiveNotRegular(const LintModel& model, Findings& out);
// The walk keeps a link to nothing as an entry of kind kDanglingLink with size -1 instead of
// dropping it. If it were dropped, the index could not tell such a copy from one that was never
// there.
void CheckDanglingLink(const LintModel& model, Findings& out);
// The walk reads no file body, so the index can at most show that two copies differ in size; that
// their bytes are the same takes reading both.
void CheckIdenticalOverride(const LintModel& model, Findings& out);
// Must agree with CheckVersionKey: where the only version line has a near-miss key, the copy also
// counts as version 0, but version-key is documented as the one finding about it.
void CheckVersionMissing(const LintModel& model, Findings& out);
void CheckVersionUnparsable(const LintModel& model, Findings& out);
// Folding pads each part after the first to three digits and joins them. 2.0 becomes 2 and 000, so
// 2000; 1.10.0 becomes 1, 010 and 000, so 1010000. The number of parts sets the magnitude, which
// is why the higher first part loses here.
void CheckVersionShapeMismatch(const LintModel& model, Findings& out);
void CheckVersionAmbiguous(const LintModel& model, Findings& out);
void CheckVersionOverflow(const LintModel& model, Findings& out);
void CheckVersionKey(const LintModel& model, Findings& out);
void CheckCotaMarker(const LintModel& model, Findings& out);

namespace {

// In the order the findings are listed within a severity. Each row:
// {id, severity, finds, identity, run, {meaning, why, fix, example}}.
constexpr CheckInfo kChecks[] = {
    {"policy-source", Severity::kNote, "which source gave the policy, and why each earlier one was skipped",
     /*identity=*/"", CheckPolicySource,
     {"Says which source gave the directory policy (the COTA live-update file, the CUST_POLICY_DIRS variable, the "
      "recovery file or the built-in default) and why each source before it was skipped.",
      "Every lookup of the library starts from this policy; a policy from an unexpected source changes which copy "
      "of every file takes effect.",
      "Nothing, if that is the source meant; otherwise fix the source above it that was skipped for the reason "
      "given.",
      "/tmp/cust_policy_dirs: note: the policy comes from the recovery file; skipped before it: COTA file "
      "/data/cota/cota_cfg/cust_policy_dirs.cfg too large [policy-source]"}},
    {"policy-refused", Severity::kError, "a policy file that holds text but is refused, so a lower source is used",
     /*identity=*/"", CheckPolicyRefused,
     {"A policy file above the source that was used holds text, but the library refused it: 4096 bytes or more "
      "for the COTA file, 512 or more for the recovery file, unreadable, or a FIFO, socket or device.",
      "The policy that was written is silently replaced by a lower source.",
      "Shorten the file below the limit, or make it a readable regular file.",
      "/data/cota/cota_cfg/cust_policy_dirs.cfg: error: holds 4599 bytes, but the library refuses 4096 or more: "
      "the recovery file gives the policy instead [policy-refused]"}},
    {"policy-line-break", Severity::kError, "an entry that holds a line feed or carriage return",
     /*identity=*/"entry", CheckPolicyLineBreak,
     {"An entry of the policy holds a line feed or carriage return, often because the file was written with a "
      "final line break.",
      "No directory has that name, so lookups in that entry find nothing.",
      "Write the file without line breaks (printf '%s', not echo).",
      "/tmp/cust_policy_dirs:1:10: error: entry 2 \"/odm/etc\\n\" holds a line feed: no directory has that name, so "
      "it matches nothing [policy-line-break]"}},
    {"policy-blank", Severity::kWarning, "an entry with leading or trailing blanks",
     /*identity=*/"entry", CheckPolicyBlank,
     {"An entry starts or ends with a blank (space or tab).",
      "The blank is part of the directory's name, so the directory looked in is not the one meant.",
      "Remove the blank.",
      "/tmp/cust_policy_dirs:1:1: warning: entry 1 \" /system/etc\" starts or ends with a blank, "
      "which is part of its name [policy-blank]"}},
    {"policy-empty-entry", Severity::kWarning, "an empty entry",
     /*identity=*/"", CheckPolicyEmptyEntry,
     {"An entry is empty: a leading ':', two ':' in a row, or a COTA text that ends in ':'.",
      "Lookups in an empty entry test /PATH at the file system root.",
      "Remove the extra ':'.",
      "/data/cota/cota_cfg/cust_policy_dirs.cfg:1:12: warning: entry 2 is empty: lookups there test /PATH at the "
      "file system root [policy-empty-entry]"}},
    {"policy-over-limit", Severity::kError, "more than 32 entries",
     /*identity=*/"", CheckPolicyOverLimit,
     {"The policy names more than the 32 entries the library keeps; the finding lists those it ignores.",
      "The last entries are the highest priority, and they are the ones dropped.",
      "Merge layers so that the policy keeps to 32 entries.",
      "/tmp/cust_policy_dirs:1:301: error: names 34 entries; the library keeps the first 32 and ignores /c33 /c34 "
      "[policy-over-limit]"}},
    {"policy-relative", Severity::kWarning, "an entry that does not start with '/'",
     /*identity=*/"entry", CheckPolicyRelative,
     {"An entry does not start with '/'.",
      "It is resolved against each caller's working folder, which differs "
      "from process to process.",
      "Write the absolute path.",
      "/tmp/cust_policy_dirs:1:14: warning: entry 2 vendor/etc does not start with '/': it is resolved against each "
      "caller's working folder [policy-relative]"}},
    {"policy-duplicate", Severity::kWarning, "the same directory twice",
     /*identity=*/"same_as", CheckPolicyDuplicate,
     {"Two entries name one directory, by the same text or through links (/etc and /system/etc).",
      "The lower of the two never wins: its copies are always hidden by the same files of the higher one.",
      "Drop the lower entry.",
      "/etc: warning: slot 1 is the same directory as slot 4 /system/etc: its copies never win [policy-duplicate]"}},
    {"view-empty", Severity::kError, "no policy directory exists at all: the view is not a device's root",
     /*identity=*/"", CheckViewEmpty,
     {"None of the policy's directories exists at all in the view: nothing is there, not even a file or a link.",
      "The view is not a device's root: every lookup finds nothing, and a CI job pointed at the wrong folder would "
      "otherwise pass.",
      "Give the folder that holds system/ and vendor/, or one partition with --map /vendor=DIR.",
      "out/vendor (/): error: none of the policy's 10 directories exists (/system/morvi ... /data/cota): no file "
      "takes effect; is --root out/vendor the device's root (the folder that holds system/ and vendor/)? "
      "[view-empty]"}},
    {"dir-missing", Severity::kNote, "an entry the device does not have, or that is not a directory",
     /*identity=*/"", CheckDirMissing,
     {"An entry names a directory the device does not have (a note), or a path that exists but is not a directory "
      "(a warning).",
      "Lookups there find nothing; that is fine for an optional layer, such as a partition some devices lack.",
      "Create the directory, or drop the entry.",
      "/odm/etc: note: slot 4: the device has no such directory [dir-missing]"}},
    {"path-too-long", Severity::kError, "a path longer than a lookup composes",
     /*identity=*/"", CheckPathTooLong,
     {"An entry under a policy directory has a full path longer than a lookup composes: 127 characters, or 99 "
      "inside a downloadable folder. One finding names the outermost such entry and counts those below it.",
      "The library truncates the composed path, so it never finds the file.",
      "Shorten the names or the directory.",
      "/vendor/etc/xml/aaaa...: error: is 140 characters long; lookups compose at most 127, so get_one_cfg_file "
      "never finds it [path-too-long]"}},
    {"effective-not-regular", Severity::kWarning, "the copy that takes effect is not a regular file",
     /*identity=*/"hidden", CheckEffectiveNotRegular,
     {"The copy that takes effect is a directory, FIFO, socket or device, while a lower slot holds a regular file "
      "that it hides.",
      "The lookup tests only that a path exists, so the caller gets something it cannot read as a file.",
      "Remove the entry, or rename it.",
      "/product/etc/xml/apps.xml: warning: takes effect but is a directory, and hides the regular file "
      "/vendor/etc/xml/apps.xml of slot 1 [effective-not-regular]"}},
    {"dangling-link", Severity::kWarning, "a copy that is a link to nothing",
     /*identity=*/"", CheckDanglingLink,
     {"A copy is a symbolic link to nothing.",
      "Lookups pass over it silently and a lower copy takes effect.",
      "Fix the link's target, or remove the link.",
      "/vendor/etc/xml/old.xml: warning: is a link to nothing (/system/etc/old.xml): lookups pass over it silently "
      "and a lower copy takes effect [dangling-link]"}},
    {"identical-override", Severity::kNote, "a copy that overrides a lower one with the same bytes",
     /*identity=*/"overridden", CheckIdenticalOverride,
     {"A copy overrides a lower one with the same bytes.",
      "It is an extra copy to keep in step, and a layer that changes nothing; files every partition ships by "
      "design (fs_config_*, group, passwd) are common examples, which --ignore-path leaves out.",
      "Drop one of the two copies.",
      "/product/etc/xml/apps.xml: note: overrides /vendor/etc/xml/apps.xml of slot 1 with the same bytes "
      "[identical-override]"}},
    {"version-missing", Severity::kWarning, "a downloadable copy without a version",
     /*identity=*/"variant", CheckVersionMissing,
     {"A downloadable copy has no version: its version.txt is missing, unreadable, or has no \"version\" line.",
      "The copy counts as version 0, so any other copy with a version wins.",
      "Write version=X.Y.Z into its "
      "version.txt.",
      "/data/cota/para/apn/version.txt: warning: version.txt is missing: the copy counts as version 0; "
      "get_download_cfg_file chose /vendor/etc/apn/apns.xml [version-missing]"}},
    {"version-unparsable", Severity::kWarning, "a version text that is not a dotted number",
     /*identity=*/"variant", CheckVersionUnparsable,
     {"A version text has no digits to fold, or dotted parts that are not numbers (1.2.0-beta).",
      "The library folds what digits it finds, or counts the copy as 0, so copies compare against their apparent "
      "order.",
      "Use digits and dots only.",
      "/vendor/etc/apn/version.txt:1: warning: version 1.2.0-beta has dotted parts that are not numbers: the "
      "library folds it to 1002000 [version-unparsable]"}},
    {"version-shape-mismatch", Severity::kError, "compared versions with different numbers of dotted parts",
     /*identity=*/"variant copies", CheckVersionShapeMismatch,
     {"Two compared copies have versions with different numbers of dotted parts; the message shows both texts "
      "and both folded numbers.",
      "Each part takes three digits of the folded number, so 2.0 folds to 2000, below 1.10.0 at 1010000.",
      "Give every copy the same number of dotted parts.",
      "/vendor/etc/apn: error: versions with 2 and 3 dotted parts are compared: 2.0 (...) folds to 2000, below "
      "1.10.0 (...) at 1010000 [version-shape-mismatch]"}},
    {"version-ambiguous", Severity::kWarning, "different versions that fold to one number",
     /*identity=*/"variant", CheckVersionAmbiguous,
     {"Different versions fold to the same number (1.1000 and 11.0), or a dotted part is above 999.",
      "On a tie the earlier candidate stays; a part above 999 runs into the part before it.",
      "Keep each dotted part at 999 or below.",
      "/odm/etc/apn/version.txt: warning: version 1.1000 has the dotted part 1000, above 999: it runs into the part "
      "before it [version-ambiguous]"}},
    {"version-overflow", Severity::kError, "a version text too long to fold",
     /*identity=*/"variant", CheckVersionOverflow,
     {"A version is too long to fold: a dotted text over 32 characters, more parts than the 19-digit fold holds, "
      "or a plain number beyond 64 bits.",
      "The copy counts as 0 (or as the largest number), whatever it says.",
      "Shorten the version.",
      "/vendor/etc/apn/version.txt:1: error: version 1.2.3.4.5.6.7.8.9.10.11.12.13.14 is 35 characters long, more "
      "than the 32 the library folds: it counts as 0 [version-overflow]"}},
    {"version-key", Severity::kWarning, "a version line whose key the library ignores",
     /*identity=*/"key", CheckVersionKey,
     {"A line of a version.txt has a key that is \"version\" but for case or characters around it (Version=, "
      "VERSION=, #version=). When no line has the exact key, the copy counts as version 0, and this is the one "
      "finding about it.",
      "The library's key is exact: it ignores the line.",
      "Write the key as version=.",
      "/vendor/etc/apn/version.txt:2: warning: line 2: the key Version is not \"version\", which the library "
      "matches exactly: it ignores the line, and the copy counts as version 0 [version-key]"}},
    {"cota-marker", Severity::kWarning, "/data/custom_cota.bin present but not a regular file",
     /*identity=*/"", CheckCotaMarker,
     {"/data/custom_cota.bin is present but is not a regular file (a directory, a link to nothing, ...).",
      "After a COTA live update, the carrier COTA directories are not counted without a regular marker file.",
      "Make it a regular file, or remove it.",
      "/data/custom_cota.bin: warning: is a directory, not a regular file: carrier COTA directories are not counted "
      "after a COTA live update [cota-marker]"}},
};

// The null test comes first, so that text[0] is never read through a null pointer. Both cases
// occur when a row is edited: a doc written with three strings leaves its fourth pointer null, and
// "" is a field put there but not filled in.
constexpr bool HasText(const char* text) { return text != nullptr && text[0] != '\0'; }

// Lower-case words joined by dashes, as --ignore, the completions and
// SARIF's rule ids take them.
constexpr bool IsCheckId(std::string_view id) {
  // The test for empty must stay first: front() and back() of an empty view are undefined.
  if (id.empty() || id.front() == '-' || id.back() == '-') return false;
  for (char c : id) {
    // Digits, capitals, blanks and underscores all fail, so an id such as "Policy_2" stops the
    // build. Only ids go through this test; identity texts such as "same_as" or "variant copies"
    // do not.
    if (!((c >= 'a' && c <= 'z') || c == '-')) return false;
  }
  return true;
}

// The example is one finding of the check as text shows it, so it ends in " [ID]".
constexpr bool ExampleIsOfCheck(std::string_view example, std::string_view id) {
  // The 3 counts the blank and the two brackets. For dir-missing, 11 characters long, the tag is "
  // [dir-missing]" with 14.
  size_t tag = id.size() + 3;
  // The length test guards the subtractions after it, which would wrap around for an example
  // shorter than its tag; being strict, it also refuses an example that is nothing but the tag.
  // With an example of 100 characters and a tag of 14, " [" is expected at 86, the id from 88 to
  // 98 and "]" at 99.
  return example.size() > tag && example.substr(example.size() - tag, 2) == " [" &&
         example.substr(example.size() - tag + 2, id.size()) == id && example.back() == ']';
}

// A row without its function does not compile: the braces of its doc
// cannot stand for a function. (Whether a function's address is null is
// not a constant where the sanitizers instrument the build.)
constexpr bool IsWhole(const CheckInfo& check) {
  const CheckDoc& doc = check.doc;
  // HasText goes before IsCheckId, and likewise before ExampleIsOfCheck, because making a
  // string_view from a null pointer is undefined. identity is only tested for null: an empty one
  // is a valid value, used by the rows whose findings need no further detail to be told apart.
  return HasText(check.id) && IsCheckId(check.id) && HasText(check.finds) && check.identity != nullptr &&
         HasText(doc.meaning) && HasText(doc.why) && HasText(doc.fix) &&
         HasText(doc.example) && ExampleIsOfCheck(doc.example, check.id);
}

// The index of the first row that lacks a field, or has an id an earlier
// row has; the number of rows when there is none.
constexpr size_t FirstFaultyRow() {
  for (size_t row = 0; row < std::size(kChecks); ++row) {
    // Runs before the comparison of ids, so that this row's id is known not to be null. The
    // earlier rows' ids are known to be whole too, as the function would have returned at the
    // first that was not.
    if (!IsWhole(kChecks[row])) return row;
    // Looking only at earlier rows compares each pair once, and of two rows with one id it reports
    // the later, usually the one just added.
    for (size_t earlier = 0; earlier < row; ++earlier) {
      // One side has to be a string_view: two plain char pointers would be compared by address,
      // not by text.
      if (std::string_view(kChecks[earlier].id) == kChecks[row].id) return row;
    }
  }
  // One past the last index, so it cannot be mistaken for a row. With 21 rows, 0 to 20 name a
  // faulty row and 21 means there is none.
  return std::size(kChecks);
}

// A template, so that the compiler's message names the faulty row: "[with
// long unsigned int kFaultyRow = 12]", counted from 0.
template <size_t kFaultyRow>
constexpr bool NoRowIsFaulty() {
  // The condition depends on the template's parameter, so it is tested when the template is
  // instantiated with a number, and that number then appears in the message. In a plain function
  // the message could not name the row.
  static_assert(kFaultyRow == std::size(kChecks),
                "a check's row lacks a field, has an id that is not lower-case words joined by dashes, repeats an "
                "earlier id, or has an example that does not end in its [id]");
  // Reached in a build that compiles at all; the value only gives the static_assert below an
  // expression to test.
  return true;
}
// This line sets the whole validation off. As a template argument, FirstFaultyRow() must be
// evaluated by the compiler, and its result instantiates NoRowIsFaulty. Without it the functions
// above would still compile, but no row would be tested. Nothing of this runs in the finished
// tool.
static_assert(NoRowIsFaulty<FirstFaultyRow()>());

}  // namespace

// kChecks is local to this file, so other files go through this pair of pointers and need not know
// the number of rows. The pointers lead into a constant table that lasts as long as the program:
// nothing is to be freed, and they may be kept.
const CheckInfo* ChecksBegin() { return std::begin(kChecks); }
// One past the last row: a bound for a loop, not to be dereferenced.
const CheckInfo* ChecksEnd() { return std::end(kChecks); }

// Takes the exact id only: "policy" or "Policy-Blank" finds nothing. The result points into the
// table itself, so the caller does not own it and must test it for null before use.
const CheckInfo* FindCheck(std::string_view id) {
  for (const CheckInfo& check : kChecks) {
    // Compares whole texts by length and bytes, so id may be a piece of a longer string without a
    // terminating null. As ids are unique, the first match is the only one.
    if (id == check.id) return &check;
  }
  // An empty id ends here too, because no row can have one.
  return nullptr;
}

// Does not look the id up: it is meant for one that FindCheck returned null for, and for a known
// id the sentence would be false. The text carries no final line break.
std::string UnknownCheckWords(std::string_view id) {
  // The view is copied into a string because the + of std::string does not take a string_view.
  std::string words = "'" + std::string(id) + "' is not a check of lint; its checks are";
  // Reads the ids from the table, so a new row shows up in this message without a change here. For
  // "foo" the text goes on after "are" with " policy-source policy-refused" and so on, in table
  // order. The blank is made a std::string first, since two char pointers cannot be added.
  for (const CheckInfo& check : kChecks) words += std::string(" ") + check.id;
  return words;
}

}  // namespace vctool
