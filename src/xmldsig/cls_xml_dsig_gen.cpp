#include "xmldsig/cls_xml_dsig_gen.h"

#include "basics/cls_bin_data.h"
#include "basics/cls_string_builder.h"
#include "core/ascii.h"
#include "core/split.h"
#include "core/string_ops.h"
#include "crypto/pubkey/rsa.h"
#include "docmodel/xml/xml_syntax.h"
#include "pki/keys/cls_private_key.h"
#include "pki/x509/cls_cert.h"
#include "runtime/method_frame.h"
#include "text/codecs/cls_encode.h"
#include "text/convert/encoding_convert.h"
#include "xmldsig/document_kinds.h"
#include "xmldsig/dsig_algorithms.h"
#include "xmldsig/xades_properties.h"

namespace quorvan {

XString ClsXmlDSigGen::locked(const std::string& member) const {
  CritSecExitor lock{const_cast<ClsXmlDSigGen&>(*this)};
  return member;
}

void ClsXmlDSigGen::store(std::string& member, const XString& value, bool trim) {
  CritSecExitor lock{*this};
  member = trim ? std::string{trimmed(value.view())} : value.getUtf8();
}

// Kept as given, once it names a scheme: a name that merely contained "pss" used to choose PSS.
Refusal ClsXmlDSigGen::put_SigningAlg(const XString& value) {
  if (!rsaSchemeIsPss(value.view())) return {rsaSchemeRefusal()};
  store(m_signingAlg, value, false);
  return {};
}

int ClsXmlDSigGen::get_SigLocationMod() const {
  CritSecExitor lock{const_cast<ClsXmlDSigGen&>(*this)};
  return m_sigLocationMod;
}

void ClsXmlDSigGen::put_SigLocationMod(int mode) {
  CritSecExitor lock{*this};
  m_sigLocationMod = mode >= 0 && mode <= 2 ? mode : 0;
}

bool ClsXmlDSigGen::addReference(Reference reference, LogBase& log) {
  // The URI is written with its references kept; one to an entity that XML does not define itself would make
  // a signature that no reader can parse. A '&' meant as a character is given as "&amp;".
  const std::string_view written = reference.external != External::None ? reference.uri : reference.id;
  for (size_t at = written.find('&'); at != std::string_view::npos; at = written.find('&', at + 1)) {
    const size_t length = keptReferenceLength(written, at);
    if (length != 0 && !resolveXmlReference(written.substr(at, length)))
      return log.fail(
          "The reference's URI refers to an entity that XML does not define, which no verifier could read; "
          "write a '&' that is part of the URI as \"&amp;\".",
          "entity", written.substr(at, length));
  }
  if (reference.external != External::None) {
    // A verifier reads an empty URI, or one that starts with '#', in the document, never as the data given
    // here: signing these bytes under it would make a signature that no one can check. It is read as a
    // verifier reads it from the attribute written, its character references resolved, trimmed.
    const std::string decoded = decodeXmlReferences(reference.uri);
    const std::string_view uri = trimmed(decoded);
    if (uri.empty() || uri.starts_with('#'))
      return log.fail(
          "An external reference needs the URI of data outside the document; an empty URI or one that starts "
          "with '#' names the document itself (use AddSameDocRef or AddObjectRef).",
          "uri", reference.uri);
  }
  if (reference.digestMethod.empty()) reference.digestMethod = "sha256";
  m_references.push_back(std::move(reference));
  log.logDataLong("numReferences", static_cast<int64_t>(m_references.size()));
  return true;
}

bool ClsXmlDSigGen::AddSameDocRef(const XString& id, const XString& digestMethod, const XString& canonMethod,
                                  const XString& prefixList, const XString& refType) {
  MethodFrame call{*this, "AddSameDocRef"};
  Reference reference;
  reference.id = trimmed(id.view());
  if (reference.id == "_OMIT_") {
    reference.id.clear();
    reference.omitUri = true;
  }
  reference.digestMethod = digestMethod.getUtf8();
  reference.canonMethod = canonMethod.getUtf8();
  reference.prefixList = prefixList.getUtf8();
  reference.type = refType.getUtf8();
  return call.finish(addReference(std::move(reference), call.log()));
}

bool ClsXmlDSigGen::AddObjectRef(const XString& id, const XString& digestMethod, const XString& canonMethod,
                                 const XString& prefixList, const XString& refType) {
  MethodFrame call{*this, "AddObjectRef"};
  Reference reference;
  reference.object = true;
  reference.id = trimmed(id.view());
  reference.digestMethod = digestMethod.getUtf8();
  reference.canonMethod = canonMethod.getUtf8();
  reference.prefixList = prefixList.getUtf8();
  reference.type = refType.getUtf8();
  return call.finish(addReference(std::move(reference), call.log()));
}

bool ClsXmlDSigGen::AddObject(const XString& id, const XString& content, const XString& mimeType,
                              const XString& encoding) {
  MethodFrame call{*this, "AddObject"};
  std::string_view text = content.view();
  // Only a leading XML declaration goes: the object is written inside another document.
  const std::string_view start = trimmedLeft(text);
  if (start.starts_with("<?xml")) {
    const size_t end = start.find("?>");
    if (end == std::string_view::npos) return call.fail("The object's XML declaration is not closed.");
    text = start.substr(end + 2);
  }
  std::string stored{text};
  if (m_modes.upperHex) m_modes.serialHex = m_modes.serialUpper = true;
  // The document repository's objects make the whole signature compact.
  if (m_modes.compact || isDocumentOf(stored, DocumentFamily::RepositoryObject)) {
    m_modes.compact = true;
    call.log().logInfo("The signature will be compact, as the document repository requires.");
    if (m_behaviors.empty()) {
      m_behaviors = "CompactSignedXml";
    } else if (!containsSubstringNoCase(m_behaviors, "CompactSignedXml")) {
      m_behaviors += ",CompactSignedXml";
    }
    if (auto compact = compactXml(stored, false)) stored = std::move(*compact);
  }
  m_objects.push_back(
      {std::string{trimmed(id.view())}, mimeType.getUtf8(), encoding.getUtf8(), std::move(stored)});
  return call.finish(true);
}

bool ClsXmlDSigGen::AddEnvelopedRef(const XString& id, ClsStringBuilder& content, const XString& digestMethod,
                                    const XString& canonMethod, const XString& refType) {
  MethodFrame call{*this, "AddEnvelopedRef"};
  Reference reference;
  reference.object = true;
  reference.id = trimmed(id.view());
  reference.digestMethod = digestMethod.getUtf8();
  reference.canonMethod = canonMethod.getUtf8();
  reference.type = refType.getUtf8();
  // A refused reference adds no object either.
  if (!addReference(std::move(reference), call.log())) return call.fail();
  m_objects.push_back({std::string{trimmed(id.view())}, {}, {}, std::string{content.view()}});
  return call.finish(true);
}

bool ClsXmlDSigGen::AddExternalFileRef(const XString& uri, const XString& localFilePath,
                                       const XString& digestMethod, const XString& refType) {
  MethodFrame call{*this, "AddExternalFileRef"};
  Reference reference;
  reference.external = External::File;
  reference.uri = uri.getUtf8();
  reference.localPath = localFilePath.getUtf8();
  call.log().logData("localFilePath", reference.localPath);
  reference.digestMethod = digestMethod.getUtf8();
  reference.type = refType.getUtf8();
  return call.finish(addReference(std::move(reference), call.log()));
}

bool ClsXmlDSigGen::AddExternalTextRef(const XString& uri, ClsStringBuilder& content, const XString& charset,
                                       bool includeBom, const XString& digestMethod, const XString& refType) {
  MethodFrame call{*this, "AddExternalTextRef"};
  Reference reference;
  reference.external = External::Text;
  reference.uri = uri.getUtf8();
  const std::string_view name = charset.isEmpty() ? std::string_view{"utf-8"} : charset.view();
  // The digest is of these bytes, so text that the charset cannot carry fails rather than sign other text.
  const std::optional<DataBuffer> bytes = stringToCharsetBytes(name, content.view(), call.log());
  if (!bytes) return call.fail();
  if (includeBom) reference.bytes = textToBytes("\xEF\xBB\xBF", name);
  reference.bytes.append(bytes->view());
  reference.digestMethod = digestMethod.getUtf8();
  reference.type = refType.getUtf8();
  return call.finish(addReference(std::move(reference), call.log()));
}

bool ClsXmlDSigGen::AddExternalBinaryRef(const XString& uri, ClsBinData& data, const XString& digestMethod,
                                         const XString& refType) {
  MethodFrame call{*this, "AddExternalBinaryRef"};
  Reference reference;
  reference.external = External::Binary;
  reference.uri = uri.getUtf8();
  reference.bytes = DataBuffer{data.data().view()};
  reference.digestMethod = digestMethod.getUtf8();
  reference.type = refType.getUtf8();
  return call.finish(addReference(std::move(reference), call.log()));
}

bool ClsXmlDSigGen::AddExternalXmlRef(const XString& uri, ClsStringBuilder& content,
                                      const XString& digestMethod, const XString& canonMethod,
                                      const XString& refType) {
  MethodFrame call{*this, "AddExternalXmlRef"};
  Reference reference;
  reference.external = External::Xml;
  reference.uri = uri.getUtf8();
  reference.bytes = DataBuffer{asBytes(content.view())};
  reference.digestMethod = digestMethod.getUtf8();
  reference.canonMethod = canonMethod.getUtf8();
  reference.type = refType.getUtf8();
  return call.finish(addReference(std::move(reference), call.log()));
}

bool ClsXmlDSigGen::SetRefIdAttr(const XString& uri, const XString& id) {
  MethodFrame call{*this, "SetRefIdAttr"};
  for (Reference& reference : m_references) {
    const std::string& name = reference.external == External::None ? reference.id : reference.uri;
    if (name != uri.view()) continue;
    reference.refId = id.getUtf8();
    return call.finish(true);
  }
  return call.fail("No reference has that URI.");
}

bool ClsXmlDSigGen::AddSignatureNamespace(const XString& prefixIn, const XString& uriIn) {
  MethodFrame call{*this, "AddSignatureNamespace"};
  call.log().logData("nsPrefix", prefixIn);
  call.log().logData("nsUri", uriIn);
  std::string_view prefix = trimmed(prefixIn.view());
  if (prefix.starts_with("xmlns:")) prefix.remove_prefix(6);
  const std::string_view uri = trimmed(uriIn.view());
  if (equalsIgnoreCase(uri, dsig::nsDsig)) {
    m_sigPrefix = prefix;
    m_sigUri = uri;
  } else if (prefix == m_sigPrefix) {
    m_sigUri = uri;
  } else if (auto found = std::ranges::find(m_namespaces, prefix, &StringPair::key);
             found != m_namespaces.end()) {
    found->value = uri;
  } else {
    m_namespaces.push_back({std::string{prefix}, std::string{uri}});
  }
  return call.finish(true);
}

bool ClsXmlDSigGen::SetX509Cert(ClsCert& cert, bool usePrivateKey) {
  MethodFrame call{*this, "SetX509Cert"};
  call.log().logDataBool("usePrivateKey", usePrivateKey);
  // A failure leaves no certificate set. One that was to give the signing key is a key set that failed,
  // and leaves no key of either kind, as SetPrivateKey's does: the key set before would sign in its place.
  dropCertificate();
  const auto failed = [&](std::string_view reason = {}) {
    if (usePrivateKey) releaseKeys();
    return call.fail(reason);
  };
  Ref<Certificate> certificate = cert.requireCertificate(call.log());
  if (!certificate) return failed();
  if (usePrivateKey) {
    if (!certificate->hasPrivateKey(call.log())) return failed("Certificate does not have a private key.");
    // A key kept in a key container signs there, without leaving it.
    if (certificate->privateKeyNotExportable(call.log()))
      call.log().logInfo(
          "The cert's private key is not exportable.  This is not an error (yet).  Will attempt to use "
          "CryptoAPI "
          "to do the signing.");
    const auto key = certificate->getKeyForUse(call.log());
    if (!key) return failed("Cannot export the cert's private key.");
    if (!certificate->matchesKey(*key, call.log()))
      return failed("The certificate's private key does not match its public key.");
    m_privateKey = *key;
  }
  // The issuers that the certificate's repository knows, for a KeyInfo chain and the XAdES properties.
  if (const auto chain = cert.getSystemCerts().buildCertChain(certificate, {}, call.log()))
    m_chain = chain->certs;
  if (m_chain.empty()) m_chain.push_back(certificate);
  m_cert = std::move(certificate);
  return call.finish(true);
}

bool ClsXmlDSigGen::SetPrivateKey(ClsPrivateKey& key) {
  MethodFrame call{*this, "SetPrivateKey"};
  dropPrivateKey();
  if (!key.key().isPrivateKey()) {
    releaseKeys();
    return call.fail("The key is not a private key.");
  }
  m_privateKey = key.key();
  return call.finish(true);
}

bool ClsXmlDSigGen::SetHmacKey(const XString& key, const XString& encoding) {
  MethodFrame call{*this, "SetHmacKey"};
  wipeHmacKey();
  std::optional<DataBuffer> bytes = _clsEncode{encoding}.decode(key, call.log());
  if (!bytes || bytes->empty()) {
    releaseKeys();
    return call.fail("The HMAC key is empty or does not decode.");
  }
  m_hmacKey.append(bytes->view());
  return call.finish(true);
}

void ClsXmlDSigGen::dropCertificate() {
  const CritSecExitor lock{*this};
  m_cert = nullptr;
  m_chain.clear();
}

void ClsXmlDSigGen::dropPrivateKey() {
  const CritSecExitor lock{*this};
  m_privateKey.reset();
}

void ClsXmlDSigGen::wipeHmacKey() {
  const CritSecExitor lock{*this};
  m_hmacKey = DataBuffer::secure();
}

// A key set of either kind that fails leaves none of both: the caller meant to replace the key that signs,
// and the one of the other kind would otherwise sign in its place.
void ClsXmlDSigGen::releaseKeys() {
  dropPrivateKey();
  wipeHmacKey();
}

// A refused SetX509Cert is not known to have been meant for the certificate alone.
void ClsXmlDSigGen::releaseCertificateAndKeys() {
  dropCertificate();
  releaseKeys();
}

std::optional<XString> ClsXmlDSigGen::CreateXmlDSig(const XString& xml) {
  MethodFrame call{*this, "CreateXmlDSig"};
  std::string out;
  if (!createXmlDSig(xml, false, out, call.log())) return call.fail();
  return call.finish(std::optional<XString>{std::move(out)});
}

bool ClsXmlDSigGen::CreateXmlDSigSb(ClsStringBuilder& builder) {
  MethodFrame call{*this, "CreateXmlDSigSb"};
  std::string out;
  if (!createXmlDSig(builder.view(), false, out, call.log())) return call.fail();
  builder.text() = XString{std::move(out)};
  return call.finish(true);
}

std::optional<XString> ClsXmlDSigGen::ConstructSignedInfo(ClsStringBuilder& builder) {
  MethodFrame call{*this, "ConstructSignedInfo"};
  std::string out;
  if (!createXmlDSig(builder.view(), true, out, call.log())) return call.fail();
  return call.finish(std::optional<XString>{std::move(out)});
}

}  // namespace quorvan
