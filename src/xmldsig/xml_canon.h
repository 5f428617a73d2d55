#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "docmodel/xml/xml_dtd.h"

namespace quorvan {

class LogBase;

enum class CanonMethod : int { C14N = 1, ExclC14N = 2, C14N11 = 3, C14N20 = 4, Base64 = 5 };

// Canonical XML 1.0 and Exclusive XML Canonicalization of an XML text, over the whole document or over one
// element with its content. One forward pass, no tree: the text is checked for well-formedness as it is
// written, namespaces are tracked with one stack for each prefix, and the output is the input's own UTF-8.
// Only `ExclC14N` renders namespaces by the exclusive rule; C14N 1.1 drops xml:id from what a fragment
// inherits, and is otherwise written by the 1.0 rules.
class XmlCanon {
public:
  // Called with each piece of output, in order.
  using Sink = std::function<void(std::string_view)>;

  CanonMethod m_canonMethod = CanonMethod::ExclC14N;
  bool m_withComments = false;
  // Processing instructions outside the document element are written.
  bool m_keepOuterPIs = true;
  // Attributes are ordered by their qualified names instead of namespace and local name.
  bool m_sortAttrsByQName = false;
  // Namespaces are rendered by the inclusive rule (in exclusive mode: those of the PrefixList).
  bool m_emitInclusiveNs = true;
  // The InclusiveNamespaces PrefixList of exclusive canonicalisation; "#default" is the default namespace.
  std::vector<std::string> m_inclusivePrefixes;
  // A start offset of 0 selects the document element alone, without what stands around it.
  bool m_fragmentAtOffset = false;
  // For a text already known to be well-formed: the offsets of the start tags of the element at the start
  // offset's ancestors, root first. Only those tags and the element itself are read, not the whole text.
  std::optional<std::vector<uint32_t>> m_ancestorTags;
  // The text is as `prepare` leaves it, which is then not done again: a caller that canonicalises many
  // elements of one text prepares it once, so that each costs what its element and ancestors do.
  bool m_prepared = false;
  // The DTD of the text, read once from its prolog by the caller's index. The prolog of a fragment read in
  // the context of its ancestors is then not read again, and the growth that entities are allowed is
  // counted for the whole text, across all the elements canonicalised from it.
  _qvXmlDtd* m_textDtd = nullptr;
  _qvXmlDtd m_dtd;

  // What canonicalisation does to the whole text before it reads it: refuses a NUL, turns CR LF and CR into
  // LF (XML 1.0 section 2.11) and replaces the references to entities whose replacement holds markup by
  // that markup. `out` is left untouched when the text stays as it is; the offsets move with the text.
  enum class Prepared { Same, Changed, Failed };
  static Prepared prepare(std::string_view text, std::string& out, const std::vector<uint32_t*>& offsets,
                          LogBase& log);

  // Appends to `out` the canonical form of the element that carries an Id (any case, any prefix) or
  // AssertionID attribute equal to `fragmentId`, compared as `XmlIndex` counts ids; without one, of the first
  // element whose '<' is at or after `startOffset`; without either, of the whole document. False for a text
  // that is not well-formed, and for a fragment id that no element or more than one carries.
  [[nodiscard]] bool xmlCanonicalize(std::string_view xmlText, std::string_view fragmentId,
                                     uint32_t startOffset, std::string& out, LogBase& log);

  // The same, with the output handed to `sink` in pieces instead of gathered.
  [[nodiscard]] bool xmlCanonicalize(std::string_view xmlText, std::string_view fragmentId,
                                     uint32_t startOffset, const Sink& sink, LogBase& log);

  // "inclusive" or "exclusive" for the log, with the method's own name.
  std::string_view methodName() const;

private:
  bool run(std::string_view xmlText, std::string_view fragmentId, uint32_t startOffset, std::string& out,
           const Sink* sink, LogBase& log);
};

}  // namespace quorvan
