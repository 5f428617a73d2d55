#include "js/frame/module.h"
#include "xmldsig/cls_xml_dsig.h"

namespace quorvan::js {

void defineXmlDSig(Module& module) {
  using C = ClsXmlDSig;
  module.plainClass<C>("XmlDSig")
      .doc("Canonical XML, as XML signatures digest and sign it.")
      .logProperties()
      .topic("Canonical XML")
      .text("CanonicalizeXml", &C::CanonicalizeXml, {"xml", "version", "withComments"})
      .doc(
          "The canonical form of the whole document `xml`; null when it is not well-formed or refers to an "
          "entity its DTD does not declare.\n"
          "@param version \"EXCL_C14N\" (in any case) for Exclusive XML Canonicalization; anything else, "
          "such as \"C14N\", for Canonical XML 1.0.\n"
          "@param withComments Whether comments are kept.")
      .text("CanonicalizeFragment", &C::CanonicalizeFragment,
            {"xml", "fragmentId", "version", "prefixList", "withComments"})
      .doc(
          "The canonical form of the first element of `xml` whose Id (in any case, with any prefix) or "
          "AssertionID attribute equals `fragmentId`, with its content, as it stands in the document: the "
          "namespaces in scope and, for Canonical XML 1.0, the inherited xml: attributes are carried onto "
          "it. "
          "An empty `fragmentId` means the whole document. Null when no element carries the id or the "
          "document is not well-formed.\n"
          "@param version \"EXCL_C14N\" (in any case) for Exclusive XML Canonicalization; anything else for "
          "Canonical XML 1.0.\n"
          "@param prefixList The InclusiveNamespaces PrefixList of exclusive canonicalisation, prefixes "
          "separated by spaces, \"#default\" for the default namespace; ignored for Canonical XML 1.0.\n"
          "@param withComments Whether comments are kept.");
}

}  // namespace quorvan::js
