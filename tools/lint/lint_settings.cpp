#include "lint/lint_settings.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <string_view>

#include <toml.hpp>

#include "base/files.h"
#include "base/unique_fd.h"
#include "core/exit_status.h"
#include "layers/entry_kind.h"
#include "lint/check_table.h"
#include "output/json.h"
#include "output/replace_file.h"

namespace vctool {
namespace {

// A configuration or a baseline is small; a larger file is no such thing.
constexpr size_t kSettingsFileMax = 16 * 1024 * 1024;
// Written by BaselineText and compared exactly by ReadBaseline, so changing it makes existing
// baselines unreadable.
constexpr const char* kBaselineFormat = "veltocust-lint-baseline/1";

// O_NONBLOCK: a FIFO given as a file must not stall the tool.
std::string ReadHostFile(const std::string& file, const std::string& option) {
  UniqueFd fd(open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) throw SettingsProblem(kExitUsage, option + " " + file + ": " + std::strerror(errno));
  struct stat status;
  if (fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    throw SettingsProblem(kExitUsage, option + " " + file + ": not a regular file");
  }
  if (static_cast<unsigned long long>(status.st_size) > kSettingsFileMax) {
    throw SettingsProblem(kExitUsage, option + " " + file + ": larger than " + std::to_string(kSettingsFileMax) +
                                          " bytes");
  }
  int readError = 0;
  std::string bytes = ReadAtMost(fd.get(), kSettingsFileMax, &readError);
  // Only the error, never what was read before it.
  if (readError != 0) {
    throw SettingsProblem(kExitUsage, option + " " + file + ": cannot be read: " + std::strerror(readError));
  }
  return bytes;
}

// Where in its file a toml11 error points. Its message quotes the line it
// points at, and a --config that is a link can lead to any file of this
// machine (a CI job's root reading /etc/shadow), so only the numbers are kept.
std::string PlaceOf(const toml::source_location& place, size_t column = 0) {
  return "line " + std::to_string(place.line()) + ", column " + std::to_string(column != 0 ? column : place.column());
}

// The column of the last mark under the quoted line of a toml11 syntax
// error ("   |        ^--- ..."), or 0: its location gives the start of the
// key and value that failed, the mark the byte. The quoted line itself
// starts with its number, so it is never taken for a mark.
size_t MarkedColumn(const std::string& message) {
  size_t column = 0;
  std::istringstream lines(message);
  for (std::string line; std::getline(lines, line);) {
    size_t bar = line.find_first_not_of(' ');
    if (bar == std::string::npos || line[bar] != '|') continue;
    size_t mark = line.find_first_not_of(' ', bar + 1);
    if (mark != std::string::npos && mark > bar + 1 && (line[mark] == '^' || line[mark] == '~')) column = mark - bar - 1;
  }
  return column;
}

// Line and column (from 1, in bytes) of the byteth byte of text (from 1,
// as nlohmann counts; past the end for an input that ends too soon).
std::string PlaceAtByte(const std::string& text, size_t byte) {
  size_t at = std::min(byte == 0 ? 0 : byte - 1, text.size());
  std::string_view head(text.data(), at);
  size_t line = 1 + static_cast<size_t>(std::count(head.begin(), head.end(), '\n'));
  size_t newline = head.rfind('\n');
  size_t column = newline == std::string_view::npos ? at + 1 : at - newline;
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

std::vector<std::string> StringList(const toml::value& table, const std::string& key, const std::string& what) {
  if (!table.contains(key)) return {};
  try {
    return toml::find<std::vector<std::string>>(table, key);
  } catch (const toml::exception& problem) {
    throw SettingsProblem(kExitUsage, what + ": " + key + ": not a list of strings (" + PlaceOf(problem.location()) + ")");
  } catch (const std::exception&) {
    throw SettingsProblem(kExitUsage, what + ": " + key + ": not a list of strings");
  }
}

// What the configuration sets, before the command line is added; an empty failLevel means it sets
// none.
struct FileSettings {
  std::vector<std::string> ignore;
  std::vector<std::string> ignorePaths;
  std::string failLevel;
};

toml::value ParseToml(const std::string& file, const std::string& what) {
  std::istringstream text(ReadHostFile(file, "--config"));
  try {
    return toml::parse(text, file);
  } catch (const toml::exception& problem) {
    throw SettingsProblem(kExitUsage, what + ": not TOML: " + PlaceOf(problem.location(), MarkedColumn(problem.what())));
  } catch (const std::exception&) {
    throw SettingsProblem(kExitUsage, what + ": not TOML");
  }
}

bool IsLintKey(const std::string& key) { return key == "ignore" || key == "ignore-path" || key == "fail-level"; }

// Until the file shows itself a configuration of lint (TOML holding a
// [lint] table and nothing else), no text of it is quoted back: a key of
// another file may be anything. Past that, its own keys and values are.
const toml::value& LintTable(const toml::value& data, const std::string& what) {
  for (const auto& [key, value] : data.as_table()) {
    if (key == "lint") continue;
    if (IsLintKey(key)) throw SettingsProblem(kExitUsage, what + ": unknown table or key '" + key + "' (it goes in [lint])");
    throw SettingsProblem(kExitUsage, what + ": unknown table or key at line " + std::to_string(value.location().line()) +
                                          " (it takes only [lint])");
  }
  const toml::value& lint = toml::find(data, "lint");
  if (!lint.is_table()) {
    throw SettingsProblem(kExitUsage, what + ": lint: not a table (" + PlaceOf(lint.location()) + ")");
  }
  return lint;
}

FileSettings ReadConfig(const std::string& file) {
  std::string what = "--config " + file;
  toml::value data = ParseToml(file, what);
  FileSettings settings;
  if (!data.contains("lint") && data.as_table().empty()) return settings;
  const toml::value& lint = LintTable(data, what);
  for (const auto& [key, value] : lint.as_table()) {
    if (!IsLintKey(key)) {
      throw SettingsProblem(kExitUsage, what + ": [lint] has no key '" + key +
                                            "' (it takes ignore, ignore-path and fail-level)");
    }
  }
  settings.ignore = StringList(lint, "ignore", what);
  settings.ignorePaths = StringList(lint, "ignore-path", what);
  if (lint.contains("fail-level")) {
    const toml::value& level = toml::find(lint, "fail-level");
    if (!level.is_string()) {
      throw SettingsProblem(kExitUsage, what + ": fail-level: not a string (" + PlaceOf(level.location()) + ")");
    }
    settings.failLevel = level.as_string().str;
  }
  for (const std::string& id : settings.ignore) {
    if (FindCheck(id) == nullptr) throw SettingsProblem(kExitUsage, what + ": ignore: " + UnknownCheckWords(id));
  }
  if (!settings.failLevel.empty() && !ParseSeverity(settings.failLevel)) {
    throw SettingsProblem(kExitUsage, what + ": fail-level: '" + settings.failLevel + "' is not error, warning or note");
  }
  return settings;
}

// Keeps the first place of each item: {a, b} with {b, c, c} added gives {a, b, c}. The search is
// linear, which suits short lists.
void AddNew(std::vector<std::string>& to, const std::vector<std::string>& more) {
  for (const std::string& item : more) {
    if (std::find(to.begin(), to.end(), item) == to.end()) to.push_back(item);
  }
}

}  // namespace

LintSettings SettingsOf(const Request& request) {
  FileSettings file;
  if (request.config) file = ReadConfig(*request.config);
  LintSettings settings;
  // The ignore lists of the file and the command line add up, but a fail level on the command line
  // replaces the file's.
  AddNew(settings.ignore, file.ignore);
  AddNew(settings.ignore, request.ignore);
  AddNew(settings.ignorePaths, file.ignorePaths);
  AddNew(settings.ignorePaths, request.ignorePaths);
  const std::string& level = !request.failLevel.empty() ? request.failLevel : file.failLevel;
  // With no level from either side the name is empty, ParseSeverity finds nothing, and error is
  // the level.
  settings.failLevel = ParseSeverity(level).value_or(Severity::kError);
  return settings;
}

Baseline ReadBaseline(const std::string& file) {
  std::string what = "--baseline " + file;
  std::string text = ReadHostFile(file, "--baseline");
  Json data;
  try {
    data = Json::parse(text);
  } catch (const Json::parse_error& problem) {
    // nlohmann's message quotes the bytes it last read: only the place is told.
    throw SettingsProblem(kExitUsage, what + ": not JSON: " + PlaceAtByte(text, problem.byte));
  }
  if (!data.is_object() || !data.contains("format") || data.at("format") != kBaselineFormat ||
      !data.contains("findings") || !data.at("findings").is_array()) {
    throw SettingsProblem(kExitUsage, what + ": not a baseline that --write-baseline wrote");
  }
  Baseline baseline;
  for (const Json& entry : data.at("findings")) {
    if (!entry.is_object() || !entry.contains("check") || !entry.contains("fingerprint") ||
        !entry.at("check").is_string() || !entry.at("fingerprint").is_string()) {
      throw SettingsProblem(kExitUsage, what + ": a finding without a check and a fingerprint");
    }
    RecordedFinding recorded{entry.at("check").get<std::string>(), entry.at("fingerprint").get<std::string>(), "", ""};
    // Only shown: a name that is not UTF-8 is read as its text, U+FFFD where its bytes were.
    if (entry.contains("path") && entry.at("path").is_string()) {
      recorded.path = entry.at("path").get<std::string>();
    }
    if (entry.contains("message") && entry.at("message").is_string()) recorded.message = entry.at("message").get<std::string>();
    baseline.emplace(std::make_pair(recorded.check, recorded.fingerprint), std::move(recorded));
  }
  return baseline;
}

std::string BaselineText(const std::vector<Finding>& findings) {
  Json list = Json::array();
  // The path and message only help a reader of the file; matching uses the check and fingerprint.
  for (const Finding& finding : findings) {
    Json entry = {{"check", finding.check}, {"fingerprint", finding.fingerprint}};
    SetText(entry, "path", finding.path);
    entry["message"] = finding.message;
    list.push_back(entry);
  }
  return DumpJson({{"format", kBaselineFormat}, {"findings", list}});
}

void WriteBaseline(const std::string& file, const std::string& text) {
  std::string failure = ReplaceFile(file, text);
  if (!failure.empty()) throw SettingsProblem(kExitWriteError, "--write-baseline " + file + ": " + failure);
}

}  // namespace vctool
