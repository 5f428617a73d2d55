#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/data_buffer.h"
#include "core/string_pair.h"
#include "pki/keys/public_key.h"
#include "pki/x509/certificate.h"
#include "pki/x509/distinguished_name.h"
#include "runtime/cls_base.h"
#include "runtime/refusal.h"

namespace quorvan {

class ClsBinData;
class ClsCert;
class ClsPrivateKey;
class ClsStringBuilder;
class DistinguishedName;
class LogBase;
class XmlIndex;

// The script's `XmlDSigGen`: signs XML. The Signature element is written as text into the document at the
// place that `SigLocation` names, and the rest of the document stays byte for byte as it was.
class ClsXmlDSigGen final : public ClsBase {
public:
#define QV_TEXT_PROPERTY(Name, member)    \
  XString get_##Name() const {            \
    return locked(member);                \
  }                                       \
  void put_##Name(const XString& value) { \
    store(member, value, false);          \
  }
#define QV_TRIMMED_PROPERTY(Name, member) \
  XString get_##Name() const {            \
    return locked(member);                \
  }                                       \
  void put_##Name(const XString& value) { \
    store(member, value, true);           \
  }
  QV_TEXT_PROPERTY(SigLocation, m_sigLocation)
  QV_TEXT_PROPERTY(SigNamespacePrefix, m_sigPrefix)
  QV_TEXT_PROPERTY(SigNamespaceUri, m_sigUri)
  QV_TEXT_PROPERTY(IncNamespacePrefix, m_incPrefix)
  QV_TEXT_PROPERTY(IncNamespaceUri, m_incUri)
  XString get_SigningAlg() const {
    return locked(m_signingAlg);
  }
  Refusal put_SigningAlg(const XString& value);
  QV_TEXT_PROPERTY(SignedInfoCanonAlg, m_signedInfoCanon)
  QV_TEXT_PROPERTY(SignedInfoPrefixList, m_signedInfoPrefixList)
  QV_TEXT_PROPERTY(SignedInfoDigestMethod, m_signedInfoDigest)
  QV_TEXT_PROPERTY(SignedInfoId, m_signedInfoId)
  QV_TEXT_PROPERTY(KeyInfoType, m_keyInfoType)
  QV_TEXT_PROPERTY(Behaviors, m_behaviors)
  QV_TRIMMED_PROPERTY(X509Type, m_x509Type)
  QV_TRIMMED_PROPERTY(CustomKeyInfoXml, m_customKeyInfo)
  QV_TRIMMED_PROPERTY(KeyInfoKeyName, m_keyName)
  QV_TRIMMED_PROPERTY(KeyInfoId, m_keyInfoId)
  QV_TRIMMED_PROPERTY(SigId, m_sigId)
  QV_TRIMMED_PROPERTY(SigValueId, m_sigValueId)
#undef QV_TEXT_PROPERTY
#undef QV_TRIMMED_PROPERTY
  int get_SigLocationMod() const;
  void put_SigLocationMod(int mode);

  bool AddSameDocRef(const XString& id, const XString& digestMethod, const XString& canonMethod,
                     const XString& prefixList, const XString& refType);
  bool AddObjectRef(const XString& id, const XString& digestMethod, const XString& canonMethod,
                    const XString& prefixList, const XString& refType);
  bool AddObject(const XString& id, const XString& content, const XString& mimeType, const XString& encoding);
  bool AddEnvelopedRef(const XString& id, ClsStringBuilder& content, const XString& digestMethod,
                       const XString& canonMethod, const XString& refType);
  bool AddExternalFileRef(const XString& uri, const XString& localFilePath, const XString& digestMethod,
                          const XString& refType);
  bool AddExternalTextRef(const XString& uri, ClsStringBuilder& content, const XString& charset,
                          bool includeBom, const XString& digestMethod, const XString& refType);
  bool AddExternalBinaryRef(const XString& uri, ClsBinData& data, const XString& digestMethod,
                            const XString& refType);
  bool AddExternalXmlRef(const XString& uri, ClsStringBuilder& content, const XString& digestMethod,
                         const XString& canonMethod, const XString& refType);
  bool SetRefIdAttr(const XString& uri, const XString& id);
  bool AddSignatureNamespace(const XString& prefix, const XString& uri);

  bool SetX509Cert(ClsCert& cert, bool usePrivateKey);
  bool SetPrivateKey(ClsPrivateKey& key);
  bool SetHmacKey(const XString& key, const XString& encoding);
  // What a failed SetX509Cert leaves: no certificate. What a failed SetPrivateKey or SetHmacKey leaves: no
  // private key and no HMAC key. A refused call leaves the same.
  void dropCertificate();
  void dropPrivateKey();
  void wipeHmacKey();
  void releaseKeys();
  void releaseCertificateAndKeys();

  std::optional<XString> CreateXmlDSig(const XString& xml);
  bool CreateXmlDSigSb(ClsStringBuilder& builder);
  std::optional<XString> ConstructSignedInfo(ClsStringBuilder& builder);

private:
  enum class External { None, File, Text, Binary, Xml };

  struct Reference {
    External external = External::None;
    std::string uri;
    std::string localPath;
    DataBuffer bytes;
    bool object = false;
    bool omitUri = false;
    std::string refId;
    std::string id;
    std::string digestMethod;
    std::string canonMethod;
    std::string prefixList;
    std::string type;
    std::string digestValue;
  };

  struct Object {
    std::string id;
    std::string mimeType;
    std::string encoding;
    std::string content;
  };

  struct Draft;

  // What the families of documents that need output of their own have switched on; it stays for the
  // object's life.
  struct Modes {
    bool taxTime = false;
    bool inclusiveCanon = false;
    bool compact = false;
    bool upperHex = false;
    bool attributeSorting = false;
    bool certOrder = false;
    bool localTime = false;
    DnStyle dnStyle = DnStyle::Default;
    bool serialHex = false;
    bool serialUpper = true;
  };

  XString locked(const std::string& member) const;
  void store(std::string& member, const XString& value, bool trim);
  bool addReference(Reference reference, LogBase& log);
  bool createXmlDSig(std::string_view document, bool signedInfoOnly, std::string& out, LogBase& log);
  bool locateInsertion(const XmlIndex& index, uint32_t& offset, bool& expand, std::string& tag,
                       std::vector<uint32_t>& context, LogBase& log) const;
  std::optional<std::string> keyInfoXml(LogBase& log) const;
  bool digestReferences(Draft& draft, LogBase& log);
  std::string signedInfoXml(const Draft& draft) const;
  std::string signedInfoIds() const;
  std::string signatureValueOpen() const;
  std::optional<DataBuffer> sign(std::string_view canonical, LogBase& log) const;
  bool signsWithStoredKey(LogBase& log) const;
  std::string_view signatureMethodUri() const;
  std::string element(std::string_view name) const;
  bool behavior(std::string_view keyword) const;
  void detectDocumentFamily(std::string_view document, LogBase& log);
  // A line end and two spaces for each level, in an indented signature; nothing otherwise.
  std::string nl(int level) const;
  // How an element without children ends: "/>", or an end tag with "NoXmlShorthand".
  std::string closeEmpty(std::string_view name) const;
  std::string dnText(const DistinguishedName& name) const;

  std::string m_sigLocation;
  int m_sigLocationMod = 0;
  std::string m_sigPrefix = "ds";
  std::string m_sigUri = "http://www.w3.org/2000/09/xmldsig#";
  std::string m_incPrefix = "ec";
  std::string m_incUri = "http://www.w3.org/2001/10/xml-exc-c14n#";
  std::string m_signingAlg = "PKCS1-v1_5";
  std::string m_signedInfoCanon = "EXCL_C14N";
  std::string m_signedInfoPrefixList;
  std::string m_signedInfoDigest = "sha256";
  std::string m_signedInfoId;
  std::string m_keyInfoType = "KeyValue";
  std::string m_x509Type = "Certificate";
  std::string m_customKeyInfo;
  std::string m_keyName;
  std::string m_keyInfoId;
  std::string m_sigId;
  std::string m_sigValueId;
  std::string m_behaviors;

  std::vector<Reference> m_references;
  std::vector<Object> m_objects;
  std::vector<StringPair> m_namespaces;
  std::optional<_qvPublicKey> m_privateKey;
  Ref<Certificate> m_cert;
  // The certificate first, then its issuers as far as they are known.
  CertList m_chain;
  DataBuffer m_hmacKey;

  Modes m_modes;
  // Set for each signing call.
  bool m_indent = false;
  bool m_crlf = false;
  bool m_prefixDeclared = false;
  bool m_samlInSoap = false;
};

// Where a '&' at `at` of an attribute value begins a reference that the signature's writer keeps as one: its
// length, ';' included; 0 where the '&' is written as "&amp;".
size_t keptReferenceLength(std::string_view value, size_t at);

}  // namespace quorvan
