/*
 * Reads an EnvelopedData message and decrypts its content with an RSA key. Reading collects the
 * recipients that use key transport, then the content's algorithm and its encrypted bytes. Opening
 * picks one recipient, either the first whose certificate and private key the repository has or
 * the one that matches the caller's certificate, and both ways meet in open. There the RSA step
 * yields the content key, which goes to symmetricDecrypt whether or not that step worked.
 * Identifiers and unsegmented content are views into the message, so its bytes must outlive the
 * object.
 */
#include "pki/cms/enveloped_data.h"

#include <algorithm>

#include "crypto/cipher/crypt.h"
#include "crypto/pubkey/rsa.h"
#include "crypto/random/quorvan_rand.h"
#include "pki/asn1/asn_reader.h"
#include "pki/asn1/oids.h"
#include "pki/cms/content_cipher.h"
#include "pki/cms/json_report.h"
#include "pki/keys/public_key.h"
#include "pki/x509/system_certs.h"

namespace quorvan {
namespace {

constexpr size_t usualKeySize = 16;

// What is wrong with one recipient does not concern the others.
std::optional<RecipientInfo> readRecipientInfo(const AsnItem& item, LogBase& log) {
  LogContextExitor context{log, "RecipientInfo"};
  // Key transport is the one kind of recipient written as a plain SEQUENCE; the others carry
  // context tags.
  if (item.tag != Tag::Sequence) {
    log.logInfo("Skipping a recipient that does not use key transport.");
    return std::nullopt;
  }

  AsnReader in = AsnReader::inside(item);
  in.integerBytes();
  CertIdentifier rid = CertIdentifier::read(in);
  if (!in.check(log)) return log.fail("Failed to load issuer/serial ASN.1");

  auto algorithm = AlgorithmIdentifier::read(in, log);
  if (!algorithm) return std::nullopt;

  DataBuffer encryptedKey = in.joinedOctets();
  if (!in.check(log) || encryptedKey.empty()) return log.fail("The encrypted key is missing.");
  log.logDataLong("encryptedKeyNumBytes", std::ssize(encryptedKey));
  return RecipientInfo{std::move(rid), std::move(*algorithm), std::move(encryptedKey)};
}

std::optional<RsaEncryptionPadding> paddingOf(const AlgorithmIdentifier& algorithm, int route, LogBase& log) {
  if (algorithm.m_oid == oids::rsaEncryption) return RsaEncryptionPadding::pkcs1();
  if (algorithm.m_oid != oids::rsaesOaep)
    return log.fail("Unsupported public key algorithm (" + std::to_string(route) + ")", "oid",
                    algorithm.m_oid);
  return RsaEncryptionPadding::oaep(algorithm.m_hashAlg, algorithm.m_mgfHashAlg, algorithm.m_oaepLabel);
}

void reportCipher(const ContentCipher& cipher, const AlgorithmIdentifier& algorithm, ByteView key,
                  LogBase& log) {
  // Used only where the table gives no size: a length stated by the message wins, else 16 key
  // bytes count as 128 bits.
  const size_t statedBits = algorithm.m_keyLength != 0 ? algorithm.m_keyLength : key.size() * 8;
  const JsonReport report{log, "pkcs7"};
  // The index is the array's present size, so the entry is appended after earlier ones.
  const JsonReport entry = report.element("decrypt", report.sizeOfArray("decrypt"));
  entry.setText("alg.name", cipher.jsonName);
  entry.setInt("alg.keySize", cipher.jsonKeySize != 0 ? cipher.jsonKeySize : static_cast<int>(statedBits));
}

}  // namespace

std::optional<Pkcs7_EnvelopedData> Pkcs7_EnvelopedData::read(AsnReader& in, LogBase& log) {
  LogContextExitor context{log, "Pkcs7_EnvelopedData"};
  Pkcs7_EnvelopedData message;
  AsnReader fields = in.sequence();
  fields.integerBytes();
  fields.optionalItem(Tag::context(0));  // The originator.

  AsnReader recipients = fields.set();
  log.logDataLong("numRecipients", static_cast<int64_t>(recipients.countItems()));
  // A recipient that cannot be read is left out, so the list may be shorter than the count just
  // logged, or even empty.
  while (!recipients.atEnd()) {
    if (auto recipient = readRecipientInfo(recipients.item(), log))
      message.m_recipientInfos.push_back(std::move(*recipient));
  }
  if (!in.check(log)) return log.fail("Some RecipientInfos are not valid.");

  if (!message.readEncryptedContentInfo(fields.sequence(), log)) return std::nullopt;
  return message;
}

bool Pkcs7_EnvelopedData::readEncryptedContentInfo(AsnReader in, LogBase& log) {
  in.oid();
  if (!in.check(log)) return log.fail("No EncryptedContentInfo found.");

  auto algorithm = AlgorithmIdentifier::read(in, log);
  if (!algorithm) return log.fail("Invalid or unsupported AlgorithmIdentifier");
  m_contentEncAlg = std::move(*algorithm);

  if (in.atEnd()) return log.fail("EncryptedContentInfo not complete.");
  // Both the implicit context tag and a plain OCTET STRING tag are taken; the bytes are copied
  // only if they come in segments.
  m_encryptedContent =
      ContentOctets::read(in, in.nextIs(Tag::OctetString) ? Tag::OctetString : Tag::context(0));
  if (!in.check(log)) return log.fail("Unrecognized encrypted content ASN.1");
  return true;
}

std::optional<Pkcs7_EnvelopedData::Opened> Pkcs7_EnvelopedData::unEnvelopeEncrypted(SystemCerts& repository,
                                                                                    LogBase& log) const {
  LogContextExitor context{log, "unEnvelopeEncrypted"};
  for (const RecipientInfo& recipient : m_recipientInfos) {
    LogContextExitor recipientContext{log, "RecipientInfo"};
    recipient.rid.logIdentifier(log);

    const Ref<Certificate> cert = repository.find(recipient.rid.test(), log);
    // The first recipient with a usable key settles the result: if opening it fails, later
    // recipients are not tried.
    if (const auto key = cert ? cert->getKeyForUse(log) : nullptr)
      return open(recipient, cert, *key, Route::Repository, log);
  }
  return log.fail("No certificate with private key found.");
}

std::optional<Pkcs7_EnvelopedData::Opened> Pkcs7_EnvelopedData::unEnvelope2(const Ref<Certificate>& cert,
                                                                            const _qvPublicKey& key,
                                                                            LogBase& log) const {
  // The fallback to back() below needs at least one recipient.
  if (m_recipientInfos.empty()) return log.fail("No matching RecipientInfo found.");

  const auto match = std::ranges::find_if(
      m_recipientInfos, [&](const RecipientInfo& recipient) { return recipient.rid.test()(*cert); });
  const bool isFound = match != m_recipientInfos.end();
  log.logInfo(isFound ? "Found matching RecipientInfo" : "Using the last RecipientInfo by default...");
  // Without a match the given key is still tried on the last recipient; a wrong RSA key then ends
  // as a failed symmetric decryption.
  return open(isFound ? *match : m_recipientInfos.back(), cert, key, Route::Caller, log);
}

std::optional<Pkcs7_EnvelopedData::Opened> Pkcs7_EnvelopedData::open(const RecipientInfo& recipient,
                                                                     const Ref<Certificate>& cert,
                                                                     const _qvPublicKey& key, Route route,
                                                                     LogBase& log) const {
  recipient.keyEncryptionAlg.logAlgorithm(log);
  const auto padding = paddingOf(recipient.keyEncryptionAlg, static_cast<int>(route), log);
  if (!padding) return std::nullopt;
  if (!key.isRsa()) return log.fail("Only an RSA key can decrypt the symmetric key.");

  // The RSA step gets a silent log, and its result goes on unexamined, because a message here
  // would tell whether the key decrypted.
  LogNull quiet;
  auto content = symmetricDecrypt(
      Rsa2::decryptWithPadding(recipient.encryptedKey, *padding, *key.getRsaKey(), quiet), log);
  if (!content) return std::nullopt;
  return Opened{std::move(*content), cert};
}

// Whoever can tell a key that did not decrypt from content that did not can decrypt any key (RFC 3218, 2.3).
// So a random key takes its place, and both end alike.
std::optional<DataBuffer> Pkcs7_EnvelopedData::symmetricDecrypt(std::optional<DataBuffer> contentKey,
                                                                LogBase& log) const {
  LogContextExitor context{log, "symmetricDecrypt"};
  const ContentCipher* cipher = ContentCipher::getByAlgorithmIdentifier(m_contentEncAlg, log);
  if (!cipher) return std::nullopt;

  // The random key is drawn whether or not it is needed, before the real one is looked at.
  DataBuffer randomKey;
  if (!QuorvanRand::appendRandomBytes(cipher->keySize != 0 ? cipher->keySize : usualKeySize, randomKey, log))
    return std::nullopt;
  // A decrypted key of the wrong length counts as none: AES-256 takes 32 bytes, so a key of 16 is
  // replaced by the random one.
  const bool hasKey = contentKey && cipher->acceptsKey(*contentKey);
  const ByteView key = hasKey ? contentKey->view() : randomKey.view();
  reportCipher(*cipher, m_contentEncAlg, key, log);

  LogNull quiet;
  const ByteView encrypted = m_encryptedContent.view();
  auto content = _qvCrypt::decryptAll(cipher->id, cipher->settingsFor(m_contentEncAlg, key, Padding::None),
                                      encrypted, quiet);
  // A block cipher needs whole blocks, so 20 bytes fail with blocks of 8 (20 % 8 is 4); a stream
  // cipher has neither blocks nor padding to test.
  const bool isWhole =
      content && (cipher->blockSize == 0 || (encrypted.size() % cipher->blockSize == 0 &&
                                             removePadding(*content, Padding::Pkcs7, cipher->blockSize)));
  // hasKey must be tested even when the padding fits, since a random key can by chance yield valid
  // padding. One message serves both causes.
  if (!hasKey || !isWhole) return log.fail("Symmetric decryption failed.");
  return content;
}

}  // namespace quorvan
