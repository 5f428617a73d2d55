// Canonical XML 1.0 (W3C REC-xml-c14n-20010315) and Exclusive XML Canonicalization
// (REC-xml-exc-c14n-20020718).

#include "xmldsig/xml_canon.h"

#include <algorithm>
#include <deque>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "core/ascii.h"
#include "core/log_base.h"
#include "core/utf8.h"
#include "docmodel/text_scanner.h"
#include "docmodel/xml/xml_scan.h"
#include "docmodel/xml/xml_syntax.h"
#include "xmldsig/xml_index.h"

namespace quorvan {

namespace {

// The prefix "xml" is bound without a declaration, so `startTag` takes its URI from here and not
// from `inScope`.
constexpr std::string_view xmlNamespaceUri = "http://www.w3.org/XML/1998/namespace";

// Output is handed to a sink in pieces of about this size.
constexpr size_t sinkBatch = size_t{64} << 10;

// Where `text` stops: '<' ends the character data, '&' begins a reference, '>' is escaped, and a
// literal CR is passed over without output.
constexpr ByteSet textSpecials{"<&>\r"};
// ']' is included so that `cdata` stops where the closing "]]>" may begin.
constexpr ByteSet cdataSpecials{"]&<>\r"};

// The form in text differs from the form in an attribute value for two of the rows, gt and quot.
struct Predefined {
  std::string_view reference;
  std::string_view inText;
  std::string_view inAttribute;
};

// Section 2.3 of Canonical XML: what each predefined entity becomes.
constexpr Predefined predefinedEntities[] = {
    {"&amp;", "&amp;", "&amp;"}, {"&lt;", "&lt;", "&lt;"}, {"&gt;", "&gt;", ">"},
    {"&quot;", "\"", "&quot;"},  {"&apos;", "'", "'"},
};

// Empty for a name without a colon; the walk uses the same empty prefix as its key for the default
// namespace.
std::string_view prefixOf(std::string_view qname) {
  const size_t colon = qname.find(':');
  return colon == std::string_view::npos ? std::string_view{} : qname.substr(0, colon);
}

// A literal CR, or CR LF, becomes LF before parsing (XML 1.0 section 2.11). Offsets move with it.
std::string normaliseLineEnds(std::string_view text, std::vector<uint32_t*> offsets) {
  std::string out;
  out.reserve(text.size());
  // The counts are kept apart and subtracted at the end, because the loop compares positions in
  // the original text with the original offsets.
  std::vector<uint32_t> removedBefore(offsets.size(), 0);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
    } else if (i + 1 < text.size() && text[i + 1] == '\n') {
      // The CR of a pair is dropped and the LF is copied on the next turn. In "a", CR, LF, "b" the
      // offset 3 of "b" lies after the CR at 1 and becomes 2; an offset that points at the CR
      // itself does not move. A lone CR is replaced one for one and moves nothing.
      for (size_t k = 0; k < offsets.size(); ++k) {
        if (i < *offsets[k]) ++removedBefore[k];
      }
    } else {
      out += '\n';
    }
  }
  for (size_t k = 0; k < offsets.size(); ++k) *offsets[k] -= std::min(*offsets[k], removedBefore[k]);
  return out;
}

// `name` and `raw` are views into the text or into `m_defaultTexts`. `startTag` fills in `value`,
// the canonical form, and `uri`, the first sort key, once the declarations of the tag are known.
struct Attribute {
  std::string_view name;
  std::string_view raw;
  std::string value{};
  std::string_view uri{};
};

// One walk over one text.
class CanonWalk {
public:
  // The walk reads each construct, keeps the namespaces in scope on stacks and writes the
  // canonical form of the chosen part as it goes, so no tree is built. It uses the DTD that was
  // read ahead when there is one, and otherwise the canon object's own, which the prolog scan
  // fills. The text has to outlive the walk, since names are kept as views into it.
  CanonWalk(XmlCanon& canon, std::string_view text, std::string& out, const XmlCanon::Sink* sink,
            LogBase& log)
      : m_canon{canon},
        m_dtd{canon.m_textDtd ? *canon.m_textDtd : canon.m_dtd},
        m_text{text},
        m_in{text},
        m_out{out},
        m_sink{sink},
        m_log{log} {
    m_exclusive = canon.m_canonMethod == CanonMethod::ExclC14N;
    // A PrefixList writes the default namespace as "#default", while the stacks below hold it
    // under the empty prefix.
    for (const std::string& prefix : canon.m_inclusivePrefixes) {
      m_prefixList.push_back(prefix == "#default" ? std::string_view{} : std::string_view{prefix});
    }
  }

  bool document(uint32_t startOffset, bool byOffset);

  // The element at `startOffset` alone, in the context of the start tags of its ancestors.
  bool fragmentInContext(uint32_t startOffset, std::span<const uint32_t> ancestors);

  // Whether an element was chosen to be written.
  bool selected() const { return m_apexDepth != 0; }

private:
  struct Binding {
    size_t depth;
    std::string value;
  };

  // The marks are the sizes of `m_declaredLog`, `m_renderedLog` and `m_xmlAttrs` before the
  // element added anything, and `closeElement` cuts back to them.
  struct OpenElement {
    std::string_view name;
    size_t declaredMark;
    size_t renderedMark;
    size_t xmlAttrMark;
  };

  // Decides where line feeds go: after a node that precedes the document element, in front of one
  // that follows it, and nowhere for one inside.
  enum class Where { BeforeRoot, Inside, AfterRoot };

  struct XmlAttr {
    std::string_view name;
    std::string_view raw;
  };

  // Writes what stands outside the document element, where the whole document is written.
  class Outside final : public XmlOutsideHandler {
  public:
    Outside(CanonWalk& walk, Where where) : m_walk{walk}, m_where{where} {}
    void comment(std::string_view whole) override;
    void processingInstruction(const XmlProcessingInstruction& instruction) override;

  private:
    CanonWalk& m_walk;
    Where m_where;
  };

  // Returns once the selected element has ended when `fragmentOnly`.
  bool element(bool fragmentOnly = false);
  // `offset` is the position of the tag's '<' in `m_text`, which is compared with `m_startOffset`
  // to choose the apex.
  bool startTag(size_t offset);
  bool endTag();
  bool text();
  bool cdata();
  void writeProcessingInstruction(const XmlProcessingInstruction& instruction, Where where);
  bool reference(_qvXmlDtd::Context context, std::string& out);
  bool selects(size_t offset) const;
  void renderNamespaces(std::string_view name, const std::vector<Attribute>& attributes, bool apex);
  std::string_view inScope(std::string_view prefix) const;
  void closeElement();
  void write(std::string_view bytes);
  void write(char c);
  void flushIfLarge();

  XmlCanon& m_canon;
  _qvXmlDtd& m_dtd;
  std::string_view m_text;
  TextScanner m_in;
  std::string& m_out;
  const XmlCanon::Sink* m_sink;
  LogBase& m_log;
  bool m_exclusive = false;
  std::vector<std::string_view> m_prefixList;

  bool m_wholeDocument = true;
  uint32_t m_startOffset = 0;
  // True until the element to be written has been met, then cleared, so that a later element is
  // not chosen as well.
  bool m_selecting = false;
  // True from the apex's start tag to its end. Everything is scanned while it is false too, but
  // not written.
  bool m_emitting = false;
  // The depth at which the chosen element stands, 0 before there is one. It is kept after the
  // element has ended, so `selected` can still answer.
  size_t m_apexDepth = 0;

  std::vector<OpenElement> m_open;
  // Namespaces declared on open elements, and those rendered on them, one stack for each prefix.
  std::unordered_map<std::string_view, std::vector<Binding>> m_declared;
  std::unordered_map<std::string_view, std::vector<Binding>> m_rendered;
  // The prefixes in the order in which they were pushed on the stacks, so that an element's own
  // bindings can be popped without searching the maps.
  std::vector<std::string_view> m_declaredLog;
  std::vector<std::string_view> m_renderedLog;
  // The xml: attributes of open elements, which an inclusive fragment inherits.
  std::vector<XmlAttr> m_xmlAttrs;
  // The names and values of default attributes, which the stacks above may point into. The DTD bounds them.
  std::deque<std::string> m_defaultTexts;
};

void CanonWalk::write(std::string_view bytes) {
  m_out += bytes;
}

void CanonWalk::write(char c) {
  m_out += c;
}

// Called between nodes, so a single long text or tag can grow past the batch size. What is left at
// the end is handed over by `xmlCanonicalize`.
void CanonWalk::flushIfLarge() {
  if (m_sink && m_out.size() >= sinkBatch) {
    (*m_sink)(m_out);
    m_out.clear();
  }
}

// Writes the whole document for offset 0 without `byOffset`, and otherwise the first element that
// starts at or after the offset. With `byOffset`, 0 selects the document element and leaves out
// the comments and instructions around it. The text is read to its end in both cases, so a fault
// after the chosen element still fails.
bool CanonWalk::document(uint32_t startOffset, bool byOffset) {
  m_startOffset = startOffset;
  m_wholeDocument = startOffset == 0 && !byOffset;
  m_selecting = !m_wholeDocument;

  // A DTD read already is only passed over.
  _qvXmlDtd passed;
  Outside before{*this, Where::BeforeRoot};
  if (!scanXmlProlog(m_in, m_canon.m_textDtd ? passed : m_dtd, &before, m_log)) return false;
  if (m_in.atEnd()) return m_log.fail("The document has no element.");
  if (!element()) return false;
  Outside after{*this, Where::AfterRoot};
  return scanXmlEpilog(m_in, &after, m_log);
}

// Runs `startTag` on each ancestor, outermost first, to gather namespaces and xml: attributes, and
// jumps over whatever lies between those tags. The element itself is then walked alone and nothing
// after it is read.
bool CanonWalk::fragmentInContext(uint32_t startOffset, std::span<const uint32_t> ancestors) {
  m_startOffset = startOffset;
  m_wholeDocument = false;
  m_selecting = true;
  // Nothing of the prolog is written, and the DTD in it may have been read already.
  if (!m_canon.m_textDtd && !scanXmlProlog(m_in, m_dtd, nullptr, m_log)) return false;
  for (const uint32_t ancestor : ancestors) {
    // An ancestor at or after `startOffset` would be chosen as the apex itself, so the order is
    // checked before its tag is read.
    if (ancestor >= startOffset || ancestor >= m_text.size() || m_text[ancestor] != '<')
      return m_log.fail("An ancestor's start tag is not where it was said to be.");
    m_in = TextScanner{m_text.substr(ancestor)};
    if (!startTag(ancestor)) return false;
    if (m_open.empty()) return m_log.fail("An ancestor is an empty element.");
  }
  if (startOffset >= m_text.size() || m_text[startOffset] != '<')
    return m_log.fail("No element at the offset.");
  m_in = TextScanner{m_text.substr(startOffset)};
  return element(true);
}

void CanonWalk::Outside::comment(std::string_view whole) {
  if (!m_walk.m_wholeDocument || !m_walk.m_canon.m_withComments) return;
  if (m_where == Where::AfterRoot) m_walk.write('\n');
  m_walk.write(whole);
  if (m_where == Where::BeforeRoot) m_walk.write('\n');
}

void CanonWalk::Outside::processingInstruction(const XmlProcessingInstruction& instruction) {
  m_walk.writeProcessingInstruction(instruction, m_where);
}

// The document element and everything inside it.
bool CanonWalk::element(bool fragmentOnly) {
  // The rest of the scanner runs to the end of `m_text`, so the difference in size is the position
  // of the next character: 100 characters with 40 left give 60.
  if (!startTag(m_text.size() - m_in.rest().size()))
    return m_log.fail("Failed to capture initial doc node..");
  // Nesting is held in `m_open` and not in recursive calls, so deep documents do not use up the
  // call stack.
  while (!m_open.empty()) {
    // `closeElement` clears `m_emitting` when the apex ends, an empty apex included; its ancestors
    // are still open then, so the loop would otherwise read on.
    if (fragmentOnly && !m_emitting) return true;
    flushIfLarge();
    const std::string_view rest = m_in.rest();
    if (rest.empty())
      return m_log.fail("The document ends inside an element.", "element", m_open.back().name);
    bool ok = true;
    if (rest.front() != '<') {
      ok = text();
    } else if (rest.starts_with("</")) {
      ok = endTag();
    } else if (rest.starts_with("<!--")) {
      // Comments are scanned even when they are not written, so that the scanner moves past them
      // and a malformed one fails.
      const auto text = scanXmlComment(m_in, m_log);
      if (!text) return false;
      if (m_emitting && m_canon.m_withComments) write(*text);
    } else if (rest.starts_with("<![CDATA[")) {
      ok = cdata();
    } else if (rest.starts_with("<!")) {
      // Reached by a "<!" that begins neither a comment nor a CDATA section, such as a DOCTYPE
      // inside an element; the longer openings have to be tested first.
      return m_log.fail("Expected an XML comment..");
    } else if (rest.starts_with("<?")) {
      const auto instruction = scanXmlProcessingInstruction(m_in, m_log);
      if (!instruction) return false;
      writeProcessingInstruction(*instruction, Where::Inside);
    } else {
      ok = startTag(m_text.size() - rest.size());
      if (!ok) return m_log.fail("Failed to capture inner element node.");
    }
    if (!ok) return false;
  }
  return true;
}

// Appends the canonical form of the reference at the scanner and moves past it. The five
// predefined entities are answered from the table; every other reference, numeric ones included,
// goes to the DTD, which returns the text that follows it.
bool CanonWalk::reference(_qvXmlDtd::Context context, std::string& out) {
  const std::string_view rest = m_in.rest();
  for (const Predefined& entity : predefinedEntities) {
    if (rest.starts_with(entity.reference)) {
      out += context == _qvXmlDtd::Context::Text ? entity.inText : entity.inAttribute;
      m_in.take(entity.reference.size());
      return true;
    }
  }
  const auto next = m_dtd.emitEntityRef(rest, context, out, m_log);
  if (!next) return false;
  m_in = TextScanner{*next};
  return true;
}

// An offset need not point exactly at a '<': with 95 and the next start tag at 100, that element
// is chosen. `startTag` asks only while nothing has been chosen, so the first match wins.
bool CanonWalk::selects(size_t offset) const {
  return offset >= m_startOffset;
}

// The innermost binding is the last on the stack. An unbound prefix gives the same empty text as a
// default namespace that has been undone.
std::string_view CanonWalk::inScope(std::string_view prefix) const {
  const auto found = m_declared.find(prefix);
  if (found == m_declared.end() || found->second.empty()) return {};
  return found->second.back().value;
}

// Section 2.3 of Canonical XML, and section 3 of the exclusive recommendation: a declaration is written
// where its value differs from the one rendered by the nearest output ancestor, and in exclusive mode only
// where the element or one of its attributes uses the prefix, or the PrefixList names it.
void CanonWalk::renderNamespaces(std::string_view name, const std::vector<Attribute>& attributes, bool apex) {
  // First gathers the prefixes that this element may have to declare, then drops those whose value
  // is rendered already. `startTag` has pushed the element's own declarations by now; they begin
  // at its `declaredMark`.
  std::vector<std::string_view> candidates;
  if (m_exclusive) {
    // An element without a prefix uses the default namespace, so its empty prefix counts. An
    // attribute without a prefix is in no namespace, so it adds no candidate.
    candidates.push_back(prefixOf(name));
    for (const Attribute& attribute : attributes) {
      const std::string_view prefix = prefixOf(attribute.name);
      if (!prefix.empty()) candidates.push_back(prefix);
    }
    if (m_canon.m_emitInclusiveNs) {
      for (const std::string_view prefix : m_prefixList) {
        // Prefixes of the PrefixList follow the inclusive rule: at the apex whatever is in scope
        // counts, further down only a declaration on this very element.
        if (apex || std::ranges::find(m_declaredLog.begin() + m_open.back().declaredMark, m_declaredLog.end(),
                                      prefix) != m_declaredLog.end()) {
          candidates.push_back(prefix);
        }
      }
    }
  } else if (m_canon.m_emitInclusiveNs) {
    // No ancestor of the apex has been written, so namespaces declared on ancestors count as well.
    // Further down only the element's own declarations can bring a change.
    if (apex) {
      for (const auto& [prefix, bindings] : m_declared) {
        if (!bindings.empty()) candidates.push_back(prefix);
      }
    } else {
      candidates.assign(m_declaredLog.begin() + m_open.back().declaredMark, m_declaredLog.end());
    }
  }
  // Namespace declarations are written in order of prefix, and the empty prefix sorts first, so
  // the default namespace leads. Sorting also brings repeated prefixes together for `unique`.
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

  const size_t depth = m_open.size();
  for (const std::string_view prefix : candidates) {
    if (prefix == "xml") continue;
    const auto declared = m_declared.find(prefix);
    const bool bound = declared != m_declared.end() && !declared->second.empty();
    // A PrefixList may name a prefix that is not bound here, and there is nothing to declare for
    // it. The unbound empty prefix goes on, since it means no default namespace, which may have to
    // be written.
    if (!bound && !prefix.empty()) continue;
    const std::string_view value =
        bound ? std::string_view{declared->second.back().value} : std::string_view{};

    auto& rendered = m_rendered[prefix];
    // With nothing rendered yet, an empty default namespace needs no declaration. If an output
    // ancestor rendered the default "u" and this element has none, "" differs from "u" and an
    // empty declaration is written to undo it. A declaration that repeats the rendered value is
    // left out.
    if (rendered.empty() ? prefix.empty() && value.empty() : rendered.back().value == value) continue;
    rendered.push_back({depth, std::string{value}});
    m_renderedLog.push_back(prefix);

    write(prefix.empty() ? " xmlns" : " xmlns:");
    write(prefix);
    write("=\"");
    write(value);
    write('"');
  }
}

// Reads one start tag, pushes its declarations, decides whether it is the apex and writes it when
// it is in the output. This also runs for elements that are not written, because their namespaces
// are in scope for those inside them.
bool CanonWalk::startTag(size_t offset) {
  std::string_view name;
  std::vector<XmlTagAttribute> all;
  bool empty = false;
  if (!scanXmlStartTag(m_in, name, all, empty, m_log)) return false;

  // Pushed before any attribute is taken, so the marks hold the sizes from before this element.
  m_open.push_back({name, m_declaredLog.size(), m_renderedLog.size(), m_xmlAttrs.size()});

  std::vector<StringPair> defaults;
  if (!m_dtd.getDefaultAttrs(name, defaults, m_log)) return false;

  std::vector<Attribute> attributes;
  attributes.reserve(all.size() + defaults.size());
  // Splits declarations from ordinary attributes: "xmlns" is stored under the empty prefix, and
  // "xmlns:ab" loses six characters and is stored under "ab". An xml: attribute goes on both
  // lists, as it belongs to this element and may be inherited by an apex further in.
  auto take = [&](std::string_view attrName, std::string_view raw) -> bool {
    if (attrName == "xmlns" || attrName.starts_with("xmlns:")) {
      const std::string_view prefix = attrName == "xmlns" ? std::string_view{} : attrName.substr(6);
      std::string value;
      if (!m_dtd.appendAttrValue(raw, value, m_log)) return false;
      m_declared[prefix].push_back({m_open.size(), std::move(value)});
      m_declaredLog.push_back(prefix);
      return true;
    }
    if (attrName.starts_with("xml:")) m_xmlAttrs.push_back({attrName, raw});
    attributes.push_back({attrName, raw});
    return true;
  };
  for (const XmlTagAttribute& attribute : all) {
    if (!take(attribute.name, attribute.raw)) return false;
  }
  // Each default looks the given names up once, so that many of both cost no more than their number.
  std::unordered_set<std::string_view> given;
  if (!defaults.empty()) {
    for (const XmlTagAttribute& attribute : all) given.insert(attribute.name);
  }
  for (const StringPair& pair : defaults) {
    // A default applies only when the tag does not give the attribute itself; this holds for
    // default namespace declarations too.
    if (given.contains(std::string_view{pair.key})) continue;
    // `defaults` ends with this call, but the stacks keep views of these names until the element
    // closes. A deque leaves its strings in place as it grows, so the views stay valid.
    const std::string& key = m_defaultTexts.emplace_back(pair.key);
    const std::string& value = m_defaultTexts.emplace_back(pair.value);
    if (!take(key, value)) return false;
  }

  bool apex = false;
  // The first element that fits becomes the apex, and clearing `m_selecting` keeps it the only
  // one.
  if (m_selecting && !m_emitting && selects(offset)) {
    m_emitting = true;
    m_selecting = false;
    m_apexDepth = m_open.size();
    apex = true;
  } else if (m_wholeDocument && m_open.size() == 1) {
    m_emitting = true;
    m_apexDepth = 1;
    apex = true;
  }

  // An inclusive fragment keeps the xml: attributes in scope at its apex (Canonical XML 1.0 section 2.4).
  if (apex && !m_exclusive && m_open.size() > 1) {
    std::unordered_set<std::string_view> present;
    for (const Attribute& attribute : attributes) present.insert(attribute.name);
    // Entries below the mark belong to ancestors, and going backwards meets the nearest first.
    // With xml:lang "en" on the outer and "de" on the inner ancestor, "de" is added and "en" is
    // refused as already present; a value on the apex itself beats both.
    for (size_t i = m_open.back().xmlAttrMark; i-- > 0;) {
      const XmlAttr& inherited = m_xmlAttrs[i];
      if (m_canon.m_canonMethod == CanonMethod::C14N11 && inherited.name == "xml:id") continue;
      if (!present.insert(inherited.name).second) continue;
      attributes.push_back({inherited.name, inherited.raw});
    }
  }

  for (Attribute& attribute : attributes) {
    // Values are resolved after the inherited attributes have joined, so these get theirs as well.
    // A bad reference fails even in a tag that is not written.
    if (!m_dtd.appendAttrValue(name, attribute.name, attribute.raw, attribute.value, m_log))
      return m_log.fail("Bad reference in an attribute value.", "attr", attribute.name);
    const std::string_view prefix = prefixOf(attribute.name);
    // Done after every declaration of the tag has been pushed, since a prefix may be used before
    // the attribute that declares it. Attributes without a prefix get an empty URI and so sort
    // first.
    attribute.uri = prefix.empty() ? std::string_view{} : prefix == "xml" ? xmlNamespaceUri : inScope(prefix);
  }

  if (m_emitting) {
    write('<');
    write(name);
    renderNamespaces(name, attributes, apex);
    if (attributes.size() > 1) {
      // The two orders differ when prefixes and URIs sort differently: with prefix b bound to
      // "urn:a" and prefix a bound to "urn:z", canonical order puts b:x before a:x, and order by
      // qualified name puts a:x first.
      if (m_canon.m_sortAttrsByQName) {
        std::ranges::sort(attributes, {}, &Attribute::name);
      } else {
        std::ranges::sort(attributes, [](const Attribute& a, const Attribute& b) {
          if (a.uri != b.uri) return a.uri < b.uri;
          return xmlLocalName(a.name) < xmlLocalName(b.name);
        });
      }
    }
    for (const Attribute& attribute : attributes) {
      write(' ');
      write(attribute.name);
      write("=\"");
      write(attribute.value);
      write('"');
    }
    write('>');
    // Canonical XML has no empty-element tags, so a start tag and an end tag are written.
    if (empty) {
      write("</");
      write(name);
      write('>');
    }
  }
  // No end tag will follow, so what this element pushed has to be taken off now, whether or not it
  // was written.
  if (empty) closeElement();
  return true;
}

bool CanonWalk::endTag() {
  const auto scanned = scanXmlEndTag(m_in, m_log);
  if (!scanned) return false;
  const std::string_view name = *scanned;
  // `element` calls this only while `m_open` holds an element, so there is a name to compare with.
  if (name != m_open.back().name) return m_log.fail("Mismatched end tag.", "element", name);
  if (m_emitting) {
    write("</");
    write(name);
    write('>');
  }
  closeElement();
  return true;
}

// Undoes what `startTag` pushed: each prefix logged since the marks loses its innermost binding,
// which brings the outer one back into force. The logs have to be cut after these loops, which
// read them.
void CanonWalk::closeElement() {
  const OpenElement closing = m_open.back();
  for (size_t i = m_declaredLog.size(); i-- > closing.declaredMark;) m_declared[m_declaredLog[i]].pop_back();
  for (size_t i = m_renderedLog.size(); i-- > closing.renderedMark;) m_rendered[m_renderedLog[i]].pop_back();
  m_declaredLog.resize(closing.declaredMark);
  m_renderedLog.resize(closing.renderedMark);
  m_xmlAttrs.resize(closing.xmlAttrMark);
  // Tested before the pop, while the depth still counts the closing element: an apex at depth 3
  // ends when the size is 3.
  if (m_emitting && m_open.size() == m_apexDepth) m_emitting = false;
  m_open.pop_back();
}

// Character data up to the next markup: '>' as "&gt;", references resolved (section 2.3 of Canonical XML).
bool CanonWalk::text() {
  while (!m_in.atEnd()) {
    const std::string_view run = m_in.takeUntil(textSpecials);
    if (m_emitting) write(run);
    const char next = m_in.peek();
    if (next == '<' || m_in.atEnd()) return true;
    if (next == '&') {
      // Outside the chosen element a reference is still resolved, so that a bad one fails, and its
      // output is cut off again. This relies on `m_out` not being flushed between the two lines.
      const size_t before = m_out.size();
      if (!reference(_qvXmlDtd::Context::Text, m_out)) return m_log.fail("Error emitting text node.");
      if (!m_emitting) m_out.resize(before);
    } else {
      // XML 1.0 section 2.4: character data holds no "]]>".
      if (next == '>' && run.ends_with("]]")) return m_log.fail("Character data holds \"]]>\".");
      m_in.take(1);
      if (m_emitting && next == '>') write("&gt;");
    }
  }
  return true;
}

// A CDATA section becomes ordinary escaped text, without its delimiters.
bool CanonWalk::cdata() {
  m_in.skip("<![CDATA[");
  while (true) {
    const std::string_view run = m_in.takeUntil(cdataSpecials);
    if (m_emitting) write(run);
    if (m_in.atEnd()) return m_log.fail("Unterminated CDATA section.");
    // Tried before a single character is taken. In "]]]>" the first ']' does not begin the end
    // mark and is written as text; the next three characters then close the section.
    if (m_in.skip("]]>")) return true;
    const char c = m_in.take(1).front();
    if (!m_emitting) continue;
    switch (c) {
      case '&': write("&amp;"); break;
      case '<': write("&lt;"); break;
      case '>': write("&gt;"); break;
      case ']': write(']'); break;
      // A literal CR gets here and is passed over, as in `text`.
      default: break;
    }
  }
}

// "<?target data?>" with one space between target and data, none when there is no data. An XML declaration
// met where it does not belong is passed over.
void CanonWalk::writeProcessingInstruction(const XmlProcessingInstruction& instruction, Where where) {
  if (equalsIgnoreCase(instruction.target, "xml")) return;
  // Inside the document element the selection decides; outside it, an instruction needs both a
  // whole document and `m_keepOuterPIs`.
  const bool written = where == Where::Inside ? m_emitting : m_wholeDocument && m_canon.m_keepOuterPIs;
  if (!written) return;
  if (where == Where::AfterRoot) write('\n');
  write("<?");
  write(instruction.target);
  if (!instruction.data.empty()) {
    write(' ');
    write(instruction.data);
  }
  write("?>");
  if (where == Where::BeforeRoot) write('\n');
}

}  // namespace

std::string_view XmlCanon::methodName() const {
  switch (m_canonMethod) {
    case CanonMethod::C14N: return "XML_CANON_C14N";
    case CanonMethod::ExclC14N: return "XML_CANON_EXCL_C14N";
    case CanonMethod::C14N11: return "XML_CANON_C14N11";
    case CanonMethod::C14N20: return "XML_CANON_C14N20";
    case CanonMethod::Base64: return "XML_CANON_BASE64";
  }
  return "XML_CANON_C14N";
}

// After `Changed` the caller has to go on with `out`; after `Same` it uses its own text and `out`
// is untouched. The offsets are moved in place along with both steps, and may already have moved
// when the result is `Failed`.
XmlCanon::Prepared XmlCanon::prepare(std::string_view text, std::string& out,
                                     const std::vector<uint32_t*>& offsets, LogBase& log) {
  if (!checkXmlCharacters(text, log)) return Prepared::Failed;
  std::string normalised;
  if (text.find('\r') != std::string_view::npos) {
    normalised = normaliseLineEnds(text, offsets);
    text = normalised;
  }
  std::string expanded;
  switch (_qvXmlDtd::expandMarkupEntities(text, expanded, offsets, log)) {
    case _qvXmlDtd::MarkupExpansion::Failed: return Prepared::Failed;
    case _qvXmlDtd::MarkupExpansion::Expanded: out = std::move(expanded); return Prepared::Changed;
    case _qvXmlDtd::MarkupExpansion::None: break;
  }
  // Each CR or CR LF leaves an LF behind, so an empty `normalised` means that the text held no CR.
  if (normalised.empty()) return Prepared::Same;
  out = std::move(normalised);
  return Prepared::Changed;
}

bool XmlCanon::xmlCanonicalize(std::string_view xmlText, std::string_view fragmentId, uint32_t startOffset,
                               std::string& out, LogBase& log) {
  return run(xmlText, fragmentId, startOffset, out, nullptr, log);
}

bool XmlCanon::xmlCanonicalize(std::string_view xmlText, std::string_view fragmentId, uint32_t startOffset,
                               const Sink& sink, LogBase& log) {
  std::string out;
  const bool ok = run(xmlText, fragmentId, startOffset, out, &sink, log);
  // Hands over the last piece, also after a failure. The sink may thus have received part of a
  // document, and only the result tells whether it counts.
  if (!out.empty()) sink(out);
  return ok;
}

bool XmlCanon::run(std::string_view xmlText, std::string_view fragmentId, uint32_t startOffset,
                   std::string& out, const Sink* sink, LogBase& log) {
  LogContextExitor context{log, "xmlCanonicalize"};
  if (log.isVerbose()) log.logInfo(methodName());
  fragmentId = trimmed(fragmentId);

  // A copy, because preparing the text moves these offsets and the object's own list has to stay
  // as it was given.
  std::vector<uint32_t> ancestors = m_ancestorTags.value_or(std::vector<uint32_t>{});
  std::vector<uint32_t*> offsets{&startOffset};
  for (uint32_t& ancestor : ancestors) offsets.push_back(&ancestor);
  std::string prepared;
  // `m_prepared` skips this step for a text that has been through it. Otherwise `xmlText` may now
  // view `prepared`, which therefore lives until the walk is done.
  if (!m_prepared) {
    switch (prepare(xmlText, prepared, offsets, log)) {
      case Prepared::Failed: return false;
      case Prepared::Changed: xmlText = prepared; break;
      case Prepared::Same: break;
    }
  }

  // An element is found by its id as a signature's reference finds it: through the index, which counts
  // each element under the id that the canonical form writes, and refuses an id that two elements carry.
  bool inContext = m_ancestorTags.has_value();
  if (!fragmentId.empty()) {
    XmlIndex index;
    if (!index.load(xmlText, log)) return false;
    const size_t carriers = index.countWithId(fragmentId);
    if (carriers == 0) return log.fail("Fragment Id was not found.", "fragmentId", fragmentId);
    if (carriers > 1) return log.fail("Two elements carry the referenced id.", "id", fragmentId);
    const uint32_t target = index.findById(fragmentId);
    // The id takes the place of the given offset and ancestors. The index was built on the
    // prepared text, so these positions need no moving.
    startOffset = index.at(target).start;
    ancestors = index.ancestorStarts(target);
    inContext = true;
  }

  // `out` may already hold text from the caller, so only its growth is looked at below. With a
  // sink it may have been emptied again, which is why `selected` is asked too.
  const size_t before = out.size();
  CanonWalk walk{*this, xmlText, out, sink, log};
  if (inContext ? !walk.fragmentInContext(startOffset, ancestors)
                : !walk.document(startOffset, m_fragmentAtOffset))
    return false;
  // An offset past the last start tag chooses nothing; that is logged, and the result is still
  // true with no output.
  if (out.size() == before && !walk.selected()) log.logError("Output was empty.");
  return true;
}

}  // namespace quorvan
