/*
 * Loads an XML document, finds its signatures, and hands out what the selected one holds:
 * references, keys, certificates and KeyInfo. Strings and bytes both end in loadText, which clears
 * the old state, prepares the text and indexes it. Methods then pass element numbers of m_index
 * around, which mean something only together with the m_text they were read from. The selector
 * picks an entry of m_signatures, and what is derived from that choice is cached until the
 * selector is set or a document is loaded. The caller's keys and external data are separate state
 * that a load leaves in place.
 */
#include "xmldsig/cls_xml_dsig.h"

#include <algorithm>

#include "basics/cls_bin_data.h"
#include "basics/cls_string_array.h"
#include "basics/cls_string_builder.h"
#include "core/ascii.h"
#include "core/split.h"
#include "docmodel/xml/cls_xml.h"
#include "docmodel/xml/xml_dtd.h"
#include "docmodel/xml/xml_syntax.h"
#include "pki/keys/cls_public_key.h"
#include "pki/x509/cls_xml_cert_vault.h"
#include "runtime/method_frame.h"
#include "text/codecs/cls_encode.h"
#include "text/codecs/content_coding.h"
#include "text/convert/encoding_convert.h"
#include "xmldsig/document_kinds.h"
#include "xmldsig/document_text.h"
#include "xmldsig/dsig_algorithms.h"
#include "xmldsig/xml_canon.h"

namespace quorvan {

namespace {

// References beyond this index cannot be given data.
constexpr int maxExternalRef = 100;

}  // namespace

// The caller's keys, the external reference data and its directories are not touched, so they may
// be set before a load and serve several documents.
void ClsXmlDSig::unload() {
  m_text.clear();
  // Cleared rather than replaced, so that a loop of loads reuses the memory of its elements.
  m_index.clear();
  m_loaded = false;
  m_signatures.clear();
  // The cached references and candidates are element numbers of the old index; kept over a load,
  // they would name unrelated elements of the new document.
  m_signedInfoRefs.reset();
  m_candidates.reset();
  m_documentCerts.reset();
  m_tokenCerts.reset();
  m_selector = 0;
  m_verifiedKey.reset();
  m_certs.clear();
}

// The old document is gone from the first line on, so a failed load leaves no signatures rather
// than the earlier ones. The order matters: the kind and the index are both taken from the
// prepared text, since offsets into the text as given would not fit it.
bool ClsXmlDSig::loadText(std::string text, LogBase& log) {
  unload();
  m_text = std::move(text);
  // Markup that entities stand for is read, located and digested as the elements it is. The text is
  // prepared for canonicalisation once, here, and not again for each element that is canonicalised.
  std::string prepared;
  switch (XmlCanon::prepare(m_text, prepared, {}, log)) {
    case XmlCanon::Prepared::Failed: return false;
    case XmlCanon::Prepared::Changed: m_text = std::move(prepared); break;
    case XmlCanon::Prepared::Same: break;
  }
  detectDocumentKind(log);
  m_loaded = m_index.load(m_text, log);
  if (!m_loaded) return false;

  // Breadth first: the shallowest signature is number 0, and those of one level go in document order.
  const auto& elements = m_index.elements();
  for (uint32_t i = 0; i < elements.size(); ++i) {
    const XmlIndex::Element& element = elements[i];
    if (element.nsUri != dsig::nsDsig || element.localName() != "Signature") continue;
    // A Signature without both children is not counted and takes no selector number, so later ones
    // move up.
    if (m_index.firstChild(i, dsig::nsDsig, "SignedInfo") == XmlIndex::none ||
        m_index.firstChild(i, dsig::nsDsig, "SignatureValue") == XmlIndex::none)
      continue;
    m_signatures.push_back(i);
  }
  // The sort must be stable to keep document order within a level: elements 4, 9 and 12 at depths
  // 3, 1 and 3 become 9, 4, 12, and selector 0 means element 9.
  std::ranges::stable_sort(m_signatures, {}, [&](uint32_t i) { return elements[i].depth; });
  log.logDataLong("numSignatures", static_cast<int64_t>(m_signatures.size()));
  return true;
}

// Sets every flag anew from m_text alone, so that nothing found in an earlier document, or changed
// by a retry while checking it, carries over. It needs no index and can run before one is built.
void ClsXmlDSig::detectDocumentKind(LogBase& log) {
  m_dte = XmlIndex::none;
  m_siiNoRetry = m_siiExtract = isDocumentOf(m_text, DocumentFamily::SiiDte);
  m_alwaysSort = isDocumentOf(m_text, DocumentFamily::AlwaysSorting);
  m_sortByQName = m_alwaysSort;
  // Only m_sortByQName is set here: these documents start with sorting on, but without
  // m_alwaysSort a retry may still change it.
  if (!m_alwaysSort && isDocumentOf(m_text, DocumentFamily::SortingServices)) {
    log.logInfo("Will duplicate the XML canonicalization attribute sorting bug...");
    m_sortByQName = true;
  }
  // Both marks must occur. The space in the first asks for an element name without a prefix and
  // followed by a space, as before an attribute.
  m_skXml = m_text.find("<SignedDoc ") != std::string::npos && m_text.find("SK-XML") != std::string::npos;
}

bool ClsXmlDSig::loadString(std::string text, LogBase& log) {
  // Drops from the front as many bytes as the document is shorter than the text: of 100 bytes with
  // a document of 97, the first 3 go.
  text.erase(0, text.size() - xmlStringDocument(text).size());
  if (!checkXmlStringAsBytes(text, log)) {
    // loadText, which would clear the old document, is not reached on this path; without this call
    // the earlier signatures would still answer after a failed load.
    unload();
    return false;
  }
  return loadText(std::move(text), log);
}

bool ClsXmlDSig::LoadSignature(const XString& xml) {
  MethodFrame call{*this, "LoadSignature"};
  return call.finish(loadString(xml.getUtf8(), call.log()));
}

bool ClsXmlDSig::LoadSignatureSb(ClsStringBuilder& builder) {
  MethodFrame call{*this, "LoadSignatureSb"};
  return call.finish(loadString(std::string{builder.view()}, call.log()));
}

// Bytes become text in readSignedXmlBytes and go straight to loadText, past the string handling of
// loadString.
bool ClsXmlDSig::LoadSignatureBd(ClsBinData& data) {
  MethodFrame call{*this, "LoadSignatureBd"};
  std::optional<std::string> text = readSignedXmlBytes(data.data().view(), call.log());
  if (!text) {
    unload();
    return call.fail();
  }
  return call.finish(loadText(std::move(*text), call.log()));
}

int ClsXmlDSig::get_NumSignatures() const {
  CritSecExitor lock{const_cast<ClsXmlDSig&>(*this)};
  return static_cast<int>(m_signatures.size());
}

int ClsXmlDSig::get_Selector() const {
  return static_cast<int>(m_selector);
}

void ClsXmlDSig::put_Selector(int selector) {
  CritSecExitor lock{*this};
  const int last = static_cast<int>(m_signatures.size()) - 1;
  // Out-of-range values are moved to the nearest signature: of three, 7 selects 2 and -1 selects
  // 0. With none loaded, last is -1, and the max keeps the upper bound of clamp from falling below
  // the lower one, which would be undefined behaviour.
  m_selector = static_cast<uint32_t>(std::clamp(selector, 0, std::max(last, 0)));
  // These belong to the signature selected before. They are dropped even when the same number is
  // set again, so a verified key has to be found by a new check.
  m_signedInfoRefs.reset();
  m_verifiedKey.reset();
  m_certs.clear();
}

// Translates the selector into an element number of m_index; the bounds test covers an empty list,
// where the selector is still 0.
uint32_t ClsXmlDSig::selectedSignature() const {
  return m_selector < m_signatures.size() ? m_signatures[m_selector] : XmlIndex::none;
}

// The one SignedInfo of the signature. A second one is refused: the references would be read from one and
// the signature checked over the other.
const ClsXmlDSig::SignedInfoRefs& ClsXmlDSig::signedInfoRefs() {
  if (m_signedInfoRefs) return *m_signedInfoRefs;
  // The entry is made before the search, so a failure is cached too, with its reason and an empty
  // reference list. It stays until put_Selector or unload resets it.
  SignedInfoRefs& found = m_signedInfoRefs.emplace();
  found.signedInfo = XmlIndex::none;
  const uint32_t signature = selectedSignature();
  if (signature == XmlIndex::none) {
    found.missing = "No object in dsig array at the current selector index.";
    return found;
  }
  const std::vector<uint32_t> signedInfos = m_index.children(signature, dsig::nsDsig, "SignedInfo");
  if (signedInfos.size() != 1) {
    found.missing =
        signedInfos.empty() ? "No SignedInfo child." : "The signature has more than one SignedInfo.";
    return found;
  }
  found.signedInfo = signedInfos.front();
  found.references = m_index.children(found.signedInfo, dsig::nsDsig, "Reference");
  return found;
}

uint32_t ClsXmlDSig::selectedSignedInfo(LogBase& log) {
  const SignedInfoRefs& found = signedInfoRefs();
  // Logged here and not in signedInfoRefs, so that each call reports the reason, also when the
  // failure comes from the cache.
  if (found.signedInfo == XmlIndex::none) log.logError(found.missing);
  return found.signedInfo;
}

// Indexes count from 0 in the order of SignedInfo. The result is an element number of m_index, or
// none after the cause has been logged.
uint32_t ClsXmlDSig::referenceAt(int index, LogBase& log) {
  if (selectedSignedInfo(log) == XmlIndex::none) return XmlIndex::none;
  const std::vector<uint32_t>& references = signedInfoRefs().references;
  if (index < 0 || static_cast<size_t>(index) >= references.size()) {
    log.logError("No Reference element at the requested index.");
    log.logDataLong("index", index);
    return XmlIndex::none;
  }
  return references[static_cast<size_t>(index)];
}

// Gives 0, without logging, when no signature is selected or its SignedInfo is refused.
int ClsXmlDSig::get_NumReferences() {
  CritSecExitor lock{*this};
  return static_cast<int>(signedInfoRefs().references.size());
}

std::optional<XString> ClsXmlDSig::ReferenceUri(int index) {
  MethodFrame call{*this, "ReferenceUri"};
  const uint32_t reference = referenceAt(index, call.log());
  if (reference == XmlIndex::none) return call.fail();
  // The attribute's value as the verifier itself reads it.
  std::optional<std::string> uri = m_index.value(reference, "URI", call.log());
  // Only a missing result fails; an empty URI is a valid answer and is returned as such.
  if (!uri) return call.fail("The Reference's URI cannot be read.");
  return call.finish(std::optional<XString>{std::move(*uri)});
}

bool ClsXmlDSig::IsReferenceExternal(int index) {
  LightFrame call{*this, "IsReferenceExternal"};
  // The result is the answer, no Reference at `index` included.
  const uint32_t reference = referenceAt(index, call.log());
  if (reference == XmlIndex::none) return call.verdict(false);
  const std::optional<std::string> uri = m_index.value(reference, "URI", call.log());
  // An empty URI and one such as "#id" point into the document itself; "data.xml" is external. A
  // URI that cannot be read counts as not external.
  return uri && !uri->empty() && !uri->starts_with('#');
}

// Slots belong to the current selector, so the signature must be selected before its data is set:
// data given under selector 0 is not found under 1. Indexes 0 to 100 are accepted, whether or not
// the document has such a reference. The pointer stays valid while other slots are added, as map
// nodes do not move.
ClsXmlDSig::ExternalData* ClsXmlDSig::externalData(int index, bool create) {
  if (index < 0 || index > maxExternalRef) return nullptr;
  auto& slots = m_externalData[m_selector];
  const auto found = slots.find(index);
  if (found != slots.end()) return &found->second;
  return create ? &slots[index] : nullptr;
}

bool ClsXmlDSig::SetRefDataBd(int index, ClsBinData& data) {
  LightFrame call{*this, "SetRefDataBd"};
  ExternalData* slot = externalData(index, true);
  if (!slot) return false;
  // A slot has one source, bytes or a file; each setter clears the other kind so that an earlier
  // one is not left beside it.
  slot->path.clear();
  slot->data = DataBuffer{data.data().view()};
  return true;
}

// Only the path is stored. The file is not opened here, so true says nothing about whether it
// exists.
bool ClsXmlDSig::SetRefDataFile(int index, const XString& path) {
  LightFrame call{*this, "SetRefDataFile"};
  ExternalData* slot = externalData(index, true);
  if (!slot) return false;
  slot->data.clear();
  slot->path = path.getUtf8();
  return true;
}

// An empty charset means windows-1252. The conversion comes before the slot is looked up, so a bad
// index is noticed only after it.
bool ClsXmlDSig::SetRefDataSb(int index, ClsStringBuilder& builder, const XString& charset) {
  LightFrame call{*this, "SetRefDataSb"};
  // Text that the charset cannot carry would be digested as other text; the reference keeps what it had.
  std::optional<DataBuffer> bytes = stringToCharsetBytes(
      charset.isEmpty() ? std::string_view{"windows-1252"} : charset.view(), builder.view(), call.log());
  if (!bytes) return false;
  ExternalData* slot = externalData(index, true);
  if (!slot) return false;
  slot->path.clear();
  slot->data = std::move(*bytes);
  return true;
}

XString ClsXmlDSig::get_ExternalRefDirs() const {
  CritSecExitor lock{const_cast<ClsXmlDSig&>(*this)};
  return m_externalRefDirs;
}

void ClsXmlDSig::put_ExternalRefDirs(const XString& dirs) {
  CritSecExitor lock{*this};
  m_externalRefDirs = dirs.getUtf8();
}

bool ClsXmlDSig::SetPublicKey(ClsPublicKey& key) {
  MethodFrame call{*this, "SetPublicKey"};
  releaseKeys();
  if (key.key().isEmpty()) return call.fail("The public key is empty.");
  m_explicitKey = key.key().publicPart();
  // Lifts the refusal that releaseKeys has just set; the failing return above leaves it standing.
  m_keyRefused = false;
  return call.finish(true);
}

bool ClsXmlDSig::SetHmacKey(const XString& key, const XString& encoding) {
  MethodFrame call{*this, "SetHmacKey"};
  releaseKeys();
  std::optional<DataBuffer> bytes = _clsEncode{encoding}.decode(key, call.log());
  if (!bytes || bytes->empty()) return call.fail("The HMAC key is empty or does not decode.");
  // Appended to the empty buffer that releaseKeys made with DataBuffer::secure(), rather than
  // assigned over it.
  m_hmacKey.append(bytes->view());
  m_keyRefused = false;
  return call.finish(true);
}

// Both kinds go, before every set: the caller means to replace the key that verifies, whichever its kind, and
// the one of the other kind that stood before would otherwise go on verifying.
void ClsXmlDSig::releaseKeys() {
  const CritSecExitor lock{*this};
  m_explicitKey.reset();
  m_hmacKey = DataBuffer::secure();
  m_keyRefused = true;
}

// After a successful check this is the key that verified. Before one it is only what the document
// offers, which does not show that the signature verifies; a key set by the caller is not
// consulted here.
Ref<ClsPublicKey> ClsXmlDSig::GetPublicKey() {
  MethodFrame call{*this, "GetPublicKey"};
  if (m_verifiedKey) return call.finish(makeRef<ClsPublicKey>(*m_verifiedKey));

  // Before a check: the first key that KeyInfo offers.
  const uint32_t signature = selectedSignature();
  // No selected signature gives a null result through finish, while a missing or keyless KeyInfo
  // is a failure.
  if (signature == XmlIndex::none) return call.finish(Ref<ClsPublicKey>{});
  const uint32_t keyInfo = m_index.firstChild(signature, dsig::nsDsig, "KeyInfo");
  if (keyInfo == XmlIndex::none) return call.fail("No KeyInfo child.");
  std::vector<_qvPublicKey> keys = keyInfoKeys(keyInfo, call.log());
  if (keys.empty()) return call.fail("KeyInfo holds no key.");
  return call.finish(makeRef<ClsPublicKey>(keys.front()));
}

// Prefers the certificates kept in m_certs and otherwise reads those of KeyInfo. Entries are added
// to the caller's array, which is not cleared first; with no certificate found it stays as it was
// and the result is false.
bool ClsXmlDSig::GetCerts(ClsStringArray& certs) {
  MethodFrame call{*this, "GetCerts"};
  std::vector<Ref<Certificate>> found = m_certs;
  if (found.empty()) {
    const uint32_t signature = selectedSignature();
    if (signature == XmlIndex::none) return call.fail("No signature is selected.");
    const uint32_t keyInfo = m_index.firstChild(signature, dsig::nsDsig, "KeyInfo");
    if (keyInfo != XmlIndex::none) found = keyInfoCerts(keyInfo, call.log());
  }
  for (const Ref<Certificate>& cert : found) certs.appendUtf8(ContentCoding::encodeBase64(cert->getDer()));
  return call.finish(!found.empty());
}

bool ClsXmlDSig::UseCertVault(const ClsXmlCertVault& vault) {
  MethodFrame call{*this, "UseCertVault"};
  return call.finish(vault.addTo(getSystemCerts(), call.log()));
}

Ref<ClsXml> ClsXmlDSig::GetKeyInfo() {
  MethodFrame call{*this, "GetKeyInfo"};
  const uint32_t signature = selectedSignature();
  if (signature == XmlIndex::none) return call.fail("No signature is selected.");
  const uint32_t keyInfo = m_index.firstChild(signature, dsig::nsDsig, "KeyInfo");
  if (keyInfo == XmlIndex::none) return call.fail("No KeyInfo child.");
  const XmlIndex::Element& element = m_index.at(keyInfo);
  auto xml = makeRef<ClsXml>();
  // Cut out of the prepared text, so entities are already replaced. Namespace declarations made on
  // an ancestor of KeyInfo are not part of the piece.
  xml->loadXml(std::string_view{m_text}.substr(element.start, element.end - element.start), false);
  return call.finish(xml);
}

}  // namespace quorvan
