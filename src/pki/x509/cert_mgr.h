#pragma once

#include <unordered_map>

#include "crypto/secure/secure_data.h"
#include "docmodel/xml/tree_node.h"
#include "pki/x509/certificate.h"

namespace quorvan {

// The certificate vault: an XML document of certificates, whose private keys and PFX passwords are enciphered
// under a master password. It has no lock.
class CertMgr {
public:
  CertMgr();

  // What is already enciphered stays under the password that it had.
  XString getMasterPassword() const;
  void setMasterPassword(std::string_view password);

  // With the attached key, if there is one. A certificate that is held already can still gain its key.
  [[nodiscard]] bool importCertificate(const Certificate& cert, LogBase& log);

  // The content of one PFX or PEM file, with the password that opened it.
  [[nodiscard]] bool importGroup(const CertList& certs, std::string_view password, LogBase& log);

  // Replaces the document. The certificates of earlier ones stay findable, but are no longer saved.
  [[nodiscard]] bool loadXml(std::string_view text, LogBase& log);
  std::string getXml() const;

  // New objects, each with its key if the master password opens that.
  CertList getCertificates(LogBase& log) const;

private:
  struct Entry {
    Ref<Certificate> cert;  // Without a key.
    std::string encryptedKey{};
    TreeNode* element = nullptr;  // Null when the current document lacks the certificate.
  };

  std::optional<std::string> encipher(std::string_view secret, LogBase& log) const;
  Entry& entryFor(const Ref<Certificate>& cert);
  bool import(TreeNode& parent, const Certificate& cert, LogBase& log);
  bool storeKey(Entry& entry, const _qvPublicKey& key, LogBase& log);
  bool hashCerts(const TreeNode& parent, LogBase& log);

  TreeNodeRef m_document;
  std::vector<Entry> m_entries;
  std::unordered_map<std::string_view, size_t> m_indexByDer;
  qvSecureString m_masterPassword;
  bool m_hasMasterPassword = false;
};

}  // namespace quorvan
