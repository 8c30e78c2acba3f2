// The device image the whole-device benchmarks run over: the ten
// directories of the default policy, with files spread as on a device. Each
// relative path is held by one layer, or (a third of them) by two to four;
// the copies of one path have the same size, and one hidden copy in four has
// the bytes of the copy above it, so delta and lint compare every hidden copy
// by its bytes. Made with plain system calls, in a folder of the build.
#ifndef VELTOCUST_BENCH_DEVICE_IMAGE_H
#define VELTOCUST_BENCH_DEVICE_IMAGE_H

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace vcbench {

// The default policy's directories, lowest priority first.
inline std::vector<std::string> DefaultLayers(const char* policy) {
  std::vector<std::string> dirs;
  std::string text = policy;
  size_t start = 0;
  while (start <= text.size()) {
    size_t colon = text.find(':', start);
    if (colon == std::string::npos) colon = text.size();
    if (colon > start) dirs.push_back(text.substr(start, colon - start));
    start = colon + 1;
  }
  return dirs;
}

constexpr int kDeviceFilesPerFolder = 100;

inline void MakeFolders(const std::string& path) {
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    mkdir(path.substr(0, at).c_str(), 0755);
  }
  mkdir(path.c_str(), 0755);
}

inline void Write(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    std::exit(1);
  }
  close(fd);
}

// The layers that hold path number n, lowest first (indices into layers).
inline std::vector<int> Holders(int n, int layers) {
  unsigned mix = static_cast<unsigned>(n) * 2654435761u;
  int count = n % 3 == 0 ? 2 + static_cast<int>((mix >> 8) % 3) : 1;
  std::vector<int> holders;
  int first = static_cast<int>((mix >> 16) % static_cast<unsigned>(layers - count + 1));
  for (int k = 0; k < count; ++k) holders.push_back(first + k * (layers - first) / count);
  return holders;
}

// About files copies in all, over the layers of policy, below root. With
// variant, the second view compare is given: every 50th path with several
// copies loses its highest one, every 70th path of one copy is gone, and a
// path in every 90th folder is new.
inline void MakeDeviceImage(const std::filesystem::path& root, const char* policy, int files, bool variant = false) {
  std::filesystem::remove_all(root);
  std::vector<std::string> layers = DefaultLayers(policy);
  const int layerCount = static_cast<int>(layers.size());
  const size_t folders = static_cast<size_t>(files) / kDeviceFilesPerFolder + 2;
  std::vector<bool> made(static_cast<size_t>(layerCount) * folders);
  auto body = [](int layer, int n) {
    std::string text = "<config layer=\"" + std::to_string(layer) + "\" path=\"" + std::to_string(n) + "\"/>";
    text.resize(95, ' ');
    return text + "\n";
  };
  int copies = 0;
  for (int n = 0; copies < files; ++n) {
    std::vector<int> holders = Holders(n, layerCount);
    copies += static_cast<int>(holders.size());
    // One path of several copies in four: its lowest copy has the bytes of the one above.
    bool lowestSame = holders.size() > 1 && (n / 3) % 4 == 1;
    if (variant && holders.size() > 1 && n % 50 == 3) holders.pop_back();
    if (variant && holders.size() == 1 && n % 70 == 1) continue;
    const int folder = n / kDeviceFilesPerFolder;
    const std::string name = "/d" + std::to_string(folder);
    for (size_t k = 0; k < holders.size(); ++k) {
      const int layer = holders[k];
      std::string dir = root.string() + layers[static_cast<size_t>(layer)] + name;
      size_t key = static_cast<size_t>(layer) * folders + static_cast<size_t>(folder);
      if (!made[key]) {
        MakeFolders(dir);
        made[key] = true;
      }
      int looksLike = (k == 0 && lowestSame && holders.size() > 1) ? holders[1] : layer;
      Write(dir + "/f" + std::to_string(n) + ".xml", body(looksLike, n));
    }
    if (variant && n % (90 * kDeviceFilesPerFolder) == 7) {
      std::string dir = root.string() + layers.back() + name;
      MakeFolders(dir);
      Write(dir + "/new" + std::to_string(n) + ".xml", body(layerCount, n));
    }
  }
}

}  // namespace vcbench

#endif
