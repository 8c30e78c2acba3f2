// A C++ component built against the installed libveltocust through
// veltocust.hpp, without exceptions and RTTI. Run in a clean device root, it
// must see the built-in policy.
#include <cstdio>
#include <optional>
#include <string_view>

#include <veltocust.hpp>

namespace {

// Check raises this count and main turns any nonzero value into exit status 1 at its end.
int failures = 0;

// Records a failure and returns, so one run reports each broken expectation instead of stopping at
// the first.
void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "cxx_consumer: %s\n", what);
    ++failures;
  }
}

}  // namespace

int main() {
  veltocust::DirList media = veltocust::GetCfgDirList(CUST_TYPE_MEDIA);
  Check(static_cast<bool>(media), "GetCfgDirList gave a list");
  std::printf("cxx_consumer: media directories");
  int count = 0;
  bool cutVendor = false;
  // The iterators are written out because slot() is needed beside the text. Slot 2 holds the third
  // default directory, /vendor/etc, which the media type shortens to /vendor; the string_view
  // makes this a comparison of text, not of pointers.
  for (auto dir = media.Dirs().begin(); dir != media.Dirs().end(); ++dir) {
    std::printf(" %s", *dir);
    cutVendor = cutVendor || (dir.slot() == 2 && std::string_view(*dir) == "/vendor");
    ++count;
  }
  std::printf("\n");
  Check(count == 10, "the built-in policy names ten directories");
  Check(cutVendor, "the media list cuts /vendor/etc to /vendor");

  Check(veltocust::GetCotaDirList().Dirs().empty(), "the built-in policy names no COTA directory");
  Check(!veltocust::GetOneCfgFile("nothing/here.xml"), "no copy of a missing file");
  Check(veltocust::GetCfgFiles("nothing/here.xml").Copies().empty(), "no copies of a missing file");
  veltocust::Region region = veltocust::GetVersionRegion();
  // The order matters: view() is read once region is known to hold a string.
  Check(region && region.view().empty(), "no properties give an empty region");
  std::optional<veltocust::DownloadRecord> record = veltocust::GetDownloadCfgFile("ver", "xml/a.xml");
  Check(record && !record->exists() && record->path().empty(), "no download copy on an empty device");

  if (failures != 0) return 1;
  std::printf("cxx_consumer: ok\n");
  return 0;
}
