#pragma once

// The ways in which certificates are sought. A test borrows its arguments.

#include "pki/x509/cert_repository.h"

namespace quorvan {

// As CMS names a certificate: by the DER of the issuer's Name and the content of the serial number.
CertTest hasIssuerAndSerial(ByteView issuerDer, ByteView serial);

// The serial number is hexadecimal, with or without its leading zeros. The issuer is a common name or a DN
// text, with or without attribute names.
CertTest hasSerialAndIssuerText(std::string_view serialHex, std::string_view issuer);
CertTest hasSerial(std::string_view serialHex);

CertTest hasSubjectKeyId(ByteView keyId);

// A DN text with or without attribute names.
CertTest hasSubjectDN(std::string_view text);

// `part` is a short name, an OID, or "DN" for the whole name. Only e-mail addresses match in any case.
CertTest hasSubjectPart(std::string_view part, std::string_view value);

// As an alternative name; and as that or in the subject.
CertTest hasRfc822Name(std::string_view address);
CertTest hasEmailAddress(std::string_view address);

// An MD5 or SHA-1 digest of the DER, told apart by their sizes.
CertTest hasHash(ByteView hash);

// SHA-1 in hexadecimal of either case, perhaps with spaces.
CertTest hasThumbprint(std::string_view text);

}  // namespace quorvan
