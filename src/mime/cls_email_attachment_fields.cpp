// The attachments and attached messages of the script's `Email`: the further ways of adding them, and
// their header fields, names, dispositions and charsets.
#include "basics/cls_bin_data.h"
#include "core/ascii.h"
#include "core/log_base.h"
#include "core/string_ops.h"
#include "core/utf8.h"
#include "mime/cls_email.h"
#include "mime/email2.h"
#include "mime/header_line.h"
#include "runtime/method_frame.h"
#include "runtime/state_epoch.h"
#include "text/convert/charset.h"
#include "text/convert/charset_naming.h"
#include "text/convert/code_page.h"
#include "text/convert/encoding_convert.h"

namespace quorvan {
namespace {

// Line ends become CRLF, whether they were a lone LF or a lone CR.
std::string withCrLfEverywhere(std::string_view text) {
  std::string out;
  // The reserve leaves one byte in sixteen spare for added CRs: 1600 bytes of text reserve 1700.
  // It is only a starting size, as the string still grows when the text has more short lines than
  // that.
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += "\r\n";
      // The LF of an existing CRLF pair is skipped here, so the pair gives one line end and not
      // two. "a\r\nb" comes out unchanged, while "a\r\r\nb" has a lone CR before the pair and
      // comes out with two line ends.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (text[i] == '\n') {
      out += "\r\n";
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

// Gathers the message's attachments and keeps the list for later calls. The reference returned is
// to the member itself, so a later call can replace its contents: use it at once and don't hold it
// across another call that may gather the list again.
const std::vector<Email2*>& ClsEmail::attachmentList(LogBase& log) const {
  const uint64_t epoch = StateEpoch::stable();
  // The kept list is reused only when the epoch is nonzero and unchanged and m_email is still the
  // same object. An epoch of 0 matches nothing, not even a stored 0, so the list is then gathered
  // anew on each call.
  if (epoch != 0 && epoch == m_attachmentsEpoch && m_attachmentsOf == m_email.get()) return m_attachments;
  m_attachments = m_email ? m_email->getAttachments(log) : std::vector<Email2*>{};
  m_attachmentsOf = m_email.get();
  m_attachmentsEpoch = epoch;
  return m_attachments;
}

// Turns a caller's index into a part, or logs the reason and returns null, so callers need only
// fail without a message of their own. With three attachments, 0 to 2 are accepted; 3 is refused
// and logged beside the count of 3.
Email2* ClsEmail::attachmentAt(int index, LogBase& log) {
  const std::vector<Email2*>& attachments = attachmentList(log);
  if (index < 0 || static_cast<size_t>(index) >= attachments.size()) {
    log.logError("Attachment index out of range.");
    log.logDataLong("attachmentIndex", index);
    log.logDataLong("numAttachments", static_cast<int64_t>(attachments.size()));
    return nullptr;
  }
  return attachments[static_cast<size_t>(index)];
}

bool ClsEmail::AddAttachmentBd(const XString& filename, ClsBinData& data, const XString& contentType) {
  MethodFrame call{*this, "AddAttachmentBd"};
  if (!m_email) return call.fail("No internal email object");
  // The name is checked as given: a line break that trimming would drop is refused, as everywhere.
  if (!Email2::headerText(filename.view(), "Content-Disposition", call.log())) return call.fail();
  if (!Email2::headerText(contentType.view(), "Content-Type", call.log())) return call.fail();
  // Trimming comes after the check above. In the other order, a name ending in a line break would
  // lose it here and be accepted.
  const std::string name{trimmed(filename.view())};
  call.log().logData("filename", name);
  call.log().logDataLong("numBytes", static_cast<int64_t>(data.data().size()));
  // The bytes go in as they are, with 0 in the place where AddStringAttachment2 passes the code
  // page its text was written in.
  return call.finish(m_email->addDataAttachment(name, contentType, 0, data.data().view(), call.log()));
}

// "text" alone means text/plain; no type at all means application/octet-stream, whatever the extension.
bool ClsEmail::AddFileAttachment2(const XString& path, const XString& contentType) {
  MethodFrame call{*this, "AddFileAttachment2"};
  if (!m_email) return call.fail("No internal email object");
  call.log().logData("path", path.view());
  call.log().logData("contentType", contentType.view());
  if (!Email2::headerText(contentType.view(), "Content-Type", call.log())) return call.fail();
  // Trimming and lower-casing come first so that the comparisons below need only one spelling: "
  // TEXT " becomes "text" and then "text/plain". A type of blanks alone becomes empty and gets the
  // default.
  std::string type = toLowerAscii(trimmed(contentType.view()));
  if (type == "text") type = "text/plain";
  if (type.empty()) type = "application/octet-stream";
  return call.finish(m_email->addFileAttachmentX(path, type, call.log()));
}

bool ClsEmail::AddStringAttachment2(const XString& filename, const XString& text, const XString& charset) {
  MethodFrame call{*this, "AddStringAttachment2"};
  if (!m_email) return call.fail("No internal email object");
  if (!Email2::headerText(filename.view(), "Content-Disposition", call.log())) return call.fail();
  if (!Email2::headerText(charset.view(), "Content-Type", call.log())) return call.fail();
  // The text is converted before the message is touched, so text that can't be converted adds no
  // attachment.
  const auto bytes = textInCharset(text, charset, call.log());
  if (!bytes) return call.fail();
  // The code page and lead come from the conversion's result, not from the caller's charset name,
  // so the part is given what the bytes were really written with. SetAttachmentCharset depends on
  // the like when it reads a part's text back.
  return call.finish(m_email->addDataAttachment(trimmed(filename.view()), "", bytes->codePage,
                                                bytes->bytes.view(), call.log(), true, bytes->lead));
}

void ClsEmail::AddAttachmentHeader(int index, const XString& fieldName, const XString& value) {
  MethodFrame call{*this, "AddAttachmentHeader"};
  if (!m_email) return (void)call.fail("No internal email object");
  const auto line = headerLineValue(value.view());
  if (!line) return (void)call.fail("The text holds a CR or LF, which would end its header line.");
  // The sign is tested before the cast, since -1 as a size_t would be a huge index. The upper
  // bound is left to setAttachmentHeaderField, whose failure is reported in the same way.
  if (index < 0 ||
      !m_email->setAttachmentHeaderField(static_cast<size_t>(index), fieldName, *line, call.log()))
    (void)call.fail("The field was not set.");
}

std::optional<XString> ClsEmail::GetAttachmentContentID(int index) {
  ReadingFrame call{*this, "GetAttachmentContentID"};
  if (!m_email) return call.fail("No internal email object");
  const Email2* part = attachmentAt(index, call.log());
  if (!part) return call.fail();
  return XString{contentIdOf(*part)};
}

std::optional<XString> ClsEmail::GetAttachmentHeader(int index, const XString& fieldName) {
  ReadingFrame call{*this, "GetAttachmentHeader"};
  if (!m_email) return call.fail("No internal email object");
  const Email2* part = attachmentAt(index, call.log());
  if (!part) return call.fail();
  const auto value = part->header().getMimeFieldUtf8(fieldName);
  // A missing field and an empty one both fail here, so a caller can't tell them apart by the
  // result.
  if (!value || value->empty()) return call.fail("The attachment has no such field.");
  return XString{std::string{*value}};
}

std::optional<XString> ClsEmail::GetAttachmentAttr(int index, const XString& fieldName,
                                                   const XString& attrName) {
  ReadingFrame call{*this, "GetAttachmentAttr"};
  if (!m_email) return call.fail("No internal email object");
  const Email2* part = attachmentAt(index, call.log());
  if (!part) return call.fail();
  auto value = part->header().getSubFieldUtf8(fieldName, attrName);
  // Only the lack of a value fails. Unlike in GetAttachmentHeader, a value that is present but
  // empty is handed back.
  if (!value) {
    call.log().logData("fieldName", fieldName.view());
    call.log().logData("attrName", attrName.view());
    return call.fail();
  }
  return call.finish(std::optional<XString>{std::move(*value)});
}

bool ClsEmail::GetAttachmentBd(int index, ClsBinData& out) {
  ReadingFrame call{*this, "GetAttachmentBd"};
  if (!m_email) return call.fail("This is an empty email object.");
  const Email2* part = attachmentAt(index, call.log());
  if (!part) return call.fail();
  const auto bytes = attachmentBytes(*part, call.log());
  if (!bytes) return call.fail();
  // The caller's object is written only once the bytes are in hand, so each failure above leaves
  // its earlier contents alone.
  out.data() = *bytes;
  return call.finish(true);
}

// GetAttachmentString does the lookup, the decoding and the reporting of errors. Line ends are
// changed only in the text it returned; the stored part keeps its own.
std::optional<XString> ClsEmail::GetAttachmentStringCrLf(int index, const XString& charset) {
  auto text = GetAttachmentString(index, charset);
  if (!text) return std::nullopt;
  return XString{withCrLfEverywhere(text->view())};
}

bool ClsEmail::SetAttachmentFilename(int index, const XString& filename) {
  MethodFrame call{*this, "SetAttachmentFilename"};
  if (!m_email) return call.fail("No internal email object");
  call.log().logData("filename", filename.view());
  const auto name = headerLineValue(filename.view());
  if (!name) return call.fail("The text holds a CR or LF, which would end its header line.");
  Email2* part = attachmentAt(index, call.log());
  if (!part) return call.fail();
  part->setFilename(*name, call.log());
  return call.finish(true);
}

bool ClsEmail::SetAttachmentDisposition(int index, const XString& disposition) {
  MethodFrame call{*this, "SetAttachmentDisposition"};
  if (!m_email) return call.fail("No internal email object");
  call.log().logDataLong("index", index);
  call.log().logData("disposition", disposition.view());
  Email2* part = attachmentAt(index, call.log());
  if (!part) return call.fail();
  const auto value = headerLineValue(disposition.view());
  if (!value) return call.fail("The text holds a CR or LF, which would end its header line.");
  part->setDisposition(*value, call.log());
  return call.finish(true);
}

// Works in two ways. A part not made from text keeps its bytes and gets a new label, if the label
// suits them; a part made from text is decoded and written again. Checks and conversions all come
// before the one call that changes the part.
bool ClsEmail::SetAttachmentCharset(int index, const XString& charset) {
  MethodFrame call{*this, "SetAttachmentCharset"};
  if (!m_email) return call.fail("No internal email object");
  Email2* part = attachmentAt(index, call.log());
  if (!part) return call.fail();
  const auto line = Email2::headerText(charset.view(), "Content-Type", call.log());
  if (!line) return call.fail();
  _qvCharset parsed;
  if (!parsed.setByName(trimmed(*line))) return call.fail("Unrecognized charset.");
  if (!part->isMadeFromText()) {
    // The bytes are only labelled again, but us-ascii names 7-bit bytes alone (RFC 2046, section 4.1.2):
    // over others that did not come under it, it would be a label that no reader reads them by.
    if (parsed.getCodePage() == codepage::kUsAscii && part->attachmentCodePage() != codepage::kUsAscii &&
        !is7bit(part->body().text())) {
      call.log().logData("charset", trimmed(*line));
      return call.fail(
          "The attachment holds bytes above 127, which us-ascii does not label; its charset was "
          "not changed.");
    }
    // Nor does a label stand over codes that its readers lack (EUC-JP's NEC and IBM rows).
    if (!CharsetNaming::isReadUnderLabel(parsed.getCodePage(), part->body().view())) {
      call.log().logData("charset", trimmed(*line));
      return call.fail(
          "The attachment holds codes that readers of this charset's label lack; its charset was not "
          "changed.");
    }
    part->setAttachmentCodePage(parsed.getCodePage(), call.log());
    return call.finish(true);
  }
  // Text given as a string is written anew in the charset, so that the label names what wrote the bytes;
  // where the charset cannot carry the text, the part stays as it was.
  const int writtenIn = part->keepsOwnCharset() ? part->attachmentCodePage() : codepage::kUtf8;
  const auto text = wholeBytesToText(part->body().view(), writtenIn, call.log(),
                                     part->bodyLead() == CharsetNaming::Lead::Text);
  if (!text) return call.fail();
  // For example, "é" held as the byte E9 in windows-1252 is decoded above and becomes C3 A9 when
  // the new charset is utf-8.
  auto bytes = textInCharset(XString{*text}, charset, call.log());
  if (!bytes) return call.fail();
  // Code page, bytes and lead are replaced together because they describe one another: the next
  // change of charset decodes the body by them.
  part->rewriteText(bytes->codePage, std::move(bytes->bytes), bytes->lead, call.log());
  return call.finish(true);
}

bool ClsEmail::DropSingleAttachment(int index) {
  MethodFrame call{*this, "DropSingleAttachment"};
  if (!m_email) return call.fail("No internal email object");
  if (index < 0 || !m_email->removeAttachment(static_cast<size_t>(index), call.log())) {
    call.log().logError("No attachment at the given index.");
    call.log().logDataLong("index", index);
    call.log().logDataLong("num_attachments", static_cast<int64_t>(m_email->getNumAttachments(call.log())));
    return call.fail();
  }
  return call.finish(true);
}

// Attached messages.

std::optional<XString> ClsEmail::attachedMessageAttr(int index, std::string_view fieldName,
                                                     std::string_view attrName, LogBase& log) {
  // The caller must have checked m_email, which is used here without a test. The index counts
  // attached messages alone, a separate list from the one attachmentAt uses.
  const std::vector<Email2*> messages = m_email->getAttachedMessageParts();
  if (index < 0 || static_cast<size_t>(index) >= messages.size())
    return log.fail("Attached message index out of range.");
  const Email2* part = messages[static_cast<size_t>(index)];
  std::string value;
  // The file name is asked of the part itself and not read from the header field. Both names are
  // compared without regard to case, so "content-disposition" with "FileName" also comes this way.
  if (equalsIgnoreCase(fieldName, "Content-Disposition") && equalsIgnoreCase(attrName, "filename"))
    value = part->filename();
  else
    value = part->header().getSubFieldUtf8(fieldName, attrName).value_or("");
  // An absent value and an empty one both end as no value, with nothing logged here;
  // GetAttachedMessageAttr then logs the names that were asked for.
  if (value.empty()) return std::nullopt;
  return XString{std::move(value)};
}

std::optional<XString> ClsEmail::GetAttachedMessageAttr(int index, const XString& fieldName,
                                                        const XString& attrName) {
  MethodFrame call{*this, "GetAttachedMessageAttr"};
  if (!m_email) return call.fail("No internal email object");
  auto value = attachedMessageAttr(index, fieldName.view(), attrName.view(), call.log());
  if (!value) {
    call.log().logData("fieldName", fieldName.view());
    call.log().logData("attrName", attrName.view());
  }
  return call.finish(std::move(value));
}

std::optional<XString> ClsEmail::GetAttachedMessageFilename(int index) {
  MethodFrame call{*this, "GetAttachedMessageFilename"};
  if (!m_email) return call.fail("No internal email object");
  return call.finish(attachedMessageAttr(index, "Content-Disposition", "filename", call.log()));
}

void ClsEmail::RemoveAttachedMessage(int index) {
  LightFrame call{*this, "RemoveAttachedMessage"};
  // A negative index is dropped before the cast, and the result of the removal is ignored, so the
  // caller gets no sign that nothing was removed.
  if (m_email && index >= 0) (void)m_email->removeAttachedMessage(static_cast<size_t>(index));
}

void ClsEmail::RemoveAttachedMessages() {
  LightFrame call{*this, "RemoveAttachedMessages"};
  if (m_email) m_email->removeAttachedMessages();
}

}  // namespace quorvan
