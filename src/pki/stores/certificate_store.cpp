#include "pki/stores/certificate_store.h"

#include "core/ascii.h"
#include "files/fs/file_sys.h"
#include "runtime/registry.h"

namespace quorvan {
namespace {

constexpr std::string_view rootStoreName = "ROOT";

RegistryKey::Root registryRoot(StoreLocation hive) {
  return hive == StoreLocation::CurrentUser ? RegistryKey::Root::CurrentUser
                                            : RegistryKey::Root::LocalMachine;
}

}  // namespace

std::optional<CertificateStore> CertificateStore::openCertStore(StoreLocation location, std::string_view name,
                                                                StoreAccess access, LogBase& log) {
  CertificateStore store{Kind::Folder, certStorePath(location, name), access};
  if (store.m_path.empty()) return log.fail("The store has no name, or the user no home directory.");
  if (equalsIgnoreCase(name, rootStoreName)) store.m_rootStoreOf = location;
  return store;
}

std::optional<CertificateStore> CertificateStore::openRegistryStore(StoreLocation hive,
                                                                    std::string_view keyPath,
                                                                    StoreAccess access, LogBase& log) {
  const auto key = RegistryKey::openPath(registryRoot(hive), keyPath);
  if (!key) return log.fail("The registry key does not exist.", "regPath", keyPath);
  return CertificateStore{Kind::Folder, key->getDirectory(), access};
}

std::optional<CertificateStore> CertificateStore::createRegistryStore(StoreLocation hive,
                                                                      std::string_view keyPath,
                                                                      LogBase& log) {
  if (!RegistryKey::openOrCreatePath(registryRoot(hive), keyPath, log)) return std::nullopt;
  return openRegistryStore(hive, keyPath, StoreAccess::ReadWrite, log);
}

std::optional<CertificateStore> CertificateStore::openFileStore(std::string_view path, StoreAccess access,
                                                                LogBase& log) {
  CertificateStore store{Kind::File, std::string{path}, access};
  if (access == StoreAccess::ReadWrite && !FileSys::fileExists(path) && !store.saveCertStore({}, log))
    return std::nullopt;

  const auto content = FileSys::readEntireFile(path, log);
  if (!content) return std::nullopt;

  // Saving would destroy whatever was not understood.
  const bool isSound = readStoreEntries(content->text(), store.m_content);
  if (!isSound || (store.m_content.isEmpty() && !isWhitespaceOnly(content->text()))) {
    return log.fail("The file is not a certificate store.");
  }
  return store;
}

std::optional<CertificateStore> CertificateStore::createFileStore(std::string_view path, LogBase& log) {
  auto store = openFileStore(path, StoreAccess::ReadWrite, log);
  if (store && !store->m_content.isEmpty()) return log.fail("The certificate store already exists.");
  return store;
}

CertRepository CertificateStore::getCertificates() const {
  if (m_kind != Kind::Folder) return m_content;

  CertRepository all = *SystemStores::readFolder(m_path);
  const auto include = [&](const StoreSnapshot& other) {
    for (const auto& cert : other->certificates()) all.add(cert);
  };
  if (m_rootStoreOf == StoreLocation::CurrentUser) {
    include(SystemStores::readFolder(certStorePath(StoreLocation::LocalMachine, rootStoreName)));
  }
  if (m_rootStoreOf) include(SystemStores::readSystemBundle());
  return all;
}

bool CertificateStore::holdsOwn(const Certificate& cert) const {
  return static_cast<bool>(m_kind == Kind::Folder ? SystemStores::readFolder(m_path)->findSame(cert)
                                                  : m_content.findSame(cert));
}

bool CertificateStore::addCertificateToMsStore(const Certificate& cert, IfStored ifStored, LogBase& log) {
  LogContextExitor context{log, "addCertificateToMsStore"};
  if (m_access == StoreAccess::ReadOnly) return log.fail("The certificate store is open for reading only.");
  if (const auto location = cert.getKeyProvInfo()) location->msPrivateKeyInfo(log);

  const bool isStored = holdsOwn(cert);
  if (isStored && ifStored != IfStored::Replace) {
    log.logInfo("The certificate already exists in the certificate store.");
    return ifStored == IfStored::Keep;
  }

  const std::string entry = formatStoreEntry(cert);
  if (m_kind != Kind::Folder) {
    CertRepository content = m_content.without(cert);
    readStoreEntries(entry, content);
    return saveCertStore(std::move(content), log);
  }

  const std::string file = m_path + '/' + cert.getSha1ThumbprintHex().append(storeFileSuffix);
  return FileSys::ensureDir(m_path, log) && FileSys::writeEntireFile(file, asBytes(entry), log) &&
         (!isStored || removeFromFolder(cert, file, log));
}

bool CertificateStore::removeCertificate(const Certificate& cert, LogBase& log) {
  LogContextExitor context{log, "removeCertificate"};
  if (m_access == StoreAccess::ReadOnly) return log.fail("The certificate store is open for reading only.");

  const bool removed =
      holdsOwn(cert) && (m_kind == Kind::Folder ? removeFromFolder(cert, {}, log) && !holdsOwn(cert)
                                                : saveCertStore(m_content.without(cert), log));
  return removed || log.fail("Failed to delete certificate from certificate store.");
}

// An administrator may have given the file any name. One that holds other certificates too is left alone.
bool CertificateStore::removeFromFolder(const Certificate& cert, std::string_view keptFile,
                                        LogBase& log) const {
  for (const std::string& file : listStoreFiles(m_path)) {
    CertRepository content;
    readStoreFile(file, content);
    if (file != keptFile && content.size() == 1 && content.findSame(cert) && !FileSys::deleteFile(file, log))
      return false;
  }
  return true;
}

bool CertificateStore::saveCertStore(CertRepository content, LogBase& log) {
  if (m_kind == Kind::File) {
    std::string text;
    for (const auto& cert : content.certificates()) text += formatStoreEntry(*cert);
    if (!FileSys::writeEntireFile(m_path, asBytes(text), log))
      return log.fail("(savingCertStore) The file could not be written.");
  }
  m_content = std::move(content);
  return true;
}

}  // namespace quorvan
