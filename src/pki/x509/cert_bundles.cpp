#include "pki/x509/cert_bundles.h"

#include <algorithm>

#include "pki/asn1/pem_coder.h"
#include "pki/keys/key_files.h"
#include "pki/keys/public_key.h"
#include "pki/x509/system_certs.h"

namespace quorvan {
namespace {

constexpr std::string_view certificateLabels[] = {"CERTIFICATE", "X509 CERTIFICATE", "TRUSTED CERTIFICATE",
                                                  "PKCS7"};

using KeysById = std::unordered_map<std::string, _qvPublicKey>;

void attachKeys(const CertList& certs, const KeysById& keys) {
  if (keys.empty()) return;

  LogNull quiet;
  for (const auto& cert : certs) {
    const auto publicKey = cert->getCertPublicKey(quiet);
    const auto match = publicKey ? keys.find(publicKey->getPublicKeyId()) : keys.end();
    if (match != keys.end()) cert->setPrivateKey(match->second);
  }
}

}  // namespace

std::optional<CertList> readPemCertificates(std::string_view text, std::string_view password, LogBase& log) {
  if (!PemCoder::containsBlock(text)) return log.fail("The text holds no PEM block.");

  SystemCerts certs;
  KeysById keys;
  PemCoder pem{text};
  while (const auto block = pem.next(log)) {
    if (std::ranges::count(certificateLabels, block->label) > 0) {
      const auto cert = Certificate::createFromBinary(block->decodeBody(), &certs, log);
      if (!certs.addCertificate(cert, log)) return log.fail("Failed to import X.509 certificate...");
    } else if (_qvPublicKey::isPrivateKeyLabel(block->label)) {
      _qvPublicKey key;
      if (!key.loadPemBlock(*block, password, log)) return std::nullopt;
      keys.try_emplace(key.getPublicKeyId(), key);
    }
  }
  if (!pem.ok()) return std::nullopt;

  CertList result = certs.getCertificates();
  attachKeys(result, keys);
  return result;
}

std::optional<CertList> readPemTextOrFile(std::string_view pathOrPem, std::string_view password,
                                          LogBase& log) {
  if (PemCoder::containsBlock(pathOrPem)) return readPemCertificates(pathOrPem, password, log);

  // Only what turns out to be a path is logged, since anything else may be a key.
  const auto file = readKeyFileIfPath(pathOrPem);
  if (!file) return log.fail("The argument is neither PEM text nor the path of a readable file.");
  log.logData("path", pathOrPem);
  return readPemCertificates(file->text(), password, log);
}

Ref<Certificate> getPrimaryCert(const CertList& certs) {
  const auto keyed =
      std::ranges::find_if(certs, [](const auto& cert) { return cert->getAttachedKey() != nullptr; });
  return keyed != certs.end() ? *keyed : getNthCert(certs, 0);
}

}  // namespace quorvan
