#pragma once

#include <string_view>

// The identifiers of key types, signatures, ciphers and password-based schemes. Hashes and curves keep theirs
// in their own tables.
namespace quorvan::oids {

// RFC 8017
inline constexpr std::string_view rsaEncryption = "1.2.840.113549.1.1.1";
inline constexpr std::string_view rsaesOaep = "1.2.840.113549.1.1.7";
inline constexpr std::string_view mgf1 = "1.2.840.113549.1.1.8";
inline constexpr std::string_view pSpecified = "1.2.840.113549.1.1.9";
inline constexpr std::string_view rsassaPss = "1.2.840.113549.1.1.10";
inline constexpr std::string_view sha256WithRsaEncryption = "1.2.840.113549.1.1.11";

// RFC 3279 and RFC 8410
inline constexpr std::string_view dsa = "1.2.840.10040.4.1";
inline constexpr std::string_view ecPublicKey = "1.2.840.10045.2.1";
inline constexpr std::string_view primeField = "1.2.840.10045.1.1";
inline constexpr std::string_view x25519 = "1.3.101.110";
inline constexpr std::string_view ed25519 = "1.3.101.112";

// Ciphers
inline constexpr std::string_view desCbc = "1.3.14.3.2.7";
inline constexpr std::string_view rc2Cbc = "1.2.840.113549.3.2";
inline constexpr std::string_view rc4 = "1.2.840.113549.3.4";
inline constexpr std::string_view desEde3Cbc = "1.2.840.113549.3.7";
inline constexpr std::string_view rc5Cbc = "1.2.840.113549.3.9";
inline constexpr std::string_view aes128Cbc = "2.16.840.1.101.3.4.1.2";
inline constexpr std::string_view aes192Cbc = "2.16.840.1.101.3.4.1.22";
inline constexpr std::string_view aes256Cbc = "2.16.840.1.101.3.4.1.42";

// RFC 8018
inline constexpr std::string_view pbeWithMd2AndDes = "1.2.840.113549.1.5.1";
inline constexpr std::string_view pbeWithMd5AndDes = "1.2.840.113549.1.5.3";
inline constexpr std::string_view pbeWithMd2AndRc2 = "1.2.840.113549.1.5.4";
inline constexpr std::string_view pbeWithMd5AndRc2 = "1.2.840.113549.1.5.6";
inline constexpr std::string_view pbeWithSha1AndDes = "1.2.840.113549.1.5.10";
inline constexpr std::string_view pbeWithSha1AndRc2 = "1.2.840.113549.1.5.11";
inline constexpr std::string_view pbkdf2 = "1.2.840.113549.1.5.12";
inline constexpr std::string_view pbes2 = "1.2.840.113549.1.5.13";

// The PRFs of PBKDF2. Some files name a bare hash in place of its HMAC.
inline constexpr std::string_view md2 = "1.2.840.113549.2.2";
inline constexpr std::string_view md4 = "1.2.840.113549.2.4";
inline constexpr std::string_view md5 = "1.2.840.113549.2.5";
inline constexpr std::string_view hmacWithMd5 = "1.2.840.113549.2.6";
inline constexpr std::string_view hmacWithSha1 = "1.2.840.113549.2.7";
inline constexpr std::string_view hmacWithSha224 = "1.2.840.113549.2.8";
inline constexpr std::string_view hmacWithSha256 = "1.2.840.113549.2.9";
inline constexpr std::string_view hmacWithSha384 = "1.2.840.113549.2.10";
inline constexpr std::string_view hmacWithSha512 = "1.2.840.113549.2.11";

// RFC 7292
inline constexpr std::string_view pbeWithShaAnd128BitRc4 = "1.2.840.113549.1.12.1.1";
inline constexpr std::string_view pbeWithShaAnd40BitRc4 = "1.2.840.113549.1.12.1.2";
inline constexpr std::string_view pbeWithShaAnd3KeyTripleDes = "1.2.840.113549.1.12.1.3";
inline constexpr std::string_view pbeWithShaAnd2KeyTripleDes = "1.2.840.113549.1.12.1.4";
inline constexpr std::string_view pbeWithShaAnd128BitRc2 = "1.2.840.113549.1.12.1.5";
inline constexpr std::string_view pbeWithShaAnd40BitRc2 = "1.2.840.113549.1.12.1.6";

// The key protectors of Java's JKS and JCEKS stores
inline constexpr std::string_view jksKeyProtector = "1.3.6.1.4.1.42.2.17.1.1";
inline constexpr std::string_view pbeWithMd5AndTripleDes = "1.3.6.1.4.1.42.2.19.1";

// Content types and attributes that key files use
inline constexpr std::string_view pkcs7Data = "1.2.840.113549.1.7.1";
inline constexpr std::string_view keyUsage = "2.5.29.15";
inline constexpr std::string_view keyComment = "1.2.840.113549.1.9.9.20";

}  // namespace quorvan::oids
