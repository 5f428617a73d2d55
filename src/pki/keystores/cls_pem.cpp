#include "pki/keystores/cls_pem.h"

#include "core/ascii.h"
#include "pki/asn1/pem_coder.h"
#include "pki/keys/cls_private_key.h"
#include "pki/keys/cls_public_key.h"
#include "pki/keystores/cls_java_key_store.h"
#include "pki/keystores/cls_pfx.h"
#include "pki/x509/cls_cert.h"
#include "pki/x509/cls_cert_chain.h"
#include "runtime/method_frame.h"
#include "text/codecs/cls_encode.h"
#include "text/codecs/content_coding.h"

namespace quorvan {
namespace {

template <class List>
auto* itemAt(List& list, int index, LogBase& log) {
  log.logDataLong("index", index);
  auto* const item = elementAt(list, index);
  if (!item) log.logError("There is no item at the index.");
  return item;
}

void appendBlocks(std::string_view label, const std::vector<std::string>& items, std::string& out) {
  for (const std::string& base64 : items)
    out += PemCoder::derToPem(label, ContentCoding::decodeBase64(base64));
}

}  // namespace

std::string ClsPem::get_PrivateKeyFormat() const {
  CritSecExitor lock{*this};
  return m_privateKeyFormat;
}

void ClsPem::put_PrivateKeyFormat(std::string_view format) {
  CritSecExitor lock{*this};
  m_privateKeyFormat = toLowerAscii(trimmed(format));
}

std::string ClsPem::get_PublicKeyFormat() const {
  CritSecExitor lock{*this};
  return m_publicKeyFormat;
}

void ClsPem::put_PublicKeyFormat(std::string_view format) {
  CritSecExitor lock{*this};
  m_publicKeyFormat = toLowerAscii(trimmed(format));
}

bool ClsPem::AddCert(const ClsCert& cert, bool includeChain) {
  MethodFrame call{*this, "AddCert"};
  const std::optional<CertList> chain = chainOf(cert, includeChain, call.log());
  if (!chain) return call.fail();

  for (const Ref<Certificate>& each : *chain) addCertificate(*each);
  return call.finish(true);
}

bool ClsPem::AddPrivateKey(const ClsPrivateKey& key) {
  MethodFrame call{*this, "AddPrivateKey"};
  const std::optional<_qvPublicKey> copy = key.copyKey(call.log());
  if (copy) addPrivateKey2(*copy, {});
  return call.finish(copy.has_value());
}

bool ClsPem::AddPrivateKey2(const ClsPrivateKey& key, const ClsCertChain& chain) {
  MethodFrame call{*this, "AddPrivateKey2"};
  const std::optional<_qvPublicKey> copy = key.copyKey(call.log());
  if (copy) addPrivateKey2(*copy, chain.getCertificates());
  return call.finish(copy.has_value());
}

void ClsPem::addPrivateKey2(const _qvPublicKey& key, const CertList& chain) {
  m_items.privateKeys.push_back({key});
  for (const Ref<Certificate>& cert : chain) addCertificate(*cert);
}

bool ClsPem::AddPublicKey(const ClsPublicKey& key) {
  MethodFrame call{*this, "AddPublicKey"};
  const std::optional<_qvPublicKey> copy = key.copyKey(call.log());
  if (copy) m_items.publicKeys.push_back(*copy);
  return call.finish(copy.has_value());
}

bool ClsPem::RemoveCert(int index) {
  MethodFrame call{*this, "RemoveCert"};
  return call.finish(removeAt(m_items.certs, index));
}

bool ClsPem::RemovePrivateKey(int index) {
  MethodFrame call{*this, "RemovePrivateKey"};
  return call.finish(removeAt(m_items.privateKeys, index));
}

bool ClsPem::Clear() {
  MethodFrame call{*this, "Clear"};
  m_items = {};
  return call.finish(true);
}

Ref<ClsCert> ClsPem::GetCert(int index) {
  MethodFrame call{*this, "GetCert"};
  const CertificateHolder* const holder = itemAt(m_items.certs, index, call.log());
  return call.finish(holder ? ClsCert::createFromCert(holder->getCertPtr(call.log()), call.log()) : nullptr);
}

Ref<ClsPrivateKey> ClsPem::GetPrivateKey(int index) {
  MethodFrame call{*this, "GetPrivateKey"};
  const UnshroudedKey2* const item = itemAt(m_items.privateKeys, index, call.log());
  return call.finish(item ? makeRef<ClsPrivateKey>(item->key) : nullptr);
}

Ref<ClsPublicKey> ClsPem::GetPublicKey(int index) {
  MethodFrame call{*this, "GetPublicKey"};
  const _qvPublicKey* const key = itemAt(m_items.publicKeys, index, call.log());
  return call.finish(key ? makeRef<ClsPublicKey>(*key) : nullptr);
}

std::optional<std::string> ClsPem::GetEncodedItem(std::string_view itemType, std::string_view itemSubType,
                                                  std::string_view encoding, int index) {
  MethodFrame call{*this, "GetEncodedItem"};
  LogBase& log = call.log();
  log.logData("itemType", itemType);
  log.logData("itemSubType", itemSubType);
  log.logData("encoding", encoding);

  const std::string type = toLowerAscii(itemType);
  encoding = trimmed(encoding);
  std::optional<DataBuffer> der;
  if (containsSubstring(type, "csr") || containsSubstring(type, "crl")) {
    const std::string* const text =
        itemAt(containsSubstring(type, "csr") ? m_items.csrs : m_items.crls, index, log);
    if (text && equalsIgnoreCase(encoding, "base64")) return call.finish(std::optional{*text});
    if (text) der = ContentCoding::decodeBase64(*text);
  } else {
    der = itemDer(type, toLowerAscii(trimmed(itemSubType)), index, log);
  }

  if (!der) return call.fail();
  return call.finish(std::optional{_clsEncode{encoding}.encode(*der)});
}

std::optional<DataBuffer> ClsPem::itemDer(std::string_view type, std::string_view subType, int index,
                                          LogBase& log) const {
  if (containsSubstring(type, "public")) {
    const _qvPublicKey* const key = itemAt(m_items.publicKeys, index, log);
    return key ? key->toPubKeyDer(publicKeyFormFor(subType == "pkcs1"), log) : std::nullopt;
  }
  if (containsSubstring(type, "private")) {
    const UnshroudedKey2* const item = itemAt(m_items.privateKeys, index, log);
    const PrivateKeyForm form = subType == "pkcs8" ? PrivateKeyForm::Pkcs8 : PrivateKeyForm::Traditional;
    return item ? item->key.toPrivKeyDer(form, log) : std::nullopt;
  }
  if (!containsSubstring(type, "cert")) return log.fail("Unrecognized item type");

  const CertificateHolder* const holder = itemAt(m_items.certs, index, log);
  if (!holder || !holder->getCertPtr(log)) return std::nullopt;
  return DataBuffer{holder->der()};
}

std::optional<std::string> ClsPem::ToPem() {
  MethodFrame call{*this, "ToPem"};
  return call.finish(toPem({}, call.log()));
}

std::optional<std::string> ClsPem::ToPemEx(bool extendedAttrs, bool noKeys, bool noCerts, bool noCaCerts,
                                           std::string_view encryptAlg, std::string_view password) {
  MethodFrame call{*this, "ToPemEx"};
  const PemWriter writer{extendedAttrs, noKeys, noCerts, noCaCerts, encryptAlg, password};
  writer.logOptions(call.log());
  return call.finish(toPem(writer, call.log()));
}

std::optional<std::string> ClsPem::toPem(const PemWriter& writer, LogBase& log) const {
  LogContextExitor context{log, "toPem"};
  std::string out;
  for (const _qvPublicKey& key :
       std::span{m_items.publicKeys}.first(writer.noKeys ? 0 : m_items.publicKeys.size())) {
    const std::optional<std::string> block =
        key.toPublicKeyPem(publicKeyFormFor(m_publicKeyFormat == "pkcs1"), log);
    if (!block) return std::nullopt;
    out += *block;
  }

  const PrivateKeyForm form =
      m_privateKeyFormat == "pkcs1" ? PrivateKeyForm::Traditional : PrivateKeyForm::Pkcs8;
  if (!writer.appendPrivateKeys(m_items.privateKeys, form, out, log)) return std::nullopt;

  appendBlocks("CERTIFICATE REQUEST", m_items.csrs, out);
  appendBlocks("X509 CRL", m_items.crls, out);
  writer.appendCertificates(certificates(log), out, log);
  return out;
}

Ref<ClsPfx> ClsPem::ToPfx() {
  MethodFrame call{*this, "ToPfx"};
  const auto pfx = makeRef<ClsPfx>();
  return call.finish(pfx->loadClsPem(*this, call.log()) ? pfx : nullptr);
}

Ref<ClsJavaKeyStore> ClsPem::ToJks(std::string_view alias, std::string_view password) {
  MethodFrame call{*this, "ToJks"};
  const auto store = makeRef<ClsJavaKeyStore>();
  store->put_RequireCompleteChain(false);
  return call.finish(store->addClsPem(*this, alias, password, call.log()) ? store : nullptr);
}

CertList ClsPem::certificates(LogBase& log) const {
  CertList certs;
  for (const CertificateHolder& holder : m_items.certs) {
    if (Ref<Certificate> cert = holder.getCertPtr(log)) certs.push_back(std::move(cert));
  }
  return certs;
}

std::optional<CertList> ClsPem::getPrivateKeyChain(const _qvPublicKey& key, LogBase& log) const {
  LogContextExitor context{log, "getPrivateKeyChain"};
  const CertList certs = certificates(log);
  LogNull quiet;
  for (const Ref<Certificate>& cert : certs) {
    if (!cert->matchesKey(key, quiet)) continue;

    SystemCerts repository;
    repository.addCertificates(certs, log);
    if (auto chain = repository.buildCertChain(cert, {}, log)) return std::move(chain->certs);
  }
  return log.fail("Failed to find/build certificate chain for a private key.");
}

}  // namespace quorvan
