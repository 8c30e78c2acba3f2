// The report's HTML page: its data block, the page's own script and style
// inline, and the Content Security Policy that lets only those two run.
#include "commands/report_page.h"

#include <string_view>

#include "core/sha256.h"
#include "output/json.h"
#include "report/page_sources.h"

namespace vctool {
namespace {

// A CSP source of inline code: 'sha256-' and the hash of its bytes in base64.
std::string HashSource(std::string_view code) {
  Sha256::Digest digest = Sha256::Of(code.data(), code.size());
  return "'sha256-" + Base64(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size())) + "'";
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

namespace {

// The head of a page whose own script and style are these.
std::string PageHead(std::string_view script, std::string_view style) {
  return std::string("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n") +
         "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src " +
         HashSource(script) + "; style-src " + HashSource(style) +
         "; img-src 'none'; connect-src 'none'; base-uri 'none'; form-action 'none'\">\n" +
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n" +
         "<title>veltocust report</title>\n<style>" + std::string(style) + "</style>\n</head>\n<body>\n" +
         "<noscript>This page draws itself with its own script, which the browser does not run.</noscript>\n" +
         "<script type=\"text/plain\" id=\"veltocust-data\">";
}

std::string PageTail(std::string_view script) {
  return std::string("</script>\n<script>") + std::string(script) + "</script>\n</body>\n</html>\n";
}

// The change page's style: the one-view page's, then its own.
std::string ChangeStyle() { return std::string(kReportStyle) + kChangeStyle; }

}  // namespace

std::string ReportPageHead() { return PageHead(kReportScript, kReportStyle); }

std::string ReportPageTail() { return PageTail(kReportScript); }

std::string ChangePageHead() { return PageHead(kChangeScript, ChangeStyle()); }

std::string ChangePageTail() { return PageTail(kChangeScript); }

}  // namespace vctool
