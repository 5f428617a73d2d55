// Certificates, bags, requests, store files, vaults and names written as text.

#include <cstdlib>

#include "pki/stores/system_stores.h"
#include "pki/x509/cert_mgr.h"
#include "pki/x509/certification_request.h"
#include "pki/x509/name_constraints.h"
#include "pki/x509/path_validation.h"
#include "pki/x509/system_certs.h"

using namespace quorvan;

namespace {

void readEverything(const Ref<Certificate>& cert, LogBase& log) {
  std::string json;
  cert->cert_appendDescriptiveJson(json);
  cert->subject().toDnString({.style = DnStyle::BareOids});
  cert->getSerialDecimal();
  cert->getExtendedKeyUsage();
  cert->getSubjectAlternativeNameXml();
  cert->getOcspUrl(log);
  cert->getCrlDistributionPoint(log);
  cert->matchesHostName("www.example.com");

  // A chain of the certificate over itself reaches the constraints without needing a valid signature.
  std::ignore = checkNameConstraints({cert, cert}, log);
}

// A name read from text reads back from both of the forms that it is written in.
void checkDnText(std::string_view text) {
  const auto name = DistinguishedName::parseText(text);
  if (!name) return;
  for (const bool rfc4514 : {false, true}) {
    const auto again = DistinguishedName::parseText(name->toDnString({.rfc4514 = rfc4514}));
    if (!again || again->matchKey() != name->matchKey()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView input{data, size};
  LogNull log;

  SystemCerts bag;
  if (const auto cert = Certificate::createFromBinary(input, &bag, log)) {
    readEverything(cert, log);
    bag.buildCertChain(cert, {.verifySignatures = true}, log);
    validateCertPath(cert, {.extraRoots = bag.getCertificates()}, log);
  }

  if (const auto request = CertificationRequest::parse(input, log)) std::ignore = request->verifyCsr(log);

  CertRepository store;
  readStoreEntries(asText(input), store);

  CertMgr vault;
  if (vault.loadXml(asText(input), log)) vault.getCertificates(log);

  checkDnText(asText(input));
  DistinguishedName::fromText(asText(input), log).toDer();
  return 0;
}
