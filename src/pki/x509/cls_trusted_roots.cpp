#include "pki/x509/cls_trusted_roots.h"

#include "files/fs/file_sys.h"
#include "pki/keystores/cls_java_key_store.h"
#include "pki/x509/cls_cert.h"
#include "pki/x509/trusted_roots.h"
#include "runtime/method_frame.h"
#include "text/codecs/content_coding.h"

namespace quorvan {

int ClsTrustedRoots::get_NumCerts() const {
  CritSecExitor lock{*this};
  return static_cast<int>(m_roots.size());
}

bool ClsTrustedRoots::get_RejectSelfSignedCerts() const {
  return TrustedRoots::rejectSelfSignedCerts;
}

void ClsTrustedRoots::put_RejectSelfSignedCerts(bool reject) {
  TrustedRoots::rejectSelfSignedCerts = reject;
}

bool ClsTrustedRoots::get_TrustSystemCaRoots() const {
  return TrustedRoots::trustSystemCaRoots;
}

void ClsTrustedRoots::put_TrustSystemCaRoots(bool trust) {
  TrustedRoots::trustSystemCaRoots = trust;
}

bool ClsTrustedRoots::Activate() {
  MethodFrame call{*this, "Activate"};
  call.log().logDataLong("numTrustedRoots", get_NumCerts());
  TrustedRoots::activate(m_roots);
  m_isActivated = true;
  return call.finish(true);
}

bool ClsTrustedRoots::Deactivate() {
  MethodFrame call{*this, "Deactivate"};
  m_roots = {};
  m_isActivated = false;
  TrustedRoots::deactivate();
  return call.finish(true);
}

bool ClsTrustedRoots::AddCert(const ClsCert& cert) {
  MethodFrame call{*this, "AddCert"};
  const auto root = cert.requireCertificate(call.log());
  const size_t countBefore = m_roots.size();
  const bool added = root && addTrustedRoot(*root, nullptr, call.log());
  noteLateAdditions(countBefore, call.log());
  return call.finish(added);
}

bool ClsTrustedRoots::AddJavaKeyStore(const ClsJavaKeyStore& keyStore, ProgressEvent* events) {
  MethodFrame call{*this, "AddJavaKeyStore", events};
  const auto roots = keyStore.getTrustedCerts(call.log());
  if (!roots) return call.fail();
  call.log().logDataLong("numJksTrustedCerts", std::ssize(*roots));
  if (roots->empty()) return call.fail("The key store has no trusted certificates.");

  const size_t countBefore = m_roots.size();
  bool added = true;
  for (const auto& root : *roots) {
    if (!(added = addTrustedRoot(*root, call.monitor(), call.log()))) break;
  }
  noteLateAdditions(countBefore, call.log());
  return call.finish(added);
}

Ref<ClsCert> ClsTrustedRoots::GetCert(int index) {
  MethodFrame call{*this, "GetCert"};
  const auto root = getNthCert(m_roots.certificates(), index);
  if (!root) return call.fail("Index out of range.");
  return call.finish(ClsCert::createFromCert(root->clone(), call.log()));
}

bool ClsTrustedRoots::LoadCaCertsPem(const XString& path, ProgressEvent* events) {
  MethodFrame call{*this, "LoadCaCertsPem", events};
  const auto bundle = FileSys::readEntireFile(path, call.log());
  const size_t countBefore = m_roots.size();
  const bool loaded = bundle && loadCaCertsPem(bundle->text(), call.monitor(), call.log());
  noteLateAdditions(countBefore, call.log());
  return call.finish(loaded);
}

bool ClsTrustedRoots::containsNameAndKey(const QuorvanX509& cert) const {
  CritSecExitor lock{*this};
  return m_roots.containsNameAndKey(cert);
}

// Activation copies the collection, so what comes into it afterwards waits for the next activation.
void ClsTrustedRoots::noteLateAdditions(size_t countBefore, LogBase& log) const {
  if (m_isActivated && m_roots.size() > countBefore)
    log.logInfo(
        "The roots added after Activate take effect at the next Activate, which copies the collection.");
}

// The collection keeps a certificate of its own, which never has a private key.
bool ClsTrustedRoots::addTrustedRoot(const Certificate& cert, ProgressMonitor* monitor, LogBase& log) {
  if (cert.subject().isEmpty()) return log.fail("Failed to get certificate DN");
  if (m_roots.findSame(cert)) return true;

  const std::string subject = cert.subject().toValuesString();
  log.logData("SubjectDN", subject);
  if (monitor) monitor->progressInfo("SubjectDN", subject);
  m_roots.add(Certificate::createFromDer(cert.getDer(), log));
  return true;
}

bool ClsTrustedRoots::loadCaCertsPem(std::string_view text, ProgressMonitor* monitor, LogBase& log) {
  constexpr std::string_view beginMarker = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view endMarker = "-----END CERTIFICATE-----";

  for (size_t begin; (begin = text.find(beginMarker)) != std::string_view::npos;) {
    text.remove_prefix(begin + beginMarker.size());
    const size_t end = text.find("-----");
    if (end == std::string_view::npos || !text.substr(end).starts_with(endMarker)) {
      return log.fail("Found beginning of certificate without a matching end marker.");
    }

    const auto cert = Certificate::createFromDer(ContentCoding::decodeBase64(text.substr(0, end)), log);
    if (!cert) return log.fail("Failed to load certificate DER");
    if (!addTrustedRoot(*cert, monitor, log) || monitor->abortCheck(log)) return false;
    text.remove_prefix(end);
  }
  return true;
}

}  // namespace quorvan
