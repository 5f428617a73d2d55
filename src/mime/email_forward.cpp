// A forward or a reply made from an e-mail: the old header quoted in front of the bodies.
#include "core/log_base.h"
#include "core/string_ops.h"
#include "docmodel/html/html_help.h"
#include "files/time/date_parser.h"
#include "mime/email2.h"
#include "text/codecs/content_coding.h"

namespace quorvan {
namespace {

constexpr std::string_view kTracePrefixes[] = {"dkim-", "qvx-", "x-"};

// Header values are text, and must not become markup in the HTML body.
std::string htmlEscaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string listText(const std::vector<_qvEmailAddress>& list, int codePage, LogBase& log) {
  const _qvEmailAddress::EmitOptions options{.encoding = WordEncoding::choose("", codePage)};
  std::string text =
      ContentCoding::QB_DecodeToUtf8(_qvEmailAddress::emitAsMimeField(list, options, log), log);
  replaceAllOccurrences(text, "\r\n", "");
  return text;
}

// A text read from a field, as a value that gives it back: a line break, which only an encoded word of the
// field held, goes in one again, where a setter would refuse it as a line of its own; so does text that the
// setter, which decodes the words it is given, would read as another.
std::string fieldTextOf(const std::string& text) {
  if (!containsAnyOf(text, lineBreakChars) && !ContentCoding::readsAsOtherText(text)) return text;
  return ContentCoding::encodeBEncodedWord(asBytes(text), "utf-8");
}

}  // namespace

bool Email2::convertToForwardOrReply(bool reply, LogBase& log) {
  LogContextExitor context{log, reply ? "convertToReply" : "convertToForward"};
  // A reply goes to the sender that the From field names as its writer writes it: a field that no writer
  // writes (a NUL on its line, `G\0: evil@evil.test;`) names no sender to reply to, where a looser reading
  // would find one in it.
  if (reply) {
    for (const MimeField& field : m_header.fields()) {
      if (field.isNamed("from") && !field.emitMfEncoded(messageCodePage(), m_header.control(), log))
        return log.fail("The From field cannot be written, so the reply has no sender to go to.");
    }
  }
  removeHeaderField("received", log);
  std::vector<std::string> trace;
  for (const MimeField& field : m_header.fields()) {
    for (const std::string_view prefix : kTracePrefixes) {
      if (beginsWithIgnoreCase(field.name(), prefix)) trace.emplace_back(field.name());
    }
  }
  for (const std::string& name : trace) m_header.removeMimeField(name, true);
  // A reply or forward is a new message, which no fetch got: it names no UIDL, as its header names none.
  if (m_common) m_common->m_fetchUidl.clear();

  if (!findTypedBodyPart("text/plain") && !findTypedBodyPart("text/html")) {
    log.logInfo("This email has no plain-text or HTML body...");
    addAlternativeBody(DataBuffer{}, true, "text/plain", log);
  }

  const std::string subject = getHeaderField("Subject").value_or("");
  setHeaderFieldEx("Subject", fieldTextOf((reply ? "RE: " : "FW: ") + subject), false, log);
  const std::string to = listText(m_to, messageCodePage(), log);
  const std::string cc = listText(m_cc, messageCodePage(), log);
  std::string from = m_from.m_address.empty() ? getHeaderField("From").value_or("")
                                              : m_from.emitSingleAsMimeField({}, log).value_or("");
  from = ContentCoding::QB_DecodeToUtf8(from, log);
  removeAnyOf(from, "\r\n");
  const std::string sent = getHeaderField("Date").value_or("");

  Email2* plainPart = const_cast<Email2*>(findTypedBodyPart("text/plain"));
  Email2* htmlPart = const_cast<Email2*>(findTypedBodyPart("text/html"));
  if (!plainPart && !htmlPart) plainPart = this;
  Email2* textTarget = plainPart;
  if (textTarget && textTarget != htmlPart) {
    const std::string_view head = textTarget->m_body.text().substr(0, 2000);
    if (containsSubstringNoCase(head, "<html") || containsSubstringNoCase(head, "<body")) {
      if (!htmlPart) htmlPart = textTarget;
      textTarget = nullptr;
    }
  }
  if (textTarget == htmlPart) textTarget = nullptr;
  // A body is quoted as text: one whose bytes are not all text in its charset would lose them.
  for (Email2* target : {textTarget, htmlPart}) {
    if (!target || target->holdBodyAsUtf8(log)) continue;
    _qvCharset charset;
    charset.setByCodePage(target->attachmentCodePage());
    return log.fail("A body to be quoted is not all text in its charset.", "charset", charset.getName());
  }

  if (textTarget) {
    log.logInfo("Prepending to plain-text body");
    std::string block = "-----Original Message-----\r\nFrom: " + from + "\r\nSent: " + sent + "\r\n";
    if (!to.empty()) block += "To: " + to + "\r\n";
    if (!cc.empty()) block += "CC: " + cc + "\r\n";
    block += "Subject: " + subject + "\r\n\r\n";
    textTarget->m_body.prepend(asBytes(block));
  }
  if (htmlPart) {
    log.logInfo("Prepending to HTML body");
    std::string block = "<p>-----Original Message-----<br>From: " + htmlEscaped(from) +
                        "<br>Sent: " + htmlEscaped(sent) + "<br>";
    if (!to.empty()) block += "To: " + htmlEscaped(to) + "<br>";
    if (!cc.empty()) block += "CC: " + htmlEscaped(cc) + "<br>";
    block += "Subject: " + htmlEscaped(subject) + "<p>";
    htmlPart->m_body.prepend(asBytes(block));
  }

  const _qvEmailAddress sender = m_from;
  removeHeaderField("to", log);
  // The sender's name may hold a line break that an encoded word gave it, which the setter's check of a
  // caller's name refuses: the address is checked alone, and the name kept as it was read.
  if (reply && !sender.m_address.empty() && addTo("", sender.m_address, log))
    m_to.back().m_friendlyName = sender.m_friendlyName;
  m_header.removeMimeField("bcc", true);
  m_bcc.clear();
  removeHeaderField("cc", log);
  for (const std::string_view field : {"status", "return-path", "From", "Reply-To"})
    m_header.removeMimeField(field, true);
  m_from = {};

  m_header.replaceMimeFieldUtf8("MIME-Version", "1.0", log);
  setDate(_qvDateParser::generateCurrentDateRFC822(), log);
  generateMessageId(log);
  m_header.replaceMimeFieldUtf8("X-Priority", "3 (Normal)", log);
  return true;
}

// The text is escaped, since what a message says must not become markup in the page a browser shows.
std::unique_ptr<Email2> Email2::cloneToMht2(std::string_view htmlText, LogBase& log) const {
  LogContextExitor context{log, "cloneToMht2"};
  auto clone = clone_v3(false, log);
  if (!clone) return nullptr;
  clone->dropUnreferencedAttachments(htmlText, log);
  const bool verbose = log.isVerbose();
  const auto preformatted = [](const DataBuffer& body) {
    std::string text{body.text()};
    toCRLF(text);
    return "<html><head/><body><pre>" + htmlEscaped(text) + "</pre></body></html>";
  };
  std::string html;
  if (clone->isEnclosureOf(Enclosure::Alternative)) {
    LogContextExitor inner{log, "MultipartAlternative"};
    const int htmlIndex = clone->getAlternativeIndex("text/html");
    if (verbose) log.logDataLong("htmlAltIndex", htmlIndex);
    if (htmlIndex >= 0) return clone;
    const int plainIndex = clone->getAlternativeIndex("text/plain");
    if (verbose) log.logDataLong("plainTextAltIndex", plainIndex);
    if (plainIndex < 0) return clone;
    DataBuffer body;
    WholeText whole{log};
    clone->getAlternatives()[static_cast<size_t>(plainIndex)]->getBodyData(body, &whole);
    if (!wholeOrFail(whole)) return nullptr;
    html = preformatted(body);
  } else {
    LogContextExitor inner{log, "NotMultipartAlternative"};
    if (verbose) log.logData("contentType", clone->contentType());
    // A field that names no type that can be read is text/plain; a message with no field at all goes as
    // it came, as it always has, so that a signature over it still holds.
    if (!clone->m_header.hasField("Content-Type") || !equalsIgnoreCase(clone->typeAsRead(), "text/plain"))
      return clone;
    DataBuffer body;
    WholeText whole{log};
    clone->getBodyData(body, &whole);
    if (!wholeOrFail(whole)) return nullptr;
    html = preformatted(body);
    _qvHtmlHelp::addCharsetMetaTag(html, "utf-8", log);
  }
  std::string type = "text/html";
  clone->setBody(DataBuffer{asBytes(html)}, true, type, log);
  return clone;
}

}  // namespace quorvan
