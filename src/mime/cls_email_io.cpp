// The whole message of the script's `Email` as MIME text, bytes, an EML file or the XML form.
#include "basics/cls_bin_data.h"
#include "basics/cls_string_builder.h"
#include "core/ascii.h"
#include "core/crit_sec.h"
#include "core/log_base.h"
#include "core/string_ops.h"
#include "core/utf8.h"
#include "files/fs/file_sys.h"
#include "mime/cls_email.h"
#include "mime/email2.h"
#include "mime/header_signed_body.h"
#include "mime/mime_message.h"
#include "mime/mime_text.h"
#include "runtime/method_frame.h"
#include "text/convert/charset.h"
#include "text/convert/encoding_convert.h"
#include "text/strings/text_bytes.h"

namespace quorvan {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

}  // namespace

// An EML file may be UTF-16 with its byte-order mark; the MIME inside is then 8-bit text.
DataBuffer ClsEmail::withoutByteOrderMark(ByteView bytes, LogBase& log) {
  const std::string_view text{reinterpret_cast<const char*>(bytes.data()), bytes.size()};
  if (text.starts_with(kUtf8Bom)) return DataBuffer{bytes.subspan(3)};
  const bool littleEndian = text.starts_with("\xFF\xFE");
  if (littleEndian || text.starts_with("\xFE\xFF")) {
    log.logInfo("Converting from unicode...");
    std::u16string units;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
      units.push_back(littleEndian ? static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8)
                                   : static_cast<char16_t>(bytes[i] << 8 | bytes[i + 1]));
    XString utf8;
    utf8.appendUtf16(units);
    return DataBuffer{utf8.bytes()};
  }
  return DataBuffer{bytes};
}

// A message holding an address with CR, LF or NUL, which every send refuses, is written only where the form
// keeps the address whole, as the XML form keeps one with a line break inside it: a writer that took the
// line breaks out would give a reload the cut text, which the caller never gave, to send. The MIME writer
// refuses such a message itself.
bool ClsEmail::refuseBrokenAddress(LogBase& log) const {
  const char* member = m_email ? m_email->addressCutInXml() : nullptr;
  if (!member) return true;
  log.logError(std::string{"The e-mail's "} + member + " address holds CR, LF or NUL; nothing was written.");
  return false;
}

// A new model is installed only when it was built: a failed load leaves the object as it was.
bool ClsEmail::loadMime(ByteView bytes, LogBase& log, int unlabelledCodePage) {
  std::unique_ptr<Email2> email;
  {
    const UnlabelledTextScope unlabelled{unlabelledCodePage};
    email = Email2::createFromMimeDb(freshCommon(), bytes, true, log);
    if (unlabelled.refused()) {
      // The reading may have been refused where its log was not the caller's.
      log.logError("The MIME was refused: " + unlabelled.reason());
      email.reset();
    }
  }
  if (!install(std::move(email))) return log.fail("Failed to create email object from MIME");
  fixNesting(log);
  return true;
}

// MIME text, each part's text read as the text given.
bool ClsEmail::loadMimeText(std::string_view text, LogBase& log) {
  const std::optional<std::string> bytes = mimeTextToLoad(text, log);
  return loadMime(bytes ? asBytes(*bytes) : asBytes(text), log);
}

// A header as a text result: bytes kept as they came may make it other than UTF-8, and then each sequence
// that is not UTF-8 reads as U+FFFD, as the body getters show it; the byte results keep them.
std::string ClsEmail::shownMime(std::string mime, LogBase& log) {
  if (std::optional<std::string> utf8 = utf8TextOf(asBytes(mime))) return std::move(*utf8);
  log.logError("The MIME as written is not all text in its charset.");
  log.logData("Charset", "utf-8");
  log.logInfo("What the charset lacks in the MIME reads as U+FFFD.");
  return bytesToShownText(asBytes(mime), codepage::kUtf8).value_or(std::string{});
}

// The whole MIME as a text result: each part's text read in the charset that its own label names, an
// attached message's by its own labels, as a reader of each part takes it; text under no label as UTF-8.
std::optional<XString> ClsEmail::mimeAsText(std::string_view mime, LogBase& log) {
  std::optional<std::string> text = mimeAsShownText(mime, codepage::kUtf8, log);
  if (!text) return log.fail("The MIME as written is not all text in its charset.");
  return XString{std::move(*text)};
}

std::optional<XString> ClsEmail::GetMime() {
  MethodFrame call{*this, "GetMime"};
  if (!m_email) return call.finish(std::optional<XString>{XString{}});
  std::optional<std::string> mime;
  {
    const TextResultScope asText;
    const SignedBodyTextScope signedBody;
    mime = m_email->writtenMime(call.log());
    if (mime && signedBody.refused(call.log())) mime.reset();
  }
  if (!mime) return call.fail();
  call.log().logDataLong("mimeSize", static_cast<int64_t>(mime->size()));
  return call.finish(mimeAsText(*mime, call.log()));
}

std::optional<DataBuffer> ClsEmail::GetMimeBinary() {
  MethodFrame call{*this, "GetMimeBinary"};
  if (!m_email) return call.fail("No internal email object");
  const std::optional<std::string> mime = m_email->writtenMime(call.log(), true);
  if (!mime) return call.fail();
  return call.finish(std::optional<DataBuffer>{DataBuffer{asBytes(*mime)}});
}

bool ClsEmail::GetMimeBd(ClsBinData& out) {
  MethodFrame call{*this, "GetMimeBd"};
  if (!m_email) return call.fail("No internal email object");
  const std::optional<std::string> mime = m_email->writtenMime(call.log(), true);
  if (!mime) return call.fail();
  out.data().append(asBytes(*mime));
  return call.finish(true);
}

bool ClsEmail::SetFromMimeText(const XString& mime) {
  MethodFrame call{*this, "SetFromMimeText"};
  const std::string bytes = mimeTextToLoad(mime.view(), call.log()).value_or(std::string{mime.view()});
  if (!install(Email2::createFromMimeText(freshCommon(), bytes, true, call.log())))
    return call.fail("Failed to create email object from MIME text");
  fixNesting(call.log());
  return call.finish(true);
}

bool ClsEmail::SetFromMimeBytes(ByteView mime) {
  MethodFrame call{*this, "SetFromMimeBytes"};
  return call.finish(loadMime(mime, call.log()));
}

// The object's bytes are used up, as the caller hands them over.
bool ClsEmail::SetFromMimeBd(ClsBinData& mime) {
  MethodFrame call{*this, "SetFromMimeBd"};
  if (!loadMime(mime.data().view(), call.log())) return call.fail();
  mime.data().clear();
  return call.finish(true);
}

// A short argument without a MIME-Version field is a path; anything else is the MIME itself.
bool ClsEmail::LoadEml(const XString& pathOrMime) {
  MethodFrame call{*this, "LoadEml"};
  const std::string_view argument = pathOrMime.view();
  if (argument.size() < 1001 && !containsSubstringNoCase(argument, "MIME-Version:")) {
    call.log().logData("path", argument);
    auto bytes = FileSys::readEntireFile(argument, call.log());
    if (!bytes) return call.fail();
    return call.finish(loadMime(withoutByteOrderMark(bytes->view(), call.log()).view(), call.log()));
  }
  const DataBuffer text = withoutByteOrderMark(pathOrMime.bytes(), call.log());
  return call.finish(loadMimeText(text.text(), call.log()));
}

bool ClsEmail::SaveEml(const XString& path) {
  MethodFrame call{*this, "SaveEml"};
  if (!m_email) return call.fail("No internal email object");
  const std::string_view target = trimmed(path.view());
  if (target.empty()) return call.fail("The filename parameter is missing");
  call.log().logData("filename", target);
  const std::optional<std::string> mime = m_email->writtenMime(call.log(), true);
  if (!mime) return call.fail();
  if (!FileSys::writeEntireFile(target, asBytes(*mime), call.log()))
    return call.fail("Failed to create EML file.");
  return call.finish(true);
}

std::optional<std::string> ClsEmail::xmlForm(bool emitDeclaration, LogBase& log) const {
  CritSecExitor lock{*this};
  if (!m_email) return std::string{};
  if (!refuseBrokenAddress(log)) return std::nullopt;
  // The form has no place for the request, the private key, the recipients' certificates or the algorithm
  // choices: a message read back from it would go out unsigned and in the clear.
  if (securedWhenSent()) {
    log.logError(
        "An e-mail that is to be sent signed or encrypted has no XML form: it would be read back without "
        "SendSigned, SendEncrypted and their certificates, and sent in the clear.");
    return std::nullopt;
  }
  // Written from a copy, as the MIME writers are, so that the e-mail keeps its transfer encodings.
  return m_email->storingCopy(log)->getXml(emitDeclaration, m_replacePatterns, log);
}

std::optional<XString> ClsEmail::GetXml() {
  MethodFrame call{*this, "GetXml"};
  if (!m_email) return call.fail("No internal email object");
  std::optional<std::string> xml = xmlForm(true, call.log());
  if (!xml) return call.fail();
  return call.finish(std::optional<XString>{std::move(*xml)});
}

// A document with replace patterns brings them, in place of the object's; one without leaves them be.
bool ClsEmail::installFromXml(std::string_view xml, LogBase& log) {
  std::optional<Email2::ReplacePairs> patterns;
  if (!install(Email2::createFromXml(freshCommon(), xml, patterns, log)))
    return log.fail("Failed to create email object from XML");
  if (patterns) m_replacePatterns = std::move(*patterns);
  return true;
}

Ref<ClsEmail> ClsEmail::createFromXmlNode(const TreeNode& message, const Ref<SystemCerts>& certs,
                                          LogBase& log) {
  Ref<_qvEmailCommon> common = makeRef<_qvEmailCommon>();
  common->m_certs = certs;
  std::optional<Email2::ReplacePairs> patterns;
  auto email = Email2::createFromXmlNode(common, message, true, patterns, log);
  if (!email) return nullptr;
  Ref<ClsEmail> object{new ClsEmail{certs, std::move(email)}};
  if (patterns) object->m_replacePatterns = std::move(*patterns);
  return object;
}

bool ClsEmail::SetFromXmlText(const XString& xml) {
  MethodFrame call{*this, "SetFromXmlText"};
  return call.finish(installFromXml(xml, call.log()));
}

bool ClsEmail::LoadXml(const XString& path) {
  MethodFrame call{*this, "LoadXml"};
  const std::optional<std::string> text = MimeMessage2::readXmlFormFile(path.view(), call.log());
  if (!text) return call.fail();
  return call.finish(installFromXml(*text, call.log()));
}

bool ClsEmail::SaveXml(const XString& path) {
  MethodFrame call{*this, "SaveXml"};
  if (!m_email) return call.fail("No internal email object");
  const std::string_view target = trimmed(path.view());
  if (target.empty()) return call.fail("The filename parameter is missing");
  const std::optional<std::string> xml = xmlForm(true, call.log());
  if (!xml) return call.fail();
  return call.finish(FileSys::writeEntireFile(target, asBytes(*xml), call.log()));
}

void ClsEmail::Clear() {
  LightFrame call{*this, "Clear"};
  install(Email2::createEmail(freshCommon(), call.log()));
}

Ref<ClsEmail> ClsEmail::Clone() {
  MethodFrame call{*this, "Clone"};
  if (!m_email) return call.fail("No internal email object");
  Ref<ClsEmail> copy = copyOf(call.log());
  if (!copy) return call.fail();
  return call.finish(copy);
}

Ref<ClsEmail> ClsEmail::copyOf(LogBase& log) const {
  CritSecExitor lock{*this};
  if (!m_email) return nullptr;
  Ref<ClsEmail> copy = createNewCls(m_email->clone_v3(false, log));
  if (!copy) return nullptr;
  // The copy keeps the keys and every algorithm choice, PSS and OAEP included.
  copy->m_certs = m_certs;
  copy->m_email->common()->m_certs = m_certs;
  copySecuringChoicesTo(*copy);
  copy->m_unpackUseRelPaths = m_unpackUseRelPaths.load();
  copy->m_prependHeaders = m_prependHeaders;
  copy->m_replacePatterns = m_replacePatterns;
  copy->put_VerboseLogging(get_VerboseLogging());
  return copy;
}

void ClsEmail::copySecuringChoicesTo(ClsEmail& other) const {
  other.m_cipher = m_cipher;
  other.m_keyLength = m_keyLength;
  other.m_signingHash = m_signingHash;
  other.m_usePss = m_usePss;
  other.m_oaepPadding = m_oaepPadding;
  other.m_oaepHash = m_oaepHash;
  other.m_oaepMgfHash = m_oaepMgfHash;
}

Ref<ClsEmail> ClsEmail::CreateReply() {
  MethodFrame call{*this, "CreateReply"};
  if (!m_email) return call.fail("No internal email object");
  auto reply = m_email->clone_v3(false, call.log());
  if (!reply) return call.fail();
  if (!reply->convertToReply(call.log())) return call.fail();
  return call.finish(createNewCls(std::move(reply)));
}

Ref<ClsEmail> ClsEmail::CreateForward() {
  MethodFrame call{*this, "CreateForward"};
  if (!m_email) return call.fail("No internal email object");
  auto forward = m_email->clone_v3(false, call.log());
  if (!forward) return call.fail();
  if (!forward->convertToForward(call.log())) return call.fail();
  return call.finish(createNewCls(std::move(forward)));
}

}  // namespace quorvan

namespace quorvan {

bool ClsEmail::SetFromMimeBytes2(ByteView mime, const XString& charset) {
  MethodFrame call{*this, "SetFromMimeBytes"};
  // A name that no converter knows reads nothing, and the e-mail stays as it was.
  if (refusesUnknownCharset(charset.view(), call.log())) return call.fail();
  _qvCharset parsed;
  if (!parsed.setByName(trimmed(charset.view()))) return call.finish(loadMime(mime, call.log()));
  // A message written whole in UTF-16 or UTF-32 is read as text in it before anything is replaced.
  if (codepage::isWide(parsed.getCodePage())) {
    const std::optional<XString> text = charsetBytesToText(charset.view(), mime, call.log());
    if (!text) return call.fail();
    return call.finish(loadMimeText(text->view(), call.log()));
  }
  // Otherwise the charset is the loader's reading of the text that names none: what a part labels for
  // itself, and every part's bytes, stay as they came.
  return call.finish(loadMime(mime, call.log(), parsed.getCodePage()));
}

bool ClsEmail::SetFromMimeSb(ClsStringBuilder& mime) {
  MethodFrame call{*this, "SetFromMimeSb"};
  return call.finish(loadMimeText(mime.view(), call.log()));
}

bool ClsEmail::GetMimeSb(ClsStringBuilder& out) {
  MethodFrame call{*this, "GetMimeSb"};
  if (!m_email) return call.fail("No internal email object");
  std::optional<std::string> mime;
  {
    const TextResultScope asText;
    const SignedBodyTextScope signedBody;
    mime = m_email->writtenMime(call.log());
    if (mime && signedBody.refused(call.log())) mime.reset();
  }
  if (!mime) return call.fail();
  std::optional<XString> text = mimeAsText(*mime, call.log());
  if (!text) return call.fail();
  out.append(text->view());
  return call.finish(true);
}

bool ClsEmail::LoadXmlString(const XString& xml) {
  MethodFrame call{*this, "LoadXmlString"};
  return call.finish(installFromXml(xml, call.log()));
}

}  // namespace quorvan
