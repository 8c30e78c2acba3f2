// The manners of a Linux tool: a man page that renders cleanly and names
// the very commands, options, exit statuses and lint checks the tool has,
// and a bash completion that completes them.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tool_runner.h"

namespace vctool_test {
namespace {

// The lines of the man page's section NAME, up to the next section.
std::vector<std::string> ManSection(const std::string& name) {
  std::vector<std::string> section;
  bool inside = false;
  for (const std::string& line : Lines(ReadFile(VELTOCUST_MAN_SOURCE))) {
    if (line.rfind("# ", 0) == 0) {
      inside = line == "# " + name;
      continue;
    }
    if (inside) section.push_back(line);
  }
  return section;
}

// The run of lower-case letters and dashes at pos, or "".
std::string WordAt(const std::string& line, size_t pos) {
  size_t end = pos;
  while (end < line.size() && ((line[end] >= 'a' && line[end] <= 'z') || line[end] == '-')) ++end;
  return line.substr(pos, end - pos);
}

bool StartsWith(const std::string& line, const std::string& prefix) { return line.rfind(prefix, 0) == 0; }

// "*--media*" and the like anywhere in the lines.
std::set<std::string> StarredOptions(const std::vector<std::string>& lines) {
  std::set<std::string> found;
  for (const std::string& line : lines) {
    for (size_t at = line.find("*--"); at != std::string::npos; at = line.find("*--", at + 1)) {
      std::string word = WordAt(line, at + 1);
      if (at + 1 + word.size() < line.size() && line[at + 1 + word.size()] == '*') found.insert(word);
    }
  }
  return found;
}

// A help row's first word: "  find PATH ..." -> "find"; with options,
// "  -v, --verbose ..." -> "--verbose".
std::string HelpRowWord(const std::string& line, bool option) {
  if (!StartsWith(line, "  ") || line.size() < 3 || line[2] == ' ') return "";
  size_t pos = 2;
  if (option) {
    if (line.compare(pos, 1, "-") == 0 && line.compare(pos + 1, 1, "-") != 0) pos = line.find(", ", pos) + 2;
    if (line.compare(pos, 2, "--") != 0) return "";
  } else if (line[pos] < 'a' || line[pos] > 'z') {
    return "";
  }
  return WordAt(line, pos);
}

// From a help text: the first word of each row of the block under heading.
std::set<std::string> HelpRows(const std::string& help, const std::string& heading, bool option) {
  std::set<std::string> rows;
  bool inside = false;
  for (const std::string& line : Lines(help)) {
    if (line.empty()) {
      inside = false;
      continue;
    }
    if (StartsWith(line, heading)) {
      inside = true;
      continue;
    }
    std::string word = inside ? HelpRowWord(line, option) : "";
    if (!word.empty()) rows.insert(word);
  }
  return rows;
}

constexpr bool kCommand = false;
constexpr bool kOption = true;

TEST(ToolManPage, RendersWithoutAWarning) {
  if (std::string(VELTOCUST_MAN_PAGE).empty()) GTEST_SKIP() << "scdoc is not installed, so no man page was built";
  std::string command = std::string("groff -man -Tutf8 -ww -z ") + VELTOCUST_MAN_PAGE + " 2>&1";
  FILE* groff = popen(command.c_str(), "r");
  ASSERT_NE(groff, nullptr);
  std::string said;
  char chunk[256];
  while (size_t got = std::fread(chunk, 1, sizeof(chunk), groff)) said.append(chunk, got);
  EXPECT_EQ(pclose(groff), 0);
  EXPECT_EQ(said, "");
  // And it is a page: it names the tool and its sections.
  std::string roff = ReadFile(VELTOCUST_MAN_PAGE);
  for (const char* section : {"NAME", "SYNOPSIS", "COMMANDS", "OPTIONS", "EXIT STATUS", "LINT CHECKS"}) {
    EXPECT_NE(roff.find(std::string(".SH ") + section), std::string::npos) << section;
  }
}

// The synopsis names each command once, with the options of its own.
TEST(ToolManPage, SynopsisAndHelpNameTheSameCommandsAndOptions) {
  std::map<std::string, std::set<std::string>> manCommands;
  const std::string synopsis = "*veltocust* [_OPTIONS_] *";
  for (const std::string& line : ManSection("SYNOPSIS")) {
    if (StartsWith(line, synopsis)) manCommands[WordAt(line, synopsis.size())] = StarredOptions({line});
  }
  ToolRun help = RunTool({"--help"});
  ASSERT_EQ(help.status, 0);
  std::set<std::string> helpCommands = HelpRows(help.out, "Commands:", kCommand);
  std::set<std::string> manNames;
  for (const auto& [name, options] : manCommands) manNames.insert(name);
  EXPECT_EQ(manNames, helpCommands);
  for (const auto& [name, options] : manCommands) {
    SCOPED_TRACE(name);
    ToolRun commandHelp = RunTool({name, "--help"});
    EXPECT_EQ(commandHelp.status, 0);
    EXPECT_EQ(options, HelpRows(commandHelp.out, "Options of " + name + ":", kOption));
  }
}

// The COMMANDS section, written by hand, has an entry for each command help
// lists and for no other, with the operands help gives it: "*download*
// _VERDIR_ _RELPATH_" for "download VERDIR RELPATH [--vendor] ...".
TEST(ToolManPage, CommandsSectionNamesEveryCommand) {
  auto plain = [](const std::string& text) {
    std::string words;
    for (char c : text) {
      if (c != '*' && c != '_') words += c;
    }
    return words;
  };
  std::set<std::string> manEntries;
  for (const std::string& line : ManSection("COMMANDS")) {
    if (StartsWith(line, "*")) manEntries.insert(plain(line));
  }
  ToolRun help = RunTool({"--help"});
  ASSERT_EQ(help.status, 0);
  // "  find PATH [--media]   The copy ...": the name, then each operand
  // (PATH, [SUBDIR], [clean]) up to the first option or the summary.
  auto isOperand = [](const std::string& word) {
    if (StartsWith(word, "[")) return !StartsWith(word, "[-");
    return std::all_of(word.begin(), word.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  };
  std::set<std::string> commands = HelpRows(help.out, "Commands:", kCommand);
  std::set<std::string> helpEntries;
  for (const std::string& line : Lines(help.out)) {
    std::istringstream words(line);
    std::string entry;
    bool row = StartsWith(line, "  ") && line.size() > 2 && line[2] != ' ';
    if (!row || !(words >> entry) || commands.count(entry) == 0) continue;
    for (std::string word; words >> word && isOperand(word);) entry += " " + word;
    helpEntries.insert(entry);
  }
  EXPECT_EQ(manEntries, helpEntries);
}

// Every option the help lists, global or of a command, has its entry.
TEST(ToolManPage, OptionsSectionNamesEveryOption) {
  // Each entry starts its line: "*--json*" or "*-v*, *--verbose*".
  std::vector<std::string> entries;
  for (const std::string& line : ManSection("OPTIONS")) {
    if (StartsWith(line, "*-")) entries.push_back(line);
  }
  std::set<std::string> manOptions = StarredOptions(entries);
  ToolRun help = RunTool({"--help"});
  std::set<std::string> helpOptions = HelpRows(help.out, "Options, before or after the command:", kOption);
  for (const std::string& command : HelpRows(help.out, "Commands:", kCommand)) {
    std::set<std::string> own = HelpRows(RunTool({command, "--help"}).out, "Options of " + command + ":", kOption);
    helpOptions.insert(own.begin(), own.end());
  }
  EXPECT_EQ(manOptions, helpOptions);
}

// The broken sample device trips every check once but view-empty, which
// an empty folder trips.
std::set<std::string> ChecksLintReports() {
  std::set<std::string> checks;
  DeviceImage empty;
  for (const std::string& root : {std::string(VELTOCUST_BROKEN_DEVICE), empty.path()}) {
    ToolRun lint = RunTool({"--json", "--root", root, "lint"});
    EXPECT_TRUE(nlohmann::json::accept(lint.out)) << lint.out;
    if (!nlohmann::json::accept(lint.out)) continue;
    nlohmann::json answer = nlohmann::json::parse(lint.out);
    for (const auto& finding : answer.at("findings")) checks.insert(finding.at("check"));
  }
  EXPECT_EQ(checks.count("view-empty"), 1u);
  return checks;
}

TEST(ToolManPage, ExitStatusesAndLintChecksAreTheToolsOwn) {
  std::set<std::string> statuses;
  for (const std::string& line : ManSection("EXIT STATUS")) {
    if (line.size() == 3 && line[0] == '*' && line[2] == '*') statuses.insert(line.substr(1, 1));
  }
  EXPECT_EQ(statuses, (std::set<std::string>{"0", "1", "2", "3", "4"}));
  ToolRun help = RunTool({"--help"});
  for (const std::string& status : statuses) EXPECT_NE(help.out.find(status + " "), std::string::npos) << status;

  std::set<std::string> checks = ChecksLintReports();
  std::set<std::string> manChecks;
  for (const std::string& line : ManSection("LINT CHECKS")) {
    if (StartsWith(line, "|  ")) manChecks.insert(WordAt(line, 3));
  }
  EXPECT_EQ(manChecks, checks);
}

// ---- bash completion ----

// What _veltocust offers for the words, the last one being completed, with
// the built tool first on PATH.
std::vector<std::string> Complete(const std::vector<std::string>& words) {
  std::string script = std::string("source ") + VELTOCUST_BASH_COMPLETION +
                       "; COMP_WORDS=(\"$@\"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _veltocust; "
                       "printf '%s\\n' \"${COMPREPLY[@]}\"";
  std::vector<std::string> argv{"bash", "-c", script, "bash"};
  argv.insert(argv.end(), words.begin(), words.end());
  RunOptions options;
  options.env = {"PATH=" + std::filesystem::path(kTool).parent_path().string() + ":/usr/bin:/bin"};
  ToolRun run = RunProgram(argv, options);
  std::vector<std::string> offered;
  for (const std::string& line : Lines(run.out)) {
    if (!line.empty()) offered.push_back(line);
  }
  std::sort(offered.begin(), offered.end());
  return offered;
}

struct Completion {
  std::vector<std::string> words;
  std::vector<std::string> offered;
};

const Completion kCompletions[] = {
    {{"veltocust", "d"}, {"delta", "dirs", "download"}},
    {{"veltocust", "ca"}, {"cache", "cat"}},
    {{"veltocust", "delta", "--t"}, {"--type"}},
    {{"veltocust", "delta", "--type", "overridden,sh"}, {"overridden,shadowed"}},
    {{"veltocust", "compare", "--p"}, {"--policy-file", "--prop"}},
    {{"veltocust", "--root", VELTOCUST_SAMPLE_DEVICE, "cat", "xml/c"}, {"xml/carrier_overlay.xml"}},
    {{"veltocust", "--root", "/x", "exp"}, {"explain"}},
    {{"veltocust", "--data-source", ""}, {"system", "vendor"}},
    {{"veltocust", "--col"}, {"--color"}},
    {{"veltocust", "--color", "a"}, {"always", "auto"}},
    {{"veltocust", "--image", "super.img", "--slot", ""}, {"a", "b"}},
    {{"veltocust", "--image", "super.img", "--slot", "b", "d"}, {"delta", "dirs", "download"}},
    {{"veltocust", "find", "--m"}, {"--map", "--media"}},
    {{"veltocust", "download", "--ve"}, {"--vendor", "--verbose", "--version"}},
    {{"veltocust", "lint", "--ignore", "version-s"}, {"version-shape-mismatch"}},
    {{"veltocust", "lint", "--fail-level", "w"}, {"warning"}},
    {{"veltocust", "lint", "--format", "s"}, {"sarif"}},
    {{"veltocust", "lint", "--explain", "version-k"}, {"version-key"}},
    {{"veltocust", "lint", "--wr"}, {"--write-baseline"}},
    {{"veltocust", "delta", "--l"}, {"--layer"}},
    {{"veltocust", "cache", ""}, {"clean"}},
    // Paths below the configuration directories of the image, each once.
    {{"veltocust", "--root", VELTOCUST_SAMPLE_DEVICE, "find", "xml/d"}, {"xml/demo_features.xml"}},
    {{"veltocust", "--root", VELTOCUST_SAMPLE_DEVICE, "explain", "xml/"},
     {"xml/carrier_overlay.xml", "xml/demo_features.xml"}},
    {{"veltocust", "--root", VELTOCUST_SAMPLE_DEVICE, "find-all", "--media", "media/b"}, {"media/bootanimation/"}},
    {{"veltocust", "--root", VELTOCUST_SAMPLE_DEVICE, "find", "xml/demo_features.xml", ""}, {}},
};

// A --root written with a backslash or quotes names the folder the shell
// will pass: its paths complete as the plain name's do.
TEST(ToolBashCompletion, DequotesTheWordsOfTheView) {
  if (std::system("command -v bash >/dev/null") != 0) GTEST_SKIP() << "bash is not installed";
  DeviceImage parent;
  std::string device = parent.path() + "/my dev";
  std::filesystem::create_directory(device);
  std::filesystem::copy(VELTOCUST_SAMPLE_DEVICE, device, std::filesystem::copy_options::recursive);
  std::string escaped = parent.path() + "/my\\ dev";
  for (const std::string& written : {escaped, "'" + device + "'", "\"" + device + "\"", "--root=" + escaped}) {
    SCOPED_TRACE(written);
    std::vector<std::string> words{"veltocust"};
    if (written.rfind("--root=", 0) != 0) words.push_back("--root");
    words.insert(words.end(), {written, "find", "xml/d"});
    EXPECT_EQ(Complete(words), std::vector<std::string>{"xml/demo_features.xml"});
  }
}

TEST(ToolBashCompletion, CompletesCommandsOptionsValuesAndPaths) {
  if (std::system("command -v bash >/dev/null") != 0) GTEST_SKIP() << "bash is not installed";
  for (const Completion& c : kCompletions) {
    std::string trace;
    for (const std::string& word : c.words) trace += "[" + word + "]";
    SCOPED_TRACE(trace);
    EXPECT_EQ(Complete(c.words), c.offered);
  }
}

// The check ids the completion offers are lint's own.
TEST(ToolBashCompletion, OffersLintsOwnCheckIds) {
  std::set<std::string> checks = ChecksLintReports();
  std::vector<std::string> offered = Complete({"veltocust", "lint", "--ignore", ""});
  EXPECT_EQ(std::set<std::string>(offered.begin(), offered.end()), checks);
}

// The option heads of a help text: "  -v, --verbose  ..." -> -v and
// --verbose; with the words a value takes, "--color auto|always|never" ->
// auto, always and never (a name in capitals, N, is no word).
struct HelpOption {
  std::vector<std::string> names;
  std::vector<std::string> words;
};

std::vector<HelpOption> HelpOptions(const std::string& help) {
  std::vector<HelpOption> options;
  for (const std::string& line : Lines(help)) {
    if (!StartsWith(line, "  -")) continue;
    std::string head = line.substr(2, line.find("  ", 2) - 2);
    HelpOption option;
    std::istringstream words(head);
    std::string word;
    while (words >> word) {
      if (word.back() == ',') word.pop_back();
      if (word[0] == '-') {
        option.names.push_back(word);
        continue;
      }
      std::istringstream pieces(word);
      for (std::string piece; std::getline(pieces, piece, '|');) {
        if (!piece.empty() && piece[0] >= 'a' && piece[0] <= 'z') option.words.push_back(piece);
      }
    }
    options.push_back(option);
  }
  return options;
}

// Every command's --help: each option it names completes after the
// command, and each word its value takes completes after the option.
TEST(ToolBashCompletion, OffersEveryOptionAndValueThatHelpNames) {
  if (std::system("command -v bash >/dev/null") != 0) GTEST_SKIP() << "bash is not installed";
  ToolRun help = RunTool({"--help"});
  std::set<std::string> commands = HelpRows(help.out, "Commands:", kCommand);
  ASSERT_GT(commands.size(), 10u);
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    std::vector<std::string> names;
    for (const HelpOption& option : HelpOptions(RunTool({command, "--help"}).out)) {
      names.insert(names.end(), option.names.begin(), option.names.end());
      if (option.words.empty()) continue;
      SCOPED_TRACE(option.names.back());
      std::vector<std::string> words = option.words;
      std::sort(words.begin(), words.end());
      EXPECT_EQ(Complete({"veltocust", command, option.names.back(), ""}), words);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(Complete({"veltocust", command, "-"}), names);
  }
}

// The lines of a help text's block under heading, up to the blank line.
std::string HelpBlock(const std::string& help, const std::string& heading) {
  size_t start = help.find("\n" + heading + "\n");
  if (start == std::string::npos) return "";
  start += heading.size() + 2;
  return help.substr(start, help.find("\n\n", start) - start);
}

// Whether a zsh _arguments entry in text names the option: "--all[",
// "*--prop[", "{-o,--output}'[".
bool ZshNames(const std::string& text, const std::string& name) {
  return text.find(name + "[") != std::string::npos || text.find("," + name + "}'[") != std::string::npos;
}

// The zsh completion offers the global options everywhere, and each
// command the options of its own that its --help names.
TEST(ToolZshCompletion, NamesEveryOptionOfEachCommand) {
  std::string zsh = ReadFile(VELTOCUST_ZSH_COMPLETION);
  size_t globalStart = zsh.find("global_options=(");
  ASSERT_NE(globalStart, std::string::npos);
  std::string globals = zsh.substr(globalStart, zsh.find("\n)\n", globalStart) - globalStart);
  ToolRun help = RunTool({"--help"});
  for (const HelpOption& option : HelpOptions(HelpBlock(help.out, "Options, before or after the command:"))) {
    EXPECT_TRUE(ZshNames(globals, option.names.back())) << option.names.back();
  }
  for (const std::string& command : HelpRows(help.out, "Commands:", kCommand)) {
    SCOPED_TRACE(command);
    size_t start = zsh.find("\n      " + command + ") _arguments $global_options");
    ASSERT_NE(start, std::string::npos);
    std::string block = zsh.substr(start, zsh.find(" ;;\n", start) - start);
    std::string own = HelpBlock(RunTool({command, "--help"}).out, "Options of " + command + ":");
    for (const HelpOption& option : HelpOptions(own)) EXPECT_TRUE(ZshNames(block, option.names.back())) << option.names.back();
  }
}

TEST(ToolZshCompletion, IsValidZsh) {
  if (std::system("command -v zsh >/dev/null") != 0) GTEST_SKIP() << "zsh is not installed";
  EXPECT_EQ(std::system((std::string("zsh -n ") + VELTOCUST_ZSH_COMPLETION).c_str()), 0);
}

}  // namespace
}  // namespace vctool_test
