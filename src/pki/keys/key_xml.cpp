// Keys as XML. RSA and DSA have an element for each number, as in XML Signature and .NET. The keys on curves
// are one Base64 text: the private value, if there is one, followed by the public one.

#include "pki/keys/key_xml.h"

#include "docmodel/xml/xml_parser.h"
#include "docmodel/xml/xml_syntax.h"
#include "pki/keys/ecc_der.h"
#include "pki/keys/public_key.h"
#include "text/codecs/content_coding.h"

namespace quorvan {
namespace {

// In an ECKeyValue the curve is given as a URI, such as urn:oid:1.2.840.10045.3.1.7 for P-256. The
// prefix is cut off on reading and put back on writing.
constexpr std::string_view oidUrnPrefix = "urn:oid:";

// One row serves both directions: readRsaXml fills the number from the element, and rsaPrivateXml
// writes it back.
struct RsaElement {
  std::string_view tag;
  QuorvanBignum rsa_key::*number;
  size_t shareOfModulus;  // The number is padded to the modulus size divided by this.
};

constexpr RsaElement rsaPrivateElements[] = {
    {"D", &rsa_key::d, 1},   {"P", &rsa_key::p, 2},   {"Q", &rsa_key::q, 2},
    {"DP", &rsa_key::dP, 2}, {"DQ", &rsa_key::dQ, 2}, {"InverseQ", &rsa_key::qInv, 2},
};

const TreeNode* childOf(const TreeNode& parent, std::string_view tag) {
  // The pattern accepts any namespace prefix, just as loadAnyXml disregards the prefix of the
  // root.
  return parent.getChildWithTag("*:" + std::string{tag});
}

// Empty when there is no such element.
DataBuffer bytesOf(const TreeNode* element) {
  DataBuffer bytes = DataBuffer::secure();
  if (element) ContentCoding::decodeBase64(element->getContent(), bytes);
  return bytes;
}

QuorvanBignum numberOf(const TreeNode& parent, std::string_view tag) {
  return QuorvanBignum::fromBytes(bytesOf(childOf(parent, tag)));
}

// Zero stands for an absent element, an empty one and an encoded zero alike, as none of them can
// serve as a key number.
bool readRequired(const TreeNode& parent, std::string_view tag, QuorvanBignum& number, LogBase& log) {
  number = numberOf(parent, tag);
  if (number.isZero()) return log.fail("Transfer child content failed.", "tag", tag);
  return true;
}

// Without all of its private numbers the key is a public one.
std::optional<rsa_key> readRsaXml(const TreeNode& root, LogBase& log) {
  rsa_key key{.isPrivate = true};
  if (!readRequired(root, "Modulus", key.n, log) || !readRequired(root, "Exponent", key.e, log))
    return std::nullopt;

  for (const RsaElement& element : rsaPrivateElements) {
    key.*element.number = numberOf(root, element.tag);
    // A single missing number, say InverseQ, makes the result a public key without an error, even
    // if D was there.
    if ((key.*element.number).isZero()) return key.publicPart();
  }
  return key;
}

std::optional<dsa_key> readDsaXml(const TreeNode& root, LogBase& log) {
  // X alone decides whether the key is private, and its absence is no error. The other four
  // numbers are required in both cases: Y is not computed from X.
  dsa_key key{.x = numberOf(root, "X")};
  key.isPrivate = !key.x.isZero();

  if (!readRequired(root, "P", key.p, log)) return log.fail("Unable to find P");
  // The chain stops at the first number missing, so the log names that one tag.
  const bool isComplete = readRequired(root, "Q", key.q, log) && readRequired(root, "G", key.g, log) &&
                          readRequired(root, "Y", key.y, log);
  if (!isComplete) return std::nullopt;
  return key;
}

std::optional<_qvEccKey> readEccXml(const TreeNode& root, LogBase& log) {
  const _qvEccCurve* curve = _qvEccCurve::loadCurveByName(root.getAttributeValue("curve").value_or(""), log);
  if (!curve) return std::nullopt;

  const DataBuffer bytes = bytesOf(&root);
  // An uncompressed point is one marker byte and two coordinates: 65 bytes on P-256, or 97 with
  // the 32-byte scalar before it. The length alone tells public from private, so an ECCPublicKey
  // element that holds 97 bytes loads as a private key.
  const size_t pointSize = 1 + 2 * curve->fieldSize;
  if (bytes.size() == pointSize) return _qvEccKey::fromEncodedPoint(*curve, bytes, log);
  if (bytes.size() != curve->fieldSize + pointSize) {
    return log.fail("Unexpected number of key bytes", "numBytes", std::ssize(bytes));
  }
  return eccKeyFromPair(*curve, bytes.view().first(curve->fieldSize), bytes.view().last(pointSize), log);
}

// Reads the XML Signature form, which names the curve by its OID and holds only a point, so the
// key is public.
std::optional<_qvEccKey> readEccXmlDSig(const TreeNode& root, LogBase& log) {
  const TreeNode* namedCurve = childOf(root, "NamedCurve");
  const std::string_view uri = namedCurve ? namedCurve->getAttributeValue("URI").value_or("") : "";
  const _qvEccCurve* curve =
      uri.starts_with(oidUrnPrefix) ? _qvEccCurve::findByOid(uri.substr(oidUrnPrefix.size())) : nullptr;
  // A missing NamedCurve, a URI without the prefix and an unknown OID all end here.
  if (!curve) return log.fail("The ECC curve OID is unknown.", "URI", uri);
  return _qvEccKey::fromEncodedPoint(*curve, bytesOf(childOf(root, "PublicKey")), log);
}

bool loadEd25519Xml(_qvPublicKey& key, const TreeNode& root, LogBase& log) {
  constexpr size_t keySize = _qvEd25519::kKeySize;
  const DataBuffer bytes = bytesOf(&root);
  // As with the ECC text, the size decides: 32 bytes are a public key, and 64 are the seed
  // followed by the public key.
  if (bytes.size() == keySize) return key.loadEd25519PublicRaw(bytes, log);
  if (bytes.size() != 2 * keySize)
    return log.fail("Unexpected number of key bytes", "numBytes", std::ssize(bytes));
  return key.loadEd25519Raw(bytes.view().first(keySize), bytes.view().last(keySize), log);
}

// Nothing is escaped, so pass only Base64, finished elements or plain names. The attributes must
// bring their own leading space.
std::string element(std::string_view tag, std::string_view content, std::string_view attributes = {}) {
  std::string xml = "<";
  return xml.append(tag).append(attributes).append(">").append(content).append("</").append(tag).append(">");
}

// A value shorter than minSize gets leading zeros; the default writes it as short as it is.
std::string number(std::string_view tag, const QuorvanBignum& value, size_t minSize = 0) {
  return element(tag, ContentCoding::encodeBase64(value.toBytes(minSize)));
}

std::string dsaPublicNumbers(const dsa_key& key) {
  return number("P", key.p) + number("Q", key.q) + number("G", key.g) + number("Y", key.y);
}

std::string rsaPrivateXml(const rsa_key& key) {
  // The breaks and tabs are layout between elements and belong to no number. Only this form has
  // them.
  std::string lines = "\r\n\t" + number("Modulus", key.n) + "\r\n\t" + number("Exponent", key.e);
  for (const auto& [tag, member, share] : rsaPrivateElements) {
    lines += "\r\n\t" + number(tag, key.*member, key.modulusSize() / share);
  }
  return element("RSAKeyValue", lines + "\r\n");
}

// No separator or length is stored between the two values. The readers split by size, so the
// private value must already have its full width.
std::string joinedBase64(ByteView privateValue, ByteView publicValue) {
  DataBuffer bytes = DataBuffer::secure();
  bytes.append(privateValue);
  bytes.append(publicValue);
  return ContentCoding::encodeBase64(bytes);
}

// An empty scalar gives the public form, with the point alone.
std::string eccXml(std::string_view tag, const _qvEccKey& key, ByteView scalar) {
  return element(tag, joinedBase64(scalar, key.exportPublicPoint()),
                 " curve=\"" + std::string{key.curve().name} + '"');
}

}  // namespace

bool _qvPublicKey::loadAnyXml(std::string_view xml, LogBase& log) {
  LogContextExitor context{log, "loadAnyXml"};
  clearPublicKey();

  const TreeNodeRef root = parseXml(xml);
  // Dropping the prefix lets ds:RSAKeyValue load like RSAKeyValue. Both tags of a pair go to the
  // same reader, and the content, not the tag, decides whether the key is private.
  const std::string_view tag = xmlLocalName(root->getTag());
  if (tag == "RSAKeyValue" || tag == "RSAPublicKey") return assign(readRsaXml(*root, log));
  if (tag == "DSAKeyValue" || tag == "DSAPublicKey") return assign(readDsaXml(*root, log));
  if (tag == "ECCKeyValue" || tag == "ECCPublicKey") return assign(readEccXml(*root, log));
  // One letter apart from ECCKeyValue, but a different layout: child elements instead of a single
  // Base64 text.
  if (tag == "ECKeyValue") return assign(readEccXmlDSig(*root, log));
  if (tag == "Ed25519KeyValue" || tag == "Ed25519PublicKey") return loadEd25519Xml(*this, *root, log);
  return log.fail("Unrecognized key XML.");
}

std::optional<std::string> _qvPublicKey::toPubKeyXml(LogBase& log) const {
  if (!requireKey(log)) return std::nullopt;

  if (const auto* rsa = getRsaKey()) {
    return element("RSAPublicKey", number("Modulus", rsa->n) + number("Exponent", rsa->e));
  }
  if (const auto* dsa = getDsaKey()) return element("DSAPublicKey", dsaPublicNumbers(*dsa));
  if (const auto* ecc = getEccKey()) return eccXml("ECCPublicKey", *ecc, {});
  // Since requireKey has passed and the other three types are ruled out, the key must be Ed25519.
  return element("Ed25519PublicKey", ContentCoding::encodeBase64(getEd25519Key()->publicKey()));
}

std::optional<std::string> _qvPublicKey::toPrivKeyXml(LogBase& log) const {
  if (!requirePrivateKey(log)) return std::nullopt;

  if (const auto* rsa = getRsaKey()) return rsaPrivateXml(*rsa);
  if (const auto* dsa = getDsaKey())
    return element("DSAKeyValue", dsaPublicNumbers(*dsa) + number("X", dsa->x));
  // The scalar is padded because readEccXml checks the total length. On P-256 a scalar with a zero
  // first byte would otherwise give 96 bytes instead of 97 and be refused.
  if (const auto* ecc = getEccKey())
    return eccXml("ECCKeyValue", *ecc, ecc->scalar().toBytes(ecc->curve().fieldSize));
  return element("Ed25519KeyValue", joinedBase64(getEd25519Key()->seed(), getEd25519Key()->publicKey()));
}

// Writes what readEccXmlDSig reads. Only the point goes out, even when the key also holds a
// scalar.
std::string toEccPublicKeyXmlDSig(const _qvEccKey& key) {
  const std::string uri = std::string{oidUrnPrefix}.append(key.curve().oid);
  const std::string point = element("PublicKey", ContentCoding::encodeBase64(key.exportPublicPoint()));
  return element("ECKeyValue", "<NamedCurve URI=\"" + uri + "\" />" + point,
                 " xmlns=\"http://www.w3.org/2009/xmldsig11#\"");
}

}  // namespace quorvan
