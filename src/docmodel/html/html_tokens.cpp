#include "docmodel/html/html_tokens.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <type_traits>
#include <unordered_map>

#include "core/ascii.h"
#include "core/html_entities.h"
#include "core/string_ops.h"
#include "core/utf8.h"

namespace quorvan {
namespace {

constexpr std::string_view kTextElements[] = {"script",   "style",    "xmp",   "iframe",   "noembed",
                                              "noframes", "textarea", "title", "plaintext"};

bool isSpace(char c) {
  return isWhitespace(c) || c == '\f';
}

// The keys of names of up to eight bytes, for a search that compares numbers.
template <size_t N>
constexpr std::array<uint64_t, N> nameKeys(const std::string_view (&names)[N]) {
  std::array<uint64_t, N> keys{};
  for (size_t i = 0; i < N; ++i) keys[i] = htmlNameKey(names[i]);
  return keys;
}

template <size_t N>
bool hasKey(const std::array<uint64_t, N>& keys, uint64_t key) {
  return key != 0 && std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Start tags that end SVG or MathML content: the element opened goes into the page's HTML. All but
// blockquote are short enough for a key.
constexpr std::string_view kForeignBreakouts[] = {
    "b",     "big",     "body",   "br",   "center", "code",  "dd", "div",  "dl",   "dt", "em",
    "embed", "h1",      "h2",     "h3",   "h4",     "h5",    "h6", "head", "hr",   "i",  "img",
    "li",    "listing", "menu",   "meta", "nobr",   "ol",    "p",  "pre",  "ruby", "s",  "small",
    "span",  "strike",  "strong", "sub",  "sup",    "table", "tt", "u",    "ul",   "var"};
constexpr auto kForeignBreakoutKeys = nameKeys(kForeignBreakouts);

bool breaksOutOfForeign(const HtmlToken& tag) {
  if (htmlTagNamed(tag, "font")) {
    // Only a font that sets its color, face or size.
    return std::any_of(
        tag.attributes().begin(), tag.attributes().end(), [](const HtmlTokenAttribute& attribute) {
          return equalsIgnoreCase(attribute.name, "color") || equalsIgnoreCase(attribute.name, "face") ||
                 equalsIgnoreCase(attribute.name, "size");
        });
  }
  return hasKey(kForeignBreakoutKeys, tag.nameKey) || htmlTagNamed(tag, "blockquote");
}

constexpr std::string_view kVoidElements[] = {"area", "base",  "br",     "col",    "embed",
                                              "hr",   "img",   "input",  "keygen", "link",
                                              "meta", "param", "source", "track",  "wbr"};

constexpr auto kVoidElementKeys = nameKeys(kVoidElements);

bool isVoidElement(const HtmlToken& tag) {
  return hasKey(kVoidElementKeys, tag.nameKey);
}

// What an open HTML element is to the search that an end tag makes for its element, from the innermost open
// element outward, as a browser's tree builder searches.
enum HtmlKind : uint8_t {
  kSpecial = 1,         // Ends the search of an end tag that has no rule of its own: it closes nothing.
  kScopeBoundary = 2,   // Bounds the scope of an element, which an end tag does not search beyond.
  kListBoundary = 4,    // Bounds, besides, a list item's scope.
  kButtonBoundary = 8,  // Bounds, besides, a paragraph's scope.
  kTableBoundary = 16,  // Bounds a table part's scope.
  kHeading = 32,        // The end tag of any heading closes it.
  kUnknownKind = 128,   // Not yet told.
};

// All but blockquote, figcaption and plaintext are short enough for a key.
constexpr std::string_view kSpecialElements[] = {
    "address",  "applet", "area",    "article", "aside",    "base",     "basefont", "bgsound",  "body",
    "br",       "button", "caption", "center",  "col",      "colgroup", "dd",       "details",  "dir",
    "div",      "dl",     "dt",      "embed",   "fieldset", "figure",   "footer",   "form",     "frame",
    "frameset", "h1",     "h2",      "h3",      "h4",       "h5",       "h6",       "head",     "header",
    "hgroup",   "hr",     "html",    "iframe",  "img",      "input",    "keygen",   "li",       "link",
    "listing",  "main",   "marquee", "menu",    "meta",     "nav",      "noembed",  "noframes", "noscript",
    "object",   "ol",     "p",       "param",   "pre",      "script",   "search",   "section",  "select",
    "source",   "style",  "summary", "table",   "tbody",    "td",       "template", "textarea", "tfoot",
    "th",       "thead",  "title",   "tr",      "track",    "ul",       "wbr",      "xmp"};
constexpr auto kSpecialKeys = nameKeys(kSpecialElements);
constexpr std::string_view kScopeBoundaries[] = {"applet", "caption", "html",   "table",   "td",
                                                 "th",     "marquee", "object", "template"};
constexpr auto kScopeBoundaryKeys = nameKeys(kScopeBoundaries);
constexpr std::string_view kTableBoundaries[] = {"html", "table", "template"};
constexpr auto kTableBoundaryKeys = nameKeys(kTableBoundaries);
constexpr std::string_view kHeadings[] = {"h1", "h2", "h3", "h4", "h5", "h6"};
constexpr auto kHeadingKeys = nameKeys(kHeadings);

// The keys of the names that the open HTML elements are told by.
constexpr uint64_t kAKey = htmlNameKey("a");
constexpr uint64_t kAddressKey = htmlNameKey("address");
constexpr uint64_t kBodyKey = htmlNameKey("body");
constexpr uint64_t kBrKey = htmlNameKey("br");
constexpr uint64_t kButtonKey = htmlNameKey("button");
constexpr uint64_t kFormKey = htmlNameKey("form");
constexpr uint64_t kDdKey = htmlNameKey("dd");
constexpr uint64_t kDivKey = htmlNameKey("div");
constexpr uint64_t kDtKey = htmlNameKey("dt");
constexpr uint64_t kHtmlKey = htmlNameKey("html");
constexpr uint64_t kLiKey = htmlNameKey("li");
constexpr uint64_t kMathKey = htmlNameKey("math");
constexpr uint64_t kOlKey = htmlNameKey("ol");
constexpr uint64_t kOptionKey = htmlNameKey("option");
constexpr uint64_t kPKey = htmlNameKey("p");
constexpr uint64_t kSvgKey = htmlNameKey("svg");
constexpr uint64_t kTemplateKey = htmlNameKey("template");
constexpr uint64_t kUlKey = htmlNameKey("ul");

uint8_t htmlKindOf(uint64_t key, std::string_view name) {
  if (!key) {
    return name == "blockquote" || name == "figcaption" || name == "plaintext" ? kSpecial : 0;
  }
  // Most elements of a page are none of these: a search of the sorted keys tells so in a few steps.
  static const auto sorted = [] {
    auto keys = kSpecialKeys;
    std::sort(keys.begin(), keys.end());
    return keys;
  }();
  if (!std::binary_search(sorted.begin(), sorted.end(), key)) return 0;
  uint8_t kind = kSpecial;
  if (hasKey(kScopeBoundaryKeys, key)) kind |= kScopeBoundary | kListBoundary | kButtonBoundary;
  if (hasKey(kTableBoundaryKeys, key)) kind |= kTableBoundary;
  if (key == kOlKey || key == kUlKey) kind |= kListBoundary;
  if (key == kButtonKey) kind |= kButtonBoundary;
  if (hasKey(kHeadingKeys, key)) kind |= kHeading;
  return kind;
}

// How an end tag searches the open elements for the element it closes.
enum class EndRule {
  Named,      // The innermost of its name, unless a special element of another name comes first.
  Scope,      // The innermost of its name (of any heading's, for a heading) within its scope.
  ListItem,   // The innermost li within a list item's scope.
  Paragraph,  // The innermost p within a paragraph's scope.
  Table,      // The innermost of its name within a table part's scope.
  Innermost,  // The form closes only as the innermost element: otherwise it leaves the elements inside it
              // open.
  Anywhere,   // A template closes wherever it is open.
  None,       // Body and html close nothing.
};

constexpr std::string_view kScopedEnds[] = {
    "address", "article", "aside", "button", "center", "details", "dialog", "dir", "div", "dl", "fieldset",
    "figure", "footer", "header", "hgroup", "listing", "main", "menu", "nav", "ol", "pre", "search",
    "section", "summary", "ul", "dd", "dt", "applet", "marquee", "object", "h1", "h2", "h3", "h4", "h5", "h6",
    // Formatting elements: a special element inside one moves out of it, and what is open above goes.
    "a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong", "tt", "u"};
constexpr auto kScopedEndKeys = nameKeys(kScopedEnds);
constexpr std::string_view kTableParts[] = {"table", "tbody", "tfoot", "thead", "tr", "td", "th", "caption"};
constexpr auto kTablePartKeys = nameKeys(kTableParts);

EndRule endRuleOf(const HtmlToken& tag) {
  if (!tag.nameKey) {
    return tag.name == "blockquote" || tag.name == "figcaption" ? EndRule::Scope : EndRule::Named;
  }
  if (hasKey(kScopedEndKeys, tag.nameKey)) return EndRule::Scope;
  if (hasKey(kTablePartKeys, tag.nameKey)) return EndRule::Table;
  if (tag.nameKey == kLiKey) return EndRule::ListItem;
  if (tag.nameKey == kPKey) return EndRule::Paragraph;
  if (tag.nameKey == kFormKey) return EndRule::Innermost;
  if (tag.nameKey == kTemplateKey) return EndRule::Anywhere;
  if (tag.nameKey == kBodyKey || tag.nameKey == kHtmlKey || tag.nameKey == kBrKey) return EndRule::None;
  return EndRule::Named;
}

enum class Namespace { Svg, MathMl };

// What an SVG or MathML element gives its content.
enum class Content {
  Foreign,        // Its own language's elements.
  Text,           // MathML's mi, mo, mn, ms and mtext: HTML, but for mglyph and malignmark.
  AnnotationXml,  // MathML's annotation-xml of no HTML encoding: its own language's, and svg.
  Html,           // SVG's foreignObject, desc and title, and annotation-xml of an HTML encoding.
};

Content contentOf(Namespace ns, const HtmlToken& tag, std::string_view page) {
  if (ns == Namespace::Svg)
    return htmlTagNamed(tag, "foreignobject") || htmlTagNamed(tag, "desc") || htmlTagNamed(tag, "title")
               ? Content::Html
               : Content::Foreign;
  if (htmlTagNamed(tag, "mi") || htmlTagNamed(tag, "mo") || htmlTagNamed(tag, "mn") ||
      htmlTagNamed(tag, "ms") || htmlTagNamed(tag, "mtext"))
    return Content::Text;
  if (!htmlTagNamed(tag, "annotation-xml")) return Content::Foreign;
  for (const HtmlTokenAttribute& attribute : tag.attributes()) {
    if (!equalsIgnoreCase(attribute.name, "encoding")) continue;
    const std::string_view value = page.substr(attribute.valueFrom, attribute.valueTo - attribute.valueFrom);
    return equalsIgnoreCase(value, "text/html") || equalsIgnoreCase(value, "application/xhtml+xml")
               ? Content::Html
               : Content::AnnotationXml;
  }
  return Content::AnnotationXml;
}

// Counts by element name: by the name's key where it has one, so that most need no hashing of text. A count
// stays where it is while the map lives, moves and all.
class NameCounts {
public:
  // The count of a name and its key (0 for a longer name).
  size_t& of(uint64_t key, const std::string& name) { return key ? m_keyed[key] : m_named[name]; }
  size_t& operator[](const HtmlToken& tag) { return of(tag.nameKey, tag.name); }

  bool holds(const HtmlToken& tag) const {
    if (tag.nameKey) {
      const auto found = m_keyed.find(tag.nameKey);
      return found != m_keyed.end() && found->second > 0;
    }
    const auto found = m_named.find(tag.name);
    return found != m_named.end() && found->second > 0;
  }

  void clear() {
    m_keyed.clear();
    m_named.clear();
  }

private:
  std::unordered_map<uint64_t, size_t> m_keyed;
  std::unordered_map<std::string, size_t> m_named;
};

// The SVG and MathML elements open around a tag, as a browser's tree holds them, and the HTML elements that
// enclose them. Elements of one name, namespace and content opened in a row are one entry with a count, and
// so are HTML elements of one name; so memory follows the page's changes of element, not its depth. End tags
// find their element through a count of names open, so that no end tag searches in vain.
class ForeignElements {
public:
  // Whether the tag is read by the rules of SVG and MathML content rather than HTML's.
  bool readsAsForeign(const HtmlToken& tag) const {
    if (m_open.empty()) return false;
    const Entry& top = m_open.back();
    if (top.htmlOpen > 0) return false;
    if (tag.endTag) return true;
    switch (top.content) {
      case Content::Foreign: return true;
      case Content::Text: return htmlTagNamed(tag, "mglyph") || htmlTagNamed(tag, "malignmark");
      case Content::AnnotationXml: return !htmlTagNamed(tag, "svg");
      case Content::Html: return false;
    }
    return false;
  }

  // Whether the innermost SVG or MathML element open is MathML's: a foreign tag read now is one of its.
  bool inMathMl() const { return !m_open.empty() && m_open.back().ns == Namespace::MathMl; }

  // Whether the element that text goes into is an SVG or MathML one.
  bool inForeignElement() const { return !m_open.empty() && m_open.back().htmlOpen == 0; }

  // Whether an element whose content is not its language's own is open: one that bounds a browser's scope.
  bool insideScopeBoundary() const { return m_bounding > 0; }

  // Takes in the tag, and tells whether it stands in SVG or MathML content.
  bool take(const HtmlToken& tag, bool selfClosing, std::string_view page) {
    if (readsAsForeign(tag)) {
      if (tag.endTag) {
        if (htmlTagNamed(tag, "p") || htmlTagNamed(tag, "br")) {
          popToHtml();
        } else if (m_names.holds(tag)) {
          popThrough(tag.name);
        } else if (closesEnclosingHtml(tag)) {
          // Below the SVG and MathML elements lies an HTML element, and the end tag is read as HTML's: it
          // closes the HTML element of its name, and all that is open inside it.
          while (!m_open.empty() && m_open.back().htmlOpen == 0) popEntry();
          takeHtml(tag, selfClosing);
          return false;
        }
        return true;
      }
      if (breaksOutOfForeign(tag)) {
        popToHtml();
        takeHtml(tag, selfClosing);
        return false;
      }
      if (!selfClosing) open(m_open.back().ns, tag, page);
      return true;
    }
    takeHtml(tag, selfClosing);
    return false;
  }

private:
  struct Entry {
    std::string name;
    Namespace ns;
    Content content;
    size_t count;
    size_t htmlOpen;    // HTML elements open inside the innermost of them.
    size_t* nameCount;  // Its name's count in `m_names`, which stays where it is while the entry is open.
  };

  // The HTML elements open at one level: the page's own, or those inside an SVG or MathML element. Elements
  // of one name opened in a row are one entry with a count.
  struct HtmlLevel {
    struct Run {
      uint64_t key;  // The name's key, or 0 for a longer name, which is in `longNames` at `longName`.
      size_t longName;
      size_t count;
      // Its `HtmlKind` bits, once a search has asked; most elements close before any does.
      mutable uint8_t kind = kUnknownKind;
    };
    std::vector<Run> open;
    std::vector<std::string> longNames;
    // How many runs are open of each name, beyond the first few, which are searched instead: a page that
    // nests no deeper needs no count, and no end tag searches more than those.
    static constexpr size_t kSearched = 16;
    NameCounts runs;
    size_t templates = 0;  // Template elements open.
    // The runs that an end tag searches, from the innermost, for an element it may not close: one that
    // lies deeper stays open, so that a page of many end tags takes time in proportion to its length.
    static constexpr size_t kWalked = 128;
    static constexpr size_t kNone = SIZE_MAX;

    uint8_t kindOf(const Run& run) const {
      if (run.kind == kUnknownKind)
        run.kind = htmlKindOf(run.key, run.key ? std::string_view{} : longNames[run.longName]);
      return run.kind;
    }

    bool sameName(const Run& run, const HtmlToken& tag) const {
      return run.key == tag.nameKey && (run.key != 0 || longNames[run.longName] == tag.name);
    }

    bool holds(const HtmlToken& tag) const {
      const size_t searched = std::min(open.size(), kSearched);
      for (size_t at = 0; at < searched; ++at) {
        if (sameName(open[at], tag)) return true;
      }
      return open.size() > kSearched && runs.holds(tag);
    }

    // The run whose innermost element the end tag closes, or `kNone`.
    size_t closedRun(const HtmlToken& tag) const {
      if (open.empty()) return kNone;
      // The innermost element is the one most end tags close.
      if (sameName(open.back(), tag)) {
        return (tag.nameKey == kBodyKey) || (tag.nameKey == kHtmlKey) ? kNone : open.size() - 1;
      }
      const EndRule rule = endRuleOf(tag);
      const bool heading = hasKey(kHeadingKeys, tag.nameKey);
      if (rule == EndRule::None) return kNone;
      if (rule == EndRule::Innermost || (!heading && !holds(tag))) return kNone;
      uint8_t stops = 0;
      switch (rule) {
        case EndRule::Named: stops = kSpecial; break;
        case EndRule::Scope: stops = kScopeBoundary; break;
        case EndRule::ListItem: stops = kListBoundary; break;
        case EndRule::Paragraph: stops = kButtonBoundary; break;
        case EndRule::Table: stops = kTableBoundary; break;
        default: break;
      }
      // A template closes however deep it lies: the runs searched are the runs it closes.
      const size_t last = rule == EndRule::Anywhere || open.size() <= kWalked ? 0 : open.size() - kWalked;
      for (size_t at = open.size(); at-- > last;) {
        const Run& run = open[at];
        if (heading ? (kindOf(run) & kHeading) != 0 : sameName(run, tag)) return at;
        if (kindOf(run) & stops) return kNone;
      }
      return kNone;
    }

    // Opens the tag's element, unless it is void, and closes first the elements that its start ends: an li
    // the li before it, a dd or dt either, an option or a heading the one that is innermost, a p or a button
    // the one in its scope, an a the one not beyond a special element. How many it closes.
    size_t push(const HtmlToken& tag) {
      const size_t closed = closeLike(tag);
      if (!open.empty() && sameName(open.back(), tag)) {
        ++open.back().count;
        return closed;
      }
      if (isVoidElement(tag)) return closed;
      if (open.size() >= kSearched) ++runs[tag];
      if (!tag.nameKey) longNames.push_back(tag.name);
      if ((tag.nameKey == kTemplateKey)) ++templates;
      open.push_back({tag.nameKey, longNames.size() - 1, 1});
      return closed;
    }

    // Closes the innermost element of the tag's name and all opened inside it, where the end tag reaches
    // it; how many, none where it reaches none.
    size_t close(const HtmlToken& tag) {
      const size_t at = closedRun(tag);
      return at == kNone ? 0 : closeThrough(at);
    }

  private:
    size_t closeLike(const HtmlToken& tag) {
      if (open.empty()) return 0;
      const Run& top = open.back();
      if ((tag.nameKey == kOptionKey && top.key == kOptionKey) ||
          (hasKey(kHeadingKeys, tag.nameKey) && (kindOf(top) & kHeading))) {
        return closeThrough(open.size() - 1);
      }
      // What ends the search: for li, dd and dt any special element but address, div and p.
      const bool term = tag.nameKey == kDdKey || tag.nameKey == kDtKey;
      uint8_t stops = kSpecial;
      if (tag.nameKey == kPKey) {
        stops = kButtonBoundary;
      } else if (tag.nameKey == kButtonKey) {
        stops = kScopeBoundary;
      } else if (tag.nameKey != kAKey && tag.nameKey != kLiKey && !term) {
        return 0;
      }
      const bool passesBlocks = term || tag.nameKey == kLiKey;
      const size_t last = open.size() <= kWalked ? 0 : open.size() - kWalked;
      for (size_t at = open.size(); at-- > last;) {
        const Run& run = open[at];
        if (term ? run.key == kDdKey || run.key == kDtKey : run.key == tag.nameKey) return closeThrough(at);
        if (passesBlocks && (run.key == kAddressKey || run.key == kDivKey || run.key == kPKey)) continue;
        if (kindOf(run) & stops) return 0;
      }
      return 0;
    }

    // Closes the innermost element of the run at `at`, and all opened inside it; how many.
    size_t closeThrough(size_t at) {
      size_t closed = 1;
      while (open.size() - 1 > at) {
        closed += open.back().count;
        popRun();
      }
      Run& run = open.back();
      if (run.key == kTemplateKey) --templates;
      if (--run.count == 0) popRun();
      return closed;
    }

    void popRun() {
      const Run& run = open.back();
      if (run.key == kTemplateKey) templates -= run.count;
      if (open.size() > kSearched) --runs.of(run.key, run.key ? std::string{} : longNames[run.longName]);
      if (!run.key) longNames.pop_back();
      open.pop_back();
    }
  };

  // What an HTML level inside an SVG or MathML element puts aside of the level around it.
  struct Saved {
    NameCounts names;
    HtmlLevel level;
    size_t runBounding;
  };

  // Whether an end tag met in SVG or MathML content reaches an HTML element that encloses it and closes it,
  // as a browser reads it there. An element that bounds a scope lies between the level inside it and the
  // content around it: an end tag closes no element beyond it, but a template's, which bounds none.
  bool closesEnclosingHtml(const HtmlToken& tag) const {
    if (tag.nameKey == kTemplateKey) return m_level.templates > 0 || m_outerTemplates > 0;
    return m_runBounding == 0 && m_level.closedRun(tag) != HtmlLevel::kNone;
  }

  void takeHtml(const HtmlToken& tag, bool selfClosing) {
    const bool svg = tag.nameKey == kSvgKey;
    const bool math = tag.nameKey == kMathKey;
    if (!tag.endTag && (svg || math)) {
      if (!selfClosing) {
        open(svg ? Namespace::Svg : Namespace::MathMl, tag, {});
      }
      return;
    }
    if (!tag.endTag) {
      if (!m_open.empty() && isVoidElement(tag)) return;
      if (!m_open.empty() && m_open.back().htmlOpen++ == 0) {
        m_outerTemplates += m_level.templates;
        m_saved.push_back({std::move(m_names), std::move(m_level), m_runBounding});
        m_names.clear();
        m_level = {};
        m_runBounding = 0;
      }
      const size_t closed = m_level.push(tag);
      if (!m_open.empty()) m_open.back().htmlOpen -= std::min(closed, m_open.back().htmlOpen);
      return;
    }
    // An end tag closes an HTML element open at this level; one of SVG or MathML is no HTML element's.
    if (svg || math) return;
    if (tag.nameKey == kTemplateKey && m_level.templates == 0) {
      if (m_outerTemplates == 0) return;
      // The template lies in a level around this one: all open inside it closes, SVG and MathML and all.
      while (m_level.templates == 0 && !m_saved.empty()) {
        while (!m_open.empty() && m_open.back().htmlOpen == 0) popEntry();
        if (m_open.empty()) break;
        m_open.back().htmlOpen = 0;
        restoreLevel();
      }
      while (!m_open.empty() && m_open.back().htmlOpen == 0) popEntry();
    }
    const size_t closed = m_level.close(tag);
    if (closed == 0 || m_open.empty()) return;
    Entry& top = m_open.back();
    top.htmlOpen -= std::min(closed, top.htmlOpen);
    if (top.htmlOpen == 0) restoreLevel();
  }

  // Takes back the level around the innermost one, which has no HTML element open.
  void restoreLevel() {
    Saved& saved = m_saved.back();
    m_names = std::move(saved.names);
    m_level = std::move(saved.level);
    m_runBounding = saved.runBounding;
    m_outerTemplates -= m_level.templates;
    m_saved.pop_back();
  }

  void open(Namespace ns, const HtmlToken& tag, std::string_view page) {
    const Content content = contentOf(ns, tag, page);
    if (content != Content::Foreign) {
      ++m_bounding;
      ++m_runBounding;
    }
    if (!m_open.empty()) {
      Entry& top = m_open.back();
      if (top.htmlOpen == 0 && top.name == tag.name && top.ns == ns && top.content == content) {
        ++top.count;
        ++*top.nameCount;
        return;
      }
    }
    size_t& nameCount = m_names[tag];
    ++nameCount;
    m_open.push_back({tag.name, ns, content, 1, 0, &nameCount});
  }

  void popOne() {
    Entry& top = m_open.back();
    --*top.nameCount;
    if (top.content != Content::Foreign) {
      --m_bounding;
      --m_runBounding;
    }
    if (--top.count == 0) m_open.pop_back();
  }

  void popEntry() {
    Entry& top = m_open.back();
    *top.nameCount -= top.count;
    if (top.content != Content::Foreign) {
      m_bounding -= top.count;
      m_runBounding -= top.count;
    }
    m_open.pop_back();
  }

  // Up to an element whose content is HTML, or an HTML element.
  void popToHtml() {
    while (!m_open.empty() && m_open.back().htmlOpen == 0 &&
           (m_open.back().content == Content::Foreign || m_open.back().content == Content::AnnotationXml)) {
      popEntry();
    }
  }

  // The innermost element of that name, open above the innermost HTML element, and all inside it.
  void popThrough(const std::string& name) {
    while (!m_open.empty()) {
      const bool found = m_open.back().name == name;
      if (found) {
        popOne();
        return;
      }
      popEntry();
    }
  }

  std::vector<Entry> m_open;
  NameCounts m_names;  // Open above the innermost HTML element.
  HtmlLevel m_level;   // The innermost level of HTML elements.
  std::vector<Saved> m_saved;
  // The counts that entries point to move with their maps, node and all.
  static_assert(std::is_nothrow_move_constructible_v<Saved>);
  size_t m_bounding = 0;        // Open elements whose content is not their language's own.
  size_t m_runBounding = 0;     // Those of them open above the innermost HTML element.
  size_t m_outerTemplates = 0;  // Template elements open in the levels around the innermost.
};

}  // namespace

size_t htmlCommentEnd(std::string_view page, size_t from) {
  // "<!-->" and "<!--->" are empty comments; otherwise "-->" ends one, and so does "--!>".
  if (page.substr(from).starts_with(">")) return from + 1;
  if (page.substr(from).starts_with("->")) return from + 2;
  for (size_t at = from; (at = page.find("--", at)) != page.npos; ++at) {
    if (page.substr(at + 2).starts_with(">")) return at + 3;
    if (page.substr(at + 2).starts_with("!>")) return at + 4;
  }
  return page.npos;
}

std::string htmlStyleTextSafe(std::string_view css) {
  // A letter after '<' or "</" is written as its CSS escape ("\62 " for 'b'): an escaped letter is the same
  // letter in a name, a string or a URL, a comment is no token, and a '<' before a backslash begins no tag.
  // The '<' itself, escaped or not, stays as it was, and so does every other character.
  constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(css.size());
  for (size_t at = 0; at < css.size(); ++at) {
    out += css[at];
    if (css[at] != '<') continue;
    const size_t letter = at + 1 < css.size() && css[at + 1] == '/' ? at + 2 : at + 1;
    if (letter >= css.size() || !isAlpha(css[letter])) continue;
    const auto code = static_cast<unsigned char>(css[letter]);
    out.append(css.substr(at + 1, letter - at - 1));
    out += '\\';
    out += kHex[code >> 4];
    out += kHex[code & 15];
    out += ' ';
    at = letter;
  }
  return out;
}

namespace {

// A named reference in the shape "&name;" that `readTextReference` does not read: a browser may know it.
std::optional<std::string_view> unreadReference(std::string_view text) {
  if (!text.starts_with('&') || readTextReference(text)) return std::nullopt;
  const std::string_view name = leadingRun(text.substr(1), isAlnum);
  if (name.empty() || !text.substr(1 + name.size()).starts_with(';')) return std::nullopt;
  return text.substr(0, name.size() + 2);
}

}  // namespace

// Where a text read with references that stay unread also holds an '&' that a reference gave before the same
// name ("&amp;rarr;" beside "&rarr;"), that '&' is held as this noncharacter, which is written back as
// "&amp;"; the noncharacter itself, from the page or from a reference, is held doubled, which is written
// back as one.
constexpr std::string_view kReadAmpersand = "\xEF\xB7\x90";  // U+FDD0

std::string htmlForeignText(std::string_view page, size_t from, size_t to, std::vector<std::string>* unread) {
  std::string text;
  std::vector<size_t> readAmpersands;
  for (size_t at = from; at < to;) {
    const std::string_view rest = page.substr(at, to - at);
    if (rest.starts_with("<![CDATA[")) {
      const size_t end = std::min(page.find("]]>", at + 9), to);
      text.append(page.substr(at + 9, end - at - 9));
      at = std::min(end + 3, to);
    } else if (rest.starts_with("<!--")) {
      at = std::min(htmlCommentEnd(page, at + 4), to);
    } else if (rest.starts_with("<!") || rest.starts_with("<?") ||
               (rest.starts_with("</") && rest.size() > 2 && !isAlpha(rest[2]))) {
      // A bogus comment, or an end tag without a name, which is dropped.
      const size_t gt = page.find('>', at);
      at = gt == page.npos || gt >= to ? to : gt + 1;
    } else if (const auto reference = rest.front() == '&' ? readTextReference(rest) : std::nullopt) {
      if (reference->character == '&') readAmpersands.push_back(text.size());
      appendUtf8CodePoint(text, reference->character);
      at += reference->length;
    } else if (const auto kept = unread ? unreadReference(rest) : std::nullopt) {
      if (std::ranges::find(*unread, *kept) == unread->end()) unread->emplace_back(*kept);
      text.append(*kept);
      at += kept->size();
    } else {
      text += rest.front();
      ++at;
    }
  }
  // An '&' read from a reference that now spells a name kept unread would be written back as that reference;
  // it is marked instead. The text is marked wherever a name stays unread, so that text put into it later
  // (a sheet that it imports) can be held so too.
  if (!unread || unread->empty()) return text;
  std::vector<size_t> marks;
  for (const size_t at : readAmpersands) {
    const auto kept = unreadReference(std::string_view{text}.substr(at));
    if (kept && std::ranges::find(*unread, *kept) != unread->end()) marks.push_back(at);
  }
  std::string marked;
  marked.reserve(text.size() + marks.size() * kReadAmpersand.size());
  size_t pos = 0;
  for (const size_t at : marks) {
    marked += htmlMarkedTextPart(std::string_view{text}.substr(pos, at - pos));
    marked += kReadAmpersand;
    pos = at + 1;
  }
  marked += htmlMarkedTextPart(std::string_view{text}.substr(pos));
  unread->emplace_back(kReadAmpersand);
  return marked;
}

bool htmlTextMarked(std::span<const std::string> unread) {
  return std::ranges::find(unread, kReadAmpersand) != unread.end();
}

std::string htmlMarkedTextPart(std::string_view text, std::span<const std::string> unread) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size(); ++at) {
    if (text.substr(at).starts_with(kReadAmpersand)) {
      out += kReadAmpersand;
      out += kReadAmpersand;
      at += kReadAmpersand.size() - 1;
      continue;
    }
    // Its '&' is a character, never the start of a reference, though it spells one left unread.
    const auto kept = text[at] == '&' ? unreadReference(text.substr(at)) : std::nullopt;
    if (kept && std::ranges::find(unread, *kept) != unread.end()) {
      out += kReadAmpersand;
    } else {
      out += text[at];
    }
  }
  return out;
}

std::string htmlTextEscaped(std::string_view text, std::span<const std::string> unread) {
  std::string out;
  out.reserve(text.size());
  const bool marked = htmlTextMarked(unread);
  for (size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    const auto kept = c == '&' && !unread.empty() ? unreadReference(text.substr(at)) : std::nullopt;
    if (kept && std::ranges::find(unread, *kept) != unread.end()) {
      out.append(*kept);
      at += kept->size() - 1;
    } else if (marked && text.substr(at).starts_with(kReadAmpersand)) {
      const bool doubled = text.substr(at + kReadAmpersand.size()).starts_with(kReadAmpersand);
      out += doubled ? kReadAmpersand : "&amp;";
      at += (doubled ? 2 : 1) * kReadAmpersand.size() - 1;
    } else if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else {
      out += c;
    }
  }
  return out;
}

bool htmlCommentCanEnd(std::string_view text) {
  for (size_t at = 0; (at = text.find("--", at)) != text.npos; ++at) {
    if (text.substr(at + 2).starts_with(">") || text.substr(at + 2).starts_with("!>")) return true;
  }
  return false;
}

namespace {

constexpr auto kTextElementKeys = nameKeys(kTextElements);

bool isTextElement(const HtmlToken& tag) {
  return hasKey(kTextElementKeys, tag.nameKey) || htmlTagNamed(tag, "plaintext");
}

}  // namespace

bool isHtmlTextElement(std::string_view name) {
  return std::find(std::begin(kTextElements), std::end(kTextElements), name) != std::end(kTextElements);
}

namespace {

// Whether "script" stands at `at`, in any case, before a blank, '/' or '>'.
bool scriptNameAt(std::string_view page, size_t at) {
  constexpr std::string_view kName = "script";
  const size_t after = at + kName.size();
  return after < page.size() && equalsIgnoreCase(page.substr(at, kName.size()), kName) &&
         (isSpace(page[after]) || page[after] == '/' || page[after] == '>');
}

// A script's text as browsers end it: inside "<!--" a "<script" opens a part that its "</script" only closes,
// and "-->" ends both.
size_t scriptTextEnd(std::string_view page, size_t from) {
  enum class State { Text, Escaped, DoubleEscaped } state = State::Text;
  for (size_t at = from; at < page.size(); ++at) {
    if (page[at] == '-') {
      if (state != State::Text && page.substr(at).starts_with("-->")) {
        state = State::Text;
        at += 2;
      }
      continue;
    }
    if (page[at] != '<') continue;
    if (state == State::Text && page.substr(at).starts_with("<!--")) {
      // The dashes of "<!--" may begin its "-->" ("<!-->").
      state = State::Escaped;
      ++at;
    } else if (at + 1 < page.size() && page[at + 1] == '/' && scriptNameAt(page, at + 2)) {
      if (state != State::DoubleEscaped) return at;
      state = State::Escaped;
    } else if (state == State::Escaped && scriptNameAt(page, at + 1)) {
      state = State::DoubleEscaped;
    }
  }
  return page.size();
}

}  // namespace

size_t htmlTextEnd(std::string_view page, size_t from, std::string_view name) {
  if (name == "plaintext") return page.size();
  if (name == "script") return scriptTextEnd(page, from);
  const std::string endTag = "</" + std::string{name};
  for (size_t found = from; (found = indexOfNoCase(page, endTag, found)) != page.npos; ++found) {
    const size_t after = found + endTag.size();
    if (after < page.size() && (isSpace(page[after]) || page[after] == '/' || page[after] == '>'))
      return found;
  }
  return page.size();
}

namespace {

// Reads a tag's attributes from `start`, just after its name, to just after its '>', which it returns;
// `closed` false where the page ends first. Into `kept` where it is given.
size_t readTagAttributes(std::string_view page, size_t start, std::vector<HtmlTokenAttribute>* kept,
                         bool& closed, bool& selfClosing) {
  closed = false;
  selfClosing = false;
  size_t next = start;
  while (next < page.size()) {
    selfClosing = false;
    while (next < page.size() && (isSpace(page[next]) || page[next] == '/'))
      selfClosing = page[next++] == '/';
    if (next >= page.size()) break;
    if (page[next] == '>') {
      closed = true;
      ++next;
      break;
    }
    HtmlTokenAttribute attribute;
    const size_t attributeStart = next;
    ++next;
    while (next < page.size() && !isSpace(page[next]) && page[next] != '/' && page[next] != '=' &&
           page[next] != '>')
      ++next;
    attribute.name = page.substr(attributeStart, next - attributeStart);
    size_t afterName = next;
    while (afterName < page.size() && isSpace(page[afterName])) ++afterName;
    if (afterName >= page.size() || page[afterName] != '=') {
      attribute.valueFrom = attribute.valueTo = next;
      if (kept) kept->push_back(attribute);
      continue;
    }
    next = afterName + 1;
    while (next < page.size() && isSpace(page[next])) ++next;
    attribute.hasValue = true;
    attribute.quote = next < page.size() && (page[next] == '"' || page[next] == '\'') ? page[next] : '\0';
    attribute.valueFrom = attribute.quote ? next + 1 : next;
    attribute.valueTo = attribute.valueFrom;
    if (attribute.quote) {
      attribute.valueTo = page.find(attribute.quote, attribute.valueFrom);
      // An attribute left open: what follows is its value, not markup.
      if (attribute.valueTo == page.npos) {
        next = page.size();
        break;
      }
      next = attribute.valueTo + 1;
    } else {
      while (attribute.valueTo < page.size() && !isSpace(page[attribute.valueTo]) &&
             page[attribute.valueTo] != '>')
        ++attribute.valueTo;
      next = attribute.valueTo;
    }
    if (kept) kept->push_back(attribute);
  }
  return next;
}

}  // namespace

const std::vector<HtmlTokenAttribute>& HtmlToken::attributes() const {
  if (!m_attributes) {
    m_attributes.emplace();
    bool closed = false;
    bool selfClosing = false;
    (void)readTagAttributes(m_page, m_attributesFrom, &*m_attributes, closed, selfClosing);
  }
  return *m_attributes;
}

void HtmlToken::setAttributesAt(std::string_view page, size_t from) {
  m_page = page;
  m_attributesFrom = from;
  m_attributes.reset();
}

namespace {

// Whether a template's start tag makes its content a shadow root of the element around it, which a browser
// shows: its shadowrootmode is "open" or "closed".
bool declaresShadowRoot(const HtmlToken& tag, std::string_view page) {
  for (const HtmlTokenAttribute& attribute : tag.attributes()) {
    if (!equalsIgnoreCase(attribute.name, "shadowrootmode")) continue;
    std::string mode{page.substr(attribute.valueFrom, attribute.valueTo - attribute.valueFrom)};
    decodeHtmlEntitiesToUtf8(mode);
    return equalsIgnoreCase(mode, "open") || equalsIgnoreCase(mode, "closed");
  }
  return false;
}

}  // namespace

void forEachHtmlTag(std::string_view page, const std::function<bool(const HtmlToken&)>& visit) {
  forEachHtmlToken(page, visit, {});
}

void forEachHtmlToken(std::string_view page, const std::function<bool(const HtmlToken&)>& visit,
                      const std::function<void(const HtmlMarkup&)>& markup) {
  const auto skipTo = [&](size_t from, std::string_view end) {
    const size_t found = indexOfNoCase(page, end, from);
    return found == page.npos ? page.size() : found + end.size();
  };
  const auto report = [&](HtmlMarkup::Kind kind, size_t from, size_t to, bool closed = true) {
    if (markup) markup(HtmlMarkup{kind, from, to, closed});
  };
  HtmlToken token;
  // There, raw-text names open no raw text, and CDATA sections hold text.
  ForeignElements foreign;
  bool inForeign = false;
  // Each template open, whether it holds a shadow root's content; and how many hold no shadow root's.
  std::vector<bool> templates;
  size_t inertTemplates = 0;
  size_t at = 0;
  while ((at = page.find('<', at)) != page.npos) {
    const std::string_view rest = page.substr(at);
    const size_t from = at;
    const char second = rest.size() > 1 ? rest[1] : '\0';
    if (second == '!' && rest.starts_with("<!--")) {
      at = htmlCommentEnd(page, at + 4);
      if (at == page.npos) return report(HtmlMarkup::Kind::Comment, from, page.size(), false);
      report(HtmlMarkup::Kind::Comment, from, at);
      continue;
    }
    if (second == '!' && inForeign && rest.starts_with("<![CDATA[")) {
      at = skipTo(at + 9, "]]>");
      report(HtmlMarkup::Kind::CData, from, at);
      continue;
    }
    if (second == '!' || second == '?') {
      at = skipTo(at + 2, ">");
      report(HtmlMarkup::Kind::Bogus, from, at);
      continue;
    }
    const bool endTag = second == '/';
    const size_t nameStart = at + (endTag ? 2 : 1);
    if (nameStart >= page.size() || !isAlpha(page[nameStart])) {
      // "</" before anything but a letter is a comment to the next '>'; a '<' so placed is text.
      if (endTag && nameStart < page.size()) {
        at = skipTo(nameStart, ">");
        report(HtmlMarkup::Kind::Bogus, from, at);
      } else {
        ++at;
      }
      continue;
    }
    size_t next = nameStart;
    while (next < page.size() && !isSpace(page[next]) && page[next] != '/' && page[next] != '>') ++next;
    token.name.assign(page, nameStart, next - nameStart);
    for (char& c : token.name) c = toLowerAscii(c);
    token.nameKey = htmlNameKey(token.name);
    token.endTag = endTag;
    token.from = at;
    // A tag that the page leaves open is none, and nothing after it is a tag.
    bool closed = false;
    bool selfClosing = false;
    token.setAttributesAt(page, next);
    next = readTagAttributes(page, next, nullptr, closed, selfClosing);
    if (!closed) return;
    token.to = next;
    token.insideScopeBoundary = foreign.insideScopeBoundary();
    const bool inMathMl = foreign.inMathMl();
    token.foreign = foreign.take(token, selfClosing, page);
    token.mathMl = token.foreign && inMathMl;
    inForeign = foreign.inForeignElement();
    // Only an HTML template's end tag closes it; every other tag inside stays in its content.
    if (!token.foreign && htmlTagNamed(token, "template") && (!endTag || !templates.empty())) {
      if (endTag) {
        if (!templates.back()) --inertTemplates;
        templates.pop_back();
      }
      token.inTemplate = !templates.empty();
      token.inInertTemplate = inertTemplates > 0;
      if (!endTag) {
        const bool shadowRoot = declaresShadowRoot(token, page);
        templates.push_back(shadowRoot);
        if (!shadowRoot) ++inertTemplates;
      }
    } else {
      token.inTemplate = !templates.empty();
      token.inInertTemplate = inertTemplates > 0;
    }
    token.textTo =
        !endTag && !token.foreign && isTextElement(token) ? htmlTextEnd(page, next, token.name) : next;
    if (!visit(token)) return;
    at = token.textTo;
  }
}

}  // namespace quorvan
