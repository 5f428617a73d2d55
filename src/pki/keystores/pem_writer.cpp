/*
 * Appends private keys and certificates to a string as PEM text, as the option fields select. Keys
 * go out in the clear or, when encryptAlg is set, encrypted under the password. With
 * extendedAttrs, the bag attributes and the subject and issuer lines come before the block they
 * describe. Keys and certificates are appended by separate calls, so the caller decides their
 * order.
 */
#include "pki/keystores/pem_writer.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/log_base.h"
#include "core/string_ops.h"
#include "pki/keys/key_cipher_names.h"

namespace quorvan {
namespace {

// "subject=/C=US/O=Example/CN=Name", on one line whatever the certificate says.
std::string slashLine(std::string_view heading, std::string dn) {
  if (dn.empty()) return "";

  // The comma before and the equals sign after keep a short name such as S from matching ST or SN.
  // The first part has no comma before it and takes its slash from the heading: "C=US, O=Example"
  // becomes "C=US/O=Example".
  for (const std::string part :
       {"CN", "SN", "SERIALNUMBER", "C", "L", "ST", "S", "STREET", "O", "OU", "T", "G", "E", "UID", "DC"}) {
    replaceFirstOccurrence(dn, ", " + part + '=', '/' + part + '=');
  }
  std::replace_if(
      dn.begin(), dn.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return std::string{heading} + dn + "\r\n";
}

}  // namespace

void PemWriter::logOptions(LogBase& log) const {
  log.logDataLong("bExtendedAttrs", extendedAttrs);
  log.logDataLong("bNoKeys", noKeys);
  log.logDataLong("bNoCerts", noCerts);
  log.logDataLong("bNoCaCerts", noCaCerts);
  log.logData("encryptAlg", encryptAlg);
}

bool PemWriter::appendPrivateKeys(std::span<const UnshroudedKey2> keys, PrivateKeyForm form, std::string& out,
                                  LogBase& log) const {
  // Looked up before noKeys is tested, so an unknown cipher name fails even when no key is to be
  // written.
  const KeyCipherName* const cipher =
      encryptAlg.empty() ? nullptr : findKeyCipherName(encryptAlg, KeyCipherName::Kind::Cipher);
  if (!encryptAlg.empty() && !cipher) {
    return log.fail("encryptAlg names no cipher that is known. " +
                    keyCipherNamesText(KeyCipherName::Kind::Cipher));
  }
  if (noKeys) return true;

  log.logDataLong("numPrivateKeys", std::ssize(keys));
  for (const auto& [key, attributes] : keys) {
    const std::optional<std::string> block =
        cipher ? key.toPrivateKeyEncryptedPem(form, password, cipher->oid, log)
               : key.toPrivateKeyPem(form, log);
    // A key that fails adds nothing to out, but the keys before it stay there.
    if (!block) return false;

    if (extendedAttrs) out += exportPemBagAttributes(attributes) + key.exportKeyAttributes();
    out += *block;
  }
  return true;
}

void PemWriter::appendCertificates(const CertList& certs, std::string& out, LogBase& log) const {
  if (noCerts) return;

  log.logDataLong("numCerts", std::ssize(certs));
  // Relies on the client certificate being the first in the list.
  const bool firstOnly = noCaCerts && certs.size() > 1;
  if (firstOnly) log.logInfo("Only exporting the client cert...");

  for (const Ref<Certificate>& cert : std::span{certs}.first(firstOnly ? 1 : certs.size())) {
    if (extendedAttrs) {
      out += exportPemBagAttributes(cert->getBagAttributes()) + slashLine("subject=/", cert->getSubjectDN());
      if (!cert->isIssuerSelf()) out += slashLine("issuer=/", cert->getIssuerDN());
    }
    out += cert->toPem();
  }
}

}  // namespace quorvan
