#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/data_buffer.h"
#include "pki/keys/public_key.h"
#include "pki/x509/certificate.h"
#include "pki/x509/system_certs.h"
#include "runtime/cls_base.h"
#include "xmldsig/xml_index.h"

namespace quorvan {

class ClsBinData;
class ClsPublicKey;
class ClsStringArray;
class ClsStringBuilder;
class ClsXml;
class ClsXmlCertVault;
class XmlCanon;
struct DsigSignatureAlgorithm;

// The script's `XmlDSig`: the verifier of XML signatures, and canonical XML on request. A loaded document is
// kept as its text and an index of its elements; every check reads the bytes that the index points to.
// Without an explicit key any key in KeyInfo verifies: no trust is judged here.
class ClsXmlDSig final : public ClsBase, public SystemCertsHolder {
public:
  // "EXCL_C14N", in any case, is exclusive canonicalisation; anything else is inclusive Canonical XML 1.0.
  std::optional<XString> CanonicalizeXml(const XString& xml, const XString& version, bool withComments);
  // An empty `fragmentId` means the whole document. `prefixList` is the space-separated InclusiveNamespaces
  // PrefixList of exclusive canonicalisation, ignored for inclusive.
  std::optional<XString> CanonicalizeFragment(const XString& xml, const XString& fragmentId,
                                              const XString& version, const XString& prefixList,
                                              bool withComments);

  // Loading and choosing a signature.
  bool LoadSignature(const XString& xml);
  bool LoadSignatureBd(ClsBinData& data);
  bool LoadSignatureSb(ClsStringBuilder& builder);
  // Forgets the loaded document and all that was read from it, as a load does first.
  void unload();
  int get_NumSignatures() const;
  int get_Selector() const;
  void put_Selector(int selector);
  int get_NumReferences();

  // References.
  std::optional<XString> ReferenceUri(int index);
  bool IsReferenceExternal(int index);
  bool SetRefDataBd(int index, ClsBinData& data);
  bool SetRefDataFile(int index, const XString& path);
  bool SetRefDataSb(int index, ClsStringBuilder& builder, const XString& charset);
  XString get_ExternalRefDirs() const;
  void put_ExternalRefDirs(const XString& dirs);
  bool get_IgnoreExternalRefs() const { return m_ignoreExternalRefs; }
  void put_IgnoreExternalRefs(bool ignore) { m_ignoreExternalRefs = ignore; }
  int get_RefFailReason() const { return static_cast<int>(m_refFailReason); }
  bool VerifyReferenceDigest(int index);

  // Keys and the signature.
  bool SetPublicKey(ClsPublicKey& key);
  bool SetHmacKey(const XString& key, const XString& encoding);
  // What a failed SetPublicKey and SetHmacKey leave, and a refused one too: no key of the caller's, of
  // either kind.
  void releaseKeys();
  Ref<ClsPublicKey> GetPublicKey();
  bool GetCerts(ClsStringArray& certs);
  Ref<ClsXml> GetKeyInfo();
  // Certificates that KeyInfo names by issuer and serial, subject name or SKI are looked for in the vault.
  bool UseCertVault(const ClsXmlCertVault& vault);
  bool VerifySignature(bool verifyReferenceDigests);

  // What a failed reference check says.
  enum class RefFail : uint32_t {
    None = 0,
    Mismatch = 1,
    NoExternalData = 2,
    NoReference = 3,
    SignatureNotFound = 4,
    Canonicalization = 5,
    Other = 99,
  };

private:
  // The certificates of the document's X509Certificate elements.
  struct DocumentCerts {
    // The first certificate in document order with each subject, by its match key.
    std::unordered_map<std::string, std::pair<size_t, Ref<Certificate>>> bySubject;
  };

  struct ExternalData {
    DataBuffer data;
    std::string path;  // only a regular file is read there
  };

  bool loadText(std::string text, LogBase& log);
  // A document given as a string, which must be one that its UTF-8 bytes would be.
  bool loadString(std::string text, LogBase& log);
  void detectDocumentKind(LogBase& log);
  uint32_t selectedSignature() const;
  // The SignedInfo of the selected signature, and its references in order, read once for each loaded
  // document and selection, so that a call about one reference costs the same at any count.
  struct SignedInfoRefs {
    // `XmlIndex::none` when the signature has none, or more than one; `missing` says which.
    uint32_t signedInfo;
    std::string_view missing;
    std::vector<uint32_t> references;
  };
  const SignedInfoRefs& signedInfoRefs();
  uint32_t selectedSignedInfo(LogBase& log);
  uint32_t referenceAt(int index, LogBase& log);
  ExternalData* externalData(int index, bool create);

  bool verifyReference(uint32_t reference, int index, bool& missingExternal, LogBase& log);
  bool verifyReferenceOnce(uint32_t reference, int index, bool& missingExternal, bool removeFollowing,
                           LogBase& log);
  // The data of an external reference, or the file that holds it.
  std::optional<ExternalData> externalSource(std::string_view uri, int index, LogBase& log);
  uint32_t siiDte(uint32_t target) const;

  // The elements of the document that a transform may take out: the UBL elements that hold signatures, and
  // those that carry a SOAP actor, with its value.
  struct TransformCandidates {
    std::vector<uint32_t> ublSignatures;
    std::vector<uint32_t> ublExtensions;
    std::vector<std::pair<uint32_t, std::string>> actors;
  };
  const TransformCandidates& transformCandidates();
  // Whether the signature value verifies; nothing when it could not be checked (no key, no value...).
  std::optional<bool> verifySignatureValue(LogBase& log);
  bool checkWithKey(const _qvPublicKey& key, const DsigSignatureAlgorithm& algorithm, ByteView digest,
                    ByteView signature, LogBase& log) const;
  const DocumentCerts& documentCerts() const;
  const std::unordered_multimap<std::string, Ref<Certificate>>& tokenCerts(LogBase& log) const;
  Ref<Certificate> certBySubjectName(std::string_view text, const DocumentCerts& inDocument,
                                     SystemCerts& repository, LogBase& log) const;
  std::vector<Ref<Certificate>> keyInfoCerts(uint32_t keyInfo, LogBase& log) const;
  std::vector<Ref<Certificate>> securityTokenCerts(uint32_t keyInfo, LogBase& log) const;
  Ref<Certificate> tokenCert(uint32_t token, LogBase& log) const;
  std::vector<_qvPublicKey> keyInfoKeys(uint32_t keyInfo, LogBase& log) const;

  std::string m_text;
  XmlIndex m_index;
  bool m_loaded = false;
  std::vector<uint32_t> m_signatures;
  uint32_t m_selector = 0;
  std::optional<SignedInfoRefs> m_signedInfoRefs;
  // Attributes are ordered by qualified name, as some signers do; the retries may change this, and it stays
  // on for every check while `m_alwaysSort` is set.
  bool m_sortByQName = false;
  bool m_alwaysSort = false;
  // What the document's kind asks for: no sorting retry and each DTE digested on its own (SII documents);
  // SignedInfo without the namespaces of the inclusive rule (SK-XML containers).
  bool m_siiNoRetry = false;
  bool m_siiExtract = false;
  bool m_skXml = false;
  // The DTE element that a reference check took out, whose SignedInfo is then read within it alone.
  uint32_t m_dte = XmlIndex::none;
  std::optional<TransformCandidates> m_candidates;
  // The certificates of the document's X509Certificate elements, and its BinarySecurityTokens with theirs,
  // read once for each loaded document rather than once for each signature that names a certificate.
  mutable std::optional<DocumentCerts> m_documentCerts;
  // By the bytes of their SHA-1 thumbprints.
  mutable std::optional<std::unordered_multimap<std::string, Ref<Certificate>>> m_tokenCerts;

  std::string m_externalRefDirs;
  bool m_ignoreExternalRefs = false;
  RefFail m_refFailReason = RefFail::None;
  // Indexed by signature, then by reference.
  std::map<uint32_t, std::map<int, ExternalData>> m_externalData;

  std::optional<_qvPublicKey> m_explicitKey;
  DataBuffer m_hmacKey;
  // A key set that failed or was refused leaves no key, and nothing verifies until a key is set: the keys
  // that a signature brings with it never stand in for the caller's.
  bool m_keyRefused = false;
  std::optional<_qvPublicKey> m_verifiedKey;
  std::vector<Ref<Certificate>> m_certs;
};

}  // namespace quorvan
