#include "webdocs/html/cls_html_to_text.h"

#include <chrono>

#include "core/html_entities.h"
#include "core/log_base.h"
#include "core/utf8.h"
#include "docmodel/html/html_help.h"
#include "runtime/method_frame.h"
#include "text/convert/code_page.h"
#include "webdocs/html/cls_html_to_xml.h"
#include "webdocs/html/html_text_render.h"

namespace quorvan {
namespace {

using Clock = std::chrono::steady_clock;

int64_t millisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// "&lt;", "&gt;" and "&amp;", in one pass.
void decodeXmlSpecial(std::string& text) {
  struct Escape {
    std::string_view reference;
    char character;
  };
  static constexpr Escape kEscapes[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}};
  size_t amp = text.find('&');
  if (amp == std::string::npos) return;

  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  for (; amp != std::string::npos; amp = text.find('&', amp + 1)) {
    for (const Escape& escape : kEscapes) {
      if (std::string_view{text}.substr(amp).starts_with(escape.reference)) {
        out.append(text, copied, amp - copied);
        out += escape.character;
        copied = amp + escape.reference.size();
        break;
      }
    }
  }
  out.append(text, copied);
  text = std::move(out);
}

}  // namespace

std::optional<XString> ClsHtmlToText::ToText(const XString& html) {
  MethodFrame call{*this, "ToText"};
  call.log().logDataLong("decodeHtmlEntities", m_decodeHtmlEntities ? 1 : 0);
  auto text = toText(html, call.log());
  if (!call.finish(text.has_value())) return std::nullopt;
  return XString{std::move(*text)};
}

std::optional<std::string> ClsHtmlToText::toText(std::string_view html, LogBase& log) const {
  if (log.isVerbose()) log.logDataQp("inQP_utf8", html.substr(0, std::min<size_t>(html.size(), 512)));

  // Text that does not start with a tag is a page all the same; a leading byte-order mark is none of it.
  std::string page{withoutUtf8Bom(html)};
  const size_t first = page.find_first_not_of("\t\r ");
  if (first != std::string::npos && page[first] != '<') page.insert(0, "<html>");

  const auto converter = makeRef<ClsHtmlToXml>();
  converter->setHtmlUtf8(page);
  converter->UndropTagType("br");
  converter->DropTagType("span");
  converter->put_Nbsp(3);

  const Clock::time_point start = Clock::now();
  const auto tree = converter->toTree(log);
  log.logDataLong("toXmlTime", millisecondsSince(start));
  if (!tree) return log.fail("HTML to text conversion failed.");

  std::string text;
  {
    LogContextExitor context{log, "xmlToText"};
    const Clock::time_point renderStart = Clock::now();
    text = renderHtmlText(**tree, {.rightMargin = m_rightMargin, .suppressLinks = m_suppressLinks});
    log.logDataLong("toTextTime", millisecondsSince(renderStart));
  }

  decodeXmlSpecial(text);
  if (m_decodeHtmlEntities) {
    decodeHtmlEntitiesToUtf8(text);
    text = std::string{_qvHtmlHelp::htmlEntityDecodeToBytes(text, codepage::kUtf8, log).text()};
  }
  return text;
}

std::optional<XString> ClsHtmlToText::ReadFileToString(const XString& path, const XString& charset) {
  MethodFrame call{*this, "ReadFileToString"};
  XString text;
  if (!call.finish(text.loadFileUtf8(path, charset, call.log()))) return std::nullopt;
  return text;
}

bool ClsHtmlToText::WriteStringToFile(const XString& text, const XString& path, const XString& charset) {
  MethodFrame call{*this, "WriteStringToFile"};
  return text.saveToFile(path, charset, false, call.log());
}

}  // namespace quorvan
