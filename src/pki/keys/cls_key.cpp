#include "pki/keys/cls_key.h"

#include "crypto/hash/hash.h"
#include "runtime/method_frame.h"
#include "text/strings/text_bytes.h"

namespace quorvan {

std::optional<_qvPublicKey> ClsKey::copyKey(LogBase& log) const {
  CritSecExitor lock{*this};
  if (m_key.isEmpty()) return log.fail("No key is loaded.");
  return m_key;
}

void ClsKey::setKey(_qvPublicKey key) {
  CritSecExitor lock{*this};
  m_key = std::move(key);
}

XString ClsKey::keyTypeProperty() const {
  CritSecExitor lock{*this};
  return m_key.keyTypeProperty();
}

int ClsKey::bitLength() const {
  CritSecExitor lock{*this};
  return static_cast<int>(m_key.getBitLength());
}

std::optional<XString> ClsKey::jwkThumbprint(const XString& hashAlg) {
  MethodFrame call{*this, "GetJwkThumbprint"};
  const std::optional<HashId> hash = _qvHash::hashIdNamed(hashAlg.getUtf8(), call.log());
  if (!hash) return call.fail();
  return call.finish(m_key.getJwkThumbprint(*hash, call.log()));
}

std::optional<XString> ClsKey::secureText(std::optional<std::string> text) {
  if (!text) return std::nullopt;

  XString result{std::move(*text)};
  result.setSecure();
  return result;
}

std::optional<XString> ClsKey::encodedText(const std::optional<DataBuffer>& der, const XString& encoding,
                                           LogBase& log) {
  if (!der) return std::nullopt;

  std::optional<XString> text = secureText(encodeBinaryToSb(encoding, *der));
  if (!text) return log.fail("Unknown encoding.", "encoding", encoding.view());
  return text;
}

}  // namespace quorvan
