// The library exports exactly its interface: the functions and data of the
// header, with the right kinds, and nothing else.
#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

enum class Kind { kFunction, kWeakFunction, kData };

std::ostream& operator<<(std::ostream& out, Kind kind) {
  switch (kind) {
    case Kind::kFunction: return out << "function";
    case Kind::kWeakFunction: return out << "weak function";
    case Kind::kData: return out << "data";
  }
  return out;
}

struct Symbol {
  Kind kind;
  uint64_t size;
  bool operator==(const Symbol& other) const { return kind == other.kind && size == other.size; }
};
std::ostream& operator<<(std::ostream& out, const Symbol& symbol) {
  return out << symbol.kind << " of " << symbol.size << " bytes";
}

template <class T>
T At(const std::vector<char>& image, uint64_t offset) {
  T value;
  if (offset + sizeof(T) > image.size()) throw std::runtime_error("truncated ELF file");
  std::memcpy(&value, image.data() + offset, sizeof(T));
  return value;
}

// Defined global and weak symbols of .dynsym; function sizes are left out.
std::map<std::string, Symbol> ExportedSymbols(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto header = At<Elf64_Ehdr>(image, 0);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) {
    throw std::runtime_error("not a 64-bit ELF file: " + file);
  }
  std::map<std::string, Symbol> symbols;
  for (int index = 0; index < header.e_shnum; ++index) {
    auto section = At<Elf64_Shdr>(image, header.e_shoff + index * sizeof(Elf64_Shdr));
    if (section.sh_type != SHT_DYNSYM) continue;
    auto names = At<Elf64_Shdr>(image, header.e_shoff + section.sh_link * sizeof(Elf64_Shdr));
    for (uint64_t offset = 0; offset + sizeof(Elf64_Sym) <= section.sh_size; offset += sizeof(Elf64_Sym)) {
      auto symbol = At<Elf64_Sym>(image, section.sh_offset + offset);
      int binding = ELF64_ST_BIND(symbol.st_info);
      int type = ELF64_ST_TYPE(symbol.st_info);
      if (symbol.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK)) continue;
      std::string name(image.data() + names.sh_offset + symbol.st_name);
      if (type == STT_FUNC) {
        symbols[name] = {binding == STB_WEAK ? Kind::kWeakFunction : Kind::kFunction, 0};
      } else {
        symbols[name] = {type == STT_OBJECT ? Kind::kData : static_cast<Kind>(100 + type), symbol.st_size};
      }
    }
  }
  return symbols;
}

}  // namespace

TEST(Symbols, ExactlyTheInterfaceIsExported) {
  std::map<std::string, Symbol> want;
  for (const char* name :
       {"get_cfg_dir_list_type", "get_cfg_dir_list", "free_cfg_dir_list", "get_one_cfg_file", "get_cfg_files",
        "FreeCfgFileList", "GetCfgDirListAfterCotaLiveUpdate", "FreeCfgDirListAfterCotaLiveUpdate",
        "get_download_cfg_file", "vendor_get_download_cfg_file", "get_version_region", "KyCustSetDataSourceType",
        "GetParaInstallPathSystem", "GetParaInstallPathVendor"}) {
    want[name] = {Kind::kFunction, 0};
  }
  want["_Z23KyCustGetDataSourceTypev"] = {Kind::kFunction, 0};  // int KyCustGetDataSourceType()
  want["_Z15get_environmentPKc"] = {Kind::kWeakFunction, 0};    // get_environment(const char*)
  for (const char* name : {"CUST_TYPE_CONFIG", "CUST_TYPE_MEDIA"}) want[name] = {Kind::kData, sizeof(int)};
  for (const char* name :
       {"RECOVERY_CUST_DIRS_PATH", "COTA_LIVE_UPDATE_CUST_DIRS_PATH", "COTA_LIVE_UPDATE_VENDOR_CUST_DIRS_PATH",
        "COTA_PAR_PATH", "COTA_PAR_VENDOR_PATH", "DATA_PATH", "DATA_VENDOR_PATH", "CHN", "ISR",
        "ENV_CUST_POLICY_DIRS", "CFG_SUFFIX", "DEFAULT_CFG_DIR_POLICY", "PARA_SYSTEM_INSTALL_PATH",
        "PARA_VENDOR_INSTALL_PATH"}) {
    want[name] = {Kind::kData, sizeof(void*)};
  }
  EXPECT_EQ(ExportedSymbols(VELTOCUST_LIBRARY_FILE), want);
}
