/*
 * Holds a text encrypted and decrypts it for each call that needs it. Appending decrypts the
 * whole, extends it and encrypts it again under one lock, while comparing and hashing work on
 * temporary copies from Access. The lock must allow the same thread to enter twice, since HashVal
 * holds it while digest() reads the text.
 */
#include "crypto/secure/cls_secure_string.h"

#include "basics/cls_string_builder.h"
#include "core/ascii.h"
#include "crypto/hash/hash.h"
#include "runtime/method_frame.h"
#include "text/codecs/cls_encode.h"

namespace quorvan {

std::optional<XString> ClsSecureString::getSecStringX(LogBase& log) const {
  CritSecExitor lock{*this};
  return m_secret.getSecStringX(log);
}

bool ClsSecureString::appendSecStr(std::string_view text, LogBase& log) {
  CritSecExitor lock{*this};
  // Appending nothing succeeds even on a read-only string.
  if (text.empty()) return true;
  if (m_readOnly) return log.fail("Cannot append because the secure string is marked as read-only.");

  auto whole = m_secret.getSecData(log);
  if (!whole) return false;
  whole->appendStr(text);
  // If encryption fails, the earlier text remains.
  return m_secret.setSecData(*whole, log);
}

XString ClsSecureString::get_MaintainHash() const {
  CritSecExitor lock{*this};
  return m_hashName;
}

void ClsSecureString::put_MaintainHash(const XString& algorithm) {
  CritSecExitor lock{*this};
  // The name is not checked here. An unknown one makes HashVal and VerifyHash fail later.
  m_hashName = trimmed(algorithm);
}

std::optional<XString> ClsSecureString::Access() const {
  LogNull log;
  return getSecStringX(log);
}

bool ClsSecureString::Append(const XString& text) {
  LogNull log;
  return appendSecStr(text, log);
}

bool ClsSecureString::AppendSecure(const ClsSecureString& other) {
  // The copy is taken before this object is locked. Two strings appended to each other therefore
  // never wait with both locks held, and a string can be appended to itself.
  const auto text = other.Access();
  return text && Append(*text);
}

bool ClsSecureString::LoadFile(const XString& path, const XString& charset) {
  CritSecExitor lock{*this};
  LogNull log;
  XString text = XString::secure();
  // Replaces the text rather than appending, and only once the file has been read.
  return !m_readOnly && text.loadFileUtf8(path, charset, log) && m_secret.setSecString(text, log);
}

bool ClsSecureString::AppendSb(ClsStringBuilder& text) {
  // On failure the builder keeps its text, so nothing is lost.
  if (!Append(text.text())) return false;

  text.text().setSecure();
  text.SecureClear();
  return true;
}

std::optional<XString> ClsSecureString::HashVal(const XString& encoding) const {
  CritSecExitor lock{*this};
  // No hash name gives an empty result, not a failure. VerifyHash treats the same state as an
  // error.
  if (m_hashName.isEmpty()) return XString{};

  const auto current = digest();
  if (!current) return std::nullopt;
  return _clsEncode{encoding}.encode(*current);
}

bool ClsSecureString::VerifyHash(const XString& hashVal, const XString& encoding) {
  MethodFrame call{*this, "VerifyHash"};
  const auto current = digest();
  if (!current)
    return call.fail("There is no digest to compare: MaintainHash is empty or names no known hash.");
  const auto expected = _clsEncode{encoding}.decode(hashVal, call.log());
  if (!expected) return call.fail("hashVal does not decode.");
  // The time of the comparison does not show how many leading bytes agree.
  return call.storedVerdict(constantTimeEqual(*current, *expected));
}

bool ClsSecureString::SecStrEquals(const ClsSecureString& other) const {
  const auto ours = Access();
  const auto theirs = other.Access();
  return ours && theirs && constantTimeEqual(ours->bytes(), theirs->bytes());
}

// Computed when it is asked for: a stored digest could go stale, and would let a weak password be guessed.
std::optional<DataBuffer> ClsSecureString::digest() const {
  // Without a hash name the secret is not even decrypted.
  const auto text = m_hashName.isEmpty() ? std::nullopt : Access();
  DataBuffer result = DataBuffer::secure();
  // A name that is not known has no digest, rather than SHA-1's.
  if (!text || !_qvHash::doHashToDb(text->bytes(), _qvHash::hashIdFromNameStrict(m_hashName), result))
    return std::nullopt;
  return result;
}

}  // namespace quorvan
