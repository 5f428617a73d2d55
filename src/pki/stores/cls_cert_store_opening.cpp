// `CertStore`: opening stores and changing them.

#include "core/ascii.h"
#include "pki/stores/cls_cert_store.h"
#include "pki/x509/cls_cert.h"
#include "runtime/method_frame.h"

namespace quorvan {
namespace {

constexpr std::string_view ownStorePath = "Software/Quorvan/SystemCertificates";
constexpr std::string_view addressBookPath = "Software/Microsoft/SystemCertificates/AddressBook";

StoreAccess accessFor(bool readOnly) {
  return readOnly ? StoreAccess::ReadOnly : StoreAccess::ReadWrite;
}

// The path is checked before the hive, so if both are missing the log names the path. The hive is
// trimmed and compared in any case: " currentuser " is accepted. The path is only checked here;
// the callers trim it themselves before using it.
std::optional<StoreLocation> parseHive(std::string_view hive, std::string_view keyPath, LogBase& log) {
  hive = trimmed(hive);
  if (isWhitespaceOnly(keyPath)) return log.fail("No registry path specified");
  if (hive.empty()) return log.fail("No registry hive specified");
  if (equalsIgnoreCase(hive, "CurrentUser")) return StoreLocation::CurrentUser;
  if (equalsIgnoreCase(hive, "LocalMachine")) return StoreLocation::LocalMachine;
  return log.fail("Registry hive must be 'CurrentUser' or 'LocalMachine'");
}

}  // namespace

// Every successful opening or creation ends here. The member is assigned only when there is a new
// store, which is what keeps the previous one open after a failure. `m_loaded` is left alone, so
// certificates loaded earlier can still be found behind the new store.
bool ClsCertStore::install(std::optional<CertificateStore> store) {
  if (!store) return false;
  m_store = std::move(store);
  return true;
}

bool ClsCertStore::CreateFileStore(const XString& path) {
  MethodFrame call{*this, "CreateFileStore"};
  call.log().logData("filename", path);
  return install(CertificateStore::createFileStore(path, call.log()));
}

bool ClsCertStore::OpenFileStore(const XString& path, bool readOnly) {
  MethodFrame call{*this, "OpenFileStore"};
  call.log().logData("filename", path);
  return install(CertificateStore::openFileStore(path, accessFor(readOnly), call.log()));
}

bool ClsCertStore::CreateMemoryStore() {
  MethodFrame call{*this, "CreateMemoryStore"};
  return install(CertificateStore::openMemoryStore());
}

bool ClsCertStore::CreateRegistryStore(const XString& hive, const XString& keyPath) {
  MethodFrame call{*this, "CreateRegistryStore"};
  call.log().logData("regRoot", hive);
  call.log().logData("regPath", keyPath);
  const auto location = parseHive(hive, keyPath, call.log());
  // `location` must be tested first, since it is dereferenced in the arguments of the second
  // operand.
  return location && install(CertificateStore::createRegistryStore(*location, trimmed(keyPath), call.log()));
}

bool ClsCertStore::OpenRegistryStore(const XString& hive, const XString& keyPath, bool readOnly) {
  MethodFrame call{*this, "OpenRegistryStore"};
  const auto location = parseHive(hive, keyPath, call.log());
  return location && install(CertificateStore::openRegistryStore(*location, trimmed(keyPath),
                                                                 accessFor(readOnly), call.log()));
}

// Has no frame of its own: the call runs, and is named to the frame, as `OpenRegistryStore`.
bool ClsCertStore::OpenOutlookStore(bool readOnly) {
  return OpenRegistryStore("CurrentUser", addressBookPath, readOnly);
}

// For writing, this goes through the creating call, and for reading through the opening one. The
// frame gets the name of whichever of the two is used.
bool ClsCertStore::OpenQuorvanStore(bool readOnly) {
  return readOnly ? OpenRegistryStore("LocalMachine", ownStorePath, true)
                  : CreateRegistryStore("LocalMachine", ownStorePath);
}

bool ClsCertStore::OpenWindowsStore(const XString& location, const XString& name, bool readOnly) {
  MethodFrame call{*this, "OpenWindowsStore"};
  call.log().logData("storeLocation", location);
  call.log().logData("storeName", name);
  call.log().logDataBool("readOnly", readOnly);

  // Only "CurrentUser", in any case and with spaces around it, selects the user's stores. Every
  // other text selects the machine's, unlike `parseHive`, which refuses names it does not know.
  const bool isUser = equalsIgnoreCase(trimmed(location), "CurrentUser");
  const StoreLocation where = isUser ? StoreLocation::CurrentUser : StoreLocation::LocalMachine;
  return call.finish(install(CertificateStore::openCertStore(where, name, accessFor(readOnly), call.log())));
}

// Fails whatever the provider is. As `install` is not reached, an open store stays open.
bool ClsCertStore::OpenSmartcard(const XString& provider) {
  MethodFrame call{*this, "OpenSmartcard"};
  call.log().logData("preferredCsp", provider);
  return call.fail(noSmartCardsMessage);
}

bool ClsCertStore::AddCertificate(const ClsCert& cert) {
  MethodFrame call{*this, "AddCertificate"};
  const auto source = cert.getCertificate();
  if (!source) return call.fail("No internal certificate.");

  // A certificate that some store links to a key keeps the link.
  const auto added = source->clone();
  // Works on the clone, so the caller's certificate does not gain key information. A location that
  // the certificate already carries takes precedence over the one found in the stores.
  if (auto location = SystemStores::findKeyLocation(*added); location && !added->getKeyProvInfo()) {
    added->setKeyProvInfo(std::move(*location));
  }

  // This comes before the test for an open store: without one the call reports failure, but the
  // certificate has joined the loaded ones and later searches can find it.
  m_loaded.addWithKey(added, call.log());
  if (!m_store) return call.fail("No certificate store has been opened.");
  return call.finish(
      m_store->addCertificateToMsStore(*added, CertificateStore::IfStored::Replace, call.log()));
}

bool ClsCertStore::RemoveCertificate(const ClsCert& cert) {
  MethodFrame call{*this, "RemoveCertificate"};
  // Tested before anything is changed, so without an open store the loaded certificates stay as
  // they are.
  if (!m_store) return call.fail("No certificate store has been opened.");
  const auto removed = cert.requireCertificate(call.log());
  if (!removed) return call.fail();

  call.log().logData("certificateDN", removed->getSubjectDN());
  // `search` falls back to the loaded certificates, so removing it from the store alone would
  // leave it to be found there. This happens before the store is changed and is not undone if the
  // removal from the store fails.
  m_loaded = m_loaded.without(*removed);
  return call.finish(m_store->removeCertificate(*removed, call.log()));
}

}  // namespace quorvan
