#include "pki/x509/cert_mgr.h"

#include "crypto/cipher/easy_aes.h"
#include "docmodel/xml/xml_parser.h"
#include "docmodel/xml/xml_writer.h"
#include "pki/keys/public_key.h"
#include "pki/x509/vault_entry.h"
#include "runtime/settings.h"

namespace quorvan {
namespace {

constexpr std::string_view rootTag = "vault";
constexpr std::string_view looseCertsTag = "certFiles";
constexpr std::string_view groupsTag = "pfxFiles";
constexpr std::string_view keyTag = "encryptedPrivKey";

}  // namespace

CertMgr::CertMgr() : m_document{TreeNode::createRoot(rootTag)} {
  m_document->tree().setDocEncoding("utf-8");
  m_document->appendNewChild(looseCertsTag);
  m_document->appendNewChild(groupsTag);
  setMasterPassword(QvSettings::getDefaultMasterPassword());
}

XString CertMgr::getMasterPassword() const {
  LogNull quiet;
  return m_masterPassword.getSecStringX(quiet).value_or(XString::secure());
}

// Keeping it fails only without entropy, and then no key may be stored under the old password.
void CertMgr::setMasterPassword(std::string_view password) {
  LogNull quiet;
  m_hasMasterPassword = m_masterPassword.setSecString(password, quiet);
}

std::optional<std::string> CertMgr::encipher(std::string_view secret, LogBase& log) const {
  if (!m_hasMasterPassword) return log.fail("The master password could not be set.");
  return EasyAes::encryptStringToBase64(getMasterPassword(), secret, log);
}

CertMgr::Entry& CertMgr::entryFor(const Ref<Certificate>& cert) {
  const auto [position, isNew] = m_indexByDer.try_emplace(asText(cert->getDer()), m_entries.size());
  if (isNew) m_entries.push_back({cert});
  return m_entries[position->second];
}

bool CertMgr::storeKey(Entry& entry, const _qvPublicKey& key, LogBase& log) {
  const auto der =
      key.toPrivKeyDer(key.isEd25519() ? PrivateKeyForm::Pkcs8 : PrivateKeyForm::Traditional, log);
  auto encrypted = der ? encipher(der->text(), log) : std::nullopt;
  if (!encrypted) return false;

  entry.encryptedKey = std::move(*encrypted);
  TreeNode* element = entry.element->getChildWithTag(keyTag);
  (element ? *element : entry.element->appendNewChild(keyTag)).setContent(entry.encryptedKey);
  return true;
}

bool CertMgr::import(TreeNode& parent, const Certificate& cert, LogBase& log) {
  Entry& entry = entryFor(Certificate::createFromDer(cert.getDer(), log));
  log.logData(entry.element ? "certAlreadyCached" : "cachingCert", cert.subject().toValuesString());
  if (!entry.element) entry.element = &appendVaultEntry(parent, cert, log);

  const auto key = cert.getAttachedKey();
  return !key || storeKey(entry, *key, log);
}

bool CertMgr::importCertificate(const Certificate& cert, LogBase& log) {
  TreeNode* parent = m_document->getChildWithTag(looseCertsTag);
  if (!parent) return log.fail("No certFiles child found.");
  return import(*parent, cert, log);
}

bool CertMgr::importGroup(const CertList& certs, std::string_view password, LogBase& log) {
  TreeNode* groups = m_document->getChildWithTag(groupsTag);
  if (!groups) return log.fail("No pfxFiles child found.");
  const auto encryptedPassword = encipher(password, log);
  if (!encryptedPassword) return false;

  TreeNode& group = groups->appendNewChild("pfx");
  group.appendNewChild("encryptedPassword", *encryptedPassword);
  TreeNode& parent = group.appendNewChild("certs");

  log.logDataLong("numCerts", std::ssize(certs));
  for (const auto& cert : certs) {
    if (!import(parent, *cert, log)) return log.fail("Failed to import X.509 certificate...");
  }
  return true;
}

bool CertMgr::hashCerts(const TreeNode& parent, LogBase& log) {
  bool allIndexed = true;
  for (TreeNode* element : parent.children()) {
    const auto cert = readVaultEntry(*element, log);
    if (!cert) {
      allIndexed = false;
      continue;
    }

    Entry& entry = entryFor(cert);
    entry.element = element;
    if (const TreeNode* key = element->getChildWithTag(keyTag)) entry.encryptedKey = key->getContent();
  }
  return allIndexed;
}

bool CertMgr::loadXml(std::string_view text, LogBase& log) {
  LogContextExitor context{log, "CertMgrLoadXml"};
  TreeNodeRef document = parseXml(text);
  if (document->getTag() != rootTag) return log.fail("The text is not a certificate vault.");

  for (Entry& entry : m_entries) entry.element = nullptr;
  m_document = document;

  bool allIndexed = true;
  if (const TreeNode* groups = m_document->getChildWithTag(groupsTag)) {
    for (const TreeNode* group : groups->children()) {
      const TreeNode* certs = group->getChildWithTag("certs");
      if (!certs) log.logError("A pfx entry of the vault has no certs child.");
      if (!certs || !hashCerts(*certs, log)) allIndexed = false;
    }
  }
  const TreeNode* looseCerts = m_document->getChildWithTag(looseCertsTag);
  return (!looseCerts || hashCerts(*looseCerts, log)) && allIndexed;
}

std::string CertMgr::getXml() const {
  return createXml(*m_document);
}

CertList CertMgr::getCertificates(LogBase& log) const {
  const XString password = getMasterPassword();
  CertList certs;
  for (const Entry& entry : m_entries) {
    const auto& cert = certs.emplace_back(entry.cert->clone());
    if (entry.encryptedKey.empty()) continue;

    LogNull quiet;
    const auto der = EasyAes::decryptStringFromBase64(password, entry.encryptedKey, quiet);
    if (!der || !cert->setPrivateKeyDer(*der, quiet)) {
      log.logInfo("The master password does not open a private key.");
      log.logData("subjectDN", cert->getSubjectDN());
    }
  }
  return certs;
}

}  // namespace quorvan
