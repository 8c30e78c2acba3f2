// The command line: the words checked against the global options and the
// table of commands (each with its own options and rules), help, and usage
// errors. Nothing here names a command: what one takes is in its row.
#include "cli/command_line.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <deque>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <CLI/CLI.hpp>

#include "base/strings.h"
#include "cli/generated_docs.h"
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

FirstLook LookAtWords(int argc, char** argv, const CommandTable& commands) {
  FirstLook look;
  for (int i = 1; i < argc; ++i) {
    std::string_view word = argv[i];
    if (word == "--") {
      look.doubleDash = i;
      if (look.command.empty() && i + 1 < argc) look.command = argv[i + 1];
      break;
    }
    if (word.size() > 2 && word.substr(0, 2) == "--") {
      std::string_view name = word.substr(0, word.find('='));
      if (name == HelpOption().longName) look.help = true;
      if (name == VersionOption().longName) look.version = true;
      if (name == NoPagerOption().longName) look.noPager = true;
      const OptionInfo* option = FindOption(commands, name, look.command);
      if (option != nullptr && option->value != nullptr && name.size() == word.size()) ++i;  // its value
      continue;
    }
    if (word.size() > 1 && word[0] == '-') {
      look.help = look.help || word.find(HelpOption().shortName[1]) != std::string_view::npos;  // -vh
      continue;
    }
    if (look.command.empty()) look.command = std::string(word);
  }
  return look;
}

// ---- Values ----

// "a or b", "text, gcc, json or sarif"
std::string OneOf(const std::vector<std::string>& words) {
  std::string list;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) list += i + 1 == words.size() ? " or " : ", ";
    list += words[i];
  }
  return list;
}

// A value must be one of the option's words (each of them, separated by commas, for a list).
std::function<std::string(const std::string&)> WordCheck(const OptionInfo& option) {
  std::vector<std::string> words = option.words();
  bool commaList = option.commaList;
  return [words, commaList](const std::string& text) {
    for (const std::string& word : commaList ? Split(text, ',') : std::vector<std::string>{text}) {
      if (std::find(words.begin(), words.end(), word) == words.end()) return "'" + word + "' is not " + OneOf(words);
    }
    return std::string();
  };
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

// The operands of the command, as CLI11 fills them.
struct Operands {
  std::string operands[2];
  std::string optionalOperand;
};

// ---- The parse proper ----

// An option as the parser holds it: its row, CLI11's option, and what was given.
struct KnownOption {
  const OptionInfo* info;
  CLI::Option* parsed = nullptr;
  GivenOption given;
  size_t Count() const { return parsed->count(); }
};

// Every option on the top level, each long name once, a global one or the
// command's own first: with fallthrough a command passes up what it does
// not know, so any option may also follow the command, and an option of
// another command is known, to be refused by name.
class KnownOptions {
 public:
  KnownOptions(CLI::App& app, const CommandTable& commands, const std::string& command) {
    for (const OptionInfo* info : OptionsKnownTo(commands, command)) {
      // Help and the version are answered from the first look: CLI11 never sees them.
      if (info == &HelpOption() || info == &VersionOption()) continue;
      known_.push_back({info, nullptr, {}});
      KnownOption& option = known_.back();
      option.parsed = Register(app, option);
      byParsed_.emplace(option.parsed, info);
    }
  }
  const std::deque<KnownOption>& all() const { return known_; }
  const KnownOption* Find(const OptionInfo& info) const {
    for (const KnownOption& option : known_) {
      if (option.info == &info) return &option;
    }
    return nullptr;
  }
  size_t Count(const OptionInfo& info) const {
    const KnownOption* option = Find(info);
    return option != nullptr ? option->Count() : 0;
  }
  const OptionInfo* InfoOf(const CLI::Option* parsed) const {
    auto found = byParsed_.find(parsed);
    return found != byParsed_.end() ? found->second : nullptr;
  }

 private:
  static CLI::Option* Register(CLI::App& app, KnownOption& option) {
    const OptionInfo& info = *option.info;
    std::string names = info.shortName != nullptr ? std::string(info.shortName) + "," + info.longName : info.longName;
    CLI::Option* parsed = nullptr;
    switch (info.arity) {
      case OptionArity::kFlag: parsed = app.add_flag(names, option.given.flag); break;
      case OptionArity::kCount: parsed = app.add_flag(names, option.given.count); break;
      case OptionArity::kLast:
        parsed = app.add_option(names, option.given.value)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        break;
      case OptionArity::kEach: parsed = app.add_option(names, option.given.values)->allow_extra_args(false); break;
    }
    // A missing value is named as help names it: "--fail-level: 1 required error|warning|note missing".
    if (info.value != nullptr && parsed->get_type_size() != 0) parsed->type_name(info.value);
    if (info.check != nullptr) {
      parsed->check(info.check);
    } else if (info.words != nullptr) {
      parsed->check(WordCheck(info));
    }
    return parsed;
  }

  std::deque<KnownOption> known_;  // a deque: CLI11 holds the address of each one's values
  std::unordered_map<const CLI::Option*, const OptionInfo*> byParsed_;
};

void AddCommands(CLI::App& app, const CommandTable& commands, Operands& raw) {
  for (const CommandInfo& info : commands) {
    CLI::App* command = app.add_subcommand(info.name);
    for (int i = 0; i < 2 && info.operands[i] != nullptr; ++i) {
      CLI::Option* operand = command->add_option(info.operands[i], raw.operands[i])->required();
      // An operand named in lower case is that very word.
      std::string word = info.operands[i];
      if (std::islower(static_cast<unsigned char>(word[0])) != 0) {
        operand->check([word](const std::string& given) {
          return given == word ? std::string() : "'" + given + "' is not " + word + ", the only word it takes";
        });
      }
    }
    if (info.optionalOperand != nullptr) {
      CLI::Option* operand = command->add_option(info.optionalOperand, raw.optionalOperand);
      std::string word = info.optionalOperand;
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
  for (const OptionInfo* option : info.options) {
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

// "dirs, find, find-all and explain": the commands that take the option.
std::string CommandNames(const CommandTable& commands, const OptionInfo& option) {
  std::vector<std::string> names = CommandsTaking(commands, option);
  std::string list;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) list += i + 1 == names.size() ? " and " : ", ";
    list += names[i];
  }
  return list;
}

// An option of some commands given to another one.
std::string MisplacedOption(const CommandTable& commands, const KnownOptions& known, const CommandInfo& command) {
  for (const KnownOption& option : known.all()) {
    if (option.Count() == 0 || Holds(GlobalOptions(), option.info)) continue;
    if (FindIn(command.options, option.info->longName) != nullptr) continue;  // its own
    return std::string(option.info->longName) + " is an option of " + CommandNames(commands, *option.info) +
           ", not of " + command.name;
  }
  return std::string();
}

// earlySlot: the --slot given before any view starts, if one was.
Request FillRequest(const CLI::App& app, const KnownOptions& known, const CommandInfo& info, const Operands& raw,
                    std::optional<std::string>& earlySlot) {
  Request request;
  request.command = info.name;
  // The global ones first: a command's own may refine what they set (--format after --json).
  for (const KnownOption& option : known.all()) {
    if (option.info->store != nullptr && option.Count() > 0) option.info->store(request, option.given);
  }
  // Maps and images in the order given: a later one of the same target
  // wins. A --root or a super image starts a view, and each map, image
  // and --slot belongs to the view it follows.
  const KnownOption* roots = known.Find(RootOption());
  const KnownOption* maps = known.Find(MapOption());
  const KnownOption* images = known.Find(ImageOption());
  const KnownOption* slots = known.Find(SlotOption());
  size_t root = 0, map = 0, image = 0, slot = 0, sourceMap = 0, sourceRoot = 0;
  for (const CLI::Option* option : app.parse_order()) {
    const OptionInfo* given = known.InfoOf(option);
    int view = static_cast<int>(request.views.size()) - 1;
    if (given == &RootOption()) {
      request.views.push_back({roots->given.values.at(root++), ""});
      continue;
    }
    if (given == &SourceMapOption() || given == &SourceRootOption()) {
      bool byName = given == &SourceRootOption();
      const KnownOption* values = known.Find(*given);
      const std::string& text = values->given.values.at(byName ? sourceRoot++ : sourceMap++);
      size_t equals = text.find('=');
      if (byName) {
        request.sourceMaps.push_back({"", text, view});
      } else {
        std::string target = NormalTarget(text.substr(0, equals));
        request.sourceMaps.push_back({target.empty() ? "/" : target, text.substr(equals + 1), view});
      }
      continue;
    }
    if (given == &SlotOption()) {
      // Each one given, not only the last that the option keeps.
      const std::string& text = slots->parsed->results().at(slot++);
      if (view < 0) earlySlot = text;
      if (view >= 0) request.views.back().slot = text;
      continue;
    }
    bool isImage = given == &ImageOption();
    if (!isImage && given != &MapOption()) continue;
    const std::string& text = isImage ? images->given.values.at(image++) : maps->given.values.at(map++);
    if (isImage && IsSuperImageOption(text)) {
      request.views.push_back({std::nullopt, ""});
      // The super image's partitions, at their mount points.
      request.mounts.push_back({"", text, true, static_cast<int>(request.views.size()) - 1});
      continue;
    }
    size_t equals = text.find('=');
    request.mounts.push_back({NormalTarget(text.substr(0, equals)), text.substr(equals + 1), isImage, view});
  }
  for (int i = 0; i < 2 && info.operands[i] != nullptr; ++i) request.operands.push_back(raw.operands[i]);
  if (info.optionalOperand != nullptr && SelectedCommand(app)->count(info.optionalOperand) > 0) {
    request.operands.push_back(std::string(info.optionalOperand) == "SUBDIR" ? NormalSubdir(raw.optionalOperand)
                                                                                : raw.optionalOperand);
  }
  request.colour = UseColour(request.colorMode, request.json, isatty(STDOUT_FILENO) != 0, std::getenv("NO_COLOR"));
  return request;
}

// How a mount was given: "--map /odm=DIR".
std::string MountWords(const Request::Mount& mount) {
  return std::string(mount.image ? "--image " : "--map ") + (mount.target.empty() ? "" : mount.target + "=") + mount.source;
}

// "" or what makes the views ambiguous or half. A command of one view
// takes every view option as its own wherever it stands; of several
// views, each map, image and --slot belongs to the view it follows.
std::string ViewsProblem(const Request& request, const CommandInfo& info, bool slotGiven,
                         const std::optional<std::string>& earlySlot) {
  auto isSuper = [](const Request::Mount& mount) { return mount.target.empty(); };
  size_t supers = static_cast<size_t>(std::count_if(request.mounts.begin(), request.mounts.end(), isSuper));
  if (info.views < 2 || request.views.size() < 2) {
    if (supers > 1) return "one super image at most: --image FILE is the view's root";
    if (supers > 0 && !request.roots.empty()) return "--image FILE, a super image, gives the view's root: it takes no --root";
    if (request.views.size() > 1) {
      return std::string(info.name) + " takes one view, and each --root starts one: give one --root (compare takes two)";
    }
    if (supers == 0 && slotGiven) return "--slot picks the slot of a super image (--image FILE), and there is none";
    for (const Request::SourceMap& map : request.sourceMaps) {
      if (supers == 0 && map.target.empty()) {
        return "--source-root " + map.folder + " names the folders of a super image's partitions (--image FILE), and there is none";
      }
    }
    return std::string();
  }
  const std::string ofViews = " comes before either view of " + std::string(info.name) + ": write it after the ";
  for (const Request::Mount& mount : request.mounts) {
    if (mount.view < 0) {
      return MountWords(mount) + ofViews + "--root or --image SUPER whose view it belongs to (after each, for both)";
    }
  }
  if (earlySlot) return "--slot " + *earlySlot + ofViews + "--image SUPER whose slot it picks";
  for (const Request::GivenView& view : request.views) {
    // A view is started by a --root or by a super image: one with a root has none.
    if (view.slot.empty() || !view.root) continue;
    return "--slot " + view.slot + " follows --root " + *view.root +
           ", a view with no super image: write it after the --image SUPER whose slot it picks";
  }
  return std::string();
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

std::string OptionRows(OptionList options) {
  std::string rows;
  for (const OptionInfo* option : options) rows += HelpRow(OptionHead(*option), option->help);
  return rows;
}

std::string ToolHelp(const CommandTable& commands) {
  std::string help =
      "veltocust: where this device's configuration files live and which copy takes effect, through "
      "libveltocust.\n\n"
      "Usage: veltocust [OPTIONS] COMMAND [ARGS]\n\nCommands:\n";
  for (const CommandInfo& info : commands) help += HelpRow(Synopsis(info), info.summary);
  help += "\nOptions, before or after the command:\n" + OptionRows(GlobalOptions());
  help += "\n" + Wrap(kExitStatusText, 0) + "\nRun 'veltocust COMMAND --help' for the options of a command.\n";
  return help;
}

std::string CommandHelp(const CommandInfo& info) {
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
  if (!operands.empty()) help += "\nArguments:\n" + operands;
  std::string own = OptionRows(info.options);
  if (!own.empty()) help += std::string("\nOptions of ") + info.name + ":\n" + own;
  if (info.moreHelp != nullptr) {
    HelpSection section = info.moreHelp();
    help += "\n" + section.heading + "\n";
    for (const auto& [head, text] : section.rows) help += HelpRow(head, text);
  }
  help += "\nGlobal options, before or after the command:\n" + OptionRows(GlobalOptions());
  help += "\n" + Wrap(kExitStatusText, 0) + "\n";
  return help;
}

}  // namespace

std::string HelpText(const std::string& command, const CommandLineTables& tables) {
  const CommandInfo* info = tables.commands.Find(command);
  return info != nullptr ? CommandHelp(*info) : ToolHelp(tables.commands);
}

ParsedCommandLine ParseCommandLine(int argc, char** argv, const CommandLineTables& tables) {
  const CommandTable& commands = tables.commands;
  // The build's own question: a completion script or the man page's
  // option lists, made from these very tables.
  // Any other words are a user's, and parsed as ever.
  if (argc == 3 && std::string_view(argv[1]) == kGeneratedDocOption) {
    if (std::optional<std::string> doc = GeneratedDoc(argv[2], commands)) {
      ParsedCommandLine parsed;
      parsed.pager = false;
      parsed.out = *doc;
      return parsed;
    }
  }
  FirstLook look = LookAtWords(argc, argv, commands);
  if (!look.command.empty() && commands.Find(look.command) == nullptr && !look.version) {
    bool propValue = look.command.find('=') != std::string::npos;
    return UsageError(commands, propValue ? UnexpectedWord(look.command) : "unknown command '" + look.command + "'", "");
  }
  ParsedCommandLine parsed;
  parsed.pager = !look.noPager;
  if (look.help) {
    parsed.out = HelpText(look.command, tables);
    return parsed;
  }
  if (look.version) {
    parsed.out = "veltocust " VELTOCUST_VERSION "\n";
    return parsed;
  }

  Operands raw;
  CLI::App app("veltocust", "veltocust");
  app.set_help_flag();  // help is the tool's own, above; commands inherit none
  app.require_subcommand(1);
  // Set before the commands are added, which inherit it: options may follow the command.
  app.fallthrough();
  const KnownOptions known(app, commands, look.command);
  AddCommands(app, commands, raw);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const CLI::App* command = SelectedCommand(app);
    return UsageError(commands, DescribeParseError(app, commands, error, argc, argv, look),
                      command != nullptr ? command->get_name() : std::string());
  }
  const CommandInfo& info = *commands.Find(SelectedCommand(app)->get_name());  // require_subcommand(1): there is one
  std::string commandName = info.name;
  std::string misplaced = MisplacedOption(commands, known, info);
  if (!misplaced.empty()) return UsageError(commands, misplaced, commandName);
  size_t views = known.Count(RootOption()) + known.Count(MapOption()) + known.Count(ImageOption());
  if (info.local && views > 0) {
    return UsageError(commands, commandName + " is about the tool itself and takes no --root, --map or --image", commandName);
  }
  std::optional<std::string> earlySlot;
  Request request = FillRequest(app, known, info, raw, earlySlot);
  std::string invalid = info.validate != nullptr ? info.validate(request) : std::string();
  if (!invalid.empty()) return UsageError(commands, invalid, commandName);
  std::string wrongView = ViewsProblem(request, info, known.Count(SlotOption()) > 0, earlySlot);
  if (!wrongView.empty()) return UsageError(commands, wrongView, commandName);
  parsed.request = std::move(request);
  return parsed;
}

}  // namespace vctool
