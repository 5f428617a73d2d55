#include "pki/x509/cert_tests.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/hex.h"
#include "crypto/hash/hash.h"
#include "pki/asn1/asn_reader.h"
#include "pki/x509/x509_oids.h"

namespace quorvan {
namespace {

// The match key of a DN text in any form that the text reader takes; empty for a text that is no name.
std::string matchKeyOf(std::string_view text) {
  const auto name = DistinguishedName::parseText(text);
  return name ? name->matchKey() : std::string{};
}

bool matchesDnText(const DistinguishedName& name, const std::string& nameKey, std::string_view text,
                   const std::string& textKey) {
  return (!textKey.empty() && nameKey == textKey) || equalsIgnoreCase(name.toDnString(), text) ||
         name.toValuesString() == text;
}

bool containsText(const std::vector<std::string_view>& values, std::string_view wanted, Case rule) {
  return !wanted.empty() && std::ranges::any_of(values, [&](std::string_view value) {
    return equalsText(trimmed(value), wanted, rule);
  });
}

}  // namespace

CertTest hasIssuerAndSerial(ByteView issuerDer, ByteView serial) {
  const auto issuer = DistinguishedName::loadDer(issuerDer);
  if (!issuer) return [](const Certificate&) { return false; };

  return [issuerKey = issuer->matchKey(), serial](const Certificate& cert) {
    return equalBytes(withoutLeadingZeros(cert.getSerialBytes()), withoutLeadingZeros(serial)) &&
           cert.issuerMatchKey() == issuerKey;
  };
}

CertTest hasSerial(std::string_view serialHex) {
  return [serialHex = trimmed(serialHex)](const Certificate& cert) {
    return !serialHex.empty() &&
           equalsIgnoreCase(trimmedLeft(cert.getSerialNumber(), "0"), trimmedLeft(serialHex, "0"));
  };
}

CertTest hasSerialAndIssuerText(std::string_view serialHex, std::string_view issuer) {
  return [serialTest = hasSerial(serialHex), issuer = trimmed(issuer),
          key = matchKeyOf(issuer)](const Certificate& cert) {
    if (!serialTest(cert)) return false;
    const std::string commonName = cert.getIssuerCN();
    return commonName == issuer || matchesDnText(cert.issuer(), cert.issuerMatchKey(), issuer, key) ||
           DistinguishedName::findDnPartInText(issuer, "CN") == commonName;
  };
}

CertTest hasSubjectKeyId(ByteView keyId) {
  return [keyId](const Certificate& cert) {
    return !keyId.empty() && equalBytes(cert.getSubjectKeyId(), keyId);
  };
}

CertTest hasSubjectDN(std::string_view text) {
  return [text, key = matchKeyOf(text)](const Certificate& cert) {
    return !text.empty() && matchesDnText(cert.subject(), cert.subjectMatchKey(), text, key);
  };
}

CertTest hasSubjectPart(std::string_view part, std::string_view value) {
  if (part == "DN") return hasSubjectDN(value);

  const std::string_view oid = DistinguishedName::oidOfShortName(part).value_or(part);
  return [oid, value = trimmed(value)](const Certificate& cert) {
    return containsText(cert.subject().getAttributeValues(oid), value, caseRule(oid != oids::emailAddress));
  };
}

CertTest hasRfc822Name(std::string_view address) {
  return [address = trimmed(address)](const Certificate& cert) {
    return containsText(cert.getSubjectAltNames(GeneralName::Type::Email), address, Case::Ignore);
  };
}

CertTest hasEmailAddress(std::string_view address) {
  return [inSubject = hasSubjectPart("E", address), asAltName = hasRfc822Name(address)](
             const Certificate& cert) { return inSubject(cert) || asAltName(cert); };
}

CertTest hasHash(ByteView hash) {
  const auto digestOf = hash.size() == _qvHash::hashLen(HashId::Md5) ? md5 : sha1;
  return [digestOf, hash](const Certificate& cert) { return digestOf(cert.getDer()).matches(hash); };
}

CertTest hasThumbprint(std::string_view text) {
  std::string digits{trimmed(text)};
  std::erase(digits, ' ');
  if (digits.size() % 2 != 0) digits.insert(0, "0");
  return [digits](const Certificate& cert) { return equalsIgnoreCase(cert.getSha1ThumbprintHex(), digits); };
}

}  // namespace quorvan
