// Style sheets: linked ones are written into the page, @import rules are replaced by the sheets they name,
// and the images of background declarations become parts.
#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "core/ascii.h"
#include "core/log_base.h"
#include "core/string_ops.h"
#include "docmodel/html/html_tokens.h"
#include "files/fs/file_path.h"
#include "mime/css_tokens.h"
#include "mime/html_relink.h"
#include "net/http/http_fields.h"
#include "webdocs/mht/mhtml.h"

namespace quorvan {
namespace {

constexpr bool isCssSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}

size_t skipCssSpace(std::string_view css, size_t pos) {
  while (pos < css.size() && isCssSpace(css[pos])) ++pos;
  return pos;
}

std::string_view withoutBom(std::string_view text) {
  return text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text;
}

// What closes what a sheet leaves open at its end, as its end closes it: a comment, a string or a url token
// (after a line break where a backslash at the end escapes nothing, which keeps it so), then the blocks,
// functions and brackets, innermost first. Empty for a sheet that ends closed; text written after a sheet
// that does not would change its last tokens. The sheet is read by CSS's tokens, so that "/*" in a url or
// "}" in a string closes nothing.
std::string cssClosing(std::string_view css) {
  std::string blocks;
  CssTokenReader reader{css};
  CssToken token;
  CssToken last;
  while (reader.next(token)) {
    if (token.kind == CssTokenKind::Function) {
      blocks += ')';
    } else if (token.kind == CssTokenKind::Open) {
      blocks += css[token.from] == '(' ? ')' : css[token.from] == '[' ? ']' : '}';
    } else if (token.kind == CssTokenKind::Close && !blocks.empty() && css[token.from] == blocks.back()) {
      blocks.pop_back();
    }
    last = std::move(token);
  }
  std::string closing = last.danglingBackslash ? "\n" : "";
  if (last.unterminated) {
    if (last.kind == CssTokenKind::Comment) closing += "*/";
    if (last.kind == CssTokenKind::String) closing += css[last.from];
    if (last.kind == CssTokenKind::Url || last.kind == CssTokenKind::BadUrl) closing += ')';
  }
  closing.append(blocks.rbegin(), blocks.rend());
  return closing;
}

bool cssEndsOpen(std::string_view css) {
  return !cssClosing(css).empty();
}

// Whether a sheet reads as the same rules inside a block as it does on its own: no '}' closes more than
// it opened (on its own it is a part of a rule that is dropped; in a block it ends the block), and no "<!--"
// or "-->" stands between its rules (passed over there, a part of the next rule in a block).
bool cssReadsWholeInBlock(std::string_view css) {
  std::string blocks;
  CssTokenReader reader{css};
  CssToken token;
  while (reader.next(token)) {
    const char c = css[token.from];
    if (token.kind == CssTokenKind::Function) {
      blocks += ')';
    } else if (token.kind == CssTokenKind::Open) {
      blocks += c == '(' ? ')' : c == '[' ? ']' : '}';
    } else if (token.kind == CssTokenKind::Close) {
      if (!blocks.empty() && c == blocks.back()) {
        blocks.pop_back();
      } else if (blocks.empty() && c == '}') {
        return false;
      }
    } else if (blocks.empty() && token.kind == CssTokenKind::Other &&
               (css.substr(token.from).starts_with("<!--") || css.substr(token.from).starts_with("-->"))) {
      return false;
    }
  }
  return true;
}

// Whether the sheet declares a namespace: its prefixes and default apply to its own rules only, and the
// declaration is read only before every other rule, so its rules cannot stand in another sheet.
bool cssDeclaresNamespace(std::string_view css) {
  size_t blocks = 0;
  CssTokenReader reader{css};
  CssToken token;
  while (reader.next(token)) {
    if (token.kind == CssTokenKind::Function || token.kind == CssTokenKind::Open) {
      ++blocks;
    } else if (token.kind == CssTokenKind::Close && blocks > 0) {
      --blocks;
    } else if (blocks == 0 && token.kind == CssTokenKind::AtKeyword &&
               equalsIgnoreCase(token.value, "namespace")) {
      return true;
    }
  }
  return false;
}

// Whether the sheet holds more than its @charset and @import rules: whether it adds rules of its own to the
// cascade where it stands.
bool cssAddsRules(std::string_view css) {
  size_t blocks = 0;
  bool inStatement = false;  // an @charset or @import rule, to its ';'
  CssTokenReader reader{css};
  CssToken token;
  while (reader.next(token)) {
    if (token.kind == CssTokenKind::Blank || token.kind == CssTokenKind::Comment) continue;
    if (inStatement) {
      if (token.kind == CssTokenKind::Function || token.kind == CssTokenKind::Open) {
        ++blocks;
      } else if (token.kind == CssTokenKind::Close && blocks > 0) {
        --blocks;
      } else if (token.kind == CssTokenKind::Semicolon && blocks == 0) {
        inStatement = false;
      }
      continue;
    }
    if (token.kind == CssTokenKind::Other &&
        (css.substr(token.from).starts_with("<!--") || css.substr(token.from).starts_with("-->")))
      continue;
    if (token.kind == CssTokenKind::AtKeyword &&
        (equalsIgnoreCase(token.value, "import") || equalsIgnoreCase(token.value, "charset"))) {
      inStatement = true;
      continue;
    }
    return true;
  }
  return false;
}

}  // namespace

std::string mediaCondition(std::string_view media) {
  std::string condition;
  for (const char c : trimmed(media)) {
    if (!isCssSpace(c)) {
      condition += toLowerAscii(c);
    } else if (!condition.ends_with(' ')) {
      condition += ' ';
    }
  }
  return condition;
}

// A repeat that comes later in the cascade than other rules overrides them, so it is passed over only where
// nothing added rules since the first; one inside its own expansion ends a circle.
bool Mhtml::expandedUnder(const std::string& url, const std::vector<std::string>& conditions) const {
  const auto found = m_importedUrls.find(url);
  if (found == m_importedUrls.end()) return false;
  return std::ranges::any_of(found->second, [&](const ImportRecord& before) {
    return before.live && before.document == m_document &&
           (before.ahead || !before.step || *before.step == m_cascadeStep) &&
           std::ranges::all_of(before.conditions, [&](const std::string& condition) {
             return std::ranges::find(conditions, condition) != conditions.end();
           });
  });
}

size_t Mhtml::recordImport(const std::string& url, std::vector<std::string> conditions) {
  std::vector<ImportRecord>& records = m_importedUrls[url];
  records.push_back({std::move(conditions), m_document, std::nullopt, true});
  m_importLog.emplace_back(url, records.size() - 1);
  return m_importLog.size() - 1;
}

void Mhtml::importDone(size_t record) {
  const auto& [url, index] = m_importLog[record];
  m_importedUrls[url][index].step = m_cascadeStep;
}

void Mhtml::withdrawImports(size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) m_importedUrls[m_importLog[i].first][m_importLog[i].second].live = false;
}

void Mhtml::reachSheetsAhead() {
  const SheetsAhead ahead = std::exchange(m_sheetsAhead, {});
  for (size_t i = ahead.from; i < ahead.to; ++i) {
    ImportRecord& record = m_importedUrls[m_importLog[i].first][m_importLog[i].second];
    record.ahead = false;
    if (record.step) record.step = m_cascadeStep + (*record.step - ahead.stepBefore);
  }
  m_cascadeStep += ahead.stepAfter - ahead.stepBefore;
}

void Mhtml::processCss(std::string& css, Document& sheet, int depth) {
  const bool addsRules = cssAddsRules(css);
  Spans imported;
  (void)expandImports(css, sheet, depth, &imported);
  if (addsRules) ++m_cascadeStep;
  rewriteBackgrounds(css, sheet, imported);
}

// Each rule is replaced by the text of its sheet, or removed when that cannot be had or was had before in
// this document under conditions that hold wherever this rule's do (the same media lists, or fewer), with
// nothing added to the cascade since (see `expandedUnder`), which ends circles. A rule whose sheet cannot
// stand in its place as CSS would read it there stays a rule, naming the sheet where it came from: one with a
// layer or supports() condition, or a media list that cannot stand before an @media block; one for some media
// whose sheet does not read as whole rules inside one; one whose sheet declares a namespace, or keeps such a
// rule itself; every rule of a sheet that declares a namespace, which must follow them. The rules before it
// stay rules too, as only rules may stand before an @import. The text is built anew in one pass; an inserted
// sheet was expanded already. An expansion that is not written counts as none. Returns whether any rule
// stays.
bool Mhtml::expandImports(std::string& css, Document& sheet, int depth, Spans* written) {
  const LogContextExitor context{m_log, "handleStyleImports"};
  if (css.find('@') == std::string::npos) return false;
  struct Expansion {
    std::string absolute;
    std::optional<std::string> text;  // Nothing where the rule is removed.
    bool kept = false;
    std::vector<size_t> entries;
    size_t recordsFrom = 0;  // the records that its expansion made, in `m_importLog`
    size_t recordsTo = 0;
  };
  const std::vector<CssImport> rules = cssImports(css);
  if (rules.empty()) return false;
  const bool declaresNamespace = cssDeclaresNamespace(css);
  std::vector<Expansion> expansions(rules.size());
  size_t keptUpTo = 0;
  std::optional<size_t>
      lastWrittenIn;  // the last rule whose sheet is written in its place, unless kept after
  for (size_t i = 0; i < rules.size(); ++i) {
    const CssImport& rule = rules[i];
    Expansion& expansion = expansions[i];
    expansion.absolute = resolve(sheet, rule.url);
    const std::string& absolute = expansion.absolute;
    m_log.logDataQp("StyleUrlQP", maskedUrl(absolute));
    if (depth >= maxImportDepth) {
      m_log.logError("Style sheets import each other too deeply.");
      continue;
    }
    if (!rule.media || declaresNamespace) {
      m_log.logInfo(declaresNamespace
                        ? "The sheet declares a namespace after its imports: the rule stays."
                        : "The import's conditions cannot stand before an @media block: the rule stays.");
      expansion.kept = true;
      keptUpTo = i + 1;
      ++m_cascadeStep;  // what it names applies here
      continue;
    }
    std::vector<std::string> conditions = m_conditions;
    if (!rule.media->empty()) conditions.push_back(mediaCondition(*rule.media));
    // A local sheet's name is read in the folder of the sheet that names it.
    const std::string importKey = sheet.remote || beginsWithIgnoreCase(absolute, "http")
                                      ? absolute
                                      : sheet.baseDir + '\n' + sheet.baseSub.path + '\n' + absolute;
    if (expandedUnder(importKey, conditions)) continue;
    if (m_importedSheets >= maxImportedSheets) {
      // Past the cap the rule stays, naming the sheet, so that a reader online still applies it: in a page's
      // own sheet, where every rule before it stays a rule too. After a sheet written in here, which an
      // @import may not follow, keeping it would take back every expansion before it; in an imported sheet,
      // it would keep that sheet a rule in its parent, and take back the parent's expansions. There it is
      // left out.
      m_log.logError("Too many imported style sheets.");
      if (depth > 0 || (lastWrittenIn && *lastWrittenIn >= keptUpTo)) {
        m_log.logInfo("The import is left out.");
        continue;
      }
      m_log.logInfo("The import stays a rule.");
      expansion.kept = true;
      keptUpTo = i + 1;
      ++m_cascadeStep;
      continue;
    }
    if (!mayLoad(sheet, absolute)) continue;
    // One that cannot be had stays recorded as being expanded: it adds nothing wherever it is imported again.
    const size_t record = recordImport(importKey, conditions);
    ++m_importedSheets;
    std::optional<Loaded> loaded = getImage(absolute, sheet);
    if (!loaded) continue;

    Document imported;
    imported.remote = sheet.remote || beginsWithIgnoreCase(absolute, "http");
    if (beginsWithIgnoreCase(absolute, "http")) {
      imported.baseUrl = absolute;
    } else {
      readFolderOf(*loaded, sheet, imported);
      imported.sheet = true;
    }
    std::string text{withoutBom(loaded->bytes.text())};
    // In a marked SVG or MathML style it is held as the rest of the text is.
    if (m_markedStyle) text = htmlMarkedTextPart(text, *m_markedStyle);
    const bool addsRules = cssAddsRules(text);
    bool keepsRule = cssDeclaresNamespace(text);
    Spans inner;
    if (!keepsRule) {
      std::swap(m_conditions, conditions);
      keepsRule = expandImports(text, imported, depth + 1, &inner);
      std::swap(m_conditions, conditions);
    }
    if (keepsRule || (!rule.media->empty() && !cssReadsWholeInBlock(text))) {
      m_log.logInfo("The imported sheet cannot stand in the import's place: the rule stays.");
      expansion.kept = true;
      keptUpTo = i + 1;
      // Not expanded here, nor what its text imported: where they are imported again, they apply there.
      withdrawImports(record, m_importLog.size());
      ++m_cascadeStep;
      continue;
    }
    if (addsRules) ++m_cascadeStep;
    importDone(record);
    expansion.recordsFrom = record;
    expansion.recordsTo = m_importLog.size();
    // Its backgrounds name images beside it, not beside the page; those of the sheets written into it were
    // read in their own folders, and are not read again in its.
    rewriteBackgrounds(text, imported, inner);
    // An import for some media only applies to those: the sheet stands in an @media rule for them, closed
    // inside it as its own end closed it.
    if (!rule.media->empty()) text = "@media " + *rule.media + "{\n" + text + cssClosing(text) + "\n}";
    expansion.text = std::move(text);
    expansion.entries = std::move(imported.entries);
    lastWrittenIn = i;
  }

  std::string out;
  size_t pos = 0;
  for (size_t i = 0; i < rules.size(); ++i) {
    const CssImport& rule = rules[i];
    Expansion& expansion = expansions[i];
    out.append(css, pos, rule.from - pos);
    pos = rule.to;
    if (i < keptUpTo && (expansion.kept || expansion.text)) {
      if (expansion.text) withdrawImports(expansion.recordsFrom, expansion.recordsTo);
      out += "@import url(" + cssUrlText(expansion.absolute) + ")" + rule.afterUrl;
      continue;
    }
    if (!expansion.text) continue;
    std::string& text = *expansion.text;
    // A line break keeps it from the rules after it, and what it left open is closed before them (blanks
    // too) as its own end closed it; where nothing follows, the end of the sheet that now holds it closes
    // that.
    const std::string closing = cssClosing(text);
    if (closing.empty() || pos < css.size()) text += closing + '\n';
    sheet.entries.insert(sheet.entries.end(), expansion.entries.begin(), expansion.entries.end());
    if (written) written->emplace_back(out.size(), out.size() + text.size());
    out += text;
  }
  out.append(css, pos);
  css = std::move(out);
  return keptUpTo > 0;
}

// Every url() of every background and background-image declaration. Only an archive embeds them; an e-mail
// gets absolute URLs, which still work where the sheet came from.
void Mhtml::rewriteBackgrounds(std::string& css, Document& sheet, const Spans& done) {
  const LogContextExitor context{m_log, "updateStyleBgImages_2"};
  // Searched in lower case: a search that ignores case would look through the rest of the text each time.
  const std::string lower = toLowerAscii(css);
  if (lower.find("background") == std::string::npos) return;
  // The values of the background declarations, each from its ':' to its end.
  std::vector<std::pair<size_t, size_t>> values;
  size_t pos = 0;
  for (;;) {
    const size_t name = lower.find("background", pos);
    if (name == std::string::npos) break;
    pos = name + 10;
    if (name > 0 && (isAlnum(css[name - 1]) || css[name - 1] == '-')) continue;
    size_t at = pos;
    if (beginsWithIgnoreCase(std::string_view{css}.substr(at), "-image")) at += 6;
    at = skipCssSpace(css, at);
    if (at >= css.size() || css[at] != ':') continue;
    size_t end = css.find_first_of(";}", at);
    if (end == std::string::npos) end = css.size();
    values.emplace_back(at, end);
    pos = end;
  }
  if (values.empty()) return;
  // Each URL is read as CSS reads it, escapes and all, and written once, escaped for CSS.
  (void)relinkCssSheet(css, [&](std::string_view url, size_t at) -> std::optional<std::string> {
    // The values come in order and do not overlap.
    const auto after = std::ranges::upper_bound(values, at, {}, &std::pair<size_t, size_t>::first);
    const bool inValue = after != values.begin() && at < std::prev(after)->second;
    const auto later = std::ranges::upper_bound(done, at, {}, &std::pair<size_t, size_t>::first);
    const bool rewritten = later != done.begin() && at < std::prev(later)->second;
    if (!inValue || rewritten || url.empty() || beginsWithIgnoreCase(url, "cid:") ||
        beginsWithIgnoreCase(url, "data:"))
      return std::nullopt;
    const std::string absolute = resolve(sheet, std::string{trimmed(url)});
    m_log.logData("combinedBgUrl", maskedUrl(absolute));
    const bool embeds = m_options.mht && toBeEmbedded(absolute) && mayLoad(sheet, absolute);
    return embeds ? referenceTo(absolute, Step::Style, sheet) : absolute;
  });
}

std::optional<std::string> Mhtml::downloadStyle(std::string_view url, Document& doc, std::string_view media,
                                                std::string_view scoped, std::string_view title) {
  const LogContextExitor context{m_log, "downloadStyle"};
  m_log.logData("urlOrFilepath", maskedUrl(url));
  if (!mayLoad(doc, url)) return std::nullopt;
  // A sheet that imports itself ends there. It applies where the link's media list does.
  m_conditions.clear();
  if (!trimmed(media).empty()) m_conditions.push_back(mediaCondition(media));
  const size_t record = recordImport(doc.remote || beginsWithIgnoreCase(url, "http")
                                         ? std::string{url}
                                         : doc.baseDir + '\n' + doc.baseSub.path + '\n' + std::string{url},
                                     m_conditions);
  std::optional<Loaded> loaded = getImage(url, doc);
  if (!loaded) return std::nullopt;

  Document sheet;
  sheet.remote = doc.remote || beginsWithIgnoreCase(url, "http");
  sheet.depth = doc.depth;
  if (beginsWithIgnoreCase(url, "http")) {
    sheet.baseUrl = url;
  } else {
    readFolderOf(*loaded, doc, sheet);
    sheet.sheet = true;
  }
  std::string css{withoutBom(loaded->bytes.text())};
  processCss(css, sheet, 0);
  importDone(record);
  m_conditions.clear();
  // Parts that the sheet's backgrounds registered belong to the page that carries the sheet.
  doc.entries.insert(doc.entries.end(), sheet.entries.begin(), sheet.entries.end());

  // The link's attributes as the page wrote them, each in double quotes that a quote in it cannot end.
  const auto attribute = [](std::string_view name, std::string_view value) {
    std::string text{value};
    (void)replaceAllOccurrences(text, "\"", "&quot;");
    return value.empty() ? std::string{} : " " + std::string{name} + "=\"" + text + '"';
  };
  std::string out = "\n<style type=\"text/css\"" + attribute("media", media) + attribute("scoped", scoped) +
                    attribute("title", title);
  // The sheet as it came must not end the element that now holds it, nor the comment that wraps it. A sheet
  // that ends open is followed by nothing but the end tag, where its own end closes what it left open.
  const bool open = cssEndsOpen(css);
  const bool wrapped = !open && !htmlCommentCanEnd(css);
  out += wrapped ? ">\n<!--\n" : ">\n";
  out += htmlStyleTextSafe(css);
  out += wrapped ? "\n-->\n</style>\n" : open ? "</style>\n" : "\n</style>\n";
  return out;
}

// The application's own sheets go at the end of every page's head, before its end tag as the tokenizer reads
// it (not one spelled in a title, a script or a comment); they may name local files.
std::pair<size_t, size_t> Mhtml::addExtraStyleSheets(std::string& html, Document& doc) {
  if (m_options.extraStyleSheets.empty()) return {};
  const LogContextExitor context{m_log, "addExtraStyleSheets"};
  size_t head = std::string::npos;
  forEachHtmlTag(html, [&](const HtmlToken& tag) {
    if (tag.endTag && !tag.foreign && !tag.inTemplate && tag.name == "head") head = tag.from;
    return head == std::string::npos;
  });
  if (head == std::string::npos) return {};
  Document application;
  std::string blocks;
  m_sheetsAhead.from = m_importLog.size();
  m_sheetsAhead.stepBefore = m_cascadeStep;
  for (const std::string& sheet : m_options.extraStyleSheets) {
    if (std::optional<std::string> block = downloadStyle(sheet, application, {}, {}, {})) blocks += *block;
  }
  m_sheetsAhead.to = m_importLog.size();
  m_sheetsAhead.stepAfter = m_cascadeStep;
  for (size_t i = m_sheetsAhead.from; i < m_sheetsAhead.to; ++i)
    m_importedUrls[m_importLog[i].first][m_importLog[i].second].ahead = true;
  html.insert(head, blocks);
  doc.entries.insert(doc.entries.end(), application.entries.begin(), application.entries.end());
  return {head, head + blocks.size()};
}

}  // namespace quorvan
