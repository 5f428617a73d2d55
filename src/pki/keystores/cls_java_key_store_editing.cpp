#include "core/ascii.h"
#include "pki/keys/pkcs8.h"
#include "pki/keystores/cls_java_key_store.h"
#include "pki/keystores/cls_pem.h"
#include "pki/keystores/cls_pfx.h"
#include "pki/x509/cls_cert.h"
#include "pki/x509/cls_xml_cert_vault.h"
#include "platform/clock.h"
#include "runtime/method_frame.h"
#include "text/codecs/cls_encode.h"

namespace quorvan {
namespace {

enum EntryType { TrustedCertEntry = 1, PrivateKeyEntry = 2 };

constexpr size_t shortestSecretKey = 4;

JksEntry newEntry(std::string_view alias) {
  const auto seconds = static_cast<uint64_t>(platform::unixTimeMicroseconds() / 1'000'000);
  return {std::string{alias}, seconds * 1000};
}

std::string without(std::string_view characters, std::string text) {
  std::erase_if(text, [&](char c) { return containsChar(characters, c); });
  return text;
}

std::string defaultAlias(const Certificate& cert) {
  for (const std::string& name :
       {cert.getSubjectCN(), cert.getEmailAddress(), cert.getBagAttributes().friendlyName}) {
    if (!trimmed(name).empty()) return std::string{trimmed(name)};
  }
  return cert.getSerialNumber();
}

std::optional<DataBuffer> protectKey(const _qvPublicKey& key, std::string_view password, LogBase& log) {
  const std::optional<DataBuffer> der = key.toPrivKeyDer(PrivateKeyForm::Pkcs8, log);
  std::optional<DataBuffer> protectedKey = der ? Pkcs8::encapsulateJks(*der, password, log) : std::nullopt;
  if (!protectedKey) log.logError("Failed to create JKS protected key.");
  return protectedKey;
}

}  // namespace

bool ClsJavaKeyStore::AddPfx(const ClsPfx& pfx, Text alias, Text password) {
  MethodFrame call{*this, "AddPfx"};
  return call.finish(addPfx(pfx, alias, password, call.log()));
}

bool ClsJavaKeyStore::AddPrivateKey(const ClsCert& object, Text alias, Text password) {
  MethodFrame call{*this, "AddPrivateKey"};
  const Ref<Certificate> cert = object.requireCertificate(call.log());
  if (!cert) return call.fail();

  call.log().logData("certSubjectDN", cert->getSubjectDN());
  if (!cert->hasPrivateKey(call.log())) return call.fail("This cert has no private key.");
  return call.finish(addJksPrivateKey(cert, object, alias, password, call.log()));
}

bool ClsJavaKeyStore::AddSecretKey(Text encodedKey, Text encoding, Text algorithm, Text alias,
                                   Text password) {
  MethodFrame call{*this, "AddSecretKey"};
  SecretKey key{std::string{algorithm}};
  if (!_clsEncode{encoding}.decode(encodedKey, key.bytes, call.log()))
    return call.fail("Invalid encoded string.");
  return call.finish(addSecretKey(key, alias, password, call.log()));
}

bool ClsJavaKeyStore::AddTrustedCert(const ClsCert& object, Text alias) {
  MethodFrame call{*this, "AddTrustedCert"};
  const Ref<Certificate> cert = object.getCertificate();
  if (!cert) return call.fail("no certificate.");

  addCertificateEntry(*cert, alias);
  return call.finish(true);
}

bool ClsJavaKeyStore::ChangePassword(int index, Text oldPassword, Text newPassword) {
  MethodFrame call{*this, "ChangePassword"};
  if (trimmed(oldPassword).empty() || trimmed(newPassword).empty())
    return call.fail("Password cannot be the empty string.");
  if (!entryAt(PrivateKeyEntry, index, call.log())) return call.fail();

  JksPrivateKey& entry = m_file.privateKeys[index];
  const std::optional<_qvPublicKey> key = openKey(entry, trimmed(oldPassword), call.log());
  std::optional<DataBuffer> protectedKey =
      key ? protectKey(*key, trimmed(newPassword), call.log()) : std::nullopt;
  if (!protectedKey) return call.fail();

  entry.protectedKey.secureClear();
  entry.protectedKey = std::move(*protectedKey);
  return call.finish(true);
}

bool ClsJavaKeyStore::RemoveEntry(int entryType, int index) {
  MethodFrame call{*this, "RemoveEntry"};
  if (!entryAt(entryType, index, call.log())) return call.fail();
  return call.finish(entryType == TrustedCertEntry ? removeAt(m_file.trustedCerts, index)
                                                   : removeAt(m_file.privateKeys, index));
}

bool ClsJavaKeyStore::SetAlias(int entryType, int index, Text alias) {
  MethodFrame call{*this, "SetAlias"};
  if (trimmed(alias).empty()) return call.fail("Alias cannot be the empty string.");

  JksEntry* const entry = entryAt(entryType, index, call.log());
  if (entry) entry->alias = trimmed(alias);
  return call.finish(entry != nullptr);
}

bool ClsJavaKeyStore::UseCertVault(const ClsXmlCertVault& vault) {
  MethodFrame call{*this, "UseCertVault"};
  return call.finish(vault.addTo(getSystemCerts(), call.log()));
}

JksEntry* ClsJavaKeyStore::entryAt(int entryType, int index, LogBase& log) {
  JksEntry* entry = nullptr;
  switch (entryType) {
    case TrustedCertEntry: entry = elementAt(m_file.trustedCerts, index); break;
    case PrivateKeyEntry: entry = elementAt(m_file.privateKeys, index); break;
    default: log.logDataLong("invalidEntryType", entryType); return nullptr;
  }
  if (!entry) log.logDataLong("indexOutOfRange", index);
  return entry;
}

// Only the first key gets the alias.
bool ClsJavaKeyStore::addPfx(const ClsPfx& pfx, Text alias, Text password, LogBase& log) {
  LogContextExitor context{log, "addPfx"};
  for (const Ref<Certificate>& cert : pfx.getPkcs12().certs()) {
    log.logData("certSubjectDN", cert->getSubjectDN());
    if (!cert->getAttachedKey()) continue;

    if (!addJksPrivateKey(cert, pfx, std::exchange(alias, {}), password, log)) return false;
    addCertificateEntry(*cert, toLowerAscii(cert->getSubjectDN()));
  }
  return true;
}

bool ClsJavaKeyStore::addClsPem(const ClsPem& pem, Text alias, Text password, LogBase& log) {
  LogContextExitor context{log, "addClsPem"};
  if (pem.privateKeys().empty()) {
    const CertList certs = pem.certificates(log);
    if (certs.empty()) return log.fail("The PEM has neither keys nor certificates.");

    // Java keeps only the last of several entries with one alias, so the later ones are numbered.
    for (size_t i = 0; i < certs.size(); ++i) {
      addCertificateEntry(*certs[i], std::string{alias} + (i == 0 ? "" : '-' + std::to_string(i + 1)));
    }
    return true;
  }

  for (const UnshroudedKey2& each : pem.privateKeys()) {
    const std::optional<CertList> chain = pem.getPrivateKeyChain(each.key, log);
    if (!chain || !addPrivateKey2(each.key, *chain, std::exchange(alias, {}), password, log)) return false;
  }
  return true;
}

bool ClsJavaKeyStore::addJksPrivateKey(const Ref<Certificate>& cert, const SystemCertsHolder& source,
                                       Text alias, Text password, LogBase& log) {
  LogContextExitor context{log, "addJksPrivateKey"};
  const auto key = cert->getKeyForExport(log);
  if (!key) return log.fail("Failed to export private key.");

  source.getSystemCerts().mergeSysCerts(getSystemCerts(), log);
  const std::optional<SystemCerts::Chain> chain = source.getSystemCerts().buildCertChain(cert, {}, log);
  if (!chain) return log.fail("Failed to get cert chain.");

  const std::string name = trimmed(alias).empty() ? defaultAlias(*cert) : std::string{trimmed(alias)};
  return addKeyEntry(*key, chain->certs, without("'\"=", name), password, log);
}

bool ClsJavaKeyStore::addPrivateKey2(const _qvPublicKey& key, const CertList& chain, Text alias,
                                     Text password, LogBase& log) {
  LogContextExitor context{log, "addPrivateKey2"};
  if (chain.empty()) return log.fail("The certificate chain is empty.");

  const std::string name =
      alias.empty() ? toLowerAscii(trimmed(chain.front()->getSubjectDN())) : std::string{alias};
  return addKeyEntry(key, chain, without("'\"", name), password, log);
}

bool ClsJavaKeyStore::addKeyEntry(const _qvPublicKey& key, const CertList& chain, const std::string& alias,
                                  Text password, LogBase& log) {
  log.logData("alias", alias);
  log.logDataLong("numCertsInChain", std::ssize(chain));
  if (!chain.front()->matchesKey(key, log))
    return log.fail("The private key does not match the certificate.");
  if (m_requireCompleteChain && !chain.back()->isIssuerSelf()) {
    return log.fail("The certificate chain was not completed to a root.");
  }

  std::optional<DataBuffer> protectedKey = protectKey(key, password, log);
  if (!protectedKey) return false;

  JksPrivateKey entry{newEntry(alias), std::move(*protectedKey)};
  for (const Ref<Certificate>& cert : chain) entry.chain.emplace_back(*cert);
  m_file.privateKeys.push_back(std::move(entry));
  return true;
}

void ClsJavaKeyStore::addCertificateEntry(const Certificate& cert, Text alias) {
  m_file.trustedCerts.push_back({newEntry(alias), CertificateHolder{cert}});
}

bool ClsJavaKeyStore::addSecretKey(const SecretKey& key, Text alias, Text password, LogBase& log) {
  LogContextExitor context{log, "addSecretKey"};
  if (key.bytes.size() < shortestSecretKey) return log.fail("Invalid secret key.");

  std::optional<SealedSecretKey> sealed = SealedSecretKey::sealKey(key, password, log);
  if (!sealed) return log.fail("Unable to seal key.");

  m_file.secretKeys.push_back({newEntry(alias), std::move(*sealed)});
  return true;
}

}  // namespace quorvan
