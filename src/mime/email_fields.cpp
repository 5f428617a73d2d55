// The header fields of an e-mail part that are also kept as members, and the identifiers it makes.
#include <algorithm>
#include <functional>

#include "core/hex.h"
#include "core/log_base.h"
#include "core/split.h"
#include "core/string_ops.h"
#include "core/utf8.h"
#include "crypto/random/quorvan_rand.h"
#include "files/time/date_parser.h"
#include "mime/boundary_gen.h"
#include "mime/content_type.h"
#include "mime/email2.h"
#include "mime/field_syntax.h"
#include "mime/header_line.h"
#include "mime/header_signed_body.h"
#include "mime/mime_message.h"
#include "platform/host.h"
#include "text/convert/encoding_convert.h"
#include "text/strings/charset_detection.h"

namespace quorvan {
namespace {

// A charset label that can be written again as it came: printable US-ASCII, a blank and token specials
// among it (`x y`, `x,y`, as some mailers send, in the quotes that they need). One with a control character
// or an 8-bit byte in it is not.
bool isWritableLabel(std::string_view label) {
  return !label.empty() && std::ranges::all_of(label, [](char c) { return c >= ' ' && c < 0x7F; });
}

// A field name with a line break or NUL anywhere, even before it, is refused rather than trimmed: the
// field written would be another than the one named.
std::optional<std::string_view> fieldNameAsGiven(std::string_view name, LogBase& log) {
  if (containsAnyOf(name, std::string_view{"\r\n\0", 3})) {
    log.logError("A header field name must not hold a CR, LF or NUL.");
    return std::nullopt;
  }
  return trimmed(name);
}

// A value for a field: a fold is unfolded, and a line end after the text goes; any other CR or LF would
// start a field of its own, and is refused rather than cut out.
std::optional<std::string> fieldValueAsGiven(std::string_view text, std::string_view field, LogBase& log) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
  for (size_t at = text.find_first_of("\r\n"); at != text.npos; at = text.find_first_of("\r\n", at + 2)) {
    if (!text.substr(at).starts_with("\r\n") || at + 2 >= text.size() || !isBlank(text[at + 2])) {
      log.logData("field", field);
      log.logError("The text of the header field holds a CR or LF, which would start a field of its own.");
      return std::nullopt;
    }
  }
  return withoutLineBreaks(text);
}

// The computer's name as an identifier's domain: letters and digits only.
std::string hostPart() {
  std::string host = platform::getComputerName();
  for (char& c : host) {
    const auto byte = static_cast<uint8_t>(c);
    if (isAlnum(c)) continue;
    const bool foldsToAscii =
        (byte >= 0xB0 && byte <= 0xB9) || (byte >= 0xC1 && byte <= 0xDA) || (byte >= 0xE1 && byte <= 0xFA);
    c = foldsToAscii ? static_cast<char>(byte - 0x80) : '0';
  }
  return host.empty() ? "unknown" : host;
}

}  // namespace

const MimeHeader& Email2::currentHeader() const {
  if (m_toFieldStale || m_ccFieldStale) {
    LogNull quiet;
    const_cast<Email2*>(this)->syncRecipientFields(quiet);
  }
  return m_header;
}

std::optional<std::string> Email2::getHeaderField(std::string_view name) const {
  const auto value = currentHeader().getMimeFieldUtf8(name);
  if (!value) return std::nullopt;
  return std::string{*value};
}

std::unique_ptr<Email2> Email2::storingCopy(LogBase& log) const {
  std::unique_ptr<Email2> copy = writingCopy(log);
  copy->nameFetchUidlInText(log);
  return copy;
}

void Email2::writeSenderWord(LogBase& log) {
  const std::string_view address = trimmed(m_from.m_address);
  if (address.empty() || containsChar(address, '@') || breaksSmtpLine(address) || m_header.hasField("From"))
    return;
  const std::optional<std::string> value = m_from.emitSingleAsMimeField(
      {.encoding = WordEncoding::choose(m_from.m_friendlyName, messageCodePage())}, log);
  if (value) m_header.replaceMimeFieldUtf8("From", *value, log);
}

std::optional<std::string> Email2::getHeldField(std::string_view name, LogBase& log) const {
  const MimeField* field = currentHeader().findMimeField(trimmed(name));
  if (!field) return std::nullopt;
  return heldValue(*field, log);
}

std::optional<std::string> Email2::heldValue(const MimeField& field, LogBase& log) const {
  const std::string_view value = field.value();
  for (const auto& [list, name] : {std::pair{&m_to, "To"}, {&m_cc, "Cc"}}) {
    if (equalsIgnoreCase(field.name(), name) && std::ranges::any_of(*list, [](const _qvEmailAddress& entry) {
          return breaksSmtpLine(entry.m_address);
        }))
      return log.fail("An address of the field holds CR, LF or NUL, which its text cannot give whole.",
                      "name", name);
  }
  // The sender's address is kept whole beside its field, which writes it.
  if (equalsIgnoreCase(field.name(), "From") && breaksSmtpLine(m_from.m_address) &&
      value == trimmed(m_from.m_address))
    return m_from.m_address;
  if (const std::string* given = brokenAddress(field.name()); given && value == trimmed(*given))
    return *given;
  return std::string{value};
}

const std::string* Email2::brokenAddress(std::string_view name) const {
  name = trimmed(name);
  // Any field of the name may be the one written from the kept text: a header can name a field twice.
  for (const auto& kept : m_brokenAddressFields) {
    if (equalsIgnoreCase(kept.first, name) &&
        std::ranges::any_of(m_header.fields(), [&](const MimeField& held) {
          return held.isNamed(kept.first) && held.value() == trimmed(kept.second);
        }))
      return &kept.second;
  }
  return nullptr;
}

bool Email2::setHeaderField(std::string_view name, std::string_view value, LogBase& log) {
  return setHeaderFieldEx(name, value, false, log);
}

// The parts of a body that a new type makes a multipart are read from the bytes that the text's label wrote,
// each in the charset that it names, not from our reading of them: bytes kept as they came are those, and
// text read in a charset goes back to it.
bool Email2::isOwnTextBody(LogBase& log) const {
  return !m_keepsOwnCharset && !isEmailAttachment(false, log) && isTextByType();
}

bool Email2::bodyIsAsItCame(LogBase& log) const {
  if (m_receivedBytes.empty() || !isOwnTextBody(log)) return false;
  if (m_receivedCodePage == codepage::kUtf8) return equalBytes(m_receivedBytes.view(), m_body.view());
  // Text that came in a charset, Latin-1 where it named none: while it is still that reading, the bytes that
  // came are the ones to read, whatever charset the message took since.
  // The unlabelled text was read keeping every byte; the policy changes nothing of a reading in a label's
  // charset, which does not come here where its bytes are invalid.
  LogNull quiet{log};
  DataBuffer reading;
  return EncodingConvert{keepingEveryByte()}.EncConvert(m_receivedCodePage, codepage::kUtf8,
                                                        m_receivedBytes.view(), reading, quiet) &&
         equalBytes(reading.view(), m_body.view());
}

std::optional<DataBuffer> Email2::bodyBytesAsTheyCame(LogBase& log) const {
  if (!bodyIsAsItCame(log)) return std::nullopt;
  return m_receivedBytes;
}

std::optional<ByteView> Email2::textAsReceived(LogBase& log) const {
  if (!m_parts.empty() || (m_common && m_common->m_charsetChanged)) return std::nullopt;
  // Text that came with no Content-Type is as it came while it has none and is 7-bit: the writers label 8-bit
  // bytes under none with the charset that reads them.
  const MimeField* field = m_header.findMimeField("Content-Type");
  if (field ? !field->isAsReceived()
            : m_receivedBytes.empty() || !isTextByType() || !is7bit(m_receivedBytes.text()))
    return std::nullopt;
  if (m_keepsOwnCharset) return heldTextAsReceived(log);
  if (heldUnderUnknownLabel() && equalBytes(m_body.view(), m_receivedBytes.view()))
    return m_receivedBytes.view();
  if (!bodyIsAsItCame(log)) return std::nullopt;
  _qvContentType type;
  _qvCharset label;
  LogNull quiet{log};
  type.parseReceived(field ? field->value() : std::string_view{}, label, quiet);
  // The label must read the bytes as they were read. A label that names no charset known here, or none, or
  // us-ascii, says nothing else of 8-bit bytes: they were read keeping every byte (or as the UTF-8 that they
  // are), and go out as they came under the field that came, so that a signature over the part still holds.
  // A name with a control character or an 8-bit byte in it is no label that the part could be given again,
  // and is made again; one that is no token otherwise (`x y`) goes as it came, as a token not known here.
  const std::optional<std::string> name = m_header.getSubFieldUtf8("Content-Type", "charset");
  // A text result holds text alone: there bytes read as Latin-1 go under a label that reads them, but for
  // bytes under a label that it writes in base64 or quoted-printable, which carry them under that label (a
  // part labelled 7bit, or by no encoding, goes quoted-printable where its bytes are not 7-bit).
  const bool encodedInText =
      name && (m_transferEncoding.empty() || equalsIgnoreCase(m_transferEncoding, "7bit") ||
               equalsIgnoreCase(m_transferEncoding, "base64") ||
               equalsIgnoreCase(m_transferEncoding, "quoted-printable"));
  const int named = label.getCodePage();
  const bool keptEveryByte =
      (!name || isWritableLabel(*name)) &&
      (m_receivedCodePage == codepage::kUtf8 ||
       (m_receivedCodePage == codepage::kLatin1 && (encodedInText || !TextResultScope::active())));
  // Bytes under us-ascii that hold one of the five that windows-1252 leaves undefined are no text that any
  // label reads, and go out as they came in a text result too.
  const auto holdsUndefined = [](ByteView bytes) {
    return std::ranges::any_of(
        bytes, [](uint8_t b) { return b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D; });
  };
  const bool readAsLabelled = named == m_receivedCodePage ||
                              (m_receivedCodePage == codepage::kUtf8 &&
                               (named == codepage::kUtf8 || is7bit(m_receivedBytes.text()))) ||
                              ((named == codepage::kNone || named == codepage::kUsAscii) && keptEveryByte) ||
                              (named == codepage::kUsAscii && m_receivedCodePage == codepage::kLatin1 &&
                               holdsUndefined(m_receivedBytes.view()));
  if (!readAsLabelled) return std::nullopt;
  return m_receivedBytes.view();
}

std::string_view Email2::typeAsRead() const {
  if (m_parts.empty() && isPlainTextByDefault(contentType())) return "text/plain";
  return contentType();
}

bool Email2::isTextByType() const {
  // A field that names no type that can be read is as none: the part is text/plain, whose field is kept as it
  // came. A part of a digest without a type was read as the message that it is.
  return readsAsText(contentType());
}

std::string Email2::labelNotKnownHere() const {
  const std::optional<std::string> name = m_header.getSubFieldUtf8("Content-Type", "charset");
  if (!name) return {};
  const std::string_view label = trimmed(*name);
  if (!isWritableLabel(label) || _qvCharset{label}.getCodePage() != codepage::kNone) return {};
  return hasTokenSpecials(label) ? toQuotedString(label) : std::string{label};
}

bool Email2::heldUnderUnknownLabel() const {
  const std::optional<std::string> name = m_header.getSubFieldUtf8("Content-Type", "charset");
  return name && !trimmed(*name).empty() && _qvCharset{*name}.getCodePage() == codepage::kNone &&
         !isUtf8Text(m_body.text());
}

std::optional<ByteView> Email2::heldTextAsReceived(LogBase& log) const {
  // A text result holds text alone, which such bytes are not.
  if (TextResultScope::active() || m_receivedBytes.empty() || isEmailAttachment(false, log) ||
      !readsAsText(contentType()))
    return std::nullopt;
  const std::optional<std::string> name = m_header.getSubFieldUtf8("Content-Type", "charset");
  const int named = name ? _qvCharset{*name}.getCodePage() : codepage::kNone;
  const bool unchanged = named != codepage::kNone && named == m_receivedCodePage &&
                         m_attachmentCodePage == m_receivedCodePage &&
                         equalBytes(m_body.view(), m_receivedBytes.view());
  // Bytes held under a field that names no type that can be read, and no charset, are the text/plain that
  // came while they are unchanged.
  const bool plainAsCame = !name && isPlainTextByDefault(contentType()) &&
                           m_attachmentCodePage == codepage::kNone &&
                           equalBytes(m_body.view(), m_receivedBytes.view());
  if (!unchanged && !plainAsCame) return std::nullopt;
  return m_receivedBytes.view();
}

DataBuffer Email2::bodyBytesAsWritten(LogBase& log) const {
  if (std::optional<DataBuffer> came = bodyBytesAsTheyCame(log)) return std::move(*came);
  const int codePage = messageCodePage();
  DataBuffer written;
  LogNull quiet{log};
  if (isOwnTextBody(log) && codePage != codepage::kNone && codePage != codepage::kUtf8) {
    EncodingConvert converter;
    const int writer = codePage == codepage::kUsAscii ? codepage::kLatin1 : codePage;
    if (!converter.EncConvertText(writer, m_body.text(), written, quiet) || converter.hadInvalidInput() ||
        !readsBackAs(written.view(), writer, m_body.text()))
      written.clear();
  }
  return written.empty() ? m_body : written;
}

// The parts of `bytes` read as the body of a multipart of type `type`, loaded apart so that nothing of this
// message changes; none when no boundary line divides them. Nothing, after a log line, when the load refuses
// them.
std::optional<std::vector<std::unique_ptr<Email2>>> Email2::partsOfBodyAs(std::string_view type,
                                                                          ByteView bytes,
                                                                          LogBase& log) const {
  DataBuffer entity{asBytes("Content-Type: " + std::string{type} + "\r\n\r\n")};
  entity.append(bytes);
  MimeMessage2 mime;
  if (!mime.loadMimeDb(entity.view(), log))
    return log.fail("The body does not load as the multipart its new type makes it.");
  loadFromMimeTextProcessing(mime, log);
  // Each text part that names its charset keeps its bytes under that label, whatever charset the message
  // is written in.
  const std::function<void(MimeMessage2&)> keepCharsets = [&](MimeMessage2& part) {
    for (size_t i = 0; i < part.getNumParts(); ++i) {
      MimeMessage2& sub = *part.getPart(i);
      if (sub.getNumParts() == 0 && sub.getCodePage() != codepage::kNone) sub.keepOwnCharset();
      keepCharsets(sub);
    }
  };
  keepCharsets(mime);
  const std::unique_ptr<Email2> loaded =
      createFromMimeObject(makeRef<_qvEmailCommon>(), mime, true, false, log);
  if (!loaded) return log.fail("The body does not load as the multipart its new type makes it.");
  loaded->mergeRelatedEnclosures();
  std::vector<std::unique_ptr<Email2>> parts;
  for (const auto& part : loaded->m_parts) {
    parts.push_back(part->clonePart(m_common, false));
    // Signed content is written in the charset that this message gives its parts.
    parts.back()->keepSignedTrees(log);
  }
  return parts;
}

bool Email2::setHeaderFieldEx(std::string_view name, std::string_view rawValue, bool prepend, LogBase& log) {
  const std::optional<std::string_view> checkedName = fieldNameAsGiven(name, log);
  if (!checkedName) return false;
  name = *checkedName;
  if (name.empty()) return false;
  const std::optional<std::string> line = fieldValueAsGiven(rawValue, name, log);
  if (!line) return false;
  const std::string value{*line};
  const MimeHeader::Position position = prepend ? MimeHeader::Position::Front : MimeHeader::Position::End;

  if (equalsIgnoreCase(name, "Content-Transfer-Encoding")) {
    setTransferEncoding(value, log);
  } else if (equalsIgnoreCase(name, "Content-ID")) {
    setContentId(value, log);
  } else if (equalsIgnoreCase(name, "Content-Type")) {
    // A body that the new type makes an attached message is held to the depth to which the writer checks
    // its headers, as where a message is loaded or attached.
    std::string typeValue = value;
    const std::string media = lowercaseMediaType(typeValue);
    if (refusesTypeOverParts(typeValue, !m_parts.empty(), log)) return false;
    const bool becomesMessage = m_parts.empty() && isMessageMediaType(media);
    if (becomesMessage && scanAttachedMessage(m_body.view()).tooDeep)
      return log.fail(kAttachedMessagesTooDeep);
    // An empty body would be a message of nothing, which no member attaches.
    if (becomesMessage && trimmed(m_body.text()).empty()) return log.fail(kEmptyAttachedMessage);
    if (refusesBoundaryOf(typeValue, log, m_header.getMimeFieldUtf8("Content-Type").value_or("")))
      return false;
    std::vector<std::unique_ptr<Email2>> reread;
    std::optional<DataBuffer> bytes;
    if (isMultipartMediaType(media) && m_parts.empty() && !m_body.empty()) bytes = bodyBytesAsWritten(log);
    if (isMultipartMediaType(media)) {
      _qvCharset ignored;
      _qvContentType given;
      given.parse(typeValue, ignored, log);
      if (given.m_boundary.empty()) {
        // Parts are delimited by the boundary: a multipart given none gets a fresh one, as a new one does,
        // whether it holds parts yet or not. An empty one is none, and is the one replaced.
        const auto boundary = BoundaryGen::generateBoundary();
        if (!boundary) return log.fail("There is no randomness for a boundary.");
        typeValue = withParameter(typeValue, "boundary", "\"" + *boundary + "\"");
      } else if (bytes) {
        // A body that the new type makes a multipart is read again as one, as it is when loaded, so that it
        // is written as a reader takes it: its parts with their bytes, a digest's messages to the limit.
        std::optional<std::vector<std::unique_ptr<Email2>>> parts =
            partsOfBodyAs(typeValue, bytes->view(), log);
        if (!parts) return false;
        reread = std::move(*parts);
      }
    }
    // A digest carries each of its untyped parts as a message.
    if (media == "multipart/digest") {
      for (const auto& part : m_parts.empty() ? reread : m_parts) {
        if (part->attachedMessageTooDeep(true)) return log.fail(kAttachedMessagesTooDeep);
      }
    }
    if (!m_header.replaceMimeField(name, typeValue, {.position = position}, log)) return false;
    // A field that names no type that can be read stands as it was given, as a loaded one stands as it came:
    // written from what was read, it would say only its type and lose its parameters.
    m_typeAsReceived = !trimmed(typeValue).empty() && !isReadableMediaType(media);
    const bool becameMultipart = !reread.empty();
    if (becameMultipart) {
      m_parts = std::move(reread);
      m_body.clear();
      m_keepsOwnCharset = false;
    } else if (bytes) {
      // A body that came as text and that the new type makes a multipart without parts is no text in a
      // charset: it keeps the bytes that came, as a loaded multipart that its boundary does not divide does.
      if (std::optional<DataBuffer> came = bodyBytesAsTheyCame(log)) {
        m_body = std::move(*came);
        m_receivedBytes.clear();
      }
    }
    // An attached message goes as lines, and so do parts: no other encoding may carry them (RFC 2046,
    // sections 5.1 and 5.2.1).
    if ((becomesMessage || becameMultipart) && (equalsIgnoreCase(m_transferEncoding, "base64") ||
                                                equalsIgnoreCase(m_transferEncoding, "quoted-printable")))
      removeHeaderField("Content-Transfer-Encoding", log);
    // The caller's field says whether the text is flowed, as a received one does: no format is added to it.
    _qvCharset charset;
    m_contentType.parseReceived(typeValue, charset, log);
    m_contentType.m_name = heldName(m_contentType.m_name, log);
    if (m_common && m_common->m_charset.getCodePage() == 0) m_common->m_charset = charset;
    readHeldUsAsciiAsText(log);
  } else if (equalsIgnoreCase(name, "Date")) {
    setDate(value, log);
  } else if (equalsIgnoreCase(name, "From")) {
    if (trimmed(value).empty()) return m_header.replaceMimeField("From", value, {.allowEmpty = true}, log);
    // As the From member sets it, so that a pattern standing for the sender is kept for the merge.
    return setFrom(value, log);
  } else if (equalsIgnoreCase(name, "To") || equalsIgnoreCase(name, "Cc")) {
    // Read as the setters read an address, each entry one mailbox, and written as read: the field and the
    // recipients that the envelope and every copy of the message take from it. A group stays a group.
    const bool isTo = equalsIgnoreCase(name, "To");
    std::optional<std::vector<_qvEmailAddress>> list = readMailboxList(value, log);
    if (!list) return false;
    if (_qvEmailAddress::holdsGroup(value)) {
      const std::string field = _qvEmailAddress::emitGroupsAsMimeField(value, recipientEmitOptions(), log);
      if (!m_header.replaceMimeField(name, field, {.position = position, .allowEmpty = true}, log))
        return false;
      (isTo ? m_to : m_cc) = std::move(*list);
      (isTo ? m_toFieldStale : m_ccFieldStale) = false;
    } else {
      if (!m_header.replaceMimeField(name, "", {.position = position, .allowEmpty = true}, log)) return false;
      (isTo ? m_to : m_cc) = std::move(*list);
      (isTo ? m_toFieldStale : m_ccFieldStale) = true;
    }
  } else if (equalsIgnoreCase(name, "Bcc")) {
    // Blind copies are recipients alone: the list takes them, as AddBcc reads them, and no field shows them.
    std::optional<std::vector<_qvEmailAddress>> list = readMailboxList(value, log);
    if (!list) return false;
    m_bcc = std::move(*list);
    m_header.removeMimeField("Bcc", true);
  } else if (equalsIgnoreCase(name, "Reply-To")) {
    return setReplyTo(value, log);
  } else if (equalsIgnoreCase(name, "Return-Path") && !trimmed(value).empty()) {
    const std::optional<std::string> path = returnPathAsRead(value, log);
    if (!path) return false;
    return m_header.replaceMimeField(name, *path, {.position = position, .allowEmpty = true}, log);
  } else if (equalsIgnoreCase(name, "QVX-Bounce-Address") && !trimmed(value).empty()) {
    const std::optional<std::string> bounce = readBounceAddress(value, log);
    if (!bounce) return false;
    if (!m_header.replaceMimeField(name, *bounce, {.position = position, .allowEmpty = true}, log))
      return false;
    forgetBrokenAddress(name);
  } else if (holdsMailboxes(name) && !trimmed(value).empty()) {
    // Read as the setters read an address and written as read; a field of one mailbox takes one.
    std::optional<std::string> field = readAddressField(name, value, log);
    if (!field) return false;
    if (!m_header.replaceMimeField(name, *field, {.position = position, .allowEmpty = true}, log))
      return false;
    // The field is the caller's now, whatever text a load kept beside it.
    forgetBrokenAddress(name);
  } else {
    if (!m_header.replaceMimeField(name, value, {.position = position, .allowEmpty = true}, log))
      return false;
    forgetBrokenAddress(name);
  }
  return true;
}

bool Email2::addHeaderFieldEx(std::string_view name, std::string_view givenValue, bool prepend,
                              LogBase& log) {
  const std::optional<std::string_view> checkedName = fieldNameAsGiven(name, log);
  if (!checkedName) return false;
  name = *checkedName;
  if (name.empty()) return false;
  const std::optional<std::string> line = fieldValueAsGiven(givenValue, name, log);
  if (!line) return false;
  const std::string_view rawValue = *line;
  // Unlike the setter, an added From is always an address, even without an '@'.
  if (equalsIgnoreCase(name, "From")) return setFrom(withoutLineBreaks(rawValue), log);
  // An added To or Cc adds to its list, from which the one field is written.
  if (equalsIgnoreCase(name, "To") || equalsIgnoreCase(name, "Cc")) {
    const bool isTo = equalsIgnoreCase(name, "To");
    std::optional<std::vector<_qvEmailAddress>> list = readMailboxList(withoutLineBreaks(rawValue), log);
    if (!list) return false;
    std::vector<_qvEmailAddress>& recipients = isTo ? m_to : m_cc;
    recipients.insert(recipients.end(), list->begin(), list->end());
    recipientsAdded(isTo ? 1 : 2, *list, log);
    return true;
  }
  if (equalsIgnoreCase(name, "Bcc")) {
    std::optional<std::vector<_qvEmailAddress>> list = readMailboxList(withoutLineBreaks(rawValue), log);
    if (!list) return false;
    m_bcc.insert(m_bcc.end(), list->begin(), list->end());
    return true;
  }
  for (const std::string_view typed : {"Content-Transfer-Encoding", "Content-ID", "Date", "Reply-To",
                                       "Content-Type", "QVX-Bounce-Address"}) {
    if (equalsIgnoreCase(name, typed)) return setHeaderFieldEx(name, rawValue, prepend, log);
  }
  // A part holds one field of each of its content fields: one added again replaces the one there.
  if (isOneOnlyContentField(name) && m_header.hasField(name))
    return setHeaderFieldEx(name, rawValue, prepend, log);
  const MimeHeader::Position position = prepend ? MimeHeader::Position::Front : MimeHeader::Position::End;
  // A field of addresses is read as the setters read one and written as read.
  if (equalsIgnoreCase(name, "Return-Path") && !trimmed(rawValue).empty()) {
    const std::optional<std::string> path = returnPathAsRead(withoutLineBreaks(rawValue), log);
    if (!path) return false;
    return m_header.addMimeField(name, *path, position, log);
  }
  if (holdsMailboxes(name) && !trimmed(rawValue).empty()) {
    const std::optional<std::string> field = readAddressField(name, withoutLineBreaks(rawValue), log);
    if (!field) return false;
    return m_header.addMimeField(name, *field, position, log);
  }
  return m_header.addMimeField(name, withoutLineBreaks(rawValue), position, log);
}

bool Email2::addHeaderFieldInCharset(std::string_view name, std::string_view value, bool prepend,
                                     LogBase& log) {
  const std::optional<_qvCharset> before =
      m_common ? std::optional<_qvCharset>{m_common->m_charset} : std::nullopt;
  chooseCharsetIfNecessary(value, log);
  if (addHeaderFieldEx(name, value, prepend, log)) return true;
  if (before) m_common->m_charset = *before;
  return false;
}

bool Email2::removeHeaderField(std::string_view name, LogBase& log) {
  if (name.empty()) return true;
  if (equalsIgnoreCase(name, "content-type") && refusesTypeOverParts("", !m_parts.empty(), log)) return false;
  const std::string own{name};
  m_header.removeMimeField(own, true);
  if (equalsIgnoreCase(own, "to")) {
    m_to.clear();
    m_toFieldStale = false;
  } else if (equalsIgnoreCase(own, "cc")) {
    m_cc.clear();
    m_ccFieldStale = false;
  } else if (equalsIgnoreCase(own, "content-type")) {
    m_contentType.clear();
    m_typeAsReceived = false;
  } else if (equalsIgnoreCase(own, "content-disposition")) {
    m_disposition.clear();
    m_filename.clear();
  } else if (equalsIgnoreCase(own, "content-transfer-encoding")) {
    m_transferEncoding.clear();
  } else if (equalsIgnoreCase(own, "content-id")) {
    m_contentId.clear();
  } else if (equalsIgnoreCase(own, "from")) {
    m_from = {};
  }
  forgetBrokenAddress(own);
  return true;
}

// The name is read as the getters and AddHeaderField read it, without the blanks around it.
bool Email2::removeCallersHeaderField(std::string_view name, LogBase& log) {
  const std::string_view given = trimmed(name);
  if (!equalsIgnoreCase(given, "content-type") && !equalsIgnoreCase(given, "content-transfer-encoding"))
    return removeHeaderField(given, log);
  // The header is read as GetMime writes it once the field is gone, from a copy.
  LogNull quiet{log};
  const std::unique_ptr<Email2> copy = clone_v3(true, quiet);
  if (!copy) return log.fail("The message could not be copied to see what its writers put out.");
  if (!copy->removeHeaderField(given, log)) return false;
  const std::optional<std::string> written = copy->getHeaderText(quiet);
  const bool writtenAgain = written && std::ranges::any_of(splitLines(*written), [&](std::string_view line) {
                              const size_t colon = line.find(':');
                              return colon != line.npos &&
                                     equalsIgnoreCase(trimmed(line.substr(0, colon)), given) &&
                                     !line.starts_with(' ') && !line.starts_with('\t');
                            });
  if (writtenAgain) {
    log.logData("field", given);
    log.logError(
        "The body is written under this field, which tells readers how to read it (its charset, its 8-bit "
        "bytes or its encoding); the field was not removed.");
    return false;
  }
  return removeHeaderField(given, log);
}

void Email2::setContentTypeParams(const ContentTypeParams& params, LogBase& log) {
  m_typeAsReceived = false;
  const std::string type{trimmed(params.contentType).empty()
                             ? (m_contentType.m_mediaType.empty() ? "text/plain" : m_contentType.m_mediaType)
                             : std::string{params.contentType}};
  // A name given is held as the field reads it, decoded once, as a received one is.
  const std::string name{heldName(trimmed(params.name), log)}, protocol{trimmed(params.protocol)},
      micalg{trimmed(params.micalg)};
  const std::string boundary{trimmed(params.boundary)}, smimeType{trimmed(params.smimeType)};

  // A type given with parameters is read as a field's value is, so that the part is of its media type and
  // no parameter is written twice; the parameters given apart take the place of those in the text.
  _qvCharset typeCharset;
  m_contentType.parse(type, typeCharset, log);
  m_contentType.m_name = heldName(m_contentType.m_name, log);
  const std::string& media = m_contentType.m_mediaType;
  if (params.codePage != 0 && m_common &&
      (media.starts_with("text") || containsSubstring(media, "multipart/signed") ||
       media.starts_with("message"))) {
    m_common->m_charset.setByCodePage(params.codePage);
  }
  for (auto [member, value] : {std::pair{&_qvContentType::m_name, &name},
                               {&_qvContentType::m_protocol, &protocol},
                               {&_qvContentType::m_micalg, &micalg},
                               {&_qvContentType::m_smimeType, &smimeType},
                               {&_qvContentType::m_boundary, &boundary}}) {
    if (!value->empty()) m_contentType.*member = *value;
  }
  // Bytes that the type says a charset wrote are written as they are, under that label.
  if (params.codePage == 0 && typeCharset.getCodePage() != 0) {
    keepOwnCharset(typeCharset.getCodePage(), log);
    return;
  }
  refreshContentTypeHeader(log);
}

void Email2::setAttachmentCodePage(int codePage, LogBase& log) {
  m_attachmentCodePage = codePage;
  if (!m_typeAsReceived) return refreshContentTypeHeader(log);
  _qvCharset named;
  if (named.setByName(m_header.getSubFieldUtf8("Content-Type", "charset").value_or("")) &&
      named.getCodePage() == codePage)
    return;
  const std::string label{CharsetNaming::labelFor(codePage, m_body.view(), m_bodyLead)};
  if (codePage == codepage::kNone || label.empty()) return;
  const std::string field{m_header.getMimeFieldUtf8("Content-Type").value_or("")};
  m_header.replaceMimeFieldUtf8("Content-Type", withCharsetParameter(field, label), log);
}

void Email2::refreshContentTypeHeader(LogBase& log) {
  // A field whose type could not be read is kept as it came: written from what was read, it would lose the
  // type, or say only its parameters. Over text that goes in a charset, not in the bytes that came, it takes
  // that charset's label, as text/plain would (writeContentType).
  if (m_typeAsReceived && m_common && m_common->m_charset.getCodePage() != codepage::kNone &&
      isOwnTextBody(log) && m_parts.empty() && !textAsReceived(log))
    return writeContentType({}, log, CharsetNaming::labelFor(m_common->m_charset.getCodePage(), {}));
  // Bytes held in a charset of their own, written again (not as they came), take the label of that charset.
  if (m_typeAsReceived && m_keepsOwnCharset && m_parts.empty() && m_attachmentCodePage != codepage::kNone &&
      !textAsReceived(log))
    return writeContentType({}, log,
                            CharsetNaming::labelFor(m_attachmentCodePage, m_body.view(), m_bodyLead));
  if (contentType().empty() || m_typeAsReceived) return;
  const bool ownLabel = m_keepsOwnCharset ||
                        (beginsWithIgnoreCase(contentType(), "text/") &&
                         (isStrictAttachment(log) || (writtenAsHeldBytes(log) && !commonLabelReadsBytes())));
  const auto written = [&](_qvContentType type, int attachmentCodePage, const _qvCharset& common) {
    if (!ownLabel) return type.write(common, {.defaultToUsAscii = true, .restrictCharset = true});
    // Bytes held as they are take no format of their own, but keep the one that their field named: it says
    // how a reader reflows them.
    if (!type.m_formatAsReceived) type.m_formatFlowed = false;
    _qvCharset charset;
    charset.setByCodePage(attachmentCodePage);
    // Bytes held under a label that names no charset known here keep that label: no other reads them. One
    // that is no token (a blank or a quote in it, as some mailers send) is kept too, quoted.
    std::string unknown = attachmentCodePage == codepage::kNone ? labelNotKnownHere() : std::string{};
    if (attachmentCodePage == codepage::kNone && unknown.empty()) {
      const std::optional<std::string> name = m_header.getSubFieldUtf8("Content-Type", "charset");
      if (name && !trimmed(*name).empty() && _qvCharset{*name}.getCodePage() == codepage::kNone)
        unknown = toQuotedString(*name);
    }
    return type.write(charset, {.charsetName = attachmentCodePage == codepage::kNone
                                                   ? std::string_view{unknown}
                                                   : CharsetNaming::labelFor(attachmentCodePage,
                                                                             m_body.view(), m_bodyLead)});
  };
  const MimeField* field = m_header.findMimeField("Content-Type");
  const bool fieldAsReceived = field && field->isAsReceived();
  _qvContentType received;
  _qvCharset charset;
  LogNull quiet{log};
  if (fieldAsReceived) received.parseReceived(field->value(), charset, quiet);
  // A received part that is no text leaf (a message, a multipart, data) holds no text in the message's
  // charset: it is given no charset that it did not come with.
  const bool textLeaf = m_parts.empty() && beginsWithIgnoreCase(contentType(), "text/");
  const bool takesCommon =
      m_common && !(fieldAsReceived && !textLeaf && charset.getCodePage() == codepage::kNone);
  const std::string value =
      written(m_contentType, m_attachmentCodePage, takesCommon ? m_common->m_charset : _qvCharset{});
  // A received field that says what the part now says is written as it came, with its own order, quoting
  // and folds, and any parameter that it names twice, as every reader was given it. One with a comment
  // beside its type is written again, so that the readers that take no comment there find the type. Under a
  // signature in the header one that names its boundary twice goes as it came too, which the signature
  // covers, while a writer finds the signature still standing over it.
  if (fieldAsReceived) {
    const std::string_view text = field->value();
    const bool typeFirst = equalsIgnoreCase(trimmed(text.substr(0, text.find(';'))), received.m_mediaType);
    // Received text left alone goes out in the bytes that came, whatever charset the message or its
    // siblings name, so its field is kept where it differs from the part's only in that charset.
    const bool sameBytes = !ownLabel && m_common && textAsReceived(log).has_value();
    // A label that names a charset only as this reader reads it (blank, charset*=utf-8'', a name of one
    // letter) names none to any other reader: it stands over the bytes that came, but text written since in
    // a charset goes under that charset's label, as a new body's does.
    const std::optional<std::string> label = m_header.getSubFieldUtf8("Content-Type", "charset");
    const bool labelSaysNothing = textLeaf && !ownLabel && label && _qvCharset::labelReadOnlyHere(*label);
    if (labelSaysNothing && !sameBytes) return writeContentType(value, log);
    const bool asReceived = m_headerUnderSignature && HeaderSignatureOverScope::standsOver()
                                ? writesAsReceivedUnderSignature(text)
                                : writesAsReceived(text);
    if (typeFirst && asReceived &&
        (written(received, charset.getCodePage(), charset) == value ||
         (sameBytes && written(received, m_attachmentCodePage, m_common->m_charset) == value)))
      return;
  }
  writeContentType(value, log);
}

// A setter or a writer changes what it names: the field as it stands keeps its other parameters, their
// comments and RFC 2231 pieces, as every reader read them.
void Email2::writeContentType(std::string_view value, LogBase& log, std::string_view label) {
  const MimeField* field = m_header.findMimeField("Content-Type");
  // One whose type could not be read stands as it came: of what is written, its charset parameter alone
  // takes the label that the text now goes under, where it names another charset, or one that only this
  // reader reads (blank, a name of one letter), which names none to the others.
  if (field && m_typeAsReceived) {
    const std::string named{m_header.getSubFieldUtf8("Content-Type", "charset").value_or("")};
    _qvCharset charset;
    if (label.empty() || (!_qvCharset::labelReadOnlyHere(named) && charset.setByName(named) &&
                          charset.getCodePage() == _qvCharset{label}.getCodePage()))
      return;
    m_header.replaceMimeFieldUtf8("Content-Type", withCharsetParameter(field->value(), label), log);
    return;
  }
  const bool edits = field && isUtf8Text(field->value());
  m_header.replaceMimeFieldUtf8("Content-Type",
                                edits ? editedContentType(field->value(), value) : std::string{value}, log);
}

// Text that the writers put out as the bytes it holds, not converted into the message's charset: an
// attachment in the writers' sense (an inline part with a file name among them).
bool Email2::writtenAsHeldBytes(LogBase& log) const {
  LogNull quiet{log};
  return m_parts.empty() && beginsWithIgnoreCase(contentType(), "text/") && isEmailAttachment(false, quiet);
}

// Whether the label of the message's charset reads the bytes held as what they are: its charset is the one
// that the part names for them, if any, and they are all text in it (us-ascii, the default, reads 7-bit bytes
// alone).
// A single-byte charset reads any bytes, but bytes that show a charset of their own (`codePageShownBy`)
// are text in that one, and not in another.
bool Email2::commonLabelReadsBytes() const {
  const int common = m_common ? m_common->m_charset.getCodePage() : codepage::kNone;
  const int page = common == codepage::kNone ? codepage::kUsAscii : common;
  if (m_attachmentCodePage != codepage::kNone && m_attachmentCodePage != page) return false;
  return labelReadsBytes(page, m_body.view());
}

// A text part made from a file or from a caller's bytes names the charset that the bytes show, as a label
// would that came with them; bytes that show none stay under the message's label where it reads them, or
// under none.
void Email2::labelMadeFromBytes(LogBase& log) {
  if (m_keepsOwnCharset || m_attachmentCodePage != codepage::kNone || !m_parts.empty() ||
      !beginsWithIgnoreCase(contentType(), "text/"))
    return;
  if (const int shown = codePageShownBy(m_body.view()); shown != codepage::kNone)
    setAttachmentCodePage(shown, log);
}

// A text leaf whose body is a caller's bytes, held as they came, is written as they are: under the message's
// label where it reads them (us-ascii by default), else under the charset that they show, else under none.
// ASCII that the label reads is the same text in it, and is written as any text is.
void Email2::labelGivenBytes(LogBase& log) {
  if (!m_parts.empty() || !beginsWithIgnoreCase(contentType(), "text/")) return;
  if (is7bit(m_body.text()) && commonLabelReadsBytes()) return;
  const int common = m_common ? m_common->m_charset.getCodePage() : codepage::kNone;
  keepOwnCharset(labelForBytes(common == codepage::kNone ? codepage::kUsAscii : common, m_body.view()), log);
}

void Email2::setDisposition(std::string_view disposition, LogBase& log) {
  // Parameters given with the type take the place of those of their names, a file name given that of the
  // name held in every form, so that the field names one file, the one that the getter reads.
  if (parameterPieces(disposition).size() > 1) {
    const std::optional<std::string> field{m_header.getMimeFieldUtf8("Content-Disposition")};
    writeDisposition(dispositionOverField(field.value_or(m_disposition), disposition, log), log);
    return;
  }
  // A file name given in the pieces of RFC 2231 stays in them, with its plain form where it has one too:
  // readers differ on which of the two they take, and each keeps its reading. Another is held decoded, and
  // the field decodes what it is given.
  const bool inPieces =
      !extendedPiecesOf(m_header.getMimeFieldUtf8("Content-Disposition").value_or(""), "filename").empty();
  const std::string name = asGivenAgain(m_filename);
  setDispositionAndFilename(disposition, inPieces ? std::nullopt : std::optional<std::string_view>{name},
                            log);
}

std::optional<std::string_view> Email2::headerText(std::string_view text, std::string_view field,
                                                   LogBase& log) {
  const auto line = headerLineValue(text);
  if (!line) {
    log.logData("field", field);
    log.logError("The text of the header field holds a CR or LF, which would start a field of its own.");
  }
  return line;
}

// The file name is quoted and escaped (RFC 2045, section 5.1). A field that stands keeps the parameters
// that are not set here as they stood, and its file name as it came where `filename` gives none.
bool Email2::setDispositionAndFilename(std::string_view disposition, std::optional<std::string_view> filename,
                                       LogBase& log) {
  const auto name = headerText(filename.value_or(""), "Content-Disposition", log);
  if (!name) return false;
  std::string value{trimmed(disposition)};
  // A name of blanks alone names no file, as the loader reads one (`filename=""` names none either).
  const std::string ownName{trimmed(*name).empty() ? std::string_view{} : *name};
  // A field that names a file names its type too, which readers take first.
  if (value.empty() && !ownName.empty()) value = "attachment";
  const bool wasAttachment = equalsIgnoreCase(m_disposition, "attachment");
  const bool wasHeldBytes = writtenAsHeldBytes(log);
  const std::optional<std::string> field{m_header.getMimeFieldUtf8("Content-Disposition")};
  m_disposition = value;
  if (field && !trimmed(*field).empty() && !value.empty()) {
    const std::string written = ownName.empty() ? std::string{} : toQuotedString(ownName);
    value =
        editedDisposition(*field, value, filename ? std::optional<std::string_view>{written} : std::nullopt);
  } else if (!ownName.empty()) {
    value += "; filename=" + toQuotedString(ownName);
  }
  // The name is held as the field reads it, decoded once, as a loaded one is.
  if (filename) m_filename = heldName(ownName, log);
  m_header.replaceMimeFieldUtf8("Content-Disposition", value, log);
  // Text held as an attachment's bytes is labelled otherwise than a body: the type says what the writers
  // will write from now on.
  if (wasAttachment != equalsIgnoreCase(m_disposition, "attachment") ||
      wasHeldBytes != writtenAsHeldBytes(log))
    refreshContentTypeHeader(log);
  return true;
}

void Email2::setDispositionField(std::string_view value, LogBase& log) {
  if (trimmed(value).empty()) {
    // An empty field names no type and no file, as a reload of it reads it.
    m_filename.clear();
    writeDisposition({.field = std::string{}, .filename = std::nullopt}, log);
    return;
  }
  // The field is the whole field: one that names no file leaves none held either.
  const GivenDisposition given = dispositionOverField("", value, log);
  if (!given.filename) m_filename.clear();
  writeDisposition(given, log);
}

void Email2::writeDisposition(const GivenDisposition& given, LogBase& log) {
  const bool wasAttachment = equalsIgnoreCase(m_disposition, "attachment");
  const bool wasHeldBytes = writtenAsHeldBytes(log);
  m_disposition = dispositionTypeOf(given.field);
  // The name is held as the field reads it, decoded once, as a loaded one is.
  if (given.filename) m_filename = heldName(*given.filename, log);
  m_header.replaceMimeFieldUtf8("Content-Disposition", given.field, log);
  // `filename=""` names no file: nor does the Content-Type then, whose name every reader would take.
  if (given.filename && given.filename->empty() && !m_contentType.m_name.empty()) {
    m_contentType.m_name.clear();
    if (const std::optional<std::string> type{m_header.getMimeFieldUtf8("Content-Type")})
      m_header.replaceMimeFieldUtf8("Content-Type", withoutParameter(*type, "name", false), log);
  }
  if (wasAttachment != equalsIgnoreCase(m_disposition, "attachment") ||
      wasHeldBytes != writtenAsHeldBytes(log))
    refreshContentTypeHeader(log);
}

bool Email2::setFilename(std::string_view filename, LogBase& log) {
  return setDispositionAndFilename(std::string{m_disposition}, filename, log);
}

void Email2::setTransferEncoding(std::string_view encoding, LogBase& log) {
  // The field as given, the part's encoding as its token, which every check of it compares.
  m_transferEncoding = transferEncodingWord(encoding);
  m_header.replaceMimeFieldUtf8("Content-Transfer-Encoding", trimmed(encoding), log);
}

void Email2::setContentId(std::string_view contentId, LogBase& log) {
  m_contentId = withoutLineBreaks(trimmed(contentId));
  m_header.replaceMimeFieldUtf8("Content-ID", m_contentId, log);
}

bool Email2::generateContentId(LogBase& log) {
  const auto uuid = QuorvanUuid::generateRandomUuid();
  if (!uuid) return log.fail("There is no randomness for a Content-ID.");
  const std::string id = "<CID-" + *uuid + "@" + hostPart() + ">";
  if (log.isVerbose()) log.logData("generatedContentId", id);
  setContentId(id, log);
  return true;
}

bool Email2::generateMessageId(LogBase& log) {
  const std::optional<std::string> id = newMessageId(log);
  if (!id) return false;
  setMessageId(*id, log);
  return true;
}

std::optional<std::string> Email2::newMessageId(LogBase& log) {
  uint8_t bytes[20];
  if (!QuorvanRand::randomBytes(bytes) && !QuorvanRand::randomBytes(bytes)) {
    return log.fail("Failed to generate random bytes for email Message-ID");
  }
  if (std::ranges::all_of(bytes, [](uint8_t b) { return b == 0; }) && !QuorvanRand::randomBytes(bytes)) {
    return log.fail("Failed to generate random bytes for email Message-ID.");
  }
  return "<" + toHex(bytes) + "@" + std::string{trimmed(hostPart())} + ">";
}

void Email2::setMessageId(std::string_view id, LogBase& log) {
  m_header.replaceMimeFieldUtf8("Message-ID", id, log);
}

bool Email2::placeMessageId(std::string_view id, LogBase& log) {
  const HeaderSignatureCover cover{m_header};
  if (!cover.any()) {
    setMessageId(id, log);
    return true;
  }
  if (m_header.hasField("Message-ID")) {
    if (cover.coversOneNamed("Message-ID")) {
      log.logInfo("A signature in the header covers the e-mail's Message-ID, which is kept as signed.");
      return false;
    }
    setMessageId(id, log);
    return true;
  }
  if (cover.lists("Message-ID")) {
    log.logInfo(
        "A signature in the header covers a Message-ID wherever one stands, so none is added to the e-mail.");
    return false;
  }
  // A DomainKey signature without h= covers every field below it.
  return m_header.insertMimeFieldAt(cover.firstListless(), "Message-ID", id, log);
}

const QuorvanSysTime& Email2::date() const {
  const auto field = m_header.getMimeFieldUtf8("Date");
  if (!field) {
    m_dateText.reset();
    m_date = QuorvanSysTime::getCurrentGmt();
    return m_date;
  }
  if (m_dateText == *field) return m_date;
  m_dateText = std::string{*field};
  LogNull quiet;
  const auto date = _qvDateParser::parseRfc822Date(*field, quiet);
  m_date = date ? *date : QuorvanSysTime::getCurrentGmt();
  return m_date;
}

void Email2::setDate(std::string_view text, LogBase& log) {
  m_header.replaceMimeField("Date", text, {.allowEmpty = true}, log);
}

}  // namespace quorvan
