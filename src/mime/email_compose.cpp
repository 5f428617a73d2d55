// Growing the part tree of an e-mail: alternative bodies, attachments, related items and attached messages,
// with the enclosures that they need made on demand.
#include <algorithm>

#include "core/log_base.h"
#include "core/string_ops.h"
#include "docmodel/html/html_help.h"
#include "files/fs/file_path.h"
#include "files/fs/file_sys.h"
#include "mime/boundary_gen.h"
#include "mime/content_type.h"
#include "mime/content_types.h"
#include "mime/email2.h"
#include "mime/header_line.h"
#include "text/convert/encoding_convert.h"
#include "text/strings/charset_detection.h"

namespace quorvan {
namespace {

constexpr std::string_view kOwnMessageFields[] = {"Date", "X-Mailer", "X-Priority", "MIME-Version",
                                                  "Message-ID"};

std::string_view typeForName(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == name.npos) return "application/octet-stream";
  const std::string_view type = trimmed(contentTypeForExtension(toLowerAscii(name.substr(dot + 1))));
  return type.empty() ? "application/octet-stream" : type;
}

// What follows the last '/', or without one the last '\'.
std::string_view lastPathPart(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash != path.npos) return path.substr(slash + 1);
  const size_t backslash = path.rfind('\\');
  return backslash == path.npos ? path : path.substr(backslash + 1);
}

std::unique_ptr<Email2> newContentPart(const Ref<_qvEmailCommon>& common, LogBase& log) {
  auto part = Email2::createEmail(common, log);
  for (const std::string_view field : kOwnMessageFields) part->removeHeaderField(field, log);
  return part;
}

std::unique_ptr<Email2> newEnclosure(const Ref<_qvEmailCommon>& common, std::string_view type, LogBase& log) {
  const auto boundary = BoundaryGen::generateBoundary();
  if (!boundary) return log.fail("There is no randomness for a boundary.");
  auto part = Email2::createPart(common);
  part->setContentTypeParams({.contentType = type, .boundary = *boundary}, log);
  return part;
}

}  // namespace

bool Email2::convertToMultipartX(std::string_view multipartType, LogBase& log) {
  LogContextExitor context{log, "convertToMultipartX", log.isVerbose()};
  if (log.isVerbose()) {
    log.logData("multipartContentType", multipartType);
    log.logData("m_contentType", contentType());
  }
  const auto boundary = BoundaryGen::generateBoundary();
  if (!boundary) return log.fail("There is no randomness for a boundary.");

  // A loaded multipart's body of its own becomes a part, delimited with the others.
  if (isMultipart() && m_parts.empty() && !m_body.empty() && !delimitsParts(log)) return false;
  auto former = createPart(m_common);
  former->m_contentType = m_contentType;
  former->m_attachmentCodePage = m_attachmentCodePage;
  former->m_keepsOwnCharset = std::exchange(m_keepsOwnCharset, false);
  former->refreshContentTypeHeader(log);
  former->setTransferEncoding(m_transferEncoding, log);
  if (isMultipart()) {
    former->m_parts = std::move(m_parts);
    m_parts.clear();
  } else {
    former->m_body.swapWith(m_body);
    m_body.clear();
    // Bytes kept in their own charset go under the label that they now carry, which may be a wider reader's.
    if (former->m_keepsOwnCharset) former->refreshContentTypeHeader(log);
    // Received text moves as it came, in its bytes and under the content fields that came over them, so
    // that a charset that the message takes for a new body neither relabels it nor writes it again.
    former->m_receivedBytes.swapWith(m_receivedBytes);
    m_receivedBytes.clear();
    former->m_receivedCodePage = std::exchange(m_receivedCodePage, 0);
    former->m_typeAsReceived = m_typeAsReceived;
    for (const std::string_view name : {"Content-Type", "Content-Transfer-Encoding"}) {
      const MimeField* field = m_header.findMimeField(name);
      // So does a Content-Type kept as a caller gave it, whose type could not be read: it labels this body.
      const bool keptAsGiven = m_typeAsReceived && name == "Content-Type";
      if (!field || (!field->isAsReceived() && !keptAsGiven)) continue;
      former->m_header.removeMimeField(std::string{name}, true);
      former->m_header.appendFieldCopy(*field);
    }
    // The body's other content fields (its Content-ID, disposition, description, language, location...)
    // are about it, not about the multipart that now holds it: they go with it, in their order.
    std::vector<std::string> moved;
    for (const MimeField& field : m_header.fields()) {
      if (!beginsWithIgnoreCase(field.name(), "Content-") || field.isNamed("Content-Type") ||
          field.isNamed("Content-Transfer-Encoding"))
        continue;
      former->m_header.appendFieldCopy(field);
      if (std::ranges::find_if(moved, [&](const std::string& name) { return field.isNamed(name); }) ==
          moved.end())
        moved.emplace_back(field.name());
    }
    for (const std::string& name : moved) m_header.removeMimeField(name, true);
    former->m_disposition = std::exchange(m_disposition, {});
    former->m_filename = std::exchange(m_filename, {});
    former->m_contentId = std::exchange(m_contentId, {});
  }
  const bool isEmptyText =
      isBodyOfType(*former, "text/plain") && former->m_body.empty() && former->m_parts.empty();
  if (!isEmptyText) m_parts.push_back(std::move(former));

  setContentTypeParams({.contentType = multipartType, .boundary = *boundary}, log);
  removeHeaderField("Content-Transfer-Encoding", log);
  return true;
}

void Email2::makeMixed(LogBase& log) {
  if (!isMixedEnclosure()) convertToMultipartX("multipart/mixed", log);
}

bool Email2::addAlternativeEnclosure(LogBase& log, bool takesFirstBody) {
  LogContextExitor context{log, "addAlternativeEnclosure", log.isVerbose()};
  if (log.isVerbose()) log.logInfo("Adding an alternative MIME enclosure...");
  if (!isMixedEnclosure()) return convertToMultipartX("multipart/alternative", log);

  if (log.isVerbose()) log.logInfo("Adding a new alternative MIME enclosure beneath the multipart/mixed");
  auto enclosure = newEnclosure(m_common, "multipart/alternative", log);
  if (!enclosure) return false;
  // The body that the mixed part begins with (a text, or the related enclosure of an HTML page) is the
  // first alternative: left beside the enclosure it would be read as one more body after it.
  LogNull quiet{log};
  if (takesFirstBody && !m_parts.empty()) {
    const Email2& first = *m_parts[0];
    const bool isBody =
        first.isEnclosureOf(Enclosure::Related) ||
        (first.m_parts.empty() &&
         (isBodyOfType(first, "text/plain") || equalsIgnoreCase(first.contentType(), "text/html")) &&
         !first.isEmailAttachment(true, quiet));
    if (isBody) {
      enclosure->m_parts.push_back(std::move(m_parts[0]));
      m_parts.erase(m_parts.begin());
    }
  }
  insertPart(0, std::move(enclosure), log);
  return true;
}

Email2* Email2::replaceOrInsertBodyPart(DataBuffer body, std::string_view type, bool relatedMode,
                                        LogBase& log) {
  const std::string media = lowercaseMediaType(type);
  // A body takes the place of a body of its type, never of an attachment's: a carried message is an
  // attached message whatever put it there, so a body of that type goes beside it. A leaf whose field names
  // no type that can be read is text/plain.
  for (const auto& part : m_parts) {
    const bool ofType = isBodyOfType(*part, media);
    if (ofType && !part->isStrictAttachment(log) && !isMessageMediaType(media)) {
      // The new text goes under the full type it is read as, with its charset: a field that names no type
      // is dropped whole by some readers, and its label with it.
      if (!equalsIgnoreCase(part->contentType(), part->typeAsRead())) {
        part->m_contentType.m_mediaType = std::string{part->typeAsRead()};
        part->m_typeAsReceived = false;
      }
      part->setBodyText(std::move(body));
      part->refreshContentTypeHeader(log);
      return part.get();
    }
  }
  auto part = createPart(m_common);
  part->m_body = std::move(body);
  part->setContentTypeParams({.contentType = type}, log);
  const bool isText = media.starts_with("text/");
  if (isMessageMediaType(media))  // as lines (RFC 2046, section 5.2.1; RFC 6532, section 3.5)
    part->removeHeaderField("Content-Transfer-Encoding", log);
  else
    part->setTransferEncoding(isText ? (is7bit(part->m_body.text()) ? "7bit" : "quoted-printable") : "base64",
                              log);
  const bool first = media == "text/plain" || (relatedMode && media == "text/html");
  Email2* placed = part.get();
  insertPart(first ? 0 : m_parts.size(), std::move(part), log);
  return placed;
}

Email2* Email2::addAlternativeBody(DataBuffer body, bool isText, std::string_view type, LogBase& log) {
  LogContextExitor context{log, "addAlternativeBody", log.isVerbose()};
  std::string contentType{type};
  if (isMultipartMediaType(lowercaseMediaType(contentType))) {
    log.logError("Invalid body content type.");
    contentType = isText ? "text/plain" : "application/octet-stream";
  }

  if (isText) {
    chooseCharsetIfNecessary(body.text(), log);
    if (equalsIgnoreCase(contentType, "text/html")) {
      prepHtmlBody(body, log);
      if (Email2* related = findEnclosure(Enclosure::Related)) {
        if (log.isVerbose()) log.logInfo("Adding/replacing HTML body under pre-existing RELATED enclosure.");
        return related->replaceOrInsertBodyPart(std::move(body), contentType, true, log);
      }
    }
  }

  if (log.isVerbose()) log.logInfo("Looking for an existing ALTERNATIVE enclosure.");
  Email2* alternative = findEnclosure(Enclosure::Alternative);
  if (!alternative) {
    if (log.isVerbose()) log.logInfo("Did not find an existing ALTERNATIVE enclosure, adding one..");
    if (!addAlternativeEnclosure(log)) return nullptr;
    alternative = findEnclosure(Enclosure::Alternative);
    if (!alternative) return log.fail("Failed to find alternative enclosure after just adding it.");
  }
  return alternative->replaceOrInsertBodyPart(std::move(body), contentType, false, log);
}

std::unique_ptr<Email2> Email2::createDataAttachment(const Ref<_qvEmailCommon>& common,
                                                     std::string_view filename, std::string_view contentType,
                                                     ByteView data, LogBase& log) {
  if (filename.empty()) filename = "attach.dat";
  if (!headerText(filename, "Content-Disposition", log)) return nullptr;
  filename = *headerLineValue(filename);
  auto part = newContentPart(common, log);
  const std::string type{contentType.empty() ? typeForName(filename) : contentType};
  const std::string_view name = lastPathPart(filename);

  part->setContentTypeParams({.contentType = type, .name = name}, log);
  // An attached message goes as lines, as AttachMessage writes it: no other encoding may carry one (RFC 2046,
  // section 5.2.1), the lines are what RFC 6532 (section 3.5) recommends for message/global, and a reader
  // takes none.
  if (isMessageMediaType(part->contentType()))
    part->removeHeaderField("Content-Transfer-Encoding", log);
  else
    part->setTransferEncoding(beginsWithIgnoreCase(type, "text") ? "quoted-printable" : "base64", log);
  (void)part->setDispositionAndFilename("attachment", name, log);
  part->m_body = DataBuffer{data};
  return part;
}

bool Email2::addAttachmentPart(std::unique_ptr<Email2> part, LogBase& log) {
  if (!part) return log.fail("There is no attachment to add.");
  makeMixed(log);
  addPart(std::move(part), log);
  return true;
}

bool Email2::addDataAttachment(std::string_view filename, std::string_view contentType, int codePage,
                               ByteView data, LogBase& log, bool fromText, CharsetNaming::Lead lead) {
  if (!headerText(filename, "Content-Disposition", log)) return false;
  // A caller's type is held to the rule of the header setters: a boundary that not every reader reads alike
  // is refused before anything is made.
  if (refusesBoundaryOf(contentType, log)) return false;
  LogNull quiet{log};
  auto part = createDataAttachment(m_common, filename, contentType, data, quiet);
  if (isMessageMediaType(part->contentType()) && trimmed(asText(data)).empty())
    return log.fail(kEmptyAttachedMessage);
  // A message attached as data is held to the depth that a loader and a send take, as AttachMessage is.
  if (const auto reason = part->attachedMessageTooDeep()) return log.fail(*reason);
  // Bytes made from text are labelled with the charset that wrote them, whatever the type (RFC 2046 allows
  // the parameter on any), and are not converted again when written.
  if (codePage != 0)
    part->keepOwnCharset(codePage, log, lead);
  else
    part->labelMadeFromBytes(log);
  part->m_madeFromText = fromText;
  return addAttachmentPart(std::move(part), log);
}

bool Email2::addFileAttachmentX(std::string_view path, std::string_view contentType, LogBase& log) {
  LogContextExitor context{log, "addFileAttachmentX", log.isVerbose()};
  if (!m_common) return log.fail("No internal pointer...");
  if (refusesBoundaryOf(contentType, log)) return false;
  if (!FileSys::fileExists(path)) return log.fail("file does not exist", "path", path);
  std::optional<DataBuffer> content;
  {
    LogContextExitor loading{log, "loadIntoAttachmentBody"};
    content = FileSys::readEntireFile(path, log);
  }
  if (!content) return log.fail("Failed to load file.");
  auto part = createDataAttachment(m_common, path, contentType, content->view(), log);
  if (!part) return log.fail("Failed to create attachment from file.");
  if (isMessageMediaType(part->contentType()) && trimmed(content->text()).empty())
    return log.fail(kEmptyAttachedMessage);
  if (const auto reason = part->attachedMessageTooDeep()) return log.fail(*reason);
  part->labelMadeFromBytes(log);
  return addAttachmentPart(std::move(part), log);
}

std::unique_ptr<Email2> Email2::createRelatedFromData(const Ref<_qvEmailCommon>& common,
                                                      std::string_view name, std::string_view contentType,
                                                      ByteView data, bool byCid, LogBase& log) {
  return createRelatedPart(common, name, contentType, data, byCid, false, log);
}

std::unique_ptr<Email2> Email2::createRelatedPart(const Ref<_qvEmailCommon>& common, std::string_view name,
                                                  std::string_view contentType, ByteView data, bool byCid,
                                                  bool fromFile, LogBase& log) {
  if (name.empty()) return log.fail("A related item needs a name.");
  if (!headerText(name, byCid ? "Content-Type" : "Content-Location", log)) return nullptr;
  name = *headerLineValue(name);
  auto part = newContentPart(common, log);
  const std::string type{contentType.empty() || !byCid ? typeForName(name) : contentType};
  part->setContentTypeParams({.contentType = type, .name = byCid ? lastPathPart(name) : name}, log);
  part->setTransferEncoding(beginsWithIgnoreCase(type, "text") ? "quoted-printable" : "base64", log);
  if (byCid) {
    if (!part->generateContentId(log))
      log.logError(fromFile ? "Failed to generate Content-ID for related item (1)"
                            : "Failed to generate Content-ID for related item (2)");
  } else {
    (void)part->setDispositionAndFilename("inline", name, log);
    part->m_header.replaceMimeFieldUtf8("Content-Location", name, log);
  }
  part->m_body = DataBuffer{data};
  if (const auto reason = part->attachedMessageTooDeep()) return log.fail(*reason);
  // An item by Content-ID is written as text in the message's charset, which it is held as; bytes that are
  // not UTF-8 are no such text, and are written as they are instead, under the label that reads them.
  if (byCid && beginsWithIgnoreCase(part->contentType(), "text/") && !conformsTo(codepage::kUtf8, data)) {
    const int shown = codePageShownBy(data);
    const int messagePage = common ? common->m_charset.getCodePage() : codepage::kNone;
    part->keepOwnCharset(shown != codepage::kNone        ? shown
                         : part->commonLabelReadsBytes() ? messagePage
                                                         : codepage::kNone,
                         log);
  } else {
    part->labelMadeFromBytes(log);
  }
  return part;
}

std::unique_ptr<Email2> Email2::createRelatedFromFile(const Ref<_qvEmailCommon>& common,
                                                      std::string_view path, std::string_view name,
                                                      std::string_view contentType, bool byCid,
                                                      LogBase& log) {
  if (path.empty() || !FileSys::fileExists(path)) {
    log.logData("filename", path);
    return log.fail("File does not exist, or cannot open file.");
  }
  std::optional<DataBuffer> content;
  {
    LogContextExitor loading{log, byCid ? "loadIntoRelatedBody" : "loadIntoRelatedBody2"};
    content = FileSys::readEntireFile(path, log);
  }
  if (!content) return nullptr;
  const std::string_view itemName = byCid ? lastPathPart(path) : name;
  return createRelatedPart(common, itemName, byCid ? contentType : typeForName(path), content->view(), byCid,
                           true, log);
}

bool Email2::addICalendarAlternative(DataBuffer body, std::string_view method, int codePage, LogBase& log) {
  auto part = createPart(m_common);
  part->m_body = std::move(body);
  part->setContentTypeParams({.contentType = "text/calendar", .codePage = codePage}, log);
  part->m_contentType.m_otherParams.push_back({"method", std::string{method}});
  part->refreshContentTypeHeader(log);
  part->setTransferEncoding("base64", log);

  if (!findEnclosure(Enclosure::Alternative) && !addAlternativeEnclosure(log)) return false;
  Email2* alternative = findEnclosure(Enclosure::Alternative);
  if (!alternative) return log.fail("Failed to find alternative enclosure after just adding it.");
  std::erase_if(alternative->m_parts,
                [](const auto& p) { return equalsIgnoreCase(p->contentType(), "text/calendar"); });
  alternative->addPart(std::move(part), log);
  return true;
}

bool Email2::setAttachmentHeaderField(size_t index, std::string_view name, std::string_view value,
                                      LogBase& log) {
  const std::vector<Email2*> attachments = getAttachments(log);
  if (index >= attachments.size()) return log.fail("Failed to find attachment sub-part.");
  // The attachment's file name is the one that its field names, as the getter reads it. An empty one is
  // written empty, as other fields are, and the part is then what that field makes it, for the object as for
  // a reload of what it writes: of no disposition and no file name of its own.
  if (equalsIgnoreCase(trimmed(name), "Content-Disposition")) {
    attachments[index]->setDispositionField(value, log);
    return true;
  }
  return attachments[index]->setHeaderFieldEx(name, value, false, log);
}

bool Email2::setRelatedHeaderField(size_t index, std::string_view name, std::string_view value,
                                   LogBase& log) {
  const std::vector<Email2*> items = getRelatedItems();
  if (index >= items.size()) return log.fail("Failed to find related sub-part.");
  return items[index]->setHeaderFieldEx(name, value, false, log);
}

void Email2::addRelatedPart(std::unique_ptr<Email2> part, LogBase& log) {
  if (!part) return;
  if (Email2* related = findEnclosure(Enclosure::Related)) {
    related->addPart(std::move(part), log);
    return;
  }

  LogNull quiet{log};
  if (Email2* alternative = findEnclosure(Enclosure::Alternative)) {
    auto related = newEnclosure(m_common, "multipart/related", quiet);
    if (!related) return;
    auto& alternatives = alternative->m_parts;
    const auto html = std::ranges::find_if(
        alternatives, [](const auto& p) { return equalsIgnoreCase(p->contentType(), "text/html"); });
    if (html != alternatives.end()) {
      related->m_parts.push_back(std::move(*html));
      alternatives.erase(html);
    }
    related->m_parts.push_back(std::move(part));
    alternative->addPart(std::move(related), log);
    return;
  }

  if (!isMixedEnclosure()) {
    convertToMultipartX("multipart/related", quiet);
    m_parts.push_back(std::move(part));
    return;
  }

  auto related = newEnclosure(m_common, "multipart/related", quiet);
  if (!related) return;
  for (auto it = m_parts.begin(); it != m_parts.end();) {
    const bool isBody = !(*it)->isMultipart() && !(*it)->isEmailAttachment(true, quiet);
    if (!isBody) {
      ++it;
      continue;
    }
    related->m_parts.push_back(std::move(*it));
    it = m_parts.erase(it);
  }
  related->m_parts.push_back(std::move(part));
  insertPart(0, std::move(related), log);
}

bool Email2::attachMessage(ByteView mime, LogBase& log) {
  if (!m_common) return false;
  if (trimmed(asText(mime)).empty()) return log.fail(kEmptyAttachedMessage);
  if (scanAttachedMessage(mime).tooDeep) return log.fail(kAttachedMessagesTooDeep);
  auto part = newContentPart(m_common, log);
  part->removeHeaderField("Content-Transfer-Encoding", log);
  part->setContentTypeParams({.contentType = "message/rfc822"}, log);
  part->m_body = DataBuffer{mime};
  makeMixed(log);
  addPart(std::move(part), log);
  return true;
}

}  // namespace quorvan
