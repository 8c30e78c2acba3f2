// Puts the fake device root back as it was when the test program started,
// so that the tests of one program, in any order and any number of times,
// each start from the same device.
#ifndef VELTOCUST_TESTS_DEVICE_ROOT_SNAPSHOT_H
#define VELTOCUST_TESTS_DEVICE_ROOT_SNAPSHOT_H

#include <sys/types.h>

#include <map>
#include <string>

namespace vctest {

class DeviceRootSnapshot {
 public:
  // Every entry on the root's own file system and on /tmp's, with its mode.
  // Mounted folders (the sources, the build folder, /proc, /dev, /usr) are
  // neither recorded nor ever entered.
  static DeviceRootSnapshot Take();

  // Removes every entry made since (FIFOs, sockets, folders of mode 0
  // included) and gives the recorded ones their modes back.
  void Restore() const;

 private:
  std::map<std::string, mode_t> entries_;
};

}  // namespace vctest

#endif
