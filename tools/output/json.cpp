#include "output/json.h"

namespace vctool {

std::string DumpJson(const Json& value) {
  return value.dump(/*indent=*/2, /*indent_char=*/' ', /*ensure_ascii=*/false, Json::error_handler_t::replace) +
         "\n";
}

}  // namespace vctool
