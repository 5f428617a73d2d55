/*
 * Keeps a certificate's private key, key location and bag attributes beside its parsed fields, and
 * decides which key a caller gets. A key attached in memory comes first; failing that,
 * loadStoredKey finds the container, loads the key and checks that it belongs to the certificate.
 * Use and export both go that way, but only export looks at the exportable flag and attaches what
 * it found. The accessors hold the object's lock just for the copy or assignment, so the stores
 * are read without it.
 */
#include "pki/x509/certificate.h"

#include "pki/keys/public_key.h"
#include "pki/stores/system_stores.h"

namespace quorvan {

Ref<Certificate> Certificate::clone() const {
  LogNull quiet;
  Ref<Certificate> copy = createFromDer(getDer(), quiet);

  // Only the source needs the lock, as nobody else holds the copy yet. Both objects then share one
  // const key object.
  CritSecExitor lock{*this};
  copy->m_privateKey = m_privateKey;
  copy->m_keyProvInfo = m_keyProvInfo;
  copy->m_bagAttributes = m_bagAttributes;
  return copy;
}

std::shared_ptr<const _qvPublicKey> Certificate::getAttachedKey() const {
  CritSecExitor lock{*this};
  return m_privateKey;
}

void Certificate::setPrivateKey(const _qvPublicKey& key) {
  CritSecExitor lock{*this};
  m_privateKey = key.isPrivateKey() ? std::make_shared<const _qvPublicKey>(key) : nullptr;
}

bool Certificate::setPrivateKeyDer(ByteView der, LogBase& log) {
  _qvPublicKey key;
  if (!key.loadAnyDer(der, log) || !key.isPrivateKey()) return log.fail("The data is not a private key.");
  setPrivateKey(key);
  return true;
}

std::optional<StoredKey> Certificate::loadStoredKey(LogBase& log) const {
  auto location = getKeyProvInfo();
  // A location set on this object wins; the stores are searched only without one.
  if (!location) location = SystemStores::findKeyLocation(*this);
  if (!location) {
    log.logInfo("(Informational) There is no key provider info (and therefore no private key is available).");
    return std::nullopt;
  }

  if (log.isVerbose()) location->msPrivateKeyInfo(log);
  auto stored = KeyContainer{*location}.load(log);
  // A container may hold some other key, so a mismatch ends the same way as having no key.
  if (stored && !matchesKey(*stored->key, log)) {
    return log.fail(
        "The public key in the certificate does not match the public key returned by the cryptographic "
        "service "
        "provider (CSP).",
        "keyContainerName", location->keyContainer);
  }
  return stored;
}

bool Certificate::hasPrivateKey(LogBase& log) const {
  return getKeyForUse(log) != nullptr;
}

std::shared_ptr<const _qvPublicKey> Certificate::getKeyForUse(LogBase& log) const {
  if (auto attached = getAttachedKey()) return attached;
  return loadStoredKey(log).value_or(StoredKey{}).key;
}

std::shared_ptr<const _qvPublicKey> Certificate::getKeyForExport(LogBase& log) {
  if (auto attached = getAttachedKey()) return attached;

  const auto stored = loadStoredKey(log);
  if (!stored || !stored->exportable) {
    log.logError("Failed to export private key.");
    if (stored) log.logError("The private key is not exportable from the Windows protected store.");
    return nullptr;
  }

  CritSecExitor lock{*this};
  // Only an exportable key gets this far, so privateKeyNotExportable may answer false for an
  // attached key without asking the store.
  return m_privateKey = stored->key;
}

bool Certificate::privateKeyNotExportable(LogBase& log) const {
  if (getAttachedKey()) return false;
  const auto stored = loadStoredKey(log);
  // Having no key at all also counts as not exportable.
  return !stored || !stored->exportable;
}

bool Certificate::matchesKey(const _qvPublicKey& key, LogBase& log) const {
  const auto publicKey = getCertPublicKey(log);
  return publicKey && key.matchesPubKey(*publicKey, log);
}

std::optional<MsKeyProvInfo> Certificate::getKeyProvInfo() const {
  CritSecExitor lock{*this};
  return m_keyProvInfo;
}

void Certificate::setKeyProvInfo(MsKeyProvInfo location) {
  CritSecExitor lock{*this};
  m_keyProvInfo = std::move(location);
}

SafeBagAttributes Certificate::getBagAttributes() const {
  CritSecExitor lock{*this};
  return m_bagAttributes;
}

void Certificate::setBagAttributes(SafeBagAttributes attributes) {
  CritSecExitor lock{*this};
  m_bagAttributes = std::move(attributes);
}

}  // namespace quorvan
