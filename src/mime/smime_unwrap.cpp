#include "mime/smime_unwrap.h"

#include <cstdio>

#include "core/ascii.h"
#include "core/log_base.h"
#include "core/string_ops.h"
#include "files/io/memory_source.h"
#include "files/time/sys_time.h"
#include "mime/content_types.h"
#include "mime/mime_message.h"
#include "mime/unwrap_info.h"
#include "pki/cms/cms_oids.h"
#include "pki/cms/enveloped_data.h"
#include "pki/cms/pkcs7.h"
#include "pki/cms/verification.h"

namespace quorvan {
namespace {

// A part is peeled at most this many times, whatever the kinds of its layers, and the tree is followed at
// most this deep.
constexpr size_t kMaxLayers = 30;
constexpr size_t kMaxDepth = 100;

bool isSignatureType(std::string_view type) {
  return equalsIgnoreCase(type, "application/pkcs7-signature") ||
         equalsIgnoreCase(type, "application/x-pkcs7-signature");
}

// The UTCTime digits of a signing time.
std::string utcTimeDigits(const std::optional<int64_t>& seconds) {
  if (!seconds) return {};
  const QuorvanSysTime t = QuorvanSysTime::fromUnixTime(*seconds);
  char text[16];
  std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d%02dZ", t.year % 100, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

class Unwrapper {
public:
  // `top` is the part where unwrapping starts; a layer at `depth` below it is replaced only by content that
  // keeps the whole tree within the nesting limit.
  Unwrapper(MimeMessage2& top, UnwrapInfo& info, SystemCerts& certs, LogBase& log)
      : m_top{top}, m_info{info}, m_certs{certs}, m_log{log} {}

  // What one step did to a layer.
  enum class Outcome {
    Unwrapped,  // replaced by its content, which verified or was decrypted
    Invalid,    // replaced by its content, whose signature failed
    Left,       // left as it is, as the caller asked
    Failed,     // left as it is, and counted as a failed layer
    NotSigned,  // labelled signed data, but enveloped
  };

  // `layers` is the number of layers already peeled off this part.
  bool unwrapInner(MimeMessage2& part, size_t depth, size_t layers = 0);
  Outcome unwrapMime(MimeMessage2& part, size_t depth);
  // Verifies the signature and puts the content in the part's place; the content's own layers are left to the
  // caller, which goes on with them at the part's place and count.
  Outcome unwrapMultipartSigned(MimeMessage2& part);
  Outcome unwrapSignedData(MimeMessage2& part, size_t depth);

private:
  Outcome openSigned(MimeMessage2& part, Pkcs7_SignedData& message, size_t depth);
  bool replaceWithUnenveloped(MimeMessage2& part, const DataBuffer& content, size_t depth);
  void recordSigners(const Verification& verification);

  MimeMessage2& m_top;
  UnwrapInfo& m_info;
  SystemCerts& m_certs;
  LogBase& m_log;
};

bool Unwrapper::unwrapInner(MimeMessage2& part, size_t depth, size_t layers) {
  LogContextExitor context{m_log, "unwrapInner2", m_log.isVerbose()};
  if (depth > kMaxDepth) {
    if (!part.containsSignedParts(m_log) && !part.containsEncryptedParts()) return true;
    m_log.logError("The S/MIME layers are nested too deep.");
    m_info.recordSignedLayer(false);
    return false;
  }
  const auto mailer = part.header().getMimeFieldUtf8("X-Mailer");
  const bool groupWise = mailer && containsSubstringNoCase(*mailer, "GroupWise");
  if (groupWise) m_log.logInfo("X-Mailer is GroupWise...");

  size_t envelopedLayers = 0;
  for (size_t pass = layers;; ++pass) {
    const bool multipartSigned = part.isMultipartSigned();
    const bool enveloped = !multipartSigned && part.isEnvelopedData();
    const bool signedData = !multipartSigned && !enveloped && part.isSignedData(m_log);
    if (!multipartSigned && !enveloped && !signedData) break;
    if (pass == kMaxLayers) {
      m_log.logError("A part has more S/MIME layers than are unwrapped.");
      if (enveloped)
        m_info.recordEnvelopedLayer(false, nullptr);
      else
        m_info.recordSignedLayer(false);
      return false;
    }

    Outcome outcome;
    if (multipartSigned) {
      m_log.logInfo("Unwrapping multipart/signed...");
      outcome = unwrapMultipartSigned(part);
      // The content now in its place is unwrapped in turn, whether or not the signature held.
      if (outcome == Outcome::Invalid) continue;
    } else if (enveloped) {
      m_log.logInfo("Unwrapping enveloped data...");
      if (!groupWise || envelopedLayers++ == 0) {
        m_log.logInfo("Unwrapping enveloped (encrypted or signed)...");
        outcome = unwrapMime(part, depth);
      } else {
        // GroupWise labels its inner signed data as enveloped.
        outcome = unwrapSignedData(part, depth);
        if (outcome == Outcome::NotSigned) outcome = unwrapMime(part, depth);
      }
    } else {
      m_log.logInfo("Unwrapping signed data...");
      outcome = unwrapSignedData(part, depth);
      if (outcome == Outcome::NotSigned) outcome = unwrapMime(part, depth);
    }
    if (outcome != Outcome::Unwrapped) return true;
  }

  if (m_info.m_stopAtMixed && part.isMultipartMixed()) return true;
  for (size_t i = 0; i < part.getNumParts(); ++i) {
    if (!unwrapInner(*part.getPart(i), depth + 1)) return false;
  }
  return true;
}

Unwrapper::Outcome Unwrapper::unwrapMime(MimeMessage2& part, size_t depth) {
  LogContextExitor context{m_log, "unwrapMime"};
  m_info.m_layerSeen = true;
  auto message = Pkcs7::loadPkcs7Der(part.getBodyDb().view(), oids::envelopedData, m_log);
  if (!message) {
    m_log.logError("Not PKCS7 DER");
    m_info.recordEnvelopedLayer(false, nullptr);
    return Outcome::Failed;
  }
  if (Pkcs7_SignedData* signedData = message->getSignedData()) {
    if (m_info.m_leaveSigned) return Outcome::Left;
    return openSigned(part, *signedData, depth);
  }
  const Pkcs7_EnvelopedData* envelope = message->getEnvelopedData();
  if (!envelope || m_info.m_leaveEnveloped) return Outcome::Left;

  auto opened = envelope->unEnvelopeEncrypted(m_certs, m_log);
  if (!opened) {
    m_log.logError("Failed to unenvelope message");
    m_info.recordEnvelopedLayer(false, nullptr);
    return Outcome::Failed;
  }
  m_log.logDataLong("unenvelopedDataSize", static_cast<int64_t>(opened->content.size()));
  const DataBuffer content = std::move(opened->content);
  LogContextExitor replacing{m_log, "replaceWithUnenveloped"};
  if (!replaceWithUnenveloped(part, content, depth)) {
    m_info.recordEnvelopedLayer(false, nullptr);
    return Outcome::Failed;
  }
  m_info.recordEnvelopedLayer(true, opened->recipient);
  return Outcome::Unwrapped;
}

Unwrapper::Outcome Unwrapper::unwrapSignedData(MimeMessage2& part, size_t depth) {
  LogContextExitor context{m_log, "unwrapSignedData"};
  m_info.m_layerSeen = true;
  auto message = Pkcs7::loadPkcs7Der(part.getBodyDb().view(), oids::signedData, m_log);
  if (!message) {
    m_log.logError("Failed to create PKCS7 from DER..");
    m_info.recordSignedLayer(false);
    return Outcome::Failed;
  }
  if (message->getEnvelopedData()) {
    m_log.logInfo("This is not actually signed-data.  Auto-recovering to try unenveloping...");
    return Outcome::NotSigned;
  }
  Pkcs7_SignedData* signedData = message->getSignedData();
  if (!signedData) {
    m_log.logError("Do not have PKCS7_SIGNED_DATA.");
    m_info.recordSignedLayer(false);
    return Outcome::Failed;
  }
  if (m_info.m_leaveSigned) return Outcome::Left;
  return openSigned(part, *signedData, depth);
}

// A bad signature still yields its content, so that the message can be read; the failure stays recorded.
Unwrapper::Outcome Unwrapper::openSigned(MimeMessage2& part, Pkcs7_SignedData& message, size_t depth) {
  const Verification verification = verifyOpaqueSignature(message, {}, m_certs, m_log);
  recordSigners(verification);
  if (!verification.verified) m_log.logError("Failed to verify signature (Unwrap Signed Data)");
  const DataBuffer content = message.content.take();
  auto inner = std::make_unique<MimeMessage2>();
  if (!inner->loadMimeDb(content.view(), m_log) || !m_top.nestsWithin(*inner, depth, m_log)) {
    m_info.recordSignedLayer(false);
    return Outcome::Failed;
  }
  m_info.recordSignedLayer(verification.verified);
  part.removeAllParts();
  part.adoptUnwrappedContent(*inner, m_log);
  return verification.verified ? Outcome::Unwrapped : Outcome::Invalid;
}

Unwrapper::Outcome Unwrapper::unwrapMultipartSigned(MimeMessage2& part) {
  LogContextExitor context{m_log, "unwrapMultipartSigned"};
  m_info.m_layerSeen = true;
  if (part.getNumParts() != 2) {
    m_log.logError("unwrap multipart/signed: number of parts is not equal to 2");
    m_log.logDataLong("num_parts", static_cast<int64_t>(part.getNumParts()));
    m_info.recordSignedLayer(false);
    return Outcome::Failed;
  }
  size_t contentIndex = 0;
  if (isSignatureType(part.getPart(0)->getContentType())) contentIndex = 1;
  MimeMessage2& content = *part.getPart(contentIndex);
  const MimeMessage2& signature = *part.getPart(1 - contentIndex);
  if (!isSignatureType(signature.getContentType())) {
    m_log.logError("unwrap multipart/signed: unexpected content type");
    m_log.logData("content_type", signature.getContentType());
    m_info.recordSignedLayer(false);
    return Outcome::Failed;
  }

  bool verified = false;
  {
    // The signature covers the bytes as they stood in the message, not a rendering of the parsed part. The
    // copy goes before the content's own layers are walked.
    // A part changed since then is checked as it now stands.
    DataBuffer signedBytes;
    if (content.standsAsSigned(m_log))
      signedBytes = content.getSignedContentDb();
    else
      (void)content.getMimeTextDb(signedBytes, false, m_log);
    if (auto message =
            Pkcs7::loadSignedData(signature.getBodyDb().view(), Pkcs7::SignedForm::Detached, m_log)) {
      _qvMemoryDataSource source{signedBytes.view()};
      const Verification verification = verifyDetachedSignature(*message, source, {}, m_certs, m_log);
      recordSigners(verification);
      verified = verification.verified;
    } else {
      m_log.logError("Failed to create PKCS7 from DER.");
    }
  }
  if (!verified) m_log.logError("Failed to verify detached digital signature");
  m_info.recordSignedLayer(verified);

  // The content takes this part's place at its level, and the signature goes.
  std::unique_ptr<MimeMessage2> inner = part.detachPartAt(contentIndex);
  part.removeAllParts();
  part.adoptUnwrappedContent(*inner, m_log);
  return verified ? Outcome::Unwrapped : Outcome::Invalid;
}

// A decrypted document that is not MIME, named by the layer's "name.pdf.p7m", becomes an attachment.
bool Unwrapper::replaceWithUnenveloped(MimeMessage2& part, const DataBuffer& content, size_t depth) {
  std::string name = part.contentType().m_name;
  if (endsWithIgnoreCase(name, ".p7m")) name.resize(name.size() - 4);
  auto inner = std::make_unique<MimeMessage2>();
  const std::string_view documentType =
      name.find('.') != std::string::npos ? contentTypeFromFilename(name) : "";
  if (!documentType.empty() && !containsSubstringNoCase(documentType, "mime")) {
    m_log.logInfo("Unwrapped non-MIME document.");
    m_log.logData("name", name);
    m_log.logData("contentType", documentType);
    inner->setContentType(documentType, true, m_log);
    inner->setTransferEncoding("base64", m_log);
    inner->setDisposition("attachment", name, m_log);
    inner->setBodyBytes(content.view());
  } else if (!inner->loadMimeDb(content.view(), m_log) || !m_top.nestsWithin(*inner, depth, m_log)) {
    return false;
  }
  part.adoptUnwrappedContent(*inner, m_log);
  return true;
}

void Unwrapper::recordSigners(const Verification& verification) {
  for (const VerifiedSigner& signer : verification.signers) {
    if (signer.cert) m_info.addSigner(signer.cert, utcTimeDigits(signer.signingTime));
  }
}

}  // namespace

bool unwrapSecurity(MimeMessage2& part, UnwrapInfo& info, SystemCerts& certs, LogBase& log) {
  LogContextExitor context{log, "unwrapSecurity"};
  info.m_layerSeen = false;
  info.m_signaturesValid = true;
  info.m_decrypted = true;
  info.m_numSigned = 0;
  info.m_numEnveloped = 0;
  return Unwrapper{part, info, certs, log}.unwrapInner(part, 0);
}

bool unwrapSignedNoRecursion(MimeMessage2& part, UnwrapInfo& info, SystemCerts& certs, LogBase& log) {
  LogContextExitor context{log, "unwrapSignedNoRecursion"};
  log.logData("contentType", part.getContentType());
  Unwrapper unwrapper{part, info, certs, log};
  if (part.isMultipartSigned()) {
    if (log.isVerbose()) log.logInfo("multipart signed...");
    if (unwrapper.unwrapMultipartSigned(part) == Unwrapper::Outcome::Failed) return false;
    // The content in its place is unwrapped too, its layers counted after the one just peeled.
    (void)unwrapper.unwrapInner(part, 0, 1);
    return true;
  }
  if (part.isSignedData(log)) {
    if (log.isVerbose()) log.logInfo("signed data...");
    auto outcome = unwrapper.unwrapSignedData(part, 0);
    if (outcome == Unwrapper::Outcome::NotSigned) outcome = unwrapper.unwrapMime(part, 0);
    return outcome != Unwrapper::Outcome::Failed;
  }
  if (part.isEnvelopedData() && !part.isEncrypted()) {
    if (log.isVerbose()) log.logInfo("enveloped data...");
    return unwrapper.unwrapMime(part, 0) != Unwrapper::Outcome::Failed;
  }
  return true;
}

bool decryptOuterLayer(MimeMessage2& part, UnwrapInfo& info, SystemCerts& certs, LogBase& log) {
  LogContextExitor context{log, "decryptMime"};
  const bool leaveSigned = info.m_leaveSigned;
  info.m_leaveSigned = true;
  const auto outcome = Unwrapper{part, info, certs, log}.unwrapMime(part, 0);
  info.m_leaveSigned = leaveSigned;
  return outcome == Unwrapper::Outcome::Unwrapped;
}

}  // namespace quorvan
