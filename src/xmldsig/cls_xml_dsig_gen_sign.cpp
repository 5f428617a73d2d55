// Writing a Signature element into a document (XMLDSig section 3.1).

#include <algorithm>

#include "basics/cls_string_builder.h"
#include "core/ascii.h"
#include "core/split.h"
#include "core/string_ops.h"
#include "crypto/hash/hash.h"
#include "crypto/hash/hasher.h"
#include "crypto/hash/hmac.h"
#include "crypto/pubkey/dsa.h"
#include "crypto/pubkey/ecc_key.h"
#include "crypto/pubkey/rsa.h"
#include "docmodel/xml/xml_syntax.h"
#include "files/fs/file_sys.h"
#include "files/time/sys_time.h"
#include "pki/keys/key_xml.h"
#include "text/codecs/content_coding.h"
#include "xmldsig/cls_xml_dsig_gen.h"
#include "xmldsig/document_kinds.h"
#include "xmldsig/document_text.h"
#include "xmldsig/dsig_algorithms.h"
#include "xmldsig/xades_properties.h"
#include "xmldsig/xml_canon.h"
#include "xmldsig/xml_index.h"

namespace quorvan {

namespace {

// True for the keyword anywhere in the text, not just as a whole word: "IssuerSerialHexLower" also
// contains "IssuerSerialHex". Callers that must tell two such names apart have to test the longer
// one first.
bool containsIgnoreCase(std::string_view text, std::string_view keyword) {
  return separateAt(text, keyword, Case::Ignore).has_value();
}

// '<', '>' and quotes escaped; '&' too, unless a well-formed reference begins there.
std::string escapeValue(std::string_view value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '&') {
      // For a kept reference only the '&' is written here, and the rest of it follows as ordinary
      // characters. So "a&amp;b" stays as it is, while the '&' of "a&b", which no ';' closes, is
      // escaped.
      out += keptReferenceLength(value, i) != 0 ? "&" : "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '"') {
      out += "&quot;";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

// Takes what lies between the '&' and the next ';' as the name. It counts as a reference when XML
// itself resolves it, or when the name is made of letters, digits, '_', '-' and '.' alone. So
// "&foo;" gives 5 although XML does not define it, and "&;" gives 0. addReference depends on this
// wider answer: it refuses a kept reference that does not resolve.
size_t keptReferenceLength(std::string_view value, size_t at) {
  const size_t end = value.find(';', at);
  if (end == std::string_view::npos || end == at + 1) return 0;
  const std::string_view name = value.substr(at + 1, end - at - 1);
  const bool reference =
      resolveXmlReference(value.substr(at, end - at + 1)) ||
      std::ranges::all_of(name, [](char n) { return isAlnum(n) || n == '_' || n == '-' || n == '.'; });
  return reference ? end - at + 1 : 0;
}

namespace {

// The leading blank lets calls be chained straight after a tag name or another attribute. Only the
// value is escaped; the name is written as given.
std::string attribute(std::string_view name, std::string_view value) {
  return std::string{" "}.append(name).append("=\"").append(escapeValue(value)).append("\"");
}

// The digests that have an identifier. An empty name is SHA-256, the default of `SignedInfoDigestMethod` and
// of references; a name that is not known has none, and fails the signing.
std::optional<HashId> digestNamed(std::string_view name) {
  if (isWhitespaceOnly(name)) return HashId::Sha256;
  const HashId id = _qvHash::hashIdFromNameStrict(name);
  switch (id) {
    case HashId::Sha1:
    case HashId::Sha224:
    case HashId::Sha256:
    case HashId::Sha384:
    case HashId::Sha512:
    case HashId::Md5:
    case HashId::Ripemd160: return id;
    // A hash that the name lookup knows but that is not listed above is refused just like an
    // unknown name.
    default: return std::nullopt;
  }
}

// A hash without an entry gets the identifier of the first one. A hash added to digestNamed
// therefore needs an entry in digestAlgorithms too, or the signature would name another digest
// than the one it was made with.
std::string_view digestUri(HashId hash) {
  for (const DsigDigestAlgorithm& algorithm : digestAlgorithms) {
    if (algorithm.hash == hash) return algorithm.uri;
  }
  return digestAlgorithms[0].uri;
}

// What a canonicalization name asks for, as flags. With neither exclusive nor inclusive set,
// signedInfoXml writes no canonicalization transform for a reference, while configure still falls
// back to inclusive C14N for same-document data, which is what XMLDSig prescribes when no method
// is named.
struct CanonName {
  bool exclusive = false;
  bool inclusive = false;
  bool base64 = false;
  bool withComments = false;
  bool version11 = false;
};

// Reads the flags by substring. "EXCL_C14N" sets exclusive alone, because inclusive is taken only
// where "EXC" is absent. "C14N_11_WithComments" sets inclusive, version11 and withComments
// together.
CanonName canonNamed(std::string_view name) {
  CanonName canon;
  canon.exclusive = containsIgnoreCase(name, "EXC");
  canon.inclusive = !canon.exclusive && containsIgnoreCase(name, "C14N");
  canon.base64 = containsIgnoreCase(name, "Base64");
  canon.withComments = containsIgnoreCase(name, "WithComments");
  canon.version11 = containsIgnoreCase(name, "C14N_11");
  return canon;
}

// Exclusive is tested before version 1.1, in agreement with configure, so a name that carries both
// marks is written as the exclusive method that is then also used.
std::string_view canonUri(const CanonName& canon) {
  if (canon.exclusive) return canon.withComments ? excC14nCommentsUri : excC14nUri;
  if (canon.version11) return canon.withComments ? c14n11CommentsUri : c14n11Uri;
  return canon.withComments ? c14nCommentsUri : c14nUri;
}

// Prefixes are handed over for the exclusive method alone. "_EMPTY_" asks for a list that is
// written without any prefix, so it must not reach the canonicaliser as a prefix of that name.
// withComments is a parameter of its own because same-document data is digested without comments
// even where the name asks for them.
void configure(XmlCanon& canonicaliser, const CanonName& canon, std::string_view prefixList,
               bool withComments) {
  canonicaliser.m_canonMethod = canon.exclusive ? CanonMethod::ExclC14N : CanonMethod::C14N;
  canonicaliser.m_withComments = withComments;
  if (canon.exclusive && prefixList != "_EMPTY_") {
    for (const std::string_view prefix : split(prefixList, ' ')) {
      if (!prefix.empty()) canonicaliser.m_inclusivePrefixes.emplace_back(prefix);
    }
  }
}

std::string base64Of(const QuorvanBignum& number) {
  return ContentCoding::encodeBase64(number.toBytes().view());
}

// A text as the verifier reads what is signed, with its index: line ends as LF and the markup that its
// entities stand for in place. Its elements are digested from here, once for every reference.
struct PreparedXml {
  // Owns the rewritten text when preparing altered something; text and index then refer to this
  // object's own members, so a prepared value must not be copied or moved. Otherwise they refer to
  // the caller's text and index, which have to outlive this object.
  std::string changed;
  XmlIndex changedIndex;
  std::string_view text;
  const XmlIndex* index = nullptr;

  // `written` indexes `given`; the offsets move with the text. Fails where the verifier's load would.
  bool prepare(std::string_view given, const XmlIndex& written, const std::vector<uint32_t*>& offsets,
               LogBase& log) {
    switch (XmlCanon::prepare(given, changed, offsets, log)) {
      case XmlCanon::Prepared::Failed: return false;
      case XmlCanon::Prepared::Same:
        text = given;
        index = &written;
        return true;
      case XmlCanon::Prepared::Changed: break;
    }
    // The offsets of the given index no longer fit the altered text, so the new text gets an index
    // of its own.
    if (!changedIndex.load(changed, log)) return false;
    text = changed;
    index = &changedIndex;
    return true;
  }

  // The element that alone carries the id, found as the verifier finds it: in the prepared text, where an
  // element that an entity brings carries its id as any other. A second carrier is refused, so that the
  // reference cannot be read as pointing at either; so is one beside it in `whole`, the document as it is
  // signed, with the signature's objects in it. `written` is the id as the URI holds it, its references
  // kept; the verifier looks up what it reads there, its references resolved.
  std::optional<uint32_t> carrierOf(std::string_view written, const XmlIndex& whole,
                                    std::string_view notFound, LogBase& log) const {
    const std::string id = decodeXmlReferences(written);
    const size_t carriers = index->countWithId(id);
    // An element of the document shows up once in either index, as `whole` holds the document too,
    // and passes with counts of 1 and 1. If an Object carries the same id, `whole` counts 2 and
    // the reference is refused.
    if (carriers > 1 || whole.countWithId(id) > 1)
      return log.fail("Two elements carry the referenced id.", "id", id);
    // For references to an Object or the KeyInfo, `whole` is the very index searched above. A
    // count of 0 then means that the id is nowhere, and the plain message below is the right one.
    if (carriers == 0 && &whole != index && whole.countWithId(id) == 1) {
      // Only the signature itself carries it, which a reference into the document does not reach: the
      // refusal names the element of the signature that carries it, or says that it lies in an Object's
      // content or the KeyInfo.
      const uint32_t found = whole.findById(id);
      std::string_view carrier = whole.at(found).localName();
      // Climbs from the parent up to the Signature element. An Object that itself carries the id
      // keeps its own name in the message, while an element deep in its content is reported by the
      // part that holds it, since its own name would not tell the caller where to look.
      for (uint32_t up = whole.at(found).parent; up != XmlIndex::none; up = whole.at(up).parent) {
        const std::string_view name = whole.at(up).localName();
        if (name == "Signature") break;
        if (name == "Object" || name == "KeyInfo") carrier = "Object or KeyInfo";
      }
      std::string message = "The referenced id is carried only by the signature's own " +
                            std::string{carrier} + ", not by the document";
      message += carrier.starts_with("Object") ? "; AddObjectRef references an Object." : ".";
      log.logError(message);
      log.logData("id", id);
      log.logData("element", whole.at(found).qname);
      return std::nullopt;
    }
    if (carriers == 0) return log.fail(notFound, "id", id);
    return index->findById(id);
  }
};

}  // namespace

// The text of the signature, in the pieces that are put together twice: once to find where objects lie, and
// once with SignedInfo and its value.
struct ClsXmlDSigGen::Draft {
  // A view of the caller's text or of the compacted copy in createXmlDSig, so the draft must not
  // outlive them. It is empty when the output is the signature alone, and digestReferences tests
  // that before it uses the document.
  std::string_view document;
  XmlIndex index;
  // The document as it is digested, and where the signature goes in it.
  PreparedXml prepared;
  // The insertion point counted in the prepared text. The same place in the document as written
  // can have another offset, so this one is compared only with elements of prepared.index, never
  // with those of `index`.
  uint32_t preparedInsertAt = 0;
  // before and after are the document cut at the insertion point, open and close the tags of
  // Signature. Positions in the assembled text are worked out from the sizes of before and open,
  // so nothing may be put between those pieces and SignedInfo.
  std::string before;
  std::string after;
  std::string open;
  std::string keyInfo;
  // SignedInfo alone is built without the KeyInfo that signing writes.
  bool keyInfoLeftOut = false;
  std::string objects;
  std::string close;
  // The start tags that will enclose the Signature element, the root first.
  std::vector<uint32_t> context;
  // One flag for each reference, by its position in m_references. digestReferences sets them along
  // with what it leaves out of the digest, and signedInfoXml chooses the transforms by them. If
  // digest and transforms disagree, a verifier computes another digest than the one written.
  std::vector<bool> enveloped;
  std::vector<bool> withoutSignatures;
  std::vector<bool> ubl;

  // The pieces are joined here only, so the text whose SignedInfo is canonicalized and the text
  // that is returned have the same layout and differ in nothing but the signature value.
  std::string assemble(std::string_view signedInfo, std::string_view value) const {
    std::string out;
    out.reserve(before.size() + after.size() + signedInfo.size() + keyInfo.size() + objects.size() + 512);
    out.append(before)
        .append(open)
        .append(signedInfo)
        .append(value)
        .append(keyInfo)
        .append(objects)
        .append(close)
        .append(after);
    return out;
  }
};

// With an empty prefix the bare name falls under the default namespace, which createXmlDSig then
// declares on Signature.
std::string ClsXmlDSigGen::element(std::string_view name) const {
  return m_sigPrefix.empty() ? std::string{name} : m_sigPrefix + ":" + std::string{name};
}

// The property is searched as plain text, so any separator between keywords will do. A keyword
// also answers for a longer one that contains it: "LocalSigningTime" is found in
// "FullLocalSigningTime". Keep this in mind when adding a keyword.
bool ClsXmlDSigGen::behavior(std::string_view keyword) const {
  return containsIgnoreCase(m_behaviors, keyword);
}

// The caller leaves its start tag open after the last attribute; both forms supply the '>' that it
// still lacks.
std::string ClsXmlDSigGen::closeEmpty(std::string_view name) const {
  return behavior("NoXmlShorthand") ? "></" + element(name) + ">" : "/>";
}

std::string ClsXmlDSigGen::dnText(const DistinguishedName& name) const {
  // Written from the last RDN to the first unless certificate order is asked for, escaped as XML-DSig asks.
  return escapeXmlContent(name.toDnString(
      {.reversed = !m_modes.certOrder && !m_modes.compact, .style = m_modes.dnStyle, .rfc4514 = true}));
}

bool ClsXmlDSigGen::locateInsertion(const XmlIndex& index, uint32_t& offset, bool& expand, std::string& tag,
                                    std::vector<uint32_t>& context, LogBase& log) const {
  // The path of each element is its ancestors' qualified names and its own, joined by '|'. The last element
  // with that path takes the signature. An element is on the path when its parent is and its name is the
  // step of its depth, which each element learns from its parent, before it in document order.
  const auto& elements = index.elements();
  // With "a|b" there are two steps: the root a, at depth 0, is marked in onPath, and a b at depth
  // 1 whose parent is marked becomes `found`; a later b of that kind replaces it. Names are
  // compared with their prefixes and in their exact case. An empty SigLocation matches no element
  // and so fails.
  const std::vector<std::string_view> steps = split(m_sigLocation, '|');
  std::vector<bool> onPath(elements.size(), false);
  uint32_t found = XmlIndex::none;
  for (uint32_t i = 0; i < elements.size(); ++i) {
    const XmlIndex::Element& element = elements[i];
    // The depth is tested first, which keeps the access to steps within its range for elements
    // deeper than the path.
    if (element.depth >= steps.size() || element.qname != steps[element.depth]) continue;
    if (element.parent != XmlIndex::none && !onPath[element.parent]) continue;
    onPath[i] = true;
    if (element.depth + 1 == steps.size()) found = i;
  }
  if (found == XmlIndex::none)
    return log.fail("The location of where to insert the Signature was not found.", "SigLocation",
                    m_sigLocation);
  const XmlIndex::Element& place = elements[found];
  expand = false;
  context = index.ancestorStarts(found);
  // context lists the start tags around the Signature. The located element is one of them only
  // when the signature goes inside it; put after it (1) or before it (2), the signature has just
  // the ancestors around it.
  if (m_sigLocationMod != 1 && m_sigLocationMod != 2) context.push_back(place.start);
  switch (m_sigLocationMod) {
    case 1: offset = place.end; break;
    case 2: offset = place.start; break;
    default:
      // The content starts at the element's very end only for an empty-element tag, whose last two
      // characters are "/>". For one that runs from 10 to 14 the offset is 12. expand and tag tell
      // createXmlDSig to turn it into a start tag and an end tag around the signature.
      if (place.contentStart == place.end) {
        offset = place.end - 2;
        expand = true;
        tag = place.qname;
      } else {
        offset = place.contentEnd;
      }
  }
  log.logDataLong("sigLocOffset", offset);
  return true;
}

// No value means failure, an empty string means that the signature gets no KeyInfo, and otherwise
// the result is the whole element with its line ends. KeyInfo lies outside SignedInfo, so it is
// signed only when a reference covers it.
std::optional<std::string> ClsXmlDSigGen::keyInfoXml(LogBase& log) const {
  const std::string type = toLowerAscii(trimmed(m_keyInfoType));
  constexpr std::string_view knownTypes[] = {"none",     "custom",   "keyname",
                                             "keyvalue", "x509data", "x509data+keyvalue"};
  // The whole name has to match, so an empty KeyInfoType fails here as well; leaving out the
  // KeyInfo takes the name "None".
  if (std::ranges::find(knownTypes, type) == std::end(knownTypes))
    return log.fail("Unrecognized KeyInfoType", "KeyInfoType", m_keyInfoType);
  if (type == "none") return std::string{};
  // An HMAC key alone is enough to pass. No KeyValue is written for it below, so the secret stays
  // out of the document: body remains empty and, without a KeyName, the result is an empty string.
  if (type == "keyvalue" && !m_privateKey && m_hmacKey.empty()) return log.fail("No private key.");
  if (type == "keyname" && m_keyName.empty())
    return log.fail("The KeyInfoKeyName property needs to be set if the KeyInfoType equals KeyName.");
  if (type == "custom" && m_customKeyInfo.empty())
    return log.fail("The CustomKeyInfoXml property needs to be set if the KeyInfoType equals Custom.");
  const std::string open =
      nl(1) + "<" + element("KeyInfo") + (m_keyInfoId.empty() ? "" : attribute("Id", m_keyInfoId)) + ">";
  const std::string close = nl(1) + "</" + element("KeyInfo") + ">";
  if (type == "custom") {
    // A leading XML declaration goes.
    std::string_view custom = m_customKeyInfo;
    if (beginsWithIgnoreCase(custom, "<?xml ")) {
      if (const size_t end = custom.find("?>"); end != std::string_view::npos)
        custom = trimmed(custom.substr(end + 2));
    }
    // Custom text goes in unescaped. If it is not well-formed, digestReferences finds out when it
    // loads the assembled signature, and the signing fails.
    return open + std::string{custom} + close;
  }

  std::string body;
  // A KeyName is written whenever the property is set, with the X509 and KeyValue types too.
  // KeyInfoKeyName together with "X509Data" gives a KeyName followed by an X509Data.
  if (!m_keyName.empty() || type == "keyname") {
    body += nl(2) + "<" + element("KeyName") + ">" + escapeXmlContent(m_keyName) + "</" + element("KeyName") +
            ">";
  }
  const bool x509 = type.find("x509") != std::string::npos;
  const bool keyValue = type.find("keyvalue") != std::string::npos;

  if (keyValue && m_privateKey) {
    // Only public numbers may go through here: modulus and exponent for RSA; p, q, g and y for
    // DSA. The elliptic-curve branch likewise hands on just the public part of the key.
    const auto leaf = [&](std::string_view name, const QuorvanBignum& n) {
      return "<" + element(name) + ">" + base64Of(n) + "</" + element(name) + ">";
    };
    std::string value;
    if (const rsa_key* rsa = m_privateKey->getRsaKey()) {
      value = "<" + element("RSAKeyValue") + ">" + leaf("Modulus", rsa->n) + leaf("Exponent", rsa->e) + "</" +
              element("RSAKeyValue") + ">";
    } else if (const dsa_key* dsa = m_privateKey->getDsaKey()) {
      value = "<" + element("DSAKeyValue") + ">" + leaf("P", dsa->p) + leaf("Q", dsa->q) + leaf("G", dsa->g) +
              leaf("Y", dsa->y) + "</" + element("DSAKeyValue") + ">";
    } else if (const _qvEccKey* ecc = m_privateKey->getEccKey()) {
      // In its own namespace of XMLDSig 1.1.
      value = toEccPublicKeyXmlDSig(ecc->publicPart());
    }
    // A key of another kind leaves value empty, and the KeyValue element is then left out
    // altogether.
    if (!value.empty())
      body +=
          nl(2) + "<" + element("KeyValue") + ">" + nl(3) + value + nl(2) + "</" + element("KeyValue") + ">";
  }
  if (x509) {
    if (!m_cert)
      return log.fail("The SetX509Cert method needs to be called to provide a certificate for the KeyInfo.");
    const std::string what = toLowerAscii(m_x509Type);
    std::string data;
    // X509Type may name several parts, each found as a substring. They are written in the order of
    // this code, not that of the property: "SubjectName,IssuerSerial" still puts the issuer and
    // serial number first.
    if (what.find("issuerserial") != std::string::npos) {
      data += nl(3) + "<" + element("X509IssuerSerial") + ">" + nl(4) + "<" + element("X509IssuerName") +
              ">" + dnText(m_cert->issuer()) + "</" + element("X509IssuerName") + ">" + nl(4) + "<" +
              element("X509SerialNumber") + ">" + m_cert->getSerialDecimal() + "</" +
              element("X509SerialNumber") + ">" + nl(3) + "</" + element("X509IssuerSerial") + ">";
    }
    if (what.find("subjectname") != std::string::npos) {
      data += nl(3) + "<" + element("X509SubjectName") + ">" + dnText(m_cert->subject()) + "</" +
              element("X509SubjectName") + ">";
    }
    if (what.find("ski") != std::string::npos && !m_cert->getSubjectKeyId().empty()) {
      data += nl(3) + "<" + element("X509SKI") + ">" +
              ContentCoding::encodeBase64(m_cert->getSubjectKeyId()) + "</" + element("X509SKI") + ">";
    }
    // data.empty() is the fallback. An X509Type that names nothing known here, or only a subject
    // key identifier that the certificate lacks, yields the certificate itself, so that X509Data
    // is never written empty.
    if (what.find("certificate") != std::string::npos || what.find("certchain") != std::string::npos ||
        data.empty()) {
      const bool chain = what.find("chain") != std::string::npos && !m_chain.empty();
      for (const Ref<Certificate>& cert : chain ? m_chain : CertList{m_cert}) {
        data += nl(3) + "<" + element("X509Certificate") + ">" + ContentCoding::encodeBase64(cert->getDer()) +
                "</" + element("X509Certificate") + ">";
      }
    }
    body += nl(2) + "<" + element("X509Data") + ">" + data + nl(2) + "</" + element("X509Data") + ">";
  }
  if (body.empty()) return std::string{};
  return open + body + close;
}

// Holds just what can carry an id: SignedInfo itself and one empty Reference for each refId. It
// serves to count ids before the digests exist and is never part of the output. An id that
// signedInfoXml comes to write in another place must be added here too, or a duplicate of it would
// go unnoticed.
std::string ClsXmlDSigGen::signedInfoIds() const {
  std::string out = "<" + element("SignedInfo");
  if (m_modes.compact && !m_sigPrefix.empty() && !m_prefixDeclared)
    out += attribute("xmlns:" + m_sigPrefix, m_sigUri);
  if (!m_signedInfoId.empty()) out += attribute("Id", m_signedInfoId);
  out += ">";
  for (const Reference& reference : m_references) {
    if (!reference.refId.empty()) out += "<" + element("Reference") + attribute("Id", reference.refId) + "/>";
  }
  return out + "</" + element("SignedInfo") + ">";
}

// Shared by digestReferences and createXmlDSig, so that the Id that is counted is also the Id that
// is written.
std::string ClsXmlDSigGen::signatureValueOpen() const {
  return "<" + element("SignatureValue") + (m_sigValueId.empty() ? "" : attribute("Id", m_sigValueId)) + ">";
}

// Sets the digestValue of each reference and the flags of the draft, which signedInfoXml reads, so
// it has to run first. External data is digested from its bytes or its canonical form, Objects and
// KeyInfo from the assembled signature, and other elements from the prepared document with the
// cuts made. The first failure ends the call; digests already stored are computed again by the
// next signing.
bool ClsXmlDSigGen::digestReferences(Draft& draft, LogBase& log) {
  // The signature as it will be, but for its digests and value, so that every id it carries is counted: those
  // of SignedInfo, its references and SignatureValue with those of the objects and KeyInfo. Of SignedInfo
  // only the elements that carry ids are needed, which keeps this short however many references there are.
  const std::string signedInfo = signedInfoIds();
  const std::string valueClose = "</" + element("SignatureValue") + ">";
  const std::string assembled = draft.assemble(signedInfo, signatureValueOpen() + valueClose);
  // SignedInfo and SignatureValue change once the digests are known: no reference can take what they hold.
  auto start = static_cast<uint32_t>(draft.before.size() + draft.open.size());
  // With 100 characters in before, 50 in open, 80 in signedInfo and 40 in the empty
  // SignatureValue, start is 150 and end is 270. Both are handed to prepare below, which moves
  // them along with the text.
  auto end =
      static_cast<uint32_t>(start + signedInfo.size() + signatureValueOpen().size() + valueClose.size());
  XmlIndex inner;
  PreparedXml innerPrepared;
  if (!inner.load(assembled, log) || !innerPrepared.prepare(assembled, inner, {&start, &end}, log))
    return log.fail("The signature's objects or KeyInfo are not well-formed.");

  // What the transforms may take out, found once for all references.
  const XmlIndex& index = draft.document.empty() ? draft.index : *draft.prepared.index;
  // Counted in the prepared text like the elements of index, so the two can be compared. Without a
  // document nothing was prepared and prepared.index is null, which is why the draft's own empty
  // index is taken in that case.
  const uint32_t insertAt = draft.preparedInsertAt;
  std::vector<uint32_t> signatures;
  std::vector<uint32_t> ublHolders;
  std::vector<uint32_t> forNextHandler;
  XmlIndex::ScopeWalk scopes{index};
  const bool ebXml = behavior("ebXmlTransform");
  for (uint32_t e = 0; e < index.elements().size(); ++e) {
    const XmlIndex::Element& other = index.at(e);
    if (other.nsUri == dsig::nsDsig && other.localName() == "Signature") signatures.push_back(e);
    if (other.qname == "sig:UBLDocumentSignatures") ublHolders.push_back(e);
    if (!ebXml) continue;
    // The ebXML transform takes out what is addressed to the next message handler.
    scopes.enter(e);
    // The attribute is recognised by its namespace, not by a fixed prefix. One without a prefix is
    // in no namespace and does not match. namespaceOf takes no element, so enter has to come
    // before this test.
    const bool forNext = std::ranges::any_of(other.attributes, [&](const XmlIndex::Attribute& a) {
      const size_t colon = a.name.find(':');
      if (colon == std::string_view::npos || a.name.substr(colon + 1) != "actor" ||
          scopes.namespaceOf(a.name.substr(0, colon)) != soapEnvelopeUri)
        return false;
      const std::string value = decodeXmlReferences(a.raw);
      return value == ebXmlNextMshActor || value == soapNextActor;
    });
    if (forNext) forNextHandler.push_back(e);
  }

  // Everything starts as false and only the same-document branch sets a flag. References to
  // external data, an Object or the KeyInfo therefore get no transform that removes signatures.
  draft.enveloped.assign(m_references.size(), false);
  draft.withoutSignatures.assign(m_references.size(), false);
  draft.ubl.assign(m_references.size(), false);
  for (size_t i = 0; i < m_references.size(); ++i) {
    Reference& reference = m_references[i];
    LogContextExitor context{log, "buildingReference"};
    // A same-document reference to the id that KeyInfoId gives signs the KeyInfo, whichever was set first.
    const bool keyInfo = reference.external == External::None && !reference.object && !m_keyInfoId.empty() &&
                         decodeXmlReferences(reference.id) == decodeXmlReferences(m_keyInfoId);
    if (reference.external == External::None && !reference.object && !keyInfo && reference.id.empty())
      log.logInfo(reference.omitUri ? "Omitting empty URI." : "Empty URI.");
    const std::optional<HashId> hash = digestNamed(reference.digestMethod);
    if (!hash)
      return log.fail("This digest has no identifier in XML signatures.", "digestMethod",
                      reference.digestMethod);
    // SUNAT's invoices are canonicalised inclusively, whatever was asked.
    if (m_modes.inclusiveCanon && reference.external == External::None) reference.canonMethod = "C14N";
    // Parsed after the line above, which changes the stored reference itself. signedInfoXml parses
    // the same canonMethod again and so names the method that was used here.
    const CanonName canon = canonNamed(reference.canonMethod);
    Hasher hasher{*hash};
    // The canonical form goes to the hasher piece by piece and is not collected first. Each
    // reference has a hasher of its own.
    const XmlCanon::Sink sink = [&](std::string_view piece) { hasher.update(piece); };

    if (reference.external != External::None) {
      std::optional<DataBuffer> bytes;
      // The file is read now, at signing, so its content may have changed since
      // AddExternalFileRef. The other external kinds carry bytes that were taken when the
      // reference was added.
      if (reference.external == External::File) {
        bytes = FileSys::readEntireFile(reference.localPath, log);
        if (!bytes) return log.fail("The file of an external reference cannot be read.");
      } else {
        bytes = DataBuffer{reference.bytes.view()};
      }
      // External XML without a named method is digested byte for byte in the other branch, and
      // signedInfoXml then writes no canonicalization transform for it. Here comments are kept
      // when the name asks for them, unlike in same-document data.
      if (reference.external == External::Xml && (canon.exclusive || canon.inclusive)) {
        // The whole text is canonicalised: the URI names it, not an element in it.
        XmlCanon canonicaliser;
        canonicaliser.m_sortAttrsByQName = m_modes.attributeSorting;
        configure(canonicaliser, canon, reference.prefixList, canon.withComments);
        if (!canonicaliser.xmlCanonicalize(bytes->text(), {}, 0, sink, log))
          return log.fail("Failed to canonicalize the external XML.");
      } else {
        hasher.update(bytes->view());
      }
    } else if (reference.object || keyInfo) {
      static constexpr std::string_view noKeyInfo =
          "ConstructSignedInfo builds no KeyInfo, so it cannot digest a reference to the KeyInfo or into it; "
          "CreateXmlDSig and CreateXmlDSigSb sign such a reference.";
      if (keyInfo && draft.keyInfoLeftOut) return log.fail(noKeyInfo, "id", reference.id);
      // Objects and KeyInfo exist only in the assembled text, which holds the document too. An id
      // that an Object shares with an element of the document is therefore counted twice and
      // refused.
      const std::optional<uint32_t> target = innerPrepared.carrierOf(
          reference.id, *innerPrepared.index, "Did not find Object or KeyInfo Reference Id", log);
      if (!target) {
        // The id may be one of the KeyInfo that is not there.
        if (draft.keyInfoLeftOut) log.logError(noKeyInfo);
        return false;
      }
      const XmlIndex& objects = *innerPrepared.index;
      // Tests whether two ranges overlap. With start 150 and end 270, an element from 160 to 200
      // is refused, and so is one from 0 to 900 that encloses both parts; an Object that begins at
      // 270 passes. The refused text is not final yet, so a digest of it could not hold.
      if (const XmlIndex::Element& taken = objects.at(*target); taken.start < end && start < taken.end)
        return log.fail(
            "The referenced id is carried by SignedInfo or SignatureValue, or by an element that holds them.",
            "id", reference.id);
      // The element is picked by its offset, with an empty id. Its ancestors' start tags go along
      // because inclusive canonicalization takes over the namespaces that they declare.
      XmlCanon canonicaliser;
      configure(canonicaliser, canon, reference.prefixList, false);
      canonicaliser.m_sortAttrsByQName = m_modes.attributeSorting;
      canonicaliser.m_fragmentAtOffset = true;
      canonicaliser.m_prepared = true;
      canonicaliser.m_textDtd = &objects.dtd();
      canonicaliser.m_ancestorTags = objects.ancestorStarts(*target);
      // With the Base64 transform the digest covers the octets that the element's text decodes to,
      // not its markup, and the canonicaliser set up above stays unused.
      if (canon.base64) {
        const DataBuffer decoded = ContentCoding::decodeBase64(objects.textContent(*target));
        hasher.update(decoded.view());
      } else if (!canonicaliser.xmlCanonicalize(innerPrepared.text, {}, objects.at(*target).start, sink,
                                                log)) {
        return log.fail("Failed to canonicalize the object.");
      }
    } else {
      if (draft.document.empty()) return log.fail("A same-document reference needs a document.");
      uint32_t target = 0;
      bool whole = reference.id.empty();
      if (!whole) {
        const std::optional<uint32_t> carrier = draft.prepared.carrierOf(
            reference.id, *innerPrepared.index, "Did not find same-document Reference Id", log);
        if (!carrier) return false;
        target = *carrier;
      }
      // Null for the whole document, so each use of it below has to come after a test of `whole`.
      const XmlIndex::Element* element = whole ? nullptr : &index.at(target);
      // Both comparisons are strict, because an insertion at the element's start or end lies
      // outside it. For an element from 20 to 90, an insertion at 80 is inside, while one at 90,
      // directly after the element, is not, and the reference then does not hold its own
      // signature.
      const bool inside = whole || (element->start < insertAt && insertAt < element->end);
      // NoEnvelopedSignatureTransform wins when both behaviors are given. The UBL and subtract
      // choices below depend on this flag and are dropped with it.
      draft.enveloped[i] = (inside || behavior("ForceAddEnvelopedSignatureTransform")) &&
                           !behavior("NoEnvelopedSignatureTransform");

      // Signatures already in the document stay out, and an XPath transform says so. Asked for in place of
      // the enveloped-signature transform, that transform leaves out every signature.
      std::string_view text = draft.prepared.text;
      // Once something is cut, text becomes a view of this string, so it has to live until the
      // canonicaliser has run.
      std::string kept;
      // The transforms name Signature by its prefix. XPath 1.0 reads a name without a prefix as
      // being in no namespace, so with an empty m_sigPrefix such an expression would match no
      // signature and is not used.
      const bool allSignaturesOut =
          draft.enveloped[i] && !m_sigPrefix.empty() &&
          (behavior("TransformSignatureXPath") || behavior("TransformSubtractSignature"));
      draft.withoutSignatures[i] = allSignaturesOut;
      draft.ubl[i] =
          draft.enveloped[i] && !behavior("TransformSubtractSignature") && behavior("UBLDocumentSignatures");
      std::vector<std::pair<uint32_t, uint32_t>> cuts;
      const auto inScope = [&](uint32_t e) { return whole || index.contains(target, e); };
      bool ublCut = false;
      if (draft.ubl[i]) {
        // The UBL signatures element that will hold the signature leaves the digest, as the transform says;
        // without one, the first of the document.
        uint32_t holder = XmlIndex::none;
        for (const uint32_t e : ublHolders) {
          const XmlIndex::Element& other = index.at(e);
          if (!inScope(e) || e == target) continue;
          if (holder == XmlIndex::none) holder = e;
          if (other.start < insertAt && insertAt < other.end) holder = e;
        }
        if (holder != XmlIndex::none) {
          cuts.emplace_back(index.at(holder).start, index.at(holder).end);
          ublCut = true;
          log.logInfo("Removed sig:UBLDocumentSignatures from XML to digest.");
        }
        if (!ublCut) log.logError("Did not find sig:UBLDocumentSignatures to remove.");
      }
      // Existing signatures are cut by default. SignExistingSignatures, or a SAML assertion in a
      // SOAP message, keeps them in the digest, unless a transform that drops all signatures was
      // asked for. A UBL cut made above turns this step off.
      if (!ublCut && (allSignaturesOut || !(behavior("SignExistingSignatures") || m_samlInSoap)) &&
          !m_sigPrefix.empty()) {
        for (const uint32_t e : signatures) {
          const XmlIndex::Element& other = index.at(e);
          if (!inScope(e)) continue;
          // The signatures are in document order, so one nested in the signature that was cut last
          // starts before that cut ends. With a cut from 200 to 500, a signature from 300 to 400
          // inside it adds nothing.
          if (!cuts.empty() && other.start < cuts.back().second) continue;
          cuts.emplace_back(other.start, other.end);
        }
        // Makes signedInfoXml write an expression that drops existing signatures. Where none was
        // cut, this flag stays as it was, and the enveloped-signature transform, which removes
        // only the signature that holds it, can be enough.
        if (!cuts.empty()) draft.withoutSignatures[i] = true;
      }
      for (const uint32_t e : forNextHandler) {
        if (inScope(e) && e != target) cuts.emplace_back(index.at(e).start, index.at(e).end);
      }
      if (!cuts.empty()) {
        // The cuts come from several passes and may nest, so they are sorted, and from marks the
        // end of what is done. In a text of 100, cuts 10 to 50, 20 to 30 and 60 to 70 leave 0 to
        // 10, 50 to 60 and 70 to 100. Appending without the test on start would bring back parts
        // of an outer cut.
        std::ranges::sort(cuts);
        uint32_t from = 0;
        for (const auto& [start, end] : cuts) {
          if (start < from) {
            from = std::max(from, end);
            continue;
          }
          kept.append(text, from, start - from);
          from = end;
        }
        kept.append(text, from);
        text = kept;
      }
      // Cuts are made only within the referenced element, so its start, and the start tags of its
      // ancestors before it, have the same offsets in kept as in the prepared text.
      const uint32_t offset = whole ? 0 : element->start;
      XmlCanon canonicaliser;
      if (m_modes.attributeSorting) log.logInfo("Canonicalizing with the AttributeSortingBug behavior...");
      canonicaliser.m_sortAttrsByQName = m_modes.attributeSorting;
      // Comments never belong to a same-document reference of this form.
      configure(canonicaliser, canon, reference.prefixList, false);
      canonicaliser.m_fragmentAtOffset = !whole;
      canonicaliser.m_prepared = true;
      canonicaliser.m_textDtd = &index.dtd();
      if (!whole) canonicaliser.m_ancestorTags = index.ancestorStarts(target);
      if (!canonicaliser.xmlCanonicalize(text, {}, offset, sink, log))
        return log.fail("Failed to canonicalize the referenced data.");
    }
    reference.digestValue = ContentCoding::encodeBase64(hasher.finish().view());
  }
  return true;
}

// Empty when the digest is unknown or when no entry joins key type, hash and padding;
// createXmlDSig then fails before it builds anything. A private key goes before an HMAC key, the
// same choice that sign makes. With no key and no usable certificate the kind stays HMAC.
std::string_view ClsXmlDSigGen::signatureMethodUri() const {
  const std::optional<HashId> named = digestNamed(m_signedInfoDigest);
  if (!named) return {};
  const HashId hash = *named;
  SigKeyType kind = SigKeyType::Hmac;
  // The key that signs, or without one the certificate's, which tells ConstructSignedInfo what it will be.
  std::optional<_qvPublicKey> certKey;
  if (!m_privateKey && m_hmacKey.empty() && m_cert) {
    LogNull quiet;
    certKey = m_cert->getCertPublicKey(quiet);
  }
  if (const _qvPublicKey* key = m_privateKey ? &*m_privateKey : certKey ? &*certKey : nullptr) {
    kind = key->isDsa() ? SigKeyType::Dsa : key->isEcc() ? SigKeyType::Ecdsa : SigKeyType::Rsa;
  }
  // PSS counts for RSA only, so SigningAlg has no influence on the identifier written for a DSA,
  // elliptic-curve or HMAC key.
  const bool pss = kind == SigKeyType::Rsa && containsIgnoreCase(m_signingAlg, "PSS");
  for (const DsigSignatureAlgorithm& algorithm : signatureAlgorithms) {
    if (algorithm.keyType == kind && algorithm.hash == hash && algorithm.pss == pss) return algorithm.uri;
  }
  return {};
}

// Writes the SignedInfo that is signed, from the digests and flags that digestReferences left.
// Line ends and blanks inside the element are signed with it, so the text must not be reformatted
// afterwards. The nl(1) before the start tag and the one after the end tag lie outside the
// element.
std::string ClsXmlDSigGen::signedInfoXml(const Draft& draft) const {
  const std::string prefix = m_sigPrefix.empty() ? "" : m_sigPrefix + ":";
  std::string out = nl(1) + "<" + element("SignedInfo");
  // A compact signature declares its prefix again here.
  if (m_modes.compact && !m_sigPrefix.empty() && !m_prefixDeclared)
    out += attribute("xmlns:" + m_sigPrefix, m_sigUri);
  if (!m_signedInfoId.empty()) out += attribute("Id", m_signedInfoId);
  out += ">";
  const CanonName canon = canonNamed(m_signedInfoCanon);
  // The element declares its own prefix, so m_incPrefix needs no declaration further up. The
  // callers leave the element out for an empty list, whereas "_EMPTY_" writes it with an empty
  // PrefixList.
  const auto inclusiveNamespaces = [&](std::string_view list) {
    const std::string name =
        m_incPrefix.empty() ? "InclusiveNamespaces" : m_incPrefix + ":InclusiveNamespaces";
    const std::string declaration = m_incPrefix.empty() ? "xmlns" : "xmlns:" + m_incPrefix;
    return "<" + name + attribute(declaration, m_incUri) +
           attribute("PrefixList", list == "_EMPTY_" ? "" : list) + "/>";
  };
  out += nl(2) + "<" + element("CanonicalizationMethod") + attribute("Algorithm", canonUri(canon));
  if (canon.exclusive && !m_signedInfoPrefixList.empty()) {
    out += ">" + inclusiveNamespaces(m_signedInfoPrefixList) + "</" + element("CanonicalizationMethod") + ">";
  } else {
    out += closeEmpty("CanonicalizationMethod");
  }
  out += nl(2) + "<" + element("SignatureMethod") + attribute("Algorithm", signatureMethodUri()) +
         closeEmpty("SignatureMethod");

  for (size_t i = 0; i < m_references.size(); ++i) {
    const Reference& reference = m_references[i];
    out += nl(2) + "<" + element("Reference");
    if (!reference.refId.empty()) out += attribute("Id", reference.refId);
    if (!reference.type.empty() || behavior("EmptyTypeAttrs")) out += attribute("Type", reference.type);
    if (reference.external != External::None) {
      out += attribute("URI", reference.uri);
    } else if (reference.omitUri) {
      // Without a URI the reference is to the whole document.
    } else {
      out += attribute("URI", reference.id.empty() ? std::string{} : "#" + reference.id);
    }
    out += ">";

    const CanonName canon = canonNamed(reference.canonMethod);
    std::string transforms;
    // At most one of these four branches is written, the special requests before the plain
    // enveloped-signature transform. They come ahead of canonicalization because a verifier
    // applies transforms in the order written, and the enveloped-signature transform works on the
    // nodes of the document that holds the signature, not on canonical octets.
    const bool ubl = i < draft.ubl.size() && draft.ubl[i] && !behavior("TransformSignatureXPath");
    if (ubl) {
      transforms += nl(4) + "<" + element("Transform") + attribute("Algorithm", xpathUri) + "><" +
                    element("XPath") +
                    ">count(ancestor-or-self::sig:UBLDocumentSignatures | "
                    "here()/ancestor::sig:UBLDocumentSignatures[1]) &gt; "
                    "count(ancestor-or-self::sig:UBLDocumentSignatures)</" +
                    element("XPath") + "></" + element("Transform") + ">";
    } else if (i < draft.withoutSignatures.size() && draft.withoutSignatures[i] && draft.enveloped[i] &&
               behavior("TransformSubtractSignature") && !behavior("TransformSignatureXPath")) {
      transforms += nl(4) + "<" + element("Transform") + attribute("Algorithm", xpathFilter2Uri) +
                    "><dsig-xpath:XPath" + attribute("xmlns:dsig-xpath", xpathFilter2Uri) +
                    attribute("Filter", "subtract") + ">/descendant::" + prefix +
                    "Signature</dsig-xpath:XPath></" + element("Transform") + ">";
    } else if (i < draft.withoutSignatures.size() && draft.withoutSignatures[i]) {
      // withoutSignatures is set only where m_sigPrefix is not empty, so the expression always has
      // a prefix to name Signature with. It is bound by the declaration on Signature or, where
      // that one is omitted, by the root's.
      transforms += nl(4) + "<" + element("Transform") + attribute("Algorithm", xpathUri) + "><" +
                    element("XPath") + ">not(ancestor-or-self::" + prefix + "Signature)</" +
                    element("XPath") + "></" + element("Transform") + ">";
    } else if (i < draft.enveloped.size() && draft.enveloped[i]) {
      transforms +=
          nl(4) + "<" + element("Transform") + attribute("Algorithm", envelopedUri) + closeEmpty("Transform");
    }
    if (reference.external == External::None && behavior("ebXmlTransform")) {
      transforms += nl(4) + "<" + element("Transform") + attribute("Algorithm", xpathUri) + ">" + nl(5) +
                    "<" + element("XPath") + attribute("xmlns:SOAP-ENV", soapEnvelopeUri) +
                    ">not(ancestor-or-self::node()[@SOAP-ENV:actor=\"" + std::string{ebXmlNextMshActor} +
                    "\"] | ancestor-or-self::node()[@SOAP-ENV:actor=\"" + std::string{soapNextActor} +
                    "\"])" + nl(4) + "</" + element("XPath") + "></" + element("Transform") + ">";
    }
    if (canon.base64)
      transforms += nl(4) + "<" + element("Transform") + attribute("Algorithm", base64Uri) + "/>";
    if (reference.external == External::None || reference.external == External::Xml) {
      if (canon.exclusive || canon.inclusive) {
        // Same-document data is digested without comments, which the identifier then says.
        CanonName written = canon;
        if (reference.external == External::None) written.withComments = false;
        transforms += nl(4) + "<" + element("Transform") + attribute("Algorithm", canonUri(written));
        if (canon.exclusive && !reference.prefixList.empty()) {
          transforms += ">" + inclusiveNamespaces(reference.prefixList) + "</" + element("Transform") + ">";
        } else {
          transforms += closeEmpty("Transform");
        }
      }
    }
    // XMLDSig wants at least one Transform inside Transforms, so the wrapper is written only when
    // there is something to put in it.
    if (!transforms.empty())
      out +=
          nl(3) + "<" + element("Transforms") + ">" + transforms + nl(3) + "</" + element("Transforms") + ">";
    // An unknown digest name has already stopped the signing in digestReferences, so the fallback
    // to SHA-1 does not come into play when createXmlDSig calls this.
    out += nl(3) + "<" + element("DigestMethod") +
           attribute("Algorithm", digestUri(digestNamed(reference.digestMethod).value_or(HashId::Sha1))) +
           closeEmpty("DigestMethod");
    out += nl(3) + "<" + element("DigestValue") + ">" + reference.digestValue + "</" +
           element("DigestValue") + ">";
    out += nl(2) + "</" + element("Reference") + ">";
  }
  // The SignatureValue that follows starts a line of its own.
  out += nl(1) + "</" + element("SignedInfo") + ">" + nl(1);
  return out;
}

namespace {

// SignedInfo's digest signed with the key: PKCS #1 v1.5 or PSS for RSA, r and s of the size of q for DSA, and
// of the curve for ECDSA.
std::optional<DataBuffer> signDigest(const _qvPublicKey& key, HashId hash, ByteView digest, bool pss,
                                     LogBase& log) {
  if (const rsa_key* rsa = key.getRsaKey()) {
    // Both paddings depend on the hash: PKCS #1 v1.5 puts its identifier into the signed block and
    // PSS hashes with it. `hash` must therefore be the one that produced `digest`.
    return Rsa2::padAndSignHash(
        digest, pss ? RsaSignaturePadding::pss(hash) : RsaSignaturePadding::pkcs1(hash), *rsa, log);
  }
  if (const _qvEccKey* ecc = key.getEccKey()) {
    // XMLDSig takes r and s side by side as plain octets, not in the DER structure that
    // certificates use, hence the raw form here and for DSA.
    auto value = ecc->eccSignHash(digest, SignatureForm::Raw, log);
    return value ? value : log.fail("Unable to create ECDSA signature.");
  }
  if (const dsa_key* dsa = key.getDsaKey()) {
    auto value = _qvDsa::signHash(digest, SignatureForm::Raw, *dsa, log);
    return value ? value : log.fail("Unable to create DSA signature.");
  }
  return log.fail("The private key cannot make XML signatures.");
}

}  // namespace

// Whether the signature is to be made with the certificate's key, kept in its container.
bool ClsXmlDSigGen::signsWithStoredKey(LogBase& log) const {
  // A key given directly goes first, be it private or HMAC. The questions to the certificate go to
  // a null log, since a certificate without a private key is an ordinary answer here, not an
  // error.
  if (m_privateKey || !m_hmacKey.empty() || !m_cert) return false;
  LogNull quiet{log};
  return m_cert->hasPrivateKey(quiet) && m_cert->privateKeyNotExportable(quiet);
}

// Takes the canonical SignedInfo and returns the raw signature octets, which createXmlDSig encodes
// as base64. The certificate's stored key is used only when no other key is set, and the HMAC key
// only when there is no private key.
std::optional<DataBuffer> ClsXmlDSigGen::sign(std::string_view canonical, LogBase& log) const {
  const std::optional<HashId> hash = digestNamed(m_signedInfoDigest);
  if (!hash)
    return log.fail("This digest has no identifier in XML signatures.", "SignedInfoDigestMethod",
                    m_signedInfoDigest);
  const bool pss = containsIgnoreCase(m_signingAlg, "PSS");
  const Digest digest = Hasher{*hash}.update(canonical).finish();
  if (signsWithStoredKey(log)) {
    log.logInfo("Using MS CNG to sign...");
    log.logData("signingCertDN", m_cert->subject().toDnString());
    const std::shared_ptr<const _qvPublicKey> stored = m_cert->getKeyForUse(log);
    std::optional<DataBuffer> value =
        stored ? signDigest(*stored, *hash, digest.view(), pss, log) : std::optional<DataBuffer>{};
    if (!value) return log.fail("Failed to sign using CNG/Crypto API.");
    // The stored key is checked against the certificate by verifying what it made.
    LogContextExitor context{log, "immediateVerifyWithCert"};
    const std::optional<_qvPublicKey> certKey = m_cert->getCertPublicKey(log);
    if (!certKey) {
      log.logError("Unable to get public key from certificate.");
      return value;
    }
    if (!stored->isRsa()) return value;
    const rsa_key* rsa = certKey->getRsaKey();
    if (!rsa) return log.fail("Could not get RSA public key.");
    LogNull quiet;
    // The padding has to be built just as signDigest built it, or a good signature would be
    // refused here.
    const SignatureCheck check = Rsa2::verifyHash(
        value->view(), digest.view(),
        pss ? RsaSignaturePadding::pss(*hash) : RsaSignaturePadding::pkcs1(*hash), *rsa, quiet);
    if (check != SignatureCheck::Valid)
      return log.fail(
          "The RSA signature was not valid.  It was likely signed with a private key NOT matching the "
          "certificate's public key.");
    log.logInfo("The immediate RSA signature validation using the certificate's public key succeeded.");
    return value;
  }
  if (!m_privateKey) {
    if (m_hmacKey.empty()) return log.fail("No private key or HMAC key is set.");
    // The MAC is taken over the canonical text itself, not over the digest computed above, because
    // HMAC does its own hashing of the message.
    const Digest mac = Hmac{*hash, m_hmacKey.view()}.update(canonical).finish();
    return DataBuffer{mac.view()};
  }
  // The certificate may come from SetX509Cert and the key from SetPrivateKey, so they need not
  // belong together. A signature whose KeyInfo shows another key's certificate could not be
  // verified with it, hence the refusal. HMAC signatures have returned before this point and are
  // not compared with a certificate.
  if (m_cert) {
    log.logData("signingCertDN", m_cert->subject().toDnString());
    const std::optional<_qvPublicKey> certKey = m_cert->getCertPublicKey(log);
    LogNull quiet;
    if (!certKey || !m_privateKey->matchesPubKey(*certKey, quiet))
      return log.fail("Trying to sign with a private key that does not match the certificate.");
  }
  return signDigest(*m_privateKey, *hash, digest.view(), pss, log);
}

std::string ClsXmlDSigGen::nl(int level) const {
  // With m_indent and m_crlf set, level 2 gives CR LF and four blanks. createXmlDSig settles both
  // flags before the first element is written, so all pieces of one signature use the same line
  // ends.
  if (!m_indent) return {};
  return std::string{m_crlf ? "\r\n" : "\n"}.append(static_cast<size_t>(2 * level), ' ');
}

// The families of documents whose signatures are written in a way of their own; the first that the
// document belongs to decides.
void ClsXmlDSigGen::detectDocumentFamily(std::string_view document, LogBase& log) {
  if (isDocumentOf(document, DocumentFamily::TaxInvoice)) {
    log.logInfo("This is a signature for the tax authority's electronic invoices.");
    m_modes.taxTime = true;
    m_modes.dnStyle = DnStyle::BareOids;
  } else if (isDocumentOf(document, DocumentFamily::EHealth)) {
    log.logInfo("This is a signature for the health-information authority.");
    // certOrder keeps the parts of a name in the certificate's order, in dnText and in the XAdES
    // properties alike. Documents of the reversed kind stay with the default, the last part first.
    if (!isDocumentOf(document, DocumentFamily::EHealthReversedNames)) m_modes.certOrder = true;
    m_modes.attributeSorting = true;
    m_modes.localTime = true;
    m_modes.dnStyle = DnStyle::PrefixedOids;
  } else if (isDocumentOf(document, DocumentFamily::SunatUbl)) {
    log.logInfo("This is a signature for sunat/ubl:peru");
    m_modes.inclusiveCanon = true;
    m_modes.dnStyle = DnStyle::ShortTitle;
  } else if (isDocumentOf(document, DocumentFamily::FinanceMinistry) ||
             isDocumentOf(document, DocumentFamily::DocumentRepository)) {
    log.logInfo("This is a signature for the finance ministry or the document repository.");
    m_modes.upperHex = true;
    m_modes.attributeSorting = true;
    // createXmlDSig reads the IssuerSerialHex behaviors before it calls this method, so these
    // assignments have the last word: for this family the serial number is not put in hexadecimal
    // form on account of those behaviors.
    m_modes.serialHex = false;
    m_modes.serialUpper = true;
  }
  // Stands outside the chain above, so it adds attribute sorting to whatever the matching family
  // has set.
  if (isDocumentOf(document, DocumentFamily::EGovernment)) {
    log.logInfo("Will duplicate the XML canonicalization attribute sorting bug...");
    m_modes.attributeSorting = true;
  }
}

// The one path behind CreateXmlDSig, CreateXmlDSigSb and ConstructSignedInfo. It settles the
// modes, locates the insertion point, builds KeyInfo and Objects, digests the references, writes
// SignedInfo, canonicalizes it where it stands and signs the result. Each step reads what earlier
// ones stored, so their order is fixed. `out` is set on success only; with signedInfoOnly it
// receives the canonical SignedInfo and no key is needed. Modes, object contents and digests stay
// changed in this object.
bool ClsXmlDSigGen::createXmlDSig(std::string_view document, bool signedInfoOnly, std::string& out,
                                  LogBase& log) {
  document = xmlStringDocument(document);
  if (!signedInfoOnly && !m_privateKey && m_hmacKey.empty() && !signsWithStoredKey(log)) {
    log.logError("No signature was created because no certificate, private key, or HMAC key was provided.");
    log.logError("If your application called SetX509Cert, make sure it returned a success status.");
    return log.fail(
        "Make sure all previous calls to Quorvan methods involving private keys, certificates, etc, returned "
        "successful.");
  }
  if (m_references.empty()) return log.fail("No references were added.");
  if (!digestNamed(m_signedInfoDigest))
    return log.fail("This digest has no identifier in XML signatures.", "SignedInfoDigestMethod",
                    m_signedInfoDigest);
  if (signatureMethodUri().empty())
    return log.fail("This digest has no identifier for the key.", "SignedInfoDigestMethod",
                    m_signedInfoDigest);

  // Signatures inside a SAML assertion in a SOAP message belong to what is signed.
  m_samlInSoap = document.find("SAML") != std::string_view::npos &&
                 document.find("Assertion") != std::string_view::npos &&
                 document.find("schemas.xmlsoap.org") != std::string_view::npos;
  // The longer keyword has to be tested first, as it contains the shorter one; the other way
  // round, lower case could never be chosen.
  if (behavior("IssuerSerialHexLower")) {
    m_modes.serialHex = true;
    m_modes.serialUpper = false;
  } else if (behavior("IssuerSerialHex")) {
    m_modes.serialHex = m_modes.serialUpper = true;
  }
  if (behavior("AttributeSortingBug")) m_modes.attributeSorting = true;
  detectDocumentFamily(document, log);
  if (behavior("DnReverseOrder")) m_modes.certOrder = true;
  // Overwrites the stored property, so that the identifier in signedInfoXml and the
  // canonicalization below agree. The caller reads C14N back from SignedInfoCanonAlg afterwards.
  if (m_modes.inclusiveCanon) m_signedInfoCanon = "C14N";
  m_indent = behavior("IndentedSignature");

  // The document is XML text, never the name of a file.
  if (!isWhitespaceOnly(document) && document.find('<') == std::string_view::npos)
    return log.fail("The document to sign is not XML.");
  if (!isWhitespaceOnly(document) && !checkXmlStringAsBytes(document, log))
    return log.fail("The document to sign is not well-formed.");
  // document and the draft become views of this string, so it is declared ahead of the draft and
  // must not change once the document has been indexed.
  std::string compacted;
  if (behavior("CompactSignedXml") && !isWhitespaceOnly(document)) {
    // CompactSignedXml overrides IndentedSignature. The document is made compact before it is
    // indexed, so all offsets and digests refer to the compact text.
    m_indent = false;
    std::optional<std::string> compact =
        compactXml(document, document.find("<?xml") != std::string_view::npos);
    if (!compact)
      return log.fail(
          "The document cannot be made compact: it is not well-formed, or it mixes text with elements or has "
          "comments or processing instructions inside them.");
    compacted = std::move(*compact);
    document = compacted;
  }
  // The signature follows the line ends of the document. One CR LF anywhere, or no line end at
  // all, gives CR LF; LF is used only where each line end is a bare LF. A document on a single
  // line thus gets CR LF.
  m_crlf = document.find("\r\n") != std::string_view::npos || document.find('\n') == std::string_view::npos;

  XadesInputs xades;
  if (m_cert) xades.chain = m_chain.empty() ? CertList{m_cert} : m_chain;
  // The clock is read once, so all objects of this signature are given the same time.
  xades.unixTime = QuorvanSysTime::getCurrentGmt().toUnixTime64();
  xades.keepSigningTime = behavior("KeepSigningTime");
  xades.milliseconds = m_modes.taxTime || behavior("FullLocalSigningTime");
  xades.localTime = xades.milliseconds || m_modes.localTime || behavior("LocalSigningTime");
  xades.serialHex = m_modes.serialHex;
  xades.serialLower = !m_modes.serialUpper;
  xades.dnReversed = !m_modes.certOrder && !m_modes.compact;
  xades.dnStyle = m_modes.dnStyle;
  // The keyword is 18 characters long, so the number starts right behind it:
  // "SigningTimeAdjust-300" gives 300. Reading stops at the first character that is not a digit,
  // such as the comma before another keyword. A missing number gives 0, and a negative one is
  // raised to 0.
  if (const size_t at = m_behaviors.find("SigningTimeAdjust-"); at != std::string::npos)
    xades.adjustSeconds = std::max<int64_t>(0, std::atoll(m_behaviors.c_str() + at + 18));
  const bool compactObjects = m_modes.compact || behavior("CompactSignedXml");
  for (Object& object : m_objects) {
    // Changes the stored content in place. It has to happen before the contents are copied into
    // the draft and digested, because the values filled in are part of what the references sign.
    if (!xadesSubstitute(object.content, xades, log)) return false;
    // Objects that are not XML, or that the compact form would change, stay as given.
    if (compactObjects && trimmedLeft(object.content).starts_with('<')) {
      if (auto compact = compactXml(object.content, false)) object.content = std::move(*compact);
    }
  }

  Draft draft;
  draft.document = document;
  if (!isWhitespaceOnly(document)) {
    if (!draft.index.load(document, log)) return log.fail("The document to sign is not well-formed.");
    bool expand = false;
    std::string tag;
    uint32_t offset = 0;
    if (!locateInsertion(draft.index, offset, expand, tag, draft.context, log)) return false;
    // Starts out equal to offset and is then moved by prepare together with the text. With ten CR
    // LF line ends before offset 500, and no other change, it becomes 490. offset itself keeps its
    // place in the document as written, which is where before and after are cut.
    draft.preparedInsertAt = offset;
    if (!draft.prepared.prepare(document, draft.index, {&draft.preparedInsertAt}, log))
      return log.fail("The document to sign is not well-formed.");
    draft.before = document.substr(0, offset);
    draft.after = document.substr(offset);
    if (expand) {
      // An empty-element tag becomes a start tag and an end tag, with the signature between them.
      draft.before += ">";
      // offset stands just before the "/>" of the tag, so after begins with these two characters,
      // and they are dropped here.
      draft.after = "</" + tag + ">" + draft.after.substr(2);
    }
  } else {
    // A document that is only the signature.
    draft.document = {};
    draft.before = std::string{"<?xml version=\"1.0\" encoding=\"UTF-8\"?>"} + (m_crlf ? "\r\n" : "\n");
  }

  draft.open = "<" + element("Signature");
  // The prefix is not declared again where the root already declares it, when so asked.
  m_prefixDeclared = behavior("OmitAlreadyDefinedSigNamespace") && !m_sigPrefix.empty() &&
                     !draft.index.elements().empty() && draft.index.at(0).hasAttr("xmlns:" + m_sigPrefix);
  if (!m_prefixDeclared)
    draft.open += attribute(m_sigPrefix.empty() ? "xmlns" : "xmlns:" + m_sigPrefix, m_sigUri);
  // These declarations must be in place before anything is digested. Inclusive canonicalization
  // carries them into SignedInfo and the Objects, so one added later would change text that is
  // already digested.
  for (const auto& [prefix, uri] : m_namespaces)
    draft.open += attribute(prefix.empty() ? "xmlns" : "xmlns:" + prefix, uri);
  if (!m_sigId.empty()) draft.open += attribute("Id", m_sigId);
  draft.open += ">";
  draft.close =
      (m_indent ? std::string{m_crlf ? "\r\n" : "\n"} : std::string{}) + "</" + element("Signature") + ">";
  // SignedInfo alone needs no key, and so no KeyInfo.
  if (!signedInfoOnly) {
    const std::optional<std::string> keyInfo = keyInfoXml(log);
    if (!keyInfo) return log.fail("Failed to build KeyInfo.");
    draft.keyInfo = *keyInfo;
  } else {
    const std::string_view type = trimmed(m_keyInfoType);
    // Lets digestReferences explain that the KeyInfo was not built when a reference points at it
    // or into it, where otherwise the id would merely be reported as not found.
    draft.keyInfoLeftOut = !type.empty() && !equalsIgnoreCase(type, "None");
  }
  for (const Object& object : m_objects) {
    draft.objects += nl(1) + "<" + element("Object");
    if (!object.id.empty()) {
      // An object of the document repository declares the signature's namespace again.
      if (isDocumentOf(object.content, DocumentFamily::RepositoryObject)) {
        // Switched on before digestReferences and signedInfoXml run, since in compact mode both
        // write a declaration of the signature's prefix on SignedInfo.
        m_modes.compact = true;
        if (m_sigPrefix == "ds") draft.objects += attribute("xmlns:ds", dsig::nsDsig);
      }
      draft.objects += attribute("Id", object.id);
    }
    if (!object.mimeType.empty()) draft.objects += attribute("MimeType", object.mimeType);
    if (!object.encoding.empty()) draft.objects += attribute("Encoding", object.encoding);
    draft.objects += ">";
    if (trimmedLeft(object.content).starts_with('<')) draft.objects += nl(2);
    // The content is not escaped, so that XML stays XML. Content that breaks the markup fails when
    // digestReferences loads the assembled signature.
    draft.objects += object.content + "</" + element("Object") + ">";
  }

  if (!digestReferences(draft, log)) return false;
  const std::string signedInfo = signedInfoXml(draft);
  const std::string valueOpen = signatureValueOpen();
  const std::string valueClose = "</" + element("SignatureValue") + ">";
  // SignatureValue is still empty here. It comes after SignedInfo, so filling it in later moves
  // nothing that has been canonicalized.
  std::string signedText = draft.assemble(signedInfo, valueOpen + valueClose);

  XmlCanon canon;
  canon.m_sortAttrsByQName = m_modes.attributeSorting;
  const CanonName name = canonNamed(m_signedInfoCanon);
  configure(canon, name, m_signedInfoPrefixList, name.withComments);
  canon.m_keepOuterPIs = false;
  canon.m_fragmentAtOffset = true;
  canon.m_ancestorTags = draft.context;
  // The offsets in context lie before the insertion point and so hold in the assembled text as
  // well. The start tag of Signature is added last, as the innermost ancestor. A verifier reads
  // SignedInfo within these elements, so the namespaces that they declare have to be known when it
  // is canonicalized.
  canon.m_ancestorTags->push_back(static_cast<uint32_t>(draft.before.size()));
  std::string canonical;
  // signedInfo may begin with a line end and blanks, so its first '<' is looked up. With 200
  // characters in before, 60 in open, and CR LF with two blanks in front of the tag, the offset is
  // 264.
  const uint32_t signedInfoAt =
      static_cast<uint32_t>(draft.before.size() + draft.open.size() + signedInfo.find('<'));
  if (!canon.xmlCanonicalize(signedText, {}, signedInfoAt, canonical, log))
    return log.fail("Failed to canonicalize SignedInfo.");
  if (signedInfoOnly) {
    out = std::move(canonical);
    return true;
  }

  const std::optional<DataBuffer> value = sign(canonical, log);
  if (!value) return false;
  // Joins the same pieces as signedText, now with the value. SignedInfo must be reused and not
  // built again: any difference from the canonicalized text would make the signature fail to
  // verify.
  out = draft.assemble(signedInfo, valueOpen + ContentCoding::encodeBase64(value->view()) + valueClose);
  return true;
}

}  // namespace quorvan
