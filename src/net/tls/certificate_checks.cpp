/*
 * Decides whether the certificates that a peer showed in the handshake are acceptable. For a
 * server these are the pins, the chain with its purpose and host name, and one field that the
 * settings may demand; for a client, the chain, its purpose and the name of its root. Both sides
 * share validateCerts, which builds the path from the first certificate of the list. Each check
 * logs its reason before it returns false, and leaves it to the caller to end the handshake.
 */
#include "net/tls/certificate_checks.h"

#include <algorithm>

#include "core/split.h"
#include "core/wildcard.h"
#include "pki/x509/path_validation.h"
#include "pki/x509/trusted_roots.h"
#include "pki/x509/x509_oids.h"

namespace quorvan::tls {
namespace {

using Candidates = std::vector<std::string>;

// The three kinds of names go into one list, since the requirement is met by a match with any of
// them.
Candidates alternativeNames(const Certificate& cert) {
  Candidates names;
  for (const auto type : {GeneralName::Type::Dns, GeneralName::Type::Email, GeneralName::Type::Uri}) {
    for (const std::string_view name : cert.getSubjectAltNames(type)) names.emplace_back(name);
  }
  return names;
}

// A name in the library's text form and in RFC 4514's, for patterns written in either.
Candidates dnTexts(const DistinguishedName& name) {
  // No candidates at all, so that the requirement check reports the field as missing instead of
  // comparing a blank name.
  if (name.isEmpty()) return {};
  return {name.toDnString(), name.toDnString({.rfc4514 = true})};
}

// One field that a requirement can name. `read` gives the texts that a pattern is compared with;
// `dn` gives the parsed name for a comparison that does not depend on spelling, and stays null for
// fields that are not a DN.
struct RequirementField {
  std::string_view name;
  std::string_view logTag;
  std::string_view whenMissing;
  Candidates (*read)(const Certificate&);
  const DistinguishedName* (*dn)(const Certificate&) = nullptr;  // For a value that names it.
};

constexpr RequirementField requirementFields[] = {
    {"SAN", "SAN", "Failed to get SAN (Subject Alternative Name)", alternativeNames},
    {"SubjectDN", "subjectDN", "Failed to get subject DN",
     [](const Certificate& cert) { return dnTexts(cert.subject()); },
     [](const Certificate& cert) { return &cert.subject(); }},
    {"IssuerDN", "issuerDN", "Failed to get issuer DN",
     [](const Certificate& cert) { return dnTexts(cert.issuer()); },
     [](const Certificate& cert) { return &cert.issuer(); }},
    {"SubjectCN", "subjectCN", "Failed to get subject CN",
     [](const Certificate& cert) { return Candidates{cert.getSubjectCN()}; }},
    {"IssuerCN", "issuerCN", "Failed to get issuer CN",
     [](const Certificate& cert) { return Candidates{cert.getIssuerCN()}; }},
};

// Whether a DN text, in any form that the text reader takes, is this name.
bool isNamedBy(const DistinguishedName& name, std::string_view text) {
  // A text that does not parse as a DN is no error here, it just names nobody: a wildcard pattern
  // may end up in this place too.
  const auto named = DistinguishedName::parseText(text);
  return named && named->matchKey() == name.matchKey();
}

// "*.example.com" also stands for the bare domain.
bool meetsRequirement(std::string_view candidate, std::string_view pattern) {
  // Both comparisons heed case. For "*.example.com", substr(2) leaves "example.com", so that name
  // passes and "Example.com" does not.
  return wildcardMatch(candidate, pattern, Case::Sensitive) ||
         (pattern.starts_with("*.") && candidate == pattern.substr(2));
}

// The peer's certificates serve as intermediates for building the path, not as roots; a caller
// adds further roots through `extraRoots`. The path returned starts at the peer's own certificate
// and ends at the root. `untrusted` may be null if the caller does not care why the path failed.
std::optional<CertList> validateCerts(const CertList& certs, const HandshakeConfig& config,
                                      CertList extraRoots, LogBase& log, bool* untrusted = nullptr) {
  const LogContextExitor context{log, "validateCerts"};
  const PathOptions options{
      .intermediates = certs, .repository = config.repository.get(), .extraRoots = std::move(extraRoots)};

  auto path = validateCertPath(certs.front(), options, log, untrusted);
  // A path of one certificate that is its own issuer means that the peer's certificate is itself
  // the root. A longer path that ends in a self-signed root is not affected by the setting.
  if (path && path->size() == 1 && path->front()->isIssuerSelf() && TrustedRoots::rejectSelfSignedCerts) {
    return log.fail(
        "Rejecting self-signed TLS server certificate because TrustedRoots.RejectSelfSigned is true.");
  }
  return path;
}

// The ways past a server whose authority this process does not trust: those that the owning class has.
void explainUntrustedServer(const Certificate& cert, std::string_view skipCheckAdvice, LogBase& log) {
  std::string text = "The server's certificate (subject \"" + cert.getSubjectDN() + "\", issuer \"" +
                     cert.getIssuerDN() +
                     "\") is not of an authority that is trusted here. Trust its authority with TrustedRoots "
                     "(LoadCaCertsPem or AddCert, then Activate)";
  if (!skipCheckAdvice.empty()) text.append(", or ").append(skipCheckAdvice);
  log.logError(text + '.');
}

}  // namespace

bool checkTlsPinSet(const Certificate& serverCert, const TlsSettings& settings, LogBase& log) {
  // Without pins there is nothing to meet. This check does not look at requireSslCertVerify, so
  // pins count even where the chain is not verified.
  if (settings.tlsPinSet.empty() || serverCert.matchesPinSet(settings.tlsPinSet, log)) return true;
  return log.fail("Server certificate does not match any SPKI fingerprints in the TlsPinSet");
}

bool checkServerCert(const CertList& certs, const HandshakeConfig& config, LogBase& log) {
  const LogContextExitor context{log, "checkServerCert"};
  // With the setting off, the chain, the purpose and the host name all go unchecked.
  if (!config.settings.requireSslCertVerify) {
    if (log.isVerbose()) {
      log.logInfo("Not verifying server certificate...");
      log.logInfo("Set the RequireSslCertVerify property to enable verification.");
    }
    return true;
  }

  bool untrusted = false;
  if (!validateCerts(certs, config, {}, log, &untrusted)) {
    // The advice to trust the authority is logged just for this cause; other path failures would
    // not be cured by it.
    if (untrusted) explainUntrustedServer(*certs.front(), config.settings.skipCheckAdvice, log);
    return log.fail("SSL server certificate verification failed.");
  }
  // A valid chain says who issued the certificate, not what for, so the purpose and the host name
  // are checked separately.
  if (!certs.front()->allowsPurpose(oids::serverAuth)) {
    return log.fail(
        "The server's certificate is not for TLS servers: its extended key usage lacks serverAuth.");
  }
  if (!certs.front()->matchesHostName(config.host)) {
    return log.fail("The server's certificate is not issued for this host.", "hostname", config.host);
  }

  if (log.isVerbose()) log.logInfo("Server certificate is verified.");
  return true;
}

bool checkServerCertRequirement(const Certificate& serverCert, const TlsSettings& settings, LogBase& log) {
  // A requirement needs both its name and its value; with either one missing there is none.
  if (settings.certReqName.empty() || settings.certReqValue.empty()) return true;

  const LogContextExitor context{log, "checkServerCertRequirement"};
  log.logData("reqName", settings.certReqName);
  log.logData("reqValue", settings.certReqValue);

  // The name is found whatever its case: "subjectdn" picks the SubjectDN row.
  const auto field = std::ranges::find_if(requirementFields, [&](const RequirementField& candidate) {
    return equalsIgnoreCase(candidate.name, settings.certReqName);
  });
  if (field == std::end(requirementFields)) return true;

  Candidates values = field->read(serverCert);
  // The CN rows return one entry whatever the certificate holds. Blank entries are dropped first,
  // so that a missing CN is reported as such and cannot meet a pattern like "*".
  std::erase(values, "");
  if (values.empty()) return log.fail(field->whenMissing);

  const auto matches = [&](std::string_view value) { return meetsRequirement(value, settings.certReqValue); };
  // A DN may be met in two ways: as a parsed name, whatever its spelling, or as a pattern against
  // its text forms. The CN and SAN rows have the second way alone.
  const bool isNamed = field->dn && isNamedBy(*field->dn(serverCert), settings.certReqValue);
  if (!isNamed && std::ranges::none_of(values, matches)) {
    return log.fail("SSL server requirement does not match.", field->logTag, join(values, ","));
  }

  log.logInfo("SSL server cert matches the requirement.");
  return true;
}

bool checkClientCert(const CertList& certs, const HandshakeConfig& config, LogBase& log) {
  CertList ownRoot;
  // Clients may be issued by the same root as this server, so that root counts as trusted for this
  // path. It is added if the own chain reaches a self-issued certificate; a chain that stops at an
  // intermediate adds nothing. The own chain must not be empty.
  if (config.ownChain.back()->isIssuerSelf()) ownRoot.push_back(config.ownChain.back());

  const auto path = validateCerts(certs, config, std::move(ownRoot), log);
  if (!path) return false;
  if (!certs.front()->allowsPurpose(oids::clientAuth)) {
    return log.fail(
        "The client's certificate is not for TLS clients: its extended key usage lacks clientAuth.");
  }

  // The name that counts is that of the root the path was built to, not that of the last
  // certificate the client sent.
  const Certificate& root = *path->back();
  const std::string rootDn = root.getSubjectDN();
  log.logData("ClientCert_Root_CA_DN", rootDn);
  const auto namesRoot = [&](const std::string& name) {
    return name == rootDn || isNamedBy(root.subject(), name);
  };
  // With an empty list no name can match, so the client is refused.
  if (std::ranges::none_of(config.acceptableCaDns, namesRoot)) {
    return log.fail("Client's root CA DN does not match any acceptable CA DN.");
  }
  return true;
}

}  // namespace quorvan::tls
