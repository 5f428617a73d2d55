// The object and its properties.
#include "pki/crypt2/cls_crypt2.h"

#include "core/ascii.h"
#include "crypto/cipher/bcrypt.h"
#include "crypto/hash/hash.h"
#include "crypto/pubkey/rsa.h"
#include "pki/cms/content_cipher.h"
#include "text/convert/charset.h"

namespace quorvan {

// A new object begins with the ANSI charset, the same one that put_Charset falls back to.
ClsCrypt2::ClsCrypt2() : m_charset{CharsetNaming::getAnsiCharsetName()} {
  m_settings.appendsAeadTag = true;
}

int ClsCrypt2::get_BCryptWorkFactor() const {
  // Every accessor here holds the object's lock while it touches members. The return value is
  // built before the lock is released, so another thread cannot change a string or buffer halfway
  // through the copy.
  CritSecExitor lock{*this};
  return m_bcryptWorkFactor;
}

void ClsCrypt2::put_BCryptWorkFactor(int value) {
  CritSecExitor lock{*this};
  // Values out of range are moved to the nearer bound and not refused. The cost is an exponent, so
  // each step up doubles the work.
  m_bcryptWorkFactor = std::clamp(value, _qvBcrypt::minCost, _qvBcrypt::maxCost);
}

int ClsCrypt2::get_BlockSize() const {
  CritSecExitor lock{*this};
  // Derived from the current cipher at each call, so it follows put_CryptAlgorithm and has no
  // setter.
  return static_cast<int>(cipherBlockSize(m_cipher));
}

XString ClsCrypt2::get_Charset() const {
  CritSecExitor lock{*this};
  return _qvCharset{m_charset}.getName();
}

void ClsCrypt2::put_Charset(const XString& value) {
  CritSecExitor lock{*this};
  // Trimmed and lower-cased before the lookup, so " UTF-8 " is kept as "utf-8". A name without a
  // code page selects the ANSI charset; the previous choice is not kept.
  m_charset = toLowerAscii(trimmed(value));
  if (_qvCharset{m_charset}.getCodePage() == codepage::kNone) m_charset = CharsetNaming::getAnsiCharsetName();
}

XString ClsCrypt2::get_CipherMode() const {
  CritSecExitor lock{*this};
  return cipherModeName(m_settings.mode);
}

// A name it does not know used to mean ECB, which shows the patterns of the plaintext.
Refusal ClsCrypt2::put_CipherMode(const XString& value) {
  // The lookup needs no member and runs before the lock is taken. A refusal returns before
  // anything is written, so the old mode stays; an empty Refusal means the value was accepted.
  const std::optional<CipherMode> mode = cipherModeNamed(value);
  if (!mode) return {"it is not a mode that it knows. " + cipherModeNamesText()};

  CritSecExitor lock{*this};
  m_settings.mode = *mode;
  return {};
}

XString ClsCrypt2::get_CryptAlgorithm() const {
  CritSecExitor lock{*this};
  // This is the caller's own spelling, trimmed and in lower case, not a name worked out from the
  // cipher.
  return m_cipherName;
}

// A name it does not know used to keep the cipher it had, so that a misspelt name after "none" left the data
// in the clear.
Refusal ClsCrypt2::put_CryptAlgorithm(const XString& value) {
  const std::optional<CipherId> id = cipherAlgNameToId(value);
  if (!id) return {"it is not a cipher that it knows. " + cipherAlgNamesText()};

  CritSecExitor lock{*this};
  // The cipher and its name change under one lock, so no reader sees the name of one with the
  // block size of another.
  m_cipher = *id;
  m_cipherName = toLowerAscii(trimmed(value));
  return {};
}

XString ClsCrypt2::get_EncodingMode() const {
  CritSecExitor lock{*this};
  return m_encoding.getEncodingModeStr();
}

void ClsCrypt2::put_EncodingMode(const XString& value) {
  CritSecExitor lock{*this};
  // The encoding object holds the mode together with the uuencode file name and mode, which have
  // their own setters below.
  m_encoding.setEncodingMode(value);
}

bool ClsCrypt2::get_FirstChunk() const {
  CritSecExitor lock{*this};
  return m_firstChunk;
}

void ClsCrypt2::put_FirstChunk(bool value) {
  CritSecExitor lock{*this};
  m_firstChunk = value;
}

XString ClsCrypt2::get_HashAlgorithm() const {
  CritSecExitor lock{*this};
  return m_hash.name();
}

void ClsCrypt2::put_HashAlgorithm(const XString& value) {
  CritSecExitor lock{*this};
  m_hash.set(value);
}

int ClsCrypt2::get_HavalRounds() const {
  CritSecExitor lock{*this};
  return m_havalRounds;
}

void ClsCrypt2::put_HavalRounds(int value) {
  CritSecExitor lock{*this};
  // HAVAL is defined for 3, 4 or 5 passes, so 2 becomes 3 and 9 becomes 5.
  m_havalRounds = std::clamp(value, 3, 5);
}

bool ClsCrypt2::get_IncludeCertChain() const {
  CritSecExitor lock{*this};
  return m_includeCertChain;
}

void ClsCrypt2::put_IncludeCertChain(bool value) {
  CritSecExitor lock{*this};
  m_includeCertChain = value;
}

int ClsCrypt2::get_InitialCount() const {
  CritSecExitor lock{*this};
  return static_cast<int>(m_settings.initialCount);
}

void ClsCrypt2::put_InitialCount(int value) {
  CritSecExitor lock{*this};
  m_settings.initialCount = value;
}

int ClsCrypt2::get_IterationCount() const {
  CritSecExitor lock{*this};
  return m_iterationCount;
}

void ClsCrypt2::put_IterationCount(int value) {
  CritSecExitor lock{*this};
  // Zero and negative counts become 1, so at least one round is always asked for.
  m_iterationCount = std::max(value, 1);
}

DataBuffer ClsCrypt2::get_IV() const {
  CritSecExitor lock{*this};
  // The IV passes through a pair of helpers, shownIv for reading and setIv for writing, and both
  // are called with the lock already held.
  return shownIv();
}

void ClsCrypt2::put_IV(ByteView value) {
  CritSecExitor lock{*this};
  setIv(value);
}

int ClsCrypt2::get_KeyLength() const {
  CritSecExitor lock{*this};
  return m_settings.keyLength;
}

void ClsCrypt2::put_KeyLength(int value) {
  CritSecExitor lock{*this};
  // Kept as given and not compared with the cipher here. Neither this setter nor
  // put_CryptAlgorithm touches the other's value, so the two can be set in either order.
  m_settings.keyLength = value;
}

bool ClsCrypt2::get_LastChunk() const {
  CritSecExitor lock{*this};
  return m_lastChunk;
}

void ClsCrypt2::put_LastChunk(bool value) {
  CritSecExitor lock{*this};
  m_lastChunk = value;
}

XString ClsCrypt2::get_MacAlgorithm() const {
  CritSecExitor lock{*this};
  // Only the identifier is stored, so what is read back is the name belonging to it, which may
  // differ from the text that was set.
  return macAlgIdToName(m_mac);
}

void ClsCrypt2::put_MacAlgorithm(const XString& value) {
  CritSecExitor lock{*this};
  m_mac = macAlgNameToId(value);
}

XString ClsCrypt2::get_OaepHash() const {
  CritSecExitor lock{*this};
  return m_oaepHash.name();
}

void ClsCrypt2::put_OaepHash(const XString& value) {
  CritSecExitor lock{*this};
  m_oaepHash.set(value);
}

XString ClsCrypt2::get_OaepMgfHash() const {
  CritSecExitor lock{*this};
  return m_oaepMgfHash.name();
}

void ClsCrypt2::put_OaepMgfHash(const XString& value) {
  // Held apart from the main OAEP hash: setting one leaves the other as it was, so a caller who
  // wants both changed must set both.
  CritSecExitor lock{*this};
  m_oaepMgfHash.set(value);
}

bool ClsCrypt2::get_OaepPadding() const {
  CritSecExitor lock{*this};
  return m_oaepPadding;
}

void ClsCrypt2::put_OaepPadding(bool value) {
  CritSecExitor lock{*this};
  m_oaepPadding = value;
}

int ClsCrypt2::get_PaddingScheme() const {
  CritSecExitor lock{*this};
  return static_cast<int>(m_settings.padding);
}

void ClsCrypt2::put_PaddingScheme(int value) {
  CritSecExitor lock{*this};
  // The number is converted without a range check, and get_PaddingScheme returns the same number.
  m_settings.padding = Padding{value};
}

XString ClsCrypt2::get_PbesAlgorithm() const {
  CritSecExitor lock{*this};
  return m_pbesAlgorithm;
}

void ClsCrypt2::put_PbesAlgorithm(const XString& value) {
  CritSecExitor lock{*this};
  // The text is stored without being looked up, so an unknown name is not reported at this point.
  m_pbesAlgorithm = value.view();
}

XString ClsCrypt2::get_PbesPassword() const {
  CritSecExitor lock{*this};
  return m_pbesPassword;
}

void ClsCrypt2::put_PbesPassword(const XString& value) {
  CritSecExitor lock{*this};
  m_pbesPassword.setFromUtf8(value);
}

XString ClsCrypt2::get_Pkcs7CryptAlg() const {
  CritSecExitor lock{*this};
  return envelopeCipherName(m_pkcs7Cipher);
}

Refusal ClsCrypt2::put_Pkcs7CryptAlg(const XString& value) {
  // Envelopes have their own list of ciphers and their own member, so this choice and
  // CryptAlgorithm do not affect each other.
  const std::optional<CipherId> cipher = envelopeCipherNamed(value);
  if (!cipher) return {"it is not a cipher that envelopes are written with. " + envelopeCipherNamesText()};

  CritSecExitor lock{*this};
  m_pkcs7Cipher = *cipher;
  return {};
}

int ClsCrypt2::get_Rc2EffectiveKeyLength() const {
  CritSecExitor lock{*this};
  return m_settings.rc2EffectiveKeyLength;
}

void ClsCrypt2::put_Rc2EffectiveKeyLength(int value) {
  CritSecExitor lock{*this};
  m_settings.rc2EffectiveKeyLength = value;
}

DataBuffer ClsCrypt2::get_Salt() const {
  CritSecExitor lock{*this};
  return m_salt;
}

void ClsCrypt2::put_Salt(ByteView value) {
  CritSecExitor lock{*this};
  m_salt = DataBuffer{value};
}

DataBuffer ClsCrypt2::get_SecretKey() const {
  CritSecExitor lock{*this};
  return m_settings.key;
}

void ClsCrypt2::put_SecretKey(ByteView value) {
  CritSecExitor lock{*this};
  m_settings.key = DataBuffer{value};
}

XString ClsCrypt2::get_SigningAlg() const {
  CritSecExitor lock{*this};
  // Only the choice between the two schemes is stored, so reading gives one of these two names
  // whatever spelling was set.
  return m_signsWithPss ? "RSASSA-PSS" : "PKCS1-V1_5";
}

// A name that merely contained "pss" used to choose PSS, so that a misspelt one signed with PKCS#1 v1.5.
Refusal ClsCrypt2::put_SigningAlg(const XString& value) {
  // The optional has three states: empty for an unknown name, false for PKCS#1 v1.5 and true for
  // PSS. The test below asks only whether the name was known, so a false inside it is a valid
  // choice and not a refusal.
  const std::optional<bool> pss = rsaSchemeIsPss(value.view());
  if (!pss) return {rsaSchemeRefusal()};

  CritSecExitor lock{*this};
  m_signsWithPss = *pss;
  return {};
}

XString ClsCrypt2::get_UuFilename() const {
  CritSecExitor lock{*this};
  return m_encoding.getUuFilename();
}

void ClsCrypt2::put_UuFilename(const XString& value) {
  CritSecExitor lock{*this};
  // Stored in the same object as the encoding mode, so it can be set before or after that mode.
  m_encoding.setUuFilename(value);
}

XString ClsCrypt2::get_UuMode() const {
  CritSecExitor lock{*this};
  return m_encoding.getUuMode();
}

void ClsCrypt2::put_UuMode(const XString& value) {
  CritSecExitor lock{*this};
  m_encoding.setUuMode(value);
}

}  // namespace quorvan
