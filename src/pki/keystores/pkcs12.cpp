/*
 * Holds the keys and certificates of a PKCS#12 container in memory and pairs them. addPrivateKey
 * gives a key and its certificate the same local key id and attaches the key to the container's
 * own clone of that certificate. For a file that was loaded, populateWithKeys does the pairing by
 * public key, once both lists are complete.
 */
#include "pki/keystores/pkcs12.h"

#include <algorithm>
#include <unordered_map>

#include "core/log_base.h"
#include "crypto/hash/hash.h"

namespace quorvan {

std::optional<CertList> Pkcs12::readCertificates(ByteView der, std::string_view password, LogBase& log) {
  Pkcs12 container;
  if (!container.pkcs12FromDb(der, password, log)) return std::nullopt;
  // The certificates carry their keys by now, since loading ends with populateWithKeys. The move
  // is spelled out because a member of a local object is not moved implicitly.
  return std::move(container.m_certs);
}

// Leaves algorithms as they are.
void Pkcs12::clearPkcs12() {
  m_certs.clear();
  m_keys.clear();
}

bool Pkcs12::addPrivateKey(UnshroudedKey2 added, const CertList& chain, LogBase& log) {
  LogContextExitor context{log, "addUnshroudedKey"};
  if (chain.empty()) return log.fail("Certificate chain is empty.");
  if (!chain.front()->matchesKey(added.key, log))
    return log.fail("The private key does not match the certificate.");

  // Must be taken before added is moved from below.
  const std::string identity = added.key.getPublicKeyId();
  const auto held = std::find_if(m_keys.begin(), m_keys.end(), [&](const UnshroudedKey2& each) {
    return each.key.getPublicKeyId() == identity;
  });
  // If the key is held already, its entry and attributes are used and those of added are dropped.
  UnshroudedKey2& key = held != m_keys.end() ? *held : m_keys.emplace_back(std::move(added));
  // An id that is there is kept, as certificates may already refer to it. Otherwise the id becomes
  // the 16-byte MD5 of the public key.
  if (key.attributes.localKeyId.empty()) {
    const std::optional<DataBuffer> publicKey = key.key.toPubKeyDer(PublicKeyForm::Short, log);
    if (!publicKey) return false;
    key.attributes.localKeyId.append(md5(*publicKey));
  }

  const Ref<Certificate> own = m_certs.emplace_back(chain.front()->clone());
  // Only the local key id is replaced; the other attributes of the certificate stay.
  SafeBagAttributes attributes = own->getBagAttributes();
  attributes.localKeyId = key.attributes.localKeyId;
  own->setBagAttributes(std::move(attributes));
  own->setPrivateKey(key.key);

  for (const Ref<Certificate>& issuer : std::span{chain}.subspan(1)) addCertificate(*issuer);
  return true;
}

void Pkcs12::addCertificate(const Certificate& cert) {
  if (std::none_of(m_certs.begin(), m_certs.end(), [&](const auto& held) { return held->isSameAs(cert); })) {
    m_certs.push_back(cert.clone());
  }
}

namespace {

ByteView withoutLeadingZeros(ByteView bytes) {
  while (!bytes.empty() && bytes.front() == 0) bytes = bytes.subspan(1);
  return bytes;
}

}  // namespace

Ref<Certificate> Pkcs12::findCertByLocalKeyId(ByteView id, bool asNumber) const {
  if (id.empty()) return nullptr;
  // As numbers, the ids 00 01 and 01 are equal.
  if (asNumber) id = withoutLeadingZeros(id);
  for (const Ref<Certificate>& cert : m_certs) {
    const SafeBagAttributes attributes = cert->getBagAttributes();
    const ByteView held = attributes.localKeyId.view();
    if (equalBytes(asNumber ? withoutLeadingZeros(held) : held, id)) return cert;
  }
  return nullptr;
}

// By public key alone: a local key id that points elsewhere must not pair a key with a stranger.
void Pkcs12::populateWithKeys(LogBase& log) {
  LogContextExitor context{log, "populateWithKeys"};
  log.logDataLong("numPrivateKeys", std::ssize(m_keys));
  if (m_keys.empty()) return;

  std::unordered_map<std::string, const _qvPublicKey*> keysById;
  // Of two entries with the same public key the first is kept. The pointers lead into m_keys,
  // which must not change while this map is in use.
  for (const UnshroudedKey2& each : m_keys) keysById.try_emplace(each.key.getPublicKeyId(), &each.key);

  LogNull quiet;
  for (const Ref<Certificate>& cert : m_certs) {
    // A certificate whose public key cannot be read is left without a key, and nothing is logged
    // for it.
    const std::optional<_qvPublicKey> publicKey = cert->getCertPublicKey(quiet);
    const auto match = publicKey ? keysById.find(publicKey->getPublicKeyId()) : keysById.end();
    if (match == keysById.end()) continue;

    match->second->logKeyType(log);
    log.logInfo("Assigned private key to certificate based on public key bytes.");
    cert->setPrivateKey(*match->second);
  }
}

}  // namespace quorvan
