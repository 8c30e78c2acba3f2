// The report page's data read back from the page as its script reads it:
// the block's pieces, each a zlib stream in base64, inflated and joined.
#ifndef VELTOCUST_TESTS_TOOL_REPORT_PAGE_DATA_H
#define VELTOCUST_TESTS_TOOL_REPORT_PAGE_DATA_H

#include <optional>
#include <string>

namespace vctool_test {

// The body of the page's data block, as it stands between its tags; nullopt
// when the page has no such block.
std::optional<std::string> ReportDataBlock(const std::string& page);

// The JSON text the block holds; nullopt when the page has no block, or a
// piece is not base64 or not one whole zlib stream.
std::optional<std::string> ReportDataText(const std::string& page);

}  // namespace vctool_test

#endif
