// `CertStore`: loading and searching.

#include "pki/stores/cls_cert_store.h"

#include "core/ascii.h"
#include "pki/keys/key_files.h"
#include "pki/keystores/pkcs12.h"
#include "pki/x509/cert_bundles.h"
#include "pki/x509/cert_tests.h"
#include "pki/x509/cls_cert.h"
#include "pki/x509/x509_oids.h"
#include "runtime/method_frame.h"

namespace quorvan {
namespace {

// Each `Cert` gets a certificate of its own, so that a change of its key changes nothing here.
Ref<ClsCert> handOut(const Ref<Certificate>& cert, LogBase& log) {
  // A search that found nothing arrives here as null, so the finders below pass their result on
  // without testing it, and a miss is logged in one place.
  if (!cert) return log.fail("Failed to find certificate.");
  return ClsCert::createFromCert(cert->clone(), log);
}

// An extended key usage extension restricts a certificate to the purposes it lists; without one,
// the address alone is enough. So a certificate with an address and an extension listing only
// server authentication is unfit, while the same certificate without the extension is fit.
bool isFitForEmail(const Certificate& cert) {
  return !cert.getEmailAddress().empty() &&
         (!cert.getExtensionDer(oids::extendedKeyUsage) || cert.hasPurpose(oids::emailProtection));
}

}  // namespace

// Counts one list or the other, not their sum: with 5 certificates in the open store and 3 loaded
// ones the result is 5. `GetCertificate` picks its list by the same rule, so count and index
// belong together; change both or neither.
int ClsCertStore::get_NumCertificates() const {
  CritSecExitor lock{*this};
  return static_cast<int>(m_store ? m_store->getCertificates().size() : m_loaded.size());
}

Ref<ClsCert> ClsCertStore::GetCertificate(int index) {
  MethodFrame call{*this, "GetCertificate"};
  call.log().logDataLong("index", index);
  // Indexes the open store if there is one and the loaded certificates otherwise. Opening a store
  // or loading data therefore changes what a given index refers to.
  const auto cert = m_store ? getNthCert(m_store->getCertificates().certificates(), index)
                            : getNthCert(m_loaded.certificates(), index);
  return call.finish(handOut(cert, call.log()));
}

XString ClsCertStore::get_SmartCardPin() const {
  CritSecExitor lock{*this};
  return m_smartCardPin;
}

void ClsCertStore::put_SmartCardPin(const XString& pin) {
  CritSecExitor lock{*this};
  m_smartCardPin.setFromUtf8(pin);
}

// Common end of the four loading methods. The store is closed before `certs` is looked at, so data
// that could not be parsed closes it too, while `m_loaded` keeps what it had. Only a missing list
// is a failure: a list that is present but has no entries gives true.
bool ClsCertStore::load(const std::optional<CertList>& certs, LogBase& log) {
  m_store.reset();
  if (!certs) return false;

  for (const auto& cert : *certs) m_loaded.addWithKey(cert, log);
  return true;
}

bool ClsCertStore::LoadPemStr(const XString& pem) {
  MethodFrame call{*this, "LoadPemStr"};
  return load(readPemCertificates(pem, {}, call.log()), call.log());
}

bool ClsCertStore::LoadPemFile(const XString& path) {
  MethodFrame call{*this, "LoadPemFile"};
  const auto pem = readKeyFile(path, call.log());
  // The `&&` keeps a file that could not be read away from `load`, so in that case the open store
  // stays open. The same holds for `LoadPfxFile`.
  return call.finish(pem && load(readPemCertificates(pem->text(), {}, call.log()), call.log()));
}

bool ClsCertStore::LoadPfxData(ByteView bytes, const XString& password) {
  MethodFrame call{*this, "LoadPfxData"};
  return call.finish(load(Pkcs12::readCertificates(bytes, password, call.log()), call.log()));
}

bool ClsCertStore::LoadPfxFile(const XString& path, const XString& password) {
  MethodFrame call{*this, "LoadPfxFile"};
  const auto pfx = readKeyFile(path, call.log());
  return call.finish(pfx && load(Pkcs12::readCertificates(*pfx, password, call.log()), call.log()));
}

// Any match in the store ends the search, and the loaded certificates are tried only when the
// store has none. Among the loaded ones the first match is taken, with no regard to whether it has
// expired.
Ref<Certificate> ClsCertStore::search(const CertTest& test) const {
  Ref<Certificate> cert;
  if (m_store) cert = m_store->getCertificates().findPreferringValid(test);
  return cert ? cert : m_loaded.findFirst(test);
}

// Shared body of the simple finders. The order of `tests` is a ranking: each test goes through the
// store and the loaded certificates before the next one starts. In `FindCertByRfc822Name`, a
// loaded certificate with the RFC822 name thus beats one in the store that only has the address in
// its subject.
Ref<ClsCert> ClsCertStore::find(std::string_view method, std::string_view tag, std::string_view value,
                                std::initializer_list<CertTest> tests) {
  MethodFrame call{*this, method};
  call.log().logData(tag, trimmed(value));

  Ref<Certificate> cert;
  for (const CertTest& test : tests) {
    // Once something is found, the remaining tests are passed over, so a later test cannot replace
    // the result of an earlier one.
    if (!cert) cert = search(test);
  }
  return call.finish(handOut(cert, call.log()));
}

Ref<ClsCert> ClsCertStore::FindCertByRfc822Name(const XString& address) {
  return find("FindCertByRfc822Name", "rfc822Name", address,
              {hasRfc822Name(address), hasSubjectPart("E", address)});
}

Ref<ClsCert> ClsCertStore::FindCertBySerial(const XString& serialNumber) {
  return find("FindCertBySerial", "serialNumber", serialNumber, {hasSerial(serialNumber)});
}

Ref<ClsCert> ClsCertStore::FindCertBySha1Thumbprint(const XString& thumbprint) {
  return find("FindCertBySha1Thumbprint", "thumbprint", thumbprint, {hasThumbprint(thumbprint)});
}

Ref<ClsCert> ClsCertStore::FindCertBySubject(const XString& value) {
  const auto as = [&](std::string_view part) { return hasSubjectPart(part, value); };
  if (!m_store) {
    // With no store open, the eight tests run one after another over the loaded certificates. A
    // common name that matches anywhere in the list beats an e-mail match that stands before it,
    // and expiry plays no part.
    return find("FindCertBySubject", "subject", value,
                {as("CN"), as("E"), hasRfc822Name(value), as("O"), as("OU"), as("L"), as("ST"), as("C")});
  }

  // An open store alone answers, in passes that try a valid certificate before an expired one: the
  // common name, then the e-mail address in either place, the organisation, and the remaining parts.
  MethodFrame call{*this, "FindCertBySubject"};
  call.log().logData("subject", trimmed(value));
  // The groups are the outer loop, so rank counts before validity: an expired certificate with a
  // matching common name beats a valid one with a matching e-mail address. Inside a group validity
  // counts first: a valid certificate matching by RFC822 name beats an expired one matching by
  // `E`.
  const std::vector<std::vector<CertTest>> groups = {
      {as("CN")}, {as("E"), hasRfc822Name(value)}, {as("O")}, {as("OU"), as("L"), as("ST"), as("C")}};
  // Fetched once, so that all passes search the same list.
  const CertRepository stored = m_store->getCertificates();
  Ref<Certificate> cert;
  for (const auto& group : groups) {
    for (const bool expired : {false, true}) {
      for (const CertTest& test : group) {
        const auto inPass = [&](const Certificate& candidate) {
          return candidate.isExpired() == expired && test(candidate);
        };
        if (!cert) cert = stored.findFirst(inPass);
      }
    }
  }
  return call.finish(handOut(cert, call.log()));
}

Ref<ClsCert> ClsCertStore::FindCertBySubjectCN(const XString& commonName) {
  return find("FindCertBySubjectCN", "subjectCN", commonName, {hasSubjectPart("CN", commonName)});
}

// Uses the two tests of `FindCertByRfc822Name` in the opposite order, the subject first. It calls
// `search` itself instead of going through `find` so that the log can tell when the second search
// begins.
Ref<ClsCert> ClsCertStore::FindCertBySubjectE(const XString& address) {
  MethodFrame call{*this, "FindCertBySubjectE"};
  call.log().logData("subjectE", trimmed(address));
  auto cert = search(hasSubjectPart("E", address));
  if (!cert) {
    call.log().logInfo("Searching by RFC822 name...");
    cert = search(hasRfc822Name(address));
  }
  return call.finish(handOut(cert, call.log()));
}

Ref<ClsCert> ClsCertStore::FindCertBySubjectO(const XString& organization) {
  return find("FindCertBySubjectO", "subjectO", organization, {hasSubjectPart("O", organization)});
}

Ref<ClsCert> ClsCertStore::FindCertByKeyContainer(const XString& name) {
  MethodFrame call{*this, "FindCertByKeyContainer"};
  call.log().logData("keyContainerName", trimmed(name));
  // The name is trimmed but otherwise compared exactly, including its case. A certificate without
  // key information never matches.
  const auto usesContainer = [&](const Certificate& cert) {
    const auto location = cert.getKeyProvInfo();
    return location && location->keyContainer == trimmed(name);
  };
  // Only an open store knows key containers.
  const auto cert = m_store ? m_store->getCertificates().findPreferringValid(usesContainer) : nullptr;
  return call.finish(handOut(cert, call.log()));
}

// A certificate fit for e-mail is preferred, but if there is none, any with the address is given,
// even one whose extended key usage leaves e-mail out. A caller that needs a fit certificate has
// to check the result.
Ref<ClsCert> ClsCertStore::FindCertForEmail(const XString& address) {
  const CertTest hasAddress = hasEmailAddress(address);
  const auto isFit = [&](const Certificate& cert) { return hasAddress(cert) && isFitForEmail(cert); };
  return find("FindCertForEmail", "emailAddr", address, {isFit, hasAddress});
}

// `index` counts among the fit certificates only, the ones that `get_NumEmailCerts` counts, and
// not among all those of the store. Loaded certificates are not considered, so without an open
// store this fails, and the count is 0.
Ref<ClsCert> ClsCertStore::GetEmailCert(int index) {
  MethodFrame call{*this, "GetEmailCert"};
  if (!m_store) return call.fail("No certificate store has been opened.");
  return call.finish(
      handOut(getNthCert(m_store->getCertificates().findAll(isFitForEmail), index), call.log()));
}

int ClsCertStore::get_NumEmailCerts() const {
  CritSecExitor lock{*this};
  return m_store ? static_cast<int>(m_store->getCertificates().findAll(isFitForEmail).size()) : 0;
}

}  // namespace quorvan
