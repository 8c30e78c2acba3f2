// The tests write fixtures at real device paths (/data/..., /tmp/...), so
// they refuse to run anywhere but inside the fake device root.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  if (access("/run/veltocust-device-root", F_OK) != 0 || std::getenv("VELTOCUST_DEVICE_ROOT") == nullptr) {
    std::fprintf(stderr,
                 "%s: refusing to run outside the fake device root, since the tests write at device paths; "
                 "run them with ctest, or through tests/harness/device-root.sh\n",
                 argv[0]);
    return 2;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
