// The completions and the man page's synopsis and options, written from
// the tables: what a shell offers is what the command line takes, and a
// new option or command reaches them with no edit here.
#include "cli/generated_docs.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/strings.h"
#include "cli/options.h"

namespace vctool {
namespace {

// The question the build asks, as each made file names it.
std::string MadeBy() { return "veltocust " + std::string(kGeneratedDocOption); }

// ---- What the tables say ----

// --help and --version end the command line: nothing else is parsed.
bool EndsTheLine(const OptionInfo& option) { return &option == &HelpOption() || &option == &VersionOption(); }

// Lower case marks an operand typed as it stands, such as clean; upper case, such as PATH, marks a
// name for what the user supplies. The first character alone decides. The cast matters: islower is
// undefined for a negative char. An empty string reads its terminating zero and counts as no word,
// but a null pointer would be dereferenced, so callers test for null first.
bool IsWord(const char* operand) { return std::islower(static_cast<unsigned char>(operand[0])) != 0; }

// The separator is added once joined holds text, so an empty list gives an empty string and the
// result neither starts nor ends with a separator for non-empty words. Several callers put the
// result straight into a shell pattern or word list, where a stray separator would change the
// meaning.
std::string Joined(const std::vector<std::string>& words, const char* separator) {
  std::string joined;
  for (const std::string& word : words) joined += (joined.empty() ? "" : separator) + word;
  return joined;
}

// "--verbose -v": the long name first, as a user types it.
std::string Names(const OptionInfo& option) {
  return std::string(option.longName) + (option.shortName != nullptr ? std::string(" ") + option.shortName : "");
}

// Both spellings of each option go into one blank-separated string, because compgen -W splits its
// word list on blanks.
std::string NamesOf(OptionList options) {
  std::vector<std::string> names;
  for (const OptionInfo* option : options) names.push_back(Names(*option));
  return Joined(names, " ");
}

// An option without a words function gives an empty list. BashValue and ZshAction read that as "no
// fixed choices" and go on to the option's shape.
std::vector<std::string> WordsOf(const OptionInfo& option) {
  return option.words != nullptr ? option.words() : std::vector<std::string>{};
}

// The options in the order the command line knows them, with no command
// named: each name once, as a shell completes it.
std::vector<const OptionInfo*> EveryName(const CommandTable& commands) { return OptionsKnownTo(commands, ""); }

// Where the build splices what it makes: between these lines.
std::string StartLine(std::string_view kind) {
  // scdoc takes a line that begins with a semicolon and a space as a comment, so these marks do
  // not show in the rendered page. The kind is part of the text, which keeps the synopsis block
  // and the options block apart.
  return std::string("; Made from the tool's tables by ") + MadeBy() + " " + std::string(kind) + ".\n";
}
std::string EndLine(std::string_view kind) {
  return std::string("; End of what ") + MadeBy() + " " + std::string(kind) + " makes.\n";
}

// Where a command's own option of a name means other than the first of
// that name (lint --explain ID, download --explain).
std::vector<std::pair<const CommandInfo*, const OptionInfo*>> OwnMeanings(const CommandTable& commands) {
  std::vector<std::pair<const CommandInfo*, const OptionInfo*>> own;
  for (const CommandInfo& info : commands) {
    for (const OptionInfo* option : info.options) {
      // With no command named, FindOption gives the name's default meaning: a global option, else
      // the first command's in table order. The comparison is by address, so commands that share
      // one OptionInfo are not listed, while a separate OptionInfo with the same long name is.
      if (FindOption(commands, option->longName, "") != option) own.emplace_back(&info, option);
    }
  }
  return own;
}

// A few words of a help text, for a zsh description: up to its first
// clause's end.
std::string Gist(const std::string& text) {
  // The cut starts at the whole length and each end mark can only move it forward in the text, so
  // the earliest usable mark wins whatever the order of the list.
  size_t cut = text.size();
  for (const char* end : {": ", "; ", ". ", " (", ", e.g."}) {
    // A cut this early leaves too little ("delta: ...").
    for (size_t at = text.find(end); at != std::string::npos; at = text.find(end, at + 1)) {
      // A mark before byte 12 is passed over and the search goes on to the next one of the same
      // kind. In "Path relative to the configuration directories, e.g. xml/example.xml." both ",
      // e.g." and the later ". " qualify; the smaller position wins, and the gist is "path
      // relative to the configuration directories".
      if (at >= 12) {
        cut = std::min(cut, at);
        break;
      }
    }
  }
  // A text with no usable mark is kept whole, so its final full stop is still there: "Print the
  // version and exit." becomes "print the version and exit".
  std::string gist = text.substr(0, cut);
  while (!gist.empty() && (gist.back() == '.' || gist.back() == ' ')) gist.pop_back();
  // "The COTA ..." -> "the COTA ...", "A folder" -> "a folder"; "COTA" stays.
  if (gist.size() > 1 && std::isupper(static_cast<unsigned char>(gist[0])) != 0 &&
      (std::islower(static_cast<unsigned char>(gist[1])) != 0 || gist[1] == ' ')) {
    gist[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(gist[0])));
  }
  return gist;
}

// ---- bash ----

constexpr const char* kBashHead = R"sh(# bash completion for veltocust(1): commands, options, their values, lint's
# check ids, and for the commands about one PATH the paths below the
# configuration directories, when asking the tool for them is cheap.
)sh";

// The shell function walks the word one character at a time, with quote holding the quote that is
// open, if any. Outside quotes a backslash makes the next character literal; inside double quotes
// it does so just before a backslash, a double quote, a dollar sign or a backtick; inside single
// quotes it is an ordinary character. A quote not closed yet, as in a word still being typed, runs
// to the end of the word.
constexpr const char* kBashDequote = R"sh(
# A word as the shell will pass it, its quotes and backslashes taken away,
# without evaluating anything in it: "my\ dev", 'my dev' -> my dev.
_veltocust_dequote() {
  local word=$1 out="" quote="" ch i
  for ((i = 0; i < ${#word}; i++)); do
    ch=${word:i:1}
    if [ -n "$quote" ]; then
      if [ "$ch" = "$quote" ]; then
        quote=""
      elif [ "$quote" = '"' ] && [ "$ch" = '\' ] && [[ ${word:i+1:1} == [\\\"\$\`] ]]; then
        ((i++))
        out+=${word:i:1}
      else
        out+=$ch
      fi
    elif [ "$ch" = "'" ] || [ "$ch" = '"' ]; then
      quote=$ch
    elif [ "$ch" = '\' ]; then
      ((i++))
      out+=${word:i:1}
    else
      out+=$ch
    fi
  done
  printf '%s' "$out"
}
)sh";

// Completes a value: its words, a file, a folder, or nothing.
std::string BashValue(const OptionInfo& option, const std::string& indent) {
  // Whatever the branch, the text ends with a blank, two semicolons and a newline, and that ending
  // alone means there is nothing to offer. BashValues relies on both: it compares with the bare
  // ending and cuts exactly those four bytes off the others. A change to the ending has to be made
  // there too.
  std::string words = Joined(WordsOf(option), " ");
  // The list case comes before the plain words, since such an option has words as well. With cur
  // "a,b,c" the script's done is "a,b," and compgen matches the words against "c", putting done
  // back in front of each match. Without that prefix the completion would replace the items
  // already typed. nospace leaves the cursor at the word, so that another comma can follow.
  if (option.commaList) {
    return "\n" + indent + "  # " + option.value + " separated by commas: complete the last one.\n" + indent +
           "  local done=${cur%\"${cur##*,}\"}\n" + indent + "  mapfile -t COMPREPLY < <(compgen -P \"$done\" -W \"" +
           words + "\" -- \"${cur##*,}\")\n" + indent + "  compopt -o nospace 2>/dev/null ;;\n";
  }
  // Fixed words win over the shape: files or folders are offered just for an option that has no
  // words.
  if (!words.empty()) return " mapfile -t COMPREPLY < <(compgen -W \"" + words + "\" -- \"$cur\") ;;\n";
  if (option.shape == ValueShape::kFile) return " mapfile -t COMPREPLY < <(compgen -f -- \"$cur\") ;;\n";
  if (option.shape == ValueShape::kDirectory) return " mapfile -t COMPREPLY < <(compgen -d -- \"$cur\") ;;\n";
  return " ;;\n";
}

// A command with no options of its own gets no arm. The shell function then prints nothing, as it
// does for an unknown or empty command, and _veltocust offers the global options alone.
std::string BashCommandOptions(const CommandTable& commands) {
  std::string text = "\n# The options of one command, besides the global ones.\n_veltocust_command_options() {\n  case \"$1\" in\n";
  for (const CommandInfo& info : commands) {
    if (info.options.begin() != info.options.end()) {
      text += std::string("    ") + info.name + ") echo \"" + NamesOf(info.options) + "\" ;;\n";
    }
  }
  return text + "  esac\n}\n";
}

// The command that lists the directories.
std::string ListingCommand(const CommandTable& commands) {
  // The first such command in table order is taken. Its name is spliced into the script, which
  // reads from that command's output a slot and a directory on each line; a change to that output
  // format has to reach _veltocust_config_paths as well.
  for (const CommandInfo& info : commands) {
    if (info.pathReads == PathReads::kDirectories) return info.name;
  }
  return "";
}

// The view's options, passed on when the tool is asked for the directories.
std::string BashConfigPaths(const CommandTable& commands) {
  std::vector<std::string> valued, valuedWithEquals, flags;
  for (const OptionInfo* option : EveryName(commands)) {
    // Just the options that change which directories are listed need to reach the tool again.
    // --root is left out here because it has arms of its own: the script passes it on and also
    // keeps its value, to put before each directory it looks in.
    if (!option->shapesList || option == &RootOption()) continue;
    if (option->value != nullptr) {
      valued.push_back(option->longName);
      // An option with a value can be typed as two words or as one. For --map the first list
      // matches "--map", whose next word is passed on with it, and the second matches "--map=*",
      // which is complete in itself.
      valuedWithEquals.push_back(std::string(option->longName) + "=*");
    } else {
      flags.push_back(option->longName);
    }
  }
  const std::string root = RootOption().longName;
  const std::string image = ImageOption().longName;
  // A flag is one whole word, just like the form with the equals sign, so both share the arm that
  // passes the word on and leaves the next one alone.
  valuedWithEquals.insert(valuedWithEquals.end(), flags.begin(), flags.end());
  // The arms for --image stand first and give up at once, since case takes the first match. With
  // --root /out/ and cur "xml/ex", root becomes "/out"; for a listed directory /system compgen
  // looks for "/out/system/xml/ex", and "/out/system/" is then stripped, because PATH is relative
  // to the configuration directory. A root of / becomes empty, which gives the same paths without
  // a doubled slash.
  return R"sh(
# Paths that complete cur below each directory of the list, asked of the
# tool with the view the command line names (never when that would extract
# a partition image).
_veltocust_config_paths() {
  local cur=$1; shift
  local view=() root="" i word
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=$(_veltocust_dequote "${COMP_WORDS[i]}")
    case "$word" in
      )sh" + image + "|" + image + R"sh(=*) return ;;
      )sh" + root + "|" + Joined(valued, "|") + R"sh()
        local value
        value=$(_veltocust_dequote "${COMP_WORDS[i+1]}")
        view+=("$word" "$value"); [ "$word" = )sh" + root + R"sh( ] && root=$value; ((i++)) ;;
      )sh" + root + R"sh(=*) view+=("$word"); root=${word#)sh" + root + R"sh(=} ;;
      )sh" + Joined(valuedWithEquals, "|") + R"sh() view+=("$word") ;;
    esac
  done
  root=${root%/}
  local slot dir candidate
  while read -r slot dir; do
    case "$dir" in \"*) continue ;; esac  # a quoted, odd directory: not worth completing
    while IFS= read -r candidate; do
      [ -n "$candidate" ] || continue
      local relative=${candidate#"$root$dir/"}
      [ -d "$candidate" ] && relative+=/
      COMPREPLY+=("$relative")
    done < <(compgen -f -- "$root$dir/$cur")
  done < <(veltocust "${view[@]}" )sh" + ListingCommand(commands) + R"sh( 2>/dev/null)
  # The same path below several directories is one completion.
  mapfile -t COMPREPLY < <(printf '%s\n' "${COMPREPLY[@]}" | sort -u)
  compopt -o nospace 2>/dev/null
}
)sh";
}

std::string BashValues(const CommandTable& commands) {
  // The shell function's status steers _veltocust: success means that the previous word was an
  // option awaiting a value, so completion ends there even with no candidates; 1 means that cur is
  // a word of its own and the other rules apply.
  std::string text = R"sh(
# Completes the value of the option $2 of the command $1; fails for an
# option that takes none.
_veltocust_value() {
  local cur=$3
  case "$1 $2" in
)sh";
  // Arms for a command together with its own option come in a first case, ahead of the arms keyed
  // by the option name alone. An option that is a flag for this command returns 1 here, even if
  // the same name takes a value elsewhere.
  for (const auto& [info, option] : OwnMeanings(commands)) {
    std::string body = option->value != nullptr ? BashValue(*option, "    ") : " return 1 ;;\n";
    // Done here, not passed on to the meaning of the name's first option.
    if (body == " ;;\n") {
      // Nothing to offer, yet the function must still leave here: falling out of this case would
      // reach the second one, which could complete the value by another command's meaning.
      body = " return ;;\n";
    } else if (option->value != nullptr) {
      // The last four bytes are the arm's ending from BashValue. Putting the return before it
      // makes the function leave after completing, so the second case cannot overwrite COMPREPLY.
      body.replace(body.size() - 4, 4, "; return ;;\n");
    }
    text += std::string("    \"") + info->name + " " + option->longName + "\")" + body;
  }
  text += "  esac\n  case \"$2\" in\n";
  // EveryName gives each long name once, so this case has one arm per long name, and a name shared
  // by several commands gets its default meaning.
  for (const OptionInfo* option : EveryName(commands)) {
    if (option->value == nullptr) continue;
    std::string names = option->longName;
    if (option->shortName != nullptr) names += std::string("|") + option->shortName;
    text += "    " + names + ")" + BashValue(*option, "    ");
  }
  return text + "    *) return 1 ;;\n  esac\n}\n";
}

std::string BashMain(const CommandTable& commands) {
  // These names take the next word as their value, and the loop below must skip that word. In
  // "veltocust --root out find", out would otherwise be taken for the command and find for an
  // operand.
  std::vector<std::string> valued;
  for (const OptionInfo* option : EveryName(commands)) {
    if (option->value == nullptr) continue;
    valued.push_back(option->longName);
    if (option->shortName != nullptr) valued.push_back(option->shortName);
  }
  std::string text = R"sh(
_veltocust() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD-1]}
  COMPREPLY=()
  # The command is the first word that is neither an option nor an option's value.
  local command="" operands=0 i word
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    case "$word" in
      )sh" + Joined(valued, "|") + ") ((i++)) ;;\n";
  // These names take a value for one command and maybe not for another, so the next word is
  // skipped just when that command has already been read. The arms have to stand before the
  // general one for words that start with a dash, which would match first.
  for (const auto& [info, option] : OwnMeanings(commands)) {
    if (option->value != nullptr) {
      text += std::string("      ") + option->longName + ") [ \"$command\" = " + info->name + " ] && ((i++)) ;;\n";
    }
  }
  // The order of the steps matters. A value is completed first, since it may itself start with a
  // dash, as a negative --data-source does; then options; then the command name or its operands.
  // The first word that is no option becomes the command, and later ones are counted in operands.
  text += R"sh(      -*) ;;
      *) if [ -z "$command" ]; then command=$word; else ((operands++)); fi ;;
    esac
  done
  _veltocust_value "$command" "$prev" "$cur" && return
  if [[ "$cur" == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$_veltocust_global_options $(_veltocust_command_options "$command")" -- "$cur")
    return
  fi
  case "$command" in
    "") mapfile -t COMPREPLY < <(compgen -W "$_veltocust_commands" -- "$cur") ;;
)sh";
  std::vector<std::string> pathCommands;
  for (const CommandInfo& info : commands) {
    // Each comparison adds 0 or 1, which gives the number of operands that must come before the
    // optional one. For a command whose sole operand is the optional word clean, required is 0,
    // and clean is offered as long as no operand has been typed.
    int required = (info.operands[0] != nullptr) + (info.operands[1] != nullptr);
    if (info.optionalOperand != nullptr && IsWord(info.optionalOperand)) {
      text += std::string("    ") + info.name + ") [ \"$operands\" -eq " + std::to_string(required) +
              " ] && mapfile -t COMPREPLY < <(compgen -W \"" + info.optionalOperand + "\" -- \"$cur\") ;;\n";
    }
    // The operand's name decides: just a first operand called exactly PATH is completed from the
    // configuration directories. Renaming it in the command table would turn that completion off.
    if (info.operands[0] != nullptr && std::string_view(info.operands[0]) == "PATH") pathCommands.push_back(info.name);
  }
  // With no such command the arm would have an empty pattern, which is a syntax error in bash and
  // would stop the whole script from loading.
  if (!pathCommands.empty()) {
    text += "    " + Joined(pathCommands, "|") + ") [ \"$operands\" -eq 0 ] && _veltocust_config_paths \"$cur\" ;;\n";
  }
  return text + "  esac\n}\n\ncomplete -F _veltocust veltocust\n";
}

std::string BashCompletion(const CommandTable& commands) {
  std::vector<std::string> names;
  for (const CommandInfo& info : commands) names.emplace_back(info.name);
  // The pieces find each other by shell names alone: _veltocust_commands and
  // _veltocust_global_options are set here and read in BashMain's text, as are the functions of
  // the other pieces. A rename has to be made in each of these strings, since the C++ compiler
  // cannot notice a mismatch.
  return std::string(kBashHead) + "# Made from the tool's tables by " + MadeBy() + " bash-completion.\n\n" +
         "_veltocust_commands=\"" + Joined(names, " ") + "\"\n" + "_veltocust_global_options=\"" +
         NamesOf(GlobalOptions()) + "\"\n" + BashCommandOptions(commands) + kBashDequote +
         BashConfigPaths(commands) + BashValues(commands) + BashMain(commands);
}

// ---- zsh ----

// Inside single quotes, and inside an _arguments description's brackets.
std::string ZshQuoted(const std::string& text) {
  std::string quoted;
  for (char c : text) {
    // A single quote cannot stand inside single quotes in the shell, so it closes the string, adds
    // an escaped quote and opens it again: lint's becomes lint'\''s. Brackets and backslashes get
    // a backslash because _arguments ends a description at a bare closing bracket.
    if (c == '\'') {
      quoted += "'\\''";
    } else if (c == ']' || c == '[' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else {
      quoted += c;
    }
  }
  return quoted;
}

// The result is the ":message:action" tail of an _arguments entry, for example
// ":auto|always|never:(auto always never)" for --color and ":DIR:_directories" for --root. The
// option must take a value, since a string is built from option.value; ZshSpec tests that before
// the call. An action of one blank shows the message and offers nothing.
std::string ZshAction(const OptionInfo& option) {
  std::vector<std::string> words = WordsOf(option);
  std::string message = ZshQuoted(option.value);
  if (option.commaList) return ":" + message + ":_values -s , " + message + " " + Joined(words, " ");
  if (!words.empty()) return ":" + message + ":(" + Joined(words, " ") + ")";
  if (option.shape == ValueShape::kFile) return ":" + message + ":_files";
  if (option.shape == ValueShape::kDirectory) return ":" + message + ":_directories";
  return ":" + message + ": ";
}

// One _arguments entry: "'*--prop[set a system property ...]:KEY=VALUE: '".
std::string ZshSpec(const OptionInfo& option) {
  // For --version this gives '(- *)--version[print the version and exit]', and for --help '(-
  // *)'{-h,--help}'[print this help and exit]'. The quotes close around the braces because zsh
  // expands braces just outside quotes, into one entry for each spelling.
  std::string described = "[" + ZshQuoted(Gist(option.help)) + "]" + (option.value != nullptr ? ZshAction(option) : "");
  // The leading star lets _arguments offer an option again after it has been given; without it a
  // second --map or -v would not be completed.
  bool repeated = option.arity == OptionArity::kEach || option.arity == OptionArity::kCount;
  // "(- *)" tells _arguments to offer no further options or operands once this one stands on the
  // line.
  std::string exclusive = EndsTheLine(option) ? "(- *)" : "";
  if (option.shortName == nullptr) {
    return "'" + exclusive + (repeated ? "*" : "") + option.longName + described + "'";
  }
  // An option given once excludes both of its spellings; otherwise zsh would still offer the long
  // name after the short one was used.
  if (exclusive.empty() && !repeated) exclusive = std::string("(") + option.shortName + " " + option.longName + ")";
  std::string prefix = exclusive + (repeated ? "*" : "");
  return (prefix.empty() ? "" : "'" + prefix + "'") + "{" + option.shortName + "," + option.longName + "}'" +
         described + "'";
}

// Positions are numbered from 1 over the operands that are set, skipping null slots, and the
// optional operand takes the next number. An operand that is a literal word offers itself; for the
// others zsh shows the description and completes nothing.
std::string ZshOperands(const CommandInfo& info) {
  std::string specs;
  int number = 0;
  for (const char* operand : info.operands) {
    if (operand != nullptr) specs += " '" + std::to_string(++number) + ":" + ZshQuoted(Gist(OperandHelp(operand))) + ": '";
  }
  if (info.optionalOperand != nullptr) {
    std::string action = IsWord(info.optionalOperand) ? std::string("(") + info.optionalOperand + ")" : " ";
    specs += " '" + std::to_string(++number) + ":" + ZshQuoted(Gist(OperandHelp(info.optionalOperand))) + ":" +
             action + "'";
  }
  return specs;
}

std::string ZshCompletion(const CommandTable& commands) {
  std::string text = std::string("#compdef veltocust\n") +
                     "# zsh completion for veltocust(1): commands, options, their values and\n"
                     "# lint's check ids.\n# Made from the tool's tables by " + MadeBy() + " zsh-completion.\n\n" +
                     "local -a commands global_options\ncommands=(\n";
  for (const CommandInfo& info : commands) {
    text += std::string("  '") + info.name + ":" + ZshQuoted(Gist(info.summary)) + "'\n";
  }
  text += ")\nglobal_options=(\n";
  for (const OptionInfo* option : GlobalOptions()) text += "  " + ZshSpec(*option) + "\n";
  // The first _arguments call sorts the cursor into a state: the command name, or something after
  // it. The doubled colon in '*::argument' makes zsh narrow words to the part from the command on,
  // so $words[1] is the command and the operand numbers of ZshOperands count from the word after
  // it.
  text += R"sh()

local curcontext=$curcontext state line
_arguments -C $global_options '1:command:->command' '*::argument:->argument' && return

case $state in
  command) _describe -t commands 'veltocust command' commands ;;
  argument)
    case $words[1] in
)sh";
  for (const CommandInfo& info : commands) {
    // The global options are repeated in each command's arm, because they may also stand after the
    // command.
    text += std::string("      ") + info.name + ") _arguments $global_options";
    for (const OptionInfo* option : info.options) text += " \\\n          " + ZshSpec(*option);
    text += ZshOperands(info) + " ;;\n";
  }
  return text + "      *) _arguments $global_options ;;\n    esac\n    ;;\nesac\n";
}

// ---- The man page ----

// "KEY=VALUE" -> "_KEY_=_VALUE_", "system|vendor|N" -> "system|vendor|_N_":
// a name stands for what is given, a word is given as it is.
std::string ManValue(const std::string& value) {
  std::string text, piece;
  auto flush = [&text, &piece] {
    bool name = !piece.empty() && std::isupper(static_cast<unsigned char>(piece[0])) != 0;
    text += name ? "_" + piece + "_" : piece;
    piece.clear();
  };
  for (char c : value) {
    if (c == '|' || c == '=') {
      flush();
      text += c;
    } else {
      piece += c;
    }
  }
  // The last piece has no separator behind it. Without this flush "TARGET=DIR" would give
  // "_TARGET_=" and lose the DIR.
  flush();
  return text;
}

// scdoc sets text between stars in bold and between underscores underlined, so a word to type
// reads *clean* and a name to replace reads _PATH_.
std::string ManOperand(const char* operand) {
  return IsWord(operand) ? std::string("*") + operand + "*" : std::string("_") + operand + "_";
}

std::string ManSynopsis(const CommandTable& commands) {
  std::string text = StartLine("man-synopsis") + "\n";
  for (const CommandInfo& info : commands) {
    text += std::string("*veltocust* [_OPTIONS_] *") + info.name + "*";
    for (const char* operand : info.operands) {
      if (operand != nullptr) text += " " + ManOperand(operand);
    }
    if (info.optionalOperand != nullptr) text += " [" + ManOperand(info.optionalOperand) + "]";
    for (const OptionInfo* option : info.options) {
      text += std::string(" [*") + option->longName + "*" +
              (option->value != nullptr ? " " + ManValue(option->value) : "") + "]";
    }
    text += "\n\n";
  }
  // The options that end the command line get a synopsis line of their own, in the order of the
  // global table: "*veltocust* *--help* | *--version*".
  std::vector<std::string> ending;
  for (const OptionInfo* option : GlobalOptions()) {
    if (EndsTheLine(*option)) ending.push_back(std::string("*") + option->longName + "*");
  }
  return text + "*veltocust* " + Joined(ending, " | ") + "\n\n" + EndLine("man-synopsis");
}

// "*-o*, *--output* _FILE_"
std::string ManHead(const OptionInfo& option) {
  std::string head = option.shortName != nullptr ? std::string("*") + option.shortName + "*, " : "";
  head += std::string("*") + option.longName + "*";
  if (option.value != nullptr) head += " " + ManValue(option.value);
  return head;
}

// One line of an entry, a tab first, broken between words as the page's
// own lines are (at 72 columns after the tab).
std::string WrapManLine(const std::string& line) {
  std::string wrapped = "\t";
  size_t column = 0;
  for (const std::string& word : SplitWords(line)) {
    // The 1 is the blank that would go before the word, and the tab is not counted. At column 68 a
    // word of 3 bytes still fits (68 + 1 + 3 = 72) and one of 4 starts a new line. A single word
    // longer than 72 bytes is not split. Widths are counted in bytes.
    if (column > 0 && column + 1 + word.size() > 72) {
      wrapped += "\n\t";
      column = 0;
    } else if (column > 0) {
      wrapped += " ";
      ++column;
    }
    wrapped += word;
    column += word.size();
  }
  return wrapped;
}

// Each option's entry: its head, the commands that take it (unless its
// text names them itself, as --diff's does), and its text.
std::string ManOptions(const CommandTable& commands) {
  std::string text = StartLine("man-options") + "\n";
  bool global = true;
  for (const OptionInfo* option : EveryOption(commands)) {
    // The heading is written once, at the first option that is not global. This holds because
    // EveryOption lists the global options before those of the commands.
    if (global && !Holds(GlobalOptions(), option)) {
      global = false;
      text += "Options of particular commands:\n\n";
    }
    std::string manual = option->manual;
    // A text that starts with a tab and an opening bracket already names its commands and is left
    // as it is. The others must start with a tab too, since the next lines drop the first byte as
    // such.
    if (!global && manual.substr(0, 2) != "\t(") {
      std::vector<std::string> names;
      for (const std::string& name : CommandsTaking(commands, *option)) names.push_back("*" + name + "*");
      size_t firstEnd = std::min(manual.find('\n'), manual.size());
      // Just the first line is wrapped anew, because the command names lengthen it; the rest keeps
      // its own breaks. For an option of lint, "\tPrint it.\n\tMore." becomes "\t(*lint*) Print
      // it.\n\tMore.". WrapManLine adds the tab that substr(1) leaves out.
      manual = WrapManLine("(" + Joined(names, ", ") + ") " + manual.substr(1, firstEnd - 1)) + manual.substr(firstEnd);
    }
    text += ManHead(*option) + "\n" + manual + "\n\n";
  }
  return text + EndLine("man-options");
}

// A value written as its choices ("error|warning|note", "system|vendor|N")
// names the option's words, in their order; "" when every option's does,
// else what differs. The words are the table's own (lint's severities and
// formats, the colour modes ...), so that a word added there and not to
// the value fails the build, which makes these documents.
std::string ValuesNotNamingTheirWords(const CommandTable& commands) {
  std::string faults;
  for (const OptionInfo* option : EveryName(commands)) {
    if (option->value == nullptr || option->words == nullptr) continue;
    std::string_view value = option->value;
    // A value without a bar, such as a plain name, is a placeholder and not a list of choices, so
    // its words need not appear in it.
    if (value.find('|') == std::string_view::npos) continue;
    std::vector<std::string> named;
    for (const std::string& piece : Split(value, '|')) {
      // Pieces in upper case stand for free input and are left out: "system|vendor|N" names system
      // and vendor, which is just what DataSourceWords returns. The comparison below is of whole
      // lists, so a different order counts as a fault too.
      if (!piece.empty() && std::islower(static_cast<unsigned char>(piece[0])) != 0) named.push_back(piece);
    }
    if (named != WordsOf(*option)) {
      faults += std::string(option->longName) + " is written " + option->value + ", but its words are " +
                Joined(WordsOf(*option), "|") + "\n";
    }
  }
  return faults;
}

}  // namespace

std::optional<std::string> GeneratedDoc(std::string_view kind, const CommandTable& commands) {
  // The tables are checked before the kind is looked at, so a mismatch throws for any kind, an
  // unknown one included. The message collects every fault found, one on each line.
  if (std::string faults = ValuesNotNamingTheirWords(commands); !faults.empty()) {
    throw std::logic_error("an option's value does not name its words:\n" + faults);
  }
  if (kind == "bash-completion") return BashCompletion(commands);
  if (kind == "zsh-completion") return ZshCompletion(commands);
  if (kind == "man-synopsis") return ManSynopsis(commands);
  if (kind == "man-options") return ManOptions(commands);
  return std::nullopt;
}

}  // namespace vctool
