// Canonicalises a text both ways, from the text and from the text prepared once, its last element by the two
// ways of reaching it, and the element of id o1 by its id and by its offset; canonical output must be
// canonical again. Every id, read back as a value
// through the index, is one that the index counts. The text is also read as the bytes of a document, and what
// that gives is checked as a string would be.
#include <cstdlib>

#include "core/ascii.h"
#include "core/log_base.h"
#include "docmodel/xml/xml_dtd.h"
#include "docmodel/xml/xml_syntax.h"
#include "xmldsig/document_text.h"
#include "xmldsig/xml_canon.h"
#include "xmldsig/xml_index.h"

using namespace quorvan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = asText({data, size});
  LogNull log;
  if (const auto read = readXmlBytes({data, size}, log)) std::ignore = checkXmlStringAsBytes(*read, log);
  XmlIndex index;
  const bool indexed = index.load(text, log);
  if (indexed) {
    for (uint32_t i = 0; i < index.elements().size(); ++i) {
      for (const XmlIndex::Attribute& attribute : index.at(i).attributes) {
        const std::string_view local = xmlLocalName(attribute.name);
        if (attribute.name.starts_with("xmlns") ||
            (!equalsIgnoreCase(local, "id") && !equalsIgnoreCase(local, "AssertionID")))
          continue;
        // A value may fail to read once the entities have grown the document by too much.
        const std::optional<std::string> id = index.value(i, attribute.name, log);
        if (id && index.countWithId(*id) == 0) std::abort();
      }
      // A value that the DTD may give by default.
      if (index.hasValue(i, "URI")) std::ignore = index.value(i, "URI", log);
    }
  }
  // Markup that entities stand for holds elements that the index of the text as written does not see.
  std::string expanded;
  const bool asWritten =
      _qvXmlDtd::expandMarkupEntities(text, expanded, {}, log) == _qvXmlDtd::MarkupExpansion::None;

  for (const CanonMethod method : {CanonMethod::C14N, CanonMethod::ExclC14N}) {
    XmlCanon canon;
    canon.m_canonMethod = method;
    canon.m_withComments = size % 2 == 0;
    canon.m_inclusivePrefixes = {"a", "#default"};
    std::string out;
    const bool canonical = canon.xmlCanonicalize(text, {}, 0, out, log);
    // The index and the canonicaliser read the text through the same scanners: what the index takes as
    // well-formed, the canonicaliser takes too, unless the expansion of an entity fails it.
    if (indexed && !canonical && text.find('&') == std::string_view::npos) std::abort();
    if (!canonical || out.empty()) continue;

    // Canonical XML is a fixed point.
    XmlCanon again;
    again.m_canonMethod = method;
    again.m_withComments = canon.m_withComments;
    again.m_inclusivePrefixes = canon.m_inclusivePrefixes;
    std::string twice;
    if (again.xmlCanonicalize(out, {}, 0, twice, log) && twice != out &&
        text.find("<!DOCTYPE") == std::string_view::npos)
      std::abort();

    // A text prepared once is written as it is when each canonicalisation prepares it.
    std::string prepared;
    const auto preparation = XmlCanon::prepare(text, prepared, {}, log);
    if (preparation == XmlCanon::Prepared::Failed) std::abort();
    XmlCanon once;
    once.m_canonMethod = method;
    once.m_withComments = canon.m_withComments;
    once.m_inclusivePrefixes = canon.m_inclusivePrefixes;
    once.m_prepared = true;
    std::string fromPrepared;
    if (!once.xmlCanonicalize(preparation == XmlCanon::Prepared::Same ? text : prepared, {}, 0, fromPrepared,
                              log) ||
        fromPrepared != out)
      std::abort();

    // An element read in the context of its ancestors' tags alone is written as a walk of the whole text
    // writes it.
    if (indexed && !index.elements().empty()) {
      const uint32_t lastIndex = static_cast<uint32_t>(index.elements().size() - 1);
      XmlCanon walked;
      walked.m_canonMethod = method;
      walked.m_fragmentAtOffset = true;
      std::string whole;
      const bool walkedOk = walked.xmlCanonicalize(text, {}, index.at(lastIndex).start, whole, log);
      XmlCanon inContext;
      inContext.m_canonMethod = method;
      inContext.m_fragmentAtOffset = true;
      inContext.m_ancestorTags = index.ancestorStarts(lastIndex);
      std::string part;
      const bool contextOk = inContext.xmlCanonicalize(text, {}, index.at(lastIndex).start, part, log);
      if (walkedOk && contextOk && whole != part) std::abort();
    }

    // An element chosen by its id is the one that the index counts under it, written as at its offset.
    if (indexed && asWritten && index.countWithId("o1") == 1) {
      const uint32_t target = index.findById("o1");
      XmlCanon byId;
      byId.m_canonMethod = method;
      std::string found;
      const bool foundOk = byId.xmlCanonicalize(text, "o1", 0, found, log);
      XmlCanon atOffset;
      atOffset.m_canonMethod = method;
      atOffset.m_fragmentAtOffset = true;
      atOffset.m_ancestorTags = index.ancestorStarts(target);
      std::string placed;
      const bool placedOk = atOffset.xmlCanonicalize(text, {}, index.at(target).start, placed, log);
      if (foundOk != placedOk || found != placed) std::abort();
    } else if (indexed && asWritten && index.countWithId("o1") > 1) {
      XmlCanon byId;
      std::string found;
      if (byId.xmlCanonicalize(text, "o1", 0, found, log)) std::abort();
    }
  }
  return 0;
}
