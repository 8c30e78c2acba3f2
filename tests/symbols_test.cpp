// The library exports exactly its interface: the functions and data of the
// header, with the right kinds, and nothing else.
#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Reads the library's ELF image from disk and checks its dynamic symbols in two ways.
// ExportedSymbols, RelocatedSymbols and LinkedSymbolic each load the file anew through ReadElf,
// walk the section headers and pick their sections by type. At does the fixed-size reads and
// throws when one would run past the end, which gtest reports as a failure of the test. The first
// test compares the whole export map with one written out by hand; the second checks that calls to
// an exported function are still left to the loader.
enum class Kind { kFunction, kWeakFunction, kData };

std::ostream& operator<<(std::ostream& out, Kind kind) {
  switch (kind) {
    case Kind::kFunction: return out << "function";
    case Kind::kWeakFunction: return out << "weak function";
    case Kind::kData: return out << "data";
  }
  // Reached by values that are no enumerator, such as the 100 + type that ExportedSymbols stores;
  // the message then starts at " of N bytes" without a word for the kind.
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
  // Copied bytewise because an offset in the file need not be aligned for T, so the image must not
  // be read through a cast pointer.
  std::memcpy(&value, image.data() + offset, sizeof(T));
  return value;
}

std::vector<char> ReadElf(const std::string& file, Elf64_Ehdr* header) {
  std::ifstream in(file, std::ios::binary);
  // The extra parentheses keep this from being parsed as the declaration of a function.
  std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  *header = At<Elf64_Ehdr>(image, 0);
  // A file that is missing or empty does not get this far: the image has no bytes, so reading the
  // header has already thrown "truncated ELF file".
  if (std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS64) {
    throw std::runtime_error("not a 64-bit ELF file: " + file);
  }
  return image;
}

// Defined global and weak symbols of .dynsym; function sizes are left out.
std::map<std::string, Symbol> ExportedSymbols(const std::string& file) {
  Elf64_Ehdr header;
  std::vector<char> image = ReadElf(file, &header);
  std::map<std::string, Symbol> symbols;
  for (int index = 0; index < header.e_shnum; ++index) {
    auto section = At<Elf64_Shdr>(image, header.e_shoff + index * sizeof(Elf64_Shdr));
    if (section.sh_type != SHT_DYNSYM) continue;
    // For a symbol table, sh_link is the section index of the string table that st_name counts
    // into.
    auto names = At<Elf64_Shdr>(image, header.e_shoff + section.sh_link * sizeof(Elf64_Shdr));
    // Only whole entries are read: at 24 bytes each, a section of 60 bytes gives those at 0 and
    // 24, and stops at 48.
    for (uint64_t offset = 0; offset + sizeof(Elf64_Sym) <= section.sh_size; offset += sizeof(Elf64_Sym)) {
      auto symbol = At<Elf64_Sym>(image, section.sh_offset + offset);
      int binding = ELF64_ST_BIND(symbol.st_info);
      int type = ELF64_ST_TYPE(symbol.st_info);
      // An undefined symbol is an import, and a local one cannot be linked against, so neither
      // belongs to the interface.
      if (symbol.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK)) continue;
      std::string name(image.data() + names.sh_offset + symbol.st_name);
      if (type == STT_FUNC) {
        symbols[name] = {binding == STB_WEAK ? Kind::kWeakFunction : Kind::kFunction, 0};
      } else {
        // Any other type gets a value outside Kind, for example 106 for a thread-local symbol
        // (type 6), so it can match no wanted entry and the test fails instead of taking it for
        // data.
        symbols[name] = {type == STT_OBJECT ? Kind::kData : static_cast<Kind>(100 + type), symbol.st_size};
      }
    }
  }
  return symbols;
}

// The names of the dynamic symbols that the dynamic relocations refer to
// (PLT slots and GOT entries): what the loader resolves, and a host may
// take the place of.
std::set<std::string> RelocatedSymbols(const std::string& file) {
  Elf64_Ehdr header;
  std::vector<char> image = ReadElf(file, &header);
  std::set<std::string> names;
  for (int index = 0; index < header.e_shnum; ++index) {
    auto section = At<Elf64_Shdr>(image, header.e_shoff + index * sizeof(Elf64_Shdr));
    if (section.sh_type != SHT_RELA) continue;
    auto symbols = At<Elf64_Shdr>(image, header.e_shoff + section.sh_link * sizeof(Elf64_Shdr));
    if (symbols.sh_type != SHT_DYNSYM) continue;
    auto strings = At<Elf64_Shdr>(image, header.e_shoff + symbols.sh_link * sizeof(Elf64_Shdr));
    for (uint64_t offset = 0; offset + sizeof(Elf64_Rela) <= section.sh_size; offset += sizeof(Elf64_Rela)) {
      auto relocation = At<Elf64_Rela>(image, section.sh_offset + offset);
      uint64_t symbolIndex = ELF64_R_SYM(relocation.r_info);
      // Index 0 is the reserved null symbol: such a relocation, a relative one for example, names
      // nothing to look up.
      if (symbolIndex == 0) continue;
      auto symbol = At<Elf64_Sym>(image, symbols.sh_offset + symbolIndex * sizeof(Elf64_Sym));
      names.insert(std::string(image.data() + strings.sh_offset + symbol.st_name));
    }
  }
  return names;
}

// DT_SYMBOLIC, or DF_SYMBOLIC in DT_FLAGS: every reference bound inside.
bool LinkedSymbolic(const std::string& file) {
  Elf64_Ehdr header;
  std::vector<char> image = ReadElf(file, &header);
  for (int index = 0; index < header.e_shnum; ++index) {
    auto section = At<Elf64_Shdr>(image, header.e_shoff + index * sizeof(Elf64_Shdr));
    if (section.sh_type != SHT_DYNAMIC) continue;
    for (uint64_t offset = 0; offset + sizeof(Elf64_Dyn) <= section.sh_size; offset += sizeof(Elf64_Dyn)) {
      auto entry = At<Elf64_Dyn>(image, section.sh_offset + offset);
      if (entry.d_tag == DT_SYMBOLIC) return true;
      if (entry.d_tag == DT_FLAGS && (entry.d_un.d_val & DF_SYMBOLIC) != 0) return true;
    }
  }
  return false;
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
  // These two are listed by their mangled names, since they have C++ linkage and .dynsym holds the
  // mangled form.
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
  // Comparing whole maps catches a missing symbol and an extra one alike, as well as a changed
  // kind or data size.
  EXPECT_EQ(ExportedSymbols(VELTOCUST_LIBRARY_FILE), want);
}

// The library's own calls to get_cfg_dir_list_type go through the loader,
// so that a host's definition takes its place (dir_list_interpose_test shows
// it call by call). -Bsymbolic, -Bsymbolic-functions or a link-time
// optimisation that binds the calls inside would leave no relocation for it.
TEST(Symbols, CallsToExportedFunctionsStayInterposable) {
  EXPECT_FALSE(LinkedSymbolic(VELTOCUST_LIBRARY_FILE));
  // The names are a set, so this is 1 however many relocations refer to the function, and 0 once
  // they are all bound at link time.
  EXPECT_EQ(RelocatedSymbols(VELTOCUST_LIBRARY_FILE).count("get_cfg_dir_list_type"), 1u)
      << "no relocation names get_cfg_dir_list_type: the library's calls to it are bound inside";
}
