// Making a Certificate from each of the forms in which one arrives.

#include "core/ascii.h"
#include "files/fs/file_sys.h"
#include "pki/asn1/asn_reader.h"
#include "pki/x509/system_certs.h"
#include "text/codecs/content_coding.h"

namespace quorvan {
namespace {

constexpr std::string_view certificateMarker = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view pkcs7Marker = "-----BEGIN PKCS7-----";

// PEM may hold Base64 of PEM, and so on; each layer is smaller than the last, but there is a limit too.
constexpr int maxTextLayers = 8;

// The block may lack its end line.
DataBuffer decodeBlock(std::string_view text, std::string_view marker) {
  text.remove_prefix(text.find(marker) + marker.size());
  return ContentCoding::decodeBase64(text.substr(0, text.find("-----END")));
}

DataBuffer decodeUtf16Base64(ByteView utf16) {
  std::string text;
  for (size_t i = 0; i + 1 < utf16.size(); i += 2) {
    if (utf16[i + 1] == 0) text += static_cast<char>(utf16[i]);
  }
  return ContentCoding::decodeBase64(text);
}

// A certificate may carry any text in an extension, so DER is recognised before markers are sought.
// The second byte of a long SEQUENCE is one that no text has there.
bool isOneDerSequence(ByteView bytes) {
  if (bytes.size() < 2 || (bytes[1] & ber::longLengthForm) == 0) return false;

  AsnReader in{bytes};
  in.sequence();
  return in.done();
}

// Takes off one layer of text, if there is one.
std::optional<DataBuffer> decodeTextLayer(ByteView bytes, LogBase& log) {
  const std::string_view text = asText(bytes);
  if (bytes.empty() || isOneDerSequence(bytes)) return std::nullopt;

  for (const std::string_view marker : {certificateMarker, pkcs7Marker}) {
    if (!containsSubstring(text, marker)) continue;
    log.logInfo("Found " + std::string{marker});
    return decodeBlock(text, marker);
  }
  if (ContentCoding::isBase64(text)) {
    log.logInfo("Loading cert from base64...");
    return ContentCoding::decodeBase64(text);
  }
  if (ContentCoding::isBase64Utf16(bytes)) {
    log.logInfo("Loading cert from Utf16LE base64...");
    return decodeUtf16Base64(bytes);
  }
  return std::nullopt;
}

// A SignedData, of which only the certificates matter (RFC 5652, 5.1).
Ref<Certificate> loadPkcs7Bag(AsnReader contentInfo, SystemCerts* bagSink, LogBase& log) {
  contentInfo.oid();
  AsnReader signedData = contentInfo.context(0).sequence();
  signedData.integer();
  signedData.set();
  signedData.sequence();
  AsnReader bag = signedData.context(0);

  CertList certs;
  while (!bag.atEnd()) {
    const AsnItem item = bag.item();
    if (item.tag != Tag::Sequence) continue;
    certs.push_back(Certificate::createFromDer(item.encoding, log));
    if (!certs.back()) return nullptr;
  }
  if (!bag.ok() || certs.empty()) return log.fail("Unrecognized PKCS7 cert format.");

  if (log.isVerbose()) log.logDataLong("numPkcs7Certs", static_cast<int64_t>(certs.size()));
  if (bagSink) bagSink->addCertificates(certs, log);
  return certs.front();
}

}  // namespace

Ref<Certificate> Certificate::createFromDer(ByteView der, LogBase& log) {
  Ref<Certificate> cert{new Certificate};
  return cert->loadX509Der(der, log) ? cert : nullptr;
}

Ref<Certificate> Certificate::createFromBinary(ByteView bytes, SystemCerts* bagSink, LogBase& log) {
  LogContextExitor context{log, "createFromBinary"};
  DataBuffer decoded;
  for (int layer = 0; layer < maxTextLayers; ++layer) {
    auto inner = decodeTextLayer(bytes, log);
    if (!inner) break;
    decoded = std::move(*inner);
    bytes = decoded;
  }
  if (bytes.empty()) return log.fail("There is no certificate data.");

  const AsnReader content = AsnReader{bytes}.sequence();
  return content.nextIs(Tag::Oid) ? loadPkcs7Bag(content, bagSink, log) : createFromDer(bytes, log);
}

Ref<Certificate> Certificate::createFromBase64(std::string_view text, SystemCerts* bagSink, LogBase& log) {
  if (containsSubstring(text, "-----BEGIN ")) return createFromBinary(asBytes(text), bagSink, log);
  return createFromBinary(ContentCoding::decodeBase64(text), bagSink, log);
}

Ref<Certificate> Certificate::createFromPemCertificate(std::string_view text, SystemCerts* bagSink,
                                                       LogBase& log) {
  if (!containsSubstring(text, certificateMarker))
    return log.fail("Did not find -----BEGIN CERTIFICATE-----");
  return createFromBinary(decodeBlock(text, certificateMarker), bagSink, log);
}

Ref<Certificate> Certificate::createFromFile(std::string_view path, SystemCerts* bagSink, LogBase& log) {
  log.logData("path", path);
  const auto bytes = FileSys::readEntireFile(path, log);
  return bytes ? createFromBinary(*bytes, bagSink, log) : nullptr;
}

}  // namespace quorvan
