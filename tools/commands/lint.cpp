// lint: what is wrong with the device's layers, in compiler style.
#include <string>
#include <vector>

#include "commands/commands.h"
#include "core/library.h"
#include "lint/lint.h"
#include "output/colour.h"
#include "output/text.h"

namespace vctool {
namespace {

// As compilers show them: errors red, warnings yellow, notes cyan.
std::string PaintSeverity(Severity severity, bool colour) {
  Colour colours[] = {Colour::kRed, Colour::kYellow, Colour::kCyan};
  return Paint(SeverityName(severity), colours[static_cast<int>(severity)], colour);
}

std::string Counted(int count, const char* noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

}  // namespace

Answer AnswerLint(const Request& request) {
  std::vector<Finding> findings = RunLint(DirectoryType(request), request.ignore, request.root);
  Severity failLevel = ParseSeverity(request.failLevel).value_or(Severity::kError);
  int counts[3] = {0, 0, 0};
  Answer answer;
  Json list = Json::array();
  // A message shows every text of the image through ShowText already.
  for (const Finding& finding : findings) {
    ++counts[static_cast<int>(finding.severity)];
    if (finding.severity <= failLevel) answer.status = kExitNotFound;
    answer.text += ShowText(finding.path) + ": " + PaintSeverity(finding.severity, request.colour) + ": " + finding.message +
                   " [" + finding.check + "]\n";
    Json entry = {{"check", finding.check}, {"severity", SeverityName(finding.severity)}, {"path", finding.path},
                  {"message", finding.message}};
    for (const auto& [key, value] : finding.details.items()) entry[key] = value;
    list.push_back(entry);
  }
  answer.text += Counted(counts[0], "error") + ", " + Counted(counts[1], "warning") + ", " +
                 Counted(counts[2], "note") + "\n";
  answer.data = {{"findings", list}, {"counts", {{"error", counts[0]}, {"warning", counts[1]}, {"note", counts[2]}}}};
  return answer;
}

}  // namespace vctool
