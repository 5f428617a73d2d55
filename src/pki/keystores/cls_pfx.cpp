/*
 * Loads, edits and writes a PKCS#12 container. A load fills m_container either from DER or by way
 * of a temporary ClsPem, whose keys are added with their chains, and the outputs are made from
 * that container. Certificates that it gains are also put in the object's certificate repository,
 * which is passed on to the certificates handed out so that their issuers can be found. Loads that
 * must first read a file, decode text or parse PEM clear the container before that step, so a
 * failure there leaves no old contents.
 */
#include "pki/keystores/cls_pfx.h"

#include "core/ascii.h"
#include "pki/keys/cls_private_key.h"
#include "pki/keys/key_cipher_names.h"
#include "pki/keys/key_files.h"
#include "pki/keys/password_encryption.h"
#include "pki/keystores/cls_java_key_store.h"
#include "pki/keystores/cls_pem.h"
#include "pki/x509/cls_cert.h"
#include "pki/x509/cls_cert_chain.h"
#include "pki/x509/cls_xml_cert_vault.h"
#include "runtime/method_frame.h"
#include "text/codecs/cls_encode.h"

namespace quorvan {
namespace {

// Shared by the getters and attributesAt, so a bad index gives the same message whichever call met
// it.
constexpr std::string_view noKeyAtIndex = "No private key at the given index.";
constexpr std::string_view noCertAtIndex = "No certificate at the given index.";

}  // namespace

// Gives nullopt when the object has no certificate or the chain cannot be built. Issuers are
// looked up in the repository of the cert object, not in that of the container it may be going to.
std::optional<CertList> chainOf(const ClsCert& cert, bool includeIssuers, LogBase& log) {
  const Ref<Certificate> own = cert.requireCertificate(log);
  if (!own) return std::nullopt;
  if (!includeIssuers) return CertList{own};

  std::optional<SystemCerts::Chain> chain = cert.getSystemCerts().buildCertChain(own, {}, log);
  return chain ? std::optional{std::move(chain->certs)} : std::nullopt;
}

int ClsPfx::get_NumCerts() const {
  CritSecExitor lock{*this};
  return static_cast<int>(m_container.certs().size());
}

int ClsPfx::get_NumPrivateKeys() const {
  CritSecExitor lock{*this};
  return static_cast<int>(m_container.keys().size());
}

// The argument is a pointer to a member of Algorithms, so one locked read serves the getters of
// all three algorithm names.
std::string ClsPfx::getAlgorithm(AlgorithmName which) const {
  CritSecExitor lock{*this};
  return m_container.algorithms.*which;
}

void ClsPfx::setAlgorithm(AlgorithmName which, std::string_view name) {
  CritSecExitor lock{*this};
  m_container.algorithms.*which = name;
}

// The name is checked before anything is changed, so a refused one leaves the old setting in
// force. The empty Refusal at the end means that the name was accepted.
Refusal ClsPfx::put_AlgorithmId(std::string_view name) {
  if (!findKeyCipherName(name, KeyCipherName::Kind::PfxScheme))
    return {"it is not a scheme that it knows. " + keyCipherNamesText(KeyCipherName::Kind::PfxScheme)};

  // The name and the flag change under one lock, so a reader that takes the lock cannot see the
  // new name without the flag. setAlgorithm would set the name alone.
  CritSecExitor lock{*this};
  m_container.algorithms.algorithmId = name;
  m_container.algorithms.keysUnderAlgorithmId = true;
  return {};
}

Refusal ClsPfx::put_Pbes2CryptAlg(std::string_view name) {
  if (!findKeyCipherName(name, KeyCipherName::Kind::Cipher))
    return {"it is not a cipher that it knows. " + keyCipherNamesText(KeyCipherName::Kind::Cipher)};

  setAlgorithm(&Pkcs12::Algorithms::pbes2CryptAlg, name);
  return {};
}

// Only a PRF that the file is written with: a name that matched none, or a digest's OID, would write another
// PRF than the one meant, or one that readers refuse.
Refusal ClsPfx::put_Pbes2HmacAlg(std::string_view name) {
  if (!findKeyCipherName(name, KeyCipherName::Kind::Prf))
    return {"it is not a PRF that it writes. " + keyCipherNamesText(KeyCipherName::Kind::Prf)};

  setAlgorithm(&Pkcs12::Algorithms::pbes2HmacAlg, name);
  return {};
}

bool ClsPfx::LoadPfxBytes(ByteView der, std::string_view password) {
  MethodFrame call{*this, "LoadPfxBytes"};
  return call.finish(loadPfx(der, password, call.log()));
}

bool ClsPfx::LoadPfxEncoded(std::string_view encoded, std::string_view encoding, std::string_view password) {
  MethodFrame call{*this, "LoadPfxEncoded"};
  // Clearing comes before decoding, so text that does not decode leaves no keys from an earlier
  // load. LoadPfxBytes has no such step before loadPfx and goes there directly.
  unload();
  const std::optional<DataBuffer> der = _clsEncode{encoding}.decode(encoded, call.log());
  return call.finish(der && loadPfx(*der, password, call.log()));
}

bool ClsPfx::LoadPfxFile(std::string_view path, std::string_view password) {
  MethodFrame call{*this, "LoadPfxFile"};
  unload();
  const std::optional<DataBuffer> der = readKeyFile(path, call.log());
  return call.finish(der && loadPfx(*der, password, call.log()));
}

// The shared end of the three PKCS#12 loads. The repository is filled only after the container has
// loaded, so a wrong password adds nothing to it.
bool ClsPfx::loadPfx(ByteView der, std::string_view password, LogBase& log) {
  if (!m_container.pkcs12FromDb(der, password, log)) return false;
  getSystemCerts().addCertificates(m_container.certs(), log);
  return true;
}

bool ClsPfx::LoadPem(std::string_view text, std::string_view password) {
  MethodFrame call{*this, "LoadPem"};
  unload();
  // Local to this call, so its lower-case methods can be used without a lock. One bad block makes
  // its load fail, and then nothing is converted, even though the good blocks were kept in it.
  ClsPem pem;
  return call.finish(pem.loadPem(text, password, nullptr, call.log()) && loadClsPem(pem, call.log()));
}

// Takes over each private key with the chain that the PEM has for it. A certificate in no key's
// chain is not carried over, and PEM with certificates alone is refused. If a later key fails, the
// ones already added are not taken out again.
bool ClsPfx::loadClsPem(const ClsPem& pem, LogBase& log) {
  LogContextExitor context{log, "loadClsPem"};
  m_container.clearPkcs12();
  if (pem.privateKeys().empty()) {
    return log.fail("At least one private key must be present in the PEM to convert to PKCS12/PFX");
  }

  for (const UnshroudedKey2& each : pem.privateKeys()) {
    const std::optional<CertList> chain = pem.getPrivateKeyChain(each.key, log);
    if (!chain || !addPfxPrivateKey(each, *chain, log)) return false;
  }
  return true;
}

bool ClsPfx::AddCert(const ClsCert& cert, bool includeChain) {
  MethodFrame call{*this, "AddCert"};
  const std::optional<CertList> chain = chainOf(cert, includeChain, call.log());
  if (!chain) return call.fail();

  // chainOf has already refused an object with no certificate, so getCertificate() is used here
  // without a check. The container is touched only once both the chain and the key are at hand.
  const auto key = cert.getCertificate()->getKeyForExport(call.log());
  if (!key) return call.fail("This cert has no private key.");
  return call.finish(addPfxPrivateKey({*key}, *chain, call.log()));
}

bool ClsPfx::AddPrivateKey(const ClsPrivateKey& key, const ClsCertChain& chain) {
  MethodFrame call{*this, "AddPrivateKey"};
  // A key that cannot be copied ends the call here, before the container is changed.
  const std::optional<_qvPublicKey> copy = key.copyKey(call.log());
  return call.finish(copy && addPfxPrivateKey({*copy}, chain.getCertificates(), call.log()));
}

bool ClsPfx::addPfxPrivateKey(UnshroudedKey2 key, const CertList& chain, LogBase& log) {
  if (!m_container.addPrivateKey(std::move(key), chain, log)) return false;
  // Passes the container's whole list and not just the new chain, so the repository is given the
  // entries as the container holds them.
  getSystemCerts().addCertificates(m_container.certs(), log);
  return true;
}

void ClsPfx::addCertificate(const Certificate& cert, LogBase& log) {
  m_container.addCertificate(cert);
  // Registers the container's own entry rather than the argument, and counts on the new one being
  // last in the list.
  getSystemCerts().addCertificate(m_container.certs().back(), log);
}

bool ClsPfx::UseCertVault(const ClsXmlCertVault& vault) {
  MethodFrame call{*this, "UseCertVault"};
  // The vault's certificates go to the repository only: they help to find issuers but are not
  // added to the container.
  return call.finish(vault.addTo(getSystemCerts(), call.log()));
}

Ref<ClsCert> ClsPfx::GetCert(int index) {
  MethodFrame call{*this, "GetCert"};
  call.log().logDataLong("index", index);
  // The null result of elementAt is the only index check, so it must be tested before the pointer
  // is used.
  const Ref<Certificate>* const cert = elementAt(m_container.certs(), index);
  if (!cert) return call.fail(noCertAtIndex);
  // Handing over the repository lets the returned certificate find issuers that were loaded with
  // this container.
  return call.finish(ClsCert::createFromCert(*cert, call.log(), &getSystemCerts()));
}

Ref<ClsPrivateKey> ClsPfx::GetPrivateKey(int index) {
  MethodFrame call{*this, "GetPrivateKey"};
  call.log().logDataLong("index", index);
  const UnshroudedKey2* const item = elementAt(m_container.keys(), index);
  if (!item) return call.fail(noKeyAtIndex);
  return call.finish(makeRef<ClsPrivateKey>(item->key));
}

Ref<ClsCert> ClsPfx::FindCertByLocalKeyId(std::string_view localKeyId, std::string_view encoding) {
  MethodFrame call{*this, "FindCertByLocalKeyId"};
  const std::optional<DataBuffer> id = _clsEncode{encoding}.decode(localKeyId, call.log());
  if (!id) return call.fail("Specified encoding (2nd arg) not valid for the value passed in the 1st arg");
  return call.finish(
      ClsCert::createFromCert(m_container.findCertByLocalKeyId(*id, equalsIgnoreCase(encoding, "decimal")),
                              call.log(), &getSystemCerts()));
}

// Returns a copy, which SetSafeBagAttr depends on: it edits the copy and stores it only if the
// edit succeeded. When there is no such element, both branches fall through to the one failure at
// the end, which names the kind that was asked for.
std::optional<SafeBagAttributes> ClsPfx::attributesAt(bool forPrivateKey, int index, LogBase& log) const {
  if (forPrivateKey) {
    if (const UnshroudedKey2* const item = elementAt(m_container.keys(), index)) return item->attributes;
  } else if (const Ref<Certificate>* const cert = elementAt(m_container.certs(), index)) {
    return (*cert)->getBagAttributes();
  }
  return log.fail(forPrivateKey ? noKeyAtIndex : noCertAtIndex, "index", index);
}

std::optional<std::string> ClsPfx::GetSafeBagAttr(bool forPrivateKey, int index, std::string_view name) {
  MethodFrame call{*this, "GetSafeBagAttr"};
  const std::optional<SafeBagAttributes> attributes = attributesAt(forPrivateKey, index, call.log());
  return attributes ? getSafeBagAttribute(*attributes, name) : std::nullopt;
}

bool ClsPfx::SetSafeBagAttr(bool forPrivateKey, int index, std::string_view name, std::string_view value,
                            std::string_view encoding) {
  MethodFrame call{*this, "SetSafeBagAttr"};
  std::optional<SafeBagAttributes> attributes = attributesAt(forPrivateKey, index, call.log());
  if (!attributes || !setSafeBagAttribute(*attributes, name, value, encoding, call.log())) return false;

  // attributesAt has found an element at this index, so plain indexing is in range in both
  // branches.
  if (forPrivateKey) {
    m_container.keys()[index].attributes = std::move(*attributes);
  } else {
    // The attributes belong to the Certificate object itself, so other holders of the same Ref see
    // the change too.
    m_container.certs()[index]->setBagAttributes(std::move(*attributes));
  }
  return true;
}

std::optional<DataBuffer> ClsPfx::ToBinary(std::string_view password) {
  MethodFrame call{*this, "ToBinary"};
  return call.finish(m_container.pkcs12ToDb(password, call.log()));
}

std::optional<std::string> ClsPfx::ToEncodedString(std::string_view password, std::string_view encoding) {
  MethodFrame call{*this, "ToEncodedString"};
  call.log().logData("encoding", encoding);
  const std::optional<DataBuffer> der = m_container.pkcs12ToDb(password, call.log());
  if (!der) return call.fail();
  return call.finish(std::optional{_clsEncode{encoding}.encode(*der)});
}

bool ClsPfx::ToFile(std::string_view password, std::string_view path) {
  MethodFrame call{*this, "ToFile"};
  const std::optional<DataBuffer> der = m_container.pkcs12ToDb(password, call.log());
  // Writing starts only after the whole container has been encoded, so a failed encoding leaves an
  // existing file as it was.
  return call.finish(der && writePrivateKeyFile(path, *der, call.log()));
}

std::optional<std::string> ClsPfx::ToPem() {
  MethodFrame call{*this, "ToPem"};
  // Uses a default PemWriter; ToPemEx takes the same route with one built from its arguments.
  return call.finish(toPem({}, call.log()));
}

std::optional<std::string> ClsPfx::ToPemEx(bool extendedAttrs, bool noKeys, bool noCerts, bool noCaCerts,
                                           std::string_view encryptAlg, std::string_view password) {
  MethodFrame call{*this, "ToPemEx"};
  const PemWriter writer{extendedAttrs, noKeys, noCerts, noCaCerts, encryptAlg, password};
  writer.logOptions(call.log());
  return call.finish(toPem(writer, call.log()));
}

std::optional<std::string> ClsPfx::toPem(const PemWriter& writer, LogBase& log) const {
  std::string out;
  // Keys come before certificates and are asked for in PKCS #8 form whatever the writer's options.
  // If a key cannot be written, the text so far is dropped rather than returned in part.
  if (!writer.appendPrivateKeys(m_container.keys(), PrivateKeyForm::Pkcs8, out, log)) return std::nullopt;
  writer.appendCertificates(m_container.certs(), out, log);
  return out;
}

Ref<ClsJavaKeyStore> ClsPfx::ToJavaKeyStore(std::string_view alias, std::string_view password) {
  MethodFrame call{*this, "ToJavaKeyStore"};
  const auto store = makeRef<ClsJavaKeyStore>();
  // On failure the new store is dropped with whatever it had taken in, and the caller gets null.
  return call.finish(store->addPfx(*this, alias, password, call.log()) ? store : nullptr);
}

}  // namespace quorvan
