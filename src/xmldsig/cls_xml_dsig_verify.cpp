// Checking reference digests and the signature value (XMLDSig sections 3.2 and 4.4.3).

#include <algorithm>
#include <utility>

#include "core/ascii.h"
#include "core/split.h"
#include "core/url_object.h"
#include "crypto/hash/hasher.h"
#include "crypto/hash/hmac.h"
#include "crypto/pubkey/dsa.h"
#include "crypto/pubkey/ecc_key.h"
#include "crypto/pubkey/rsa.h"
#include "docmodel/xml/xml_syntax.h"
#include "files/fs/file_path.h"
#include "files/fs/file_sys.h"
#include "files/io/file_source.h"
#include "files/io/io_params.h"
#include "pki/asn1/asn_reader.h"
#include "pki/x509/cert_tests.h"
#include "runtime/method_frame.h"
#include "text/codecs/content_coding.h"
#include "xmldsig/cls_xml_dsig.h"
#include "xmldsig/dsig_algorithms.h"
#include "xmldsig/xml_canon.h"

namespace quorvan {

namespace {

constexpr std::string_view excC14nNamespace = "http://www.w3.org/2001/10/xml-exc-c14n#";
constexpr std::string_view filter2Namespace = "http://www.w3.org/2002/06/xmldsig-filter2";

// Strict Base64: what the encoder writes for some bytes, white space aside; "AAAA==junk" is no value.
std::optional<DataBuffer> decodeBase64Strict(std::string_view text) {
  return ContentCoding::decodeBase64Exact(text);
}

struct CanonChoice {
  CanonMethod method = CanonMethod::C14N;
  bool withComments = false;
  std::vector<std::string> prefixes;
};

// Null when the identifier names no canonicalisation.
std::optional<CanonChoice> canonChoice(std::string_view algorithm) {
  algorithm = trimmed(algorithm);
  if (algorithm == c14nUri || algorithm == c14n11Uri) return CanonChoice{};
  if (algorithm == c14nCommentsUri || algorithm == c14n11CommentsUri)
    return CanonChoice{CanonMethod::C14N, true};
  if (algorithm == excC14nUri) return CanonChoice{CanonMethod::ExclC14N, false};
  if (algorithm == excC14nCommentsUri) return CanonChoice{CanonMethod::ExclC14N, true};
  return std::nullopt;
}

bool readPrefixList(const XmlIndex& index, uint32_t parent, CanonChoice& choice, LogBase& log) {
  const uint32_t list = index.firstChild(parent, excC14nNamespace, "InclusiveNamespaces");
  if (list == XmlIndex::none) return true;
  const std::optional<std::string> prefixes = index.value(list, "PrefixList", log);
  if (!prefixes) return log.fail("The PrefixList cannot be read.");
  for (const std::string_view prefix : split(*prefixes, ' ')) {
    if (!prefix.empty()) choice.prefixes.emplace_back(prefix);
  }
  return true;
}

void configure(XmlCanon& canon, const CanonChoice& choice) {
  canon.m_canonMethod = choice.method;
  canon.m_withComments = choice.withComments;
  canon.m_inclusivePrefixes = choice.prefixes;
}

// The id that a same-document URI names, and whether comments belong to it (XMLDSig section 4.4.3.3).
struct SameDocumentUri {
  bool whole = false;
  std::string id;
  bool keepsComments = false;
};

std::optional<SameDocumentUri> parseSameDocumentUri(std::string_view uri) {
  if (uri.empty()) return SameDocumentUri{true};
  if (!uri.starts_with('#')) return std::nullopt;
  uri.remove_prefix(1);
  if (uri == "xpointer(/)") return SameDocumentUri{true, {}, true};
  if (uri.starts_with("xpointer(id(") && uri.ends_with("))") && uri.size() > 16) {
    std::string_view quoted = uri.substr(12, uri.size() - 14);
    if (quoted.size() >= 2 && (quoted.front() == '\'' || quoted.front() == '"') &&
        quoted.back() == quoted.front())
      return SameDocumentUri{false, std::string{quoted.substr(1, quoted.size() - 2)}, true};
    return std::nullopt;
  }
  return SameDocumentUri{false, std::string{uri}, false};
}

struct Transform {
  std::string algorithm;
  uint32_t element;
};

// The match keys of a name written as text, in the text's order and the other way round: XML signatures
// write the last RDN first, some signers the first. None for a text that is not a name. Blanks around the
// text are not trimmed here, since a backslash may escape the last.
std::vector<std::string> matchKeysOf(std::string_view text) {
  const std::optional<DistinguishedName> name = DistinguishedName::parseText(text);
  if (!name) return {};
  return {name->matchKey(), name->reversed().matchKey()};
}

bool isAmong(const std::vector<std::string>& keys, const std::string& key) {
  return std::ranges::find(keys, key) != keys.end();
}

}  // namespace

std::optional<ClsXmlDSig::ExternalData> ClsXmlDSig::externalSource(std::string_view uri, int index,
                                                                   LogBase& log) {
  if (ExternalData* given = externalData(index, false)) {
    if (!given->data.empty()) return ExternalData{DataBuffer{given->data.view()}, {}};
    if (!given->path.empty()) return ExternalData{{}, given->path};
  }
  // A relative URI names a file in one of the directories; one that climbs out of them is not there.
  for (const std::string_view dir : split(m_externalRefDirs, ';')) {
    if (trimmed(dir).empty()) continue;
    LogNull quiet;
    const auto path = _qvFilePath::checkedJoin(trimmed(dir), uri, quiet);
    if (!path || !FileSys::fileExists(*path)) continue;
    log.logData("usingFile", *path);
    return ExternalData{{}, *path};
  }
  log.logError("No external data defined for this reference.");
  log.logInfo(
      "Hint 1: Set the IgnoreExternalRefs property to verify without checking digests for external file "
      "references.");
  log.logInfo(
      "Hint 2: Set the ExternalRefDirs property to specify a set of directories to look for the referenced "
      "file.");
  return std::nullopt;
}

bool ClsXmlDSig::verifyReferenceOnce(uint32_t reference, int index, bool& missingExternal,
                                     bool removeFollowing, LogBase& log) {
  LogContextExitor context{log, "verifyReferenceDigest_inner"};
  m_refFailReason = RefFail::Other;
  // What decides the data and its digest is read as the signed SignedInfo holds it.
  const std::optional<std::string> uriValue = m_index.value(reference, "URI", log);
  if (!uriValue) return log.fail("The Reference's URI cannot be read.");
  const std::string& uri = *uriValue;
  log.logData("URI", withAuthorityPasswordMasked(uri));

  const uint32_t digestMethod = m_index.firstChild(reference, dsig::nsDsig, "DigestMethod");
  const uint32_t digestValue = m_index.firstChild(reference, dsig::nsDsig, "DigestValue");
  if (digestMethod == XmlIndex::none || digestValue == XmlIndex::none)
    return log.fail("The Reference lacks its DigestMethod or DigestValue.");
  const std::optional<std::string> digestUri = m_index.value(digestMethod, "Algorithm", log);
  if (!digestUri) return log.fail("The DigestMethod cannot be read.");
  const std::optional<HashId> digestHash = referenceDigest(*digestUri);
  if (!digestHash) return log.fail("Unsupported digest algorithm.", "algorithm", *digestUri);
  const HashId hash = *digestHash;
  const std::optional<DataBuffer> stored = decodeBase64Strict(m_index.textContent(digestValue));
  if (!stored) return log.fail("The DigestValue is not Base64.");

  std::vector<Transform> transforms;
  if (const uint32_t list = m_index.firstChild(reference, dsig::nsDsig, "Transforms");
      list != XmlIndex::none) {
    for (const uint32_t transform : m_index.children(list, dsig::nsDsig, "Transform")) {
      std::optional<std::string> algorithm = m_index.value(transform, "Algorithm", log);
      if (!algorithm) return log.fail("A Transform's Algorithm cannot be read.");
      transforms.push_back({std::move(*algorithm), transform});
    }
  }

  // What the transforms ask for. Of the elements that transforms take out, the first kind asked for is
  // taken: every signature, the enveloped one, or the UBL element that holds it.
  std::optional<CanonChoice> canon;
  bool enveloped = false;
  bool firstIsEnveloped = false;
  bool withoutSignatures = false;
  bool ublSignatures = false;
  bool ublExtensions = false;
  bool base64 = false;
  std::vector<std::string_view> ebXmlActors;
  for (const Transform& transform : transforms) {
    const std::string_view algorithm = trimmed(transform.algorithm);
    if (auto choice = canonChoice(algorithm)) {
      if (choice->method == CanonMethod::ExclC14N &&
          !readPrefixList(m_index, transform.element, *choice, log))
        return false;
      canon = std::move(choice);
    } else if (algorithm == envelopedUri) {
      firstIsEnveloped = firstIsEnveloped || (!enveloped && &transform == &transforms.front());
      enveloped = true;
    } else if (algorithm == base64Uri) {
      log.logInfo("Found base64 transform...");
      base64 = true;
    } else if (algorithm == xpathUri) {
      const uint32_t xpath = m_index.firstChild(transform.element, dsig::nsDsig, "XPath");
      const std::string expression = xpath == XmlIndex::none ? std::string{} : m_index.textContent(xpath);
      if (expression.find("not(ancestor-or-self::") != std::string::npos &&
          expression.find("Signature") != std::string::npos) {
        withoutSignatures = true;
      } else if (expression.find("ancestor-or-self::sig:UBLDocumentSignatures") != std::string::npos) {
        ublSignatures = true;
      } else if (expression.find("@SOAP-ENV:actor") != std::string::npos &&
                 (expression.find(ebXmlNextMshActor) != std::string::npos ||
                  expression.find(soapNextActor) != std::string::npos)) {
        // ebXML messaging: what is addressed to the next handler goes.
        for (const std::string_view actor : {ebXmlNextMshActor, soapNextActor}) {
          if (expression.find(actor) != std::string::npos) ebXmlActors.push_back(actor);
        }
      } else {
        return log.fail("This XPath transform is not supported.", "xpath", expression);
      }
    } else if (algorithm == xpathFilter2Uri) {
      const std::vector<uint32_t> xpaths = m_index.children(transform.element, filter2Namespace, "XPath");
      const auto expression = [&](size_t i) {
        return i < xpaths.size() ? m_index.textContent(xpaths[i]) : std::string{};
      };
      if (!xpaths.empty() && m_index.value(xpaths[0], "Filter", log) == "subtract" &&
          expression(0).find("Signature") != std::string::npos) {
        withoutSignatures = true;
      } else if (expression(1).find("ancestor::ext:UBLExtensions/ext:UBLExtension") != std::string::npos) {
        ublExtensions = true;
      } else {
        return log.fail("This XPath Filter 2.0 transform is not supported.", "xpath", expression(0));
      }
    } else {
      return log.fail("Unsupported transform.", "algorithm", algorithm);
    }
  }
  // Comments stay only when the last transform keeps them.
  if (canon && !transforms.empty())
    canon->withComments = containsSubstringNoCase(transforms.back().algorithm, "WithComments");

  enum class Cut { None, AllSignatures, Enveloped, UblSignatures, UblExtensions };
  Cut cut = Cut::None;
  if (withoutSignatures) {
    cut = Cut::AllSignatures;
  } else if (enveloped && (firstIsEnveloped || !(ublSignatures || ublExtensions))) {
    cut = Cut::Enveloped;
  } else if (ublSignatures) {
    cut = Cut::UblSignatures;
  } else if (ublExtensions) {
    cut = Cut::UblExtensions;
  }

  Hasher hasher{hash};
  const auto matches = [&] {
    const Digest digest = hasher.finish();
    const bool equal = digest.matches(stored->view());
    log.logData("calculatedDigest", ContentCoding::encodeBase64(digest.view()));
    log.logData("storedRefDigest", ContentCoding::encodeBase64(stored->view()));
    m_refFailReason = equal ? RefFail::None : RefFail::Mismatch;
    return equal;
  };

  const std::optional<SameDocumentUri> local = parseSameDocumentUri(uri);
  if (!local) {
    std::optional<ExternalData> source = externalSource(uri, index, log);
    if (!source) {
      missingExternal = true;
      m_refFailReason = RefFail::NoExternalData;
      return false;
    }
    // A file is hashed as it is read, unless a transform needs the whole text.
    if (!source->path.empty() && !canon && !base64) {
      _qvFileDataSource file;
      if (!file.openDataSourceFile(source->path, log)) return false;
      _qvIoParams io;
      if (!file.forEachChunk(
              [&](ByteView piece) {
                hasher.update(piece);
                return true;
              },
              io, log)) {
        m_refFailReason = RefFail::NoExternalData;
        return log.fail("Failed to hash the external file data.");
      }
      return matches();
    }
    std::optional<DataBuffer> bytes =
        source->path.empty() ? std::move(source->data) : FileSys::readEntireFile(source->path, log);
    if (!bytes) return false;
    // Transforms on external data treat it as a whole document.
    if (canon) {
      XmlCanon canonicaliser;
      configure(canonicaliser, *canon);
      std::string out;
      if (!canonicaliser.xmlCanonicalize(bytes->text(), {}, 0, out, log)) {
        m_refFailReason = RefFail::Canonicalization;
        return log.fail("Failed to canonicalize the external data.");
      }
      *bytes = DataBuffer{asBytes(out)};
    }
    if (base64) {
      auto decoded = decodeBase64Strict(bytes->text());
      if (!decoded) return log.fail("The Base64 transform met data that is not Base64.");
      *bytes = std::move(*decoded);
    }
    hasher.update(bytes->view());
    return matches();
  }

  uint32_t target = 0;
  bool whole = local->whole;
  if (!whole) {
    const size_t carriers = m_index.countWithId(local->id);
    if (carriers != 1) {
      m_refFailReason = RefFail::Canonicalization;
      return log.fail(
          carriers == 0 ? "No element has the referenced id." : "Two elements carry the referenced id.", "id",
          local->id);
    }
    target = m_index.findById(local->id);
  }

  const uint32_t signature = selectedSignature();
  if (uri.empty()) {
    log.logInfo("URI is the entire XML document.");
    // Without a transform that says what goes, the data is the document without its signatures; a
    // reference without any URI means the signature's Object, when it has one.
    if (cut == Cut::None) {
      const std::vector<uint32_t> objects = m_index.children(signature, dsig::nsDsig, "Object");
      if (!m_index.hasValue(reference, "URI") && !objects.empty()) {
        target = objects.back();
        whole = false;
      } else {
        cut = Cut::AllSignatures;
      }
    }
  }

  if (base64) {
    // The text of the element and of all inside it is decoded.
    if (m_index.at(target).firstChild != XmlIndex::none) log.logInfo("Expected 0 XML children.");
    const std::optional<DataBuffer> decoded = decodeBase64Strict(m_index.textContent(target));
    if (!decoded) return log.fail("base64 decoding failed.  Maybe this was not actually base64?");
    log.logDataLong("decodedSize", static_cast<int64_t>(decoded->size()));
    hasher.update(decoded->view());
    return matches();
  }

  // What is taken out: the signature itself, and perhaps those right after it; every signature; or the UBL
  // element that holds the signature.
  std::vector<uint32_t> removed;
  const auto inScope = [&](uint32_t e) { return whole || m_index.contains(target, e); };
  // The UBL element that holds the signature; without one, the first of the data, as signers take it.
  const auto holderOf = [&](std::string_view qname) {
    for (uint32_t up = m_index.at(signature).parent; up != XmlIndex::none; up = m_index.at(up).parent) {
      if (m_index.at(up).qname == qname && inScope(up)) return up;
    }
    const TransformCandidates& candidates = transformCandidates();
    for (const uint32_t e :
         qname == "sig:UBLDocumentSignatures" ? candidates.ublSignatures : candidates.ublExtensions) {
      if (inScope(e) && e != target) return e;
    }
    return XmlIndex::none;
  };
  switch (cut) {
    case Cut::None: break;
    case Cut::AllSignatures:
      log.logInfo("Removing a Signature from the XML to canonicalize... (1b)");
      for (const uint32_t other : m_signatures) {
        if (inScope(other)) removed.push_back(other);
      }
      if (const auto others = std::ranges::count_if(removed, [&](uint32_t e) { return e != signature; }))
        log.logDataLong("otherSignaturesTakenOut", others);
      break;
    case Cut::Enveloped:
      if (!inScope(signature)) break;
      removed.push_back(signature);
      for (uint32_t next = m_index.at(signature).nextSibling; removeFollowing && next != XmlIndex::none;
           next = m_index.at(next).nextSibling) {
        const XmlIndex::Element& following = m_index.at(next);
        if (following.start != m_index.at(removed.back()).end ||
            std::ranges::find(m_signatures, next) == m_signatures.end())
          break;
        removed.push_back(next);
      }
      // What a later signer appended is not covered here: a caller reads only what the references select.
      if (removed.size() > 1) {
        log.logInfo("The signatures that follow this one directly were taken out of its data.");
        log.logDataLong("followingSignaturesTakenOut", static_cast<int64_t>(removed.size() - 1));
      }
      break;
    case Cut::UblSignatures:
    case Cut::UblExtensions: {
      const bool signatures = cut == Cut::UblSignatures;
      const uint32_t holder = holderOf(signatures ? "sig:UBLDocumentSignatures" : "ext:UBLExtensions");
      if (holder != XmlIndex::none) {
        log.logInfo(signatures ? "Found UBLDocumentSignatures transform."
                               : "Found remove UBLExtensions transform.");
        removed.push_back(holder);
      }
      break;
    }
  }
  if (!ebXmlActors.empty()) {
    for (const auto& [e, actor] : transformCandidates().actors) {
      if (inScope(e) && e != target && std::ranges::find(ebXmlActors, actor) != ebXmlActors.end())
        removed.push_back(e);
    }
  }
  std::erase(removed, target);
  std::ranges::sort(removed, {}, [&](uint32_t i) { return m_index.at(i).start; });

  // Everything taken out lies inside the referenced element, so the offsets up to its start stay.
  std::string working;
  std::string_view text = m_text;
  if (!removed.empty()) {
    working.reserve(m_text.size());
    uint32_t from = 0;
    for (const uint32_t gone : removed) {
      const XmlIndex::Element& element = m_index.at(gone);
      if (element.start < from) continue;
      working.append(m_text, from, element.start - from);
      from = element.end;
    }
    working.append(m_text, from);
    text = working;
  }
  uint32_t offset = whole ? 0 : m_index.at(target).start;
  std::vector<uint32_t> ancestors = whole ? std::vector<uint32_t>{} : m_index.ancestorStarts(target);

  // An SII tax document was signed over its DTE alone, before it was put in the envelope that is sent.
  bool withinDte = false;
  if (m_siiExtract && !whole) {
    if (const uint32_t dte = siiDte(target); dte != XmlIndex::none) {
      withinDte = true;
      const uint32_t start = m_index.at(dte).start;
      const size_t length = m_index.at(dte).end - start - (m_text.size() - text.size());
      text = text.substr(start, length);
      offset -= start;
      std::erase_if(ancestors, [&](uint32_t at) { return at < start; });
      for (uint32_t& at : ancestors) at -= start;
      m_dte = dte;
    }
  }

  CanonChoice choice = canon.value_or(CanonChoice{});
  const bool commentsAsked = choice.withComments;
  choice.withComments = commentsAsked && local->keepsComments;
  const auto digestWith = [&](const CanonChoice& settings) -> bool {
    XmlCanon canonicaliser;
    configure(canonicaliser, settings);
    canonicaliser.m_sortAttrsByQName = m_sortByQName || m_alwaysSort;
    canonicaliser.m_fragmentAtOffset = !whole;
    // The index has checked the whole text, prepared when it was loaded: only the element and its
    // ancestors' tags need reading.
    canonicaliser.m_prepared = true;
    // The DTE alone is read without the document's DTD, which stands outside it.
    if (!withinDte) canonicaliser.m_textDtd = &m_index.dtd();
    if (!whole) canonicaliser.m_ancestorTags = ancestors;
    const XmlCanon::Sink sink = [&](std::string_view piece) { hasher.update(piece); };
    if (!canonicaliser.xmlCanonicalize(text, {}, offset, sink, log)) {
      m_refFailReason = RefFail::Canonicalization;
      return log.fail("Failed to canonicalize XML fragment.");
    }
    return true;
  };
  const size_t growth = m_index.dtd().growth();
  if (!digestWith(choice)) return false;
  if (matches()) return true;
  // Some signers keep the comments that a with-comments transform leaves in a bare-name reference.
  if (commentsAsked && !local->keepsComments) {
    choice.withComments = true;
    m_index.dtd().restoreGrowth(growth);
    if (!digestWith(choice)) return false;
    return matches();
  }
  return false;
}

// One pass over the document, when a reference first needs it, rather than one for each reference.
const ClsXmlDSig::TransformCandidates& ClsXmlDSig::transformCandidates() {
  if (m_candidates) return *m_candidates;
  TransformCandidates& found = m_candidates.emplace();
  XmlIndex::ScopeWalk scopes{m_index};
  for (uint32_t e = 0; e < m_index.elements().size(); ++e) {
    const XmlIndex::Element& element = m_index.at(e);
    scopes.enter(e);
    if (element.qname == "sig:UBLDocumentSignatures") found.ublSignatures.push_back(e);
    if (element.qname == "ext:UBLExtensions") found.ublExtensions.push_back(e);
    for (const XmlIndex::Attribute& a : element.attributes) {
      const size_t colon = a.name.find(':');
      if (colon != std::string_view::npos && a.name.substr(colon + 1) == "actor" &&
          scopes.namespaceOf(a.name.substr(0, colon)) == soapEnvelopeUri)
        found.actors.emplace_back(e, decodeXmlReferences(a.raw));
    }
  }
  return found;
}

// The DTE element around an SII `Documento`, which is its first child; none for any other element.
uint32_t ClsXmlDSig::siiDte(uint32_t target) const {
  const XmlIndex::Element& element = m_index.at(target);
  if (element.qname != "Documento" || element.parent == XmlIndex::none) return XmlIndex::none;
  const XmlIndex::Element& parent = m_index.at(element.parent);
  if (parent.qname != "DTE" || parent.firstChild != target) return XmlIndex::none;
  return element.parent;
}

bool ClsXmlDSig::verifyReference(uint32_t reference, int index, bool& missingExternal, LogBase& log) {
  LogContextExitor context{log, "verifyReferenceDigest"};
  m_refFailReason = RefFail::Other;
  // Each attempt reads the same data again, and holds nothing of the one before: the growth of the
  // document's entities counts once for the reference, not once for each attempt.
  _qvXmlDtd& dtd = m_index.dtd();
  const size_t growth = dtd.growth();
  const auto attempt = [&](bool removeFollowing) {
    dtd.restoreGrowth(growth);
    return verifyReferenceOnce(reference, index, missingExternal, removeFollowing, log);
  };
  if (attempt(false)) return true;
  if (m_refFailReason != RefFail::Mismatch) return false;

  // Signatures appended right after this one, by signers that digested the document without them.
  if (attempt(true)) return true;
  if (m_refFailReason != RefFail::Mismatch) return false;

  // Some signers order attributes by their qualified names. What the retry chose holds for the checks
  // that follow.
  log.logDataLong("invalidDigestReason", static_cast<int64_t>(m_refFailReason));
  if (m_sortByQName) {
    log.logInfo("Retry without duplication of common XML canonicalization attribute sorting bug...");
    m_sortByQName = false;
    return attempt(false);
  }
  if (m_siiNoRetry) return false;
  log.logInfo("Retry with duplication of common XML canonicalization attribute sorting bug...");
  m_sortByQName = true;
  if (!attempt(false)) return false;
  log.logInfo("This signature was produced by software having the attribute sorting bug.");
  return true;
}

bool ClsXmlDSig::VerifyReferenceDigest(int index) {
  MethodFrame call{*this, "VerifyReferenceDigest"};
  m_index.dtd().resetGrowth();
  // Every false is the answer, the call itself never fails: `RefFailReason` tells a digest that differs from
  // one that could not be computed.
  if (!m_loaded) {
    m_refFailReason = RefFail::Other;
    call.log().logError("No signature is loaded.");
    return call.verdict(false);
  }
  const uint32_t reference = referenceAt(index, call.log());
  if (reference == XmlIndex::none) {
    m_refFailReason = RefFail::NoReference;
    call.log().logError("No Reference at index");
    return call.verdict(false);
  }
  bool missingExternal = false;
  const bool ok = verifyReference(reference, index, missingExternal, call.log());
  if (!ok) call.log().logDataLong("invalidDigestReason", static_cast<int64_t>(m_refFailReason));
  return call.verdict(ok);
}

// The certificate of a WS-Security BinarySecurityToken: X.509 v3, or the last of a PkiPath.
Ref<Certificate> ClsXmlDSig::tokenCert(uint32_t token, LogBase& log) const {
  const std::optional<DataBuffer> der = decodeBase64Strict(m_index.textContent(token));
  if (!der) {
    log.logError("Invalid binary security token content.");
    return {};
  }
  if (m_index.at(token).attr("ValueType").find("X509PKIPathv1") == std::string_view::npos)
    return Certificate::createFromDer(der->view(), log);
  log.logInfo("Getting last cert from X509PKIPathv1...");
  AsnReader path = AsnReader{der->view()}.sequence();
  ByteView last;
  while (!path.atEnd()) last = path.item().encoding;
  if (!path.check(log) || last.empty()) {
    log.logError("Invalid binary security token content..");
    return {};
  }
  return Certificate::createFromDer(last, log);
}

// KeyInfo's SecurityTokenReference: a Reference to a BinarySecurityToken by id, or a KeyIdentifier that is
// the SHA-1 thumbprint of a token's certificate.
std::vector<Ref<Certificate>> ClsXmlDSig::securityTokenCerts(uint32_t keyInfo, LogBase& log) const {
  std::vector<Ref<Certificate>> certs;
  for (uint32_t child = m_index.at(keyInfo).firstChild; child != XmlIndex::none;
       child = m_index.at(child).nextSibling) {
    if (m_index.at(child).localName() != "SecurityTokenReference") continue;
    for (uint32_t item = m_index.at(child).firstChild; item != XmlIndex::none;
         item = m_index.at(item).nextSibling) {
      const XmlIndex::Element& element = m_index.at(item);
      if (element.localName() == "Reference") {
        const std::string uri = decodeXmlReferences(element.attr("URI"));
        const uint32_t token = uri.starts_with('#') ? m_index.findById(uri.substr(1)) : XmlIndex::none;
        if (token == XmlIndex::none || m_index.at(token).localName() != "BinarySecurityToken") {
          log.logError("Failed to find the wsse:BinarySecurityToken element");
          continue;
        }
        if (Ref<Certificate> cert = tokenCert(token, log)) certs.push_back(std::move(cert));
      } else if (element.localName() == "KeyIdentifier") {
        if (element.attr("ValueType").find("ThumbprintSHA1") == std::string_view::npos) {
          log.logError("Unhandled security token reference.");
          continue;
        }
        const std::optional<DataBuffer> thumbprint = decodeBase64Strict(m_index.textContent(item));
        if (!thumbprint) continue;
        const auto [first, last] = tokenCerts(log).equal_range(std::string{thumbprint->text()});
        for (auto found = first; found != last; ++found) certs.push_back(found->second);
      }
    }
  }
  return certs;
}

// The BinarySecurityTokens of the document that hold a certificate: their certificates by thumbprint.
const std::unordered_multimap<std::string, Ref<Certificate>>& ClsXmlDSig::tokenCerts(LogBase& log) const {
  if (m_tokenCerts) return *m_tokenCerts;
  auto& found = m_tokenCerts.emplace();
  for (uint32_t i = 0; i < m_index.elements().size(); ++i) {
    if (m_index.at(i).localName() != "BinarySecurityToken") continue;
    Ref<Certificate> cert = tokenCert(i, log);
    if (!cert) continue;
    const Digest thumbprint = cert->getSha1Thumbprint();
    found.emplace(std::string{asText(thumbprint.view())}, std::move(cert));
  }
  return found;
}

// The certificates of the document's X509Certificate elements, wherever they stand.
const ClsXmlDSig::DocumentCerts& ClsXmlDSig::documentCerts() const {
  if (m_documentCerts) return *m_documentCerts;
  DocumentCerts& certs = m_documentCerts.emplace();
  LogNull quiet;
  for (uint32_t i = 0; i < m_index.elements().size(); ++i) {
    const XmlIndex::Element& element = m_index.at(i);
    if (element.nsUri != dsig::nsDsig || element.localName() != "X509Certificate") continue;
    if (const std::optional<DataBuffer> der = decodeBase64Strict(m_index.textContent(i))) {
      if (Ref<Certificate> cert = Certificate::createFromDer(der->view(), quiet)) {
        std::string key = cert->subjectMatchKey();
        certs.bySubject.try_emplace(std::move(key), certs.bySubject.size(), std::move(cert));
      }
    }
  }
  return certs;
}

// The certificate that an X509SubjectName names: one of the document's own, or one of the repository that
// `UseCertVault` filled, compared as distinguished names.
Ref<Certificate> ClsXmlDSig::certBySubjectName(std::string_view text, const DocumentCerts& inDocument,
                                               SystemCerts& repository, LogBase& log) const {
  const std::vector<std::string> keys = matchKeysOf(text);
  if (!keys.empty()) {
    // The first of the document's certificates with either order of the name.
    const std::pair<size_t, Ref<Certificate>>* first = nullptr;
    for (const std::string& key : keys) {
      const auto found = inDocument.bySubject.find(key);
      if (found != inDocument.bySubject.end() && (!first || found->second.first < first->first))
        first = &found->second;
    }
    if (first) return first->second;
    const CertTest named = [&](const Certificate& cert) { return isAmong(keys, cert.subjectMatchKey()); };
    if (Ref<Certificate> cert = repository.find(named, log)) return cert;
  } else {
    log.logInfo("The X509SubjectName is not a distinguished name.");
  }
  // Names that only a certificate's own text form gives.
  return repository.findBySubjectDN(trimmed(text), log);
}

std::vector<Ref<Certificate>> ClsXmlDSig::keyInfoCerts(uint32_t keyInfo, LogBase& log) const {
  std::vector<Ref<Certificate>> certs;
  const auto add = [&](Ref<Certificate> cert) {
    if (!cert) return;
    if (std::ranges::none_of(certs, [&](const Ref<Certificate>& known) { return known->isSameAs(*cert); }))
      certs.push_back(std::move(cert));
  };
  SystemCerts& repository = getSystemCerts();
  for (const Ref<Certificate>& cert : securityTokenCerts(keyInfo, log)) add(cert);
  for (const uint32_t data : m_index.children(keyInfo, dsig::nsDsig, "X509Data")) {
    for (const uint32_t item : m_index.children(data, dsig::nsDsig, "X509Certificate")) {
      if (const std::optional<DataBuffer> der = decodeBase64Strict(m_index.textContent(item)))
        add(Certificate::createFromDer(der->view(), log));
    }
    // The certificates that are only named come from the repository that `UseCertVault` filled.
    for (const uint32_t item : m_index.children(data, dsig::nsDsig, "X509IssuerSerial")) {
      const uint32_t issuer = m_index.firstChild(item, dsig::nsDsig, "X509IssuerName");
      const uint32_t serial = m_index.firstChild(item, dsig::nsDsig, "X509SerialNumber");
      if (issuer == XmlIndex::none || serial == XmlIndex::none) continue;
      const std::string issuerName = m_index.textContent(issuer);
      const std::string serialNumber{trimmed(m_index.textContent(serial))};
      // Compared as distinguished names, escapes and multi-valued RDNs included, or as the older texts.
      const std::vector<std::string> issuerKeys = matchKeysOf(issuerName);
      add(repository.find(
          [&](const Certificate& cert) {
            return cert.getSerialDecimal() == serialNumber &&
                   (isAmong(issuerKeys, cert.issuerMatchKey()) ||
                    hasSerialAndIssuerText(cert.getSerialNumber(), trimmed(issuerName))(cert));
          },
          log));
    }
    for (const uint32_t item : m_index.children(data, dsig::nsDsig, "X509SubjectName")) {
      add(certBySubjectName(m_index.textContent(item), documentCerts(), repository, log));
    }
    for (const uint32_t item : m_index.children(data, dsig::nsDsig, "X509SKI")) {
      if (const std::optional<DataBuffer> ski = decodeBase64Strict(m_index.textContent(item)))
        add(repository.findBySubjectKeyId(ski->view(), log));
    }
  }
  return certs;
}
namespace {

// An element as a start tag of its local name and its attributes other than namespace declarations, each
// value read as the signed bytes hold it.
std::string expandedStartTag(const XmlIndex& index, uint32_t item, LogBase& log) {
  const XmlIndex::Element& element = index.at(item);
  std::string tag = "<" + std::string{element.localName()};
  for (const XmlIndex::Attribute& attribute : element.attributes) {
    if (attribute.name == "xmlns" || attribute.name.starts_with("xmlns:")) continue;
    const std::string_view name = attribute.name.substr(attribute.name.find(':') + 1);
    const std::optional<std::string> value = index.value(item, attribute.name, log);
    tag.append(" ").append(name).append("=\"").append(escapeAttributeValue(value.value_or(""))).append("\"");
  }
  return tag.append(">");
}

// A key value element and its children, the text of each with references and entities resolved, as the key
// reader takes it: it reads no deeper than the children.
std::string expandedKeyValue(const XmlIndex& index, uint32_t key, LogBase& log) {
  std::string xml = expandedStartTag(index, key, log);
  for (uint32_t item = index.at(key).firstChild; item != XmlIndex::none; item = index.at(item).nextSibling) {
    const std::string_view name = index.at(item).localName();
    xml.append(expandedStartTag(index, item, log)).append(escapeXmlContent(index.textContent(item)));
    xml.append("</").append(name).append(">");
  }
  return xml.append("</").append(index.at(key).localName()).append(">");
}

}  // namespace

std::vector<_qvPublicKey> ClsXmlDSig::keyInfoKeys(uint32_t keyInfo, LogBase& log) const {
  std::vector<_qvPublicKey> keys;
  // When KeyInfo holds certificates, only their keys count.
  for (const Ref<Certificate>& cert : keyInfoCerts(keyInfo, log)) {
    if (auto key = cert->getCertPublicKey(log)) keys.push_back(std::move(*key));
  }
  if (!keys.empty()) return keys;

  for (const uint32_t value : m_index.children(keyInfo, dsig::nsDsig, "KeyValue")) {
    for (uint32_t item = m_index.at(value).firstChild; item != XmlIndex::none;
         item = m_index.at(item).nextSibling) {
      const XmlIndex::Element& element = m_index.at(item);
      const bool known = (element.nsUri == dsig::nsDsig &&
                          (element.localName() == "RSAKeyValue" || element.localName() == "DSAKeyValue" ||
                           element.localName() == "ECKeyValue")) ||
                         (element.nsUri == dsig::nsDsig11 && element.localName() == "ECKeyValue");
      if (!known) continue;
      const std::string_view kind = element.localName() == "RSAKeyValue"   ? "RSA"
                                    : element.localName() == "DSAKeyValue" ? "DSA"
                                                                           : "ECDSA";
      _qvPublicKey key;
      LogNull quiet;
      if (key.loadAnyXml(expandedKeyValue(m_index, item, quiet), quiet)) {
        log.logInfo("Loaded public key from " + std::string{kind} + " XML in KeyInfo.");
        keys.push_back(std::move(key));
      } else {
        log.logError("Failed to parse public key " + std::string{kind} + " XML");
      }
    }
  }
  return keys;
}

bool ClsXmlDSig::checkWithKey(const _qvPublicKey& key, const DsigSignatureAlgorithm& algorithm,
                              ByteView digest, ByteView signature, LogBase& log) const {
  switch (algorithm.keyType) {
    case SigKeyType::Rsa: {
      const rsa_key* rsa = key.getRsaKey();
      if (!rsa) return false;
      const RsaSignaturePadding padding = algorithm.pss ? RsaSignaturePadding::pss(algorithm.hash)
                                                        : RsaSignaturePadding::pkcs1(algorithm.hash);
      return Rsa2::verifyHash(signature, digest, padding, *rsa, log) == SignatureCheck::Valid;
    }
    case SigKeyType::Ecdsa: {
      const _qvEccKey* ecc = key.getEccKey();
      return ecc && ecc->eccVerifyHash(signature, SignatureForm::Raw, digest, log) == SignatureCheck::Valid;
    }
    case SigKeyType::Dsa: {
      const dsa_key* dsa = key.getDsaKey();
      // r and s each have the size of q.
      if (!dsa || signature.size() != 2 * dsa->q.byteLength()) return false;
      return _qvDsa::verifyHash(signature, SignatureForm::Raw, digest, *dsa, log) == SignatureCheck::Valid;
    }
    case SigKeyType::Hmac: return false;
  }
  return false;
}

std::optional<bool> ClsXmlDSig::verifySignatureValue(LogBase& log) {
  LogContextExitor context{log, "verifySignatureValue"};
  const uint32_t signature = selectedSignature();
  const uint32_t signedInfo = selectedSignedInfo(log);
  if (signedInfo == XmlIndex::none) return std::nullopt;

  const uint32_t method = m_index.firstChild(signedInfo, dsig::nsDsig, "SignatureMethod");
  if (method == XmlIndex::none)
    return noAnswer(log.fail("Unable to location the SignatureMethod algorithm within the SignedInfo."));
  const std::optional<std::string> methodValue = m_index.value(method, "Algorithm", log);
  if (!methodValue)
    return noAnswer(log.fail("Unable to location the SignatureMethod algorithm within the SignedInfo."));
  const std::string& methodUri = *methodValue;
  log.logData("signatureMethod", methodUri);
  const DsigSignatureAlgorithm* algorithm = findSignatureAlgorithm(methodUri);
  if (!algorithm) {
    log.logData("algorithm", methodUri);
    if (methodUri.find("#sha3") != std::string::npos)
      return noAnswer(log.fail("Hash algorithm not implemented yet by Quorvan."));
    const bool knownKey = std::ranges::any_of(
        std::initializer_list<std::string_view>{"#dsa-", "#rsa-", "-rsa-", "/rsa-", "#hmac-", "#ecdsa-"},
        [&](std::string_view kind) { return methodUri.find(kind) != std::string::npos; });
    return noAnswer(
        log.fail(knownKey ? "Unsupported signature method." : "Key type not implemented yet by Quorvan."));
  }

  const uint32_t canonMethod = m_index.firstChild(signedInfo, dsig::nsDsig, "CanonicalizationMethod");
  if (canonMethod == XmlIndex::none)
    return noAnswer(log.fail("Unable to get SignedInfo CanonicalizationMethod."));
  const std::optional<std::string> canonUri = m_index.value(canonMethod, "Algorithm", log);
  if (!canonUri) return noAnswer(log.fail("Unable to get SignedInfo CanonicalizationMethod."));
  std::optional<CanonChoice> choice = canonChoice(*canonUri);
  if (!choice) return noAnswer(log.fail("Unrecognized canonicalization method.", "algorithm", *canonUri));
  if (choice->method == CanonMethod::ExclC14N && !readPrefixList(m_index, canonMethod, *choice, log))
    return std::nullopt;

  const uint32_t valueElement = m_index.firstChild(signature, dsig::nsDsig, "SignatureValue");
  if (valueElement == XmlIndex::none) {
    log.logError("No SignatureValue child.");
    return noAnswer(log.fail("Unable to find the SignatureValue element."));
  }
  const std::optional<DataBuffer> value = decodeBase64Strict(m_index.textContent(valueElement));
  if (!value || value->empty()) return noAnswer(log.fail("Failed to decode base64 SignatureValue."));

  XmlCanon canon;
  configure(canon, *choice);
  canon.m_keepOuterPIs = false;
  canon.m_sortAttrsByQName = m_sortByQName || m_alwaysSort;
  // SK-XML containers are signed without the namespaces that the inclusive rule would render.
  canon.m_emitInclusiveNs = !m_skXml;
  canon.m_fragmentAtOffset = true;
  canon.m_prepared = true;
  std::string_view text = m_text;
  uint32_t offset = m_index.at(signedInfo).start;
  std::vector<uint32_t> ancestors = m_index.ancestorStarts(signedInfo);
  // The signature of an SII DTE that was checked on its own is read within that DTE too.
  const bool withinDte = m_siiExtract && m_dte != XmlIndex::none && m_index.contains(m_dte, signedInfo);
  if (withinDte) {
    const XmlIndex::Element& dte = m_index.at(m_dte);
    text = text.substr(dte.start, dte.end - dte.start);
    offset -= dte.start;
    std::erase_if(ancestors, [&](uint32_t at) { return at < dte.start; });
    for (uint32_t& at : ancestors) at -= dte.start;
  }
  if (!withinDte) canon.m_textDtd = &m_index.dtd();
  canon.m_ancestorTags = std::move(ancestors);
  std::string canonical;
  if (!canon.xmlCanonicalize(text, {}, offset, canonical, log))
    return noAnswer(log.fail(withinDte ? "Failed to canonicalize the SignedInfo fragment within the SII DTE."
                                       : "Failed to canonicalize SignedInfo fragment."));
  if (log.isVerbose()) log.logData("canonicalizedSignedInfo", canonical);

  if (m_keyRefused)
    return noAnswer(
        log.fail("The last key set failed or was refused: no signature verifies until a key is set."));
  if (algorithm->keyType == SigKeyType::Hmac) {
    if (m_hmacKey.empty()) return noAnswer(log.fail("No HMAC key available to verify signature."));
    const Digest mac = Hmac{algorithm->hash, m_hmacKey.view()}.update(canonical).finish();
    // The whole MAC: a truncated one would be easy to forge.
    if (mac.matches(value->view())) return true;
    log.logError("HMAC validation failed.");
    return false;
  }
  if (!m_hmacKey.empty()) return noAnswer(log.fail("An HMAC key is set, but the signature is not an HMAC."));

  const std::optional<Digest> digest = Hasher{algorithm->hash}.update(canonical).finish().unlessEmpty();
  if (!digest) return noAnswer(log.fail("The digest of the signature method cannot be computed."));

  std::vector<_qvPublicKey> keys;
  std::vector<Ref<Certificate>> certs;
  if (m_explicitKey) {
    keys.push_back(*m_explicitKey);
  } else {
    const uint32_t keyInfo = m_index.firstChild(signature, dsig::nsDsig, "KeyInfo");
    if (keyInfo == XmlIndex::none) return noAnswer(log.fail("No public key available to verify signature."));
    certs = keyInfoCerts(keyInfo, log);
    keys = keyInfoKeys(keyInfo, log);
  }
  for (size_t i = 0; i < keys.size(); ++i) {
    if (algorithm->keyType == SigKeyType::Rsa && !keys[i].getRsaKey()) {
      log.logError("Public key is not an RSA key.");
      continue;
    }
    LogNull quiet;
    if (!checkWithKey(keys[i], *algorithm, digest->view(), value->view(), quiet)) continue;
    m_verifiedKey = keys[i];
    m_certs = certs;
    // The certificate of the key that verified comes first.
    if (i < m_certs.size())
      std::rotate(m_certs.begin(), m_certs.begin() + static_cast<std::ptrdiff_t>(i),
                  m_certs.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    if (algorithm->keyType == SigKeyType::Rsa) log.logInfo("The RSA signature was verified.");
    return true;
  }
  if (keys.empty()) return noAnswer(log.fail("No public key available to verify signature."));
  // Checked with every key at hand, and made by none of them: that is the answer.
  switch (algorithm->keyType) {
    case SigKeyType::Rsa: log.logError("RSA verify hash found the signature to be invalid."); break;
    case SigKeyType::Dsa: log.logError("DSA verify hash failed."); break;
    default: log.logError("ECDSA verify hash found the signature to be invalid.");
  }
  return false;
}

bool ClsXmlDSig::VerifySignature(bool verifyReferenceDigests) {
  MethodFrame call{*this, "VerifySignature"};
  LogBase& log = call.log();
  // Each check may expand the document's entities by as much as the DTD allows one document.
  m_index.dtd().resetGrowth();
  m_verifiedKey.reset();
  m_certs.clear();
  if (!m_loaded) return call.fail("No signature is loaded.");
  if (selectedSignature() == XmlIndex::none) return call.fail("There are no signatures.");
  if (selectedSignedInfo(log) == XmlIndex::none) return call.fail();

  if (verifyReferenceDigests) {
    const std::vector<uint32_t> references = signedInfoRefs().references;
    if (references.empty()) return call.fail("There are no references.");
    // The signature value first: one that no key at hand made fails before the references are digested,
    // so that it costs one pass. A sorting retry of the references may choose the other attribute order for
    // SignedInfo too, so the value must verify in one of them; an SII document's DTE, in which its
    // SignedInfo is read, is known only after its references.
    const bool sorted = m_sortByQName;
    bool verified = false;
    if (!m_siiExtract) {
      const std::optional<bool> value = verifySignatureValue(log);
      if (!value) return call.fail();
      verified = *value;
      if (!verified) {
        m_sortByQName = !sorted;
        LogNull quiet;
        const bool otherOrder = !m_siiNoRetry && verifySignatureValue(quiet).value_or(false);
        m_sortByQName = sorted;
        if (!otherOrder) {
          m_refFailReason = RefFail::None;
          return call.storedVerdict(false);
        }
      }
    }
    const std::optional<_qvPublicKey> verifiedKey = std::exchange(m_verifiedKey, std::nullopt);
    std::vector<Ref<Certificate>> certs = std::exchange(m_certs, {});
    for (size_t i = 0; i < references.size(); ++i) {
      bool missingExternal = false;
      if (verifyReference(references[i], static_cast<int>(i), missingExternal, log)) continue;
      if (missingExternal && m_ignoreExternalRefs) {
        log.logInfo("Ignoring an external reference without data.");
        continue;
      }
      log.logDataLong("invalidDigestReason", static_cast<int64_t>(m_refFailReason));
      // A digest that was computed and differs is a "no"; one that could not be computed is a failure.
      if (m_refFailReason != RefFail::Mismatch) return call.fail("Failed to verify reference digest");
      log.logError("Failed to verify reference digest");
      return call.storedVerdict(false);
    }
    if (verified && m_sortByQName == sorted) {
      m_verifiedKey = verifiedKey;
      m_certs = std::move(certs);
      return call.finish(true);
    }
  }
  return call.storedVerdict(verifySignatureValue(log));
}

}  // namespace quorvan
