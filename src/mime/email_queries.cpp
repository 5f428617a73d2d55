// The smaller questions a reader asks of an e-mail: header parameters, recipients in one list, bodies in a
// code page or in quoted-printable, attached messages by a header parameter, and the shape of the tree.
#include "core/log_base.h"
#include "core/string_ops.h"
#include "core/wildcard.h"
#include "docmodel/html/content_type_table.h"
#include "mime/email2.h"
#include "mime/mime_message.h"
#include "text/codecs/content_coding.h"
#include "text/convert/encoding_convert.h"

namespace quorvan {
namespace {

using namespace codepage;

// UTF-8 text in another code page; below 1, or 65001, leaves it as it is.
DataBuffer inCodePage(DataBuffer utf8, int codePage) {
  if (codePage < 1 || codePage == kUtf8) return utf8;
  return textToBytes(utf8.text(), codePage);
}

}  // namespace

bool Email2::hasHeaderMatching(std::string_view name, std::string_view pattern, bool ignoreCase) const {
  const Case rule = ignoreCase ? Case::Ignore : Case::Sensitive;
  for (const MimeField& field : m_header.fields()) {
    if (equalsIgnoreCase(field.name(), name) && wildcardMatch(field.value(), pattern, rule)) return true;
  }
  return false;
}

std::string Email2::getHeaderSubField(std::string_view field, std::string_view parameter) const {
  return m_header.getSubFieldUtf8(field, parameter).value_or("");
}

std::string Email2::getAllRecipientsCsv() const {
  std::string out;
  for (const auto* list : {&m_to, &m_cc, &m_bcc}) {
    for (const _qvEmailAddress& entry : *list) {
      if (!out.empty()) out += ',';
      out += entry.m_address;
    }
  }
  return out;
}

DataBuffer Email2::getBodyDataInCodePage(int codePage) const {
  DataBuffer body;
  getBodyData(body);
  return inCodePage(std::move(body), codePage);
}

std::optional<DataBuffer> Email2::getAlternativeBody(size_t index, int codePage, WholeText* whole) {
  const std::vector<Email2*> alternatives = getAlternatives();
  if (index >= alternatives.size()) return std::nullopt;
  DataBuffer body;
  alternatives[index]->getBodyData(body, whole);
  return inCodePage(std::move(body), codePage);
}

std::optional<std::string> Email2::getBodyQuotedPrintable(std::string_view contentType) const {
  const Email2* part = findTypedBodyPart(contentType);
  if (!part) return std::nullopt;
  return ContentCoding::encodeQuotedPrintable(asBytes(part->bodyText()));
}

size_t Email2::getNumAttachedMessages(LogBase& log) {
  const std::vector<Email2*> messages = getAttachedMessageParts();
  if (log.isVerbose()) {
    for (const Email2* message : messages) {
      log.logData("contentType", message->contentType());
      log.logInfo(message == this ? "Found message attachment." : "Found attached message.");
    }
  }
  return messages.size();
}

std::optional<std::string> Email2::getAttachedMessageAttr(size_t index, std::string_view field,
                                                          std::string_view parameter) {
  const std::vector<Email2*> messages = getAttachedMessageParts();
  if (index >= messages.size()) return std::nullopt;
  const Email2& message = *messages[index];
  std::string value =
      equalsIgnoreCase(field, "Content-Disposition") && equalsIgnoreCase(parameter, "filename")
          ? message.m_filename
          : message.getHeaderSubField(field, parameter);
  if (value.empty()) return std::nullopt;
  return value;
}

std::optional<std::string> Email2::extensionForContentType(std::string_view contentType) {
  const std::string_view extension = extensionOfContentType(contentType);
  if (extension.empty()) return std::nullopt;
  return std::string{extension};
}

std::optional<std::string> Email2::contentTypeForExtension(std::string_view extension) {
  const std::string_view type = contentTypeOfExtension(extension);
  if (type.empty()) return std::nullopt;
  return std::string{type};
}

void Email2::logMimeStructure(LogBase& log, size_t depth) const {
  std::string name = contentType();
  replaceAllOccurrences(name, "/", "_");
  LogContextExitor context{log, name};
  for (const std::string_view field : {"From", "Subject"}) {
    if (const auto value = m_header.getMimeFieldUtf8(field); value && !value->empty())
      log.logData(field, *value);
  }
  if (!m_transferEncoding.empty()) log.logData("ContentTransferEncoding", m_transferEncoding);
  if (!m_filename.empty()) log.logData("Filename", m_filename);
  if (!m_contentType.m_name.empty()) log.logData("Name", m_contentType.m_name);
  log.logDataLong("bodySize", static_cast<int64_t>(m_body.size()));
  if (depth > MimeMessage2::kMaxNesting) return;
  for (const auto& part : m_parts) part->logMimeStructure(log, depth + 1);
}

}  // namespace quorvan
