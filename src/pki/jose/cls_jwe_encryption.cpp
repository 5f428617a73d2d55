/*
 * Turns text or bytes into a JWE and recovers the content of a loaded one. The Encrypt methods
 * reduce their input to bytes and meet in createJwe, which obtains the content key, settles the
 * headers, deflates if asked, encrypts and writes. The Decrypt methods meet in decryptJwe, which
 * undoes this: content key, decryption, then inflation. Both directions read m_headers and m_keys.
 * Creating a JWE drops m_loaded, so a JWE must be loaded again before the next decryption.
 */
#include "basics/cls_bin_data.h"
#include "basics/cls_string_builder.h"
#include "compress/deflate/deflate.h"
#include "core/ascii.h"
#include "pki/jose/cls_jwe.h"
#include "pki/jose/content_encryption.h"
#include "runtime/method_frame.h"

namespace quorvan {

using namespace jose;

namespace {

// 256 MiB, or 268,435,456 bytes. Deflate can shrink repetitive data about a thousandfold, so the
// size of a JWE says little about the memory its content needs; decryptJwe hands this limit to
// inflateBytes.
constexpr size_t maxInflatedSize = size_t{256} << 20;

const ContentCipher* contentCipherOf(const JweHeaders& headers, LogBase& log) {
  const std::optional<std::string> enc = headers.shared("enc");
  if (!enc) return log.fail("The enc header param is missing.");
  return ContentCipher::find(*enc, log);
}

bool isZipped(const JweHeaders& headers) {
  // Only the first three letters count, in either case: DEF, def and deflate all match, while a
  // missing zip reads as an empty string and does not.
  return beginsWithIgnoreCase(headers.shared("zip").value_or(""), "DEF");
}

// The compact form has room for the protected header alone.
void fitCompactForm(JweHeaders& headers, LogBase& log) {
  // Members of the recipient's own header would be lost in this form, so they go into the
  // protected header. That must happen before createJwe encodes it. With a recipient header
  // present, sharedProtected must be set.
  if (const Header* const own = headers.recipients.at(0)) headers.sharedProtected->overrideWith(*own);
  if (!headers.aad.empty())
    log.logInfo("Warning: AAD is ignored because the compact serialization is being used.");
  // authenticatedData is computed from these headers, so an AAD left here would be mixed into the
  // encryption although the compact text cannot tell the reader about it.
  headers.aad.clear();
}

// A large JWE is written straight into the builder's block.
std::string& textOf(ClsStringBuilder& builder) {
  return builder.text().getUtf8Sb_rw();
}

}  // namespace

std::optional<std::string> ClsJwe::Encrypt(const XString& content, std::string_view charset) {
  MethodFrame call{*this, "Encrypt"};
  std::string jwe;
  if (!encryptText(content, charset, jwe, call.log())) return call.fail();
  return call.finish(std::optional{std::move(jwe)});
}

bool ClsJwe::EncryptSb(const ClsStringBuilder& content, std::string_view charset, ClsStringBuilder& out) {
  MethodFrame call{*this, "EncryptSb"};
  // First, for when `content` is `out`: its view is then taken after the edit begins.
  std::string& text = textOf(out);
  return call.finish(encryptText(content.view(), charset, text, call.log()));
}

bool ClsJwe::EncryptBd(ClsBinData& content, ClsStringBuilder& out) {
  MethodFrame call{*this, "EncryptBd"};
  return call.finish(createJwe(content.data(), textOf(out), call.log()));
}

std::optional<XString> ClsJwe::Decrypt(uint32_t index, std::string_view charset) {
  MethodFrame call{*this, "Decrypt"};
  const std::optional<DataBuffer> content = decryptJwe(index, call.log());
  if (!content) return call.fail();
  return call.finish(textFromCharset(*content, charset, call.log()));
}

bool ClsJwe::DecryptSb(uint32_t index, std::string_view charset, ClsStringBuilder& out) {
  MethodFrame call{*this, "DecryptSb"};
  const std::optional<DataBuffer> content = decryptJwe(index, call.log());
  // A failed decryption and a failed charset conversion both end as an empty optional, and `out`
  // then keeps its old text.
  const std::optional<XString> text = content ? textFromCharset(*content, charset, call.log()) : std::nullopt;
  if (text) out.append(*text);
  return call.finish(text.has_value());
}

bool ClsJwe::DecryptBd(uint32_t index, ClsBinData& out) {
  MethodFrame call{*this, "DecryptBd"};
  std::optional<DataBuffer> content = decryptJwe(index, call.log());
  if (!content) return call.fail();

  // An empty target takes over the buffer without copying it; otherwise the content is added after
  // what is there.
  if (out.data().empty()) {
    out.data() = std::move(*content);
  } else {
    out.data().append(*content);
  }
  return call.finish(true);
}

JweForm ClsJwe::chooseForm() const {
  // Two recipient keys or two recipient headers rule out both short forms, whatever the
  // preferences say.
  const bool single = m_keys.recipientCount() == 1 && m_headers.recipients.length() <= 1;
  // Compact wins over flattened when both are preferred. A shared unprotected header has no place
  // in it, so such a JWE becomes flattened or general.
  if (single && m_preferCompact && !m_headers.sharedUnprotected) return JweForm::Compact;
  return single && m_preferFlattened ? JweForm::Flattened : JweForm::General;
}

bool ClsJwe::encryptText(const XString& content, std::string_view charset, std::string& out, LogBase& log) {
  // The false asks for no byte-order mark, which would otherwise become part of the encrypted
  // content.
  const std::optional<DataBuffer> bytes = textInCharset(content, charset, false, log);
  return bytes && createJwe(*bytes, out, log);
}

bool ClsJwe::createJwe(ByteView content, std::string& out, LogBase& log) {
  LogContextExitor context{log, "createJwe"};
  log.logDataLong("numContentBytes", std::ssize(content));
  const ContentCipher* const cipher = contentCipherOf(m_headers, log);
  if (!cipher) return false;

  // From here on the earlier JWE is gone, even if a later step fails. A missing or unknown enc
  // returns above and leaves it loaded.
  m_loaded.reset();
  JweMessage jwe{m_headers};
  const std::optional<DataBuffer> cek = getEncryptedCEKs(cipher->keySize, m_keys, jwe, log);
  if (!cek) return false;

  const JweForm form = chooseForm();
  if (form == JweForm::Compact) fitCompactForm(jwe.headers, log);
  // The encoded header is part of the authenticated data, so it is taken only after the key step
  // and the compact merge have finished with the headers. A change after this line would make the
  // JWE undecryptable.
  if (jwe.headers.sharedProtected) jwe.body.encodedProtectedHeader = jwe.headers.sharedProtected->encoded();

  // Declared outside the block because `content` becomes a view of it and is still read by
  // encryptContent.
  DataBuffer deflated;
  if (isZipped(jwe.headers)) {
    deflated = deflateBytes(content, Framing::Raw);
    content = deflated;
    log.logDataLong("numCompressedContentBytes", std::ssize(content));
  }

  auto sealed = cipher->encryptContent(*cek, asBytes(authenticatedData(jwe.headers, jwe.body)), content, log);
  if (!sealed) return false;

  jwe.body.content = std::move(*sealed);
  jwe.write(form, out);
  return true;
}

std::optional<DataBuffer> ClsJwe::decryptJwe(uint32_t index, LogBase& log) const {
  LogContextExitor context{log, "decryptJwe"};
  if (!m_loaded) return log.fail("No JWE has been loaded.");
  // Keeps the access to encryptedKeys below in range: with two recipients, 0 and 1 pass and 2
  // fails.
  if (index >= m_loaded->encryptedKeys.size())
    return log.fail("invalid index", "index", static_cast<int32_t>(index));

  const ContentCipher* const cipher = contentCipherOf(m_headers, log);
  if (!cipher) return std::nullopt;

  const auto cek = decryptContentEncryptionKey(index, cipher->keySize, m_keys, m_headers,
                                               m_loaded->encryptedKeys[index], log);
  if (!cek) return std::nullopt;

  auto content =
      cipher->decryptContent(*cek, asBytes(authenticatedData(m_headers, *m_loaded)), m_loaded->content, log);
  // Inflation comes last because the content was deflated before it was encrypted. Content without
  // a DEF zip is returned as decrypted.
  if (!content || !isZipped(m_headers)) return content;

  content = inflateBytes(*content, Framing::Raw, maxInflatedSize, log);
  if (!content) log.logError("Failed to zip inflate the data.");
  return content;
}

}  // namespace quorvan
