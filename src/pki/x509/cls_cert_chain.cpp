#include "pki/x509/cls_cert_chain.h"

#include <algorithm>

#include "core/ascii.h"
#include "docmodel/json/cls_json_object.h"
#include "pki/x509/chain_rules.h"
#include "pki/x509/cls_cert.h"
#include "pki/x509/cls_trusted_roots.h"
#include "runtime/method_frame.h"

namespace quorvan {

Ref<ClsCertChain> ClsCertChain::constructCertChain(const Ref<Certificate>& cert, SystemCerts& repository,
                                                   Reach reach, LogBase& log) {
  LogContextExitor context{log, "constructCertChain"};
  log.logDataBool("bMustReachRoot", reach == Reach::Root);

  if (auto chain = repository.buildCertChain(cert, {}, log)) {
    log.logDataBool("completedChainToRoot", chain->reachedRoot);
    if (chain->reachedRoot || reach == Reach::AsFarAsKnown) {
      log.logDataLong("numCertsInChain", std::ssize(chain->certs));
      return makeRef<ClsCertChain>(std::move(chain->certs));
    }
    log.logError("Chain not completed to root certificate (this is not an error).");
  }
  return log.fail("Failed to construct certificate chain.");
}

CertList ClsCertChain::getCertificates() const {
  CritSecExitor lock{*this};
  return m_certs;
}

int ClsCertChain::get_NumCerts() const {
  CritSecExitor lock{*this};
  return static_cast<int>(m_certs.size());
}

int ClsCertChain::get_NumExpiredCerts() const {
  CritSecExitor lock{*this};
  return static_cast<int>(std::ranges::count_if(m_certs, [](const auto& cert) { return cert->isExpired(); }));
}

bool ClsCertChain::get_ReachesRoot() const {
  CritSecExitor lock{*this};
  return !m_certs.empty() && m_certs.back()->isIssuerSelf();
}

Ref<ClsCert> ClsCertChain::GetCert(int index) {
  MethodFrame call{*this, "GetCert"};
  return call.finish(ClsCert::createFromCert(getNthCert(m_certs, index), call.log()));
}

bool ClsCertChain::IsRootTrusted(const ClsTrustedRoots& roots) {
  MethodFrame call{*this, "IsRootTrusted"};
  if (m_certs.empty()) return false;

  const bool trusted = roots.containsNameAndKey(*m_certs.back());
  call.log().logData("rootSubjectDN", m_certs.back()->subject().toValuesString());
  call.log().logDataBool("trusted", trusted);
  return trusted;
}

bool ClsCertChain::LoadX5C(const ClsJsonObject& json) {
  MethodFrame call{*this, "LoadX5C"};
  return call.finish(loadX5C(json, m_certs, call.log()));
}

bool ClsCertChain::VerifyCertSignatures() {
  MethodFrame call{*this, "VerifyCertSignatures"};
  // An empty chain is answered no, as a chain whose signatures do not verify is.
  if (m_certs.empty()) {
    call.log().logError("The certificate chain is empty.");
    return call.verdict(false);
  }
  return call.verdict(verifyCertSignatures(m_certs, call.log()));
}

bool loadX5C(const ClsJsonObject& json, CertList& chain, LogBase& log) {
  LogContextExitor context{log, "loadX5C"};
  const int count = json.sizeOfArray("x5c");
  if (log.isVerbose()) log.logDataLong("numCerts", count);

  for (int index = 0; index < count; ++index) {
    const auto text = json.sbOfPathUtf8("x5c[" + std::to_string(index) + ']');
    if (!text) return log.fail("Failed to get cert at index.", "index", index);
    // A NUL is no Base64 character, and an entry that holds one, at its end too, is not a certificate.
    if (containsChar(*text, '\0')) return log.fail("The x5c entry holds a NUL.", "index", index);

    auto cert = Certificate::createFromBase64(*text, nullptr, log);
    if (!cert) return log.fail("Failed to parse cert at index.", "index", index);
    if (log.isVerbose()) log.logData("subjectDN", cert->getSubjectDN());
    chain.push_back(std::move(cert));
  }
  return true;
}

void logCertChain(const CertList& chain, LogBase& log) {
  LogContextExitor context{log, "certChain"};
  if (chain.empty()) log.logInfo("The certificate chain is empty.");
  for (const auto& cert : chain) log.logData("subjectDN", cert->getSubjectDN());
}

void addToLastJsonData(const CertList& chain, std::string_view prefix, LogBase& log) {
  for (size_t i = 0; i < chain.size(); ++i) {
    const std::string path = std::string{prefix} + ".clientCertChain[" + std::to_string(i) + "].";
    log.setLastJsonString(path + "subject", chain[i]->getSubjectCN());
    log.setLastJsonString(path + "serial", chain[i]->getSerialNumber());
  }
}

}  // namespace quorvan
