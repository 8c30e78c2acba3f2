#include "lint/lint_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>

#include <toml.hpp>

#include "core/exit_status.h"
#include "layers/entry_kind.h"
#include "lint/lint.h"
#include "output/json.h"
#include "output/write.h"

namespace vctool {
namespace {

// A configuration or a baseline is small; a larger file is no such thing.
constexpr size_t kSettingsFileMax = 16 * 1024 * 1024;
constexpr const char* kBaselineFormat = "veltocust-lint-baseline/1";

// O_NONBLOCK: a FIFO given as a file must not stall the tool.
std::string ReadHostFile(const std::string& file, const std::string& option) {
  int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) throw SettingsProblem(kExitUsage, option + " " + file + ": " + std::strerror(errno));
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    throw SettingsProblem(kExitUsage, option + " " + file + ": not a regular file");
  }
  if (static_cast<unsigned long long>(status.st_size) > kSettingsFileMax) {
    close(fd);
    throw SettingsProblem(kExitUsage, option + " " + file + ": larger than " + std::to_string(kSettingsFileMax) +
                                          " bytes");
  }
  std::string bytes = ReadAtMost(fd, kSettingsFileMax);
  close(fd);
  return bytes;
}

// toml11's messages run over several lines, with the text they point at.
std::string OneLine(const std::string& text) {
  std::string line;
  bool blank = false;
  for (char c : text) {
    bool space = c == '\n' || c == '\r' || c == '\t' || c == ' ';
    if (space) {
      blank = !line.empty();
      continue;
    }
    if (blank) line += ' ';
    blank = false;
    line += c;
  }
  return line;
}

std::vector<std::string> StringList(const toml::value& table, const std::string& key) {
  if (!table.contains(key)) return {};
  return toml::find<std::vector<std::string>>(table, key);
}

struct FileSettings {
  std::vector<std::string> ignore;
  std::vector<std::string> ignorePaths;
  std::string failLevel;
};

FileSettings ReadConfig(const std::string& file) {
  std::string what = "--config " + file;
  std::istringstream text(ReadHostFile(file, "--config"));
  FileSettings settings;
  try {
    toml::value data = toml::parse(text, file);
    for (const auto& [key, value] : data.as_table()) {
      if (key != "lint") throw SettingsProblem(kExitUsage, what + ": unknown table or key '" + key + "'");
    }
    if (!data.contains("lint")) return settings;
    const toml::value& lint = toml::find(data, "lint");
    for (const auto& [key, value] : lint.as_table()) {
      if (key != "ignore" && key != "ignore-path" && key != "fail-level") {
        throw SettingsProblem(kExitUsage, what + ": [lint] has no key '" + key +
                                              "' (it takes ignore, ignore-path and fail-level)");
      }
    }
    settings.ignore = StringList(lint, "ignore");
    settings.ignorePaths = StringList(lint, "ignore-path");
    if (lint.contains("fail-level")) settings.failLevel = toml::find<std::string>(lint, "fail-level");
  } catch (const SettingsProblem&) {
    throw;
  } catch (const std::exception& problem) {
    throw SettingsProblem(kExitUsage, what + ": " + OneLine(problem.what()));
  }
  for (const std::string& id : settings.ignore) {
    if (FindCheck(id) == nullptr) throw SettingsProblem(kExitUsage, what + ": ignore: " + UnknownCheckWords(id));
  }
  if (!settings.failLevel.empty() && !ParseSeverity(settings.failLevel)) {
    throw SettingsProblem(kExitUsage, what + ": fail-level: '" + settings.failLevel + "' is not error, warning or note");
  }
  return settings;
}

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
  AddNew(settings.ignore, file.ignore);
  AddNew(settings.ignore, request.ignore);
  AddNew(settings.ignorePaths, file.ignorePaths);
  AddNew(settings.ignorePaths, request.ignorePaths);
  const std::string& level = !request.failLevel.empty() ? request.failLevel : file.failLevel;
  settings.failLevel = ParseSeverity(level).value_or(Severity::kError);
  return settings;
}

Baseline ReadBaseline(const std::string& file) {
  std::string what = "--baseline " + file;
  std::string text = ReadHostFile(file, "--baseline");
  Json data = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (data.is_discarded() || !data.is_object() || data.value("format", "") != kBaselineFormat ||
      !data.contains("findings") || !data.at("findings").is_array()) {
    throw SettingsProblem(kExitUsage, what + ": not a baseline that --write-baseline wrote");
  }
  Baseline baseline;
  for (const Json& entry : data.at("findings")) {
    if (!entry.is_object() || !entry.contains("check") || !entry.contains("fingerprint") ||
        !entry.at("check").is_string() || !entry.at("fingerprint").is_string()) {
      throw SettingsProblem(kExitUsage, what + ": a finding without a check and a fingerprint");
    }
    baseline.insert(std::make_pair(entry.at("check").get<std::string>(), entry.at("fingerprint").get<std::string>()));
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
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) throw SettingsProblem(kExitWriteError, "--write-baseline " + file + ": " + std::strerror(errno));
  int error = WriteAll(fd, text);
  if (close(fd) != 0 && error == 0) error = errno;
  if (error != 0) throw SettingsProblem(kExitWriteError, "--write-baseline " + file + ": " + std::strerror(error));
}

}  // namespace vctool
