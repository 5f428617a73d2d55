// Storing a body from its transfer encoding: bytes as they are, text converted to UTF-8.
#include <algorithm>
#include <utility>

#include "core/log_base.h"
#include "core/string_ops.h"
#include "core/utf8.h"
#include "mime/content_type.h"
#include "mime/mime_message.h"
#include "text/codecs/content_coding.h"
#include "text/codecs/uu.h"
#include "text/convert/charset_naming.h"
#include "text/convert/encoding_convert.h"

namespace quorvan {
namespace {

using namespace codepage;

bool isWideCodePage(int codePage) {
  return codePage == kUtf16Le || codePage == kUtf16Be || codePage == kUtf32Le || codePage == kUtf32Be;
}

bool isSingleByteLatin(int codePage) {
  return codePage == kUsAscii || (codePage >= kLatin1 && codePage <= kLatin9) ||
         (codePage >= 1250 && codePage <= 1258);
}

bool isUtf16(int codePage) {
  return codePage == kUtf16Le || codePage == kUtf16Be;
}
bool isUtf32(int codePage) {
  return codePage == kUtf32Le || codePage == kUtf32Be;
}
bool sameWidth(int a, int b) {
  return (isUtf16(a) && isUtf16(b)) || (isUtf32(a) && isUtf32(b));
}

// A UTF-8 sequence of Latin-1 letters: "é" read as two Latin-1 bytes.
bool hasUtf8LatinPair(std::string_view bytes) {
  for (size_t i = 0; i + 1 < bytes.size(); ++i) {
    const auto lead = static_cast<uint8_t>(bytes[i]);
    if ((lead == 0xC2 || lead == 0xC3) && static_cast<uint8_t>(bytes[i + 1]) >= 0x80) return true;
  }
  return false;
}

// Received text in Latin-1 or windows-1252 (US-ASCII is read as Latin-1 before it comes here), and text that
// names no charset, is read keeping every byte: the five bytes that windows-1252 leaves undefined are the
// control characters of the same numbers, as ISO-8859-1 has them, so that no text is lost.
DataBuffer converted(ByteView bytes, int codePage, LogBase& log, bool* hadInvalid = nullptr,
                     bool unlabelled = false) {
  DataBuffer out;
  const bool lenient = unlabelled || readsKeepingEveryByte(codePage);
  EncodingConvert converter{lenient ? keepingEveryByte() : ErrorPolicy{}};
  converter.EncConvert(codePage, kUtf8, bytes, out, log);
  if (hadInvalid) *hadInvalid = !lenient && converter.hadInvalidInput();
  return out;
}

// Whether `bytes` begin with a byte-order mark, in either order, of the width of `codePage`.
bool leadsWithMark(ByteView bytes, int codePage) {
  const std::string_view text = asText(bytes);
  if (isUtf32(codePage))
    return text.starts_with(std::string_view{"\xFF\xFE\0\0", 4}) ||
           text.starts_with(std::string_view{"\0\0\xFE\xFF", 4});
  return isUtf16(codePage) && (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF"));
}

// The state of the scopes on this thread, in one block of plain values.
struct UnlabelledTextState {
  int codePage = kNone;  // In force in the load that reads so.
  int given = kNone;     // Of the innermost scope.
  bool nextLoadReads = false;
  const UnlabelledTextScope* innermost = nullptr;
};

thread_local UnlabelledTextState unlabelledText;

// A load reads in the given code page where it was armed to; it gives the code page that it replaces.
int beginLoad() {
  UnlabelledTextState& state = unlabelledText;
  return std::exchange(state.codePage, std::exchange(state.nextLoadReads, false) ? state.given : kNone);
}

// Bytes that ASCII text of CR LF lines holds: printable characters, TAB, form feed and CR LF, no CR or LF
// alone. UTF-16 of a letter next to a CR LF across two code units (U+0D15 before U+4E0A is 15 0D 0A 4E)
// mostly holds a byte that no such text does.
bool isLineEndedAscii(std::string_view text) {
  for (size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte == '\r') {
      if (at + 1 == text.size() || text[at + 1] != '\n') return false;
      ++at;
    } else if (byte == '\n' || byte > 0x7E || (byte < 0x20 && byte != '\t' && byte != '\f')) {
      return false;
    }
  }
  return true;
}

}  // namespace

UnlabelledTextScope::UnlabelledTextScope(int codePage)
    : m_outerCodePage{std::exchange(unlabelledText.codePage, kNone)},
      m_outerGiven{std::exchange(unlabelledText.given, codePage)},
      m_outerArmed{std::exchange(unlabelledText.nextLoadReads, codePage != kNone)},
      m_outer{std::exchange(unlabelledText.innermost, this)} {}

UnlabelledTextScope::~UnlabelledTextScope() {
  UnlabelledTextState& state = unlabelledText;
  state.codePage = m_outerCodePage;
  state.given = m_outerGiven;
  state.nextLoadReads = m_outerArmed;
  state.innermost = m_outer;
}

int UnlabelledTextScope::codePage() {
  return unlabelledText.codePage;
}

int UnlabelledTextScope::given() {
  return unlabelledText.given;
}

void UnlabelledTextScope::readNextLoad() {
  unlabelledText.nextLoadReads = unlabelledText.given != kNone;
}

UnlabelledTextScope::Load::Load() : m_outer{beginLoad()} {}

UnlabelledTextScope::Load::~Load() {
  unlabelledText.codePage = m_outer;
}

void UnlabelledTextScope::refuse(std::string_view reason) {
  const UnlabelledTextScope* scope = unlabelledText.innermost;
  if (!scope || scope->m_refused) return;
  scope->m_reason.assign(reason);
  scope->m_refused = true;
}

bool UnlabelledTextScope::refused() const {
  return m_refused;
}

const std::string& UnlabelledTextScope::reason() const {
  return m_reason;
}

bool leadsWithByteOrderMark(ByteView bytes, int codePage) {
  return leadsWithMark(bytes, codePage);
}

bool readsKeepingEveryByte(int codePage) {
  return codePage == kLatin1 || codePage == kAnsi;
}

int readingCodePage(int codePage) {
  return codePage == kUsAscii ? kLatin1 : codePage;
}

bool readsAsUtf8Text(ByteView bytes, int codePage) {
  return isSingleByteLatin(codePage) && hasUtf8LatinPair(asText(bytes)) && conformsTo(kUtf8, bytes) &&
         !conformsTo(codePage, bytes);
}

void MimeMessage2::setMimeBody(ByteView data, const _qvCharset& charset, bool isText, LogBase& log) {
  const Edit edit;
  setBodyBytes(data);
  int codePage = charset.getCodePage();
  if (!isText || codePage == kUtf8) return;

  const std::string_view text = asText(data);
  const bool isAscii = is7bit(text);
  const bool unlabelled = codePage == kNone;
  if (unlabelled && UnlabelledTextScope::codePage() != kNone) return readUnlabelledText(log);
  if (unlabelled) {
    // Without a charset, text that is valid UTF-8 is taken as such.
    if (isAscii || conformsTo(kUtf8, data)) return;
    codePage = kLatin1;
  }
  // In the stateful charsets, seven-bit bytes shift to other characters.
  if (isAscii && !isStateful(codePage) && !isWideCodePage(codePage)) return;

  if (readsAsUtf8Text(data, codePage)) {
    // The label is what the bytes stand under, us-ascii though they are read as Latin-1.
    m_utf8ReadUnder = m_charset.getCodePage();
    return;
  }
  convertBodyToUtf8(codePage, log, unlabelled);
}

void MimeMessage2::readUnlabelledText(LogBase& log) {
  const Edit edit;
  // Without a charset, text that is valid UTF-8 is taken as such, and other text as Latin-1, whatever its
  // transfer encoding. A NUL says that the bytes are no text, and they are kept as they are.
  const std::string_view text = m_body.text();
  if (const int given = UnlabelledTextScope::codePage(); given != kNone) {
    // The charset that the reader gives for such text, in which seven-bit bytes may shift too.
    if (containsChar(text, '\0')) return;
    if (given == kUtf8 || (is7bit(text) && !isStateful(given) && !isWideCodePage(given))) {
      if (given != kUtf8 || conformsTo(kUtf8, m_body.view())) return;
    } else if (conformsTo(given, m_body.view())) {
      // Read so, the text is held as if it had come in UTF-8, its bytes kept as they came. The charset's own
      // table says which bytes are text in it, as it does for a header line read in it: a byte that it
      // leaves unassigned (81 in windows-1252) is none.
      bool hadInvalid = false;
      DataBuffer utf8 = converted(m_body.view(), given, log, &hadInvalid);
      if (!hadInvalid) {
        keepReceivedAndSet(std::move(utf8), given);
        m_receivedInGivenCharset = true;
        return;
      }
    }
    // Kept as it came: whether that refuses the message is for the e-mail to say, which may take the part
    // for an attachment, whose bytes are no text.
    log.logInfo("A text part that names no charset is not text in the charset given for it.");
    log.logData("charset", CharsetNaming::codePageToCharset(given));
    m_isHeldAsReceived = true;
    m_receivedInGivenCharset = true;
    return;
  }
  if (is7bit(text) || conformsTo(kUtf8, m_body.view()) || containsChar(text, '\0')) return;
  convertBodyToUtf8(kLatin1, log, true);
}

void MimeMessage2::keepReceivedAndSet(DataBuffer utf8, int readIn) {
  const Edit edit;
  m_receivedBody = std::move(m_body);
  m_receivedCodePage = readIn;
  m_receivedUnder = m_charset.getCodePage();
  m_receivedInGivenCharset = false;
  m_body = std::move(utf8);
}

const DataBuffer* MimeMessage2::receivedBodyUnderLabel() const {
  if (m_receivedBody.empty() || m_receivedInGivenCharset) return nullptr;
  const int labelled = m_charset.getCodePage();
  // US-ASCII is read as Latin-1, and so is text under no label: 8-bit bytes that came under us-ascii go back
  // under it as they came, but us-ascii reads no 8-bit bytes that came under another label, which go in its
  // charset or not at all. Text that leads with its byte-order mark is read in the order that the mark names
  // under any label of its width.
  const bool readsSo =
      labelled == m_receivedCodePage || (labelled == kUsAscii && m_receivedUnder == kUsAscii) ||
      (m_receivedCodePage == kLatin1 && labelled == kNone) ||
      (sameWidth(labelled, m_receivedCodePage) && leadsWithMark(m_receivedBody.view(), m_receivedCodePage));
  return readsSo ? &m_receivedBody : nullptr;
}

bool MimeMessage2::keepsUtf8AsRead() const {
  if (m_utf8ReadUnder == kNone || !m_receivedBody.empty() || m_isHeldAsReceived) return false;
  // Only the label that they were read under: however the part is labelled since (a charset set, a
  // Content-Type field set or added), under another the text is written in its charset, or not at all.
  return m_charset.getCodePage() == m_utf8ReadUnder;
}

bool MimeMessage2::keepsUndefinedBytes() const {
  const DataBuffer* came = receivedBodyUnderLabel();
  return came && std::ranges::any_of(came->view(), [](uint8_t b) {
           return b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
         });
}

bool MimeMessage2::keepsByteOrderMark() const {
  const DataBuffer* came = receivedBodyUnderLabel();
  return came && leadsWithMark(came->view(), m_receivedCodePage);
}

void MimeMessage2::convertBodyToUtf8(int codePage, LogBase& log, bool unlabelled) {
  const Edit edit;
  bool hadInvalid = false;
  DataBuffer utf8 = converted(m_body.view(), codePage, log, &hadInvalid, unlabelled);
  if (!hadInvalid) return keepReceivedAndSet(std::move(utf8), codePage);
  log.logInfo("The text body is not all text in its charset, and is kept as it came.");
  log.logData("charset", CharsetNaming::codePageToCharset(codePage));
  m_isHeldAsReceived = true;
}

void MimeMessage2::setMimeBodyBase64(std::string_view text, const _qvCharset& charset, bool isText,
                                     LogBase& log) {
  const Edit edit;
  setDecodedBase64Body(ContentCoding::decodeBase64(text), charset, isText, log);
}

void MimeMessage2::setDecodedBase64Body(DataBuffer bytes, const _qvCharset& charset, bool isText,
                                        LogBase& log) {
  const Edit edit;
  LogContextExitor context{log, "setMimeBodyBase64", log.isVerbose()};
  setBodyBytes({});
  m_body = std::move(bytes);
  const int codePage = charset.getCodePage();
  if (!isText || codePage == kUtf8) return;
  if (codePage == kNone) return readUnlabelledText(log);

  // Mailers that label ASCII as UTF-16: ASCII that no UTF-16 text could be, an odd count of bytes or lines
  // that end in CR LF. Even text that holds no ASCII character can be 7-bit without a NUL in UTF-16LE (U+3042
  // is 42 30), and is read under its label, as the label's other readers read it.
  const std::string_view decoded = m_body.text();
  if (codePage == kUtf16Le && is7bit(decoded) && !containsChar(decoded, '\0') &&
      (decoded.size() % 2 != 0 || (containsSubstring(decoded, "\r\n") && isLineEndedAscii(decoded))))
    return;
  if (is7bit(decoded) && isSingleByteLatin(codePage)) return;
  convertBodyToUtf8(codePage, log);
}

void MimeMessage2::setMimeBodyQP(std::string_view text, const _qvCharset& charset, bool isText,
                                 LogBase& log) {
  const Edit edit;
  LogContextExitor context{log, "setMimeBodyQP", log.isVerbose()};
  const int codePage = charset.getCodePage();
  if (log.isVerbose()) log.logDataLong("cp", codePage);

  const auto references = isText && !isWideCodePage(codePage) ? ContentCoding::NumericReferences::Rewrite
                                                              : ContentCoding::NumericReferences::Ignore;
  setBodyBytes({});
  m_body = ContentCoding::decodeQuotedPrintable(text, references);
  if (!isText) {
    if (log.isVerbose()) log.logInfo("Set quoted-printable non-text MIME body.");
    return;
  }

  // The label says which charset the bytes are in, as it does for every transfer encoding: what the text
  // says of its charset, or bytes that another charset would read too, change nothing. A byte-order mark only
  // turns the byte order of a UTF-16 or UTF-32 label, which the conversion reads.
  if (codePage == kUtf8) return;
  if (codePage == kNone) return readUnlabelledText(log);
  if (is7bit(m_body.text()) && isSingleByteLatin(codePage)) return;
  convertBodyToUtf8(codePage, log);
}

void MimeMessage2::setMimeBodyByEncoding(ByteView data, const BodySource& source, LogBase& log) {
  const Edit edit;
  if (log.isVerbose()) {
    log.logData("encoding", source.encoding);
    log.logDataBool("isText", source.isText);
    log.logDataBool("bIsUtf8", source.utf8Input);
    log.logData("charset", source.charset.getName());
    log.logDataLong("dataLen", static_cast<int64_t>(data.size()));
  }

  const std::string_view text = asText(data);
  const std::string_view encoding = trimmed(source.encoding);
  if (equalsIgnoreCase(encoding, "base64")) {
    return setMimeBodyBase64(text, source.charset, source.isText, log);
  }
  if (equalsIgnoreCase(encoding, "quoted-printable"))
    return setMimeBodyQP(text, source.charset, source.isText, log);

  if (Uu::namesUuencode(encoding)) {
    if (auto file = Uu::uuDecodeText(text)) {
      Uu::logLinesCut(*file, log);
      setMimeBody(file->data.view(), source.charset, source.isText, log);
      setTransferEncoding("base64", log);
      return;
    }
    log.logInfo("The body labelled uuencode holds no well-formed uuencode, and is kept as it came.");
  }

  setMimeBody(data, source.utf8Input ? _qvCharset{"utf-8"} : source.charset, source.isText, log);
  if (equalsIgnoreCase(encoding, "binary") && equalsIgnoreCase(getContentType(), "message/rfc822")) {
    setTransferEncoding("8bit", log);
  }
}

void MimeMessage2::setBodyFromEncoded(std::string_view encoding, std::string_view text,
                                      const _qvCharset& charset, LogBase& log) {
  const Edit edit;
  // The decoded bytes are text only under a type that the loader reads as text; a part without one becomes
  // application/octet-stream under base64 and text/plain under quoted-printable. Other bytes are kept as
  // they are, as SetBodyFromBinary keeps them.
  const std::string rawType{m_header.getMimeFieldUtf8("Content-Type").value_or("")};
  const bool isBase64 = equalsIgnoreCase(encoding, "base64");
  const bool isText =
      isPlainTextByDefault(lowercaseMediaType(rawType)) ? !isBase64 : valueNamesTextOrXml(rawType);
  if (isBase64) {
    setMimeBodyBase64(text, charset, isText, log);
  } else if (equalsIgnoreCase(encoding, "quoted-printable")) {
    setMimeBodyQP(text, charset, isText, log);
  } else {
    // The caller's text, which the writer puts in the part's charset.
    setBody(text);
  }
  // Under every transfer encoding the decoded bytes are the caller's text: under no charset, a label says
  // when they are 8-bit UTF-8.
  markTextFromCaller();
}

void MimeMessage2::convertUuencodeToBase64(LogBase& log) {
  const Edit edit;
  if (!Uu::namesUuencode(m_transferEncoding)) return;
  auto file = Uu::uuDecodeText(m_body.text());
  if (!file) {
    log.logError("The body labelled uuencode holds no well-formed uuencode, and is kept as it came.");
    return;
  }
  Uu::logLinesCut(*file, log);
  setBodyBytes({});
  m_body = std::move(file->data);
  setTransferEncoding("base64", log);
}

}  // namespace quorvan
