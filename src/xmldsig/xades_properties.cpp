// The XAdES signed properties that only the signer knows (ETSI EN 319 132-1, 5.2.2 and 5.2.3): the signing
// time and the digests, issuers and serial numbers of the signing certificate.

#include "xmldsig/xades_properties.h"

#include <algorithm>
#include <map>

#include "core/ascii.h"
#include "core/log_base.h"
#include "crypto/hash/hash.h"
#include "docmodel/xml/cls_xml.h"
#include "docmodel/xml/xml_syntax.h"
#include "files/time/date_parser.h"
#include "files/time/sys_time.h"
#include "pki/asn1/der_writer.h"
#include "pki/cms/cert_identifier.h"
#include "pki/x509/certificate.h"
#include "text/codecs/content_coding.h"
#include "xmldsig/dsig_algorithms.h"
#include "xmldsig/xml_index.h"

namespace quorvan {

namespace {

// The first child of `parent` with this local name, whatever its prefix.
uint32_t childNamed(const XmlIndex& index, uint32_t parent, std::string_view localName) {
  // Passing `none` through lets callers chain several steps and test the result once.
  if (parent == XmlIndex::none) return XmlIndex::none;
  for (uint32_t child = index.at(parent).firstChild; child != XmlIndex::none;
       child = index.at(child).nextSibling) {
    if (index.at(child).localName() == localName) return child;
  }
  return XmlIndex::none;
}

// Goes down one child for each step and gives `none` once a step is missing. Each step takes the
// first child of that name and does not go back: if the first CertDigest has no DigestMethod, a
// second one is not tried.
uint32_t pathFrom(const XmlIndex& index, uint32_t start, std::initializer_list<std::string_view> steps) {
  uint32_t at = start;
  for (const std::string_view step : steps) at = childNamed(index, at, step);
  return at;
}

// A digest identifier of the table, whole or by its fragment. Any other, an empty one included, has no
// digest: the certificate's would be written under a name that says another.
std::optional<HashId> certDigestNamed(std::string_view algorithm, LogBase& log) {
  // The empty case has to be caught here, because `referenceDigest` reads an empty identifier as
  // SHA-1.
  if (!isWhitespaceOnly(algorithm)) {
    if (const std::optional<HashId> hash = referenceDigest(algorithm)) return hash;
  }
  log.logError("Unsupported digest method");
  log.logData("digestMethod", algorithm);
  return std::nullopt;
}

// A replacement for the bytes from `start` up to, but not including, `end`, counted in the content
// as it was indexed. Edits are gathered first and applied together, since the first change to the
// content would put the index out of step with it.
struct Edit {
  uint32_t start;
  uint32_t end;
  std::string text;
};

}  // namespace

namespace {

// Whether an element holds more than elements, white space and comments between them, or a leaf holds
// markup in its text: the document model would move or merge such content.
bool hasLooseContent(const XmlIndex& index) {
  const std::string_view text = index.text();
  // Passes over white space and whole comments; whatever is left, such as text, a CDATA section or
  // a processing instruction, makes the gap loose. A comment that does not end within the gap
  // counts as loose too.
  const auto loose = [&](uint32_t from, uint32_t to) {
    std::string_view gap = text.substr(from, to - from);
    for (gap = trimmedLeft(gap); gap.starts_with("<!--"); gap = trimmedLeft(gap)) {
      const size_t end = gap.find("-->");
      if (end == std::string_view::npos) return true;
      gap.remove_prefix(end + 3);
    }
    return !gap.empty();
  };
  for (const XmlIndex::Element& element : index.elements()) {
    if (element.firstChild == XmlIndex::none) {
      const std::string_view content =
          text.substr(element.contentStart, element.contentEnd - element.contentStart);
      // A leaf may hold a CDATA section, unless the text of that section contains one of these two
      // marks.
      if (content.find("<!--") != std::string_view::npos || content.find("<?") != std::string_view::npos)
        return true;
      continue;
    }
    // The gaps are the stretches before each child and the one after the last child, so an element
    // with two children has three.
    uint32_t from = element.contentStart;
    for (uint32_t child = element.firstChild; child != XmlIndex::none; child = index.at(child).nextSibling) {
      if (loose(from, index.at(child).start)) return true;
      from = index.at(child).end;
    }
    if (loose(from, element.contentEnd)) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> compactXml(std::string_view text, bool declaration) {
  XmlIndex index;
  // A text that does not load is an ordinary outcome here, told by the empty result and not by the
  // log.
  LogNull quiet;
  if (!index.load(text, quiet, true) || hasLooseContent(index)) return std::nullopt;
  auto xml = makeRef<ClsXml>();
  xml->loadXml(text, false);
  xml->put_EmitXmlDecl(declaration);
  return xml->getXml(true);
}

// Gathers the edits against an index of the unchanged content and applies them at the end. The
// result is false only for a CertDigest with an unknown algorithm, and the content is then still
// as it was, because no edit has been applied yet.
bool xadesSubstitute(std::string& content, const XadesInputs& inputs, LogBase& log) {
  // A plain search spares most content the parsing. The word may also stand in text or in a
  // comment, which costs one parse and changes nothing.
  if (content.find("QualifyingProperties") == std::string::npos) return true;
  LogContextExitor context{log, "xadesSubstitute"};
  XmlIndex index;
  LogNull quiet;
  // Content that is not XML stays as the caller gave it.
  if (!index.load(content, quiet, true)) return true;

  std::vector<Edit> edits;
  // Callers pass plain text, which is escaped here. For an empty-element tag the last two
  // characters, "/>", are replaced by ">", the text and an end tag with the same prefix; otherwise
  // what stands between the tags is replaced.
  const auto setContent = [&](uint32_t element, std::string text) {
    const XmlIndex::Element& e = index.at(element);
    if (e.contentStart == e.end) {
      // An empty-element tag gets an end tag around the new content.
      edits.push_back({e.end - 2, e.end, ">" + escapeXmlContent(text) + "</" + std::string{e.qname} + ">"});
    } else {
      edits.push_back({e.contentStart, e.contentEnd, escapeXmlContent(text)});
    }
  };

  uint32_t root = 0;
  // SignedProperties is accepted as the root or as a direct child of it, not deeper. When it is
  // missing, `none` runs through the lookups below and no edit is made.
  const uint32_t signed_ =
      index.at(root).localName() == "SignedProperties" ? root : childNamed(index, root, "SignedProperties");
  const uint32_t signature = childNamed(index, signed_, "SignedSignatureProperties");

  if (!inputs.keepSigningTime) {
    if (const uint32_t time = childNamed(index, signature, "SigningTime"); time != XmlIndex::none) {
      log.logInfo("updating SigningTime...");
      // The adjustment is subtracted, so a positive one writes an earlier time: 1000 with 60 gives
      // 940. `milliseconds` has an effect only together with `localTime`.
      const QuorvanSysTime now = QuorvanSysTime::fromUnixTime(inputs.unixTime - inputs.adjustSeconds);
      setContent(time, inputs.localTime ? _qvDateParser::generateDateIso8601(now, true, inputs.milliseconds)
                                        : _qvDateParser::generateIso8601Gmt(now));
    }
  }

  // A document may carry both versions; each is filled in by itself, starting again at the front
  // of the chain.
  for (const bool version2 : {true, false}) {
    const uint32_t signingCert =
        childNamed(index, signature, version2 ? "SigningCertificateV2" : "SigningCertificate");
    if (signingCert == XmlIndex::none) continue;
    // A missing chain is logged but is no failure: the element keeps its content and the signing
    // time is still updated.
    if (inputs.chain.empty()) {
      log.logError(version2 ? "Warning: No certificate for signing has been set.  Cannot update "
                              "SigningCertificateV2 XAdES values..."
                            : "Warning: No certificate for signing has been set.  Cannot update "
                              "SigningCertificate XAdES values...");
      continue;
    }
    log.logInfo(version2 ? "updating SigningCertificateV2..." : "updating SigningCertificate...");
    // The Cert elements in order: the signing certificate, then its issuers.
    size_t i = 0;
    for (uint32_t cert = index.at(signingCert).firstChild; cert != XmlIndex::none && i < inputs.chain.size();
         cert = index.at(cert).nextSibling) {
      // `i` advances for a Cert alone, so another element between them does not shift the pairing
      // with the chain. Cert elements beyond the end of the chain keep their content.
      if (index.at(cert).localName() != "Cert") continue;
      const Certificate& certificate = *inputs.chain[i++];
      if (const uint32_t method = pathFrom(index, cert, {"CertDigest", "DigestMethod"});
          method != XmlIndex::none) {
        // The document chooses the hash: the algorithm is read from it and not written back.
        // References are decoded first, as an identifier may be written with them.
        const std::string algorithm = decodeXmlReferences(index.at(method).attr("Algorithm"));
        const uint32_t value = pathFrom(index, cert, {"CertDigest", "DigestValue"});
        if (value != XmlIndex::none) {
          const std::optional<HashId> hash = certDigestNamed(algorithm, log);
          if (!hash)
            return log.fail("The CertDigest of a XAdES SigningCertificate names no digest that is known.");
          const auto digest = _qvHash::doHash(certificate.getDer(), *hash);
          if (digest) setContent(value, ContentCoding::encodeBase64(digest->view()));
        }
      }
      // Version 2 holds issuer and serial number together as the base64 of one DER structure, the
      // older version as two text elements.
      if (version2) {
        if (const uint32_t issuerSerial = childNamed(index, cert, "IssuerSerialV2");
            issuerSerial != XmlIndex::none) {
          DerWriter der;
          essIssuerSerialAsn(der, certificate);
          setContent(issuerSerial, ContentCoding::encodeBase64(der.bytes()));
        }
      } else if (const uint32_t issuerSerial = childNamed(index, cert, "IssuerSerial");
                 issuerSerial != XmlIndex::none) {
        if (const uint32_t name = childNamed(index, issuerSerial, "X509IssuerName"); name != XmlIndex::none)
          setContent(name, certificate.issuer().toDnString(
                               {.reversed = inputs.dnReversed, .style = inputs.dnStyle, .rfc4514 = true}));
        // `serialLower` is enough by itself for the lower-case form, whatever `serialHex` says;
        // with neither flag the number is decimal.
        if (const uint32_t serial = childNamed(index, issuerSerial, "X509SerialNumber");
            serial != XmlIndex::none)
          setContent(serial, !inputs.serialHex && !inputs.serialLower ? certificate.getSerialDecimal()
                             : inputs.serialLower ? toLowerAscii(certificate.getSerialNumber())
                                                  : certificate.getSerialNumber());
      }
    }
  }

  // Working from the end of the text backwards keeps the remaining offsets right: a longer value
  // at byte 500 does not move byte 200. Each edit belongs to a different element and none of these
  // lies inside another, so edits do not overlap.
  std::ranges::sort(edits, std::ranges::greater{}, &Edit::start);
  for (const Edit& edit : edits) content.replace(edit.start, edit.end - edit.start, edit.text);
  return true;
}

}  // namespace quorvan
