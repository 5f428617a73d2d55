/*
 * Canonicalizes XML text by itself, apart from any signature: a whole document, or the one element
 * that a fragment id names. Both calls set up a new XmlCanon, take the document text from
 * xmlStringDocument and test its bytes before canonicalizing. They return the canonical text, or
 * fail without a value.
 */
#include "core/ascii.h"
#include "core/split.h"
#include "runtime/method_frame.h"
#include "xmldsig/cls_xml_dsig.h"
#include "xmldsig/document_text.h"
#include "xmldsig/xml_canon.h"

namespace quorvan {

namespace {

// Whatever is not excl_c14n, in any case and with outer blanks ignored, selects inclusive C14N, so
// an empty or misspelt version gives inclusive output, not an error.
CanonMethod canonMethodNamed(std::string_view version) {
  return equalsIgnoreCase(trimmed(version), "excl_c14n") ? CanonMethod::ExclC14N : CanonMethod::C14N;
}

}  // namespace

std::optional<XString> ClsXmlDSig::CanonicalizeXml(const XString& xml, const XString& version,
                                                   bool withComments) {
  MethodFrame call{*this, "CanonicalizeXml"};
  XmlCanon canon;
  canon.m_canonMethod = canonMethodNamed(version);
  canon.m_withComments = withComments;
  std::string out;
  const std::string_view document = xmlStringDocument(xml.view());
  if (!checkXmlStringAsBytes(document, call.log()) ||
      !canon.xmlCanonicalize(document, {}, 0, out, call.log()))
    return call.fail();
  return call.finish(std::optional<XString>{std::move(out)});
}

std::optional<XString> ClsXmlDSig::CanonicalizeFragment(const XString& xml, const XString& fragmentId,
                                                        const XString& version, const XString& prefixList,
                                                        bool withComments) {
  MethodFrame call{*this, "CanonicalizeFragment"};
  call.log().logData("fragmentId", fragmentId);
  call.log().logData("canonicalization", version);
  call.log().logData("prefixList", prefixList);
  XmlCanon canon;
  canon.m_canonMethod = canonMethodNamed(version);
  canon.m_withComments = withComments;
  // The prefix list counts for the exclusive method only. Doubled blanks make empty pieces, which
  // are skipped.
  if (canon.m_canonMethod == CanonMethod::ExclC14N) {
    for (const std::string_view prefix : split(prefixList.view(), ' ')) {
      if (!prefix.empty()) canon.m_inclusivePrefixes.emplace_back(prefix);
    }
  }
  std::string out;
  const std::string_view document = xmlStringDocument(xml.view());
  if (!checkXmlStringAsBytes(document, call.log()) ||
      !canon.xmlCanonicalize(document, fragmentId, 0, out, call.log()))
    return call.fail();
  return call.finish(std::optional<XString>{std::move(out)});
}

}  // namespace quorvan
