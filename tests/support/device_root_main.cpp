// The tests write fixtures at real device paths (/data/..., /tmp/...), so
// they refuse to run anywhere but inside the fake device root. After each
// test the root is put back as the program found it, so that a whole program
// runs in one root, its tests in any order and any number of times.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "device_root_snapshot.h"

extern char** environ;

namespace {

std::map<std::string, std::string> Environment() {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    size_t equals = text.find('=');
    variables[text.substr(0, equals)] = equals == std::string::npos ? "" : text.substr(equals + 1);
  }
  return variables;
}

class DeviceRootKeeper : public testing::EmptyTestEventListener {
 public:
  DeviceRootKeeper() : root_(vctest::DeviceRootSnapshot::Take()), environment_(Environment()) {}

  // Files are the harness's to clear, as a temporary folder would be; the
  // environment is the test's own (ScopedEnv), so a change left there fails
  // the test that left it.
  void OnTestEnd(const testing::TestInfo&) override {
    root_.Restore();
    std::map<std::string, std::string> now = Environment();
    if (now == environment_) return;
    std::string changed;
    for (const auto& [name, value] : now) {
      auto before = environment_.find(name);
      if (before == environment_.end() || before->second != value) changed += " " + name;
    }
    for (const auto& [name, value] : environment_) {
      if (now.count(name) == 0) changed += " " + name;
    }
    ADD_FAILURE() << "the test left the environment changed:" << changed;
    for (const auto& [name, value] : now) {
      if (environment_.count(name) == 0) unsetenv(name.c_str());
    }
    for (const auto& [name, value] : environment_) setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  vctest::DeviceRootSnapshot root_;
  std::map<std::string, std::string> environment_;
};

}  // namespace

int main(int argc, char** argv) {
  if (access("/run/veltocust-device-root", F_OK) != 0 || std::getenv("VELTOCUST_DEVICE_ROOT") == nullptr) {
    std::fprintf(stderr,
                 "%s: refusing to run outside the fake device root, since the tests write at device paths; "
                 "run them with ctest, or through tests/harness/device-root.sh\n",
                 argv[0]);
    return 2;
  }
  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new DeviceRootKeeper);
  return RUN_ALL_TESTS();
}
