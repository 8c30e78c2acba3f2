/*
 * Turns the words of argv into a filled Request, a text to print (help or the version) or a usage
 * error with its status. ParseCommandLine first scans the words lightly, which settles help, the
 * version and an unknown command before CLI11 is set up. CLI11 then parses into Request and
 * RawOptions, with the Check functions as validators: an empty string accepts a value, other text
 * is the complaint. Rules that span several options are tested after the parse. FillRequest comes
 * last and converts the raw texts without testing them again, so it depends on the validators
 * having passed them.
 */
#include "cli/command_line.h"

#include <cutils/properties.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/options.h"
#include "output/colour.h"
#include "output/text.h"

namespace vctool {
namespace {

// Wrapped by both help texts. Wrap splits at blanks only, so the text must hold no line breaks of
// its own.
constexpr const char* kExitStatusText =
    "Exit status: 0 done (found), 1 not found, 2 usage error or a problem with --root or its sandbox, "
    "3 the library gave no answer, 4 the answer could not be written.";

// ---- A first look at the words, before the parse proper ----

// Where the command is, and whether help or the version was asked for:
// help must come before the check for a missing operand, and an unknown
// command is an error even with --help.
struct FirstLook {
  // Stays empty when there is no such word; the parse proper then reports the missing command.
  std::string command;  // the first word that is not an option or an option's value
  bool help = false;
  bool version = false;
  bool noPager = false;  // help and the version are paged too
  // -1 when there is none, which makes IsAfterDoubleDash answer false for every word.
  int doubleDash = -1;  // the index of "--", after which every word is an operand
};

// Reports no errors itself: a word it does not know is passed over and left for CLI11 to complain
// about.
FirstLook LookAtWords(int argc, char** argv) {
  FirstLook look;
  for (int i = 1; i < argc; ++i) {
    std::string_view word = argv[i];
    if (word == "--") {
      look.doubleDash = i;
      // With no command so far, the word after "--" is taken for it, so "-- dirs" still names
      // dirs.
      if (look.command.empty() && i + 1 < argc) look.command = argv[i + 1];
      break;
    }
    if (word.size() > 2 && word.substr(0, 2) == "--") {
      // Without a '=' find gives npos and substr keeps the whole word, so "--root" and "--root=/x"
      // both give "--root".
      std::string_view name = word.substr(0, word.find('='));
      if (name == "--help") look.help = true;
      if (name == "--version") look.version = true;
      if (name == "--no-pager") look.noPager = true;
      const OptionInfo* option = FindOption(name, look.command);
      // Equal sizes mean that the word held no '=', so the value is the next word. It has to be
      // skipped, or "--root image dirs" would take "image" for the command.
      if (option != nullptr && option->value != nullptr && name.size() == word.size()) ++i;  // its value
      continue;
    }
    if (word.size() > 1 && word[0] == '-') {
      look.help = look.help || word.find('h') != std::string_view::npos;
      continue;
    }
    if (look.command.empty()) look.command = std::string(word);
  }
  return look;
}

// ---- Values ----

// "system", "vendor" or a whole decimal number that fits in 32 bits.
std::optional<int> ParseDataSource(const std::string& text, std::string* problem) {
  if (text == "system") return 0;
  if (text == "vendor") return 1;
  // Every character is tested because strtoll alone is too lenient: it skips leading blanks and
  // stops quietly at "12x". A sign counts only in first place with something after it, so "+5"
  // passes while "-" and "--5" do not.
  bool digits = !text.empty();
  for (size_t i = 0; i < text.size(); ++i) {
    bool sign = (i == 0 && (text[i] == '-' || text[i] == '+') && text.size() > 1);
    digits = digits && (sign || std::isdigit(static_cast<unsigned char>(text[i])) != 0);
  }
  if (!digits) {
    if (problem != nullptr) *problem = "'" + text + "' is neither system, vendor nor a number";
    return std::nullopt;
  }
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise refuse a good number. The int range is tested before the narrowing cast: 2147483648
  // fits a long long and is refused here.
  errno = 0;
  long long number = std::strtoll(text.c_str(), nullptr, /*base=*/10);
  if (errno == ERANGE || number < INT_MIN || number > INT_MAX) {
    if (problem != nullptr) {
      *problem = "'" + text + "' is out of range: the data source type is a 32-bit number, from " +
                 std::to_string(INT_MIN) + " to " + std::to_string(INT_MAX);
    }
    return std::nullopt;
  }
  return static_cast<int>(number);
}

// Gives ParseDataSource the shape of a CLI11 validator: the number is dropped and only the
// complaint is returned. FillRequest parses the same text again for the number.
std::string CheckDataSource(const std::string& text) {
  std::string problem;
  ParseDataSource(text, &problem);
  return problem;
}

// The validator of --prop. Without VELTOCUST_HOST_PROPERTIES it refuses every value, so
// FillRequest has no properties to hand on in such a build.
std::string CheckProp(const std::string& text) {
#ifndef VELTOCUST_HOST_PROPERTIES
  // On a device property_set is the platform's own: the tool must not
  // change the device's real properties as a side effect of a question.
  (void)text;
  return "--prop sets the host's stand-in properties, which a device build does not have (use setprop there)";
#else
  size_t equals = text.find('=');
  // The first '=' is the divider, so "a=b=c" is key a with value "b=c". An empty value is allowed,
  // an empty key is not.
  if (equals == std::string::npos || equals == 0) return "'" + text + "' is not KEY=VALUE";
  // PROPERTY_VALUE_MAX counts the terminating zero, hence >= below. For "key=abc" the '=' is at 3,
  // and 7 - 3 - 1 leaves 3 bytes.
  size_t valueBytes = text.size() - equals - 1;
  if (valueBytes >= PROPERTY_VALUE_MAX) {
    return "the value of " + text.substr(0, equals) + " has " + std::to_string(valueBytes) + " bytes, at most " +
           std::to_string(PROPERTY_VALUE_MAX - 1) + " fit";
  }
  return std::string();
#endif
}

// TARGET=SOURCE: TARGET absolute and normal, not / itself; SOURCE not empty.
std::string CheckMount(const std::string& text, const char* shape) {
  size_t equals = text.find('=');
  if (equals == std::string::npos || equals + 1 == text.size()) return "'" + text + "' is not " + shape;
  std::string target = text.substr(0, equals);
  if (target.empty() || target[0] != '/') return "'" + target + "' is not an absolute path";
  // Catches "//" as well as "/": NormalTarget would reduce both to an empty string, which is the
  // target that FillRequest gives to a super image.
  bool onlySlashes = target.find_first_not_of('/') == std::string::npos;
  if (onlySlashes) return "a map of / itself: use --root DIR for that";
  // Components are compared whole, so "/a..b" passes and "/data/../x" does not. Doubled slashes
  // give empty components, which pass here and are dropped by NormalTarget. std::min turns npos
  // into the size, so the last component is tested too.
  size_t start = 0;
  while (start < target.size()) {
    size_t end = std::min(target.find('/', start), target.size());
    std::string component = target.substr(start, end - start);
    if (component == "." || component == "..") return "'" + target + "' holds '" + component + "'";
    start = end + 1;
  }
  return std::string();
}

std::string CheckMap(const std::string& text) { return CheckMount(text, "TARGET=DIR"); }
// --image FILE, without a TARGET: a super image, whose partitions find their
// own mount points. TARGET=FILE is told by its absolute TARGET.
bool IsSuperImageOption(const std::string& text) { return text.empty() || text[0] != '/' || text.find('=') == std::string::npos; }
// The empty text is refused first because IsSuperImageOption counts it as a super image. A
// relative name with a '=' in it, such as "out/a=b.img", is a super image too; only an absolute
// text with a '=' goes on to CheckMount.
std::string CheckImage(const std::string& text) {
  if (text.empty()) return "'' is not TARGET=FILE or FILE";
  return IsSuperImageOption(text) ? std::string() : CheckMount(text, "TARGET=FILE");
}

// "/data//cota/" -> "/data/cota"
std::string NormalTarget(const std::string& target) {
  // Each nonempty component is added with one slash before it, so different spellings of one
  // target become the same string. "." and ".." need no handling, as CheckMount has refused them.
  std::string normal;
  size_t start = 0;
  while (start < target.size()) {
    size_t end = std::min(target.find('/', start), target.size());
    if (end > start) normal += "/" + target.substr(start, end - start);
    start = end + 1;
  }
  return normal;
}

bool Holds(const std::vector<std::string_view>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The accepted words come from the tables, but the message spells them out by hand: a new severity
// has to be added to both.
std::string CheckFailLevel(const std::vector<std::string_view>& severities, const std::string& text) {
  if (Holds(severities, text)) return std::string();
  return "'" + text + "' is not error, warning or note";
}

// Serves both --ignore and lint's --explain, so the two accept the same ids.
std::string CheckCheckId(const std::vector<std::string_view>& checkIds, const std::string& text) {
  if (Holds(checkIds, text)) return std::string();
  std::string ids;
  for (std::string_view id : checkIds) ids += " " + std::string(id);
  return "'" + text + "' is not a check of lint; its checks are" + ids;
}

std::string CheckFormat(const std::string& text) {
  if (text == "text" || text == "gcc" || text == "json" || text == "sarif") return std::string();
  return "'" + text + "' is not text, gcc, json or sarif";
}

// delta --type: kinds separated by commas.
constexpr const char* kDeltaKinds[] = {"overridden", "identical", "shadowed", "dangling", "too-long"};

// Keeps empty parts and returns at least one: "a,,b" gives "a", "" and "b". CheckKinds relies on
// this to refuse a doubled or trailing comma.
std::vector<std::string> SplitAtCommas(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    parts.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return parts;
    start = comma + 1;
  }
}

// Stops at the first kind that is not in kDeltaKinds, an empty one included, so "identical," is
// refused. The message repeats the list by hand and has to change with it.
std::string CheckKinds(const std::string& text) {
  for (const std::string& kind : SplitAtCommas(text)) {
    if (std::find(std::begin(kDeltaKinds), std::end(kDeltaKinds), kind) == std::end(kDeltaKinds)) {
      return "'" + kind + "' is not overridden, identical, shadowed, dangling or too-long";
    }
  }
  return std::string();
}

// SUBDIR: relative, below the directories, never above them.
std::string CheckSubdir(const std::string& text) {
  // Only a component that is exactly ".." is refused; "a..b" passes. A leading slash is no error
  // either: the empty component before it passes here and NormalSubdir drops it, so "/xml" ends up
  // as "xml".
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = std::min(text.find('/', start), text.size());
    if (text.compare(start, end - start, "..") == 0) return "'" + text + "' holds '..': SUBDIR lies below the directories";
    start = end + 1;
  }
  return std::string();
}

// "xml//apn/./" -> "xml/apn"
std::string NormalSubdir(const std::string& text) {
  // A slash is added only between components, so the result is relative and has no trailing slash.
  // "." or "/" alone gives an empty string.
  std::string normal;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = std::min(text.find('/', start), text.size());
    std::string component = text.substr(start, end - start);
    if (!component.empty() && component != ".") normal += (normal.empty() ? "" : "/") + component;
    start = end + 1;
  }
  return normal;
}

// compare asks two views: two --root, or one view (a --root, or none) and
// the same with --policy-file.
std::string CheckCompareViews(const std::string& command, size_t roots, bool policyFile) {
  // The roots are counted as given, so naming the same directory twice still makes two views.
  if (command != "compare") return std::string();
  if (policyFile && roots > 1) return "compare takes --policy-file with one view: at most one --root";
  if (!policyFile && roots != 2) return "compare needs two views: --root A --root B, or --policy-file FILE";
  return std::string();
}

// ---- The parse proper ----

struct RawOptions {
  // These texts wait here because FillRequest has to convert them, reorder them or ask whether
  // they were given at all. Options that need none of this are bound straight to the Request.
  std::string dataSource;
  std::vector<std::string> props;
  std::vector<std::string> roots;
  std::string policyFile;
  std::string output;
  std::vector<std::string> types;
  std::string optionalOperand;
  // Maps and images each keep their own order in their own list. The order between the two, and
  // which --root each follows, is recovered by FillRequest from CLI11's parse order.
  std::vector<std::string> maps;
  std::vector<std::string> images;
  // Two slots, matching the bound of 2 in the loops over CommandInfo's operands. All commands
  // share them, which works because exactly one command is selected.
  std::string operands[2];
  std::string baseline;
  std::string writeBaseline;
  std::string config;
  // Bound only when the command is lint; elsewhere --explain is a flag and this stays empty.
  std::string explainCheck;
};

// The top level's options by long name ("--root"), each found once: CLI11
// finds an option by comparing the name with every name of every option,
// and a command line asks after some forty of them.
class OptionsByName {
 public:
  // Has to be built after AddOptions, since an option added later is not in the map. The pointers
  // belong to the app, which must outlive this object. Only long names are indexed, so "-o" is not
  // found but "--output" is.
  explicit OptionsByName(CLI::App& app) {
    for (CLI::Option* option : app.get_options()) {
      for (const std::string& name : option->get_lnames()) byName_.emplace("--" + name, option);
    }
  }
  CLI::Option* Find(const std::string& name) const {
    auto found = byName_.find(name);
    return found != byName_.end() ? found->second : nullptr;
  }
  // app.count(name), which throws for a name that no option has.
  size_t Count(const CLI::App& app, const std::string& name) const {
    // The fallback keeps app.count's behaviour for a name missing from the map: a misspelt name in
    // this code throws instead of counting as 0.
    const CLI::Option* option = Find(name);
    return option != nullptr ? option->count() : app.count(name);
  }

 private:
  std::unordered_map<std::string, CLI::Option*> byName_;
};

// Every option on the top level: with fallthrough a command passes up what
// it does not know, so any option may also follow the command.
void AddOptions(CLI::App& app, const CommandLineTables& tables, Request& request, RawOptions& raw,
                const std::string& command) {
  // TakeLast lets a repeated option override the earlier one, where CLI11 would by default report
  // an error for a single value given twice.
  app.add_option("--data-source", raw.dataSource)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
      ->check(CheckDataSource);
  // An option bound to a vector would otherwise go on taking the words that follow, the command
  // included. With extra arguments off, each --prop takes one word and has to be repeated for
  // more.
  app.add_option("--prop", raw.props)->type_name("KEY=VALUE")->allow_extra_args(false)->check(CheckProp);
  // compare takes two; every other command the last one.
  app.add_option("--root", raw.roots)->type_name("DIR")->allow_extra_args(false);
  app.add_option("--map", raw.maps)->type_name("TARGET=DIR")->allow_extra_args(false)->check(CheckMap);
  app.add_option("--image", raw.images)->type_name("TARGET=FILE")->allow_extra_args(false)->check(CheckImage);
  app.add_option("--slot", request.slot)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
      ->check([](const std::string& slot) { return slot == "a" || slot == "b" ? std::string() : "'" + slot + "' is not a or b"; });
  // The lambda holds tables by reference. That is enough because the app lives only inside
  // ParseCommandLine, whose caller owns the tables.
  app.add_option("--fail-level", request.failLevel)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
      ->check([&tables](const std::string& text) { return CheckFailLevel(tables.severities, text); });
  app.add_option("--ignore", request.ignore)->type_name("CHECK")->allow_extra_args(false)->check(
      [&tables](const std::string& text) { return CheckCheckId(tables.checkIds, text); });
  app.add_option("--ignore-path", request.ignorePaths)->type_name("GLOB")->allow_extra_args(false);
  app.add_option("--format", request.format)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
      ->check(CheckFormat);
  app.add_option("--baseline", raw.baseline)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option("--write-baseline", raw.writeBaseline)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option("--config", raw.config)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_flag("--list-checks", request.listChecks);
  app.add_option("--layer", request.layers)->type_name("DIR")->allow_extra_args(false);
  app.add_flag("-v,--verbose", request.verbose);  // counted: -vv is 2
  app.add_flag("--no-pager", request.noPager);
  app.add_flag("--json", request.json);
  app.add_option("--color", request.colorMode)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
      ->check([](const std::string& mode) {
        return mode == "auto" || mode == "always" || mode == "never" ? std::string()
                                                                      : "'" + mode + "' is not auto, always or never";
      });
  app.add_flag("--media", request.media);
  app.add_flag("--vendor", request.vendor);
  app.add_option("--type", raw.types)->type_name("KINDS")->allow_extra_args(false)->check(CheckKinds);
  app.add_flag("--diff", request.diff);
  app.add_flag("--content", request.content);
  app.add_option("--policy-file", raw.policyFile)
      ->type_name("FILE")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_flag("--all", request.all);
  app.add_flag("--binary", request.binary);
  // lint --explain ID documents a check; download --explain tells the lookup.
  if (command == "lint") {
    // CLI11 has to know before the parse whether a word after --explain is its value, so the form
    // is chosen by the command that LookAtWords found, not by the one the parse selects later.
    app.add_option("--explain", raw.explainCheck)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->check([&tables](const std::string& text) { return CheckCheckId(tables.checkIds, text); });
  } else {
    app.add_flag("--explain", request.explainDownload);
  }
  app.add_option("-o,--output", raw.output)->type_name("FILE")->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

// A missing value is named as help names it: "--fail-level: 1 required
// error|warning|note missing".
void NameValues(const OptionsByName& options) {
  for (const OptionInfo* option = OptionsBegin(); option != OptionsEnd(); ++option) {
    CLI::Option* parsed = option->value != nullptr ? options.Find(option->longName) : nullptr;
    // Type size 0 marks a flag. A table row with a value can share its long name with an option
    // that is a flag for this command, as --explain can, and a flag must not get a value name.
    if (parsed != nullptr && parsed->get_type_size() != 0) parsed->type_name(option->value);
  }
}

void AddCommands(CLI::App& app, const CommandTable& commands, RawOptions& raw) {
  for (const CommandInfo& info : commands) {
    CLI::App* command = app.add_subcommand(info.name);
    for (int i = 0; i < 2 && info.operands[i] != nullptr; ++i) {
      CLI::Option* operand = command->add_option(info.operands[i], raw.operands[i])->required();
      // An operand named in lower case is that very word.
      std::string word = info.operands[i];
      // The cast is needed because islower is undefined for a negative char. The lambda below
      // copies word, since it runs during the parse, long after this loop has ended.
      if (std::islower(static_cast<unsigned char>(word[0])) != 0) {
        operand->check([word](const std::string& given) {
          return given == word ? std::string() : "'" + given + "' is not " + word + ", the only word it takes";
        });
      }
    }
    if (info.optionalOperand != nullptr) {
      CLI::Option* operand = command->add_option(info.optionalOperand, raw.optionalOperand);
      std::string word = info.optionalOperand;
      // The name SUBDIR picks this check here and NormalSubdir in FillRequest, so a new name has
      // to be changed in both places.
      if (word == "SUBDIR") operand->check(CheckSubdir);
      if (std::islower(static_cast<unsigned char>(word[0])) != 0) {
        operand->check([word](const std::string& given) {
          return given == word ? std::string() : "'" + given + "' is not " + word + ", the only word it takes";
        });
      }
    }
  }
}

const CLI::App* SelectedCommand(const CLI::App& app) {
  // Without a filter, get_subcommands lists the commands met in the parse, not those added. The
  // list is empty when the parse failed before it reached one, so error paths have to expect null.
  std::vector<CLI::App*> selected = app.get_subcommands();
  return selected.empty() ? nullptr : selected.front();
}

// A word where none was expected; a second KEY=VALUE after one --prop is
// the likeliest.
std::string UnexpectedWord(const std::string& word) {
  std::string message = "unexpected argument '" + word + "'";
  if (word.find('=') != std::string::npos) message += ": each --prop takes one KEY=VALUE, each --map or --image one TARGET=...";
  return message;
}

bool IsAfterDoubleDash(const std::string& word, int argc, char** argv, int doubleDash) {
  if (doubleDash < 0) return false;
  // Compares texts because CLI11 hands back leftover words without their positions. This lets a
  // leftover "-x" behind "--" be called an unexpected argument instead of an unknown option.
  for (int i = doubleDash + 1; i < argc; ++i) {
    if (word == argv[i]) return true;
  }
  return false;
}

// CLI11's texts are fine for most errors; these few read better in the
// words of this tool. Arguments left over count first: "veltocust frob"
// is an unknown command, not a missing one.
std::string DescribeParseError(const CLI::App& app, const CommandTable& commands, const CLI::ParseError& error,
                               int argc, char** argv, const FirstLook& look) {
  const CLI::App* command = SelectedCommand(app);
  std::vector<std::string> extras;
  // Recursion also collects the words left over at the selected command, not just those at the top
  // level.
  for (const std::string& extra : app.remaining(/*recurse=*/true)) {
    if (extra != "--") extras.push_back(extra);  // a bare "--" ends the options, it is no operand
  }
  if (!extras.empty()) {
    const std::string& first = extras.front();
    if (IsAfterDoubleDash(first, argc, argv, look.doubleDash)) return UnexpectedWord(first);
    if (first.size() > 1 && first[0] == '-') return "unknown option '" + first + "'";
    if (command == nullptr) return "unknown command '" + first + "'";
    return UnexpectedWord(first);
  }
  if (command == nullptr) {
    // With no command selected, a RequiredError means that the command itself is missing. Other
    // errors, such as a value refused by its check, keep CLI11's text, which carries the
    // validator's message.
    if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) return "no command given";
    return error.what();
  }
  // Not null, since AddCommands made every command from this same table. The first operand with a
  // count of 0 is the one named as missing.
  const CommandInfo* info = commands.Find(command->get_name());
  for (int i = 0; i < 2 && info->operands[i] != nullptr; ++i) {
    if (command->count(info->operands[i]) == 0) return std::string(info->operands[i]) + " is required";
  }
  return error.what();
}

std::string Synopsis(const CommandInfo& info) {
  std::string synopsis = info.name;
  for (const char* operand : info.operands) {
    if (operand != nullptr) synopsis += std::string(" ") + operand;
  }
  if (info.optionalOperand != nullptr) synopsis += std::string(" [") + info.optionalOperand + "]";
  for (const OptionInfo* option = OptionsBegin(); option != OptionsEnd(); ++option) {
    // Global options are left out because the usage line already stands for them with [OPTIONS].
    if (IsGlobal(*option) || !TakesOption(*option, info.name)) continue;
    synopsis += std::string(" [") + option->longName + (option->value != nullptr ? std::string(" ") + option->value : "") + "]";
  }
  return synopsis;
}

std::string UsageHint(const CommandTable& commands, const std::string& commandName) {
  // When no command is known yet, or the name is not in the table, the hint falls back to the
  // general form.
  const CommandInfo* info = commands.Find(commandName);
  if (info == nullptr) return "usage: veltocust [OPTIONS] COMMAND [ARGS] (more: veltocust --help)";
  return "usage: veltocust [OPTIONS] " + Synopsis(*info) + " (more: veltocust " + info->name + " --help)";
}

ParsedCommandLine UsageError(const CommandTable& commands, const std::string& message, const std::string& commandName) {
  // Starts from a fresh result, so nothing of a half-finished parse reaches the caller along with
  // the error.
  ParsedCommandLine parsed;
  parsed.status = kExitUsage;
  // The message quotes the words given, which may hold any bytes.
  parsed.err = "veltocust: " + EscapeLine(message) + "\n" + UsageHint(commands, commandName) + "\n";
  return parsed;
}

// "dirs, find, find-all and explain"
std::string CommandNames(const OptionInfo& option) {
  std::string names;
  // The list ends with a null pointer. Looking at name[1] stays inside it because the loop body
  // runs only for an entry that is not null.
  for (const char* const* name = option.commands; *name != nullptr; ++name) {
    if (!names.empty()) names += (name[1] == nullptr) ? " and " : ", ";
    names += *name;
  }
  return names;
}

// An option of some commands given to another one.
std::string MisplacedOption(const CLI::App& app, const OptionsByName& options, const std::string& commandName) {
  // All options sit on the top level, so CLI11 accepts each of them with any command; this loop is
  // what refuses the wrong pairs. With several misplaced options, the first in the table's order
  // is named, not the first typed.
  for (const OptionInfo* option = OptionsBegin(); option != OptionsEnd(); ++option) {
    if (IsGlobal(*option) || TakesOption(*option, commandName) || options.Count(app, option->longName) == 0) continue;
    // Two rows may share a long name, and the count cannot tell which was meant. The row found for
    // this command decides: if the command takes it, the option is in its place.
    if (TakesOption(*FindOption(option->longName, commandName), commandName)) continue;  // its own --explain
    return std::string(option->longName) + " is an option of " + CommandNames(*option) + ", not of " + commandName;
  }
  return std::string();
}

Request FillRequest(const CLI::App& app, const OptionsByName& options, const CommandTable& commands,
                    const RawOptions& raw, Request request) {
  request.command = SelectedCommand(app)->get_name();  // require_subcommand(1): there is one
  // Here and below, a field is set only when its option was given and otherwise keeps the default
  // of Request. No complaint is asked for, as CheckDataSource has passed the text.
  if (options.Count(app, "--data-source") > 0) request.dataSource = ParseDataSource(raw.dataSource, nullptr);
  if (!raw.roots.empty()) request.root = raw.roots.back();
  request.roots = raw.roots;
  if (options.Count(app, "--policy-file") > 0) request.policyFile = raw.policyFile;
  if (options.Count(app, "--baseline") > 0) request.baseline = raw.baseline;
  if (options.Count(app, "--write-baseline") > 0) request.writeBaseline = raw.writeBaseline;
  if (options.Count(app, "--config") > 0) request.config = raw.config;
  if (options.Count(app, "--explain") > 0 && request.command == "lint") request.explainCheck = raw.explainCheck;
  // --json is --format json.
  if (request.json) request.format = "json";
  // After these two lines json and format agree whichever option was used. ParseCommandLine has
  // already refused --json with another format, so nothing the user asked for is overwritten.
  if (request.format == "json") request.json = true;
  if (options.Count(app, "--output") > 0) request.output = raw.output;
  // Kinds keep the order of their first mention and duplicates go: "--type shadowed,identical
  // --type shadowed" gives shadowed, identical.
  for (const std::string& text : raw.types) {
    for (const std::string& kind : SplitAtCommas(text)) {
      if (std::find(request.types.begin(), request.types.end(), kind) == request.types.end()) request.types.push_back(kind);
    }
  }
  for (const std::string& text : raw.props) {
    // CheckProp guarantees the '='. A key given twice is kept twice, in the order typed.
    size_t equals = text.find('=');
    request.props.emplace_back(text.substr(0, equals), text.substr(equals + 1));
  }
  // Maps and images in the order given: a later one of the same target
  // wins. Each belongs to the --root before it.
  size_t map = 0, image = 0;
  // Counts the --root options met so far, less one. In "--map /a=x --root A --map /b=y" the first
  // map gets view -1 and the second view 0.
  int view = -1;
  for (const CLI::Option* option : app.parse_order()) {
    if (option->check_lname("root")) ++view;
    bool isImage = option->check_lname("image");
    if (!isImage && !option->check_lname("map")) continue;
    // The two counters walk their lists in step with the parse order. That holds because each
    // --map and --image takes exactly one value; at() throws should they ever drift apart.
    const std::string& text = isImage ? raw.images.at(image++) : raw.maps.at(map++);
    if (isImage && IsSuperImageOption(text)) {
      request.mounts.push_back({"", text, true, view});  // the super image's partitions, at their mount points
      continue;
    }
    size_t equals = text.find('=');
    request.mounts.push_back({NormalTarget(text.substr(0, equals)), text.substr(equals + 1), isImage, view});
  }
  const CommandInfo* info = commands.Find(request.command);
  // Operands are required, so after a good parse each named slot is filled and can be copied
  // without asking.
  for (int i = 0; i < 2 && info->operands[i] != nullptr; ++i) request.operands.push_back(raw.operands[i]);
  // An optional operand is added only when it was given, so the number of operands tells whether
  // it was there.
  if (info->optionalOperand != nullptr && SelectedCommand(app)->count(info->optionalOperand) > 0) {
    request.operands.push_back(std::string(info->optionalOperand) == "SUBDIR" ? NormalSubdir(raw.optionalOperand)
                                                                                : raw.optionalOperand);
  }
  // compare --diff shows how the bytes change, so it compares them.
  if (request.command == "compare" && request.diff) request.content = true;
  // Comes after the format is settled, because --format json also sets request.json, which goes
  // into the choice of colour.
  request.colour = UseColour(request.colorMode, request.json, isatty(STDOUT_FILENO) != 0, std::getenv("NO_COLOR"));
  return request;
}

// ---- Help ----

// Words wrapped to the width, each line after the first indented.
std::string Wrap(const std::string& text, size_t indent, size_t width = 79) {
  std::string out;
  // The caller has already filled the first line up to indent, so counting starts there and not at
  // 0.
  size_t column = indent;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(start, end - start);
    start = end + 1;
    if (word.empty()) continue;
    // column > indent means that the line holds a word already. Without that test a word longer
    // than the whole line would leave an empty line before it; it is written overlong instead. At
    // width 79 and column 70, a word of 8 still fits (70 + 1 + 8) and one of 9 wraps.
    if (column > indent && column + 1 + word.size() > width) {
      out += "\n" + std::string(indent, ' ');
      column = indent;
    } else if (column > indent) {
      out += " ";
      ++column;
    }
    out += word;
    column += word.size();
  }
  return out;
}

std::string HelpRow(const std::string& head, const std::string& text) {
  constexpr size_t kColumn = 32;
  std::string row = "  " + head;
  // At least two blanks must separate head and text. A head of 28 characters makes a row of 30 and
  // stays on the line; one of 29 puts the text on the next line.
  if (row.size() + 2 > kColumn) {
    row += "\n" + std::string(kColumn, ' ');
  } else {
    row.append(kColumn - row.size(), ' ');
  }
  return row + Wrap(text, kColumn) + "\n";
}

std::string OptionHead(const OptionInfo& option) {
  std::string head = option.shortName != nullptr ? std::string(option.shortName) + ", " : "";
  head += option.longName;
  if (option.value != nullptr) head += std::string(" ") + option.value;
  return head;
}

std::string OptionRows(bool global, const std::string& commandName) {
  std::string rows;
  for (const OptionInfo* option = OptionsBegin(); option != OptionsEnd(); ++option) {
    // The command is asked even for global options, so a command's help leaves out those global
    // options that it does not take.
    if (IsGlobal(*option) != global || !TakesOption(*option, commandName)) continue;
    rows += HelpRow(OptionHead(*option), option->help);
  }
  return rows;
}

std::string CheckRows(const CommandLineTables& tables) {
  std::string rows;
  // Ids and summaries are two lists matched by index, so their order has to agree. The loop ends
  // with the shorter one.
  for (size_t i = 0; i < tables.checkIds.size() && i < tables.checkSummaries.size(); ++i) {
    rows += HelpRow(std::string(tables.checkIds[i]), tables.checkSummaries[i]);
  }
  return rows;
}

std::string ToolHelp(const CommandTable& commands) {
  std::string help =
      "veltocust: where this device's configuration files live and which copy takes effect, through "
      "libveltocust.\n\n"
      "Usage: veltocust [OPTIONS] COMMAND [ARGS]\n\nCommands:\n";
  for (const CommandInfo& info : commands) help += HelpRow(Synopsis(info), info.summary);
  help += "\nOptions, before or after the command:\n" + OptionRows(/*global=*/true, "");
  help += "\n" + Wrap(kExitStatusText, 0) + "\nRun 'veltocust COMMAND --help' for the options of a command.\n";
  return help;
}

std::string CommandHelp(const CommandInfo& info, const CommandLineTables& tables) {
  std::string usage = std::string("Usage: veltocust ") + info.name + " [OPTIONS]";
  std::string operands;
  for (const char* operand : info.operands) {
    if (operand == nullptr) continue;
    usage += std::string(" ") + operand;
    operands += HelpRow(operand, OperandHelp(operand));
  }
  if (info.optionalOperand != nullptr) {
    usage += std::string(" [") + info.optionalOperand + "]";
    operands += HelpRow(info.optionalOperand, OperandHelp(info.optionalOperand));
  }
  std::string help = usage + "\n\n" + Wrap(info.summary, 0) + "\n";
  // Rows are gathered before their heading is written, so a command without operands, or without
  // options of its own, gets no empty section.
  if (!operands.empty()) help += "\nArguments:\n" + operands;
  std::string own = OptionRows(/*global=*/false, info.name);
  if (!own.empty()) help += std::string("\nOptions of ") + info.name + ":\n" + own;
  if (std::string(info.name) == "lint") help += "\nChecks (lint --explain ID tells more):\n" + CheckRows(tables);
  help += "\nGlobal options, before or after the command:\n" + OptionRows(/*global=*/true, info.name);
  help += "\n" + Wrap(kExitStatusText, 0) + "\n";
  return help;
}

}  // namespace

std::string HelpText(const std::string& command, const CommandLineTables& tables) {
  // A name that is not in the table, or no name at all, gives the help of the whole tool.
  const CommandInfo* info = tables.commands.Find(command);
  return info != nullptr ? CommandHelp(*info, tables) : ToolHelp(tables.commands);
}

ParsedCommandLine ParseCommandLine(int argc, char** argv, const CommandLineTables& tables) {
  const CommandTable& commands = tables.commands;
  FirstLook look = LookAtWords(argc, argv);
  // An unknown command gives way to --version but not to --help. The test for '=' below serves
  // "--prop a=b c=d": a=b is skipped as the option's value, so c=d lands in the place of the
  // command.
  if (!look.command.empty() && commands.Find(look.command) == nullptr && !look.version) {
    bool propValue = look.command.find('=') != std::string::npos;
    return UsageError(commands, propValue ? UnexpectedWord(look.command) : "unknown command '" + look.command + "'", "");
  }
  ParsedCommandLine parsed;
  parsed.pager = !look.noPager;
  // Help is asked first, so with both --help and --version the help is printed.
  if (look.help) {
    parsed.out = HelpText(look.command, tables);
    return parsed;
  }
  if (look.version) {
    parsed.out = "veltocust " VELTOCUST_VERSION "\n";
    return parsed;
  }

  Request request;
  RawOptions raw;
  CLI::App app("veltocust", "veltocust");
  app.set_help_flag();  // help is the tool's own, above; commands inherit none
  app.require_subcommand(1);
  // Set before the commands are added, which inherit it: options may follow the command.
  app.fallthrough();
  AddOptions(app, tables, request, raw, look.command);
  const OptionsByName options(app);
  NameValues(options);
  AddCommands(app, commands, raw);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // May be null when the parse stopped before a command; the usage hint is then the general one.
    const CLI::App* command = SelectedCommand(app);
    return UsageError(commands, DescribeParseError(app, commands, error, argc, argv, look),
                      command != nullptr ? command->get_name() : std::string());
  }
  std::string commandName = SelectedCommand(app)->get_name();
  std::string misplaced = MisplacedOption(app, options, commandName);
  if (!misplaced.empty()) return UsageError(commands, misplaced, commandName);
  if (commands.Find(commandName)->local && (options.Count(app, "--root") + options.Count(app, "--map") + options.Count(app, "--image")) > 0) {
    return UsageError(commands, commandName + " is about the tool itself and takes no --root, --map or --image", commandName);
  }
  std::string views = CheckCompareViews(commandName, raw.roots.size(), options.Count(app, "--policy-file") > 0);
  if (!views.empty()) return UsageError(commands, views, commandName);
  // Runs before FillRequest, which would overwrite the format with "json". "--json --format json"
  // agree and pass.
  if (options.Count(app, "--json") > 0 && options.Count(app, "--format") > 0 && request.format != "json") {
    return UsageError(commands, "--json and --format " + request.format + " ask for two formats", commandName);
  }
  // Only the form without a TARGET counts here; TARGET=FILE images may be given any number of
  // times, and along with --root.
  size_t supers = static_cast<size_t>(std::count_if(raw.images.begin(), raw.images.end(), IsSuperImageOption));
  if (supers > 1) return UsageError(commands, "one super image at most: --image FILE is the view's root", commandName);
  if (supers > 0 && !raw.roots.empty()) {
    return UsageError(commands, "--image FILE, a super image, gives the view's root: it takes no --root", commandName);
  }
  if (supers == 0 && options.Count(app, "--slot") > 0) {
    return UsageError(commands, "--slot picks the slot of a super image (--image FILE), and there is none", commandName);
  }
  // Every refusal comes before this call, so a result with a filled request has passed all the
  // checks. request is moved from and must not be read afterwards.
  parsed.request = FillRequest(app, options, commands, raw, std::move(request));
  return parsed;
}

}  // namespace vctool
