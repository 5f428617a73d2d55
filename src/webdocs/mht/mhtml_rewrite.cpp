// The one pass over a page that points its images, style sheets, scripts and frames at parts or at absolute
// URLs, and that takes out what an e-mail or a script-free page must not carry.
#include <algorithm>
#include <unordered_map>
#include <vector>

#include "core/ascii.h"
#include "core/log_base.h"
#include "core/string_ops.h"
#include "core/url_object.h"
#include "docmodel/html/html_tokens.h"
#include "files/fs/file_path.h"
#include "files/fs/file_sys.h"
#include "mime/html_relink.h"
#include "net/http/http_fields.h"
#include "webdocs/mht/html_tag.h"
#include "webdocs/mht/mhtml.h"

namespace quorvan {
namespace {

bool isConditionalComment(std::string_view comment) {
  for (std::string_view kept : {"<!--[if", "<!-->", "<!-- -->", "<!--<![endif]"})
    if (comment.starts_with(kept)) return true;
  return false;
}

// The name of the tag at `lt`, in lower case: letters, digits and ":-_!?/".
std::string tagNameAt(std::string_view html, size_t lt) {
  size_t end = lt + 1;
  if (end < html.size() && html[end] == '/') ++end;
  while (end < html.size() && (isAlnum(html[end]) || containsChar(":-_!?", html[end]))) ++end;
  return toLowerAscii(html.substr(lt + 1, end - lt - 1));
}

// Whether a browser applies the link as a style sheet: its rel, a set of tokens in any case, names stylesheet
// and not alternate (a sheet the reader may choose, applied by none until then), and its type, where it has
// one, is text/css. Both are read with their references.
bool isAppliedStyleSheetLink(const HtmlTag& tag) {
  const HtmlTag::Attribute* rel = tag.find("rel");
  if (!rel) return false;
  bool stylesheet = false;
  bool alternate = false;
  const std::string tokens = htmlAttributeText(rel->value);
  for (size_t at = 0; at < tokens.size();) {
    const size_t from = tokens.find_first_not_of(" \t\n\f\r", at);
    if (from == std::string::npos) break;
    const size_t to = std::min(tokens.find_first_of(" \t\n\f\r", from), tokens.size());
    const std::string_view token = std::string_view{tokens}.substr(from, to - from);
    stylesheet = stylesheet || equalsIgnoreCase(token, "stylesheet");
    alternate = alternate || equalsIgnoreCase(token, "alternate");
    at = to;
  }
  if (!stylesheet || alternate) return false;
  const HtmlTag::Attribute* type = tag.find("type");
  const std::string kind = type ? htmlAttributeText(type->value) : std::string{};
  return kind.empty() || equalsIgnoreCase(kind, "text/css");
}

bool hasScriptExtension(std::string_view url) {
  for (std::string_view extension : {".js", ".cfm", ".htm", ".vbs", ".asp"})
    if (containsSubstringNoCase(url, extension)) return true;
  return false;
}

// Image names in single quotes, as rollover scripts name them.
bool isQuotedImageName(std::string_view name) {
  if (name.size() < 5) return false;
  const std::string_view extension = name.substr(name.size() - 4);
  for (std::string_view image : {".gif", ".jpg", ".bmp", ".png"})
    if (equalsIgnoreCase(extension, image)) return true;
  return false;
}

// Finds end tags ahead of a cursor that only moves forward. A search that found nothing, or found a place
// that still lies ahead, needs no repeating: without this, a page of many unclosed elements takes quadratic
// time.
class ForwardSearch {
public:
  explicit ForwardSearch(std::string_view text) : m_text{text} {}

  size_t find(std::string_view needle, size_t from) {
    Memo& memo = m_memos[needle];
    if (memo.searched && from >= memo.from && (memo.found == std::string_view::npos || memo.found >= from))
      return memo.found;
    memo = {true, from, indexOfNoCase(m_text, needle, from)};
    return memo.found;
  }

  // Where the text of a raw-text element, begun at `from`, ends, as `htmlTextEnd` finds it; npos where the
  // page does not end it.
  size_t textEnd(std::string_view name, size_t from) {
    Memo& memo = m_ends[name];
    if (!memo.searched || from < memo.from || (memo.found != std::string_view::npos && memo.found < from)) {
      const size_t end = htmlTextEnd(m_text, from, name);
      memo = {true, from, end == m_text.size() ? std::string_view::npos : end};
    }
    return memo.found;
  }

private:
  struct Memo {
    bool searched = false;
    size_t from = 0;
    size_t found = std::string_view::npos;
  };
  std::string_view m_text;
  std::unordered_map<std::string_view, Memo> m_memos;
  std::unordered_map<std::string_view, Memo> m_ends;
};

}  // namespace

void Mhtml::rewriteHtml(std::string& html, Document& doc, std::pair<size_t, size_t> done) {
  if (!m_options.mht) {
    m_log.logInfo("Removing IFRAME tags..");
    m_log.logInfo("Removing HTML comments..");
  }
  if (isScriptFree()) m_log.logInfo("Removing NOSCRIPT tags..");
  std::string out;
  out.reserve(html.size() + html.size() / 8);
  const std::string_view text = html;
  ForwardSearch ahead{text};
  // The page as a browser's tokenizer reads it: its tags, and the comments, CDATA sections and bogus comments
  // between them. A '<' that begins none of them is text, and what they hold is never read again here.
  struct TagAt {
    size_t from;
    size_t to;
    bool foreign;    // the start tag of an SVG or MathML element
    bool inForeign;  // read by the rules of SVG and MathML content
    bool mathMl;     // the start tag of a MathML element
    size_t textTo;   // where the text of a raw-text element ends
  };
  std::vector<TagAt> tags;
  std::vector<HtmlMarkup> markup;
  forEachHtmlToken(
      text,
      [&](const HtmlToken& token) {
        tags.push_back({token.from, token.to, token.foreign && !token.endTag, token.foreign,
                        token.mathMl && !token.endTag, token.textTo});
        return true;
      },
      [&](const HtmlMarkup& found) { markup.push_back(found); });
  const auto startingAt = [](const auto& list, size_t lt) {
    const auto found = std::lower_bound(list.begin(), list.end(), lt,
                                        [](const auto& item, size_t at) { return item.from < at; });
    return found != list.end() && found->from == lt ? &*found : nullptr;
  };
  // Inside a template nothing applies: the sheets of its styles count as imported nowhere.
  size_t templates = 0;
  const auto inert = [&](size_t records, size_t step) {
    withdrawImports(records, m_importLog.size());
    m_cascadeStep = step;
  };
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t lt = text.find('<', pos);
    if (lt == std::string_view::npos) break;
    out.append(text.substr(pos, lt - pos));
    pos = lt;
    if (lt >= done.first && lt < done.second) {
      reachSheetsAhead();
      out.append(text.substr(lt, done.second - lt));
      pos = done.second;
      continue;
    }

    if (const HtmlMarkup* found = startingAt(markup, lt)) {
      if (found->kind == HtmlMarkup::Kind::Comment) {
        if (!found->closed) break;  // the rest stays as it is
        const std::string_view comment = text.substr(lt, found->to - lt);
        if (m_options.mht || isConditionalComment(comment)) out.append(comment);
      } else {
        out.append(text.substr(lt, found->to - lt));
      }
      pos = found->to;
      continue;
    }
    const TagAt* tag = startingAt(tags, lt);
    if (!tag) {
      out += '<';
      pos = lt + 1;
      continue;
    }
    const std::string name = tagNameAt(text, lt);
    if (!tag->inForeign && name == "template") ++templates;
    if (!tag->inForeign && name == "/template" && templates > 0) --templates;
    const size_t records = m_importLog.size();
    const size_t step = m_cascadeStep;
    // A style or script element ends where the tokenizer ends its text; the end tag is then copied as any
    // other end tag. Inside SVG or MathML a style's sheet is its text up to the next tag.
    if (name == "style") {
      const size_t open = tag->to - 1;
      const TagAt* next = tag + 1 < tags.data() + tags.size() ? tag + 1 : nullptr;
      const size_t close = !tag->foreign ? ahead.textEnd("style", open + 1) : next ? next->from : text.size();
      if (close == std::string_view::npos) {
        m_log.logError("Unclosed STYLE tag!");
        out += '<';
        pos = lt + 1;
        continue;
      }
      const std::string_view given = text.substr(open + 1, close - open - 1);
      // Raw text in HTML; in SVG and MathML character data, whose references, CDATA sections and comments
      // a browser reads before it has the sheet.
      std::vector<std::string> unread;
      const std::string read =
          tag->foreign ? htmlForeignText(text, open + 1, close, &unread) : std::string{given};
      std::string css = read;
      if (htmlTextMarked(unread)) m_markedStyle = &unread;
      // Its sheets apply where the element's media list does.
      const std::optional<HtmlTag> start = HtmlTag::parse(text.substr(lt, tag->to - lt));
      const std::string media = start ? start->get("media") : std::string{};
      if (!media.empty()) m_conditions.push_back(mediaCondition(media));
      // A style of another type applies nowhere; the type is read with its references, blanks and all. A
      // MathML style is no style sheet at all.
      const HtmlTag::Attribute* type = start ? start->find("type") : nullptr;
      const std::string kind = type ? htmlAttributeText(type->value) : std::string{};
      const bool applies =
          templates == 0 && !tag->mathMl && (kind.empty() || equalsIgnoreCase(kind, "text/css"));
      processCss(css, doc, 0);
      if (!applies) inert(records, step);
      m_conditions.clear();
      m_markedStyle = nullptr;
      out.append(text.substr(lt, open + 1 - lt));
      // The sheets it imports are now part of it: none may end the element or add markup where it stands.
      if (css == read) {
        out += given;
      } else {
        out += tag->foreign ? htmlTextEscaped(css, unread) : htmlStyleTextSafe(css);
      }
      pos = close;
      continue;
    }
    if (name == "script" && tag->foreign && !keepsScripts()) {
      // An SVG script holds markup, not text: only its start tag goes.
      pos = tag->to;
      continue;
    }
    if (name == "script" && !tag->foreign) {
      const size_t open = tag->to - 1;
      const size_t close = ahead.textEnd("script", open + 1);
      if (keepsScripts()) {
        if (close == std::string_view::npos) {
          m_log.logError("Unclosed SCRIPT tag!");
          out += '<';
          pos = lt + 1;
          continue;
        }
        rewriteScriptElement(text.substr(lt, close - lt), out, doc);
        pos = close;
        continue;
      }
      // Dropped with its content: through its end tag, or a comment's end, or up to its '>'.
      if (close != std::string_view::npos) {
        const size_t gt = findTagEnd(text, close);
        pos = gt == std::string_view::npos ? text.size() : gt + 1;
      } else if (const size_t comment = ahead.find("-->", lt); comment != std::string_view::npos) {
        pos = comment + 3;
      } else {
        const size_t gt = text.find('>', lt);
        pos = gt == std::string_view::npos ? text.size() : gt;
      }
      continue;
    }
    // An inline frame is left out through its end tag, where the tokenizer ends its text, whose end tag may
    // hold blanks. Inside SVG or MathML an iframe frames nothing: it is an element of that language like any
    // other, whose content and end tag the tokenizer reads as it reads theirs.
    if (name == "iframe" && !m_options.mht && !tag->foreign) {
      const size_t close = tag->textTo < text.size() ? tag->textTo : std::string_view::npos;
      if (close == std::string_view::npos) {
        m_log.logError("Unclosed IFRAME!");
        break;
      }
      const TagAt* end = startingAt(tags, close);
      pos = end ? end->to : text.size();
      continue;
    }

    const size_t gt = tag->to - 1;
    const std::string_view raw = text.substr(lt, gt + 1 - lt);
    pos = gt + 1;
    if (name == "noscript" || name == "/noscript") {
      if (keepsScripts()) out.append(raw);
      continue;
    }
    if (name.front() == '/' || name.front() == '!' || name.front() == '?') {
      out.append(raw);
      continue;
    }
    out += rewriteTag(raw, name, tag->inForeign, doc);
    if (templates > 0) inert(records, step);
    // What a textarea or a title holds is shown as it is, tags and all, and raw text holds no tags: to its
    // end tag, as the tokenizer reads it, nothing is rewritten.
    if (!tag->foreign && isHtmlTextElement(name)) {
      const size_t end = htmlTextEnd(text, pos, name);
      out.append(text.substr(pos, end - pos));
      pos = end;
    }
  }
  if (pos < text.size()) out.append(text.substr(pos));
  html = std::move(out);
}

bool Mhtml::rewriteScriptElement(std::string_view element, std::string& out, Document& doc) {
  const size_t gt = findTagEnd(element, 0);
  const std::string_view raw = element.substr(0, gt + 1);
  std::optional<HtmlTag> tag = HtmlTag::parse(raw);
  const std::string src = tag ? attributeUrl(tag->get("src")) : std::string{};
  if (!tag || src.empty()) {
    out.append(element);
    return false;
  }
  const std::string url = resolve(doc, src == "#" ? std::string{} : src);
  m_log.logData("srcUrl", maskedUrl(url));
  if (!hasScriptExtension(url) || !mayLoad(doc, url)) {
    out.append(element);
    return false;
  }
  tag->set("src", referenceTo(url, Step::Script, doc));
  out += tag->render();
  out.append(element.substr(gt + 1));
  return true;
}

std::string Mhtml::rewriteTag(std::string_view raw, std::string_view name, bool foreign, Document& doc) {
  std::optional<HtmlTag> tag = HtmlTag::parse(raw);
  if (!tag) return std::string{raw};
  bool changed = isScriptFree() && tag->removeEventHandlers();
  const auto result = [&] {
    if (!changed) return std::string{raw};
    if (m_options.debugTagCleaning) m_log.logData("cleaning_tag", raw);
    return tag->render();
  };

  // HTML reads an image start tag as an img; in SVG or MathML it is that language's own element, which stays
  // as written.
  if (name == "img" || (name == "image" && !foreign) || name.starts_with("v:")) {
    const bool isImg = !name.starts_with("v:");
    if (name == "image") {
      tag->name = "img";
      changed = true;
    }
    const std::string src = attributeUrl(tag->get("src"));
    if (src.empty()) return isImg && !m_options.mht ? std::string{} : result();
    if (src == "\\") return {};
    if (beginsWithIgnoreCase(src, "data:")) return result();
    const std::string url = resolve(doc, src);
    m_log.logData("imageUrl", maskedUrl(url));
    const bool embed = toBeEmbedded(url) && mayLoad(doc, url);
    m_log.logDataLong("toBeEmbedded", embed ? 1 : 0);
    if (!embed) return result();
    tag->set("src", referenceTo(url, Step::Image, doc));
    changed = true;
    return result();
  }

  if (name == "input") {
    const std::string src = attributeUrl(tag->get("src"));
    if (src.empty()) return result();
    const std::string url = resolve(doc, src == "#" ? std::string{} : src);
    m_log.logData("srcUrl", maskedUrl(url));
    if (!mayLoad(doc, url)) return result();
    tag->set("src", referenceTo(url, Step::Input, doc));
    changed = true;
    return result();
  }

  // Inside SVG or MathML an iframe is no frame: it loads nothing, and stays as written.
  if ((name == "frame" || name == "iframe") && !foreign) {
    const std::string src = attributeUrl(tag->get("src"));
    if (src.empty()) return m_options.mht ? result() : std::string{};
    if (src == "\\") return {};
    const std::string url = resolve(doc, src);
    m_log.logData("frameUrl", maskedUrl(url));
    // Frames are found by their location, also when the other parts go by content id: a local frame page
    // named otherwise than its part is (by its path, by a file: URL) is named as the part, its fragment kept.
    // One that becomes no part keeps its name.
    std::string named = url;
    if (mayLoad(doc, url)) {
      std::string written;
      (void)registerUrl(url, Step::Frame, doc, &written);
      const size_t fragment = beginsWithIgnoreCase(url, "file:") ? url.find('#') : std::string::npos;
      const bool web = beginsWithIgnoreCase(url, "http:") || beginsWithIgnoreCase(url, "https:");
      if (!web && written != url.substr(0, fragment) && isLocalFile(url, doc))
        named = written +
                (fragment == std::string::npos || containsChar(written, '#') ? "" : url.substr(fragment));
    }
    tag->set("src", named);
    changed = true;
    return result();
  }

  if (name == "a" || name == "area" || name == "embed" || name == "form") {
    const char* attribute = name == "embed" ? "src" : (name == "form" ? "action" : "href");
    if (name == "a" && keepsScripts()) {
      for (HtmlTag::Attribute& handler : tag->attributes) {
        if (!equalsIgnoreCase(handler.name, "onmouseover")) continue;
        std::string rewritten;
        std::string_view rest = handler.value;
        for (;;) {
          const size_t open = rest.find('\'');
          const size_t close = open == std::string_view::npos ? open : rest.find('\'', open + 1);
          if (close == std::string_view::npos) break;
          rewritten.append(rest.substr(0, open + 1));
          const std::string_view quoted = rest.substr(open + 1, close - open - 1);
          const std::string url = resolve(doc, quoted);
          if (isQuotedImageName(quoted) && mayLoad(doc, url)) {
            m_log.logData("mouseOverUrl", maskedUrl(url));
            rewritten += referenceTo(url, Step::MouseOver, doc);
            changed = true;
          } else {
            rewritten.append(quoted);
          }
          rewritten += '\'';
          rest.remove_prefix(close + 1);
        }
        rewritten.append(rest);
        handler.value = std::move(rewritten);
      }
    }
    const HtmlTag::Attribute* found = tag->find(attribute);
    if (!found || !found->hasValue) return result();
    std::string value = attributeUrl(found->value);
    if (beginsWithIgnoreCase(value, "javascript:")) {
      if (keepsScripts()) return result();
      value = "#";
    }
    if (beginsWithIgnoreCase(value, "mailto:")) return result();
    if (value == "#") value.clear();
    const std::string url = resolve(doc, value);
    if (url != found->value) {
      tag->set(attribute, url);
      changed = true;
    }
    return result();
  }

  if (name == "link") return linkedStyleSheet(raw, *tag, foreign, doc);

  if (name == "body" || name == "table" || name == "td") {
    const std::string background = attributeUrl(tag->get("background"));
    if (background.empty()) return result();
    const std::string url = resolve(doc, background);
    m_log.logData("bgUrl", maskedUrl(url));
    if (isPageUrl(url)) {
      tag->remove("background");
    } else if (toBeEmbedded(url) && mayLoad(doc, url)) {
      tag->set("background", referenceTo(url, Step::Background, doc));
    } else {
      tag->set("background", url);
    }
    changed = true;
    return result();
  }
  return result();
}

std::string Mhtml::linkedStyleSheet(std::string_view raw, HtmlTag& tag, bool foreign, Document& doc) {
  const bool handlersGone = isScriptFree() && tag.removeEventHandlers();
  const std::string unchanged = handlersGone ? tag.render() : std::string{raw};
  std::string href = attributeUrl(tag.get("href"));
  // An SVG or MathML element named link is no link of HTML's, and applies nothing.
  if (foreign || !isAppliedStyleSheetLink(tag)) {
    if (!tag.find("href")) return unchanged;
    if (href == "#") href.clear();
    tag.set("href", resolve(doc, href));
    return tag.render();
  }
  if (href.empty()) {
    m_log.logError("Cannot find href in link tag");
    m_log.logData("link_tag", raw);
    return unchanged;
  }
  // A disabled sheet applies nowhere: it stays a link, to where it came from.
  if (tag.find("disabled")) {
    m_log.logInfo("The style sheet is disabled: the link stays.");
    if (href == "#") href.clear();
    tag.set("href", resolve(doc, href));
    return tag.render();
  }
  const std::string media = toLowerAscii(tag.get("media"));
  if (!media.empty() && !containsSubstring(media, "screen") && !containsSubstring(media, "all")) {
    if (m_log.isVerbose()) m_log.logInfo("Skipping this link tag..");
    return {};
  }
  std::string url = resolve(doc, href);
  if (url.size() >= 2 && url.front() == '\'' && url.back() == '\'') url = url.substr(1, url.size() - 2);
  std::optional<std::string> style =
      downloadStyle(url, doc, media, toLowerAscii(tag.get("scoped")), toLowerAscii(tag.get("title")));
  if (!style) {
    m_log.logError("Failed to download style sheet");
    m_log.logData("style_sheet_url", maskedUrl(url));
    return unchanged;
  }
  const LogContextExitor context{m_log, "external_content"};
  m_log.logData("contentLocation1", maskedUrl(url));
  m_log.logInfo("Successfully added content (1)");
  return std::move(*style);
}

void Mhtml::processIncludes(std::string& html, std::string_view baseDir, int depth) {
  const LogContextExitor context{m_log, "processIncludes"};
  if (indexOfNoCase(html, "<!--#include") == std::string::npos) return;
  std::string out;
  size_t pos = 0;
  for (;;) {
    const size_t start = indexOfNoCase(html, "<!--#include", pos);
    if (start == std::string::npos) break;
    out.append(html, pos, start - pos);
    const size_t close = html.find("-->", start);
    if (close == std::string::npos) {
      const size_t gt = html.find('>', start);
      const size_t end = gt == std::string::npos ? html.size() : gt;
      out.append(html, start, end - start);
      pos = end;
      continue;
    }
    const std::string_view directive = std::string_view{html}.substr(start, close + 3 - start);
    pos = close + 3;
    // The directive reads like a tag: <!--#include file="name" -->.
    std::string asTag = "<x" + std::string{directive.substr(12, directive.size() - 15)} + ">";
    const std::optional<HtmlTag> tag = HtmlTag::parse(asTag);
    const std::string name = tag ? tag->get("file") : std::string{};
    // A name that may hold a login is logged only masked.
    if (withPasswordsMasked(name) == name) m_log.logData("ssinclude", directive);
    m_log.logData("filename", name);
    if (name.empty()) continue;
    if (depth >= maxIncludeDepth) {
      m_log.logError("Includes are nested too deeply.");
      continue;
    }
    const std::optional<std::string> path = localFileOf(baseDir, name);
    if (!path) continue;
    std::optional<DataBuffer> included = readNamedFile(name, *path, "loadingIncludeFile");
    if (!included) continue;
    std::string text{included->text()};
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    processIncludes(text, baseDir, depth + 1);
    out += text;
  }
  out.append(html, pos);
  html = std::move(out);
}

}  // namespace quorvan
