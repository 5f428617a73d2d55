#include "pki/cms/signed_data_writer.h"

#include "crypto/hash/hash.h"
#include "crypto/pubkey/rsa.h"
#include "docmodel/json/cls_json_object.h"
#include "files/io/data_source.h"
#include "pki/asn1/asn_reader.h"
#include "pki/asn1/der_writer.h"
#include "pki/cms/cls_cades.h"
#include "pki/cms/cms_digests.h"
#include "pki/cms/cms_oids.h"
#include "pki/cms/signed_attributes.h"
#include "pki/cms/timestamp.h"
#include "pki/x509/signature_algorithm.h"
#include "pki/x509/system_certs.h"

namespace quorvan {
namespace {

// Room behind the content for the rest of most messages, so that a large one need not move to a new block.
constexpr size_t frameAllowance = 64 * 1024;

// RSA is labelled with its hash only for these; CMS takes the plain rsaEncryption for any (RFC 3370, 3.2).
bool namesHashForRsa(HashId hash, const LogBase& log) {
  return (hash == HashId::Sha256 || hash == HashId::Sha384 || hash == HashId::Sha512) &&
         !log.hasOption("CmsForceSha1Oid");
}

// The work of one signature.
class SignedDataWriter {
public:
  SignedDataWriter(const SigningParams& params, const _clsCades& cades, SystemCerts& repository,
                   ProgressMonitor* monitor, LogBase& log)
      : m_params{params}, m_cades{cades}, m_repository{repository}, m_monitor{monitor}, m_log{log} {}

  std::optional<DataBuffer> write(_qvDataSource& source);

private:
  DataBuffer digestAlgorithmAsn() const;
  std::optional<DataBuffer> signatureAlgorithmAsn(const _qvPublicKey& key) const;
  std::optional<DataBuffer> sign(ByteView digest, const _qvPublicKey& key) const;
  std::optional<DataBuffer> createUnauthenticatedAttributes(ByteView signature) const;
  bool writeSignerInfo(const Certificate& cert, ByteView contentDigest, DerWriter& der) const;
  std::optional<CertList> certsOfSigner(const Ref<Certificate>& signer) const;
  bool writeCertificates(DerWriter& der) const;
  DataBuffer assemble(DataBuffer content, ByteView certsAndSigners) const;

  const SigningParams& m_params;
  const _clsCades& m_cades;
  SystemCerts& m_repository;
  ProgressMonitor* m_monitor;
  LogBase& m_log;
  Ref<ClsJsonObject> m_attributes = makeRef<ClsJsonObject>();
};

std::optional<DataBuffer> SignedDataWriter::write(_qvDataSource& source) {
  m_log.logData("hashAlgorithm", hashAlgIdToName(m_params.hash));
  m_log.logDataLong("isDetachedSignature", m_params.detached);
  m_log.logDataLong("numSigningCerts", std::ssize(m_params.signers));
  if (!CmsDigest::find(m_params.hash))
    return m_log.fail("This hash algorithm cannot be used for a PKCS7 signature.");
  if (!m_attributes->loadJson(m_cades.get_SigningAttributes(), m_log))
    return m_log.fail("The SigningAttributes are not valid JSON.");

  DataBuffer content;
  if (!m_params.detached) content.ensureBuffer(source.getSize().value_or(0) + frameAllowance);
  const auto digest = _qvHash::hashDataSource(source, m_params.hash, m_params.detached ? nullptr : &content,
                                              m_monitor, m_log);
  if (!digest) return m_log.fail("Failed to digest data for PKCS7 signature.");
  if (!m_params.detached) m_log.logDataLong("dataContentSize", std::ssize(content));

  DerWriter der;
  if (!writeCertificates(der)) return std::nullopt;

  bool allSigned = true;
  der.set([&] {
    for (const auto& cert : m_params.signers) allSigned &= writeSignerInfo(*cert, *digest, der);
  });
  if (!allSigned) return m_log.fail("Failed to create one or more SignerInfos...");
  return assemble(std::move(content), der.bytes());
}

DataBuffer SignedDataWriter::digestAlgorithmAsn() const {
  DerWriter der;
  AlgorithmIdentifier::generateAsn(der, _qvHash::getHashOid(m_params.hash), m_cades.includeAlgIdNull(m_log));
  return der.take();
}

std::optional<DataBuffer> SignedDataWriter::signatureAlgorithmAsn(const _qvPublicKey& key) const {
  const HashId hash = m_params.hash;
  const std::string_view oid = key.isRsa() && !namesHashForRsa(hash, m_log)
                                   ? oids::rsaEncryption
                                   : SignatureAlgorithm::oidFor(key.getKeyType(), hash);
  if (oid.empty())
    return m_log.fail("Failed to get signerInfo AlgorithmIdentifier.", "keyType", key.keyTypeName());

  DerWriter der;
  if (key.isRsa() && m_params.usePss) {
    AlgorithmIdentifier::generatePssAsn(der, hash, pssSaltLength(hash, key.getBitLength()));
  } else {
    AlgorithmIdentifier::generateAsn(der, oid, key.isRsa() && m_cades.includeAlgIdNull(m_log));
  }
  return der.take();
}

std::optional<DataBuffer> SignedDataWriter::sign(ByteView digest, const _qvPublicKey& key) const {
  const auto logged = [&](std::optional<DataBuffer> signature, std::string_view lengthTag,
                          std::string_view failure) -> std::optional<DataBuffer> {
    if (!signature) return m_log.fail(failure);
    m_log.logDataLong(lengthTag, std::ssize(*signature));
    return signature;
  };

  if (const _qvEccKey* ecc = key.getEccKey()) {
    return logged(ecc->eccSignHash(digest, SignatureForm::Der, m_log), "eccSigLen",
                  "Failed to ECC sign digest of authenticated attributes.");
  }
  if (const dsa_key* dsa = key.getDsaKey()) {
    return logged(_qvDsa::signHash(digest, SignatureForm::Der, *dsa, m_log), "dsaSigLen",
                  "Failed to DSA sign digest of authenticated attributes.");
  }

  const rsa_key* rsa = key.getRsaKey();
  if (!rsa) return m_log.fail("Invalid RSA DER private key.");
  return logged(m_params.usePss
                    ? Rsa2::padAndSignHash(digest, RsaSignaturePadding::pss(m_params.hash), *rsa, m_log)
                    : Rsa2::signSslSig(digestInfoAsn(m_params.hash, digest, m_cades.includeAlgIdNull(m_log)),
                                       *rsa, m_log),
                "rsaSigLen", "Failed to sign digest of authenticated attributes.");
}

// The whole [1] field, or no bytes when there is nothing to put into it.
std::optional<DataBuffer> SignedDataWriter::createUnauthenticatedAttributes(ByteView signature) const {
  if (!m_attributes->boolOf("timestampToken.enabled")) return DataBuffer{};

  LogContextExitor context{m_log, "createUnauthenticatedAttributes"};
  const auto token =
      getTimestampToken(*m_attributes, signature, m_cades.getTsaHttp(), m_repository, m_monitor, m_log);
  if (!token) return m_log.fail("Some or all of the unauthenticated attributes could not be created.");

  DerWriter der;
  der.context(1, [&] { der.sequence([&] { der.oid(oids::timestampToken).set([&] { der.raw(*token); }); }); });
  return der.take();
}

bool SignedDataWriter::writeSignerInfo(const Certificate& cert, ByteView contentDigest,
                                       DerWriter& der) const {
  const auto key = cert.getKeyForUse(m_log);
  if (!key)
    return m_log.fail("Certificate does not have the associated private key.", "CertDN", cert.getSubjectDN());

  const DataBuffer digestAlgorithm = digestAlgorithmAsn();
  const auto signatureAlgorithm = signatureAlgorithmAsn(*key);
  if (!signatureAlgorithm) return false;

  const auto attributes = createAuthenticatedAttributes(
      {cert, contentDigest, digestAlgorithm, *signatureAlgorithm, m_params.revocationArchive}, *m_attributes,
      m_cades, m_log);
  if (!attributes) return false;
  if (attributes->empty()) m_log.logDataHex("signerInfo_messageDigest", contentDigest);

  const auto signature = attributes->empty() ? sign(contentDigest, *key)
                                             : sign(*_qvHash::doHash(*attributes, m_params.hash), *key);
  if (!signature) return false;

  const auto unsignedAttributes = createUnauthenticatedAttributes(*signature);
  if (!unsignedAttributes) return false;

  der.sequence([&] {
    der.integer(1);
    issuerAndSerialAsn(der, cert);
    der.raw(digestAlgorithm);
    if (!attributes->empty()) der.context(0, [&] { der.raw(AsnReader{*attributes}.item().content); });
    der.raw(*signatureAlgorithm).octets(*signature).raw(*unsignedAttributes);
  });
  return true;
}

// From the top of the chain down to the signer.
std::optional<CertList> SignedDataWriter::certsOfSigner(const Ref<Certificate>& signer) const {
  if (signer->isIssuerSelf() || !m_params.includeChain) {
    m_log.logInfo(signer->isIssuerSelf() ? "This is a self-signed certificate..."
                                         : "Not embedding certificate chain..");
    return CertList{signer};
  }

  const auto chain = m_repository.buildCertChain(
      signer, {.includeRoot = m_params.includeRoot, .verifySignatures = true}, m_log);
  if (!chain) return m_log.fail("Failed to build certificate chain");
  m_log.logDataLong("numCertsInChain", std::ssize(chain->certs));
  return CertList{chain->certs.rbegin(), chain->certs.rend()};
}

bool SignedDataWriter::writeCertificates(DerWriter& der) const {
  CertRepository distinct;
  for (const auto& signer : m_params.signers) {
    const auto certs = certsOfSigner(signer);
    if (!certs) return false;
    for (const auto& cert : *certs) {
      if (distinct.findSame(*cert)) {
        m_log.logInfo("Skipping this cert because it was already added...");
        m_log.logData("distinguishedName", cert->getSubjectDN());
      }
      distinct.add(cert);
    }
  }
  for (const auto& cert : m_params.extraCerts) distinct.add(cert);

  m_log.logDataLong("numCertsAdded", static_cast<int64_t>(distinct.size()));
  if (distinct.isEmpty()) return true;
  der.context(0, [&] {
    for (const auto& cert : distinct.certificates()) {
      m_log.logData("addingCert", cert->getSubjectDN());
      der.raw(cert->getDer());
    }
  });
  return true;
}

DataBuffer SignedDataWriter::assemble(DataBuffer content, ByteView certsAndSigners) const {
  const std::string_view contentType = m_cades.signedContentType();
  DerWriter head;
  head.integer(contentType == oids::pkcs7Data ? 1 : 3).set([&] { head.raw(digestAlgorithmAsn()); });

  ContentFrame frame;
  if (!m_params.detached) {
    const bool segmented = m_cades.useConstructedOctets(m_log);
    if (m_log.isVerbose()) {
      m_log.logInfo(segmented ? "Using ASN.1 constructed octets for data in 1.2.840.113549.1.7.1."
                              : "Using ASN.1 octet string for data in 1.2.840.113549.1.7.1.");
    }
    frame = ContentFrame{std::move(content), Tag::OctetString, segmented};
    frame.enclose(Tag::context(0));
  }
  return frame.enclose(Tag::Sequence, DerWriter{}.oid(contentType).bytes())
      .enclose(Tag::Sequence, head.bytes(), certsAndSigners)
      .takeContentInfo(oids::signedData);
}

}  // namespace

std::optional<DataBuffer> createPkcs7Signature(_qvDataSource& source, const SigningParams& params,
                                               const _clsCades& cades, SystemCerts& repository,
                                               ProgressMonitor* monitor, LogBase& log) {
  LogContextExitor context{log, "createPkcs7Signature"};
  return SignedDataWriter{params, cades, repository, monitor, log}.write(source);
}

}  // namespace quorvan
