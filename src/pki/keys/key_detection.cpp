// Telling a key's format from its content. Each marker counts only where its format puts it, so neither
// Base64 nor DER nor a comment can be mistaken for one.

#include "core/ascii.h"
#include "core/utf8.h"
#include "docmodel/xml/xml_encoding.h"
#include "pki/asn1/asn_reader.h"
#include "pki/asn1/pem_coder.h"
#include "pki/keys/ms_key_blob.h"
#include "pki/keys/pkcs8.h"
#include "pki/keys/public_key.h"
#include "pki/keys/putty_key.h"
#include "pki/keys/ssh_public_key.h"
#include "text/codecs/content_coding.h"
#include "text/convert/code_page.h"
#include "text/convert/encoding_convert.h"
#include "text/strings/charset_detection.h"

namespace quorvan {
namespace {

constexpr uint8_t uncompressedPoint = 0x04;

// Bare scalars and points name no curve: the size has to.
const _qvEccCurve* curveOfFieldSize(size_t size) {
  for (const std::string_view name : {"secp256r1", "secp384r1", "secp521r1"}) {
    const _qvEccCurve* curve = _qvEccCurve::findByName(name);
    if (curve->fieldSize == size) return curve;
  }
  return nullptr;
}

const _qvEccCurve* curveOfScalar(ByteView scalar, std::string_view password) {
  const _qvEccCurve* koblitz = _qvEccCurve::findByName("secp256k1");
  const bool isNamed = equalsIgnoreCase(password, "bitcoin") || equalsIgnoreCase(password, koblitz->name);
  return isNamed && scalar.size() == koblitz->fieldSize ? koblitz : curveOfFieldSize(scalar.size());
}

const _qvEccCurve* curveOfPoint(ByteView point) {
  const bool isUncompressed = point.size() % 2 == 1 && point.front() == uncompressedPoint;
  return isUncompressed ? curveOfFieldSize(point.size() / 2) : nullptr;
}

// Every DER key is a SEQUENCE that starts with an INTEGER, a SEQUENCE or an OID, which no text does.
bool isDer(ByteView bytes) {
  AsnReader fields = AsnReader{bytes}.sequence();
  const bool startsLikeKey =
      fields.nextIs(Tag::Integer) || fields.nextIs(Tag::Sequence) || fields.nextIs(Tag::Oid);
  while (!fields.atEnd()) fields.skip();
  return startsLikeKey && fields.ok();
}

bool isText(std::string_view bytes) {
  const auto isPrintable = [](char c) { return isWhitespace(c) || static_cast<uint8_t>(c) >= ' '; };
  return consistsOf(bytes, isPrintable) && isValidUtf8(bytes);
}

// Whether the bytes begin with '<', after white space, in the width that their mark or zero bytes give away.
bool startsAsXml(ByteView bytes) {
  const std::optional<int> wide = detectObviousCodePage(bytes);
  if (!wide || *wide == codepage::kUtf8) return trimmedLeft(withoutUtf8Bom(asText(bytes))).starts_with('<');
  constexpr size_t sniffed = 64;
  const std::string start = bytesToText(bytes.first(std::min(bytes.size(), sniffed)), *wide);
  return trimmedLeft(withoutUtf8Bom(start)).starts_with('<');
}

// A key's XML is read as every XML document given as bytes is: whole in the encoding that its mark, zero
// bytes or declaration name, or refused.
bool loadXmlBytes(_qvPublicKey& key, ByteView bytes, LogBase& log) {
  // White space before the declaration of an 8-bit text has always been taken.
  if (!detectObviousCodePage(bytes)) bytes = asBytes(trimmedLeft(asText(bytes)));
  const std::optional<std::string> xml = readXmlBytes(bytes, log);
  if (!xml) return log.fail("The key's XML is not text in its encoding.");
  if (const size_t nul = xml->find('\0'); nul != std::string::npos)
    return log.fail("The key's XML holds a NUL character, which XML cannot hold.");
  return key.loadAnyXml(*xml, log);
}

// A string's XML is read as the Xml class reads a string: as the characters it holds, whatever encoding its
// declaration names (.NET writes "utf-16" into the XML strings it makes).
bool loadXmlString(_qvPublicKey& key, std::string_view xml, LogBase& log) {
  if (containsChar(xml, '\0')) return log.fail("The key's XML holds a NUL character, which XML cannot hold.");
  return key.loadAnyXml(xml, log);
}

bool loadBinary(_qvPublicKey& key, KeyWanted wanted, ByteView bytes, std::string_view password,
                LogBase& log) {
  if (isPvkFile(bytes)) return key.assign(readPvkFile(bytes, password, log));
  if (wanted == KeyWanted::Private) return key.loadAnyDerPw(bytes, password, log);
  return curveOfPoint(bytes) ? key.loadEccPublicRaw(bytes, log) : key.loadAnyDer(bytes, log);
}

}  // namespace

bool _qvPublicKey::loadAnyOptionalPw(KeyWanted wanted, KeyContent content, ByteView bytes,
                                     std::string_view password, LogBase& log) {
  LogContextExitor context{log, "loadAnyFormat"};
  clearPublicKey();
  if (isDer(bytes)) return loadBinary(*this, wanted, bytes, password, log);
  // Bytes of a raw private scalar's length that are not text are that scalar, whatever their first byte: one
  // P-256 scalar in 256 begins with '<'.
  if (wanted == KeyWanted::Private && content == KeyContent::Bytes && curveOfScalar(bytes, password) &&
      !isText(asText(bytes)))
    return loadBinary(*this, wanted, bytes, password, log);

  const std::string_view text = trimmed(withoutUtf8Bom(asText(bytes)));
  if (isPuttyKey(text)) return assign(keyOf(readPuttyKey(text, password, log)));
  if (isOpenSshPublicKey(text)) return assign(keyOf(readOpenSshPublicKey(text, log)));
  if (text.starts_with('{') && containsSubstring(text, "\"kty\"")) return loadAnyJwk(text, log);
  if (PemCoder::containsBlock(text)) return loadPem(wanted, text, password, log);
  if (content == KeyContent::Text && text.starts_with('<')) return loadXmlString(*this, text, log);
  if (content == KeyContent::Bytes && startsAsXml(bytes)) return loadXmlBytes(*this, bytes, log);
  if (!isText(text)) return loadBinary(*this, wanted, bytes, password, log);
  if (text.empty() || !ContentCoding::isBase64(text))
    return log.fail("The text is not a key in any known format.");

  DataBuffer decoded = DataBuffer::secure();
  ContentCoding::decodeBase64(text, decoded);
  log.logDataLong("szDer", std::ssize(decoded));
  return loadBinary(*this, wanted, decoded, password, log);
}

bool _qvPublicKey::loadAnyDerPw(ByteView der, std::string_view password, LogBase& log) {
  clearPublicKey();
  if (Pkcs8::isPkcs8Encrypted(der)) {
    const std::optional<DataBuffer> plain = Pkcs8::pkcs8_decrypt(der, password, log);
    return plain && loadAnyDer(*plain, log);
  }

  const _qvEccCurve* curve = curveOfScalar(der, password);
  if (!curve || isDer(der)) return loadAnyDer(der, log);
  return assign(_qvEccKey::fromScalar(*curve, QuorvanBignum::fromBytes(der), log));
}

bool _qvPublicKey::loadEccPublicRaw(ByteView point, LogBase& log) {
  clearPublicKey();
  const _qvEccCurve* curve = curveOfPoint(point);
  if (!curve) return log.fail("Invalid ECC public key size.");
  return assign(_qvEccKey::fromEncodedPoint(*curve, point, log));
}

}  // namespace quorvan
