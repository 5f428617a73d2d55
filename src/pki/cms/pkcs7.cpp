/*
 * Turns an encoded message into one of three kinds of content. The outer frame is examined first
 * to tell a full ContentInfo from a bare structure, then the content type chooses the reader whose
 * result is kept in the variant. `loadSignedData` goes the same way and then accepts signed data
 * alone.
 */
#include "pki/cms/pkcs7.h"

#include "pki/asn1/asn_reader.h"
#include "pki/cms/cms_oids.h"

namespace quorvan {

std::optional<Pkcs7> Pkcs7::loadPkcs7Der(ByteView der, std::string_view bareType, LogBase& log) {
  LogContextExitor context{log, "loadPkcs7Der"};
  AsnReader whole{der};
  if (!whole.nextIs(Tag::Sequence)) return log.fail("Expected PKCS7 to begin with a sequence tag..");
  // The sequence is entered through a copy, so `whole` still stands before it and can serve as the
  // content of a bare structure.
  AsnReader info = AsnReader{whole}.sequence();
  if (!info.check(log)) return log.fail("Failed to decode DER.");

  // A ContentInfo begins with an OID and a bare structure with its version, so the first child
  // tells them apart.
  const bool isBare = info.nextIs(Tag::Integer) && info.integer() == 0;
  if (!isBare && !info.nextIs(Tag::Oid)) return log.fail("Expected oid tag for 1st child in PKCS7");

  const std::string type = isBare ? std::string{bareType} : info.oid();
  AsnReader content = isBare ? whole : info.context(0);
  if (!info.check(log)) return log.fail("Failed to decode DER.");

  Pkcs7 message;
  if (!message.readContent(type, content, log)) {
    log.logError("Failed.");
    return log.fail("Failed to load PKCS7 XML");
  }
  return message;
}

std::optional<Pkcs7_SignedData> Pkcs7::loadSignedData(ByteView der, SignedForm form, LogBase& log) {
  auto message = loadPkcs7Der(der, oids::signedData, log);
  if (!message) return log.fail("Failed to create PKCS7 from DER.");
  // The content is moved out, as `message` ends with this function.
  if (auto* signedData = message->getSignedData()) return std::move(*signedData);

  // The content type's number: 1 for data, 2 for signed data, 3 for enveloped data.
  const auto typeNumber = static_cast<int64_t>(message->m_content.index() + 1);
  message->logContentType(log);
  return log.fail(form == SignedForm::Detached
                      ? "Cannot verify detached signature -- not a PKCS7 SignedData object."
                      : "Cannot verify opaque signature -- not a PKCS7 SignedData object.",
                  "m_type", typeNumber);
}

bool Pkcs7::readContent(std::string_view type, AsnReader& in, LogBase& log) {
  // Stores what a reader returned; after a failed read `m_content` stays as it was.
  const auto keep = [&](auto content, std::string_view failure) -> bool {
    if (!content) return log.fail(failure);
    m_content = std::move(*content);
    return true;
  };

  if (type == oids::signedData)
    return keep(Pkcs7_SignedData::read(in, log), "Failed to load PKCS7_SIGNED_DATA XML");
  if (type == oids::envelopedData)
    return keep(Pkcs7_EnvelopedData::read(in, log), "Failed to load PKCS7_ENVELOPED_DATA XML");
  // This type and the next two are recognised only to be refused with a message of their own.
  if (type == oids::signedAndEnvelopedData) return log.fail("Failed to load PKCS7_SE_DATA XML");
  if (type == oids::digestedData) return log.fail("Failed to load PKCS7_DIGESTED_DATA XML");
  if (type == oids::encryptedData) return log.fail("Failed to load PKCS7_ENCRYPTED_DATA XML");
  if (type != oids::pkcs7Data) return log.fail("Unsupported PKCS7 content type.", "UnexpectedOid", type);

  // The content is stored before the reader's state is checked; on failure the caller drops the
  // whole message, so it is not seen.
  m_content = ContentOctets::read(in);
  if (!in.check(log)) return log.fail("Failed to load PKCS7_DATA XML");
  return true;
}

void Pkcs7::logContentType(LogBase& log) const {
  // The order must follow the alternatives of `m_content`, whose index picks the name.
  constexpr std::string_view names[] = {"Data", "SignedData", "EnvelopedData"};
  log.logData("pkcs7_type", names[m_content.index()]);
}

}  // namespace quorvan
