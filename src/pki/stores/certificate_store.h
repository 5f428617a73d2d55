#pragma once

#include "pki/stores/system_stores.h"

namespace quorvan {

enum class StoreAccess { ReadOnly, ReadWrite };

// One open certificate store: a named folder of the user or the machine, a key of the settings store, a file
// of PEM text, or memory. A store holds certificates and the locations of their keys, never the keys. It has
// no lock.
class CertificateStore {
public:
  enum class IfStored { Replace, Keep, Fail };

  // A store that does not exist yet is empty, and is created by the first addition.
  static std::optional<CertificateStore> openCertStore(StoreLocation location, std::string_view name,
                                                       StoreAccess access, LogBase& log);

  static std::optional<CertificateStore> openRegistryStore(StoreLocation hive, std::string_view keyPath,
                                                           StoreAccess access, LogBase& log);
  static std::optional<CertificateStore> createRegistryStore(StoreLocation hive, std::string_view keyPath,
                                                             LogBase& log);

  // Opening for writing creates a missing file. Creating refuses a file that holds anything.
  static std::optional<CertificateStore> openFileStore(std::string_view path, StoreAccess access,
                                                       LogBase& log);
  static std::optional<CertificateStore> createFileStore(std::string_view path, LogBase& log);
  static CertificateStore openMemoryStore() { return {Kind::Memory, "", StoreAccess::ReadWrite}; }

  // What the store holds now. The objects may be shared: clone one before handing it out.
  CertRepository getCertificates() const;

  // Records the certificate with its key location, and saves the store.
  [[nodiscard]] bool addCertificateToMsStore(const Certificate& cert, IfStored ifStored, LogBase& log);
  [[nodiscard]] bool removeCertificate(const Certificate& cert, LogBase& log);

private:
  enum class Kind { Folder, File, Memory };

  CertificateStore(Kind kind, std::string path, StoreAccess access)
      : m_kind{kind}, m_path{std::move(path)}, m_access{access} {}

  bool holdsOwn(const Certificate& cert) const;
  bool removeFromFolder(const Certificate& cert, std::string_view keptFile, LogBase& log) const;
  bool saveCertStore(CertRepository content, LogBase& log);

  Kind m_kind;
  std::string m_path;
  StoreAccess m_access;
  CertRepository m_content;  // Of a file or memory store.

  // A ROOT store also shows the system's roots, and the user's those of the machine.
  std::optional<StoreLocation> m_rootStoreOf;
};

}  // namespace quorvan
