#include "pki/keystores/cls_java_key_store.h"

#include "basics/cls_bin_data.h"
#include "core/ascii.h"
#include "pki/keys/cls_private_key.h"
#include "pki/keys/key_files.h"
#include "pki/keys/pkcs8.h"
#include "pki/x509/cls_cert.h"
#include "pki/x509/cls_cert_chain.h"
#include "runtime/method_frame.h"
#include "text/codecs/cls_encode.h"

namespace quorvan {
namespace {

template <class Entry>
const Entry* byIndex(const std::vector<Entry>& entries, int index, LogBase& log) {
  const Entry* const entry = elementAt(entries, index);
  if (!entry) log.logDataLong("indexOutOfRange", index);
  return entry;
}

template <class Entry>
const Entry* byAlias(const std::vector<Entry>& entries, std::string_view alias, bool caseSensitive,
                     LogBase& log) {
  for (const Entry& entry : entries) {
    if (equalsText(entry.alias, alias, caseRule(caseSensitive))) return &entry;
  }
  return log.fail("No entry has the alias.", "alias", alias);
}

std::optional<std::string> aliasOf(const JksEntry* entry) {
  return entry ? std::optional{entry->alias} : std::nullopt;
}

}  // namespace

int ClsJavaKeyStore::get_NumPrivateKeys() const {
  CritSecExitor lock{*this};
  return static_cast<int>(m_file.privateKeys.size());
}

int ClsJavaKeyStore::get_NumSecretKeys() const {
  CritSecExitor lock{*this};
  return static_cast<int>(m_file.secretKeys.size());
}

int ClsJavaKeyStore::get_NumTrustedCerts() const {
  CritSecExitor lock{*this};
  return static_cast<int>(m_file.trustedCerts.size());
}

bool ClsJavaKeyStore::LoadBd(Text password, ClsBinData& data) {
  MethodFrame call{*this, "LoadBd"};
  return call.finish(m_file.loadJksBinary(password, data.data(), m_verifyKeyedDigest, call.log()));
}

bool ClsJavaKeyStore::LoadBinary(Text password, ByteView bytes) {
  MethodFrame call{*this, "LoadBinary"};
  return call.finish(m_file.loadJksBinary(password, bytes, m_verifyKeyedDigest, call.log()));
}

bool ClsJavaKeyStore::LoadEncoded(Text password, Text encoded, Text encoding) {
  MethodFrame call{*this, "LoadEncoded"};
  unload();  // every load starts from an empty store, whether or not its bytes can be had
  const std::optional<DataBuffer> bytes = _clsEncode{encoding}.decode(encoded, call.log());
  if (!bytes) return call.fail("Invalid encoded data.");
  return call.finish(m_file.loadJksBinary(password, *bytes, m_verifyKeyedDigest, call.log()));
}

bool ClsJavaKeyStore::LoadFile(Text password, Text path) {
  MethodFrame call{*this, "LoadFile"};
  unload();  // a file that cannot be read leaves an empty store, as a damaged one does
  const std::optional<DataBuffer> bytes = readKeyFile(path, call.log());
  return call.finish(bytes && m_file.loadJksBinary(password, *bytes, m_verifyKeyedDigest, call.log()));
}

std::optional<DataBuffer> ClsJavaKeyStore::ToBinary(Text password) {
  MethodFrame call{*this, "ToBinary"};
  return call.finish(m_file.jksToDb(password, call.log()));
}

std::optional<std::string> ClsJavaKeyStore::ToEncodedString(Text password, Text encoding) {
  MethodFrame call{*this, "ToEncodedString"};
  const std::optional<DataBuffer> bytes = m_file.jksToDb(password, call.log());
  if (!bytes) return call.fail();
  return call.finish(std::optional{_clsEncode{encoding}.encode(*bytes)});
}

bool ClsJavaKeyStore::ToFile(Text password, Text path) {
  MethodFrame call{*this, "ToFile"};
  const std::optional<DataBuffer> bytes = m_file.jksToDb(password, call.log());
  return call.finish(bytes && writePrivateKeyFile(path, *bytes, call.log()));
}

Ref<ClsCertChain> ClsJavaKeyStore::GetCertChain(int index) {
  MethodFrame call{*this, "GetCertChain"};
  return call.finish(chainObject(byIndex(m_file.privateKeys, index, call.log()), call.log()));
}

Ref<ClsCertChain> ClsJavaKeyStore::FindCertChain(Text alias, bool caseSensitive) {
  MethodFrame call{*this, "FindCertChain"};
  return call.finish(chainObject(byAlias(m_file.privateKeys, alias, caseSensitive, call.log()), call.log()));
}

Ref<ClsPrivateKey> ClsJavaKeyStore::GetPrivateKey(Text password, int index) {
  MethodFrame call{*this, "GetPrivateKey"};
  return call.finish(keyObject(byIndex(m_file.privateKeys, index, call.log()), password, call.log()));
}

Ref<ClsPrivateKey> ClsJavaKeyStore::FindPrivateKey(Text password, Text alias, bool caseSensitive) {
  MethodFrame call{*this, "FindPrivateKey"};
  return call.finish(
      keyObject(byAlias(m_file.privateKeys, alias, caseSensitive, call.log()), password, call.log()));
}

Ref<ClsCert> ClsJavaKeyStore::GetTrustedCert(int index) {
  MethodFrame call{*this, "GetTrustedCert"};
  return call.finish(certObject(byIndex(m_file.trustedCerts, index, call.log()), call.log()));
}

Ref<ClsCert> ClsJavaKeyStore::FindTrustedCert(Text alias, bool caseSensitive) {
  MethodFrame call{*this, "FindTrustedCert"};
  return call.finish(certObject(byAlias(m_file.trustedCerts, alias, caseSensitive, call.log()), call.log()));
}

std::optional<std::string> ClsJavaKeyStore::GetSecretKey(Text password, int index, Text encoding) {
  MethodFrame call{*this, "GetSecretKey"};
  const JksSecretKey* const entry = byIndex(m_file.secretKeys, index, call.log());
  if (!entry) return call.fail("No secret key at the given index.");

  const std::optional<SecretKey> key = entry->sealed.unsealKey(password, call.log());
  if (!key) return call.fail("Failed to unseal key.");
  return call.finish(std::optional{_clsEncode{encoding}.encode(key->bytes)});
}

std::optional<std::string> ClsJavaKeyStore::GetPrivateKeyAlias(int index) {
  MethodFrame call{*this, "GetPrivateKeyAlias"};
  return call.finish(aliasOf(byIndex(m_file.privateKeys, index, call.log())));
}

std::optional<std::string> ClsJavaKeyStore::GetSecretKeyAlias(int index) {
  MethodFrame call{*this, "GetSecretKeyAlias"};
  return aliasOf(byIndex(m_file.secretKeys, index, call.log()));
}

std::optional<std::string> ClsJavaKeyStore::GetTrustedCertAlias(int index) {
  MethodFrame call{*this, "GetTrustedCertAlias"};
  return call.finish(aliasOf(byIndex(m_file.trustedCerts, index, call.log())));
}

std::optional<CertList> ClsJavaKeyStore::getTrustedCerts(LogBase& log) const {
  CertList certs;
  for (const JksTrustedCert& entry : m_file.trustedCerts) {
    if (!certs.emplace_back(entry.cert.getCertPtr(log)))
      return log.fail("Failed to parse cert bytes.", "alias", entry.alias);
  }
  return certs;
}

std::optional<_qvPublicKey> ClsJavaKeyStore::openKey(const JksPrivateKey& entry, Text password,
                                                     LogBase& log) {
  const std::optional<DataBuffer> der = Pkcs8::pkcs8_decrypt(entry.protectedKey, password, log);
  _qvPublicKey key;
  if (!der || !key.loadAnyDer(*der, log) || !key.isPrivateKey())
    return log.fail("Failed to load private key.");
  return key;
}

std::optional<CertList> ClsJavaKeyStore::parseChain(const JksPrivateKey& entry, LogBase& log) {
  CertList chain;
  for (const CertificateHolder& holder : entry.chain) {
    if (!chain.emplace_back(holder.getCertPtr(log))) return std::nullopt;
  }
  return chain;
}

Ref<ClsCertChain> ClsJavaKeyStore::chainObject(const JksPrivateKey* entry, LogBase& log) {
  std::optional<CertList> chain = entry ? parseChain(*entry, log) : std::nullopt;
  return chain ? makeRef<ClsCertChain>(std::move(*chain)) : nullptr;
}

Ref<ClsPrivateKey> ClsJavaKeyStore::keyObject(const JksPrivateKey* entry, Text password, LogBase& log) {
  std::optional<_qvPublicKey> key = entry ? openKey(*entry, password, log) : std::nullopt;
  return key ? makeRef<ClsPrivateKey>(std::move(*key)) : nullptr;
}

Ref<ClsCert> ClsJavaKeyStore::certObject(const JksTrustedCert* entry, LogBase& log) const {
  return entry ? ClsCert::createFromCert(entry->cert.getCertPtr(log), log, &getSystemCerts()) : nullptr;
}

}  // namespace quorvan
