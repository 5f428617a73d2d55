// The further body forms of the script's `Email`: bodies from bytes in a charset, binary and EDIFACT bodies,
// and iCalendar alternatives.
#include "basics/cls_bin_data.h"
#include "core/ascii.h"
#include "core/log_base.h"
#include "core/string_ops.h"
#include "mime/cls_email.h"
#include "mime/email2.h"
#include "mime/header_line.h"
#include "runtime/method_frame.h"
#include "text/convert/charset.h"
#include "text/convert/charset_naming.h"
#include "text/convert/encoding_convert.h"
#include "text/strings/charset_detection.h"
#include "text/strings/text_bytes.h"

namespace quorvan {

// The body part that a text in `codePage` was set into keeps the bytes given, and goes out under the label
// of the charset that wrote them, rather than in a charset chosen for their text that may not carry it all.
// Where the message's charset was chosen for this text alone (none before it, or one that an earlier body
// set from bytes named, and none that the caller set), it names the charset that the part goes in.
bool ClsEmail::keepGivenCharset(Email2* part, ByteView bytes, int codePage, int charsetBefore, LogBase& log) {
  if (!part) return false;
  if (codePage == codepage::kNone || codePage == codepage::kUtf8) return true;
  const auto nameCharsetWritten = [&](int written) {
    _qvEmailCommon* common = m_email->common();
    if (!common || common->m_charsetChosen ||
        (charsetBefore != codepage::kNone && !common->m_charsetNamedByBody))
      return;
    // The label that the bytes go under, which may be a wider reader's (GB18030's over GBK's).
    const std::string_view label =
        CharsetNaming::labelDependsOnBytes(written) ? CharsetNaming::labelFor(written, bytes) : "";
    if (label.empty() || !common->m_charset.setByName(label)) common->m_charset.setByCodePage(written);
    common->m_charsetNamedByBody = true;
  };
  // Bytes that readers of the charset's label cannot read stay the text that they are here, in UTF-8.
  if (!CharsetNaming::isReadUnderLabel(codePage, bytes)) {
    log.logInfo("The bytes hold codes that readers of the charset's label lack: the text goes in UTF-8.");
    part->keepOwnUtf8Text(log);
    nameCharsetWritten(codepage::kUtf8);
    return true;
  }
  part->setBodyBytes(bytes);
  part->keepOwnCharset(codePage, log);
  nameCharsetWritten(codePage);
  return true;
}

// A multipart's own body, where it holds one, becomes its first part before a body is set or added, so
// that the body found among the parts is the one that a reader finds.
void ClsEmail::ownBodyBecomesPart(LogBase& log) {
  if (m_email && m_email->holdsOwnBody()) (void)m_email->delimitsParts(log);
}

// No name means the default charset, ANSI: bytes that show a charset of their own (a byte-order mark, UTF-8
// beyond ASCII) are no text in it, and are read in the one that they show.
XString ClsEmail::charsetOfGivenBytes(const XString& charset, ByteView bytes, LogBase& log) {
  if (!trimmed(charset.view()).empty()) return charset;
  _qvCharset ansi;
  (void)ansi.setByName("");
  const int shown = codePageShownBy(bytes);
  if (shown == codepage::kNone || labelReadsBytes(ansi.getCodePage(), bytes)) return charset;
  const std::string_view label = CharsetNaming::labelFor(shown, bytes);
  log.logInfo(
      "The bytes, given under no charset name, are not text in the default one but in the charset "
      "that they show.");
  log.logData("charset", label);
  return XString{label};
}

// Bytes in `charset` become the body of the type; the exact name "utf-8" takes them as they are.
bool ClsEmail::setMbTextBody(const XString& givenCharset, ByteView bytes, std::string type, LogBase& log) {
  LogContextExitor context{log, "setMbTextBody"};
  log.logData("incomingCharset", givenCharset.view());
  const XString charset = charsetOfGivenBytes(givenCharset, bytes, log);
  if (!Email2::headerText(charset.view(), "Content-Type", log)) return false;
  _qvCharset given;
  if (!given.setByName(charset.view())) return log.fail("Unrecognized charset.", "charset", charset.view());
  // Bytes that are not all text in the charset leave the body as it was.
  const std::optional<XString> text = charsetBytesToText(charset.view(), bytes, log);
  if (!text) return false;
  const int before = m_email->common() ? m_email->common()->m_charset.getCodePage() : codepage::kNone;
  ownBodyBecomesPart(log);
  return keepGivenCharset(m_email->setBody(DataBuffer{text->bytes()}, true, type, log), bytes,
                          given.getCodePage(), before, log);
}

bool ClsEmail::SetMbHtmlBody(const XString& charset, ByteView body) {
  MethodFrame call{*this, "SetMbHtmlBody"};
  if (!m_email) return call.fail();
  return call.finish(setMbTextBody(charset, body, "text/html", call.log()));
}

bool ClsEmail::SetBinaryBody(ByteView data, const XString& contentType, const XString& disposition,
                             const XString& filename) {
  MethodFrame call{*this, "SetBinaryBody"};
  if (!m_email) return call.fail("No internal email object");
  if (!Email2::headerText(contentType.view(), "Content-Type", call.log())) return call.fail();
  std::string type{trimmed(contentType.view())};
  const bool isMessage = isMessageMediaType(lowercaseMediaType(type));
  if (isMessage && scanAttachedMessage(data).tooDeep) return call.fail(kAttachedMessagesTooDeep);
  if (isMessage && trimmed(asText(data)).empty()) return call.fail(kEmptyAttachedMessage);
  const auto dispositionLine = headerLineValue(disposition.view());
  if (!dispositionLine) return call.fail("The text holds a CR or LF, which would end its header line.");
  const std::string dispositionType{trimmed(*dispositionLine)};
  if (!dispositionType.empty() && !Email2::headerText(filename.view(), "Content-Disposition", call.log()))
    return call.fail();
  Email2* part = m_email->setBody(DataBuffer{data}, false, type, call.log());
  if (part && !dispositionType.empty())
    (void)part->setDispositionAndFilename(dispositionType, filename.view(), call.log());
  if (part) part->labelGivenBytes(call.log());
  return call.finish(part != nullptr);
}

// The whole message becomes one application/EDIFACT part in base64, to be opened as an attachment.
void ClsEmail::SetEdifactBody(const XString& message, const XString& name, const XString& filename,
                              const XString& charset) {
  MethodFrame call{*this, "SetEdifactBody"};
  if (!m_email) return (void)call.log().logError("No internal email object");
  if (!Email2::headerText(charset.view(), "Content-Type", call.log())) return (void)call.fail();
  // No name is UTF-8; one that no converter knows writes nothing, as its bytes would be UTF-8 under it.
  if (refusesUnknownCharset(charset.view(), call.log())) return (void)call.fail();
  const _qvCharset parsed{charset.view()};
  const int codePage = parsed.getCodePage() ? parsed.getCodePage() : 65001;
  const std::optional<DataBuffer> bytes =
      stringToCharsetBytes(parsed.getCodePage() ? charset.view() : "utf-8", message.view(), call.log());
  if (!bytes) return (void)call.fail();
  const auto nameLine = headerLineValue(name.view());
  if (!nameLine) return (void)call.fail("The text holds a CR or LF, which would end its header line.");
  if (!Email2::headerText(filename.view(), "Content-Disposition", call.log())) return (void)call.fail();
  while (m_email->getNumParts() > 0) (void)m_email->detachPart(m_email->getNumParts() - 1);
  m_email->setBodyBytes(bytes->view());
  m_email->setTransferEncoding("base64", call.log());
  const std::string partName{*nameLine};
  m_email->setContentTypeParams(
      {.contentType = "application/EDIFACT", .name = partName, .codePage = codePage}, call.log());
  // The bytes are labelled with the charset that wrote them (RFC 1767, section 2).
  m_email->keepOwnCharset(codePage, call.log());
  (void)m_email->setDispositionAndFilename("attachment", filename.view(), call.log());
}

bool ClsEmail::AddiCalendarAlternativeBody(const XString& body, const XString& method) {
  MethodFrame call{*this, "AddiCalendarAlternativeBody"};
  if (!m_email) return call.fail("No internal email object");
  const auto methodLine = headerLineValue(method.view());
  if (!methodLine) return call.fail("The text holds a CR or LF, which would end its header line.");
  m_email->chooseCharsetIfNecessary(body.view(), call.log());
  std::string methodName{*methodLine};
  removeAnyOf(methodName, "\"");
  const int codePage = m_email->common() ? m_email->common()->m_charset.getCodePage() : 0;
  ownBodyBecomesPart(call.log());
  return call.finish(m_email->addICalendarAlternative(DataBuffer{body.bytes()}, methodName,
                                                      codePage ? codePage : 65001, call.log()));
}

}  // namespace quorvan
