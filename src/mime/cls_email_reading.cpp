// Reading the bodies of the script's `Email`: the HTML and plain-text bodies, in UTF-8 or another charset,
// the alternatives, and the leaf parts of a content type.
//
// Text is held in UTF-8. Where a reader takes the main body it turns NUL bytes into spaces, so that a text
// never ends early; the alternatives read by index keep their bytes as they are.
#include <algorithm>

#include "basics/cls_bin_data.h"
#include "core/log_base.h"
#include "core/string_ops.h"
#include "core/utf8.h"
#include "docmodel/html/html_help.h"
#include "mime/cls_email.h"
#include "mime/email2.h"
#include "runtime/method_frame.h"
#include "text/convert/charset_naming.h"
#include "text/convert/encoding_convert.h"
#include "text/strings/text_bytes.h"

namespace quorvan {
namespace {

// Matches are counted up to this many, for `GetNumPartsOfType`.
constexpr size_t kMaxPartsOfType = 100000;

bool isAlternative(const Email2& part) {
  return part.isEnclosureOf(Email2::Enclosure::Alternative);
}

bool isReport(const Email2& part) {
  return equalsIgnoreCase(part.contentType(), "multipart/report");
}

// A message whose only body is its own HTML.
bool isHtmlOnly(const Email2& email) {
  return !isAlternative(email) && equalsIgnoreCase(email.contentType(), "text/html");
}

// A body whose bytes are not all text in its charset has no bytes in any other, nor in UTF-8: the readers
// that give bytes in a charset fail, naming it, where a U+FFFD in their place would lose the bytes.
Failure bodyLacksText(const WholeText& whole) {
  return whole.log.fail("The body holds bytes that its charset lacks: it has no text to give in a charset.",
                        "charset", CharsetNaming::codePageToCharset(whole.codePage));
}

// The text of the main body from `part` on, whole: a NUL is a character of the text.
std::string mainBodyText(const Email2& part, WholeText* whole = nullptr) {
  DataBuffer body;
  part.getBodyData(body, whole);
  return std::string{body.text()};
}

}  // namespace

bool ClsEmail::getHtmlBodyUtf8(std::string& out, LogBase& log, WholeText* whole) {
  if (!m_email) return false;
  if (isHtmlOnly(*m_email)) {
    log.logInfo("This is an HTML-only email.  It is not multipart/alternative.");
    out += mainBodyText(*m_email, whole);
    toCRLF(out);
    return true;
  }
  const int index = m_email->getHtmlAlternativeIndex();
  if (index < 0) {
    log.logInfo("No HTML alternative.");
    return false;
  }
  if (log.isVerbose()) log.logDataLong("HtmlAlternativeIndex", index);
  const std::optional<DataBuffer> body = m_email->getAlternativeBody(static_cast<size_t>(index), 0, whole);
  if (!body) return log.fail("Failed to get HTML alternative body data");
  if (log.isVerbose()) log.logDataLong("HtmlSize", static_cast<int64_t>(body->size()));
  out += body->text();
  toCRLF(out);
  return true;
}

// The shapes in the order tried: a report's first part, a single part, the first part of a mixed message
// with the inline texts after it, the alternative of the type, and a report that a mixed message begins with.
bool ClsEmail::getTextBodyByContentType(std::string_view contentType, std::string& out, LogBase& log,
                                        WholeText* whole, bool bodyLeafOnly, const Email2** readFrom) {
  if (!m_email) return log.fail("This is an empty email object.");
  const Email2& email = *m_email;
  const auto found = [&](std::string_view text, std::string_view line, const Email2* part) {
    if (readFrom) *readFrom = part;
    out += text;
    toCRLF(out);
    log.logInfo(line);
    return true;
  };
  const auto isOfType = [&](const Email2& part) {
    return part.contentType().empty() || isBodyOfType(part, contentType);
  };

  if (isReport(email)) {
    log.logInfo("This is a multipart/report email.");
    if (email.getNumParts() > 0)
      return found(mainBodyText(*email.getPart(0), whole), "Found text body (1)", email.getPart(0));
    log.logInfo("No sub-part found.");
  } else if (!isAlternative(email)) {
    log.logData("contentType", email.contentType());
    if (isOfType(email)) return found(mainBodyText(email, whole), "Found text body (2)", &email);
  }

  // An attachment is no body: the mixed message's body is its first part that is not one, and only the
  // inline texts after it are joined to it.
  const Email2* first = email.isMixedEnclosure() ? email.getPart(0) : nullptr;
  size_t bodyIndex = 0;
  while (first && bodyIndex < email.getNumParts() && email.getPart(bodyIndex)->isEmailAttachment(true, log))
    ++bodyIndex;
  const Email2* bodyPart = first && bodyIndex < email.getNumParts() ? email.getPart(bodyIndex) : nullptr;
  if (bodyPart) {
    log.logData("contentType2", bodyPart->contentType());
    if (isOfType(*bodyPart)) {
      std::string text = mainBodyText(*bodyPart, whole);
      if (isBodyOfType(*bodyPart, "text/plain") && !bodyLeafOnly) {
        for (size_t i = bodyIndex + 1; i < email.getNumParts(); ++i) {
          const Email2& part = *email.getPart(i);
          if (!isBodyOfType(part, contentType) || part.isEmailAttachment(true, log)) continue;
          text += "\r\n";
          text += mainBodyText(part, whole);
        }
      }
      return found(text, "Found text body (3)", bodyPart);
    }
  }

  const int index = m_email->getAlternativeIndex(contentType);
  if (index < 0) {
    if (first && isReport(*first) && first->getNumParts() > 0) {
      log.logInfo("This is a multipart/report email..");
      return found(mainBodyText(*first->getPart(0), whole), "Found text body (5)", first->getPart(0));
    }
    log.logInfo("Did not find alternative based on content-type");
    log.logData("ContentType", contentType);
    return false;
  }
  log.logDataLong("altBodyIndex", index);
  std::optional<DataBuffer> body = m_email->getAlternativeBody(static_cast<size_t>(index), 0, whole);
  if (!body) return false;
  return found(body->text(), "Found text body (4)", m_email->getAlternatives()[static_cast<size_t>(index)]);
}

bool ClsEmail::getMbPlainTextBodyDb(std::string_view charset, DataBuffer& out, LogBase& log, bool shown) {
  out.clear();
  if (!m_email) return false;
  WholeText whole{.log = log, .shown = shown};
  std::optional<std::string> text;
  if (isReport(*m_email) && m_email->getNumParts() > 0) {
    text = mainBodyText(*m_email->getPart(0), &whole);
  } else if (!isAlternative(*m_email)) {
    log.logData("content-type", m_email->contentType());
    if (m_email->contentType().empty() || equalsIgnoreCase(m_email->contentType(), "text/plain"))
      text = mainBodyText(*m_email, &whole);
  }
  DataBuffer utf8;
  if (text) {
    utf8.append(asBytes(*text));
  } else {
    const int index = m_email->getPlainTextAlternativeIndex();
    std::optional<DataBuffer> body =
        index < 0 ? std::nullopt : m_email->getAlternativeBody(static_cast<size_t>(index), 0, &whole);
    if (!body) return log.fail("No plain-text body found. (2)");
    utf8 = std::move(*body);
  }
  if (!whole.isWhole) return bodyLacksText(whole);
  std::optional<DataBuffer> bytes = bytesInCharset(charset, utf8.text(), log);
  if (!bytes) return false;
  out = std::move(*bytes);
  return true;
}

// What a charset cannot carry fails, with a line that names it, as does a name that no converter knows. So
// does a value that is no text (a received field's bytes in no charset), which would lose bytes in the
// conversion, or go out as it is under UTF-8.
std::optional<DataBuffer> ClsEmail::bytesInCharset(std::string_view charset, std::string_view utf8,
                                                   LogBase& log) {
  if (refusesUnknownCharset(charset, log)) return std::nullopt;
  if (!isUtf8Text(utf8)) {
    log.logError(
        "The value is not text: it holds bytes that no charset here reads, so it has no bytes in any.");
    return std::nullopt;
  }
  const int codePage = CharsetNaming::charsetToCodePage(trimmed(charset));
  if (codePage == codepage::kNone || codePage == codepage::kUtf8) return DataBuffer{asBytes(utf8)};
  return stringToCharsetBytes(trimmed(charset), utf8, log);
}

bool ClsEmail::getHtmlOrMainBodyUtf8(std::string& out, LogBase& log) {
  WholeText whole{log};
  if (!getHtmlBodyUtf8(out, log, &whole) && m_email) out += mainBodyText(*m_email, &whole);
  return wholeOrFail(whole);
}

bool ClsEmail::hasPlainTextBody(LogBase& log) {
  if (!m_email) return false;
  if (isReport(*m_email)) {
    log.logInfo("This is a multipart/report email.");
    return m_email->getNumParts() > 0;
  }
  if (!isAlternative(*m_email) &&
      (m_email->contentType().empty() || equalsIgnoreCase(m_email->contentType(), "text/plain")))
    return true;
  return m_email->getPlainTextAlternativeIndex() >= 0;
}

ClsEmail::BodySource ClsEmail::readBody(std::string& out, LogBase& log, WholeText* whole, bool bodyLeafOnly,
                                        const Email2** readFrom) {
  if (getHtmlBodyUtf8(out, log, whole)) return BodySource::Html;
  if (getTextBodyByContentType("text/plain", out, log, whole, bodyLeafOnly, readFrom) && !out.empty())
    return BodySource::PlainText;
  if (whole && !whole->isWhole) return BodySource::PlainText;
  out.clear();
  out += mainBodyText(*m_email, whole);
  return BodySource::Main;
}

XString ClsEmail::get_Body() {
  ReadingFrame call{*this, "Body", _qvErrorLog::Preamble::VersionOnly};
  if (!m_email) return (call.log().logError("No internal email object"), XString{});
  std::string body;
  WholeText whole{.log = call.log(), .shown = true};
  (void)readBody(body, call.log(), &whole);
  if (!whole.isWhole) {
    (void)call.fail();
    return XString{};
  }
  return XString{std::move(body)};
}

// The text goes at the end of the body that `Body` reads, so HTML never replaces the plain text.
void ClsEmail::AppendToBody(const XString& text) {
  LightFrame call{*this, "AppendToBody"};
  if (!m_email) return;
  // A multipart's own body, at the top or where the walk of `Body` ends at any depth, is its text: it becomes
  // that multipart's first part, which the text then goes after, rather than a new part beside it. A body
  // whose bytes are not all text in its charset is left as it is, rather than lose them, and that is known
  // before anything changes.
  Email2* holder = const_cast<Email2*>(m_email->mainBodyPart().part);
  if (!holder->holdsOwnBody()) holder = m_email.get();
  if (!holder->ownBodyReadsAsText(call.log())) {
    (void)call.fail("The body is not all text in its charset.");
    return;
  }
  const bool ownBody = holder->holdsOwnBody();
  if (!m_email->delimitsParts(call.log()) ||
      (holder != m_email.get() && !holder->delimitsParts(call.log()))) {
    (void)call.fail();
    return;
  }
  std::string body;
  WholeText whole{call.log()};
  // Only the body leaf's own text is written again: the inline texts that `Body` joins to it stay in theirs.
  const Email2* readFrom = nullptr;
  const BodySource source = readBody(body, call.log(), &whole, true, &readFrom);
  if (!whole.isWhole) {
    (void)call.fail("The body is not all text in its charset.");
    return;
  }
  body += text.view();
  std::string type = source == BodySource::Html ? "text/html" : "text/plain";
  Email2* own = ownBody ? holder->getPart(0) : nullptr;
  // The part that the body became keeps the charset that it was given, in the form that its bytes came
  // in, where the whole text goes in it; else the text replaces the body of the multipart that held it.
  if (own && source != BodySource::Html && own->replaceOwnText(body, call.log())) return;
  // A text leaf read at any depth takes the text itself: the multipart above it would put it in the first
  // leaf of the type among its own parts, another part's.
  if (!own && source == BodySource::PlainText && readFrom && readFrom != m_email.get() &&
      !readFrom->isMultipart() && readFrom->getNumParts() == 0) {
    auto* leaf = const_cast<Email2*>(readFrom);
    if (!leaf->replaceOwnText(body, call.log()))
      (void)leaf->setBody(DataBuffer{asBytes(body)}, true, type, call.log());
    return;
  }
  (void)(own && source != BodySource::Html ? holder : m_email.get())
      ->setBody(DataBuffer{asBytes(body)}, true, type, call.log());
}

std::optional<XString> ClsEmail::GetHtmlBody() {
  ReadingFrame call{*this, "GetHtmlBody"};
  std::string html;
  WholeText whole{.log = call.log(), .shown = true};
  if (!getHtmlBodyUtf8(html, call.log(), &whole) || !whole.isWhole) return call.fail();
  return call.finish(std::optional<XString>{std::move(html)});
}

std::optional<XString> ClsEmail::GetPlainTextBody() {
  ReadingFrame call{*this, "GetPlainTextBody"};
  if (!m_email) return call.fail("No internal email object");
  std::string text;
  WholeText whole{.log = call.log(), .shown = true};
  if (!getTextBodyByContentType("text/plain", text, call.log(), &whole) || !whole.isWhole) return call.fail();
  return call.finish(std::optional<XString>{std::move(text)});
}

// A charset that no converter knows fails the call, as the bytes would be UTF-8 under a meta tag naming it.
std::optional<DataBuffer> ClsEmail::GetMbHtmlBody(const XString& charset) {
  ReadingFrame call{*this, "GetMbHtmlBody"};
  if (!m_email) return call.fail("No internal email object");
  const std::string name = toLowerAscii(trimmed(charset.view()));
  std::string html;
  WholeText whole{.log = call.log()};
  if (isHtmlOnly(*m_email)) {
    html = mainBodyText(*m_email, &whole);
  } else {
    const int index = m_email->getHtmlAlternativeIndex();
    std::optional<DataBuffer> body =
        index < 0 ? std::nullopt : m_email->getAlternativeBody(static_cast<size_t>(index), 0, &whole);
    if (!body) return call.fail();
    html = body->text();
  }
  if (!whole.isWhole) {
    (void)bodyLacksText(whole);
    return call.fail();
  }
  const auto declare = [&](std::string_view label) {
    // The declaration is edited while the text is UTF-8, so that it stays readable in a wide charset too.
    if (label.empty() || equalsIgnoreCase(_qvHtmlHelp::getHeadCharset(html), label)) return;
    _qvHtmlHelp::removeCharsetMetaTags(html);
    (void)_qvHtmlHelp::addCharsetMetaTag(html, label, call.log());
  };
  declare(name);
  std::optional<DataBuffer> bytes = bytesInCharset(name, html, call.log());
  if (!bytes || name.empty()) return call.finish(std::move(bytes));
  // The declaration names the bytes as the sent part's label does. It is ASCII, so naming another label does
  // not change which label the bytes take.
  if (const std::string label = _qvHtmlHelp::declaredLabel(name, bytes->view()); label != name) {
    declare(label);
    bytes = bytesInCharset(name, html, call.log());
  }
  return call.finish(std::move(bytes));
}

std::optional<DataBuffer> ClsEmail::GetMbPlainTextBody(const XString& charset) {
  ReadingFrame call{*this, "GetMbPlainTextBody"};
  DataBuffer out;
  if (!getMbPlainTextBodyDb(charset.view(), out, call.log())) return call.fail();
  return out;
}

bool ClsEmail::HasHtmlBody() {
  ReadingFrame call{*this, "HasHtmlBody"};
  const bool has = m_email && m_email->getHtmlAlternativeIndex() >= 0;
  call.log().logDataBool("hasHtmlBody", has);
  return has;
}

bool ClsEmail::HasPlainTextBody() {
  ReadingFrame call{*this, "HasPlainTextBody"};
  const bool has = hasPlainTextBody(call.log());
  call.log().logDataBool("hasPlainTextBody", has);
  return has;
}

// Alternatives.

int ClsEmail::get_NumAlternatives() const {
  const CritSecExitor lock{*this};
  return m_email ? static_cast<int>(m_email->getAlternatives().size()) : 0;
}

std::optional<XString> ClsEmail::GetAlternativeBody(int index) {
  ReadingFrame call{*this, "GetAlternativeBody"};
  if (!m_email) return call.fail("No internal email object");
  WholeText whole{.log = call.log(), .shown = true};
  const std::optional<DataBuffer> body =
      index < 0 ? std::nullopt : m_email->getAlternativeBody(static_cast<size_t>(index), 0, &whole);
  if (!body || !whole.isWhole) return call.fail();
  std::string text{body->text()};
  toCRLF(text);
  return call.finish(std::optional<XString>{std::move(text)});
}

bool ClsEmail::GetAlternativeBodyBd(int index, ClsBinData& out) {
  ReadingFrame call{*this, "GetAlternativeBodyBd"};
  if (!m_email || index < 0) return call.fail();
  const std::optional<DataBuffer> body = m_email->getAlternativeBody(static_cast<size_t>(index), 0);
  if (!body) return call.fail();
  out.data().append(body->view());
  return call.finish(true);
}

// Null when no body of the type is found; a body that is found empty gives "".
std::optional<XString> ClsEmail::GetAlternativeBodyByContentType(const XString& contentType) {
  ReadingFrame call{*this, "GetAlternativeBodyByContentType"};
  if (!m_email) return call.fail("No internal email object");
  std::string text;
  WholeText whole{.log = call.log(), .shown = true};
  if (!getTextBodyByContentType(contentType.view(), text, call.log(), &whole) || !whole.isWhole)
    return call.fail();
  return call.finish(std::optional<XString>{std::move(text)});
}

std::optional<XString> ClsEmail::GetAlternativeContentType(int index) {
  ReadingFrame call{*this, "GetAlternativeContentType"};
  if (!m_email) return call.fail("No internal email object");
  const std::vector<Email2*> alternatives = m_email->getAlternatives();
  if (index < 0 || static_cast<size_t>(index) >= alternatives.size()) return call.fail();
  return call.finish(std::optional<XString>{XString{alternatives[static_cast<size_t>(index)]->typeAsRead()}});
}

std::optional<XString> ClsEmail::GetAltHeaderField(int index, const XString& fieldName) {
  ReadingFrame call{*this, "GetAltHeaderField"};
  LogBase& log = call.log();
  if (!m_email) return log.fail("No internal email object");
  const std::string_view name = trimmed(fieldName.view());
  if (name.empty()) return log.fail("Field name is missing");
  const std::vector<Email2*> alternatives = m_email->getAlternatives();
  if (index < 0 || static_cast<size_t>(index) >= alternatives.size())
    return log.fail("Alternative does not exist", "index", index);
  const auto value = alternatives[static_cast<size_t>(index)]->header().getMimeFieldUtf8(name);
  if (!value) return log.fail("Header field does not exist", "fieldName", name);
  return XString{std::string{*value}};
}

// Leaf parts by type, breadth first. A message of a single part is the one part of its type, when it is of
// that type.

Email2* ClsEmail::nthPartOfType(int index, const XString& contentType, bool inlineOnly,
                                bool excludeAttachments, LogBase& log) {
  if (index < 0) return nullptr;
  size_t count = 0;
  return m_email->getNthPartOfType(static_cast<size_t>(index), contentType, inlineOnly, excludeAttachments,
                                   count, log);
}

int ClsEmail::GetNumPartsOfType(const XString& contentType, bool inlineOnly, bool excludeAttachments) {
  ReadingFrame call{*this, "GetNumPartsOfType"};
  if (!m_email) return (call.log().logError("No internal email object"), 0);
  if (m_email->getNumParts() == 0) return isBodyOfType(*m_email, contentType.view()) ? 1 : 0;
  size_t count = 0;
  (void)m_email->getNthPartOfType(kMaxPartsOfType - 1, contentType, inlineOnly, excludeAttachments, count,
                                  call.log());
  return static_cast<int>(count);
}

std::optional<XString> ClsEmail::GetNthTextPartOfType(int index, const XString& contentType, bool inlineOnly,
                                                      bool excludeAttachments) {
  ReadingFrame call{*this, "GetNthTextPartOfType"};
  if (!m_email) return call.log().fail("No internal email object");
  const Email2* part = nthPartOfType(index, contentType, inlineOnly, excludeAttachments, call.log());
  if (!part) return std::nullopt;
  WholeText whole{.log = call.log(), .shown = true};
  std::string text = part->bodyText(&whole);
  if (!whole.isWhole) return call.fail();
  return XString{std::move(text)};
}

std::optional<DataBuffer> ClsEmail::GetNthBinaryPartOfType(int index, const XString& contentType,
                                                           bool inlineOnly, bool excludeAttachments) {
  ReadingFrame call{*this, "GetNthBinaryPartOfType"};
  if (!m_email) return call.log().fail("No internal email object");
  const Email2* part = nthPartOfType(index, contentType, inlineOnly, excludeAttachments, call.log());
  if (!part) return std::nullopt;
  return part->body();
}

}  // namespace quorvan
