// The tree of a page: the HTML parser's main loop, its repairs of nesting, and the elements it makes.
#include <algorithm>
#include <optional>
#include <set>
#include <span>
#include <unordered_map>
#include <vector>

#include "core/ascii.h"
#include "core/log_base.h"
#include "core/utf8.h"
#include "docmodel/html/html_help.h"
#include "docmodel/xml/node_arena.h"
#include "docmodel/xml/xml_syntax.h"
#include "text/convert/encoding_convert.h"
#include "webdocs/html/html_namespaces.h"
#include "webdocs/html/html_parse.h"
#include "webdocs/html/html_tag_ids.h"

namespace quorvan {
namespace {

using namespace htmltag;
using TagKind = _qvHtmlParse::TagKind;

constexpr size_t kNotFound = std::string_view::npos;
constexpr size_t kMaxOpenElements = 500;
constexpr int kMaxClosingPasses = 400;
constexpr std::string_view kBlanks = " \t\r\n";

constexpr bool isBlankChar(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Removes what an XML document cannot hold: control characters other than tab, CR and LF, malformed UTF-8,
// and U+FFFE and U+FFFF. The file separators 0x1C, 0x1D and 0x19 go with the other controls.
void keepXmlCharacters(std::string& text) {
  size_t kept = 0;
  for (size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      if (byte >= 0x20 || byte == '\t' || byte == '\n' || byte == '\r') text[kept++] = text[at];
      ++at;
      continue;
    }
    const size_t start = at;
    const auto character = decodeUtf8Char(text, at);
    if (!character || *character == 0xFFFE || *character == 0xFFFF) continue;
    for (size_t i = start; i < at; ++i) text[kept++] = text[i];
  }
  text.resize(kept);
}

template <typename Range, typename Value>
bool holds(const Range& range, const Value& value) {
  return std::ranges::find(range, value) != std::ranges::end(range);
}

bool isXmlNameStart(char c) {
  return isAlpha(c) || c == '_' || c == ':';
}

bool isXmlNameChar(char c) {
  return isAlnum(c) || c == '-' || c == '.' || c == '_' || c == ':';
}

// The name as an XML name: one that starts with a digit, '-' or '.' gains an "A"; one with any other
// character that a name cannot hold is none.
std::optional<std::string> xmlNameOf(std::string_view name) {
  if (name.empty() || !std::ranges::all_of(name, isXmlNameChar)) return std::nullopt;
  if (!isXmlNameStart(name.front())) return "A" + std::string{name};
  return std::string{name};
}

// The value of an attribute in a canonical tag holds XML's own references only.
std::string decodeAttributeValue(std::string_view value) {
  struct Escape {
    std::string_view reference;
    char character;
  };
  static constexpr Escape kEscapes[] = {{"&amp;", '&'},   {"&lt;", '<'},   {"&gt;", '>'},   {"&quot;", '"'},
                                        {"&apos;", '\''}, {"&#x9;", '\t'}, {"&#xA;", '\n'}, {"&#xD;", '\r'}};
  std::string decoded;
  decoded.reserve(value.size());
  for (size_t at = 0; at < value.size(); ++at) {
    if (value[at] == '&') {
      const auto escape = std::ranges::find_if(
          kEscapes, [&](const Escape& e) { return value.substr(at).starts_with(e.reference); });
      if (escape != std::end(kEscapes)) {
        decoded += escape->character;
        at += escape->reference.size() - 1;
        continue;
      }
    }
    decoded += value[at];
  }
  return decoded;
}

// Reads the attributes of a canonical tag: `<name a="x" b c='y'>`.
void readAttributes(std::string_view tag, std::vector<std::pair<std::string, std::string>>& attributes) {
  attributes.clear();
  size_t at = 1;
  while (at < tag.size() && !_qvHtmlParse::isTagNameDelimiter(tag[at])) ++at;

  while (at < tag.size()) {
    while (at < tag.size() && (isBlankChar(tag[at]) || tag[at] == '/')) ++at;
    if (at >= tag.size() || tag[at] == '>') return;

    const size_t nameStart = at;
    while (at < tag.size() && !isBlankChar(tag[at]) && tag[at] != '=' && tag[at] != '>') ++at;
    const std::string name = toLowerAscii(tag.substr(nameStart, at - nameStart));

    std::string value;
    if (at < tag.size() && tag[at] == '=') {
      ++at;
      const char quote = at < tag.size() ? tag[at] : '\0';
      if (quote == '"' || quote == '\'') {
        const size_t end = tag.find(quote, at + 1);
        const size_t stop = end == kNotFound ? tag.size() : end;
        value = decodeAttributeValue(tag.substr(at + 1, stop - at - 1));
        at = end == kNotFound ? tag.size() : end + 1;
      } else {
        const size_t start = at;
        while (at < tag.size() && !isBlankChar(tag[at]) && tag[at] != '>') ++at;
        value = decodeAttributeValue(tag.substr(start, at - start));
      }
    }
    const auto xmlName = xmlNameOf(name);
    if (xmlName && htmlns::isAttributeName(*xmlName) && htmlns::isAcceptedDeclaration(*xmlName, value))
      attributes.emplace_back(std::move(*xmlName), std::move(value));
  }
}

// What an element of HTML's structure is to the tree builder, a bit each. Every such element is one that an
// end tag of another name does not close its way past.
enum StructureRole : unsigned {
  kStructural = 1,
  // The search of an open term or definition to close stops there: all but div, address and p.
  kBoundsDefinitions = 2,
  // An element that the end tag of a table's part stops at or looks for by a whole name, or a template.
  kRecordedPart = 4,
  // The search for the list that an end tag closes stops there: a list, or the edge of a scope.
  kStopsListSearch = 8,
};

// The roles of the element of that name, none for one that is no element of structure. One lookup gives all,
// as each element opened asks for them.
unsigned structureRoles(std::string_view tag) {
  constexpr unsigned S = kStructural, B = kStructural | kBoundsDefinitions, P = B | kRecordedPart,
                     L = B | kStopsListSearch, PL = P | kStopsListSearch;
  struct Entry {
    std::string_view tag;
    unsigned roles;
  };
  static constexpr Entry kStructure[] = {
      {"address", S}, {"applet", L},   {"article", B}, {"aside", B},    {"blockquote", B}, {"body", B},
      {"button", B},  {"caption", PL}, {"center", B},  {"dd", B},       {"details", B},    {"dir", B},
      {"div", S},     {"dl", L},       {"dt", B},      {"fieldset", B}, {"figcaption", B}, {"figure", B},
      {"footer", B},  {"form", B},     {"h1", B},      {"h2", B},       {"h3", B},         {"h4", B},
      {"h5", B},      {"h6", B},       {"header", B},  {"hgroup", B},   {"html", PL},      {"iframe", B},
      {"li", B},      {"listing", B},  {"main", B},    {"marquee", L},  {"menu", B},       {"nav", B},
      {"object", L},  {"ol", B},       {"p", S},       {"pre", B},      {"section", B},    {"select", L},
      {"summary", B}, {"table", PL},   {"tbody", P},   {"td", PL},      {"template", PL},  {"textarea", B},
      {"tfoot", P},   {"th", PL},      {"thead", P},   {"tr", P},       {"ul", B},         {"xmp", B}};
  static_assert(std::ranges::is_sorted(kStructure, {}, &Entry::tag));
  const auto found = std::ranges::lower_bound(kStructure, tag, {}, &Entry::tag);
  return found != std::end(kStructure) && found->tag == tag ? found->roles : 0;
}

// HTML's elements of structure, which an end tag of another name does not close its way past.
bool isStructuralHtml(std::string_view tag) {
  return structureRoles(tag) != 0;
}

class TreeBuilder {
  enum class ScopeKind { Foreign, Integration, Template };

  struct Scope {
    TreeNode* element;
    ScopeKind kind;
    // Of SVG or MathML content: the outermost svg or math element of the content that this one lies in, and
    // the index of the scope around that.
    TreeNode* region;
    size_t regionBelow = kNotFound;
    // The index of the region's element among the bounds of definitions.
    size_t regionBound = kNotFound;
    TreeNode* innermostTemplate = nullptr;  // around this scope
    // Where the stack entries that implied ends may reach start: those of items and definitions stop at
    // the innermost template or integration point, those of rows and cells at the innermost template.
    size_t itemFloor = 0;
    size_t tableFloor = 0;
    bool outerInOption = false;
  };

  struct DefinitionBound {
    TreeNode* element;
    // The index of the nearest bound at or around this one that kStopsListSearch, or kNotFound.
    size_t listStop;
  };

public:
  TreeBuilder(const _qvHtmlParse& options, std::string text)
      : m_options{options},
        m_text{std::move(text)},
        m_arena{NodeArena::create(m_text.size())},
        m_root{TreeNode::createRoot("root")},
        m_current{&*m_root} {
    m_frames.push_back(0);
  }

  ~TreeBuilder() { m_arena->release(); }

  TreeNodeRef run() {
    m_at = nextTagStart(0);
    if (m_at == kNotFound) {
      std::string whole{m_text};
      m_options.decodeTextEntities(whole);
      appendText(newChild("text"), whole);
      return finish();
    }
    // Text before the first tag is kept, unless it is only blanks.
    if (!isWhitespaceOnly(std::string_view{m_text}.substr(0, m_at))) {
      const size_t end = m_at;
      m_at = 0;
      addText(std::string_view{m_text}.substr(0, end));
      m_at = end;
    }

    while (m_at < m_text.size() && step()) {
    }
    return finish();
  }

private:
  // One construct from the '<' at m_at, then the text after it. False when the text ended inside it.
  bool step() {
    while (m_stack.size() > kMaxOpenElements) popAndAscend();

    if (m_inScript || m_inStyle) {
      takeRawText();
      if (m_at >= m_text.size()) return false;
    }

    int appliesId = m_lastTagId;
    if (m_at + 1 < m_text.size() && m_text[m_at + 1] == '!') {
      if (!handleDeclaration()) return false;
    } else {
      const auto end = _qvHtmlParse::scanTag(m_text, m_at, m_rawTag, false);
      if (!end) return false;
      m_at = *end;
      appliesId = m_lastTagId = handleTag();
    }

    m_skippedBlanks = false;
    if (!_qvHtmlParse::keepsWhitespace(appliesId)) {
      const size_t start = m_at;
      while (m_at < m_text.size() && isBlankChar(m_text[m_at])) ++m_at;
      m_skippedBlanks = m_at > start;
    }
    if (m_at >= m_text.size()) return false;
    if (!isTagStart(m_at)) gatherText();
    return true;
  }

  // A '<' starts a tag only before a letter, '/', '!' or '?'; "x < y" is text.
  bool isTagStart(size_t at) const {
    if (at + 1 >= m_text.size() || m_text[at] != '<') return false;
    const char next = m_text[at + 1];
    return isAlpha(next) || next == '/' || next == '!' || next == '?';
  }

  size_t nextTagStart(size_t from) const {
    for (size_t at = m_text.find('<', from); at != kNotFound; at = m_text.find('<', at + 1)) {
      if (isTagStart(at)) return at;
    }
    return kNotFound;
  }

  // Searches that failed once fail for the rest of the text, so each is remembered.
  struct RememberedSearch {
    size_t found = 0;
    bool searched = false;

    size_t next(std::string_view text, std::string_view marker, size_t from, Case rule) {
      if (!searched || (found != kNotFound && found < from)) {
        found = indexOf(text, marker, from, rule);
        searched = true;
      }
      return found;
    }
  };

  bool handleDeclaration() {
    const std::string_view rest = std::string_view{m_text}.substr(m_at);
    const bool isDoctype = beginsWithIgnoreCase(rest, "<!DOCTYPE");
    size_t end = kNotFound;
    if (isDoctype) {
      end = m_text.find('>', m_at);
      if (end != kNotFound) ++end;
    } else {
      end = m_commentEnd.next(m_text, "-->", m_at, Case::Sensitive);
      end = end == kNotFound ? m_text.find('>', m_at) : end + 2;
      if (end != kNotFound) ++end;
    }
    if (end == kNotFound) return false;

    std::string content{rest.substr(0, end - m_at)};
    m_at = end;
    if (isDoctype) {
      content.erase(0, std::string_view{"<!DOCTYPE"}.size());
      std::erase(content, '>');
      appendMarkup("doctype", content);
    } else if (!m_options.dropsComments()) {
      content.erase(0, content.starts_with("<!--") ? 4 : 2);
      for (size_t at = content.find("-->"); at != std::string::npos; at = content.find("-->", at))
        content.erase(at, 3);
      appendMarkup("comment", content);
    }
    return true;
  }

  void appendMarkup(std::string_view tag, std::string_view content) {
    content = trimmed(content, kBlanks);
    TreeNode& node = newChild(tag);
    if (containsChar(content, '\n') || containsChar(content, '&')) node.setCdata(true);
    appendText(node, content);
  }

  // The tag in m_rawTag. Returns its id.
  int handleTag() {
    // A tag without blanks has no attributes to set straight, and is its own canonical form.
    if (std::ranges::any_of(m_rawTag, isBlankChar)) {
      m_cleanTag = _qvHtmlHelp::cleanHtmlTag(m_rawTag);
    } else {
      m_cleanTag = m_rawTag;
    }
    TagKind kind = TagKind::Start;
    int id = _qvHtmlParse::getTagId(m_cleanTag, kind, m_name);
    if (id == _qvHtmlParse::kError) return id;
    const bool isStart = kind == TagKind::Start;
    const bool isEnd = kind == TagKind::End;
    // SVG and MathML name their own elements: there no tag is HTML's, void, raw text or dropped as
    // formatting, whatever its first letters.
    const bool inForeign = !m_scopes.empty() && m_scopes.back().kind == ScopeKind::Foreign;
    if (!isEnd && inForeign) id = _qvHtmlParse::kCustom;
    if (isEnd && !m_scopes.empty() && !m_options.drops(id)) {
      // An end tag just ignored is ignored again while no element has opened or closed since: each open and
      // close forgets it.
      const TreeNode* const before = m_current;
      if ((!m_ignoredEnd.empty() && m_name == m_ignoredEnd) || takeScopedEnd(wholeNameId(id))) {
        if (m_current == before) {
          m_ignoredEnd = m_name;
          m_ignoredEndDepth = m_stack.size();
        }
        updateFlags(id, kind);
        return id;
      }
    }
    // The same holds of the end tag of a table's part that found no part to close, the stack unchanged too:
    // what it did the first time opened or closed nothing, so it does nothing again.
    const bool foundNone = isEnd && m_name == m_ignoredEnd && m_stack.size() == m_ignoredEndDepth;
    if (foundNone) return id;
    // A stray end tag of a table's part, by its whole name, is remembered among others so, whatever tags lie
    // between, while no element opens or closes and the stack keeps its depth.
    static_assert(kTh - kTable < 32);
    const unsigned strayPart = isEnd && isTablePart(id) && wholeNameId(id) == id ? 1u << (id - kTable) : 0;
    if (strayPart && (m_strayParts & strayPart) && m_stack.size() == m_strayDepth) return id;
    const TreeNode* const entered = m_current;
    const size_t enteredDepth = m_stack.size();
    m_ignoredEnd.clear();

    // The end tag of a table, its caption, a section, a row or a cell closes its element and all open inside
    // it, up to the nearest table.
    if (isEnd && !m_options.drops(id)) {
      if (TreeNode* const part = openTablePart(id, m_name, innermostTemplate())) {
        closeThrough(part);
        return id;
      }
      if (isTablePart(id)) {
        m_ignoredEnd = m_name;
        m_ignoredEndDepth = m_stack.size();
      }
    }

    // The end tag of a list of definitions closes it and all open inside it; that of a list outside a
    // table, a cell or a select closes nothing in it.
    if (isEnd && wholeNameId(id) == kDl && !m_options.drops(id)) {
      if (const TreeNode* const list = listInScope()) closeThrough(list);
      return id;
    }

    // Tables: a new part of the table closes its open caption, a cell outside a row gets a row, and a new
    // row or cell closes the open one.
    static constexpr int kCaptionEnders[] = {kCaption, kCol, kColgroup, kThead, kTbody,
                                             kTfoot,   kTr,  kTd,       kTh};
    if (isStart && holds(kCaptionEnders, wholeNameId(id))) {
      if (TreeNode* const caption = openTablePart(kCaption, "caption", innermostTemplate()))
        closeThrough(caption);
    }
    if (id == kForm && isEnd && m_pendingFormClose) m_pendingFormClose = false;
    const bool startsCell = !isEnd && (wholeNameId(id) == kTd || wholeNameId(id) == kTh);
    if (startsCell && tableNeedsRow()) {
      descend(newChild("tr"));
      m_stack.push_back(kTr);
    }
    if (id != kTd || !isEnd) {
      if ((startsCell && isStart) || (id == kTd && isStart) || (id == kTr && isStart) ||
          (id == kTable && isEnd)) {
        if (int cell = 0; findOpenCell(cell)) popUntilTag(cell);
      }
      if ((id == kTr && isStart) || (id == kTable && isEnd)) {
        if (isRowOpen()) popUntilTag(kTr);
      }
      if (isStart && !inForeign && m_current->getTag() == "p" && closesParagraph(id, m_name)) popOneLevel();
    }
    if (isStart && (id == kDt || id == kDd)) closeDefinition();

    bool dropped = m_options.drops(id);
    if (!dropped && isEnd && std::ranges::find(m_stack, id) == m_stack.end()) dropped = true;
    // Forms do not nest: the start tag of one inside an open form is ignored.
    if (!dropped && isStart && id == kForm && m_name == "form" && isFormOpen()) dropped = true;

    bool pushed = false;
    std::optional<int> poppedForEnd;
    if (!dropped && isEnd) {
      const auto outcome = closeFor(id);
      if (outcome == Closing::FormPending) return id;
      if (!m_stack.empty()) {
        poppedForEnd = m_stack.back();
        m_stack.pop_back();
      }
    } else if (!dropped && isStart) {
      m_stack.push_back(id);
      pushed = true;
    }

    closeOpenItems(id, kind);
    updateFlags(id, kind);

    TreeNode* const before = m_current;
    if (!dropped && !isEnd) createElement(id, isStart);
    if (!dropped && isEnd && _qvHtmlParse::isContainer(id)) ascendFor(id);

    if (pushed && m_current == before) m_stack.pop_back();
    if (poppedForEnd && m_current == before) m_stack.push_back(*poppedForEnd);
    if (strayPart && dropped && m_current == entered && m_stack.size() == enteredDepth) {
      if (m_stack.size() != m_strayDepth) m_strayParts = 0;
      m_strayParts |= strayPart;
      m_strayDepth = m_stack.size();
    }
    return id;
  }

  // The id of a tag whose whole name is that of its id, else that of a custom tag.
  int wholeNameId(int id) const {
    const bool known = id > 0 && static_cast<size_t>(id) < std::size(kNames) && kNames[id] == m_name;
    return known || id == kHtml ? id : _qvHtmlParse::kCustom;
  }

  TreeNode* innermostTemplate() const {
    if (m_scopes.empty()) return nullptr;
    const Scope& scope = m_scopes.back();
    return scope.kind == ScopeKind::Template ? scope.element : scope.innermostTemplate;
  }

  // Whether a form is open around the parse, within the template whose content this is.
  bool isFormOpen() const {
    if (!holds(openEntries(false), kForm)) return false;
    const TreeNode* const bound = innermostTemplate();
    for (const TreeNode* node = m_current; node != bound && node->getParent(); node = node->getParent()) {
      if (node->getTag() == "form") return true;
    }
    return false;
  }

  // The start tags of blocks, which close an open paragraph. A table does not, as in the quirks of old
  // pages.
  static bool closesParagraph(int id, std::string_view name) {
    static constexpr int kBlocks[] = {kP,    kAddress, kBlockquote, kDiv,  kDl, kDt,      kDd, kDir,
                                      kMenu, kOl,      kUl,         kLi,   kH1, kH2,      kH3, kH4,
                                      kH5,   kH6,      kPre,        kForm, kHr, kFieldset};
    static constexpr std::string_view kNamed[] = {"article", "aside",  "details", "dialog",  "figcaption",
                                                  "figure",  "footer", "header",  "hgroup",  "listing",
                                                  "main",    "nav",    "section", "summary", "xmp"};
    if (holds(kNamed, name)) return true;
    return holds(kBlocks, id) && kNames[id] == name;
  }

  // A new term or definition closes the open one, and the elements open inside it but those that hold
  // structure of their own (a list, a table, ...); div, address and p do not.
  void closeDefinition() {
    if (TreeNode* const definition = openDefinition()) closeThrough(definition);
  }

  // The term or definition that the parse is in, where no list, table or other element of structure lies
  // between.
  TreeNode* openDefinition() const {
    if (m_definitionBounds.empty()) return nullptr;
    TreeNode* const nearest = m_definitionBounds.back().element;
    return nearest->getTag() == "dt" || nearest->getTag() == "dd" ? nearest : nullptr;
  }

  // The innermost open list of definitions within the scope of an end tag: none when a table, a cell, a
  // caption, a select, an object, applet or marquee, a template or an integration point lies between.
  const TreeNode* listInScope() const {
    if (m_definitionBounds.empty() || m_definitionBounds.back().listStop == kNotFound) return nullptr;
    const TreeNode* const stop = m_definitionBounds[m_definitionBounds.back().listStop].element;
    return stop->getTag() == "dl" ? stop : nullptr;
  }

  enum class Closing { Done, FormPending };

  // The implicit closes before an end tag: open paragraphs, cells, lists and forms.
  Closing closeFor(int id) {
    for (int pass = 0; pass < kMaxClosingPasses; ++pass) {
      if (m_stack.size() <= 1 || m_stack.back() == id) break;
      const int top = m_stack.back();
      // The end tag of a select closes its open option, that of a list of definitions its open term or
      // definition, as that of a row its cell.
      const bool implied = top == kP || (id == kTr && (top == kTd || top == kTh)) ||
                           (id == kSelect && top == kOption) || (id == kDl && (top == kDt || top == kDd));
      if (implied) {
        clearFlagsLeaving(*m_current);
        popAndAscend();
        continue;
      }
      if ((id == kOl || id == kUl) && std::ranges::find(m_stack, id) != m_stack.end()) {
        const std::string_view list = id == kOl ? "ol" : "ul";
        while (!equalsIgnoreCase(m_current->getTag(), list) && m_current->getParent()) {
          clearFlagsLeaving(*m_current);
          ascend();
        }
        while (!m_stack.empty() && m_stack.back() != id) m_stack.pop_back();
      }
      if (top == kForm && m_pendingFormClose) {
        popAndAscend();
        m_pendingFormClose = false;
        continue;
      }
      if (id == kForm) {
        m_pendingFormClose = true;
        return Closing::FormPending;
      }
      break;
    }
    return Closing::Done;
  }

  void closeOpenItems(int id, TagKind kind) {
    const bool isStart = kind == TagKind::Start;
    const bool isEnd = kind == TagKind::End;
    if (m_inOption && ((id == kOption && isStart) || (id == kSelect && isEnd))) {
      popOneLevel();
      m_inOption = false;
    }
    // The end of a list has closed its items already, on its way up to the list; an item open around the
    // list is no item of it, and stays.
    if (id == kLi && isListItemOpen(isEnd)) closeListItem();
  }

  void updateFlags(int id, TagKind kind) {
    const bool isStart = kind == TagKind::Start;
    if (id == kOption) m_inOption = isStart;
    if (id == kPre && !(kind == TagKind::SelfClosing)) m_inPre = isStart;
    if (id == kScript && !(kind == TagKind::SelfClosing)) m_inScript = isStart;
    if (id == kStyle && !(kind == TagKind::SelfClosing)) m_inStyle = isStart;
  }

  void createElement(int id, bool isStart) {
    const auto name = xmlNameOf(m_name);
    if (!name || !htmlns::isElementName(*name)) return;
    TreeNode& element = newChild(*name);
    notePrefix(*name);
    readAttributes(m_cleanTag, m_attributes);
    if (!m_attributes.empty()) {
      AttributeSet& attributes = element.editParsedAttributes(*m_arena, m_attributes.size());
      for (auto& [attribute, value] : m_attributes) {
        notePrefix(attribute);
        attributes.updateAttribute(attribute, std::move(value));
      }
    }
    if (isStart && _qvHtmlParse::isContainer(id)) descend(element);
  }

  // SVG and MathML content, and a template's content, end their own way: an end tag there closes the
  // element of its name and all opened inside it, and reaches no element around a template's content. HTML
  // content at an integration point of SVG or MathML (foreignObject, desc and title; mi, mo, mn, ms, mtext
  // and annotation-xml) is closed off there: an end tag inside it reaches no element at the point or around
  // it, except those of a table and its caption, sections, rows and cells, which close theirs as elsewhere.
  // Only elements opened inside the innermost such boundary are searched, up to kWalked of them,
  // so that a page of many end tags costs time in proportion to its length. Whether the end tag was taken
  // here; the rules of HTML's own elements take the rest.
  bool takeScopedEnd(int id) {
    const auto name = xmlNameOf(m_name);
    if (!name) return false;
    while (!m_scopes.empty()) {
      const Scope& scope = m_scopes.back();
      if (scope.kind == ScopeKind::Template) {
        if (*name == "template") {
          closeThrough(scope.element);
          return true;
        }
        // Elements around the template's content are out of reach: the end tag of none inside is ignored.
        return !nearestNamed(m_current, scope.element, *name, true);
      }
      if (scope.kind == ScopeKind::Integration) {
        // HTML content, the point's own text too; other end tags stay inside.
        if (takeEndPastPoint(id, *name, scope)) return true;
        if (m_current != scope.element) return takeEndAtPoint(scope.element, *name);
      }
      // The end tag of a known element of which none is open anywhere closes nothing. The stack knows SVG's
      // and MathML's elements as custom ones only, and of HTML's names SVG has a, font, script, style and
      // title for elements of its own.
      static constexpr int kSharedWithSvg[] = {kA, kFont, kScript, kStyle, kTitle};
      if (id != kCustom && scope.kind != ScopeKind::Foreign && !holds(kSharedWithSvg, id) &&
          !holds(m_stack, id))
        return true;
      // SVG or MathML content, and an integration point itself: the nearest element of that name closes, the
      // innermost svg or math element however deep it lies. The search passes integration points that hold
      // nothing but more such content, as they are SVG or MathML elements themselves.
      size_t outer = scope.kind == ScopeKind::Integration ? m_scopes.size() - 2 : m_scopes.size() - 1;
      TreeNode* const innermost = m_scopes[outer].element;
      bool passedPoint = scope.kind == ScopeKind::Integration;
      for (size_t below = m_scopes[outer].regionBelow;
           below != kNotFound && m_scopes[below].kind == ScopeKind::Integration &&
           m_scopes[outer].region->getParent() == m_scopes[below].element;
           below = m_scopes[outer].regionBelow) {
        outer = below - 1;
        passedPoint = true;
      }
      TreeNode* const region = m_scopes[outer].region;
      TreeNode* target = nearestNamed(m_current, innermost, *name, true);
      if (!target && innermost->getTag() == *name) target = innermost;
      if (!target && innermost != region) target = nearestNamed(innermost->getParent(), region, *name, true);
      if (target) {
        closeThrough(target);
        return true;
      }
      // An integration point stops the end tags of elements around it but those that reach past it, as do
      // body and html, which close nothing there. That of an element around the content leaves it; one of no
      // open element is ignored, and the content stays open.
      if (passedPoint) {
        takeEndPastPoint(id, *name, scope);
        return true;
      }
      if (*name == "body" || *name == "html") return true;
      const size_t around = m_scopes[outer].regionBelow;
      const TreeNode* bound = around == kNotFound ? nullptr : m_scopes[around].element;
      bool withBound = around != kNotFound && m_scopes[around].kind == ScopeKind::Template;
      // Other end tags than those of a table's parts reach no further than their scope: an element open
      // past a table, a cell, a caption, a select, an object, applet or marquee is out of it.
      if (!isTablePart(id)) {
        // Past kWalked lists of definitions no stop is known, and the search goes as far as it reaches.
        const auto stop = scopeStopAround(m_scopes[outer].regionBound);
        if (stop && *stop && *stop != bound) {
          bound = *stop;
          withBound = true;
        }
      }
      const bool reachable = nearestNamed(region->getParent(), bound, *name, withBound);
      if (!reachable) {
        // The content may lie in HTML at a point all the same, past which a table's parts close.
        if (around != kNotFound && m_scopes[around].kind == ScopeKind::Integration)
          takeEndPastPoint(id, *name, scope);
        return true;
      }
      closeThrough(region);
    }
    return false;
  }

  static constexpr size_t kWalked = 128;

  // The nearest element around the bound of definitions at that index at which the scope of an end tag
  // ends; null where none is open. A list of definitions bounds only the search for the list that `</dl>`
  // closes, and is passed. None where more than kWalked lists lie between.
  std::optional<const TreeNode*> scopeStopAround(size_t index) const {
    size_t stop = index == 0 || index == kNotFound ? kNotFound : m_definitionBounds[index - 1].listStop;
    for (size_t passed = 0; stop != kNotFound && m_definitionBounds[stop].element->getTag() == "dl";
         ++passed) {
      if (passed == kWalked) return std::nullopt;
      stop = stop == 0 ? kNotFound : m_definitionBounds[stop - 1].listStop;
    }
    return stop == kNotFound ? nullptr : m_definitionBounds[stop].element;
  }

  // The end tags that reach past an integration point from inside it, HTML or SVG and MathML there: that of
  // a template around the point, and those of a table's parts (see `openTablePart`). Whether it was one.
  bool takeEndPastPoint(int id, std::string_view name, const Scope& scope) {
    TreeNode* const innermostTemplate = scope.innermostTemplate;
    if (name == "template" && innermostTemplate) {
      closeThrough(innermostTemplate);
      return true;
    }
    if (TreeNode* const part = openTablePart(id, name, innermostTemplate)) {
      closeThrough(part);
      return true;
    }
    return false;
  }

  static bool isTablePart(int id) {
    static constexpr int kTableParts[] = {kTable, kCaption, kThead, kTbody, kTfoot, kTr, kTd, kTh};
    return holds(kTableParts, id);
  }

  // The open table, caption, section, row or cell that an end tag of that kind closes from where the parse
  // is, integration points passed: the nearest of its name, up to the nearest table (for a table's own end
  // tag, itself) and no further than the template whose content this is, the bound of new rows and cells
  // too. Null for any other end tag, and where none is open that near. Out of line, as few end tags need
  // it and the search of scopes that calls it is hot.
  [[gnu::noinline]] TreeNode* openTablePart(int id, std::string_view name,
                                            const TreeNode* innermostTemplate) const {
    if (!isTablePart(id)) return nullptr;
    // The stack, cheaper to search, tells first whether one is open at all. Both searches are bounded as
    // the stack is, so that they reach as far as the start tags of rows and cells do.
    const auto entries = openEntries(false);
    const auto open = std::find_if(entries.rbegin(), entries.rend(), [id](int entry) {
      return entry == id || entry == kTable || entry == kHtml;
    });
    // Rows written straight into a table stand in a body of their own, which its end tag closes.
    const bool impliedBody = id == kTbody && name == "tbody" && open != entries.rend() && *open == kTable;
    if (open == entries.rend() || (*open != id && !impliedBody)) return nullptr;
    const auto found = [&](TreeNode* node) -> std::optional<TreeNode*> {
      const std::string& tag = node->getTag();
      if (tag == name) return node;
      if (impliedBody && tag == "tr" && node->getParent()->getTag() == "table") return node;
      if (tag == "table" || tag == "html") return nullptr;
      return std::nullopt;
    };
    size_t walked = 0;
    // A part's whole name is one of those recorded, so only the open parts of tables need be searched.
    if (structureRoles(name) & kRecordedPart) {
      for (auto part = m_tableParts.rbegin(); part != m_tableParts.rend() && *part != innermostTemplate;
           ++part) {
        if (walked++ > kMaxOpenElements) return nullptr;
        if (const auto result = found(*part)) return *result;
      }
      return nullptr;
    }
    for (TreeNode* node = m_current; node != innermostTemplate && node->getParent();
         node = node->getParent()) {
      if (walked++ > kMaxOpenElements) return nullptr;
      if (const auto result = found(node)) return *result;
    }
    return nullptr;
  }

  // An end tag in HTML content at an integration point; whether it was taken. One of an HTML element inside
  // is for the rules of HTML's elements. One of the point itself closes it where no element of HTML's own
  // structure lies between; any other is ignored.
  bool takeEndAtPoint(TreeNode* point, std::string_view name) {
    bool structure = false;
    size_t walked = 0;
    for (TreeNode* node = m_current; node != point; node = node->getParent()) {
      if (!node->getParent() || walked++ >= kWalked) return true;
      if (node->getTag() == name) return false;
      structure = structure || isStructuralHtml(node->getTag());
    }
    if (!structure && point->getTag() == name) closeThrough(point);
    return true;
  }

  // The nearest element of that name from `from` up to `bound`, the bound itself included where asked; null
  // where it lies further out, or more than kWalked elements up. The root is none.
  static TreeNode* nearestNamed(TreeNode* from, const TreeNode* bound, std::string_view name,
                                bool withBound) {
    size_t walked = 0;
    for (TreeNode* node = from; node && node->getParent() && walked++ < kWalked; node = node->getParent()) {
      if (node == bound && !withBound) return nullptr;
      if (node->getTag() == name) return node;
      if (node == bound) return nullptr;
    }
    return nullptr;
  }

  // Closes the element and all opened inside it, one entry of the stack with each.
  void closeThrough(const TreeNode* element) {
    for (;;) {
      const bool reached = m_current == element;
      clearFlagsLeaving(*m_current);
      if (!m_stack.empty()) m_stack.pop_back();
      ascend();
      if (reached || !m_current->getParent()) return;
    }
  }

  // An end tag closes one level: the innermost open element, whatever its name. A few close only their own.
  void ascendFor(int id) {
    if (!m_current->getParent()) return;
    const bool exact = id == kBody || id == kHtml || id == kTable || id == kTd || id == kTr;
    if (!exact || m_current->getTag() == _qvHtmlParse::tagIdToName(id)) ascend();
  }

  // The stack.

  void popAndAscend() {
    if (m_current->getParent()) ascend();
    m_stack.pop_back();
  }

  void popOneLevel() {
    if (m_stack.size() > 1) popAndAscend();
  }

  // Pops through the nearest entry of `id`; the outermost entry stays.
  void popUntilTag(int id) {
    while (m_stack.size() > 1) {
      const int popped = m_stack.back();
      popAndAscend();
      if (popped == id) return;
    }
  }

  // The entries of the stack that the implied ends of list items and definitions, or of rows and cells,
  // may reach: none around a template's content, and for items none around an integration point.
  std::span<const int> openEntries(bool items) const {
    const size_t floor = m_scopes.empty() ? 0
                         : items          ? m_scopes.back().itemFloor
                                          : m_scopes.back().tableFloor;
    return std::span{m_stack}.subspan(std::min(floor, m_stack.size()));
  }

  bool findOpenCell(int& cell) const {
    const auto entries = openEntries(false);
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
      if (*entry == kTd || *entry == kTh) {
        cell = *entry;
        return true;
      }
      if (*entry == kTable || *entry == kTr) return false;
    }
    return false;
  }

  bool isRowOpen() const {
    const auto entries = openEntries(false);
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
      if (*entry == kTd || *entry == kTh || *entry == kTable) return false;
      if (*entry == kTr) return true;
    }
    return false;
  }

  bool tableNeedsRow() const {
    const auto entries = openEntries(false);
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
      if (*entry == kTr) return false;
      if (*entry == kTable) return true;
    }
    return false;
  }

  bool isListItemOpen(bool forEndTag) const {
    const auto entries = openEntries(true);
    if (entries.empty()) return false;
    auto entry = entries.rbegin();
    if (!forEndTag) ++entry;
    for (; entry != entries.rend(); ++entry) {
      if (*entry == kLi) return true;
      if (*entry == kOl || *entry == kUl) return false;
    }
    return false;
  }

  void clearFlagsLeaving(const TreeNode& node) {
    const std::string& tag = node.getTag();
    if (tag == "option") m_inOption = false;
    if (tag == "pre") m_inPre = false;
  }

  void closeListItem() {
    for (;;) {
      const bool wasItem = m_current->getTag() == "li";
      clearFlagsLeaving(*m_current);
      if (!m_current->getParent()) return;
      if (!m_stack.empty()) m_stack.pop_back();
      ascend();
      if (wasItem) return;
    }
  }

  // Text.

  void takeRawText() {
    const std::string_view marker = m_inScript ? "</script>" : "</style>";
    RememberedSearch& search = m_inScript ? m_scriptEnd : m_styleEnd;
    size_t end = search.next(m_text, marker, m_at, Case::Ignore);
    if (end == kNotFound) end = m_text.size();
    if (end == m_at) return;

    const std::string_view raw = std::string_view{m_text}.substr(m_at, end - m_at);
    m_at = end;
    m_current->setCdata(true);
    if (m_current->hasContent()) appendText(*m_current, " ");
    appendText(*m_current, raw);
  }

  void gatherText() {
    size_t end = m_at;
    for (;;) {
      end = nextTagStart(end);
      if (end == kNotFound || !(m_inScript || m_inStyle)) break;
      const std::string_view marker = m_inScript ? "</script>" : "</style>";
      if (beginsWithIgnoreCase(std::string_view{m_text}.substr(end), marker)) break;
      ++end;
    }
    if (end == kNotFound) end = m_text.size();
    if (end == m_at) return;
    const std::string_view text = std::string_view{m_text}.substr(m_at, end - m_at);
    m_at = end;
    addText(text);
  }

  void addText(std::string_view raw) {
    TreeNode* const last = m_pending.size() > m_frames.back() ? m_pending.back() : nullptr;
    if (last && last == m_lastRun) {
      if (m_skippedBlanks) appendText(*last, " ");
      if (last->getCdata()) {
        appendText(*last, raw);
      } else {
        std::string text{raw};
        m_options.decodeTextEntities(text);
        appendText(*last, text);
      }
      return;
    }

    TreeNode& node = newChild("text");
    m_lastRun = &node;
    if (m_inPre || m_inScript || m_inStyle) {
      node.setCdata(true);
      appendText(node, raw);
    } else {
      std::string text{raw};
      m_options.decodeTextEntities(text);
      appendText(node, text);
    }
  }

  // The tree. Elements are made in the parse's arena, and each takes its children in one piece when the
  // parse leaves it; the current element is always the last one open.

  TreeNode& newChild(std::string_view tag) {
    TreeNode& child = m_current->newParsedChild(*m_arena, sharedTag(tag), tag);
    m_pending.push_back(&child);
    return child;
  }

  const std::string* sharedTag(std::string_view tag) {
    constexpr size_t kMaxSharedTags = 4096;
    if (const auto known = m_tags.find(tag); known != m_tags.end()) return known->second;
    if (m_tags.size() == kMaxSharedTags) return nullptr;
    const std::string& kept = m_arena->keep(std::string{tag});
    return m_tags.emplace(kept, &kept).first->second;
  }

  void descend(TreeNode& child) {
    m_ignoredEnd.clear();
    m_strayParts = 0;
    m_current = &child;
    m_frames.push_back(m_pending.size());
    const auto kind = scopeKindOf(child);
    if (kind) openScope(child, *kind);
    // The element of a scope bounds definitions and stops the search for a list, whatever its name.
    unsigned roles = structureRoles(child.getTag());
    if (kind) roles |= kBoundsDefinitions | kStopsListSearch;
    if (roles & kBoundsDefinitions) {
      if (roles & kRecordedPart) m_tableParts.push_back(&child);
      const size_t outer = m_definitionBounds.empty() ? kNotFound : m_definitionBounds.back().listStop;
      m_definitionBounds.push_back({&child, roles & kStopsListSearch ? m_definitionBounds.size() : outer});
    }
  }

  // What the element opens: svg and math their content; an HTML template its own; an integration point a
  // place for HTML inside SVG or MathML content.
  std::optional<ScopeKind> scopeKindOf(const TreeNode& element) const {
    const std::string& tag = element.getTag();
    if (tag == "svg" || tag == "math") return ScopeKind::Foreign;
    const Scope* const inner = m_scopes.empty() ? nullptr : &m_scopes.back();
    const bool inForeign = inner && inner->kind == ScopeKind::Foreign;
    if (!inForeign) return tag == "template" ? std::optional{ScopeKind::Template} : std::nullopt;
    static constexpr std::string_view kSvgPoints[] = {"foreignobject", "desc", "title"};
    static constexpr std::string_view kMathPoints[] = {"mi", "mo", "mn", "ms", "mtext", "annotation-xml"};
    const bool isPoint = inner->region->getTag() == "svg"
                             ? std::ranges::find(kSvgPoints, tag) != std::end(kSvgPoints)
                             : std::ranges::find(kMathPoints, tag) != std::end(kMathPoints);
    return isPoint ? std::optional{ScopeKind::Integration} : std::nullopt;
  }

  void openScope(TreeNode& element, ScopeKind kind) {
    // The element becomes the next bound of definitions once its scope is open.
    Scope scope{
        .element = &element, .kind = kind, .region = &element, .regionBound = m_definitionBounds.size()};
    if (!m_scopes.empty()) {
      const Scope& inner = m_scopes.back();
      scope.innermostTemplate = inner.kind == ScopeKind::Template ? inner.element : inner.innermostTemplate;
      scope.itemFloor = inner.itemFloor;
      scope.tableFloor = inner.tableFloor;
      if (kind == ScopeKind::Foreign && inner.kind == ScopeKind::Foreign) {
        scope.region = inner.region;
        scope.regionBelow = inner.regionBelow;
        scope.regionBound = inner.regionBound;
      } else {
        scope.regionBelow = m_scopes.size() - 1;
      }
    }
    if (kind != ScopeKind::Foreign) {
      // Items, options and definitions open around a template or an integration point are not closed from
      // inside it; rows and cells are, from an integration point.
      scope.itemFloor = m_stack.size();
      if (kind == ScopeKind::Template) scope.tableFloor = m_stack.size();
      scope.outerInOption = m_inOption;
      m_inOption = false;
    }
    m_scopes.push_back(scope);
  }

  void ascend() {
    m_ignoredEnd.clear();
    m_strayParts = 0;
    if (!m_definitionBounds.empty() && m_definitionBounds.back().element == m_current)
      m_definitionBounds.pop_back();
    if (!m_tableParts.empty() && m_tableParts.back() == m_current) m_tableParts.pop_back();
    if (!m_scopes.empty() && m_scopes.back().element == m_current) {
      if (m_scopes.back().kind != ScopeKind::Foreign) m_inOption = m_scopes.back().outerInOption;
      m_scopes.pop_back();
    }
    const size_t first = m_frames.back();
    m_current->adoptParsedChildren(*m_arena, std::span{m_pending}.subspan(first));
    m_pending.resize(first);
    m_frames.pop_back();
    m_current = m_current->getParent();
  }

  // A reader that knows namespaces needs each prefix declared: the root declares all that the tree uses.
  void notePrefix(std::string_view name) {
    const std::string_view prefix = htmlns::prefixOf(name);
    if (!prefix.empty() && prefix != "xmlns" && !m_prefixes.contains(prefix)) m_prefixes.emplace(prefix);
  }

  TreeNodeRef finish() {
    while (m_current->getParent()) ascend();
    m_root->adoptParsedChildren(*m_arena, m_pending);
    m_pending.clear();
    dropNamespaceDuplicates();
    for (const std::string& prefix : m_prefixes)
      m_root->editAttributes().addAttribute("xmlns:" + prefix, htmlns::namespaceOfPrefix(prefix));
    return m_root;
  }

  // No two attributes of an element may have one local name in one namespace. Two prefixes that the page
  // binds to the same namespace give that, as one name written twice would: as there, the later stays. A
  // prefix that no element in scope declares has the root's namespace for it.
  void dropNamespaceDuplicates() {
    std::unordered_map<std::string, std::vector<std::string>> scope;  // innermost declaration last
    const auto declarations = [](const TreeNode& node, const auto& each) {
      for (const XmlAttribute& attribute : node.attributes().all())
        if (htmlns::prefixOf(attribute.name) == "xmlns") each(attribute.name.substr(6), attribute.value);
    };
    std::vector<std::pair<TreeNode*, bool>> pending{{&*m_root, false}};
    while (!pending.empty()) {
      const auto [node, leaving] = pending.back();
      pending.pop_back();
      if (leaving) {
        declarations(*node, [&](const std::string& prefix, const std::string&) { scope[prefix].pop_back(); });
        continue;
      }
      declarations(*node,
                   [&](const std::string& prefix, const std::string& uri) { scope[prefix].push_back(uri); });
      dropDuplicatesOf(*node, scope);
      pending.emplace_back(node, true);
      const auto children = node->children();
      for (auto child = children.rbegin(); child != children.rend(); ++child)
        pending.emplace_back(*child, false);
    }
  }

  static void dropDuplicatesOf(TreeNode& node,
                               const std::unordered_map<std::string, std::vector<std::string>>& scope) {
    const std::span<const XmlAttribute> all = node.attributes().all();
    const auto named = [](const XmlAttribute& attribute) {
      const std::string_view prefix = htmlns::prefixOf(attribute.name);
      return !prefix.empty() && prefix != "xmlns";
    };
    if (std::ranges::count_if(all, named) < 2) return;
    std::set<std::pair<std::string, std::string_view>> seen;
    std::vector<std::string> dropped;
    for (auto attribute = all.rbegin(); attribute != all.rend(); ++attribute) {
      if (!named(*attribute)) continue;
      const std::string prefix{htmlns::prefixOf(attribute->name)};
      const auto declared = scope.find(prefix);
      std::string uri = declared != scope.end() && !declared->second.empty()
                            ? declared->second.back()
                            : htmlns::namespaceOfPrefix(prefix);
      const std::string_view local = std::string_view{attribute->name}.substr(prefix.size() + 1);
      if (!seen.emplace(std::move(uri), local).second) dropped.push_back(attribute->name);
    }
    for (const std::string& name : dropped) node.editAttributes().removeAllNamed(name);
  }

  void appendText(TreeNode& node, std::string_view text) {
    node.appendParsedText(node.getCdata() ? std::string{text} : escapeXmlContent(text));
  }

  const _qvHtmlParse& m_options;
  std::string m_text;
  NodeArena* const m_arena;
  TreeNodeRef m_root;
  TreeNode* m_current;
  std::vector<TreeNode*> m_pending;
  std::vector<size_t> m_frames;
  std::unordered_map<std::string_view, const std::string*> m_tags;
  std::vector<std::pair<std::string, std::string>> m_attributes;
  std::set<std::string, std::less<>> m_prefixes;
  size_t m_at = 0;
  std::vector<int> m_stack;
  // The open svg, math and template elements and integration points, the innermost last.
  std::vector<Scope> m_scopes;
  // The open elements that `closeDefinition` stops at (kBoundsDefinitions), the innermost last, so that a
  // term or definition finds the one to close without walking the open path.
  std::vector<DefinitionBound> m_definitionBounds;
  // The open elements of kRecordedPart, the innermost last.
  std::vector<TreeNode*> m_tableParts;
  // The text run that the page's text last went into.
  const TreeNode* m_lastRun = nullptr;

  bool m_inScript = false;
  bool m_inStyle = false;
  bool m_inPre = false;
  bool m_inOption = false;
  bool m_pendingFormClose = false;
  bool m_skippedBlanks = false;
  int m_lastTagId = 0;

  RememberedSearch m_commentEnd;
  RememberedSearch m_scriptEnd;
  RememberedSearch m_styleEnd;
  std::string m_rawTag;
  std::string m_cleanTag;
  std::string m_name;
  std::string m_ignoredEnd;
  size_t m_ignoredEndDepth = 0;
  // The table parts of `strayPart`, a bit each, and the depth of the stack when they were remembered.
  unsigned m_strayParts = 0;
  size_t m_strayDepth = 0;
};

}  // namespace

std::optional<TreeNodeRef> _qvHtmlParse::parseHtml(std::string_view html, int codePage, LogBase& log) const {
  LogContextExitor context{log, "parseHtml"};
  std::string text = codePage == codepage::kUtf8 ? std::string{html} : bytesToText(asBytes(html), codePage);
  if (hasUtf8Bom(text)) text.erase(0, utf8Bom.size());
  keepXmlCharacters(text);
  return TreeBuilder{*this, std::move(text)}.run();
}

}  // namespace quorvan
