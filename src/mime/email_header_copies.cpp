// Copies of headers and recipients between e-mails, and the smaller setters and getters of the sender.
#include "core/log_base.h"
#include "core/string_ops.h"
#include "docmodel/html/html_scan.h"
#include "mime/email2.h"
#include "mime/header_line.h"
#include "mime/mime_message.h"
#include "text/codecs/content_coding.h"

namespace quorvan {
namespace {

constexpr std::string_view kTracePrefixes[] = {"dkim-", "qvx-", "x-"};

}  // namespace

void Email2::copyHeaderFrom(const Email2& source, LogBase& log) {
  const_cast<Email2&>(source).syncRecipientFields(log);
  m_to.clear();
  m_cc.clear();
  m_bcc.clear();
  m_header.copyFieldsFrom(source.m_header);
  m_contentType = source.m_contentType;
  m_disposition = source.m_disposition;
  m_transferEncoding = source.m_transferEncoding;
  m_contentId = source.m_contentId;
  m_filename = source.m_filename;
  m_from = source.m_from;
  copyRecipientsFrom(source, log);
  m_date = source.m_date;
  m_dateText = source.m_dateText;
}

void Email2::copyRecipientsFrom(const Email2& source, LogBase& log) {
  for (const auto& [from, to, stale] :
       {std::tuple{&source.m_to, &m_to, &m_toFieldStale}, std::tuple{&source.m_cc, &m_cc, &m_ccFieldStale},
        std::tuple{&source.m_bcc, &m_bcc, static_cast<bool*>(nullptr)}}) {
    if (from->empty()) continue;
    to->insert(to->end(), from->begin(), from->end());
    if (stale) *stale = true;
  }
  syncRecipientFields(log);
}

void Email2::collectLinkedDomains(std::vector<std::string>& domains) {
  for (Email2* alternative : getAlternatives()) {
    if (alternative == this) continue;
    if (isBodyOfType(*alternative, "text/plain") ||
        equalsIgnoreCase(alternative->contentType(), "text/html")) {
      alternative->collectLinkedDomains(domains);
    }
  }
  DataBuffer body;
  getBodyData(body);
  _qvHtml html;
  html.setHtml(body.text());
  html.unSpamify();
  html.collectLinkedDomains(domains);
}

bool Email2::setFromAddress(std::string_view address, LogBase& log) {
  // Text without an '@' is an address only as one word, such as a replace pattern that a merge fills.
  const std::string_view word = trimmed(address);
  // A word that begins as an encoded word and is none (`=?x?`) is neither, as From refuses it.
  if (!containsChar(address, '@') &&
      (!isOneAddress(word) || containsAnyOf(word, " \t") || word.starts_with("=?")))
    return log.fail("The address is neither an e-mail address nor one word; the sender is unchanged.",
                    "address", address);
  if (breaksSmtpLine(address) || !containsChar(address, '@')) {
    m_from.m_address = breaksSmtpLine(address) ? std::string{address} : std::string{word};
    m_from.m_addressAlone = true;
    rebuildFromHeader(log);
    return true;
  }
  // Read as the address of From is read: one mailbox alone, without a name; other text changes nothing. A
  // ';' ends a group only, so `a@example.test;` is no mailbox, as From refuses it.
  const std::optional<_qvEmailAddress> read = readBareMailbox(word);
  if (!read || refusesAddressText(word, true))
    return log.fail("The address is no single mailbox; the sender is unchanged.", "address", address);
  m_from.m_address = read->m_address;
  m_from.m_addressAlone = true;
  rebuildFromHeader(log);
  return true;
}

void Email2::removeTraceHeaders() {
  m_header.removeMimeField("received", true);
  std::vector<std::string> names;
  for (const MimeField& field : m_header.fields()) {
    for (const std::string_view prefix : kTracePrefixes) {
      if (beginsWithIgnoreCase(field.name(), prefix)) names.emplace_back(field.name());
    }
  }
  for (const std::string& name : names) m_header.removeMimeField(name, true);
}

void Email2::setTextPartsTransferEncoding(std::string_view encoding, LogBase& log) {
  if (contentType().starts_with("text/") || containsSubstringNoCase(contentType(), "edifact"))
    setTransferEncoding(encoding, log);
  for (const auto& part : m_parts) part->setTextPartsTransferEncoding(encoding, log);
}

void Email2::setTransferEncodingDeep(std::string_view encoding, LogBase& log) {
  if (contentType().starts_with("text/") || containsSubstringNoCase(contentType(), "edifact")) {
    setTransferEncoding(encoding, log);
  } else {
    m_transferEncoding = transferEncodingWord(encoding);
  }
  for (const auto& part : m_parts) part->setTextPartsTransferEncoding(encoding, log);
}

std::string Email2::getFromFull(LogBase& log) const {
  const std::string field{m_header.getMimeFieldUtf8("From").value_or("")};
  if (m_from.m_address.empty()) return field;
  const _qvEmailAddress::EmitOptions options{
      .encoding = {
          .codePage = messageCodePage() == 0 ? codepage::kUtf8 : messageCodePage(),
          .form = prefersQEncoding(messageCodePage()) ? WordEncoding::Form::Q : WordEncoding::Form::B}};
  return withoutLineBreaks(m_from.emitSingleAsMimeField(options, log).value_or(field));
}

std::string Email2::getFromName() const {
  if (!m_from.m_friendlyName.empty() || !m_from.m_address.empty()) return m_from.m_friendlyName;
  // A field that the From setter's reading refuses names no mailbox, and so no name of one.
  const std::string_view field = m_header.getMimeFieldUtf8("From").value_or("");
  // Nor does one that leaves a quote, a comment or angle brackets open (`"evil@evil.test`, `F <{{a}}`).
  if (refusesAddressText(field, true) || leavesMarkOpen(field)) return {};
  std::string name{trimmed(getBefore(field, "<"))};
  if (name.starts_with('"')) name.erase(0, 1);
  if (name.ends_with('"')) name.pop_back();
  const_cast<Email2*>(this)->m_from.m_friendlyName = name;
  return name;
}

void Email2::moveMtMixedPlainTextToAlt(LogBase& log) {
  LogContextExitor context{log, "moveMtMixedPlainTextToAlt", log.isVerbose()};
  if (contentType() != "multipart/mixed" || findEnclosure(Enclosure::Alternative) || m_parts.empty()) return;
  log.logData("sbCt", m_parts[0]->contentType());
  if (!isBodyOfType(*m_parts[0], "text/plain")) return;
  auto text = detachPart(0);
  if (log.isVerbose()) log.logInfo("Did not find an existing ALTERNATIVE enclosure, adding one...");
  if (!addAlternativeEnclosure(log, false)) {
    insertPart(0, std::move(text), log);
    return;
  }
  if (Email2* alternative = findEnclosure(Enclosure::Alternative)) alternative->addPart(std::move(text), log);
}

bool Email2::unSpamify(LogBase& log) {
  const int index = getAlternativeIndex("text/html");
  if (index < 0) return true;
  DataBuffer body;
  WholeText whole{log};
  getAlternatives()[static_cast<size_t>(index)]->getBodyData(body, &whole);
  if (!wholeOrFail(whole)) return false;
  if (body.empty()) return true;
  _qvHtml html;
  html.setHtml(body.text());
  html.unSpamify();
  std::string type = "text/html";
  setBody(DataBuffer{asBytes(html.getHtmlSb())}, true, type, log);
  return true;
}

}  // namespace quorvan
