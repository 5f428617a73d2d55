/*
 * Loads, checks and hands out the single key that the derived classes work with. Imports from text
 * and from key objects meet in adopt, which replaces the key only after suits accepts it. Exports
 * of the private key also pass mayExport, which enforces a ban set by forbidExport.
 */
#include "pki/pubkey/cls_key_user.h"

#include "pki/keys/cls_private_key.h"
#include "pki/keys/cls_public_key.h"
#include "runtime/method_frame.h"

namespace quorvan {

int ClsKeyUser::get_NumBits() const {
  CritSecExitor lock{*this};
  return static_cast<int>(m_key.getBitLength());
}

bool ClsKeyUser::ImportPrivateKey(const XString& keyText) {
  return importText("ImportPrivateKey", keyText, KeyWanted::Private);
}

bool ClsKeyUser::ImportPublicKey(const XString& keyText) {
  return importText("ImportPublicKey", keyText, KeyWanted::Public);
}

bool ClsKeyUser::ImportPrivateKeyObj(const ClsPrivateKey& key) {
  MethodFrame call{*this, "ImportPrivateKeyObj"};
  return call.finish(adopt(key.key(), KeyWanted::Private, call.log()));
}

bool ClsKeyUser::ImportPublicKeyObj(const ClsPublicKey& key) {
  MethodFrame call{*this, "ImportPublicKeyObj"};
  return call.finish(adopt(key.key(), KeyWanted::Public, call.log()));
}

std::optional<XString> ClsKeyUser::ExportPrivateKey() {
  MethodFrame call{*this, "ExportPrivateKey"};
  if (!mayExport(call.log())) return call.fail();
  return call.finish(m_key.toPrivKeyXml(call.log()));
}

// Has no mayExport check, since the ban concerns only the private part.
std::optional<XString> ClsKeyUser::ExportPublicKey() {
  MethodFrame call{*this, "ExportPublicKey"};
  return call.finish(m_key.toPubKeyXml(call.log()));
}

Ref<ClsPrivateKey> ClsKeyUser::ExportPrivateKeyObj() {
  MethodFrame call{*this, "ExportPrivateKeyObj"};
  if (!suits(m_key, KeyWanted::Private, call.log()) || !mayExport(call.log())) return call.fail();
  return call.finish(makeRef<ClsPrivateKey>(m_key));
}

Ref<ClsPublicKey> ClsKeyUser::ExportPublicKeyObj() {
  MethodFrame call{*this, "ExportPublicKeyObj"};
  if (!hasKey(call.log())) return call.fail();
  return call.finish(makeRef<ClsPublicKey>(m_key));
}

// Emptiness is tested first, so that a missing key is not reported as the wrong type. A private
// key also satisfies a request for a public one.
bool ClsKeyUser::suits(const _qvPublicKey& key, KeyWanted wanted, LogBase& log) const {
  if (key.isEmpty()) return log.fail("No key has been loaded.");
  if (key.getKeyType() != m_type) {
    return log.fail(m_type == KeyType::Rsa ? "Not an RSA key." : "Not a DSA key.", "keyType",
                    key.keyTypeName());
  }
  return wanted == KeyWanted::Public || key.isPrivateKey() || log.fail("Not a private key.");
}

// The ban is tied to a key's id, not to the object: once m_key holds a key with another id, export
// is allowed again. An empty id means no ban.
bool ClsKeyUser::mayExport(LogBase& log) const {
  return m_unexportableKeyId.empty() || m_key.getPublicKeyId() != m_unexportableKeyId ||
         log.fail("This private key is non-exportable.");
}

// The old key is cleared before the check, so `key` must not refer to m_key itself.
bool ClsKeyUser::adopt(const _qvPublicKey& key, KeyWanted wanted, LogBase& log) {
  m_key.clearPublicKey();
  m_unexportableKeyId.clear();
  if (!suits(key, wanted, log)) return false;
  // A public import drops the private part, even when the source had one.
  m_key = wanted == KeyWanted::Private ? key : key.publicPart();
  return true;
}

bool ClsKeyUser::importText(std::string_view method, std::string_view keyText, KeyWanted wanted) {
  MethodFrame call{*this, method};
  // Needed besides the clearing in adopt, which is not reached when the text cannot be parsed.
  unload();
  _qvPublicKey key;
  return call.finish(key.loadAnyString(wanted, keyText, call.log()) && adopt(key, wanted, call.log()));
}

}  // namespace quorvan
