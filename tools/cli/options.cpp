/*
 * Holds the table of the tool's options and a short one of operand texts, and answers lookups on
 * them. FindOption goes through the option table by name and uses TakesOption to choose between
 * rows that share a name; TakesOption asks IsGlobal first and then goes through the row's command
 * list. OptionsBegin and OptionsEnd hand out the same rows for a walk in table order. Both tables
 * are constexpr, so the pointers given out stay valid for the whole run and are not the caller's
 * to free.
 */
#include "cli/options.h"

#include <iterator>

namespace vctool {
namespace {

// The fields stand in OptionInfo's order, and an empty last list makes a global option, since its
// first pointer is then null. A command list must end in null within its twelve places: --media
// names eleven commands and so fills the array, and a twelfth name needs a larger array in
// OptionInfo. Two rows may share a name if different commands take them, as with --explain.
constexpr OptionInfo kOptions[] = {
    {nullptr, "--data-source", "system|vendor|N",
     "The process-wide data source type to set first: system (0), vendor (1) or any 32-bit number, which the "
     "library treats as system.",
     {}},
    {nullptr, "--prop", "KEY=VALUE",
     "Set a system property of the host stand-in first; repeat the option for more; an empty VALUE unsets it.",
     {}},
    {nullptr, "--root", "DIR",
     "Ask about the unpacked device image in DIR: the question runs in a sandbox whose root is DIR, read-only. "
     "Nothing in DIR is ever run.",
     {}},
    {nullptr, "--map", "TARGET=DIR",
     "Show the folder DIR at TARGET (such as /vendor) in the view the library sees, over --root DIR, or without "
     "--root in a view that holds only the maps and images (--root / adds this machine's own root); repeat the "
     "option for more; a later map of the same TARGET wins, and maps may nest. "
     "For compare, a map or image belongs to the --root before it, and one before the first --root to both "
     "views. Nothing in DIR is ever run.",
     {}},
    {nullptr, "--image", "TARGET=FILE",
     "Show the partition image FILE at TARGET, as --map shows a folder: ext4 or EROFS, raw or Android sparse, "
     "told apart by their magic numbers. It is extracted once, by Debian's own tools in a sandbox, into "
     "$XDG_CACHE_HOME/veltocust; later questions reuse it (a first question about one path of raw ext4 images "
     "reads only what it needs of them, and keeps nothing). Without TARGET, FILE is a super image (super.img, "
     "raw or sparse): its system partition is the view's root, and vendor, odm, product, system_ext, "
     "vendor_dlkm and odm_dlkm go to /NAME; later --map and --image options still win.",
     {}},
    {nullptr, "--slot", "a|b",
     "The slot of the super image whose partitions are shown; by default the one whose partitions have "
     "extents, or a.",
     {}},
    {"-v", "--verbose", nullptr,
     "Show on stderr where each mount point of the view comes from, and one line for each library call: its "
     "name, its arguments and the lines it logged, repeats folded. Twice (-vv): every line the library logs, "
     "as it logs it.",
     {}},
    {nullptr, "--no-pager", nullptr,
     "Never page the answer. Otherwise an answer longer than the terminal goes through $VELTOCUST_PAGER, else "
     "$PAGER, else less -FRX, as git's does.",
     {}},
    {nullptr, "--json", nullptr, "Answer in JSON.", {}},
    {nullptr, "--color", "auto|always|never",
     "Colour the text answer: auto (the default) only on a terminal and when NO_COLOR is not set; never in JSON.",
     {}},
    {"-h", "--help", nullptr, "Print this help and exit.", {}},
    {nullptr, "--version", nullptr, "Print the version and exit.", {}},
    {nullptr, "--media", nullptr, "Use the media directories: each trailing \"/etc\" cut off.",
     {"dirs", "find", "find-all", "explain", "policy", "lint", "delta", "compare", "cat", "matrix", "report", nullptr}},
    {nullptr, "--vendor", nullptr,
     "The vendor variant: start from the vendor COTA parameter directory and skip data directories outside "
     "/data/vendor.",
     {"download", nullptr}},
    {nullptr, "--fail-level", "error|warning|note",
     "The least severe finding that makes the exit status 1 (default error).", {"lint", nullptr}},
    {nullptr, "--ignore", "CHECK", "Leave out the findings of the check CHECK; repeat the option for more.",
     {"lint", nullptr}},
    {nullptr, "--ignore-path", "GLOB",
     "Leave out what is about a device path that GLOB matches (fnmatch, where * also matches '/'); a GLOB "
     "without '/' is matched against the last name of the path too; repeat the option for more.",
     {"lint", "delta", nullptr}},
    {nullptr, "--format", "text|gcc|json|sarif",
     "How the findings are written: text (the default), gcc (HOSTPATH:LINE:COL: SEVERITY: MESSAGE [CHECK], for "
     "editors and CI problem matchers), json (as --json) or sarif (SARIF 2.1.0, for code-scanning services).",
     {"lint", nullptr}},
    {nullptr, "--baseline", "FILE",
     "Fail only on findings that FILE, written by --write-baseline, does not hold (matched by check and "
     "fingerprint); only those are listed.",
     {"lint", nullptr}},
    {nullptr, "--write-baseline", "FILE",
     "Record today's findings in FILE for --baseline, and exit 0.", {"lint", nullptr}},
    {nullptr, "--config", "FILE",
     "Read lint settings from the TOML file FILE of this machine (never from the view): its [lint] table's "
     "ignore and ignore-path lists and fail-level, which options given on the command line add to or override.",
     {"lint", nullptr}},
    {nullptr, "--list-checks", nullptr, "List each check: its id, severity and what it finds.", {"lint", nullptr}},
    {nullptr, "--type", "KINDS",
     "Only the copies of these kinds, separated by commas: overridden, identical, shadowed, dangling, too-long.",
     {"delta", nullptr}},
    {nullptr, "--layer", "DIR",
     "Only the lines whose upper or lower copy lies in the policy directory DIR; repeat the option for more.",
     {"delta", nullptr}},
    {nullptr, "--content", nullptr,
     "Also compare the bytes of each copy that takes effect at the same place in both views: a text gets the "
     "lines it adds and removes, another file its sizes.",
     {"compare", nullptr}},
    {nullptr, "--diff", nullptr,
     "delta: after each overridden copy, a unified diff from it to the copy above it that hides it. compare: "
     "after each copy whose bytes change, the diff from before to after (implies --content). Text of at most "
     "1 MiB and 20,000 lines.",
     {"delta", "compare", nullptr}},
    {nullptr, "--policy-file", "FILE",
     "Compare the view as it is with the same view where FILE is the COTA live-update policy of the data "
     "source: what that policy would change.",
     {"compare", nullptr}},
    {nullptr, "--all", nullptr, "Every copy, highest priority first, each under a header with its slot and state.",
     {"cat", nullptr}},
    {nullptr, "--binary", nullptr, "Show content that is not text too, byte for byte (base64 in JSON).",
     {"cat", nullptr}},
    {"-o", "--output", "FILE",
     "Write the page to FILE instead of stdout, once the whole page is made.",
     {"report", nullptr}},
    {nullptr, "--explain", nullptr,
     "Every candidate in the library's order, its version and the number the library folded it to, each "
     "comparison with its outcome, and the choice.",
     {"download", nullptr}},
    // After download's: before the command is known, --explain is the flag.
    {nullptr, "--explain", "ID",
     "Print the documentation of the check ID: what it means, why it matters, how to fix it, an example.",
     {"lint", nullptr}},
};

// OperandHelp compares name exactly, so it must be spelled as the operand is written, capitals
// included: "path" does not find "PATH".
struct OperandInfo {
  std::string_view name;
  const char* help;
};

// One name has one text here, whichever command takes the operand, so a text has to suit them all.
// The names are distinct; of two equal ones the first would win.
constexpr OperandInfo kOperands[] = {
    {"PATH", "Path relative to the configuration directories, e.g. xml/example.xml."},
    {"VERDIR", "Folder, below each candidate directory, that holds version.txt."},
    {"RELPATH", "Path of the file below each candidate directory."},
    {"clean", "The word clean: remove the cache."},
    {"SUBDIR", "A folder below the configuration directories, e.g. xml: only the paths below it."},
};

}  // namespace

// With OptionsEnd this gives a half-open range for a plain pointer loop. A name shared by two rows
// comes up twice in it, so a caller that wants one command's options must filter with TakesOption.
const OptionInfo* OptionsBegin() { return std::begin(kOptions); }
// One past the last row: a place to stop, not to read.
const OptionInfo* OptionsEnd() { return std::end(kOptions); }

// Prefers a row that command takes and falls back on the first row with the name. For --explain
// and lint it keeps download's row as the fallback, goes on, and returns the later row with the ID
// value. For --media and region it returns the --media row although region does not take it: a
// result that is not null proves that the name exists, and TakesOption must tell whether it fits
// the command.
const OptionInfo* FindOption(std::string_view name, std::string_view command) {
  const OptionInfo* found = nullptr;
  for (const OptionInfo& option : kOptions) {
    // The short name needs the null test because building a string_view from a null pointer is
    // undefined; the long name has no such test, so a row must have one. Whole names are compared:
    // "--root=DIR" or "-vv" matches no row and has to be split before the call.
    if ((option.shortName == nullptr || name != option.shortName) && name != option.longName) continue;
    if (TakesOption(option, command)) return &option;
    // Set once, so the fallback is the first match in table order, not the last.
    if (found == nullptr) found = &option;
  }
  return found;
}

// Names fill the list from the front, so a null in the first place means that none follows.
bool IsGlobal(const OptionInfo& option) { return option.commands[0] == nullptr; }

// An empty command equals no listed name, so before the command is known this is true for global
// options and false for the rest.
bool TakesOption(const OptionInfo& option, std::string_view command) {
  if (IsGlobal(option)) return true;
  // The null entry is the sole end mark; the array's size is not checked, so a list without it
  // would be read past its end.
  for (const char* const* name = option.commands; *name != nullptr; ++name) {
    if (command == *name) return true;
  }
  return false;
}

// Gives an empty string, not null, for an operand without a text, so the result can be printed or
// put into a std::string without a test.
const char* OperandHelp(std::string_view operand) {
  for (const OperandInfo& info : kOperands) {
    if (info.name == operand) return info.help;
  }
  return "";
}

}  // namespace vctool
