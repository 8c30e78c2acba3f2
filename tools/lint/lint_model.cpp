// The findings as the checks add them: each under its check's id and
// severity, its identity made of the details its check names, and a finding
// that two views of one download share kept once.
#include "lint/lint_model.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/strings.h"

namespace vctool {
namespace {

// A detail's part of a finding's identity: its JSON, as fingerprints have
// always been made of; a name that is not UTF-8 has no JSON of its own
// bytes, so it gives its CBOR instead, which keeps them, and two names that
// differ only there stay two findings. A 0x01 byte in front, where JSON
// never starts, keeps the two forms apart.
std::string IdentityText(const Json& value) {
  try {
    return value.dump();
  } catch (const Json::type_error&) {
    std::vector<std::uint8_t> cbor = Json::to_cbor(value);
    return '\x01' + std::string(cbor.begin(), cbor.end());
  }
}

}  // namespace

Finding* Findings::Add(std::string path, std::string message, Json details, Position position) {
  return AddAs(severity_, std::move(path), std::move(message), std::move(details), position);
}

Finding* Findings::AddAs(Severity severity, std::string path, std::string message, Json details, Position position) {
  if (seen_.count({check_, path, message}) != 0) return nullptr;
  Finding& finding = findings_[static_cast<int>(severity)].emplace_back();
  finding.check = check_;
  finding.severity = severity;
  finding.position = position;
  if (details_) {
    for (const std::string& key : SplitWords(identity_)) {
      if (details.contains(key)) finding.identity += IdentityText(details.at(key)) + '\0';
    }
    finding.details = std::move(details);
  }
  finding.path = std::move(path);
  finding.message = std::move(message);
  seen_.insert({check_, finding.path, finding.message});
  return &finding;
}

std::vector<Finding> Findings::Take() {
  seen_.clear();
  std::vector<Finding> taken;
  taken.reserve(findings_[0].size() + findings_[1].size() + findings_[2].size());
  for (std::deque<Finding>& findings : findings_) {
    while (!findings.empty()) {
      taken.push_back(std::move(findings.front()));
      findings.pop_front();
    }
  }
  return taken;
}

}  // namespace vctool
