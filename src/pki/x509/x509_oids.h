/*
 * Lists ASN.1 object identifiers as dotted decimal text, so that code can compare them directly
 * with an identifier decoded to the same form. The constants are views of string literals: they
 * own no memory and are ready at compile time. A comparison must cover the whole text, because one
 * identifier can be the beginning of another.
 */
#pragma once

#include <string_view>

// The identifiers that certificates and certificate requests use (RFC 5280, RFC 2985).
namespace quorvan::oids {

// Attributes of names
inline constexpr std::string_view commonName = "2.5.4.3";
inline constexpr std::string_view serialNumber = "2.5.4.5";
inline constexpr std::string_view country = "2.5.4.6";
inline constexpr std::string_view locality = "2.5.4.7";
inline constexpr std::string_view state = "2.5.4.8";
inline constexpr std::string_view organization = "2.5.4.10";
inline constexpr std::string_view organizationalUnit = "2.5.4.11";
inline constexpr std::string_view emailAddress = "1.2.840.113549.1.9.1";
// Holds one label of a domain name, so example.com takes two of these attributes, one for
// "example" and one for "com".
inline constexpr std::string_view domainComponent = "0.9.2342.19200300.100.1.25";

// Extensions. That of the key usage is in asn1/oids.h, since key files use it too.
inline constexpr std::string_view subjectKeyIdentifier = "2.5.29.14";
inline constexpr std::string_view subjectAltName = "2.5.29.17";
inline constexpr std::string_view basicConstraints = "2.5.29.19";
inline constexpr std::string_view nameConstraints = "2.5.29.30";
inline constexpr std::string_view crlDistributionPoints = "2.5.29.31";
inline constexpr std::string_view certificatePolicies = "2.5.29.32";
inline constexpr std::string_view policyMappings = "2.5.29.33";
inline constexpr std::string_view authorityKeyIdentifier = "2.5.29.35";
inline constexpr std::string_view policyConstraints = "2.5.29.36";
inline constexpr std::string_view extendedKeyUsage = "2.5.29.37";
// A purpose listed inside extendedKeyUsage, not an extension of its own. Its text is that
// extension's identifier plus ".0", so a prefix test would confuse the two.
inline constexpr std::string_view anyExtendedKeyUsage = "2.5.29.37.0";
inline constexpr std::string_view inhibitAnyPolicy = "2.5.29.54";
inline constexpr std::string_view authorityInfoAccess = "1.3.6.1.5.5.7.1.1";
inline constexpr std::string_view ocspNoCheck = "1.3.6.1.5.5.7.48.1.5";
inline constexpr std::string_view netscapeCertType = "2.16.840.1.113730.1.1";

// Purposes of a key
inline constexpr std::string_view serverAuth = "1.3.6.1.5.5.7.3.1";
inline constexpr std::string_view clientAuth = "1.3.6.1.5.5.7.3.2";
inline constexpr std::string_view codeSigning = "1.3.6.1.5.5.7.3.3";
inline constexpr std::string_view emailProtection = "1.3.6.1.5.5.7.3.4";
inline constexpr std::string_view timeStamping = "1.3.6.1.5.5.7.3.8";
inline constexpr std::string_view ocspSigning = "1.3.6.1.5.5.7.3.9";

// Marks an entry of authorityInfoAccess whose location is an OCSP responder.
inline constexpr std::string_view ocspAccessMethod = "1.3.6.1.5.5.7.48.1";
// An attribute of a certificate request; its value holds the extensions that the requester asks
// for.
inline constexpr std::string_view extensionRequest = "1.2.840.113549.1.9.14";

}  // namespace quorvan::oids
