// Repairs of the shapes that mail often arrives in, and the HTML body's agreement with its charset.
#include <algorithm>

#include "core/log_base.h"
#include "core/string_ops.h"
#include "core/utf8.h"
#include "docmodel/html/html_help.h"
#include "mime/boundary_gen.h"
#include "mime/content_type.h"
#include "mime/email2.h"
#include "mime/field_syntax.h"
#include "mime/mime_message.h"
#include "text/convert/encoding_convert.h"

namespace quorvan {
namespace {

bool hasUtf8LatinPair(std::string_view bytes) {
  for (size_t i = 0; i + 1 < bytes.size(); ++i) {
    const auto lead = static_cast<uint8_t>(bytes[i]);
    if ((lead == 0xC2 || lead == 0xC3) && static_cast<uint8_t>(bytes[i + 1]) >= 0x80) return true;
  }
  return false;
}

void wrapTextAndHtmlInAlternative(MimeMessage2& mime, LogBase& log) {
  if (mime.getNumParts() == 2) {
    mime.setContentType("multipart/alternative", true, log);
    return;
  }
  auto alternative = std::make_unique<MimeMessage2>();
  if (!alternative->newMultipartAlternative(log)) return;
  bool plainMoved = false;
  bool htmlMoved = false;
  for (size_t i = 0; i < mime.getNumParts();) {
    const MimeMessage2& part = *mime.getPart(i);
    const bool isPlain = !plainMoved && equalsIgnoreCase(part.getContentType(), "text/plain");
    const bool isHtml = !htmlMoved && equalsIgnoreCase(part.getContentType(), "text/html");
    if (part.isAttachment() || part.isMultipart() || (!isPlain && !isHtml)) {
      ++i;
      continue;
    }
    plainMoved = plainMoved || isPlain;
    htmlMoved = htmlMoved || isHtml;
    alternative->addPart(mime.detachPartAt(i));
  }
  mime.insertPartFirst(std::move(alternative));
}

// The field with each parameter named once, as the first of its name, which the readers here and most others
// take: a field that names one twice has no XML form, and the others would go with it.
std::string withOneOfEachParameter(std::string_view field, LogBase& log) {
  const TextPieces pieces = parameterPieces(field);
  if (pieces.empty()) return std::string{field};
  std::vector<std::string> seen;
  std::string out{pieces[0]};
  for (size_t i = 1; i < pieces.size(); ++i) {
    if (const auto parameter = writtenParameter(pieces[i])) {
      const std::string name{trimmed(withoutComments(parameter->name))};
      if (std::ranges::any_of(seen, [&](const std::string& s) { return equalsIgnoreCase(s, name); })) {
        log.logData("parameterNamedAgain", name);
        log.logInfo(
            "A parameter named again in the attachment's Content-Type was left out; the first stands.");
        continue;
      }
      seen.push_back(name);
    }
    out.append(";").append(pieces[i]);
  }
  return out;
}

// The charset that a Content-Type names, its value alone: a comment beside it is no part of the name. One
// given in the form of RFC 2231 (`charset*=''iso-8859-2`) is that form decoded, and wins over a plain one
// beside it, as the Content-Type's parse reads them.
std::optional<std::string> charsetWritten(std::string_view field, LogBase& log) {
  if (!extendedPiecesOf(field, "charset").empty()) {
    std::vector<StringPair> parameters = parametersOf(field);
    LogNull quiet{log};
    for (const size_t at : joinExtendedParameters(parameters, quiet))
      if (equalsIgnoreCase(parameters[at].key, "charset")) return std::string{trimmed(parameters[at].value)};
  }
  const TextPieces pieces = parameterPieces(field);
  for (size_t i = 1; i < pieces.size(); ++i) {
    const auto parameter = writtenParameter(pieces[i]);
    if (parameter && equalsIgnoreCase(trimmed(withoutComments(parameter->name)), "charset"))
      return std::string{trimmed(parameterValueOf(trimmed(parameter->value)))};
  }
  return std::nullopt;
}

// A message that is nothing but an attachment becomes a mixed one with an empty text and the attachment.
void splitLoneAttachment(MimeMessage2& mime, LogBase& log) {
  const std::string type = toLowerAscii(mime.getContentType());
  auto text = std::make_unique<MimeMessage2>();
  text->setContentType("text/plain", true, log);
  auto file = std::make_unique<MimeMessage2>();
  file->setContentType(type, true, log);
  if (!mime.contentType().m_name.empty()) file->setName(asGivenAgain(mime.contentType().m_name), log);

  std::string charsetName;
  mime.appendTextCharset(charsetName);
  if (charsetName.empty() && mime.getHeaderCodePage() != 0) {
    _qvCharset charset;
    charset.setByCodePage(mime.getHeaderCodePage());
    text->setCharsetFrom(charset, log);
    file->setCharsetFrom(charset, log);
  } else if (!charsetName.empty()) {
    file->setCharset(charsetName, log);
  }
  // The field goes as it stands, with every parameter beside the file name (size, creation-date...), as the
  // setters keep them; the name is the one read, given again as the setters take it.
  const std::optional<std::string> disposition{mime.header().getMimeFieldUtf8("Content-Disposition")};
  if (!disposition || !file->setHeaderField("Content-Disposition", *disposition, log))
    file->setDispositionType("attachment", log);
  if (!mime.getFilename().empty()) file->setFilename(asGivenAgain(mime.getFilename()), log);
  if (!mime.getTransferEncoding().empty()) file->setTransferEncoding(mime.getTransferEncoding(), log);
  file->setMimeBody(mime.getBodyDb().view(), file->charset(), type.starts_with("text/"), log);
  // A Content-Type that labels its bytes goes as it stood too: the charset and its other parameters are the
  // attachment's, which a type written anew lost (a text file read as us-ascii). One that names none takes
  // the label that the load chose, as before.
  std::optional<std::string> received{mime.header().getMimeFieldUtf8("Content-Type")};
  if (received) received = withOneOfEachParameter(*received, log);
  const std::optional<std::string> label{received ? charsetWritten(*received, log) : std::nullopt};
  // Its name is the one read, given again as the setters take it.
  if (type.starts_with("text/") && received && label && !label->empty() &&
      file->setHeaderField("Content-Type",
                           withCharsetParameter(withoutParameter(*received, "charset", true), *label), log) &&
      !mime.contentType().m_name.empty())
    file->setName(asGivenAgain(mime.contentType().m_name), log);
  // The attachment's other content fields (its Content-ID, description, language, location...) are about
  // it, not about the multipart that now holds it: they go with it, in their order.
  std::vector<std::string> moved;
  for (const MimeField& field : mime.header().fields()) {
    if (!beginsWithIgnoreCase(field.name(), "Content-") || field.isNamed("Content-Type") ||
        field.isNamed("Content-Transfer-Encoding") || field.isNamed("Content-Disposition"))
      continue;
    file->copyHeaderField(field, log);
    if (std::ranges::find_if(moved, [&](const std::string& name) { return field.isNamed(name); }) ==
        moved.end())
      moved.emplace_back(field.name());
  }
  for (const std::string& name : moved) (void)mime.removeHeaderField(name, true, log);

  const auto boundary = BoundaryGen::generateBoundary();
  if (!boundary) return;
  mime.addPart(std::move(text));
  mime.addPart(std::move(file));
  mime.setBoundary(*boundary, log);
  mime.clearBody();
  // The parameters of the attachment's type are its own, not the multipart's.
  mime.setHeaderField("Content-Type", "multipart/mixed; boundary=\"" + *boundary + "\"", log);
  mime.setContentType("multipart/mixed", true, log);
  mime.setHeaderField("content-transfer-encoding", "", log);
  mime.setHeaderField("content-disposition", "", log);
  mime.setName("", log);
}

}  // namespace

void Email2::splitLoneAttachmentOnLoad(MimeMessage2& mime, LogBase& log) {
  const std::string type = toLowerAscii(mime.getContentType());
  if (mime.getDisposition() == "attachment" && !mime.isMultipart() && !containsSubstring(type, "pkcs7") &&
      !containsSubstring(type, "edifact")) {
    splitLoneAttachment(mime, log);
  }
}

void Email2::loadFromMimeTextProcessing(MimeMessage2& mime, LogBase& log) {
  LogContextExitor context{log, "loadFromMimeTextProcessing", log.isVerbose()};
  for (const std::string_view field : {"to", "cc", "bcc"}) mime.collapseHeaderFields(field, log);

  splitLoneAttachmentOnLoad(mime, log);

  if (!equalsIgnoreCase(mime.getContentType(), "multipart/mixed")) return;
  bool hasPlain = false;
  bool hasHtml = false;
  for (size_t i = 0; i < mime.getNumParts(); ++i) {
    const MimeMessage2& part = *mime.getPart(i);
    if (part.getDisposition() == "attachment" || part.isMultipart() || !part.getFilename().empty()) continue;
    hasPlain = hasPlain || equalsIgnoreCase(part.getContentType(), "text/plain");
    hasHtml = hasHtml || equalsIgnoreCase(part.getContentType(), "text/html");
  }
  if (hasPlain && hasHtml) wrapTextAndHtmlInAlternative(mime, log);
}

void Email2::detectAndSetCharset(LogBase& log) {
  LogContextExitor context{log, "detectAndSetCharset", log.isVerbose()};
  // A body that is valid UTF-8 already, as the MIME reader leaves text without a charset, is not converted
  // a second time.
  if (!hasUtf8LatinPair(m_body.text()) && !conformsTo(codepage::kUtf8, m_body.view())) {
    const int detected = m_header.getHeaderCodePage();
    LogNull quiet{log};
    if (detected > 0 && convertBodyToUtf8(detected, quiet)) return;
    for (const int codePage : {codepage::kLatin1, codepage::kLatin2}) {
      if (convertBodyToUtf8(codePage, quiet)) return;
    }
  } else if (const int label = m_receivedCodePage == codepage::kLatin1
                                   ? labelOfLatinBytes(m_receivedBytes.view())
                                   : codepage::kNone;
             label != codepage::kNone && m_common && m_common->m_charset.getCodePage() == codepage::kNone &&
             bodyIsAsItCame(log)) {
    // The MIME reader read it as Latin-1 keeping every byte: the bytes go back under a label that reads them.
    m_common->m_charset.setByCodePage(label);
    return;
  }
  if (m_common && m_common->m_charset.getCodePage() == codepage::kNone)
    m_common->m_charset.setByCodePage(codepage::kUtf8);
}

void Email2::fixRelated(LogBase& log) {
  LogContextExitor context{log, "fixRelated", log.isVerbose()};
  const Email2* html = findTypedBodyPart("text/html");
  if (!html) return;
  const std::string_view body = html->m_body.text();
  // The page names a part as the unpackers read its links, or holds its ID anywhere in its text.
  const std::unordered_set<std::string> named = namedContentIds(body);
  const std::vector<Email2*> attachments = getAttachments(log);
  for (size_t i = attachments.size(); i-- > 0;) {
    const std::string id{
        contentIdWithoutBrackets(attachments[i]->m_header.getMimeFieldUtf8("Content-ID").value_or(""))};
    if (id.empty() || attachments[i] == this || (!named.contains(id) && !containsSubstring(body, id)))
      continue;
    if (auto part = extractAttachment(i, log)) addRelatedPart(std::move(part), log);
  }
  if (contentType() == "multipart/mixed" && m_parts.size() == 1 &&
      m_parts[0]->isEnclosureOf(Enclosure::Alternative)) {
    auto enclosure = detachPart(0);
    m_parts = std::move(enclosure->m_parts);
    m_contentType = enclosure->m_contentType;
    refreshContentTypeHeader(log);
  }
}

bool Email2::fixHtmlMetaCharset(LogBase& log) {
  if (messageCodePage() == codepage::kNone) return false;
  auto* html = const_cast<Email2*>(findTypedBodyPart("text/html"));
  if (!html) return false;
  html->prepHtmlBody(html->m_body, log);
  return true;
}

// The HTML is a whole document whose META tag names the charset it goes out in (RFC 2854 and HTML's own
// rule that a declared charset must agree with the encoding).
void Email2::prepHtmlBody(DataBuffer& body, LogBase& log) {
  LogContextExitor context{log, "prepHtmlBody", log.isVerbose()};
  std::string html{body.text()};
  const bool completed = _qvHtmlHelp::ensureHtmlSkeleton(html);
  const std::string declared = _qvHtmlHelp::getHeadCharset(html);
  if (log.isVerbose()) log.logData("existingHtmlMetaCharset", declared);
  if (messageCodePage() == codepage::kNone) chooseCharsetIfNecessary(body.text(), log);
  const int codePage = messageCodePage();
  if (log.isVerbose()) log.logDataLong("emailCodePage", codePage);

  if (declared.empty() && codePage == codepage::kUsAscii) return;
  const bool isLatin = codePage == codepage::kUtf8 || (codePage >= 1250 && codePage <= 1257) ||
                       (codePage >= codepage::kLatin1 && codePage <= codepage::kLatin9);
  if (declared.empty() && is7bit(body.text()) && isLatin) return;

  // GBK's label is settled by the bytes when they are written.
  const std::string_view charset = CharsetNaming::labelFor(codePage, {});
  if (!declared.empty()) {
    _qvCharset named;
    named.setByName(declared);
    if (named.getCodePage() != codePage) {
      if (log.isVerbose())
        log.logInfo(
            "Replacing HTML charset META tag with charset that agrees with actual character encoding.");
      _qvHtmlHelp::removeCharsetMetaTags(html);
      _qvHtmlHelp::addCharsetMetaTag(html, charset, log);
    } else if (!completed) {
      return;
    }
  } else {
    _qvHtmlHelp::addCharsetMetaTag(html, charset, log);
  }
  body = DataBuffer{asBytes(html)};
}

}  // namespace quorvan
