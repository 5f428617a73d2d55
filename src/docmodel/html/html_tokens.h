#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan {

// An attribute of a tag as HTML's tokenizer reads it: its name as written and where its value lies.
struct HtmlTokenAttribute {
  std::string_view name;
  size_t valueFrom = 0;  // The value's bytes, inside its quotes.
  size_t valueTo = 0;
  char quote = '\0';  // '"', '\'', or none.
  bool hasValue = false;

  // The value with its quotes.
  size_t from() const { return quote ? valueFrom - 1 : valueFrom; }
  size_t to() const { return quote ? valueTo + 1 : valueTo; }
};

// A start or end tag from its '<' to just after its '>'. The start tag of an element whose text holds no
// tags (see `isHtmlTextElement`) also gives where that text ends: where its end tag begins, or the end of
// the page. For every other tag `textTo` is `to`; so too for those names as SVG or MathML elements.
struct HtmlToken {
  std::string name;  // In lower case.
  // `name` as one number where it is at most eight bytes long (see `htmlNameKey`), so that a walk compares
  // names at once; 0 for a longer one.
  uint64_t nameKey = 0;
  bool endTag = false;
  size_t from = 0;
  size_t to = 0;
  size_t textTo = 0;
  bool foreign = false;  // Read by the rules of SVG and MathML content: its element is one of theirs.
  bool mathMl = false;   // Foreign, and its element is MathML's (a MathML style is no style sheet).
  // An SVG or MathML element that bounds a browser's element scope is open around it (foreignObject, desc,
  // title, annotation-xml, and MathML's mi, mo, mn, ms and mtext), so that the end tag of an HTML element
  // opened outside it, such as body, closes nothing.
  bool insideScopeBoundary = false;
  // Inside the content of an HTML template element, which a browser keeps out of the page's document: what
  // it holds is inert, no title, base or refresh of the page's. The template's own start tag is not.
  bool inTemplate = false;
  // Inside the content of a template that is no shadow root's (see `inTemplate`), which a browser does not
  // show: its links are none. A shadow root's content is shown, though its head data is not the page's.
  bool inInertTemplate = false;

  // Its attributes in order, read from the page the first time they are asked for, so that a walk over the
  // page costs no more than its bytes where nobody looks at them. The page must still be there.
  const std::vector<HtmlTokenAttribute>& attributes() const;
  // Where they are read from: just after the tag's name.
  void setAttributesAt(std::string_view page, size_t from);

private:
  std::string_view m_page;
  size_t m_attributesFrom = 0;
  mutable std::optional<std::vector<HtmlTokenAttribute>> m_attributes;
};

// A name of one to eight bytes as one number; 0 for any other.
constexpr uint64_t htmlNameKey(std::string_view name) {
  if (name.empty() || name.size() > 8) return 0;
  uint64_t key = 0;
  for (const char c : name) key = key << 8 | static_cast<unsigned char>(c);
  return key;
}

// Whether the tag has that name, given in lower case.
inline bool htmlTagNamed(const HtmlToken& tag, std::string_view name) {
  return name.size() <= 8 ? tag.nameKey == htmlNameKey(name) : tag.name == name;
}

// script, style, xmp, iframe, noembed, noframes, textarea, title and plaintext: raw text, or text that a
// browser shows as it is, tags and all. The text of plaintext runs to the end of the page.
bool isHtmlTextElement(std::string_view name);

// Where the text of such an element, begun at `from`, ends: at "</" and its name, in any case, before a
// blank, '/' or '>'; the end of the page where there is none, and always for plaintext. A script's
// "</script" inside "<!--" does not end it where it closes a "<script" opened there, up to "-->".
size_t htmlTextEnd(std::string_view page, size_t from, std::string_view name);

// Where a comment whose "<!--" ends just before `from` ends, as browsers end it: after "-->" or "--!>", or
// at once for "<!-->" and "<!--->"; npos where the page ends first.
size_t htmlCommentEnd(std::string_view page, size_t from);

// A style sheet made fit to stand as the raw text of an HTML style element: no '<' is left before a letter,
// nor "</" before one, where it would begin a tag; CSS reads the same tokens, escapes and all.
std::string htmlStyleTextSafe(std::string_view css);

// The text from `from` to `to` of an SVG or MathML element, as a browser reads it: character references
// read, CDATA sections as they stand, comments and bogus comments no part of it. A named reference that is
// not read ("&rarr;") stays as it is written, and goes to `unread` as well; an '&' read from a reference that
// would spell one of those ("&amp;rarr;") is held as a mark that `htmlTextEscaped` writes as "&amp;". A text
// with unread names is marked: `unread` says so, and what the text held as the mark is held so that it is
// written back as it was.
std::string htmlForeignText(std::string_view page, size_t from, size_t to,
                            std::vector<std::string>* unread = nullptr);

// Whether a text read with these unread references is marked.
bool htmlTextMarked(std::span<const std::string> unread);

// Text to go into a marked text read with these unread names (a sheet that a marked style imports), held so
// that `htmlTextEscaped` writes it back as it is: an '&' that spells one of them is held as the mark.
std::string htmlMarkedTextPart(std::string_view text, std::span<const std::string> unread = {});

// Text written as the character data of an SVG or MathML element, so that a browser reads it back as it is:
// '&' and '<' as references, but for the named references of `unread`, which the text was read with and
// which are written as they came.
std::string htmlTextEscaped(std::string_view text, std::span<const std::string> unread = {});

// Whether the text holds what ends a comment ("-->" or "--!>"), so that it cannot be wrapped in one.
bool htmlCommentCanEnd(std::string_view text);

// Markup between tags that is no tag, as HTML's tokenizer reads it, from its '<' to just after its end.
struct HtmlMarkup {
  enum class Kind {
    Comment,  // "<!--" to "-->" or "--!>"; `closed` false where the page ends first, and then nothing after
              // it is markup.
    CData,    // A CDATA section in SVG or MathML content: text to its "]]>", or to the end of the page.
    Bogus,    // A processing instruction, a declaration, a CDATA section in HTML, or "</" before anything but
              // a letter: a comment to the next '>', or to the end of the page.
  };
  Kind kind = Kind::Bogus;
  size_t from = 0;
  size_t to = 0;
  bool closed = true;
};

// Calls `visit` for each tag of the page, in order, until it returns false. The page is read as HTML's
// tokenizer reads it: text, comments, declarations, processing instructions and the text of the elements
// above hold no tags, and a tag that the page leaves open at its end is no tag. SVG and MathML elements are
// followed as a browser builds its tree (the HTML elements that end them, their integration points, an end
// tag ignored where a browser ignores it), at any depth: inside them those names open no raw text and a CDATA
// section holds text to its "]]>".
void forEachHtmlTag(std::string_view page, const std::function<bool(const HtmlToken&)>& visit);

// The same reading, which also calls `markup` for each comment, CDATA section and bogus comment, in order
// with the tags, so that a caller that copies the page learns where each of them ends.
void forEachHtmlToken(std::string_view page, const std::function<bool(const HtmlToken&)>& visit,
                      const std::function<void(const HtmlMarkup&)>& markup);

}  // namespace quorvan
