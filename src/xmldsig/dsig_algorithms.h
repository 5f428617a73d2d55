/*
 * Ties the algorithm identifiers written in XML signatures to key types and hashes. Two constant
 * tables hold the signature and digest identifiers, and the two lookup functions declared at the
 * end search them from the first row to the last. The namespace names and the identifiers of
 * canonicalisation methods, transforms and SOAP actors are plain constants to be compared or
 * written out.
 */
#pragma once

#include <optional>
#include <string_view>

#include "crypto/hash/hash_id.h"

namespace quorvan {

namespace dsig {

// Namespace names are compared character by character, so the '#' at the end of each belongs to
// the name.
inline constexpr std::string_view nsDsig = "http://www.w3.org/2000/09/xmldsig#";
inline constexpr std::string_view nsDsigMore = "http://www.w3.org/2001/04/xmldsig-more#";
inline constexpr std::string_view nsDsigMore2007 = "http://www.w3.org/2007/05/xmldsig-more#";
inline constexpr std::string_view nsDsig11 = "http://www.w3.org/2009/xmldsig11#";
inline constexpr std::string_view nsXmlEnc = "http://www.w3.org/2001/04/xmlenc#";

}  // namespace dsig

// Hmac stands for a shared secret; the other three are public-key algorithms with a key pair.
enum class SigKeyType { Rsa, Dsa, Ecdsa, Hmac };

// One row for a SignatureMethod. The rows live as long as the program, so a pointer from
// `findSignatureAlgorithm` needs no owner and stays valid.
struct DsigSignatureAlgorithm {
  std::string_view uri;
  SigKeyType keyType;
  // For an Hmac row this is the hash inside the HMAC, for the others the hash whose digest is
  // signed.
  HashId hash;
  // True for the RSA rows with MGF1 in the identifier, which use PSS padding; the other RSA rows
  // use PKCS #1 v1.5. RSA with SHA-256 has one row of each kind, so a search by key type and hash
  // has to compare this flag as well.
  bool pss;
};

// The SignatureMethod identifiers of XMLDSig 1.0 and 1.1 and RFC 6931, matched whole. A signer writes the
// first that fits its key and hash.
inline constexpr DsigSignatureAlgorithm signatureAlgorithms[] = {
    {"http://www.w3.org/2000/09/xmldsig#rsa-sha1", SigKeyType::Rsa, HashId::Sha1, false},
    {"http://www.w3.org/2001/04/xmldsig-more#rsa-sha224", SigKeyType::Rsa, HashId::Sha224, false},
    {"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256", SigKeyType::Rsa, HashId::Sha256, false},
    {"http://www.w3.org/2001/04/xmldsig-more#rsa-sha384", SigKeyType::Rsa, HashId::Sha384, false},
    {"http://www.w3.org/2001/04/xmldsig-more#rsa-sha512", SigKeyType::Rsa, HashId::Sha512, false},
    {"http://www.w3.org/2001/04/xmldsig-more#rsa-md5", SigKeyType::Rsa, HashId::Md5, false},
    {"http://www.w3.org/2001/04/xmldsig-more#rsa-ripemd160", SigKeyType::Rsa, HashId::Ripemd160, false},
    {"http://www.w3.org/2007/05/xmldsig-more#sha1-rsa-MGF1", SigKeyType::Rsa, HashId::Sha1, true},
    {"http://www.w3.org/2007/05/xmldsig-more#sha224-rsa-MGF1", SigKeyType::Rsa, HashId::Sha224, true},
    {"http://www.w3.org/2007/05/xmldsig-more#sha256-rsa-MGF1", SigKeyType::Rsa, HashId::Sha256, true},
    {"http://www.w3.org/2007/05/xmldsig-more#sha384-rsa-MGF1", SigKeyType::Rsa, HashId::Sha384, true},
    {"http://www.w3.org/2007/05/xmldsig-more#sha512-rsa-MGF1", SigKeyType::Rsa, HashId::Sha512, true},
    {"http://www.w3.org/2000/09/xmldsig#dsa-sha1", SigKeyType::Dsa, HashId::Sha1, false},
    {"http://www.w3.org/2009/xmldsig11#dsa-sha256", SigKeyType::Dsa, HashId::Sha256, false},
    {"http://www.w3.org/2009/xmldsig11#dsa-sha512", SigKeyType::Dsa, HashId::Sha512, false},
    {"http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha1", SigKeyType::Ecdsa, HashId::Sha1, false},
    {"http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha224", SigKeyType::Ecdsa, HashId::Sha224, false},
    {"http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256", SigKeyType::Ecdsa, HashId::Sha256, false},
    {"http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha384", SigKeyType::Ecdsa, HashId::Sha384, false},
    {"http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha512", SigKeyType::Ecdsa, HashId::Sha512, false},
    // RFC 6931, 2.3.7; the signer writes the first row that fits, so the older identifier is only read.
    {"http://www.w3.org/2007/05/xmldsig-more#ecdsa-ripemd160", SigKeyType::Ecdsa, HashId::Ripemd160, false},
    {"http://www.w3.org/2001/04/xmldsig-more#ecdsa-ripemd160", SigKeyType::Ecdsa, HashId::Ripemd160, false},
    {"http://www.w3.org/2000/09/xmldsig#hmac-sha1", SigKeyType::Hmac, HashId::Sha1, false},
    {"http://www.w3.org/2001/04/xmldsig-more#hmac-sha224", SigKeyType::Hmac, HashId::Sha224, false},
    {"http://www.w3.org/2001/04/xmldsig-more#hmac-sha256", SigKeyType::Hmac, HashId::Sha256, false},
    {"http://www.w3.org/2001/04/xmldsig-more#hmac-sha384", SigKeyType::Hmac, HashId::Sha384, false},
    {"http://www.w3.org/2001/04/xmldsig-more#hmac-sha512", SigKeyType::Hmac, HashId::Sha512, false},
    {"http://www.w3.org/2001/04/xmldsig-more#hmac-md5", SigKeyType::Hmac, HashId::Md5, false},
    {"http://www.w3.org/2001/04/xmldsig-more#hmac-ripemd160", SigKeyType::Hmac, HashId::Ripemd160, false},
};

// One row for a DigestMethod. Since `referenceDigest` also compares the part after the '#' alone,
// that part has to be unique in the table.
struct DsigDigestAlgorithm {
  std::string_view uri;
  HashId hash;
};

// The identifiers come from three namespaces, with SHA-256 under xmlenc but SHA-384 under
// xmldsig-more, so one cannot be built from a fixed prefix and the name of the hash. An identifier
// that pairs xmldsig-more with "sha256" is in no row, yet `referenceDigest` still finds Sha256 by
// the fragment.
inline constexpr DsigDigestAlgorithm digestAlgorithms[] = {
    {"http://www.w3.org/2000/09/xmldsig#sha1", HashId::Sha1},
    {"http://www.w3.org/2001/04/xmldsig-more#sha224", HashId::Sha224},
    {"http://www.w3.org/2001/04/xmlenc#sha256", HashId::Sha256},
    {"http://www.w3.org/2001/04/xmldsig-more#sha384", HashId::Sha384},
    {"http://www.w3.org/2001/04/xmlenc#sha512", HashId::Sha512},
    {"http://www.w3.org/2001/04/xmldsig-more#md5", HashId::Md5},
    {"http://www.w3.org/2001/04/xmlenc#ripemd160", HashId::Ripemd160},
};

// Inclusive canonicalisation, which drops comments; the identifier with "#WithComments" keeps
// them. The same pairing holds for version 1.1 and for the exclusive method.
inline constexpr std::string_view c14nUri = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
inline constexpr std::string_view c14nCommentsUri =
    "http://www.w3.org/TR/2001/REC-xml-c14n-20010315#WithComments";
// Version 1.1 differs for a fragment: its apex does not inherit an xml:id from an ancestor.
inline constexpr std::string_view c14n11Uri = "http://www.w3.org/2006/12/xml-c14n11";
inline constexpr std::string_view c14n11CommentsUri = "http://www.w3.org/2006/12/xml-c14n11#WithComments";
// The '#' at the end is part of this identifier even though nothing follows it.
inline constexpr std::string_view excC14nUri = "http://www.w3.org/2001/10/xml-exc-c14n#";
inline constexpr std::string_view excC14nCommentsUri = "http://www.w3.org/2001/10/xml-exc-c14n#WithComments";
// This transform takes the Signature element that holds the reference out of the data, so that a
// signature can stand inside what it signs.
inline constexpr std::string_view envelopedUri = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
inline constexpr std::string_view base64Uri = "http://www.w3.org/2000/09/xmldsig#base64";
inline constexpr std::string_view xpathUri = "http://www.w3.org/TR/1999/REC-xpath-19991116";
inline constexpr std::string_view soapEnvelopeUri = "http://schemas.xmlsoap.org/soap/envelope/";
// SOAP 1.1 actor values for header blocks meant for the next node on the way, not for the final
// receiver.
inline constexpr std::string_view ebXmlNextMshActor = "urn:oasis:names:tc:ebxml-msg:actor:nextMSH";
inline constexpr std::string_view soapNextActor = "http://schemas.xmlsoap.org/soap/actor/next";
inline constexpr std::string_view xpathFilter2Uri = "http://www.w3.org/2002/06/xmldsig-filter2";

// Null for an identifier that is not in the table.
const DsigSignatureAlgorithm* findSignatureAlgorithm(std::string_view uri);

// By the whole identifier, or by its fragment ("sha256", "sha512"...), as older signers wrote their own
// identifiers; SHA-1 when there is none, and nothing for an algorithm of another name.
std::optional<HashId> referenceDigest(std::string_view uri);

}  // namespace quorvan
