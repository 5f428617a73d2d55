// The language of a message, from its charset and from the scripts that its subject and body are written in.
#include <array>

#include "core/ascii.h"
#include "core/string_ops.h"
#include "docmodel/html/html_help.h"
#include "mime/cls_email.h"
#include "mime/email2.h"
#include "runtime/method_frame.h"
#include "text/convert/unicode_info.h"

namespace quorvan {
namespace {

struct Counts {
  explicit Counts(std::string_view text) : info{text} {}
  size_t operator[](Script script) const { return info.getCount(script); }
  UnicodeInfo info;
};

// The scripts that the counts compare, in the order in which a tie is decided.
struct Contender {
  Script script;
  std::string_view language;
};
constexpr std::array<Contender, 10> contenders{{{Script::Vietnamese, "vietnamese"},
                                                {Script::Cyrillic, "russian"},
                                                {Script::CentralEuropean, "central"},
                                                {Script::Japanese, "japanese"},
                                                {Script::Arabic, "arabic"},
                                                {Script::Hebrew, "hebrew"},
                                                {Script::Greek, "greek"},
                                                {Script::Korean, "korean"},
                                                {Script::Thai, "thai"},
                                                {Script::Chinese, "chinese"}}};

// Scripts that only their own language writes, in counter order.
constexpr std::array<Contender, 14> ownScripts{{{Script::Devanagari, "devanagari"},
                                                {Script::Bengali, "bengali"},
                                                {Script::Gurmukhi, "gurmukhi"},
                                                {Script::Gujarati, "gujarati"},
                                                {Script::Oriya, "oriya"},
                                                {Script::Tamil, "tamil"},
                                                {Script::Telugu, "teluga"},
                                                {Script::Kannada, "kannada"},
                                                {Script::Malayalam, "malayalam"},
                                                {Script::Sinhala, "sinhala"},
                                                {Script::Lao, "lao"},
                                                {Script::Tibetan, "tibetan"},
                                                {Script::Myanmar, "myanmar"},
                                                {Script::Georgian, "georgian"}}};

// The script that first passes a falling threshold; central European letters among enough Vietnamese
// ones are Vietnamese.
std::optional<std::string_view> byCounts(const Counts& counts, int top, int step, size_t vietnameseFloor) {
  for (int threshold = top; threshold >= 0; threshold -= step) {
    for (const Contender& contender : contenders) {
      if (counts[contender.script] <= static_cast<size_t>(threshold)) continue;
      if (contender.script == Script::CentralEuropean)
        return counts[Script::Vietnamese] >= vietnameseFloor ? "vietnamese" : "central";
      return contender.language;
    }
  }
  return std::nullopt;
}

std::optional<std::string_view> byOwnScript(const Counts& counts) {
  for (const Contender& contender : ownScripts)
    if (counts[contender.script] >= 1) return contender.language;
  return std::nullopt;
}

std::string withoutSeparators(std::string text, std::string_view separators) {
  removeAnyOf(text, separators);
  return text;
}

}  // namespace

XString ClsEmail::get_Language() const {
  const CritSecExitor lock{*this};
  if (!m_email) return "unknown";
  std::string charset = toLowerAscii(m_email->common()->m_charset.getName());
  replaceChar(charset, '_', '-');
  if (charset == "windows-1252" || charset == "iso-8859-1" || charset == "us-ascii") return "latin1";

  std::string body;
  std::string plain;
  if (m_email->getPlainTextBody(plain)) body = plain + " ";
  std::string html;
  if (m_email->getHtmlBody(html)) body += _qvHtmlHelp::stripHtmlTags(html);
  const Counts subject{withoutSeparators(m_email->getHeaderField("Subject").value_or(""), " :./;-,")};
  const Counts text{withoutSeparators(std::move(body), "\t\r \n:./;-,")};
  const size_t latin = text[Script::Latin1];
  const auto decides = [&](Script script) { return subject[script] >= 1 || 2 * text[script] > latin; };

  const auto is = [&](std::initializer_list<std::string_view> names) {
    for (std::string_view name : names)
      if (charset == name) return true;
    return false;
  };
  if (is({"windows-1250", "iso-8859-2"}) &&
      (subject[Script::CentralEuropean] >= 1 || text[Script::CentralEuropean] >= 1))
    return "central";
  if (is({"windows-1254", "iso-8859-9"})) return "turkish";
  if (is({"windows-1257", "iso-8859-4"})) return "baltic";
  if (is({"windows-1258"})) return "vietnamese";
  if ((is({"windows-1251", "iso-8859-5"}) || charset.starts_with("koi")) && decides(Script::Cyrillic))
    return "russian";
  if (is({"windows-1253", "iso-8859-7"}) && decides(Script::Greek)) return "greek";
  if (is({"windows-1255", "iso-8859-8"}) && decides(Script::Hebrew)) return "hebrew";
  if (is({"windows-1256", "iso-8859-6"}) && decides(Script::Arabic)) return "arabic";
  if (is({"windows-874"}) && decides(Script::Thai)) return "thai";
  if ((charset.ends_with("jis") || charset.ends_with("jp")) && decides(Script::Japanese)) return "japanese";
  if ((charset.starts_with("ks-c") || charset.ends_with("-kr")) && decides(Script::Korean)) return "korean";
  if ((charset == "big5" || charset.starts_with("gb") || charset.ends_with("-cn")) &&
      decides(Script::Chinese))
    return "chinese";

  if (auto language = byCounts(subject, 25, 1, 2)) return XString{*language};
  if (auto language = byOwnScript(subject)) return XString{*language};
  if (auto language = byCounts(text, 250, 10, 11)) return XString{*language};
  if (auto language = byOwnScript(text)) return XString{*language};
  return "latin1";
}

}  // namespace quorvan
