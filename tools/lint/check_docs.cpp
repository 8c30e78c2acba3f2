// The documentation of each check, for lint --explain and SARIF's rules:
// what a finding means, why it matters, how to fix it, and an example.
// docs/tool.md's table of checks says the same in short.
#include <cstring>
#include <iterator>
#include <stdexcept>

#include "lint/lint.h"

namespace vctool {
namespace {

// Ties one check's id to its texts. The id is the link between this table and kChecks in
// check_table.cpp, where the same check has its severity, its one-line summary and its function.
// Nothing else joins the two, so a check that is renamed there has to be renamed here too. Both
// members are constant data, which lets the whole table be constexpr and need no set-up before its
// first use.
struct NamedDoc {
  // Has to match CheckInfo::id letter for letter. DocOf compares the characters and not the
  // pointers, so the two tables may each spell the id as a literal of their own. A misspelt id
  // still compiles: it shows only when DocOf is asked for that check and finds no row.
  const char* id;
  // Filled by position with four texts: what a finding means, why it matters, how to fix it, and
  // an example of the printed line. All four are plain text, so two of them in the wrong order
  // would compile and simply be shown under each other's heading. DocOf hands out a reference to
  // this member, not a copy.
  CheckDoc doc;
};

// Neighbouring literals are joined with nothing between them, so a text that runs over several
// lines carries its own blank at each break, and a comma ends one of the four texts. The limits
// are typed out as words: 127 and 99 here are what file_checks.cpp works out as kLookupPathMax and
// kDownloadPathMax, so a change of either buffer size has to be carried into these texts by hand.
// The rows follow the order of kChecks for the reader's sake; the search does not depend on it.
constexpr NamedDoc kDocs[] = {
    {"policy-source",
     {"Says which source gave the directory policy (the COTA live-update file, the CUST_POLICY_DIRS variable, the "
      "recovery file or the built-in default) and why each source before it was skipped.",
      "Every lookup of the library starts from this policy; a policy from an unexpected source changes which copy "
      "of every file takes effect.",
      "Nothing, if that is the source meant; otherwise fix the source above it that was skipped for the reason "
      "given.",
      "/tmp/cust_policy_dirs: note: the policy comes from the recovery file; skipped before it: COTA file "
      "/data/cota/cota_cfg/cust_policy_dirs.cfg too large [policy-source]"}},
    {"policy-refused",
     {"A policy file above the source that was used holds text, but the library refused it: 4096 bytes or more "
      "for the COTA file, 512 or more for the recovery file, unreadable, or a FIFO, socket or device.",
      "The policy that was written is silently replaced by a lower source.",
      "Shorten the file below the limit, or make it a readable regular file.",
      "/data/cota/cota_cfg/cust_policy_dirs.cfg: error: holds 4599 bytes, but the library refuses 4096 or more: "
      "the recovery file gives the policy instead [policy-refused]"}},
    {"policy-line-break",
     {"An entry of the policy holds a line feed or carriage return, often because the file was written with a "
      "final line break.",
      "No directory has that name, so lookups in that entry find nothing.",
      "Write the file without line breaks (printf '%s', not echo).",
      "/tmp/cust_policy_dirs:1:10: error: entry 2 \"/odm/etc\\n\" holds a line feed: no directory has that name, so "
      "it matches nothing [policy-line-break]"}},
    {"policy-blank",
     {"An entry starts or ends with a blank (space or tab).",
      "The blank is part of the directory's name, so the directory looked in is not the one meant.",
      "Remove the blank.", "/tmp/cust_policy_dirs:1:1: warning: entry 1 \" /system/etc\" starts or ends with a blank, "
      "which is part of its name [policy-blank]"}},
    {"policy-empty-entry",
     {"An entry is empty: a leading ':', two ':' in a row, or a COTA text that ends in ':'.",
      "Lookups in an empty entry test /PATH at the file system root.", "Remove the extra ':'.",
      "/data/cota/cota_cfg/cust_policy_dirs.cfg:1:12: warning: entry 2 is empty: lookups there test /PATH at the "
      "file system root [policy-empty-entry]"}},
    {"policy-over-limit",
     {"The policy names more than the 32 entries the library keeps; the finding lists those it ignores.",
      "The last entries are the highest priority, and they are the ones dropped.",
      "Merge layers so that the policy keeps to 32 entries.",
      "/tmp/cust_policy_dirs:1:301: error: names 34 entries; the library keeps the first 32 and ignores /c33 /c34 "
      "[policy-over-limit]"}},
    {"policy-relative",
     {"An entry does not start with '/'.", "It is resolved against each caller's working folder, which differs "
      "from process to process.", "Write the absolute path.",
      "/tmp/cust_policy_dirs:1:14: warning: entry 2 vendor/etc does not start with '/': it is resolved against each "
      "caller's working folder [policy-relative]"}},
    {"policy-duplicate",
     {"Two entries name one directory, by the same text or through links (/etc and /system/etc).",
      "The lower of the two never wins: its copies are always hidden by the same files of the higher one.",
      "Drop the lower entry.",
      "/etc: warning: slot 1 is the same directory as slot 4 /system/etc: its copies never win [policy-duplicate]"}},
    {"view-empty",
     {"None of the policy's directories exists at all in the view: nothing is there, not even a file or a link.",
      "The view is not a device's root: every lookup finds nothing, and a CI job pointed at the wrong folder would "
      "otherwise pass.",
      "Give the folder that holds system/ and vendor/, or one partition with --map /vendor=DIR.",
      "out/vendor (/): error: none of the policy's 10 directories exists (/system/morvi ... /data/cota): no file "
      "takes effect; is --root out/vendor the device's root (the folder that holds system/ and vendor/)? "
      "[view-empty]"}},
    {"dir-missing",
     {"An entry names a directory the device does not have (a note), or a path that exists but is not a directory "
      "(a warning).",
      "Lookups there find nothing; that is fine for an optional layer, such as a partition some devices lack.",
      "Create the directory, or drop the entry.",
      "/odm/etc: note: slot 4: the device has no such directory [dir-missing]"}},
    {"path-too-long",
     {"An entry under a policy directory has a full path longer than a lookup composes: 127 characters, or 99 "
      "inside a downloadable folder. One finding names the outermost such entry and counts those below it.",
      "The library truncates the composed path, so it never finds the file.", "Shorten the names or the directory.",
      "/vendor/etc/xml/aaaa...: error: is 140 characters long; lookups compose at most 127, so get_one_cfg_file "
      "never finds it [path-too-long]"}},
    {"effective-not-regular",
     {"The copy that takes effect is a directory, FIFO, socket or device, while a lower slot holds a regular file "
      "that it hides.",
      "The lookup tests only that a path exists, so the caller gets something it cannot read as a file.",
      "Remove the entry, or rename it.",
      "/product/etc/xml/apps.xml: warning: takes effect but is a directory, and hides the regular file "
      "/vendor/etc/xml/apps.xml of slot 1 [effective-not-regular]"}},
    {"dangling-link",
     {"A copy is a symbolic link to nothing.", "Lookups pass over it silently and a lower copy takes effect.",
      "Fix the link's target, or remove the link.",
      "/vendor/etc/xml/old.xml: warning: is a link to nothing (/system/etc/old.xml): lookups pass over it silently "
      "and a lower copy takes effect [dangling-link]"}},
    {"identical-override",
     {"A copy overrides a lower one with the same bytes.",
      "It is an extra copy to keep in step, and a layer that changes nothing; files every partition ships by "
      "design (fs_config_*, group, passwd) are common examples, which --ignore-path leaves out.",
      "Drop one of the two copies.",
      "/product/etc/xml/apps.xml: note: overrides /vendor/etc/xml/apps.xml of slot 1 with the same bytes "
      "[identical-override]"}},
    {"version-missing",
     {"A downloadable copy has no version: its version.txt is missing, unreadable, or has no \"version\" line.",
      "The copy counts as version 0, so any other copy with a version wins.", "Write version=X.Y.Z into its "
      "version.txt.",
      "/data/cota/para/apn/version.txt: warning: version.txt is missing: the copy counts as version 0; "
      "get_download_cfg_file chose /vendor/etc/apn/apns.xml [version-missing]"}},
    {"version-unparsable",
     {"A version text has no digits to fold, or dotted parts that are not numbers (1.2.0-beta).",
      "The library folds what digits it finds, or counts the copy as 0, so copies compare against their apparent "
      "order.",
      "Use digits and dots only.",
      "/vendor/etc/apn/version.txt:1: warning: version 1.2.0-beta has dotted parts that are not numbers: the "
      "library folds it to 1002000 [version-unparsable]"}},
    {"version-shape-mismatch",
     {"Two compared copies have versions with different numbers of dotted parts; the message shows both texts "
      "and both folded numbers.",
      "Each part takes three digits of the folded number, so 2.0 folds to 2000, below 1.10.0 at 1010000.",
      "Give every copy the same number of dotted parts.",
      "/vendor/etc/apn: error: versions with 2 and 3 dotted parts are compared: 2.0 (...) folds to 2000, below "
      "1.10.0 (...) at 1010000 [version-shape-mismatch]"}},
    {"version-ambiguous",
     {"Different versions fold to the same number (1.1000 and 11.0), or a dotted part is above 999.",
      "On a tie the earlier candidate stays; a part above 999 runs into the part before it.",
      "Keep each dotted part at 999 or below.",
      "/odm/etc/apn/version.txt: warning: version 1.1000 has the dotted part 1000, above 999: it runs into the part "
      "before it [version-ambiguous]"}},
    {"version-overflow",
     {"A version is too long to fold: a dotted text over 32 characters, more parts than the 19-digit fold holds, "
      "or a plain number beyond 64 bits.",
      "The copy counts as 0 (or as the largest number), whatever it says.", "Shorten the version.",
      "/vendor/etc/apn/version.txt:1: error: version 1.2.3.4.5.6.7.8.9.10.11.12.13.14 is 35 characters long, more "
      "than the 32 the library folds: it counts as 0 [version-overflow]"}},
    {"version-key",
     {"A line of a version.txt has a key that is \"version\" but for case or characters around it (Version=, "
      "VERSION=, #version=). When no line has the exact key, the copy counts as version 0, and this is the one "
      "finding about it.",
      "The library's key is exact: it ignores the line.", "Write the key as version=.",
      "/vendor/etc/apn/version.txt:2: warning: line 2: the key Version is not \"version\", which the library "
      "matches exactly: it ignores the line, and the copy counts as version 0 [version-key]"}},
    {"cota-marker",
     {"/data/custom_cota.bin is present but is not a regular file (a directory, a link to nothing, ...).",
      "After a COTA live update, the carrier COTA directories are not counted without a regular marker file.",
      "Make it a regular file, or remove it.",
      "/data/custom_cota.bin: warning: is a directory, not a regular file: carrier COTA directories are not counted "
      "after a COTA live update [cota-marker]"}},
};

}  // namespace

// Searches the table from the top and returns the first row with the check's id. It takes a
// CheckInfo, not a text, so an id typed by a user goes through FindCheck first, and its null for
// an unknown id must be handled before this call. The reference points into kDocs, which lasts as
// long as the program, so a caller may keep it. A plain scan is enough for a table of this size.
const CheckDoc& DocOf(const CheckInfo& check) {
  // The row is taken by reference on purpose: the function returns a reference to its doc member,
  // and with a copy in the loop variable that reference would point at an object that is gone once
  // the function returns.
  for (const NamedDoc& named : kDocs) {
    // The match is exact in case and length, so "version" does not find "version-key". Both ids
    // must be non-null and end in a zero byte, as the literals in the two tables do; strcmp has no
    // defined result for a null pointer.
    if (std::strcmp(named.id, check.id) == 0) return named.doc;
  }
  // Reached only when a check has no row here, which is a mistake in the program and not in the
  // user's input, hence logic_error. Whoever adds a check to kChecks adds its row to kDocs as
  // well, or asking for its documentation ends in this exception. The first literal is made a
  // std::string because two char pointers cannot be joined with +; the id in the message tells
  // which row to add.
  throw std::logic_error(std::string("no documentation for the check ") + check.id);
}

}  // namespace vctool
