// S/MIME forms of an e-mail (RFC 8551): a detached signature, an opaque signature and an enveloped message;
// and the symmetric encryption of its bodies in place.
#include <algorithm>

#include "core/log_base.h"
#include "core/string_ops.h"
#include "crypto/cipher/crypt.h"
#include "crypto/cipher/padding.h"
#include "crypto/cipher/sym_settings.h"
#include "crypto/hash/hash.h"
#include "files/io/memory_source.h"
#include "mime/boundary_gen.h"
#include "mime/email2.h"
#include "mime/field_syntax.h"
#include "mime/mime_message.h"
#include "pki/cms/cls_cades.h"
#include "pki/cms/enveloped_data_writer.h"
#include "pki/cms/signed_data_writer.h"
#include "pki/x509/system_certs.h"
#include "text/codecs/content_coding.h"

namespace quorvan {
namespace {

constexpr std::string_view kNotCopiedToSigned[] = {"Disposition-Notification-To", "Content-Transfer-Encoding",
                                                   "Content-Disposition"};

std::string_view micalgOr(const _qvContentType& type) {
  return type.m_micalg.empty() ? "sha1" : std::string_view{type.m_micalg};
}

// The digest that the micalg parameter names: a signature is never labelled with one hash and made with
// another, so a name that is not a hash of the table fails, as "haval" does.
std::optional<HashId> micalgHash(const _qvContentType& type, LogBase& log) {
  return _qvHash::hashIdNamed(micalgOr(type), log);
}

// A wrong key shows as wrong padding in the block modes, which here is a failure: the body is not replaced
// by garbage.
// How many levels of parts lie below `part`, counted no further than one past `limit`.
size_t levelsBelow(const Email2& part, size_t limit) {
  size_t most = 0;
  for (size_t i = 0; i < part.getNumParts(); ++i) {
    if (limit == 0) return 1;
    most = std::max(most, 1 + levelsBelow(*part.getPart(i), limit - 1));
    if (most > limit) break;
  }
  return most;
}

std::optional<DataBuffer> decryptChecked(CipherId cipher, const _qvSymSettings& settings,
                                         const DataBuffer& input, LogBase& log) {
  const bool padded = (settings.mode == CipherMode::Cbc || settings.mode == CipherMode::Ecb) &&
                      settings.padding != Padding::None;
  if (!padded) return _qvCrypt::decryptAll(cipher, settings, input.view(), log);
  _qvSymSettings unpadded = settings;
  unpadded.padding = Padding::None;
  auto plain = _qvCrypt::decryptAll(cipher, unpadded, input.view(), log);
  if (plain && !removePadding(*plain, settings.padding, cipherBlockSize(cipher)))
    return log.fail(
        "The padding is wrong: the password is not the one that encrypted, or the data is damaged.");
  return plain;
}

}  // namespace

Ref<Certificate> Email2::findSigningCert(SystemCerts& certSources, bool verbose, LogBase& log) {
  if (m_common->m_signingCert) {
    if (verbose) log.logInfo("Using pre-specified certificate.");
    return m_common->m_signingCert;
  }
  if (verbose) log.logInfo("Searching for certificate based on email address..");
  std::string address = m_from.m_address;
  removeAnyOf(address, "\r\n");
  if (verbose) log.logData("fromEmailAddress", address);
  if (Ref<Certificate> cert = certSources.findByEmailAddr(address, log)) m_common->m_signingCert = cert;
  return m_common->m_signingCert;
}

// A multipart that holds a body of its own and no parts, or no boundary, is signed as one that a reader
// finds: its body its first part, between delimiters, as when a part is added to it. One whose body a reader
// takes for a preamble, a close delimiter and an epilogue is found so already, and signed as it stands.
// So is one at any depth, whose body then goes in the encoding that its first part takes, as the message's
// own does (wide text in base64): a part whose bytes are kept under a signature stays as it came.
bool Email2::signsFoundParts(LogBase& log) {
  if (!isMultipart()) return true;
  for (const auto& part : m_parts) {
    if (part->holdsSignedContent() || !part->m_headerSignedBody.empty() ||
        equalsIgnoreCase(part->contentType(), "multipart/signed"))
      continue;
    if (!part->signsFoundParts(log)) return false;
  }
  if (m_parts.empty() && !m_body.empty() &&
      (m_closedAroundText || MimeMessage2::closesWithoutParts(m_body.view(), m_body.view(),
                                                              m_contentType.m_boundary, m_transferEncoding)))
    return true;
  return delimitsParts(log);
}

std::optional<std::string> Email2::contentToProtect(bool excludeQvx, LogBase& log, bool forData) {
  std::string content;
  if (!assembleMimeBody(content,
                        {.excludedFieldPrefix = excludeQvx ? "QVX-" : "",
                         .contentFieldsOnly = true,
                         .framesForData = forData},
                        log))
    return std::nullopt;
  return content;
}

std::unique_ptr<Email2> Email2::createMultipartSigned(const SigningOptions& options, const _clsCades& cades,
                                                      SystemCerts& certSources, LogBase& log) {
  LogContextExitor context{log, "createMultipartSigned"};
  if (!m_common || !signsFoundParts(log)) return nullptr;
  const bool hasAttachments = getNumAttachments(log) > 0;
  const std::optional<std::string> written = contentToProtect(true, log, true);
  if (!written) return nullptr;
  const std::string& content = *written;

  // The part is read back for those who look into it, but written as the bytes that were signed.
  LogNull quiet{log};
  auto inner = createFromMimeText(m_common, content, false, quiet);
  if (!inner) return log.fail("The content to sign cannot be read back.");
  inner->m_signedContent = DataBuffer{asBytes(content)};
  inner->m_signedTree = inner->writtenTreeDigest(log);
  // The content goes one level down, under the multipart/signed.
  if (levelsBelow(*inner, MimeMessage2::kMaxNesting - 1) > MimeMessage2::kMaxNesting - 1) {
    log.logDataLong("maxDepth", static_cast<int64_t>(MimeMessage2::kMaxNesting));
    return log.fail("The MIME parts are nested too deep.");
  }

  const std::optional<HashId> hash = micalgHash(m_contentType, log);
  if (!hash) return nullptr;

  auto outer = createPart(m_common);
  for (const MimeField& field : m_header.fields()) {
    if (!isAmongNames(field.name(), kNotCopiedToSigned)) outer->m_header.appendFieldCopy(field);
  }
  const auto boundary = BoundaryGen::generateBoundary();
  if (!boundary) return log.fail("There is no randomness for a boundary.");
  outer->setContentTypeParams({.contentType = "multipart/signed",
                               .protocol = "application/pkcs7-signature",
                               .micalg = micalgOr(m_contentType),
                               .codePage = messageCodePage(),
                               .boundary = *boundary},
                              log);

  const Ref<Certificate> cert = findSigningCert(certSources, true, log);
  if (!cert)
    return log.fail("Failed to find certificate for detached digital signature", "email_address",
                    m_from.m_address);

  if (log.isVerbose()) log.logData("micalg", m_contentType.m_micalg);
  _qvMemoryDataSource source{asBytes(content)};
  const SigningParams params{.signers = {cert},
                             .detached = true,
                             .hash = *hash,
                             .usePss = options.usePss,
                             .includeChain = options.includeCertChain,
                             .includeRoot = options.includeRootCert};
  auto signature = createPkcs7Signature(source, params, cades, certSources, nullptr, log);
  if (!signature) return log.fail("Failed to create digitally signed email.");

  auto signaturePart = createPart(m_common);
  signaturePart->setContentTypeParams({.contentType = "application/pkcs7-signature", .name = "smime.p7s"},
                                      log);
  signaturePart->setTransferEncoding("base64", log);
  if (!signaturePart->setDispositionAndFilename("attachment", options.signatureFilename, log)) return nullptr;
  signaturePart->m_body = std::move(*signature);

  outer->m_parts.push_back(std::move(inner));
  outer->m_parts.push_back(std::move(signaturePart));
  if (hasAttachments) outer->m_header.replaceMimeFieldUtf8("X-MS-Has-Attach", "yes", log);
  return outer;
}

// A new message with this one's header, whose only body is the DER of a CMS structure.
std::unique_ptr<Email2> Email2::wrapCms(DataBuffer der, std::string_view smimeType, std::string_view micalg,
                                        std::string_view filename, LogBase& log) const {
  auto wrapped = createPart(m_common);
  wrapped->m_header.copyFieldsFrom(m_header);
  wrapped->m_from = m_from;
  wrapped->m_to = m_to;
  wrapped->m_cc = m_cc;
  wrapped->m_bcc = m_bcc;
  wrapped->m_date = m_date;
  wrapped->m_dateText = m_dateText;
  wrapped->setContentTypeParams({.contentType = "application/pkcs7-mime",
                                 .name = "smime.p7m",
                                 .micalg = micalg,
                                 .smimeType = smimeType},
                                log);
  wrapped->setTransferEncoding("base64", log);
  if (!wrapped->setDispositionAndFilename("attachment", filename, log)) return nullptr;
  wrapped->m_body = std::move(der);
  return wrapped;
}

std::unique_ptr<Email2> Email2::createSignedData(const SigningOptions& options, const _clsCades& cades,
                                                 SystemCerts& certSources, LogBase& log) {
  LogContextExitor context{log, "createSignedData"};
  if (!m_common || !signsFoundParts(log)) return nullptr;
  const std::optional<HashId> hash = micalgHash(m_contentType, log);
  if (!hash) return nullptr;
  const std::optional<std::string> written = contentToProtect(false, log);
  if (!written) return nullptr;
  const std::string& content = *written;
  const Ref<Certificate> cert = findSigningCert(certSources, false, log);
  if (!cert)
    return log.fail("Failed to find certificate for digital signature", "email_address", m_from.m_address);

  _qvMemoryDataSource source{asBytes(content)};
  const SigningParams params{.signers = {cert},
                             .detached = false,
                             .hash = *hash,
                             .usePss = options.usePss,
                             .includeChain = options.includeCertChain,
                             .includeRoot = options.includeRootCert};
  auto signedData = createPkcs7Signature(source, params, cades, certSources, nullptr, log);
  if (!signedData) return log.fail("Failed to create digitally signed email.");
  return wrapCms(std::move(*signedData), "signed-data", micalgOr(m_contentType), options.signatureFilename,
                 log);
}

std::unique_ptr<Email2> Email2::createPkcs7Mime(const EncryptionOptions& options, SystemCerts& certSources,
                                                LogBase& log) {
  LogContextExitor context{log, "createPkcs7Mime"};
  if (!m_common) return nullptr;
  const std::optional<std::string> written = contentToProtect(false, log);
  if (!written) return nullptr;
  const std::string& content = *written;

  CertList recipients;
  if (!m_common->m_encryptCerts.empty()) {
    log.logInfo("Using explicit certificates for encryption.");
    recipients = m_common->m_encryptCerts;
  } else {
    log.logInfo("Searching for encryption certificates based on recipient email addresses.");
    bool allFound = true;
    const std::pair<const std::vector<_qvEmailAddress>*, std::string_view> lists[] = {
        {&m_to, "to"}, {&m_cc, "cc"}, {&m_bcc, "bcc"}};
    for (const auto& [list, kind] : lists) {
      for (const _qvEmailAddress& address : *list) {
        if (address.m_address.empty()) continue;
        log.logData(std::string{kind} + "Addr", address.m_address);
        LogNull quiet{log};
        if (Ref<Certificate> cert = certSources.findByEmailAddr(address.m_address, quiet)) {
          recipients.push_back(cert);
        } else {
          log.logData("NoCertificateFound", address.m_address);
          allFound = false;
        }
      }
    }
    if (!allFound) return log.fail("Failed to find one or more certificates for encryption");
  }
  if (recipients.empty()) return log.fail("No recipients for encryption.");

  if (containsSubstringNoCase(log.getOptions(), "MsLegacyEncrypt")) {
    return log.fail("MsLegacyEncrypt asks for the Windows CryptoAPI, which this platform does not have.");
  }
  const EnvelopeParams params{
      .recipients = recipients,
      .cipher = options.cipher,
      .keyLength = options.keyLength,
      .keyTransport = options.noOaep ? RsaEncryptionPadding::pkcs1()
                                     : RsaEncryptionPadding::oaep(options.oaepHash, options.oaepMgfHash)};
  if (!m_common->m_encryptCerts.empty()) log.logInfo("Using explicitly specified certificates...");
  auto enveloped = createPkcs7Enveloped(asBytes(content), params, log);
  if (!enveloped) return log.fail("Failed to encrypt message");
  return wrapCms(std::move(*enveloped), "enveloped-data", "", options.encryptedFilename, log);
}

// Both walks work on a copy of each body first, so that a failure anywhere changes nothing.
bool Email2::encryptBodies(CipherId cipher, _qvSymSettings& settings, LogBase& log) {
  if (!m_body.empty()) {
    auto encrypted = _qvCrypt::encryptAll(cipher, settings, m_body.view(), log);
    if (!encrypted) return false;
    m_body = DataBuffer{asBytes(ContentCoding::encodeBase64Mime(encrypted->view()))};
    setHeaderFieldEx("x-original-encoding", m_transferEncoding, false, log);
    setTransferEncoding("base64", log);
  }
  for (const auto& part : m_parts) {
    if (!part->encryptBodies(cipher, settings, log)) return false;
  }
  return true;
}

bool Email2::decryptBodies(CipherId cipher, bool bodyIsBinary, const _qvSymSettings& settings, LogBase& log) {
  LogContextExitor context{log, "email_aesDecrypt", log.isVerbose()};
  const bool isText = !bodyIsBinary && ContentCoding::isBase64(m_body.text());
  const DataBuffer input = isText ? ContentCoding::decodeBase64(m_body.text()) : m_body;
  auto plain =
      input.empty() ? std::optional<DataBuffer>{DataBuffer{}} : decryptChecked(cipher, settings, input, log);
  if (!plain) return false;
  m_body = std::move(*plain);
  setTransferEncoding(m_header.getMimeFieldUtf8("x-original-encoding").value_or(""), log);
  m_header.removeMimeField("x-original-encoding", true);
  for (const auto& part : m_parts) {
    if (!part->decryptBodies(cipher, bodyIsBinary, settings, log)) return false;
  }
  return true;
}

bool Email2::email_aesEncrypt(CipherId cipher, _qvSymSettings& settings, LogBase& log) {
  auto copy = clonePart(m_common, false);
  if (!copy->encryptBodies(cipher, settings, log)) return log.fail("The bodies were not encrypted.");
  m_body = std::move(copy->m_body);
  m_header = std::move(copy->m_header);
  m_transferEncoding = std::move(copy->m_transferEncoding);
  m_parts = std::move(copy->m_parts);
  return true;
}

bool Email2::email_aesDecrypt(CipherId cipher, bool bodyIsBinary, const _qvSymSettings& settings,
                              LogBase& log) {
  auto copy = clonePart(m_common, false);
  if (!copy->decryptBodies(cipher, bodyIsBinary, settings, log))
    return log.fail("The bodies were not decrypted.");
  m_body = std::move(copy->m_body);
  m_header = std::move(copy->m_header);
  m_transferEncoding = std::move(copy->m_transferEncoding);
  m_parts = std::move(copy->m_parts);
  return true;
}

}  // namespace quorvan
