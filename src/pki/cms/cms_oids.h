/*
 * Gives object identifiers as dotted decimal text known at compile time, so that code can compare
 * them by plain string equality and put them in constant tables.
 */
#pragma once

#include "pki/asn1/oids.h"

// The content types and attributes of CMS (RFC 5652), ESS (RFC 2634, 5035) and CAdES (RFC 5126).
namespace quorvan::oids {

inline constexpr std::string_view signedData = "1.2.840.113549.1.7.2";
inline constexpr std::string_view envelopedData = "1.2.840.113549.1.7.3";
inline constexpr std::string_view signedAndEnvelopedData = "1.2.840.113549.1.7.4";
inline constexpr std::string_view digestedData = "1.2.840.113549.1.7.5";
inline constexpr std::string_view encryptedData = "1.2.840.113549.1.7.6";
inline constexpr std::string_view tstInfo = "1.2.840.113549.1.9.16.1.4";

inline constexpr std::string_view contentType = "1.2.840.113549.1.9.3";
// Signed attributes need this one and contentType whenever they are present, and the digest in it
// covers the content, not the attributes.
inline constexpr std::string_view messageDigest = "1.2.840.113549.1.9.4";
inline constexpr std::string_view signingTime = "1.2.840.113549.1.9.5";
inline constexpr std::string_view smimeCapabilities = "1.2.840.113549.1.9.15";
inline constexpr std::string_view cmsAlgorithmProtection = "1.2.840.113549.1.9.52";
inline constexpr std::string_view contentHint = "1.2.840.113549.1.9.16.2.4";
inline constexpr std::string_view encryptionKeyPreference = "1.2.840.113549.1.9.16.2.11";
// This form fixes the certificate hash to SHA-1; signingCertificateV2 can name another hash.
inline constexpr std::string_view signingCertificate = "1.2.840.113549.1.9.16.2.12";
// The token covers the signature value, so it can only be an unsigned attribute, added after
// signing.
inline constexpr std::string_view timestampToken = "1.2.840.113549.1.9.16.2.14";
inline constexpr std::string_view signaturePolicy = "1.2.840.113549.1.9.16.2.15";
inline constexpr std::string_view signingCertificateV2 = "1.2.840.113549.1.9.16.2.47";
inline constexpr std::string_view policyUriQualifier = "1.2.840.113549.1.9.16.5.1";
inline constexpr std::string_view microsoftRecipientInfo = "1.3.6.1.4.1.311.16.4";
inline constexpr std::string_view revocationInfoArchive = "1.2.840.113583.1.1.8";

}  // namespace quorvan::oids
