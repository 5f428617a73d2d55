// Writing an e-mail as MIME text, and choosing the charset that its text goes out in.

#include <algorithm>
#include <vector>

#include "core/ascii.h"
#include "core/log_base.h"
#include "core/string_ops.h"
#include "core/utf8.h"
#include "crypto/hash/hash.h"
#include "crypto/hash/hasher.h"
#include "docmodel/html/html_help.h"
#include "files/io/output.h"
#include "mime/content_type.h"
#include "mime/email2.h"
#include "mime/field_syntax.h"
#include "mime/header_signed_body.h"
#include "mime/mime_message.h"
#include "mime/mime_sink.h"
#include "mime/mime_text.h"
#include "mime/nul_finder.h"
#include "mime/signed_bytes.h"
#include "text/codecs/content_coding.h"
#include "text/convert/charset_naming.h"
#include "text/convert/encoding_convert.h"
#include "text/convert/unicode_info.h"

namespace quorvan {
namespace {

using namespace codepage;

bool isAnyText(int codePage) {
  return codePage == kUtf8 || codePage == kUtf16Le || codePage == kUtf16Be;
}

// Whether the charset writes the markup of a page (its tags, attributes and the META that names the charset)
// as the same bytes as ASCII, so that the page's head can be read and written in the bytes that go out. UTF-7
// writes '<' in base64, EBCDIC and the wide charsets in other bytes: there the head is made in the text.
bool writesMarkupAsAscii(int codePage) {
  constexpr std::string_view markup =
      "<>/=\"' !-;:._abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  return !isWide(codePage) && textToBytes(markup, codePage).text() == markup;
}

}  // namespace

using namespace signed_bytes;

void Email2::chooseCharsetIfNecessary(std::string_view utf8, LogBase& log) {
  if (!m_common) return;
  _qvCharset& charset = m_common->m_charset;
  int candidate = charset.getCodePage();

  if (candidate == kUsAscii) {
    if (is7bit(utf8)) return;
    _qvCharset preferred;
    if (!m_common->m_preferredCharset.empty() && preferred.setByName(m_common->m_preferredCharset) &&
        preferred.getCodePage() != kNone) {
      candidate = preferred.getCodePage();
      if (isAnyText(candidate)) {
        charset = preferred;
        return;
      }
    } else {
      // us-ascii cannot hold the text, so something that can is chosen.
      candidate = kNone;
    }
  }

  if (candidate == kNone) {
    if (utf8.empty()) return;
    if (is7bit(utf8)) {
      if (log.isVerbose()) log.logInfo("Choosing us-ascii because body is 7bit");
      charset.setByCodePage(kUsAscii);
      return;
    }
    LogContextExitor context{log, "chooseCharsetIfNecessary", log.isVerbose()};
    // The body itself, read as windows-1252 for want of a label that says more and left alone since, goes
    // back in the bytes that came, under ISO-8859-1, or under windows-1252 where they hold its characters at
    // 0x80-0x9F, which ISO-8859-1 reads as others; other text is written in a charset that carries it
    // (utf-8 at the defaults, as `labelOfUnlabelledBytes` gives for a carried message's such text).
    if (m_receivedCodePage == kLatin1 && utf8.data() == m_body.text().data() &&
        utf8.size() == m_body.size()) {
      const std::optional<DataBuffer> bytes = bodyBytesAsTheyCame(log);
      if (const int label = bytes ? labelOfLatinBytes(bytes->view()) : kNone; label != kNone) {
        charset.setByCodePage(label);
        return;
      }
    }
    const int detected = m_header.getHeaderCodePage();
    if (detected > 0) {
      if (log.isVerbose()) log.logDataLong("cpDetectedInHeader", detected);
      if (convertedExactly(utf8, detected, log)) {
        if (log.isVerbose()) log.logInfo("Setting charset to what was detected in the MIME header.");
        charset.setByCodePage(detected);
        return;
      }
      if (log.isVerbose()) log.logInfo("Charset detected in header not sufficient for this text body...");
    }
    const _qvCharset suggested = UnicodeInfo::SuggestCharset(utf8, m_common->m_preferredCharset, log);
    if (suggested.getCodePage() != kNone && convertedExactly(utf8, suggested.getCodePage(), log)) {
      if (log.isVerbose()) log.logDataLong("examineUnicodeChosenCharset", suggested.getCodePage());
      charset = suggested;
      return;
    }
    for (const int fallback : {kLatin1, kLatin2}) {
      if (convertedExactly(utf8, fallback, log)) {
        if (log.isVerbose())
          log.logInfo(fallback == kLatin1 ? "Choosing iso-8859-1 because conversion was success."
                                          : "Choosing iso-8859-2 because conversion was success.");
        charset.setByCodePage(fallback);
        return;
      }
    }
    if (log.isVerbose()) log.logInfo("Choosing utf-8 as fallback for 8bit text.");
    charset.setByCodePage(kUtf8);
    return;
  }
  if (isAnyText(candidate)) return;

  if (!convertedExactly(utf8, candidate, log)) {
    if (log.isVerbose())
      log.logInfo(
          "Unable to convert text body to existing code page.  Choosing utf-8 for all text bodies...");
    candidate = kUtf8;
  }
  charset.setByCodePage(candidate);
}

bool Email2::convertBodyToUtf8(int codePage, LogBase& log) {
  DataBuffer out;
  EncodingConvert converter;
  if (!converter.EncConvert(codePage, kUtf8, m_body.view(), out, log)) return false;
  m_body = std::move(out);
  if (m_common && m_common->m_charset.getCodePage() == kNone && codePage != kNone) {
    m_common->m_charset.setByCodePage(codePage);
  }
  return true;
}

// A label written by its code page alone that readers take for other bytes than those going out (GB2312's
// over GBK's) names the bytes instead. A label that the part came with or was given by name stays, unless its
// readers lack codes of the bytes.
void Email2::labelBytesWritten(int codePage, ByteView bytes, CharsetNaming::Lead lead, LogBase& log) {
  if (!CharsetNaming::labelDependsOnBytes(codePage, bytes, lead)) return;
  const std::string_view label = CharsetNaming::labelFor(codePage, bytes, lead);
  const std::string current = m_header.getSubFieldUtf8("Content-Type", "charset").value_or("");
  if (CharsetNaming::keepsLabel(current, codePage, bytes, lead)) return;
  _qvCharset charset;
  charset.setByCodePage(codePage);
  writeContentType(
      m_contentType.write(charset, {.defaultToUsAscii = true, .restrictCharset = true, .charsetName = label}),
      log, label);
}

// The META tag of an HTML body names the charset that it is sent in.
std::string Email2::prepareHtmlForCharset(std::string html, int codePage, LogBase& log) const {
  LogContextExitor context{log, "processHtmlMeta", log.isVerbose()};
  _qvHtmlHelp::ensureHtmlSkeleton(html);
  const std::string_view charset = CharsetNaming::labelFor(codePage, asBytes(html));
  if (!equalsIgnoreCase(_qvHtmlHelp::getHeadCharset(html), charset)) {
    _qvHtmlHelp::removeCharsetMetaTags(html);
    _qvHtmlHelp::addCharsetMetaTag(html, charset, log);
  }
  return html;
}

void Email2::keepOwnUtf8Text(LogBase& log) {
  std::string html{m_body.text()};
  if (beginsWithIgnoreCase(contentType(), "text/html") && renameHeadCharsetUtf8(html, log))
    m_body = DataBuffer{asBytes(html)};
  keepOwnCharset(kUtf8, log);
}

bool Email2::renameHeadCharsetUtf8(std::string& html, LogBase& log) {
  const std::string declared = _qvHtmlHelp::getHeadCharset(html);
  if (declared.empty() || _qvCharset{declared}.getCodePage() == kUtf8) return false;
  _qvHtmlHelp::removeCharsetMetaTags(html);
  (void)_qvHtmlHelp::addCharsetMetaTag(html, "utf-8", log);
  return true;
}

bool Email2::refuseBrokenAddress(const EmitOptions& options, LogBase& log) const {
  if (options.contentFieldsOnly) return true;
  const char* member = unsendableAddress({});
  if (!member) return true;
  log.logError(std::string{"The e-mail's "} + member + " address holds CR, LF or NUL; nothing was written.");
  return false;
}

// The header as GetMime writes it, by the same writer from the same copy: the fields in the charset and the
// encoded words that GetMime gives them, and null where GetMime is.
std::optional<std::string> Email2::getHeaderText(LogBase& log) const {
  const TextResultScope asText;
  const HeaderSignedWriteScope writing;
  const std::unique_ptr<Email2> copy = storingCopy(log);
  copy->writeSenderWord(log);
  copy->prepareTransferEncodings(log);
  std::string text;
  if (!copy->assembleMimeBody(text, {.headerOnly = true}, log)) return std::nullopt;
  // Without the blank line that ends it.
  text.resize(text.size() - (text.ends_with("\r\n\r\n") ? 4 : text.ends_with("\r\n") ? 2 : 0));
  // A received UTF-8 field goes in its bytes; the text holds them as the one UTF-8 reader reads them.
  if (std::optional<std::string> utf8 = utf8TextOf(asBytes(text))) text = std::move(*utf8);
  return text;
}

bool Email2::assembleMimeBody(std::string& out, const EmitOptions& options, LogBase& log) {
  if (!refuseBrokenAddress(options, log)) return false;
  MimeSink sink{out};
  if (emitPart(sink, options, log)) return true;
  out.clear();
  return false;
}

bool Email2::writeMime(_qvOutput& output, const EmitOptions& options, bool dotStuffing, _qvIoParams& io,
                       LogBase& log) {
  if (!refuseBrokenAddress(options, log)) return false;
  MimeSink sink{output, dotStuffing, io};
  return emitPart(sink, options, log) && sink.flush(log);
}

namespace {

// Takes what the writer gives and keeps only whether a byte above 0x7F was among it; the first one ends the
// writing.
class EightBitProbe : public _qvOutput {
public:
  bool found = false;

protected:
  bool _writeBytes(ByteView bytes, _qvIoParams&, LogBase&) override {
    found = !is7bit(asText(bytes));
    return !found;
  }
};

}  // namespace

bool Email2::writes8bitBytes(LogBase& log) {
  LogNull quiet{log};
  EightBitProbe probe;
  _qvIoParams io;
  // As the message goes into DATA, whose BODY parameter this decides.
  (void)writeMime(probe, {.excludedFieldPrefix = "QVX-", .skipsEncodedBodies = true, .framesForData = true},
                  false, io, quiet);
  return probe.found;
}

namespace {

class NulProbe : public _qvOutput {
public:
  NulFinder finder;

protected:
  bool _writeBytes(ByteView bytes, _qvIoParams&, LogBase&) override { return finder.feed(asText(bytes)); }
};

}  // namespace

namespace {

class DiscardingOutput : public _qvOutput {
protected:
  bool _writeBytes(ByteView, _qvIoParams&, LogBase&) override { return true; }
};

// RFC 5322, section 2.1.1 and RFC 5321, section 4.5.3.1.6: DATA carries no line over 998 characters, and a
// field that its writer could not fold within them (one that takes no fold or encoded word) goes nowhere.
bool refuseFieldUnfitForData(std::string_view field, const Email2::EmitOptions& options, LogBase& log) {
  if (options.unfitField) *options.unfitField = field;
  log.logData("field", field);
  return log.fail(
      "A header field holds a line over 998 characters that no fold brings within the limit, which SMTP DATA "
      "cannot carry; nothing was written.");
}

// A body that goes as it is, under a transfer encoding that the writer does not know and so cannot write
// again in lines, with a line over 998 characters: DATA cannot carry it either (RFC 5321, section
// 4.5.3.1.6). Its Content-Transfer-Encoding field is named as what cannot go.
bool refuseBodyUnfitForData(std::string_view type, std::string_view encoding,
                            const Email2::EmitOptions& options, LogBase& log) {
  if (options.unfitField) *options.unfitField = "Content-Transfer-Encoding";
  if (options.unfitBodyPart) *options.unfitBodyPart = std::string{type} + "; " + std::string{encoding};
  log.logData("inPartOfType", type);
  log.logData("transferEncoding", encoding);
  return log.fail(
      "A body under a transfer encoding that the writer cannot write in lines holds a line over 998 "
      "characters, which SMTP DATA cannot carry; nothing was written.");
}

}  // namespace

std::optional<std::string> Email2::fieldUnfitForData(LogBase& log) {
  DiscardingOutput discard;
  _qvIoParams io;
  std::string field;
  std::string bodyPart;
  {
    // Bodies in base64 or quoted-printable are lines whatever they hold: only those that go as they are
    // are looked into.
    LogNull quiet{log};
    (void)writeMime(discard,
                    {.excludedFieldPrefix = "QVX-",
                     .skipsEncodedBodies = true,
                     .framesForData = true,
                     .unfitField = &field,
                     .unfitBodyPart = &bodyPart},
                    false, io, quiet);
  }
  if (field.empty()) return std::nullopt;
  if (!bodyPart.empty()) {
    const size_t split = bodyPart.find("; ");
    (void)refuseBodyUnfitForData(std::string_view{bodyPart}.substr(0, split),
                                 std::string_view{bodyPart}.substr(split + 2), {}, log);
  } else
    (void)refuseFieldUnfitForData(field, {}, log);
  return field;
}

bool Email2::refusesNul(const EmitOptions& options, std::string_view what, LogBase& log) {
  NulProbe probe;
  _qvIoParams io;
  EmitOptions probing = options;
  probing.skipsEncodedBodies = true;
  {
    LogNull quiet{log};
    (void)writeMime(probe, probing, false, io, quiet);
  }
  if (!probe.finder.found()) return false;
  probe.finder.report(what, log);
  return true;
}

void Email2::declareUtf8(LogBase& log) {
  writeContentType(
      m_contentType.write(_qvCharset{"utf-8"}, {.defaultToUsAscii = true, .restrictCharset = true}), log,
      "utf-8");
}

bool Email2::writesReceivedBase64(const EmitOptions& options) const {
  return options.beforeDelimiter && !options.skipsEncodedBodies && m_parts.empty() && m_lineEndsAtDelimiter &&
         equalsIgnoreCase(m_transferEncoding, "base64");
}

void Email2::leaveOutFramesUnfitForData(LogBase& log) {
  if (holdsSignedContent()) return;
  if (!m_preambleAsRead.empty() && !frameFitsData(m_preambleAsRead, log)) m_preambleAsRead.clear();
  if (!m_epilogueAsRead.empty() && !frameFitsData(m_epilogueAsRead, log)) m_epilogueAsRead.clear();
  for (const auto& part : m_parts) part->leaveOutFramesUnfitForData(log);
  // A carried message goes as lines unless it is transfer encoded, which carries any byte.
  if (m_parts.empty() && isMessageMediaType(contentType()) &&
      !equalsIgnoreCase(m_transferEncoding, "base64") &&
      !equalsIgnoreCase(m_transferEncoding, "quoted-printable")) {
    CarriedFit carried;
    if (std::optional<std::string> framed = mimeFramesForData(m_body.text(), log, &carried))
      m_body = DataBuffer{asBytes(*framed)};
  }
}

bool Email2::holdsFrameWithLoneCr() const {
  // A carried message goes as its bytes, in which a MIME writer gives a CR alone as a line end.
  if (m_parts.empty() && isMessageMediaType(contentType()) && !carriesAnyByte(m_transferEncoding) &&
      holdsLoneCr(m_body.text()))
    return true;
  return holdsLoneCr(m_preambleAsRead) || holdsLoneCr(m_epilogueAsRead) ||
         std::ranges::any_of(m_parts, [](const auto& part) { return part->holdsFrameWithLoneCr(); });
}

bool Email2::typeEightBitText(LogBase& log) {
  const bool is8bitText = !equalsIgnoreCase(m_disposition, "attachment") && m_parts.empty() &&
                          isTextByType() && !is7bit(m_body.text()) && !hasNul(m_body);
  if (!is8bitText || !(isPlainTextByDefault(contentType()) || messageCodePage() == kNone)) return false;
  if (contentType().empty() && !m_typeAsReceived) {
    // Text/plain is what the part was read as: its lines came as they are, not written flowed, and a reader
    // of flowed text would join those that end in a blank.
    setContentTypeParams({.contentType = "text/plain"}, log);
    m_contentType.m_formatFlowed = false;
    m_contentType.m_formatAsReceived = true;
    refreshContentTypeHeader(log);
  }
  if (m_transferEncoding.empty()) setTransferEncoding("quoted-printable", log);
  return true;
}

bool Email2::emitPart(MimeSink& sink, const EmitOptions& options, LogBase& log) {
  LogContextExitor context{log, "assembleMimeBody", log.isVerbose()};
  const auto write = [&](std::string_view piece) { return sink.write(piece, log); };
  const HeaderSignatureOverScope over{m_header};
  syncRecipientFields(log);
  // Parts are written between delimiters made of the boundary: without one no reader would find them.
  if (!m_parts.empty() && m_contentType.m_boundary.empty())
    return log.fail("A part that holds parts has no multipart type with a boundary to delimit them.");
  // A message signed in its own header goes with its body as it came while nothing that its writing shows
  // has changed: a signature covers each byte of it, which the tree would not give back as they were.
  if (keptHeaderSignedBody(log)) {
    const bool charsetChosen = m_common && m_common->m_charsetChosen;
    MimeHeader::Selection selection{.omittedPrefix = options.excludedFieldPrefix,
                                    .contentFieldsOnly = options.contentFieldsOnly,
                                    .received = m_header.receivedLabel(!m_parts.empty(), charsetChosen)};
    // Under the content fields that came over it, which the repairs of the load may have changed for the
    // tree.
    std::optional<MimeHeader> asCame;
    if (m_headerSignedContentFields && !holdsContentFields(m_header, *m_headerSignedContentFields)) {
      asCame.emplace(m_header);
      asCame->replaceContentFieldsWith(*m_headerSignedContentFields);
    }
    const std::optional<std::string> header =
        (asCame ? *asCame : m_header).getMimeHeader(selection, messageCodePage(), log);
    if (!header) return false;
    if (!options.bodyOnly && (!write(*header) || !write(header->empty() ? "\r\n" : "\r\n\r\n"))) return false;
    if (options.headerOnly) return true;
    std::string made;
    return write(signedBodyAsWritten(asCame ? *asCame : m_header, m_headerSignedBody.text(),
                                     TextResultScope::active(), made));
  }
  if (log.isVerbose()) {
    log.logData("contentType", contentType());
    log.logData("contentTransferEncoding", m_transferEncoding);
  }
  const bool isAttachment = m_keepsOwnCharset || isEmailAttachment(false, log);
  // A message carried as the body goes as lines, whatever form its type takes, a part of a digest without a
  // type among them.
  const bool carried = carriesMessage(options.inDigest);
  // Received text that no one has changed goes out under the fields, in the transfer encoding and in the
  // bytes that it came with, so that a signature over the message still holds; only text set or changed is
  // given a charset and an encoding here.
  const auto typedAsText = [&] { return m_parts.empty() && !isAttachment && isTextByType(); };
  bool isText = typedAsText();
  // So does text held in the bytes that came for want of being text in its label's charset.
  const bool isHeldText =
      m_keepsOwnCharset && m_parts.empty() && beginsWithIgnoreCase(contentType(), "text/");
  const std::optional<ByteView> asReceived = isText || isHeldText ? textAsReceived(log) : std::nullopt;
  // Its transfer encoding too, but in a text result, which holds text alone.
  const bool keepsEncoding = asReceived && !TextResultScope::active() && keepsReceivedEncoding(log);
  // 7bit says that no byte is above 127 (RFC 2045, section 2.7). A part labelled so over 8-bit bytes that
  // was made here is given the encoding that GetMime gives it, by every writer and every send alike.
  if (!keepsEncoding && m_parts.empty() && equalsIgnoreCase(m_transferEncoding, "7bit") &&
      !is7bit(m_body.text()))
    prepareOwnTransferEncoding(log, options.inDigest);

  // Typed as text now, it is written in the charset that its label is given below, as any text is.
  if (!asReceived && !carried && typeEightBitText(log)) isText = typedAsText();
  // An alternative multipart goes in no transfer encoding of its own, except one that holds its own body
  // and no parts where that body is no 8-bit text (UTF-16 under base64, say): without its encoding its bytes
  // would be written as lines, a CR put before each LF among them and its NULs sent as they are.
  if (equalsIgnoreCase(contentType(), "multipart/alternative") &&
      !(m_parts.empty() && carriesAnyByte(m_transferEncoding) &&
        (unfitForLines(m_body.view()) || hasBareCrOrLf(m_body.text()))))
    removeHeaderField("Content-Transfer-Encoding", log);

  if (isText && !asReceived && messageCodePage() == kUsAscii && !is7bit(m_body.text()))
    chooseCharsetIfNecessary(m_body.text(), log);
  refreshContentTypeHeader(log);

  int codePage = messageCodePage();
  // A body that came under ISO-8859-1 or windows-1252, or was read as them, and that no text has replaced
  // since goes back in the bytes that came under either label, windows-1252's characters at 0x80-0x9F among
  // them and the five bytes it leaves undefined, which were read as the controls of the same numbers. Other
  // text is written in a charset that carries it.
  const auto isLatin = [](int page) { return page == kLatin1 || page == kAnsi; };
  std::optional<DataBuffer> asCame;
  if (isText && !asReceived && isLatin(codePage) && isLatin(m_receivedCodePage))
    asCame = bodyBytesAsTheyCame(log);
  // A label that the caller chose since takes the bytes only where it reads them as the text they were read
  // as: ISO-8859-1 reads none of windows-1252's characters at 0x80-0x9F, and windows-1252 none of the five
  // bytes it leaves undefined.
  if (asCame && m_common && m_common->m_charsetChanged && !latinLabelReads(codePage, asCame->view()))
    asCame.reset();
  DataBuffer converted;
  bool useConverted = false;
  if (asReceived) {
    // Written below as they are.
  } else if (isText && codePage != kNone && codePage != kUtf8) {
    if (log.isVerbose()) log.logDataLong("cp", codePage);
    // ISO-8859-1 lacks windows-1252's characters at 0x80-0x9F: other text that holds them goes under
    // windows-1252's label.
    // Bytes that go back as they came, in the charset that they came in, are not made over as HTML for it.
    // So is a page that is the text that came, in the charset that its label now gets, while no one has
    // set Charset: it gains no head that it did not hold, as its XML form holds none.
    const bool keptAsTheyCame =
        (asCame.has_value() || bodyIsAsItCame(log)) && !(m_common && m_common->m_charsetChanged);
    // A body that AesEncrypt replaced by its ciphertext is no HTML any more, and must go out unchanged.
    const bool encrypted = m_header.hasField("x-original-encoding");
    const bool isHtml = beginsWithIgnoreCase(contentType(), "text/html") && !encrypted && !keptAsTheyCame;
    // The head of a page in UTF-16, UTF-32, UTF-7 or EBCDIC is made in the text, and written in the page's
    // own charset with the rest of it.
    const bool headInText = isHtml && !writesMarkupAsAscii(codePage);
    // Bytes written here from the text begin with it, no mark; those that came may begin with one.
    const CharsetNaming::Lead lead = asCame ? CharsetNaming::Lead::AsTheyAre : CharsetNaming::Lead::Text;
    std::optional<DataBuffer> bytes =
        asCame       ? std::move(asCame)
        : headInText ? convertedExactly(prepareHtmlForCharset(std::string{m_body.text()}, codePage, log),
                                        codePage, log)
                     : convertedExactly(m_body.text(), codePage == kUsAscii ? kLatin1 : codePage, log);
    if (!bytes && codePage == kLatin1 && (bytes = convertedExactly(m_body.text(), kAnsi, log))) {
      if (log.isVerbose()) log.logInfo("iso-8859-1 lacks a character of the body: labelled windows-1252.");
      codePage = kAnsi;
      writeContentType(m_contentType.write(_qvCharset{"windows-1252"},
                                           {.defaultToUsAscii = true, .restrictCharset = true}),
                       log, "windows-1252");
    }
    if (bytes) {
      converted = std::move(*bytes);
      useConverted = true;
      labelBytesWritten(codePage, converted.view(), lead, log);
      if (isHtml && !headInText) {
        const std::string html = prepareHtmlForCharset(std::string{converted.text()}, codePage, log);
        converted = DataBuffer{asBytes(html)};
      }
    } else {
      // What the message charset cannot hold goes out in UTF-8, and this part says so.
      codePage = kUtf8;
      declareUtf8(log);
    }
  } else if (isText && codePage == kNone && !is7bit(m_body.text()) && isUtf8Text(m_body.text())) {
    // Text in a charset whose name is not known is held in UTF-8, as the reader took it: that is what goes
    // out, and the label says so rather than us-ascii. Bytes that are not UTF-8 (8-bit bytes beside a NUL,
    // which no charset was chosen for) go as they came, under no charset, which no label would read.
    codePage = kUtf8;
    declareUtf8(log);
  }
  // A page that goes in UTF-8 because Charset was set to it names UTF-8 in the META that it holds.
  if (isText && !asReceived && !useConverted && !m_keepsOwnCharset && messageCodePage() == kUtf8 &&
      m_common && m_common->m_charsetChanged && beginsWithIgnoreCase(contentType(), "text/html") &&
      !m_header.hasField("x-original-encoding")) {
    std::string html{m_body.text()};
    if (renameHeadCharsetUtf8(html, log)) {
      converted = DataBuffer{asBytes(html)};
      useConverted = true;
    }
  }

  // A body that goes out as it is, of any part at any depth (the header and parts of an attached message
  // among it), has CR LF line ends, which is what a signature over the message covers and what DATA carries.
  // Bytes in the binary encoding are no lines, and go base64 rather than have a bare CR or LF changed; into
  // DATA, which carries no NUL, so do those that hold one, which the writers of bytes give as they stand.
  // Data holding a NUL in an attached message goes base64 for every writer (`rewriteBinaryParts`).
  ByteView bytes = asReceived ? *asReceived : useConverted ? converted.view() : m_body.view();
  // A text result holds text alone: data whose bytes are not all 7-bit goes there in base64, as a writing in
  // 7 bits gives it, rather than read as text in some charset, its NULs among it.
  if (TextResultScope::active() && m_parts.empty() && !carried &&
      isDataInTextResult(contentType(), m_transferEncoding) && !is7bit(asText(bytes)))
    setTransferEncoding("base64", log);
  const bool isTransferEncoded = equalsIgnoreCase(m_transferEncoding, "base64") ||
                                 equalsIgnoreCase(m_transferEncoding, "quoted-printable");
  // Binary bytes go into DATA, where no server here is asked to take them as they are, only as lines.
  const bool isBinary = transferEncodingToken(m_transferEncoding) == "binary";
  // The frames of a carried message, at every depth, go into DATA as the message's own do: one that DATA
  // cannot carry is left out, except under a signature, whose bytes the sends then refuse
  // (signedPartUnfitForLines).
  std::string fitted;
  if (carried && !isTransferEncoded && options.framesForData) {
    CarriedFit carried;
    if (std::optional<std::string> framed = mimeFramesForData(asText(bytes), log, &carried)) {
      fitted = std::move(*framed);
      bytes = asBytes(fitted);
    }
    if (carried.longField) return refuseFieldUnfitForData(*carried.longField, options, log);
  }
  // 8-bit text under no Content-Type in a carried message is labelled as it is here, at every depth.
  std::string labelled;
  if (carried && !isTransferEncoded) {
    bool tooDeep = false;
    auto rewritten = rewriteUnlabelledText(bytes, 0, &tooDeep);
    if (tooDeep) return log.fail(kAttachedMessagesTooDeep);
    if (rewritten) {
      labelled = std::move(*rewritten);
      bytes = asBytes(labelled);
    }
  }
  // Text in UTF-16 or UTF-32, written here or kept in the bytes that came, holds its line ends as wide
  // characters, which are no lines of bytes.
  // So does such text held as its bytes (an attachment, or a part that the XML form gave back so), in the
  // charset that its label names, or under no label in the one that its byte-order mark names.
  const auto labelledPage = [&] {
    _qvCharset labelled;
    _qvContentType{}.parse(m_header.getMimeFieldUtf8("Content-Type").value_or(""), labelled, log);
    return labelled.getCodePage();
  };
  const bool heldAsBytes =
      !isText && !carried && m_parts.empty() && beginsWithIgnoreCase(contentType(), "text/");
  const bool isWideText =
      m_parts.empty() &&
      (((useConverted || asReceived) &&
        codepage::isWide(asReceived && !m_keepsOwnCharset ? m_receivedCodePage : codePage)) ||
       (heldAsBytes &&
        (codepage::isWide(labelledPage()) ||
         (labelledPage() == codepage::kNone && (leadsWithByteOrderMark(bytes, codepage::kUtf16Le) ||
                                                leadsWithByteOrderMark(bytes, codepage::kUtf32Le))))));
  std::string lines;
  if (isWideText && !isTransferEncoded) {
    // It goes quoted-printable, as the e-mail's writers give it, its bytes as they are, however it came
    // (8bit, 7bit or binary) and whatever line-end bytes it holds or lacks: its NULs go over no transport
    // as they are, and only a quoted-printable body can end without a line end of bytes.
    setTransferEncoding("quoted-printable", log);
  } else if (m_parts.empty() && !isTransferEncoded && !carried && isTextByType() &&
             containsChar(asText(bytes), '\0')) {
    // Text that holds a NUL is no lines of bytes either (UTF-16 whose label no longer stands beside it, say):
    // it goes quoted-printable, its bytes as they are, as GetMime gives it, with no CR put before an LF.
    setTransferEncoding("quoted-printable", log);
  } else if (m_parts.empty() && !isTransferEncoded &&
             (hasBareCrOrLf(asText(bytes)) ||
              (carried && asText(bytes).find('\0') != std::string_view::npos) ||
              (options.framesForData && isBinary &&
               (containsChar(asText(bytes), '\0') || holdsOverlongLine(bytes))) ||
              (carried && TextResultScope::active() && !is7bit(asText(bytes))))) {
    const bool isMessage = carried || beginsWithIgnoreCase(contentType(), "message/");
    if ((isBinary || holdsDataNotLines(contentType(), m_transferEncoding, asText(bytes))) && !isText &&
        !isMessage) {
      setTransferEncoding("base64", log);
    } else if (carried && !TextResultScope::active() &&
               carriesSignatureAtAnyDepth(bytes, 0, kChangedByLineEnds)) {
      // A carried message signed inside, by S/MIME or in the header of a message at any depth, goes in the
      // bytes that were signed, a bare CR or LF among them, to the writers of bytes; the senders refuse it
      // (see signedPartUnfitForLines).
    } else {
      // A message nested deeper than the limit is refused where it is loaded or added; one that came
      // otherwise is not written with its binary parts changed.
      bool tooDeep = false;
      auto rewritten = carried ? binaryPartsAsBase64(bytes, 0, &tooDeep) : std::nullopt;
      if (tooDeep) return log.fail(kAttachedMessagesTooDeep);
      lines = rewritten ? std::move(*rewritten) : std::string{asText(bytes)};
      toCRLF(lines);
      bytes = asBytes(lines);
    }
  }
  if (carried && !isTransferEncoded && !carriedHeadersFit(bytes, log)) return false;
  // A delivery status is fields in 7 bits, read as they stand (RFC 3464, section 2.1): into DATA a line too
  // long goes folded, as a header's does, or is refused.
  std::string statusFolded;
  if (options.framesForData && m_parts.empty() && !isTransferEncoded &&
      equalsIgnoreCase(contentType(), "message/delivery-status") && holdsOverlongLine(bytes)) {
    std::optional<std::string> folded = headerFoldedForData(asText(bytes));
    if (!folded) return refuseFieldUnfitForData(overlongFieldIn(asText(bytes)).value_or(""), options, log);
    statusFolded = std::move(*folded);
    bytes = asBytes(statusFolded);
  }
  // A line too long for a 7-bit or 8-bit body would be broken by the transports, and a NUL may not go in one,
  // so the text goes quoted-printable, which every reader gives back as it was; so does binary text into
  // DATA.
  if (m_parts.empty() && ((limitsLineLength(carried ? "message/rfc822" : contentType(), m_transferEncoding) &&
                           unfitForLines(bytes)) ||
                          (options.framesForData && !carried && isBinary && holdsOverlongLine(bytes))))
    setTransferEncoding("quoted-printable", log);
  // Text whose bytes are not all 7-bit (a charset chosen above for text that us-ascii cannot hold, or quoted
  // text put before a body) is no 7bit body, labelled so or by no label, and goes quoted-printable.
  const bool is7bitLabel = m_transferEncoding.empty() || equalsIgnoreCase(m_transferEncoding, "7bit");
  if (!keepsEncoding && m_parts.empty() && !carried && is7bitLabel && isTextByType() &&
      !is7bit(asText(bytes)))
    setTransferEncoding("quoted-printable", log);

  // Received 8-bit fields are judged by the part's own label, while the caller has not set the message's
  // charset since.
  const bool charsetChosen = m_common && m_common->m_charsetChosen;
  MimeHeader::Selection selection{.omittedPrefix = options.excludedFieldPrefix,
                                  .contentFieldsOnly = options.contentFieldsOnly,
                                  .received = m_header.receivedLabel(!m_parts.empty(), charsetChosen)};
  // A header without fields is the empty line alone, as it was read.
  const std::optional<std::string> header = m_header.getMimeHeader(selection, codePage, log);
  if (!header) return false;
  if (options.framesForData && !options.bodyOnly) {
    if (const std::optional<std::string> field = overlongFieldIn(*header))
      return refuseFieldUnfitForData(*field, options, log);
  }
  if (!options.bodyOnly && (!write(*header) || !write(header->empty() ? "\r\n" : "\r\n\r\n"))) return false;
  if (options.headerOnly) return true;

  if (!m_parts.empty()) {
    // The preamble that came goes before the first delimiter, in CR LF lines, with the line end that the
    // delimiter begins with.
    if (!m_preambleAsRead.empty() && (!options.framesForData || frameFitsData(m_preambleAsRead, log)) &&
        !write(framingAsWritten(m_preambleAsRead, true)))
      return false;
    const std::string delimiter = "--" + m_contentType.m_boundary;
    for (const auto& part : m_parts) {
      if (!write(delimiter) || !write("\r\n")) {
        if (log.isVerbose()) log.logError("Failed to write boundary to output.");
        return false;
      }
      const EmitOptions partOptions{.excludedFieldPrefix = options.excludedFieldPrefix,
                                    .inDigest = isDigest(),
                                    .skipsEncodedBodies = options.skipsEncodedBodies,
                                    .beforeDelimiter = true,
                                    .rawLeaves = options.rawLeaves,
                                    .framesForData = options.framesForData,
                                    .unfitField = options.unfitField,
                                    .unfitBodyPart = options.unfitBodyPart};
      // Signed content goes as its bytes while the part is as it was loaded; bytes whose header holds a NUL
      // go out in no form.
      if (const auto field = part->signedNulField(log)) {
        log.logData("field", *field);
        log.logError(
            "A header field of the signed content holds a NUL, which no line of a message may carry; "
            "nothing was written.");
        return false;
      }
      // Signed content holding a NUL goes as it was signed to a text result too, which shows it where it
      // reads as text and is refused where it does not: written again, the signature would not cover it.
      const bool keepsSigned = part->keepsSignedContent(log, true);
      if (keepsSigned && TextResultScope::active()) {
        (void)signedContentReadsAsText(part->m_signedContent.text(), true);
      }
      const bool written =
          keepsSigned ? write(part->signedContentAsWritten()) : part->emitPart(sink, partOptions, log);
      // A writing that ends in its own line end stands for the delimiter's CRLF where the part came so; a
      // base64 body read from a message is written with the line ends it came with and the delimiter's. An
      // epilogue kept as read ends without the line end that the next delimiter begins with.
      const bool endsInLineEnd =
          !keepsSigned &&
          ((part->m_endsAtDelimiter && !part->m_parts.empty() && part->m_epilogueAsRead.empty()) ||
           part->writesReceivedBase64(partOptions));
      if (!written || (!endsInLineEnd && !write("\r\n"))) return false;
    }
    if (!write(delimiter) || !write("--\r\n")) {
      if (log.isVerbose()) log.logError("Failed to write boundary to output.");
      return false;
    }
    return m_epilogueAsRead.empty() || (options.framesForData && !frameFitsData(m_epilogueAsRead, log)) ||
           write(framingAsWritten(m_epilogueAsRead, false));
  }

  if (m_closedWithoutParts && m_body.empty() && isMultipart()) {
    const auto framed = [&](const std::string& text, bool beforeDelimiter) {
      return text.empty() || (options.framesForData && !frameFitsData(text, log)) ||
             write(framingAsWritten(text, beforeDelimiter));
    };
    return framed(m_preambleAsRead, true) && write("--" + m_contentType.m_boundary + "--\r\n") &&
           framed(m_epilogueAsRead, false);
  }
  if (options.skipsEncodedBodies && (equalsIgnoreCase(m_transferEncoding, "base64") ||
                                     equalsIgnoreCase(m_transferEncoding, "quoted-printable")))
    return true;
  if (equalsIgnoreCase(m_transferEncoding, "base64"))
    return writesReceivedBase64(options) ? writeReceivedBase64(bytes, *m_lineEndsAtDelimiter, write)
                                         : ContentCoding::encodeBase64MimeToOutput(bytes, write);
  if (equalsIgnoreCase(m_transferEncoding, "quoted-printable")) {
    if (!ContentCoding::encodeQuotedPrintableToOutput(bytes, write)) return false;
    // The line end that a transport puts after the last line of a message is no part of its text. Bytes that
    // are no lines (wide text, whose line ends are characters, text holding a NUL, data) would read it as
    // one more character, or one more line end where they end without one: their last line ends in a soft
    // line break instead (RFC 2045, section 6.7, rule 5). Before a delimiter the line end is the
    // delimiter's (RFC 2046, section 5.1.1).
    const bool noLines =
        isWideText ||
        (!carried && (!beginsWithIgnoreCase(contentType(), "text/") || containsChar(asText(bytes), '\0')));
    const bool endsInLineEnd = !isWideText && asText(bytes).ends_with("\r\n");
    return options.beforeDelimiter || !noLines || endsInLineEnd || bytes.empty() || write("=");
  }
  // A text result shows a carried message's header as the text results show every header, at every depth.
  const std::string shown = carried && TextResultScope::active() ? carriedHeadersAsText(asText(bytes)) : "";
  const std::string_view out = carried && TextResultScope::active() ? std::string_view{shown} : asText(bytes);
  if (options.rawLeaves && !options.rawLeaves->found) {
    const bool smtp = options.rawLeaves->limit == LineLimit::Smtp;
    if (const std::optional<std::string_view> why =
            unfitIn(out, smtp ? kUnfitForData : kChangedByLineEnds, true, isWideText))
      options.rawLeaves->found = UnfitSignedPart{contentType(), *why};
  }
  if (options.framesForData && holdsOverlongLine(asBytes(out)))
    return refuseBodyUnfitForData(contentType(), m_transferEncoding, options, log);
  return write(out);
}

// Written from a copy, as the byte writers write it whatever text result encloses the call.
Digest Email2::writtenTreeDigest(LogBase& log) const {
  LogNull quiet{log};
  const TextResultScope asWritten{false};
  auto common = makeRef<_qvEmailCommon>();
  if (m_common) common->copyFrom(*m_common);
  const std::unique_ptr<Email2> copy = clonePart(common, true, true);
  std::string written;
  if (!copy->assembleMimeBody(written, {}, quiet)) return {};
  return sha256(asBytes(written));
}

// Signed bytes holding a NUL stand only for the writers of bytes, which give them as they were signed, and
// the senders refuse them where they cannot carry them; a text result writes the part from its tree, and the
// XML form carries the bytes beside it.
bool Email2::keepsSignedContent(LogBase& log, bool nulToo) const {
  return !m_signedContent.empty() &&
         (nulToo || m_signedContent.text().find('\0') == std::string_view::npos) &&
         m_signedTree.matches(writtenTreeDigest(log).view());
}

std::string Email2::signedContentAsWritten() const {
  return signedEntityAsWritten(m_signedContent.text(), TextResultScope::active());
}

namespace {

// Takes what a writer gives and drops it: for a writing that is only looked into.
class DiscardedOutput : public _qvOutput {
protected:
  bool _writeBytes(ByteView, _qvIoParams&, LogBase&) override { return true; }
};

// Takes what a writer gives into a running digest.
class DigestOutput : public _qvOutput {
public:
  Hasher hasher{HashId::Sha256};

protected:
  bool _writeBytes(ByteView bytes, _qvIoParams&, LogBase&) override {
    hasher.update(bytes);
    return true;
  }
};

}  // namespace

// The leaves as the tree writes them now, from a copy: a part made here, or one written in base64 or
// quoted-printable, holds nothing that a transport changes; a leaf written as it is is looked into.
std::optional<UnfitSignedPart> Email2::bodyUnfitForLines(LogBase& log, LineLimit limit) const {
  LogNull quiet{log};
  const TextResultScope asWritten{false};
  const std::unique_ptr<Email2> copy = treeWritingCopy();
  RawLeafCheck check{limit};
  DiscardedOutput discarded;
  _qvIoParams io;
  (void)copy->writeMime(discarded, {.skipsEncodedBodies = true, .bodyOnly = true, .rawLeaves = &check}, false,
                        io, quiet);
  return check.found;
}

std::optional<UnfitSignedPart> Email2::unfitUnderHeaderSignature(LogBase& log, LineLimit limit) const {
  if (!signedInHeader()) return std::nullopt;
  const HeaderSignatureCover cover{m_header};
  // So do the header's own fields of 8-bit bytes that a signature in it lists, which go as they came
  // however long their lines.
  if (limit == LineLimit::Smtp && std::ranges::any_of(m_header.fields(), [&](const MimeField& field) {
        return field.keepsOverlongBytes(m_header.control()) && cover.covers(field);
      }))
    return UnfitSignedPart{contentType(), "a line longer than 998 bytes"};
  // A listed field that came holding a NUL goes on no line, as it came or otherwise.
  if (std::ranges::any_of(m_header.fields(), [&](const MimeField& field) {
        return field.isAsReceived() && !field.holdsNulOfWord() && containsChar(field.value(), '\0') &&
               cover.covers(field);
      }))
    return UnfitSignedPart{contentType(), "a NUL in a header field"};
  LogNull quiet{log};
  // A body written as it came is judged whole, every byte the signature covers; one written from its tree
  // by the leaves that it writes as they are.
  if (keptHeaderSignedBody(quiet)) {
    const std::string_view kept = m_headerSignedBody.text();
    const bool bytesNotLines = bodyHoldsDataWithLoneLineEnds(
        m_headerSignedContentFields && !holdsContentFields(m_header, *m_headerSignedContentFields)
            ? [&] {
                MimeHeader asCame{m_header};
                asCame.replaceContentFieldsWith(*m_headerSignedContentFields);
                return asCame;
              }()
            : m_header,
        kept);
    if (const std::optional<std::string_view> why =
            unfitIn(kept, limit == LineLimit::Smtp ? kUnfitForData : kChangedByLineEnds, true, bytesNotLines))
      return UnfitSignedPart{contentType(), *why};
    return std::nullopt;
  }
  return bodyUnfitForLines(quiet, limit);
}

bool Email2::signedInHeader() const {
  return signsWholeBody(m_header);
}

std::string Email2::contentFieldsAsTheyStand() const {
  std::string fields = headerSignedBodyFields(m_header);
  // A body that goes under the content fields that came over it, in place of the tree's, goes so only
  // while none of the tree's has changed: one set since would otherwise be written nowhere.
  if (!m_headerSignedContentFields) return fields;
  for (const MimeField& field : m_header.fields()) {
    if (!beginsWithIgnoreCase(field.name(), "Content-")) continue;
    fields += field.name();
    fields += ':';
    fields += field.value();
    fields += '\0';
  }
  return fields;
}

std::unique_ptr<Email2> Email2::treeWritingCopy() const {
  auto common = makeRef<_qvEmailCommon>();
  if (m_common) common->copyFrom(*m_common);
  std::unique_ptr<Email2> copy = clonePart(common, true, true);
  copy->m_headerSignedBody.clear();
  copy->m_headerSignedAsText.forget();
  return copy;
}

// One writing of the tree from a copy whose bodies borrow this one's, its header left out, into a digest.
Digest Email2::writtenBodyDigest(LogBase& log) const {
  LogNull quiet{log};
  const TextResultScope asWritten{false};
  const std::unique_ptr<Email2> copy = treeWritingCopy();
  DigestOutput digest;
  _qvIoParams io;
  if (!copy->writeMime(digest, {.bodyOnly = true}, false, io, quiet)) return {};
  return digest.hasher.finish();
}

bool Email2::keptHeaderSignedBody(LogBase& log) const {
  const bool fieldsStand = !m_headerSignedBody.empty() && contentFieldsAsTheyStand() == m_headerSignedFields;
  return headerSignedBodyStands(
      m_header, m_headerSignedBody, fieldsStand, TextResultScope::active(),
      [&] {
        // The tree is written again only once in a writing: what the first check found stands to its end.
        // Outside a writing the e-mail is not marked, since it may be read on more than one thread.
        const uint64_t writing = HeaderSignedWriteScope::current();
        if (writing == 0) return m_headerSignedTree.matches(writtenBodyDigest(log).view());
        if (writing != m_headerSignedAskedIn) {
          m_headerSignedTreeStands = m_headerSignedTree.matches(writtenBodyDigest(log).view());
          m_headerSignedAskedIn = writing;
        }
        return m_headerSignedTreeStands;
      },
      m_headerSignedAsText, m_headerSignedContentFields ? &*m_headerSignedContentFields : nullptr);
}

std::optional<UnfitSignedPart> Email2::signedPartUnfitForLines(LogBase& log, bool sevenBit,
                                                               bool headerOnly) const {
  // The top level is the depth 0 of the signatures at any depth below.
  if (std::optional<UnfitSignedPart> found = unfitUnderHeaderSignature(log)) return found;
  return signedPartUnfitBelow(log, sevenBit, headerOnly);
}

std::optional<UnfitSignedPart> Email2::signedPartUnfitBelow(LogBase& log, bool sevenBit,
                                                            bool headerOnly) const {
  const Unfit& unfit = sevenBit ? kUnfitForSevenBitData : kUnfitForData;
  if (!headerOnly && !m_signedContent.empty() && m_signedTree.matches(writtenTreeDigest(log).view())) {
    if (const std::optional<std::string_view> why = unfitIn(signedContentAsWritten(), unfit))
      return UnfitSignedPart{contentType(), *why};
    return std::nullopt;
  }
  // A carried message goes as it came where a signature in it, at any depth, covers what DATA cannot carry
  // as it is or, for a transport of 7 bits, 8-bit bytes.
  // Its frames that DATA cannot carry outside a signature are left out of what is sent (see emitPart).
  // One in base64 or quoted-printable carries any byte.
  if (m_parts.empty() && isMessageMediaType(contentType()) && !carriesAnyByte(m_transferEncoding)) {
    LogNull quiet{log};
    CarriedFit carried;
    const std::optional<std::string> framed = mimeFramesForData(m_body.text(), quiet, &carried);
    if (const std::optional<std::string_view> why =
            carriesSignatureAtAnyDepth(framed ? asBytes(*framed) : m_body.view(), 0, unfit, headerOnly))
      return UnfitSignedPart{contentType(), *why};
  }
  for (const auto& part : m_parts) {
    if (std::optional<UnfitSignedPart> found = part->signedPartUnfitBelow(log, sevenBit, headerOnly))
      return found;
  }
  return std::nullopt;
}

std::optional<std::string> Email2::signedNulField(LogBase& log) const {
  if (m_signedContent.empty()) return std::nullopt;
  std::optional<std::string> field = signedHeaderNulField(m_signedContent.text());
  if (!field || !m_signedTree.matches(writtenTreeDigest(log).view())) return std::nullopt;
  return field;
}

bool Email2::holdsSignedContent() const {
  return !m_signedContent.empty() ||
         std::ranges::any_of(m_parts, [](const auto& part) { return part->holdsSignedContent(); });
}

void Email2::keepSignedTrees(LogBase& log) {
  for (const auto& part : m_parts) part->keepSignedTrees(log);
  if (!m_signedContent.empty()) m_signedTree = writtenTreeDigest(log);
  keepHeaderSignedTree(log);
}

void Email2::keepHeaderSignedTree(LogBase& log) {
  if (m_headerSignedBody.empty()) return;
  m_headerSignedTree = writtenBodyDigest(log);
  m_headerSignedFields = contentFieldsAsTheyStand();
}

void Email2::dropSignedContent() {
  m_signedContent.clear();
  m_signedTree = {};
}

std::optional<std::string> Email2::getMime(LogBase& log) {
  std::string out;
  if (!assembleMimeBody(out, {}, log)) return std::nullopt;
  return out;
}

std::optional<std::string> Email2::writtenMime(LogBase& log, bool asItStands) const {
  const HeaderSignedWriteScope writing;
  const std::unique_ptr<Email2> copy = storingCopy(log);
  copy->writeSenderWord(log);
  const bool bytes = asItStands && !TextResultScope::active();
  // A text result keeps a part that stands as signed as the byte results do, and shows it or is refused.
  copy->prepareTransferEncodings(log, false,
                                 {.receivedText = !TextResultScope::active(),
                                  .signedTree = bytes || TextResultScope::active(),
                                  .binary = bytes});
  return copy->getMime(log);
}

// The label is read from a writing of a copy, which chooses the charset of text that the message's lacks,
// keeps a received field only while its text goes out as it came, and names the bytes by the label they go
// under: no second account of those choices can drift from them.
// The first part of `type` that a reader of the written message takes for its body: no part under
// "Content-Disposition: attachment", nothing inside one that is no multipart, every part of a multipart but
// a related one, of which only the part that its start parameter names (the first where none does).
const Email2* Email2::writtenBodyPart(const Email2& part, std::string_view type) {
  const std::optional<std::string_view> disposition = part.header().getMimeFieldUtf8("Content-Disposition");
  if (disposition && equalsIgnoreCase(dispositionTypeOf(*disposition), "attachment")) return nullptr;
  const std::string& contentType = part.contentType();
  if (!part.isMultipart()) return equalsIgnoreCase(contentType, type) ? &part : nullptr;
  if (part.m_parts.empty()) return nullptr;
  if (!equalsIgnoreCase(contentType, "multipart/related")) {
    for (const auto& child : part.m_parts)
      if (const Email2* found = writtenBodyPart(*child, type)) return found;
    return nullptr;
  }
  const Email2* start = part.m_parts[0].get();
  if (const std::optional<std::string> named = part.header().getSubFieldUtf8("Content-Type", "start");
      named && !trimmed(*named).empty()) {
    for (const auto& child : part.m_parts)
      if (trimmed(child->header().getMimeFieldUtf8("Content-ID").value_or("")) == trimmed(*named)) {
        start = child.get();
        break;
      }
  }
  return writtenBodyPart(*start, type);
}

std::string Email2::bodyLabel(int codePage) const {
  if (codePage == kNone) return {};
  LogNull quiet;
  const HeaderSignedWriteScope writing;
  const std::unique_ptr<Email2> copy = treeWritingCopy();
  copy->prepareTransferEncodings(
      quiet, false, {.receivedText = !TextResultScope::active(), .signedTree = TextResultScope::active()});
  DiscardedOutput discarded;
  _qvIoParams io;
  if (!copy->writeMime(discarded, {.skipsEncodedBodies = true}, false, io, quiet)) return {};
  const Email2* body = writtenBodyPart(*copy, "text/plain");
  if (!body) body = writtenBodyPart(*copy, "text/html");
  if (!body) return {};
  const std::optional<std::string> label = body->m_header.getSubFieldUtf8("Content-Type", "charset");
  if (!label || _qvCharset{*label}.getCodePage() == kNone) return {};
  return toLowerAscii(trimmed(*label));
}

}  // namespace quorvan
