#include "commands/report_page.h"

#include <nettle/sha2.h>

#include <cstdint>
#include <string_view>

namespace vctool {

// In tools/report/page_script.cpp and page_style.cpp.
extern const char kReportScript[];
extern const char kReportStyle[];

namespace {

// A CSP source of inline code: 'sha256-' and the hash of its bytes in base64.
std::string HashSource(std::string_view code) {
  sha256_ctx context;
  sha256_init(&context);
  sha256_update(&context, code.size(), reinterpret_cast<const std::uint8_t*>(code.data()));
  std::uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&context, sizeof(digest), digest);
  return "'sha256-" + Base64(std::string_view(reinterpret_cast<const char*>(digest), sizeof(digest))) + "'";
}

}  // namespace

std::string JsonForHtml(const Json& data) {
  std::string json = JsonText(data, /*indent=*/-1);
  std::string out;
  out.reserve(json.size() + json.size() / 16);
  for (size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else {
      out += c;
    }
  }
  return out;
}

std::string ReportPage(const Json& data) {
  return std::string("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n") +
         "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src " +
         HashSource(kReportScript) + "; style-src " + HashSource(kReportStyle) +
         "; img-src 'none'; connect-src 'none'; base-uri 'none'; form-action 'none'\">\n" +
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n" +
         "<title>veltocust report</title>\n<style>" + kReportStyle + "</style>\n</head>\n<body>\n" +
         "<noscript>This page draws itself with its own script, which the browser does not run.</noscript>\n" +
         "<script type=\"application/json\" id=\"veltocust-data\">" + JsonForHtml(data) + "</script>\n" +
         "<script>" + kReportScript + "</script>\n</body>\n</html>\n";
}

}  // namespace vctool
