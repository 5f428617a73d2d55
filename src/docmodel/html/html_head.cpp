// The head of a page: reading its meta tags, title and base, and editing its declarations.
#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "core/ascii.h"
#include "core/log_base.h"
#include "core/string_ops.h"
#include "docmodel/html/html_help.h"
#include "docmodel/html/html_tokens.h"
#include "text/convert/charset_naming.h"
#include "text/convert/code_page.h"
#include "text/strings/charset_detection.h"

namespace quorvan {
namespace {

constexpr size_t kNotFound = std::string_view::npos;

// Whether the tags inside a template's content count. They are inert, no part of the page's document: what
// the page says of itself (its title, base, refresh and other metas) is not read there. But the tree builder
// reads a charset meta there as the head's and changes the page's charset by it, and the edits of the page
// find and place its tags as written.
enum class TemplateContent { Skipped, Read };

// What "<name", "</name" or "<NAME>" asks for: a start or an end tag of that name.
struct TagWanted {
  std::string name;
  bool endTag = false;
  TemplateContent templateContent = TemplateContent::Read;

  explicit TagWanted(std::string_view opening, TemplateContent inTemplate = TemplateContent::Read)
      : templateContent{inTemplate} {
    opening.remove_prefix(1);
    endTag = opening.starts_with('/');
    if (endTag) opening.remove_prefix(1);
    if (opening.ends_with('>')) opening.remove_suffix(1);
    name = toLowerAscii(opening);
  }

  // SVG's and MathML's elements of these names are theirs, not the page's.
  bool matches(const HtmlToken& tag) const {
    return tag.endTag == endTag && !tag.foreign && tag.name == name &&
           (!tag.inTemplate || templateContent == TemplateContent::Read);
  }
};

// The first HTML tag of that name at or after `from`, as the tokenizer reads the page: a "<head" in a
// comment, a script, a style, a title, a textarea or an attribute value is none.
const HtmlToken* firstTag(std::string_view html, std::string_view opening, HtmlToken& found, size_t from = 0,
                          TemplateContent inTemplate = TemplateContent::Read) {
  const TagWanted wanted{opening, inTemplate};
  bool seen = false;
  forEachHtmlTag(html, [&](const HtmlToken& tag) {
    if (tag.from < from || !wanted.matches(tag)) return true;
    found = tag;
    seen = true;
    return false;
  });
  return seen ? &found : nullptr;
}

// Where such a tag's '<' stands.
size_t findTag(std::string_view html, std::string_view opening, size_t from = 0) {
  HtmlToken tag;
  return firstTag(html, opening, tag, from) ? tag.from : kNotFound;
}

// The position of the '>' of the first such tag.
size_t findEndOfTag(std::string_view html, std::string_view opening) {
  HtmlToken tag;
  return firstTag(html, opening, tag) ? tag.to - 1 : kNotFound;
}

// Writes in lower case the first tag that is spelled as `upper` begins, where the page has one.
void lowerFirstTag(std::string& html, std::string_view upper) {
  const TagWanted wanted{upper};
  forEachHtmlTag(html, [&](const HtmlToken& tag) {
    if (!wanted.matches(tag) || html.compare(tag.from, upper.size(), upper) != 0) return true;
    for (size_t at = tag.from; at < tag.from + upper.size(); ++at) html[at] = toLowerAscii(html[at]);
    return false;
  });
}

// An attribute's value as the tokenizer reads the tag, not a spelling of it inside another's value: the first
// of that name, in any case, trimmed, with a line break read as a blank and a backslash as a slash.
std::string attributeOf(std::string_view html, const HtmlToken& tag, std::string_view name) {
  for (const HtmlTokenAttribute& attribute : tag.attributes()) {
    if (!equalsIgnoreCase(attribute.name, name)) continue;
    std::string value{trimmed(html.substr(attribute.valueFrom, attribute.valueTo - attribute.valueFrom))};
    removeAnyOf(value, "\r");
    replaceChar(value, '\n', ' ');
    replaceChar(value, '\\', '/');
    return value;
  }
  return {};
}

// A start tag as the tokenizer reads it, with its attributes.
class TagView {
public:
  TagView(std::string_view html, const HtmlToken& tag) : m_html{html}, m_tag{tag} {}

  size_t start() const { return m_tag.from; }
  size_t end() const { return m_tag.to; }
  std::string value(std::string_view name) const { return attributeOf(m_html, m_tag, name); }
  bool has(std::string_view name, std::string_view wanted) const {
    return equalsIgnoreCase(value(name), wanted);
  }

  // The content of <meta http-equiv="header">.
  std::string headerValue(std::string_view header) const {
    return has("HTTP-EQUIV", header) ? value("content") : "";
  }

private:
  std::string_view m_html;
  const HtmlToken& m_tag;
};

// Calls `visit` for each start tag of one name, as the tokenizer reads the page, until it returns false.
template <class Visit>
void forEachTagNamed(std::string_view html, std::string_view opening, Visit visit,
                     TemplateContent inTemplate = TemplateContent::Read) {
  const TagWanted wanted{opening, inTemplate};
  forEachHtmlTag(html, [&](const HtmlToken& tag) {
    return !wanted.matches(tag) || visit(TagView{html, tag});
  });
}

template <class Test>
void removeTagsIf(std::string& html, std::string_view opening, Test isUnwanted) {
  std::string kept;
  size_t copied = 0;
  forEachTagNamed(html, opening, [&](const TagView& tag) {
    if (!isUnwanted(tag)) return true;
    kept.append(html, copied, tag.start() - copied);
    copied = tag.end();
    return true;
  });
  html.replace(0, copied, kept);
}

// What follows `key` in a value such as "text/html; charset=utf-8".
std::optional<std::string> parameterOf(std::string_view content, std::string_view key) {
  const auto halves = separateAt(content, key, Case::Ignore);
  if (!halves) return std::nullopt;

  for (const char stop : {'"', ';', ' '}) {
    if (containsChar(halves->after, stop)) return std::string{getBefore(halves->after, {&stop, 1})};
  }
  return std::string{halves->after};
}

// Nothing if the tag is no declaration. A Content-Type without a charset is one, and declares an empty name.
template <class Meta>
std::optional<std::string> charsetDeclaredBy(const Meta& meta) {
  if (std::string charset = meta.value("charset"); !charset.empty()) return charset;

  const std::string content = meta.headerValue("content-type");
  if (content.empty()) return std::nullopt;
  return parameterOf(content, "CHARSET=").value_or("");
}

// The blanks of the byte reading below: TAB, LF, FF, CR and space.
bool isPrescanBlank(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// A meta tag as a browser reads a page's bytes before it decodes them: the first attribute of each name.
class PrescanMeta {
public:
  struct Attribute {
    std::string_view name;
    std::string_view value;
  };

  void add(Attribute attribute) {
    for (const Attribute& held : m_attributes) {
      if (equalsIgnoreCase(held.name, attribute.name)) return;
    }
    m_attributes.push_back(attribute);
  }

  std::string value(std::string_view name) const {
    for (const Attribute& attribute : m_attributes) {
      if (!equalsIgnoreCase(attribute.name, name)) continue;
      std::string value{trimmed(attribute.value)};
      removeAnyOf(value, "\r");
      replaceChar(value, '\n', ' ');
      replaceChar(value, '\\', '/');
      return value;
    }
    return {};
  }
  bool has(std::string_view name, std::string_view wanted) const {
    return equalsIgnoreCase(value(name), wanted);
  }
  std::string headerValue(std::string_view header) const {
    return has("HTTP-EQUIV", header) ? value("content") : "";
  }

private:
  std::vector<Attribute> m_attributes;
};

// Reads the attribute at `at` as the byte reading does, and leaves `at` after it; nothing where the tag
// ends there. The page ending first sets `at` to its size.
std::optional<PrescanMeta::Attribute> prescanAttribute(std::string_view page, size_t& at) {
  const size_t size = page.size();
  while (at < size && (isPrescanBlank(page[at]) || page[at] == '/')) ++at;
  if (at >= size || page[at] == '>') return std::nullopt;

  const size_t nameFrom = at;
  // A '=' that would begin the name is part of it.
  ++at;
  while (at < size && page[at] != '=' && !isPrescanBlank(page[at]) && page[at] != '/' && page[at] != '>')
    ++at;
  if (at >= size) return std::nullopt;
  PrescanMeta::Attribute attribute{page.substr(nameFrom, at - nameFrom), {}};
  while (at < size && isPrescanBlank(page[at])) ++at;
  if (at >= size) return std::nullopt;
  if (page[at] != '=') return attribute;
  ++at;
  while (at < size && isPrescanBlank(page[at])) ++at;
  if (at >= size) return std::nullopt;

  if (page[at] == '"' || page[at] == '\'') {
    const size_t close = page.find(page[at], at + 1);
    if (close == page.npos) {
      at = size;
      return std::nullopt;
    }
    attribute.value = page.substr(at + 1, close - at - 1);
    at = close + 1;
    return attribute;
  }
  if (page[at] == '>') return attribute;
  const size_t valueFrom = at;
  while (at < size && !isPrescanBlank(page[at]) && page[at] != '>') ++at;
  if (at >= size) return std::nullopt;
  attribute.value = page.substr(valueFrom, at - valueFrom);
  return attribute;
}

// Calls `visit` for each meta tag, until it returns false, as a browser finds them in a page's bytes to
// learn their charset: comments, declarations and processing instructions hold none, and the attributes of
// every tag are stepped over whole; the text of a script, a style, a title or a textarea is read as any other
// text, as browsers read it before they know the charset. A tag that the page leaves open is none. Only a tag
// that begins in the first `kPrescanBytes` is read, and its attributes are read to its end, wherever that is.
// What browsers read of a page's bytes for its charset before they decode it.
constexpr size_t kPrescanBytes = 1024;

template <class Visit>
void forEachPrescanMeta(std::string_view page, Visit visit) {
  const size_t size = page.size();
  const size_t window = std::min(size, kPrescanBytes);
  const auto skipAttributes = [&](size_t& at, PrescanMeta* meta) {
    while (at < size) {
      const std::optional<PrescanMeta::Attribute> attribute = prescanAttribute(page, at);
      if (!attribute) break;
      if (meta) meta->add(*attribute);
    }
  };
  for (size_t at = page.find('<'); at < window; at = page.find('<', at)) {
    const std::string_view rest = page.substr(at);
    if (rest.starts_with("<!--")) {
      // The dashes of "<!--" may end it: "<!-->".
      const size_t end = page.find("-->", at + 2);
      if (end == page.npos) return;
      at = end + 3;
      continue;
    }
    if (rest.size() > 5 && equalsIgnoreCase(rest.substr(0, 5), "<meta") &&
        (isPrescanBlank(rest[5]) || rest[5] == '/')) {
      at += 5;
      PrescanMeta meta;
      skipAttributes(at, &meta);
      if (at >= size) return;
      if (!visit(meta)) return;
      ++at;
      continue;
    }
    const bool endTag = rest.starts_with("</");
    const size_t nameAt = at + (endTag ? 2 : 1);
    if (nameAt < size && isAlpha(page[nameAt])) {
      at = nameAt;
      while (at < size && !isPrescanBlank(page[at]) && page[at] != '>') ++at;
      skipAttributes(at, nullptr);
      if (at >= size) return;
      ++at;
      continue;
    }
    if (rest.starts_with("<!") || rest.starts_with("</") || rest.starts_with("<?")) {
      at = page.find('>', at + 2);
      if (at == page.npos) return;
    }
    ++at;
  }
}

void insertAt(std::string& html, size_t position, std::string_view text) {
  if (position != kNotFound) html.insert(position, text);
}

void insertAfterTag(std::string& html, std::string_view opening, std::string_view text) {
  if (const size_t end = findEndOfTag(html, opening); end != kNotFound) html.insert(end + 1, text);
}

void addHead(std::string& html) {
  const bool hasBody = findTag(html, "<body") != kNotFound;
  lowerFirstTag(html, "<HTML>");
  lowerFirstTag(html, hasBody ? "<BODY" : "</HTML>");

  insertAfterTag(html, "<html", hasBody ? "<head>" : "<head></head>");
  insertAt(html, findTag(html, "<body"), "</head>");
}

}  // namespace

std::string _qvHtmlHelp::getMetaContent(std::string_view html, std::string_view name) {
  std::string content;
  forEachTagNamed(
      html, "<meta",
      [&](const TagView& meta) {
        content = meta.has("NAME", name) ? meta.value("content") : meta.headerValue(name);
        return content.empty();
      },
      TemplateContent::Skipped);
  return content;
}

std::string _qvHtmlHelp::getDescription(std::string_view html) {
  return std::string{trimmed(getMetaContent(html, "description"))};
}

std::string _qvHtmlHelp::getKeywords(std::string_view html) {
  return std::string{trimmed(getMetaContent(html, "keywords"))};
}

// A title that the page leaves open to its end is none.
std::string _qvHtmlHelp::getTitle(std::string_view html) {
  HtmlToken title;
  if (!firstTag(html, "<title", title, 0, TemplateContent::Skipped) || title.textTo == html.size()) return {};
  return std::string{trimmed(html.substr(title.to, title.textTo - title.to))};
}

std::string _qvHtmlHelp::getBaseHref(std::string_view html) {
  HtmlToken base;
  if (!firstTag(html, "<base", base, 0, TemplateContent::Skipped)) return {};
  return attributeOf(html, base, "href");
}

std::optional<std::string> _qvHtmlHelp::getMetaRefreshUrl(std::string_view html) {
  std::optional<std::string> url;
  forEachTagNamed(
      html, "<meta",
      [&](const TagView& meta) {
        const std::string content = meta.headerValue("refresh");
        if (!content.empty()) url = parameterOf(content, "URL=");
        return content.empty();
      },
      TemplateContent::Skipped);
  return url;
}

namespace {

// The first credible charset of the meta tags that `forEachMeta` finds, else that of the XML declaration that
// opens the page. A name that no charset here goes by is passed over, as browsers pass it; a declaration
// that names none ends the search.
template <class ForEachMeta>
std::string declaredCharset(std::string_view html, bool* declaresWide, ForEachMeta forEachMeta) {
  if (declaresWide) *declaresWide = false;
  const auto isCredible = [&](std::string_view name) {
    const int codePage = CharsetNaming::charsetToCodePage(name);
    const bool isWide = codepage::isWide(codePage);
    if (isWide && declaresWide) *declaresWide = true;
    // A transfer encoding (base64, hex, quoted-printable) is no charset of text.
    return !isWide && codePage != codepage::kNone && !codepage::isEncodingCode(codePage);
  };

  std::optional<std::string> credible;
  forEachMeta([&](const auto& meta) {
    if (auto name = charsetDeclaredBy(meta); name && (name->empty() || isCredible(*name)))
      credible = std::move(name);
    return !credible;
  });
  if (credible) return CharsetNaming::normalize(*credible);

  // Only at the very start, after a byte-order mark, is "<?xml " a declaration; it ends at its first '>'.
  std::string_view start = html;
  if (start.starts_with(codepage::byteOrderMark(codepage::kUtf8))) start.remove_prefix(3);
  if (!beginsWithIgnoreCase(start, "<?xml ")) return {};
  const std::string_view declaration = start.substr(0, start.find('>'));
  const std::string_view name = getBetween(declaration, "encoding=\"", "\"", Case::Ignore).value_or("");
  return isCredible(name) ? CharsetNaming::normalize(name) : "";
}

}  // namespace

// As browsers decode a page: by the first declaration of its tree, which they switch to as they meet it, else
// by the one they found in the first 1,024 bytes before decoding them, where a meta tag spelled in a script's
// text counts.
std::string _qvHtmlHelp::getCharset(std::string_view html, bool* declaresWide) {
  return declaredCharset(html, declaresWide, [&](auto visit) {
    bool decided = false;
    forEachTagNamed(html, "<meta", [&](const TagView& meta) {
      decided = !visit(meta);
      return !decided;
    });
    if (!decided) forEachPrescanMeta(html, visit);
  });
}

std::string _qvHtmlHelp::getHeadCharset(std::string_view html, bool* declaresWide) {
  return declaredCharset(html, declaresWide, [&](auto visit) { forEachTagNamed(html, "<meta", visit); });
}

std::optional<int> _qvHtmlHelp::markedCodePage(std::string_view bytes) {
  return codePageOfMark(asBytes(bytes));
}

std::string _qvHtmlHelp::getDocumentCharset(std::string_view bytes, bool* declaresWide) {
  if (declaresWide) *declaresWide = false;
  if (const std::optional<int> marked = codePageOfMark(asBytes(bytes))) {
    switch (*marked) {
      case codepage::kUtf16Le: return "utf-16le";
      case codepage::kUtf16Be: return "utf-16be";
      case codepage::kUtf32Le: return "utf-32le";
      case codepage::kUtf32Be: return "utf-32be";
      default: return "utf-8";
    }
  }
  // A NUL would end the tags that the scan looks for.
  if (bytes.find('\0') == std::string_view::npos) return getCharset(bytes, declaresWide);
  std::string text{bytes};
  replaceChar(text, '\0', ' ');
  return getCharset(text, declaresWide);
}

void _qvHtmlHelp::removeCharsetMetaTags(std::string& html) {
  removeTagsIf(html, "<meta", [](const TagView& meta) { return charsetDeclaredBy(meta).has_value(); });
}

void _qvHtmlHelp::removeBaseTags(std::string& html) {
  removeTagsIf(html, "<base", [](const TagView&) { return true; });
}

bool _qvHtmlHelp::ensureHtmlSkeleton(std::string& html) {
  const size_t oldSize = html.size();
  // One reading tells which of them the page has; it is read again only after an edit.
  const auto present = [&] {
    std::vector<std::string> found;
    forEachHtmlTag(html, [&](const HtmlToken& tag) {
      if (tag.foreign || (tag.name != "html" && tag.name != "head" && tag.name != "body")) return true;
      std::string spelled = (tag.endTag ? "</" : "<") + tag.name;
      if (std::ranges::find(found, spelled) == found.end()) found.push_back(std::move(spelled));
      return found.size() < 6;
    });
    return found;
  };
  std::vector<std::string> tags = present();
  size_t readAtSize = html.size();
  const auto lacks = [&](std::string_view opening) {
    if (html.size() != readAtSize) {
      tags = present();
      readAtSize = html.size();
    }
    return std::ranges::find(tags, opening) == tags.end();
  };

  if (lacks("<html")) html.insert(0, "<html>");
  if (lacks("</html")) html += "</html>";
  if (lacks("<head")) addHead(html);
  if (lacks("<body")) {
    lowerFirstTag(html, "</HEAD>");
    insertAfterTag(html, "</head", "<body>");
  }
  if (lacks("</body")) {
    lowerFirstTag(html, "</HTML>");
    insertAt(html, findTag(html, "</html"), "</body>");
  }
  return html.size() != oldSize;
}

bool _qvHtmlHelp::addCharsetMetaTag(std::string& html, std::string_view charset, LogBase& log) {
  LogContextExitor context{log, "addCharsetMetaTag", log.isVerbose()};
  if (log.isVerbose()) log.logData("charset", charset);

  ensureHtmlSkeleton(html);
  size_t end = findEndOfTag(html, "<head");
  if (end == kNotFound) {
    if (log.isVerbose()) log.logError("Failed to replace HTML head tag.");
    return false;
  }

  // An empty head written "<head/>" gets its end tag, without which what follows would count as the head's.
  const bool isEmptyHead = html[end - 1] == '/';
  if (isEmptyHead) html.erase(--end, 1);
  html.insert(end + 1, R"(<META http-equiv="Content-Type" content="text/html;charset=)" +
                           std::string{charset} + (isEmptyHead ? "\"></head>" : "\">"));
  return true;
}

}  // namespace quorvan
