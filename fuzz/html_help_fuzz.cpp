/*
 * Runs the tag cleaning, metadata lookups, charset conversion and entity decoding of the HTML
 * helpers over the same bytes and drops their results, so a run fails only if one of the calls
 * itself crashes.
 */
#include "core/log_base.h"
#include "docmodel/html/html_help.h"
#include "text/convert/code_page.h"

using namespace quorvan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView bytes{data, size};
  const std::string_view html = asText(bytes);
  LogNull log;

  _qvHtmlHelp::cleanHtmlTag(html, &log);
  _qvHtmlHelp::stripHtmlTags(html);
  _qvHtmlHelp::getTitle(html);
  _qvHtmlHelp::getKeywords(html);
  _qvHtmlHelp::getBaseHref(html);
  _qvHtmlHelp::getMetaRefreshUrl(html);
  _qvHtmlHelp::getDocumentCharset(html);
  _qvHtmlHelp::markedText(html, log);
  _qvHtmlHelp::convertHtml(bytes, "utf-8", "", log);
  _qvHtmlHelp::htmlEntityDecodeToBytes(html, codepage::kUtf16Le, log);
  return 0;
}
