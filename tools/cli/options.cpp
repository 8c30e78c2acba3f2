// The global options: their help, their checks, and where their values go.
#include "cli/options.h"

#include <cutils/properties.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iterator>

#include "base/strings.h"

namespace vctool {
namespace {

// "system", "vendor" or a whole decimal number that fits in 32 bits.
std::optional<int> ParseDataSource(const std::string& text, std::string* problem) {
  if (text == "system") return 0;
  if (text == "vendor") return 1;
  // A sign counts just as the first character and with something after it: "-5" and "+5" pass,
  // while "-", "--5" and the empty text do not. The check is stricter than strtoll, which would
  // skip leading blanks and stop quietly at the first bad character; that is why the call below
  // needs no end pointer.
  bool digits = !text.empty();
  for (size_t i = 0; i < text.size(); ++i) {
    bool sign = (i == 0 && (text[i] == '-' || text[i] == '+') && text.size() > 1);
    digits = digits && (sign || std::isdigit(static_cast<unsigned char>(text[i])) != 0);
  }
  if (!digits) {
    if (problem != nullptr) *problem = "'" + text + "' is neither system, vendor nor a number";
    return std::nullopt;
  }
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would refuse
  // a good number.
  errno = 0;
  long long number = std::strtoll(text.c_str(), nullptr, /*base=*/10);
  // Two limits are tested: ERANGE for a number too big for long long, and the int bounds for one
  // that fits there but not in the request. 2147483648 is read without error and is refused by the
  // second test, since INT_MAX is 2147483647.
  if (errno == ERANGE || number < INT_MIN || number > INT_MAX) {
    if (problem != nullptr) {
      *problem = "'" + text + "' is out of range: the data source type is a 32-bit number, from " +
                 std::to_string(INT_MIN) + " to " + std::to_string(INT_MAX);
    }
    return std::nullopt;
  }
  return static_cast<int>(number);
}

// A check returns the text of the problem, and an empty string means that the value is good. The
// parsed number is dropped here; StoreDataSource parses the text again.
std::string CheckDataSource(const std::string& text) {
  std::string problem;
  ParseDataSource(text, &problem);
  return problem;
}

std::string CheckProp(const std::string& text) {
#ifndef VELTOCUST_HOST_PROPERTIES
  // On a device property_set is the platform's own: the tool must not
  // change the device's real properties as a side effect of a question.
  (void)text;
  return "--prop sets the host's stand-in properties, which a device build does not have (use setprop there)";
#else
  // The first equals sign splits the text, so a value may hold more of them: "a.b=c=d" sets a.b to
  // "c=d". The value may be empty, the key may not.
  size_t equals = text.find('=');
  if (equals == std::string::npos || equals == 0) return "'" + text + "' is not KEY=VALUE";
  size_t valueBytes = text.size() - equals - 1;
  // PROPERTY_VALUE_MAX counts the terminating zero, so a value of exactly that many bytes is
  // already one too long; hence the comparison with >= and the - 1 in the message.
  if (valueBytes >= PROPERTY_VALUE_MAX) {
    return "the value of " + text.substr(0, equals) + " has " + std::to_string(valueBytes) + " bytes, at most " +
           std::to_string(PROPERTY_VALUE_MAX - 1) + " fit";
  }
  return std::string();
#endif
}

// TARGET=SOURCE: TARGET absolute and normal, not / itself; SOURCE not empty.
std::string CheckMount(const std::string& text, const char* shape) {
  // The second test catches an equals sign at the very end, which means an empty source:
  // "/vendor=" is refused. shape is just the wording for the message, so that maps and images can
  // share the rules.
  size_t equals = text.find('=');
  if (equals == std::string::npos || equals + 1 == text.size()) return "'" + text + "' is not " + shape;
  std::string target = text.substr(0, equals);
  if (target.empty() || target[0] != '/') return "'" + target + "' is not an absolute path";
  // The leading slash is known by now, so a target made of slashes alone, "/" or "///", names the
  // root.
  bool onlySlashes = target.find_first_not_of('/') == std::string::npos;
  if (onlySlashes) return "a map of / itself: use --root DIR for that";
  size_t start = 0;
  while (start < target.size()) {
    // find gives npos for the last component, and min turns that into the end of the text. Empty
    // components, from a doubled or trailing slash, pass here; NormalTarget is what drops them.
    size_t end = std::min(target.find('/', start), target.size());
    std::string component = target.substr(start, end - start);
    // NormalTarget does not resolve these two names. They are refused here so that two targets for
    // the same place cannot differ by a "..", and no target can climb to another place than it
    // names.
    if (component == "." || component == "..") return "'" + target + "' holds '" + component + "'";
    start = end + 1;
  }
  return std::string();
}

std::string CheckMap(const std::string& text) { return CheckMount(text, "TARGET=DIR"); }

std::string CheckImage(const std::string& text) {
  // The empty text has to be caught first: IsSuperImageOption answers true for it, and it would
  // then pass as a file name.
  if (text.empty()) return "'' is not TARGET=FILE or FILE";
  // A super image is given as a bare file name, so there is no target to check. Whether the file
  // exists or holds an image is not looked at here.
  return IsSuperImageOption(text) ? std::string() : CheckMount(text, "TARGET=FILE");
}

// The completions offer these lists. ValuesNotNamingTheirWords compares each one, order included,
// with the value text of its option, so a word added here must also go into "system|vendor|N",
// "a|b" or "auto|always|never" below, or GeneratedDoc throws.
std::vector<std::string> DataSourceWords() { return {"system", "vendor"}; }
std::vector<std::string> SlotWords() { return {"a", "b"}; }
std::vector<std::string> ColorWords() { return {"auto", "always", "never"}; }

void StoreDataSource(Request& request, const GivenOption& given) {
  // The text is parsed again, this time without asking for a message; CheckDataSource is the one
  // that words the problem.
  request.dataSource = ParseDataSource(given.value, nullptr);
}
void StoreProps(Request& request, const GivenOption& given) {
  for (const std::string& text : given.values) {
    // The split is at the first equals sign, as in CheckProp, and counts on there being one.
    // Without it npos + 1 would wrap to 0 and the whole text would be stored as both key and
    // value. The pairs keep the order given, and a repeated key is kept as a further pair.
    size_t equals = text.find('=');
    request.props.emplace_back(text.substr(0, equals), text.substr(equals + 1));
  }
}
// Every one, in order; root is the last, the one view's of a command that
// takes one (the command line refuses a second). compare's views are the
// command line's own (Request::views).
void StoreRoots(Request& request, const GivenOption& given) {
  request.roots = given.values;
  // With no --root given, request.root keeps the value it had.
  if (!given.values.empty()) request.root = given.values.back();
}
void StoreSlot(Request& request, const GivenOption& given) { request.slot = given.value; }
void StoreVerbose(Request& request, const GivenOption& given) { request.verbose = given.count; }
void StoreNoPager(Request& request, const GivenOption& given) { request.noPager = given.flag; }
// --json is --format json.
void StoreJson(Request& request, const GivenOption& given) {
  // The format is touched just when the flag is set, so this store does not wipe out a format that
  // is already in the request.
  request.json = given.flag;
  if (request.json) request.format = "json";
}
void StoreColor(Request& request, const GivenOption& given) { request.colorMode = given.value; }

// The fields are filled by position: the names, the value, the two texts, the arity, then store,
// check, words, shape, commaList and shapesList. A null value makes the option a flag. The manual
// text goes into the man page as it stands, so it has to begin with a tab and carry its own line
// breaks. shapesList makes the bash completion pass the option on when it asks the tool for the
// directories.
constexpr OptionInfo kDataSource = {
    nullptr, "--data-source", "system|vendor|N",
    "The process-wide data source type to set first: system (0), vendor (1) or any 32-bit number, which the "
    "library treats as system.",
    "\tThe process-wide data source type to set first: system (0), vendor (1)\n"
    "\tor any 32-bit number, which the library treats as system.",
    OptionArity::kLast, StoreDataSource, CheckDataSource, DataSourceWords, ValueShape::kAny, /*commaList=*/false,
    /*shapesList=*/true};
constexpr OptionInfo kProp = {
    nullptr, "--prop", "KEY=VALUE",
    "Set a system property of the host stand-in first; repeat the option for more; an empty VALUE unsets it.",
    "\tSet a system property of the host stand-in first; repeat the option for\n"
    "\tmore; an empty _VALUE_ unsets it. A device build refuses it.",
    OptionArity::kEach, StoreProps, CheckProp};
// kDirectory makes both shells offer folders for the value. The bash path completion handles this
// option separately from the others that shape the list, because it needs the folder itself as a
// prefix.
constexpr OptionInfo kRoot = {
    nullptr, "--root", "DIR",
    "Ask about the unpacked device image in DIR: the question runs in a sandbox whose root is DIR, read-only. "
    "Nothing in DIR is ever run. It starts a view, as --image FILE of a super image does: compare takes two "
    "views, report one or two, every other command one.",
    "\tAsk about the unpacked device image in _DIR_: the question runs in a\n"
    "\tsandbox whose root is _DIR_, read-only. It starts a view, as *--image*\n"
    "\t_FILE_ of a super image does, and each *--map*, *--image* _TARGET_=_FILE_\n"
    "\tand *--slot* after it belongs to that view, until the next view starts.\n"
    "\t*compare* takes two views: *--root* _B_ *--root* _B_ *--map*\n"
    "\t/data/cota=_PKG_ compares build _B_ without and with a COTA package,\n"
    "\tand *--root* _OUT_ *--image* _OUT_/super.img a staging tree with the\n"
    "\tsuper image made from it; there, an option before the first view is\n"
    "\trefused, since it would belong to neither. *report* takes one view, or\n"
    "\ttwo as *compare* does for the page of the change. Every other command\n"
    "\ttakes one view, whose options may stand in any order.",
    OptionArity::kEach, StoreRoots, /*check=*/nullptr, /*words=*/nullptr, ValueShape::kDirectory, /*commaList=*/false,
    /*shapesList=*/true};
// Maps and images go into the request in the order given, with the view
// each follows: the command line puts them there itself.
constexpr OptionInfo kMap = {
    nullptr, "--map", "TARGET=DIR",
    "Show the folder DIR at TARGET (such as /vendor) in the view the library sees, over --root DIR, or without "
    "--root in a view that holds only the maps and images (--root / adds this machine's own root); repeat the "
    "option for more; a later map of the same TARGET wins, and maps may nest. "
    "For compare, a map or image belongs to the view it follows, started by a --root or by a super image. "
    "Nothing in DIR is ever run.",
    "\tShow the folder _DIR_ at _TARGET_ (such as _/vendor_) in the view the\n"
    "\tlibrary sees, over *--root* _DIR_; repeat the option for more. A later\n"
    "\tmap of the same _TARGET_ wins, and maps may nest. Without *--root*, maps\n"
    "\tand images lie in an empty view that holds nothing of this machine;\n"
    "\t*--root /* puts this machine's own root under them.",
    OptionArity::kEach, /*store=*/nullptr, CheckMap, /*words=*/nullptr, ValueShape::kAny, /*commaList=*/false,
    /*shapesList=*/true};
// The manual text holds two entries. ManHead writes the head for the TARGET=FILE form, and the
// second head, for a bare FILE, is part of the text. If the option is renamed, that inner head and
// the references in the other texts have to be changed by hand.
constexpr OptionInfo kImage = {
    nullptr, "--image", "TARGET=FILE",
    "Show the partition image FILE at TARGET, as --map shows a folder: ext4 or EROFS, raw or Android sparse, "
    "told apart by their magic numbers. It is extracted once, by Debian's own tools in a sandbox, into "
    "$XDG_CACHE_HOME/veltocust; later questions reuse it (a question about one path reads only what it needs "
    "of the image, and keeps a memo of what it read there). Without TARGET, FILE is a super image (super.img, "
    "raw or sparse): its system partition is the view's root, and vendor, odm, product, system_ext, "
    "vendor_dlkm and odm_dlkm go to /NAME; later --map and --image options still win. It starts a view, as "
    "--root does: compare --image OLD --image NEW compares two super images.",
    "\tShow the partition image _FILE_ at _TARGET_, as *--map* shows a folder:\n"
    "\text4 or EROFS, raw or Android sparse, told apart by their magic numbers.\n"
    "\tIt is extracted once into the cache, and later questions reuse it. The\n"
    "\tcache must belong to the caller and be writable by nobody else. An\n"
    "\textraction stops past 250,000 files (*VELTOCUST_IMAGE_MAX_FILES* sets\n"
    "\tanother bound), past four times the raw image and 1 GiB more, or before\n"
    "\tthe cache's file system falls under a reserve of its free space or its\n"
    "\tfree inodes (a twentieth of each; at least 16 MiB and 1024 inodes). A\n"
    "\tquestion about one path (*dirs*, *find*, *find-all*, *explain*, *cat*,\n"
    "\t*download*) about raw ext4 images not in the cache yet (with *--root* and\n"
    "\t*--map* folders or none, no mount point inside another's) reads only the\n"
    "\tentries it needs of them instead, and keeps only a memo of what it\n"
    "\tread (the cache entry _KEY-memo_), from which the same question asked\n"
    "\tagain is answered: the answer is the extraction's, and *-v* says \"read\n"
    "\tin part\" (and \"recalled from its memo in the cache\"). Every other\n"
    "\tquestion extracts.\n"
    "\n"
    "*--image* _FILE_\n"
    "\tWithout _TARGET_, _FILE_ is a super image of dynamic partitions\n"
    "\t(_super.img_, raw or Android sparse, told by the geometry magic\n"
    "\t0x616c4467 at byte 4096): its _system_ partition becomes the view's\n"
    "\troot, and _vendor_, _odm_, _product_, _system_ext_, _vendor_dlkm_ and\n"
    "\t_odm_dlkm_ go to _/NAME_; a partition of another name is listed by *-v*\n"
    "\tand left out. Each is then extracted as a partition image is. A later\n"
    "\t*--map* or *--image* of the same place still wins. It starts a view of\n"
    "\tits own, as *--root* does, so it takes no *--root*: *compare* *--image*\n"
    "\t_OLD_ *--image* _NEW_ compares two super images, and *--image* _FILE_\n"
    "\t*--slot* a *--image* _FILE_ *--slot* b the two slots of one.",
    OptionArity::kEach, /*store=*/nullptr, CheckImage, /*words=*/nullptr, ValueShape::kFile};
// StoreSlot copies the text as it was given. The letters a and b come from SlotWords, which has to
// agree with the value written here.
constexpr OptionInfo kSlot = {
    nullptr, "--slot", "a|b",
    "The slot of the super image whose partitions are shown; by default the one whose partitions have "
    "extents, or a. For compare, of the super image it follows.",
    "\tThe slot of the super image whose partitions (_NAME_a_ or _NAME_b_) are\n"
    "\tshown; by default the one whose partitions have extents, or _a_. For\n"
    "\t*compare*, the slot of the super image it follows, in that view alone.",
    OptionArity::kLast, StoreSlot, /*check=*/nullptr, SlotWords};
// With kCount the option may be repeated, and the count is what StoreVerbose keeps, since -vv asks
// for more than -v. In zsh it becomes '*'{-v,--verbose} followed by its description, so it is
// offered again after the first use.
constexpr OptionInfo kVerbose = {
    "-v", "--verbose", nullptr,
    "Show on stderr where each mount point of the view comes from, and one line for each library call: its "
    "name, its arguments and the lines it logged, repeats folded. Twice (-vv): every line the library logs, "
    "as it logs it.",
    "\tShow on stderr, escaped, where each mount point of the view comes from,\n"
    "\tthen one line for each library call the answer makes: its name, its\n"
    "\targuments and the lines it logged (a line logged several times is shown\n"
    "\tonce with its count), and consecutive calls that logged the same\n"
    "\tlines folded into one. Given twice (*-vv*), every line the library\n"
    "\tlogs, as it logs it.",
    OptionArity::kCount, StoreVerbose};
constexpr OptionInfo kNoPager = {
    nullptr, "--no-pager", nullptr,
    "Never page the answer. Otherwise an answer longer than the terminal goes through $VELTOCUST_PAGER, else "
    "$PAGER, else less -FRX, as git's does.",
    "\tNever page the answer. Otherwise, when stdout is a terminal and the\n"
    "\tanswer is longer than the terminal, it goes through a pager as git's\n"
    "\tdoes: *$VELTOCUST_PAGER*, else *$PAGER*, else *less -FRX* (with *LESS*\n"
    "\tset to FRX when it is unset); an empty value or _cat_ means none. The\n"
    "\tcolour is chosen for the terminal before paging, so it survives the\n"
    "\tpager.",
    OptionArity::kFlag, StoreNoPager};
// The four backslashes in the manual text become two in the string, and scdoc turns those into the
// one that the page shows.
constexpr OptionInfo kJson = {
    nullptr, "--json", nullptr, "Answer in JSON.",
    "\tAnswer in JSON, valid for any bytes: bytes that are not UTF-8 become\n"
    "\tU+FFFD (lint's paths then keep their bytes in a *path_base64* field).\n"
    "\tLayout characters and a structural ':' or '#' are \\\\u escapes.",
    OptionArity::kFlag, StoreJson};
constexpr OptionInfo kColor = {
    nullptr, "--color", "auto|always|never",
    "Colour the text answer: auto (the default) only on a terminal and when NO_COLOR is not set; never in JSON.",
    "\tColour the text answer: the copy that takes effect green, the copies it\n"
    "\thides dimmed, lint's errors red. *auto*, the default, colours only a\n"
    "\tterminal, and not when *NO_COLOR* is set. Never in JSON.",
    OptionArity::kLast, StoreColor, /*check=*/nullptr, ColorWords};
// Help and the version are answered from a first look at the words, before the parse.
// DEVICEPATH=HOSTDIR: DEVICEPATH absolute and normal (/ too: a super
// image's system partition lies there); HOSTDIR not empty.
std::string CheckSourceMap(const std::string& text) {
  // The rules are those of CheckMount but for one: a target of / is accepted. "/=out" has the
  // target "/", whose components are all empty, so nothing is refused.
  size_t equals = text.find('=');
  if (equals == std::string::npos || equals + 1 == text.size()) return "'" + text + "' is not DEVICEPATH=HOSTDIR";
  std::string target = text.substr(0, equals);
  if (target.empty() || target[0] != '/') return "'" + target + "' is not an absolute path";
  for (const std::string& component : Split(target, '/')) {
    if (component == "." || component == "..") return "'" + target + "' holds '" + component + "'";
  }
  return std::string();
}

// Source maps go into the request in the order given, with the view each
// follows, as maps and images do: the command line puts them there itself.
constexpr OptionInfo kSourceMap = {
    nullptr, "--source-map", "DEVICEPATH=HOSTDIR",
    "Name the folder HOSTDIR of this machine that the part of the view at DEVICEPATH was built from (a staging "
    "tree, such as out/target/product/NAME/vendor for --image /vendor=vendor.img); repeat the option for more. "
    "lint's findings and report's cells in that part name the file there where it holds the same bytes as the "
    "view's copy, and say so where it does not. Only read, never followed outside HOSTDIR.",
    "\tName the folder _HOSTDIR_ of this machine that the part of the view at\n"
    "\t_DEVICEPATH_ was built from: a staging tree, such as\n"
    "\t_out/target/product/NAME/vendor_ for *--image* /vendor=_vendor.img_.\n"
    "\tRepeat the option for more; the deepest _DEVICEPATH_ that holds a path\n"
    "\twins, and of the same one the later. It belongs to the view it follows.\n"
    "\tIn that part, each finding of *lint* names _HOSTDIR_'s file (SARIF:\n"
    "\trelative to the _uriBaseId_ _SRCROOT_) where it holds the same bytes as\n"
    "\tthe view's copy, compared byte for byte (a link: the same target; a\n"
    "\tfolder: a folder); otherwise the finding stays on the image and says\n"
    "\twhy. *report*'s slots name the folder there. _HOSTDIR_ is read on this\n"
    "\tmachine, and a link in it is never followed outside it.",
    OptionArity::kEach, /*store=*/nullptr, CheckSourceMap, /*words=*/nullptr, ValueShape::kAny, /*commaList=*/false,
    /*shapesList=*/true};
// With no store function this entry puts nothing into the request itself, as with --map, --image
// and --source-map, whose place depends on the view they follow.
constexpr OptionInfo kSourceRoot = {
    nullptr, "--source-root", "DIR",
    "With --image FILE of a super image: each partition NAME was built from the folder DIR/NAME (the staging tree "
    "out/target/product/NAME holds system, vendor, odm, product, system_ext...), as --source-map gives it; a "
    "partition with no folder there stays on the image.",
    "\tWith *--image* _FILE_ of a super image: each of its partitions _NAME_\n"
    "\t(system, vendor, odm, product, system_ext, vendor_dlkm, odm_dlkm) was\n"
    "\tbuilt from the folder _DIR_/_NAME_, whose top is the top of the\n"
    "\tpartition, as *--source-map* gives it (the staging tree\n"
    "\t_out/target/product/NAME_ holds them so). A partition with no folder\n"
    "\t_DIR_/_NAME_ stays on the image, as without the option; a\n"
    "\t*--source-map* of a path in the partition wins over it.",
    OptionArity::kEach, /*store=*/nullptr, /*check=*/nullptr, /*words=*/nullptr, ValueShape::kDirectory,
    /*commaList=*/false, /*shapesList=*/true};
// No store function is needed, since the answer is given before any value would be stored. The
// completions and the man page recognise this option and --version by their addresses, not by
// their names.
constexpr OptionInfo kHelp = {
    "-h", "--help", nullptr, "Print this help and exit.",
    "\tPrint the help of the tool, or of the command given, and exit.",
    OptionArity::kFlag, nullptr};
constexpr OptionInfo kVersion = {nullptr, "--version", nullptr, "Print the version and exit.",
                                 "\tPrint the version and exit.", OptionArity::kFlag, nullptr};

// The order here is the order in the completions and the man page. A new global option takes
// effect by being added to this list; the table holds pointers, so the same object is seen through
// the accessors below. --print-doc is not in it, and so it is not offered or documented with the
// others.
constexpr const OptionInfo* kGlobalOptions[] = {&kDataSource, &kProp,  &kRoot,  &kMap,  &kImage, &kSlot, &kSourceMap, &kSourceRoot,
                                                &kVerbose,    &kNoPager, &kJson, &kColor, &kHelp,  &kVersion};

struct OperandInfo {
  std::string_view name;
  const char* help;
};

// The names must match the operands of the command table letter for letter. One written in lower
// case, such as clean, is a word to type as it is. Gist shortens the text for zsh, so the first
// clause should stand by itself.
constexpr OperandInfo kOperands[] = {
    {"PATH", "Path relative to the configuration directories, e.g. xml/example.xml."},
    {"VERDIR", "Folder, below each candidate directory, that holds version.txt."},
    {"RELPATH", "Path of the file below each candidate directory."},
    {"clean", "The word clean: remove the cache."},
    {"SUBDIR", "A folder below the configuration directories, e.g. xml: only the paths below it."},
};

}  // namespace

OptionList GlobalOptions() { return ListOf(kGlobalOptions); }
// The accessors return the objects themselves, not copies: callers compare addresses to tell which
// option they hold, as EndsTheLine and BashConfigPaths do. A copy of kRoot would no longer be
// equal to RootOption().
const OptionInfo& RootOption() { return kRoot; }
const OptionInfo& MapOption() { return kMap; }
const OptionInfo& ImageOption() { return kImage; }
const OptionInfo& SlotOption() { return kSlot; }
const OptionInfo& SourceMapOption() { return kSourceMap; }
const OptionInfo& SourceRootOption() { return kSourceRoot; }
const OptionInfo& HelpOption() { return kHelp; }
const OptionInfo& VersionOption() { return kVersion; }
const OptionInfo& NoPagerOption() { return kNoPager; }

// The whole word has to match. A word such as "--root=out" is not equal to "--root", so the value
// must be split off before the lookup.
bool HasName(const OptionInfo& option, std::string_view name) {
  return name == option.longName || (option.shortName != nullptr && name == option.shortName);
}

const OptionInfo* FindIn(OptionList options, std::string_view name) {
  for (const OptionInfo* option : options) {
    if (HasName(*option, name)) return option;
  }
  return nullptr;
}

// This looks for the same object, not the same name: two commands may each have an option called
// --explain that differs in meaning, and one must not pass for the other.
bool Holds(OptionList options, const OptionInfo* option) {
  return std::find(options.begin(), options.end(), option) != options.end();
}

const OptionInfo* FindOption(const CommandTable& commands, std::string_view name, std::string_view command) {
  // A global option wins over anything a command defines, so a command's own option must not reuse
  // a global name, or it would not be found by it.
  if (const OptionInfo* global = FindIn(GlobalOptions(), name)) return global;
  const CommandInfo* named = commands.Find(command);
  // The command's own meaning comes before that of other commands. An unknown or empty command has
  // no entry in the table, and the search moves straight on.
  if (const OptionInfo* own = named != nullptr ? FindIn(named->options, name) : nullptr) return own;
  // The last resort finds an option that belongs to some other command, the first in table order.
  // A caller that needs to know whether the named command takes it must still test that, for
  // example with Holds.
  for (const CommandInfo& info : commands) {
    if (const OptionInfo* other = FindIn(info.options, name)) return other;
  }
  return nullptr;
}

std::vector<const OptionInfo*> OptionsKnownTo(const CommandTable& commands, std::string_view command) {
  std::vector<const OptionInfo*> known;
  auto add = [&known](OptionList options) {
    for (const OptionInfo* option : options) {
      // Names are compared here, not addresses, so the first option added under a long name hides
      // later ones. That makes the order of the add calls below the order of precedence.
      bool named = std::any_of(known.begin(), known.end(), [option](const OptionInfo* other) {
        return std::string_view(other->longName) == option->longName;
      });
      if (!named) known.push_back(option);
    }
  };
  add(GlobalOptions());
  // The named command's options go in ahead of the rest, so that its meaning of a shared name is
  // the one kept. The loop after it meets them again and skips them, since their names are already
  // known.
  if (const CommandInfo* named = commands.Find(command)) add(named->options);
  for (const CommandInfo& info : commands) add(info.options);
  return known;
}

std::vector<const OptionInfo*> EveryOption(const CommandTable& commands) {
  // The begin and the end come from two separate calls, so both lists must refer to the same
  // kGlobalOptions array. If GlobalOptions ever returned a copy of the pointers, this range would
  // be invalid.
  std::vector<const OptionInfo*> every(GlobalOptions().begin(), GlobalOptions().end());
  for (const CommandInfo& info : commands) {
    for (const OptionInfo* option : info.options) {
      // Options are compared by address here, unlike in OptionsKnownTo: two different options of
      // the same name are both kept, as the man page needs an entry for each, while one shared by
      // several commands appears once.
      if (std::find(every.begin(), every.end(), option) == every.end()) every.push_back(option);
    }
  }
  return every;
}

std::vector<std::string> CommandsTaking(const CommandTable& commands, const OptionInfo& option) {
  std::vector<std::string> names;
  for (const CommandInfo& info : commands) {
    if (Holds(info.options, &option)) names.push_back(info.name);
  }
  if (option.namedOrder != nullptr) {
    std::vector<std::string> order = SplitWords(option.namedOrder);
    // A name missing from namedOrder gets the position past the end, so such commands come after
    // the named ones. With the order "lint cat" and the names cat, dirs and lint, the positions
    // are 1, 2 and 0, and the result is lint, cat, dirs. The stable sort keeps the unnamed ones in
    // table order.
    auto place = [&order](const std::string& name) { return std::find(order.begin(), order.end(), name) - order.begin(); };
    std::stable_sort(names.begin(), names.end(),
                     [&place](const std::string& a, const std::string& b) { return place(a) < place(b); });
  }
  return names;
}

bool IsSuperImageOption(const std::string& text) {
  // A partition image needs both a leading slash and an equals sign. "super.img" and
  // "/out/super.img" are super images, "/vendor=vendor.img" is not. A relative "vendor=x.img"
  // counts as a file name, equals sign and all, and so do paths that merely contain one.
  return text.empty() || text[0] != '/' || text.find('=') == std::string::npos;
}

// The components are put together again with one slash before each: "//vendor/etc/" becomes
// "/vendor/etc". The root gives an empty string, and a relative "vendor" gains a leading slash.
// "." and ".." are kept as they are, so a target should have passed its check first.
std::string NormalTarget(const std::string& target) {
  std::string normal;
  size_t start = 0;
  while (start < target.size()) {
    size_t end = std::min(target.find('/', start), target.size());
    // Two slashes in a row, or the leading one, give an empty component with end equal to start,
    // which is skipped.
    if (end > start) normal += "/" + target.substr(start, end - start);
    start = end + 1;
  }
  return normal;
}

const char* OperandHelp(std::string_view operand) {
  for (const OperandInfo& info : kOperands) {
    if (info.name == operand) return info.help;
  }
  // An unknown operand gives an empty text and not a null pointer, because ZshOperands builds a
  // string from the result without a test.
  return "";
}

}  // namespace vctool
