#include "webdocs/mht/mhtml.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/log_base.h"
#include "core/string_ops.h"
#include "core/url_object.h"
#include "core/url_operations.h"
#include "core/utf8.h"
#include "docmodel/html/html_help.h"
#include "docmodel/html/html_tokens.h"
#include "files/fs/file_path.h"
#include "files/fs/file_sys.h"
#include "files/time/date_parser.h"
#include "mime/mime_message.h"
#include "net/http/http_fields.h"
#include "text/convert/charset_naming.h"
#include "text/convert/encoding_convert.h"
#include "text/strings/text_bytes.h"
#include "webdocs/mht/html_tag.h"

namespace quorvan {
namespace {

constexpr std::string_view ansiCharset = "windows-1252";

// The charset that a page's part is labelled with, whose writer must carry all of its text: the page's own
// where it does; windows-1252, which a browser reads ISO-8859-1 and us-ascii as, where that does; else UTF-8.
std::string carryingCharset(const std::string& charset, std::string_view text) {
  const auto carries = [text](std::string_view name) {
    const int codePage = CharsetNaming::charsetToCodePage(name);
    if (codePage == codepage::kUsAscii) return is7bit(text);
    DataBuffer bytes;
    return codePage != codepage::kNone && appendTextAsBytes(text, codePage, bytes);
  };
  if (carries(charset)) return charset;
  const int codePage = CharsetNaming::charsetToCodePage(charset);
  if ((codePage == codepage::kLatin1 || codePage == codepage::kUsAscii) && carries(ansiCharset))
    return std::string{ansiCharset};
  return "utf-8";
}

// The code page of a page's charset, UTF-8 where it names none that is known.
int pageCodePage(std::string_view charset) {
  const int codePage = charset.empty() ? codepage::kNone : CharsetNaming::charsetToCodePage(charset);
  return codePage == codepage::kNone ? codepage::kUtf8 : codePage;
}

// The charset that labels a page's part, as `carryingCharset` chooses it. Where that is UTF-8 and the page's
// own META names another charset, the META is made to name UTF-8, so that it says what the bytes are; a META
// of the part's charset names the bytes as the part's label does (`_qvHtmlHelp::declaredLabel`), where its
// readers lack some of them.
std::string labelPage(const std::string& charset, std::string& html, LogBase& log) {
  std::string label = carryingCharset(charset, html);
  const std::string declared = _qvHtmlHelp::getHeadCharset(html);
  if (declared.empty()) return label;
  const int codePage = CharsetNaming::charsetToCodePage(label);
  std::string named = "utf-8";
  if (label != "utf-8") {
    if (CharsetNaming::charsetToCodePage(declared) != codePage) return label;
    DataBuffer bytes;
    (void)appendTextAsBytes(html, codePage, bytes);
    named = _qvHtmlHelp::declaredLabel(declared, bytes.view());
    // The part goes under GB18030's own name or GBK's, as its bytes read, and the META names the same.
    if (CharsetNaming::normalize(named) == "gb18030-2000")
      named = std::string{CharsetNaming::labelFor(codePage, bytes.view())};
    if (named == declared) return label;
  } else if (CharsetNaming::charsetToCodePage(declared) == codepage::kUtf8) {
    return label;
  }
  _qvHtmlHelp::removeCharsetMetaTags(html);
  (void)_qvHtmlHelp::addCharsetMetaTag(html, named, log);
  return label;
}

bool isHttpUrl(std::string_view url) {
  return beginsWithIgnoreCase(url, "http:") || beginsWithIgnoreCase(url, "https:");
}

// The page's bytes as UTF-8, and the charset they were in. Bytes that declare nothing and are not UTF-8 are
// taken as ANSI. Bytes that are not all text in the charset that names them are no page: nothing, with a log
// line naming the charset, rather than a page that has lost them. US-ASCII is read as the UTF-8 it is part
// of, and bytes under it that are not UTF-8 as browsers read them, as windows-1252.
std::optional<std::string> decodePage(ByteView bytes, std::string_view charset, std::string& usedCharset,
                                      LogBase& log) {
  std::optional<std::string> utf8 = utf8TextOf(bytes);
  if (charset.empty() && !utf8) {
    usedCharset = ansiCharset;
    return bytesToText(bytes, ansiCharset);
  }
  usedCharset = charset;
  const int named = charset.empty() ? codepage::kUtf8 : CharsetNaming::charsetToCodePage(charset);
  const bool ascii = named == codepage::kUsAscii;
  if ((ascii || named == codepage::kUtf8) && utf8) return std::move(*utf8);
  const int codePage = ascii ? codepage::kLatin1 : named;
  XString read;
  if (codePage != codepage::kNone && appendWholeText(bytes, codePage, read))
    return std::move(read.getUtf8Sb_rw());
  log.logError(codePage == codepage::kNone ? "No text can be read in an unknown charset."
                                           : "The page's bytes are not all text in its charset.");
  log.logData("charset", charset);
  return std::nullopt;
}

// Whether bytes that begin with a byte-order mark are not all text in its charset, which no page is then read
// from.
bool breaksItsMark(std::string_view bytes, LogBase& log) {
  const std::optional<int> marked = _qvHtmlHelp::markedCodePage(bytes);
  if (!marked) return false;
  bytes.remove_prefix(codepage::byteOrderMark(*marked).size());
  if (conformsTo(*marked, asBytes(bytes))) return false;
  log.logError("The page's bytes are not all text in the charset of its byte-order mark.");
  log.logData("charset", CharsetNaming::codePageToCharset(*marked));
  return true;
}

// Bytes that begin with a byte-order mark are in its charset, whatever a meta element says: they become
// UTF-8 that says so.
std::optional<std::string> markedHtml(std::string_view bytes, LogBase& log) {
  std::optional<std::string> html = _qvHtmlHelp::markedText(bytes, log);
  if (!html) return std::nullopt;
  _qvHtmlHelp::removeCharsetMetaTags(*html);
  (void)_qvHtmlHelp::addCharsetMetaTag(*html, "utf-8", log);
  return html;
}

// A file with a byte-order mark becomes UTF-8 that says so; NUL bytes of any other become blanks.
std::optional<std::string> readLocalHtml(DataBuffer bytes, LogBase& log) {
  if (breaksItsMark(bytes.text(), log)) return std::nullopt;
  if (std::optional<std::string> marked = markedHtml(bytes.text(), log)) return std::move(*marked);
  std::string html{bytes.text()};
  std::replace(html.begin(), html.end(), '\0', ' ');
  return html;
}

// Whether the page holds an HTML start tag of this name, as the tokenizer reads it; where `spelled` is given,
// only one written so ("<noscript>"), in any case.
bool hasHtmlTag(std::string_view html, std::string_view name, std::string_view spelled = {}) {
  bool found = false;
  forEachHtmlTag(html, [&](const HtmlToken& tag) {
    found = !tag.endTag && !tag.foreign && tag.name == name &&
            (spelled.empty() || equalsIgnoreCase(html.substr(tag.from, tag.to - tag.from), spelled));
    return !found;
  });
  return found;
}

// Just after the end tag of the page's title, as the tokenizer reads it; npos where the title is not closed.
size_t afterTitle(std::string_view html) {
  size_t textTo = std::string_view::npos;
  size_t after = std::string_view::npos;
  forEachHtmlTag(html, [&](const HtmlToken& tag) {
    if (tag.foreign || tag.name != "title") return true;
    if (!tag.endTag) {
      if (textTo == std::string_view::npos) textTo = tag.textTo;
      return true;
    }
    if (tag.from == textTo) after = tag.to;
    return after == std::string_view::npos;
  });
  return after;
}

}  // namespace

Mhtml::Mhtml(const MhtOptions& options, MhtFetcher* fetcher, LogBase& log)
    : m_options{options}, m_fetcher{fetcher}, m_log{log} {}

Mhtml::~Mhtml() = default;

bool Mhtml::convertUrl(std::string_view url, std::string& out) {
  const LogContextExitor context{m_log, "convertHttpGetUtf8"};
  m_log.logData("mht_get_url", maskedUrl(url));
  // Read whole, before the fragment is cut off, so that a text that is no URL is not fetched without it.
  if (refusesUrl(url, m_log)) return false;
  std::string working{trimmed(url)};
  // A URL whose port is refused keeps its '#', which may stand in a password, so that it is logged masked
  // as a whole when it is refused.
  if (crackUrl(working).portOutOfRange.empty()) chopAtFirstChar(working, '#');
  m_pageUrl = working;
  if (!m_fetcher) return m_log.fail("Cannot fetch a web page here.");

  MhtFetcher::Page page;
  if (!m_fetcher->fetchPage(working, page, m_log)) return false;
  // A page that asks to be loaded again at once shows its real content the second time.
  if (containsSubstring(page.body.text(), R"(<META HTTP-EQUIV="Refresh" CONTENT="0.1">)")) {
    m_log.logInfo("Getting web page from META refresh...");
    page = {};
    if (!m_fetcher->fetchPage(working, page, m_log)) return false;
  }

  std::string html;
  if (breaksItsMark(page.body.text(), m_log)) return false;
  if (std::optional<std::string> marked = markedHtml(page.body.text(), m_log)) {
    // A byte-order mark comes before the server's charset too.
    html = std::move(*marked);
    m_charset = "utf-8";
  } else {
    std::string_view bytes = page.body.text();
    if (!bytes.empty() && bytes.front() == '\0') {
      const size_t lt = bytes.find('<');
      bytes = lt == std::string_view::npos ? std::string_view{} : bytes.substr(lt);
    }
    // The server's charset tells how the bytes are written; the page's own declaration, when it differs,
    // is what the part will say, and the text is written in it.
    std::string declared = _qvHtmlHelp::getCharset(bytes);
    std::string used;
    std::optional<std::string> decoded =
        decodePage(asBytes(bytes), page.charset.empty() ? declared : page.charset, used, m_log);
    if (!decoded) return false;
    html = std::move(*decoded);
    m_charset = declared.empty() ? used : declared;
    if (!page.charset.empty() && !declared.empty() && !equalsIgnoreCase(declared, page.charset)) {
      m_log.logInfo("Charset in HTML does not match charset in HTTP response.");
      m_log.logData("ConvertFromCodePage", page.charset);
      m_log.logData("ConvertToCodePage", declared);
    }
  }

  Document doc;
  doc.baseUrl = page.finalUrl.empty() ? working : page.finalUrl;
  doc.remote = true;
  doc.codePage = pageCodePage(m_charset);
  return assemble(std::move(html), doc, out);
}

bool Mhtml::convertFile(std::string_view fileName, std::string_view baseUrl, std::string& out) {
  const LogContextExitor context{m_log, "convertFileUtf8"};
  // A name that may hold a login and its password, as a URL of another scheme would, is logged masked.
  const std::string masked = withPasswordsMasked(fileName);
  m_log.logData("filename", masked);
  std::string path{trimmed(fileName)};
  // A file: URL's name is judged once decoded, as its base and its links are.
  const bool url = beginsWithIgnoreCase(path, "file:");
  if (refusesEscapedSlash(path)) return false;
  if (url) path = localPathOfName(path);
  if (url && namesOtherHost(path))
    return m_log.fail("A file on another host is not read.", "filename", masked);
  // The page's path is parted at '\\' too, which an escape must not add.
  if (url && refusesEscapedSlash(trimmed(fileName), true)) return false;
  replaceChar(path, '\\', '/');
  if (!url && path.starts_with("//")) {
    // A path of this host that begins with more than one separator reads as one that begins with one, and
    // so does its folder.
    path.erase(0, std::min(path.find_first_not_of('/'), path.size()) - 1);
  }

  Document doc;
  const size_t slash = path.rfind('/');
  const std::string pageDir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  doc.baseDir = pageDir;
  if (isHttpUrl(baseUrl)) {
    doc.baseUrl = baseUrl;
  } else if (beginsWithIgnoreCase(baseUrl, "file:")) {
    std::optional<std::string> folder = folderOfBase(baseUrl);
    if (!folder) return m_log.fail("The base names no folder.", "baseUrl", maskedUrl(baseUrl));
    doc.baseDir = std::move(*folder);
  }
  doc.baseIsNoUrl = !doc.baseUrl.empty() && whyNoUrl(doc.baseUrl);
  doc.basePortRefused = whyPortRefused(crackUrl(doc.baseUrl), false) != nullptr;
  // The directory of a name that may hold a login is cut inside its password ("u:pw/x@host" gives "u:pw"),
  // where it no longer reads as one: the name is logged masked, and its directory not at all.
  if (masked == fileName) m_log.logData("baseDir", doc.baseDir);
  m_log.logData("baseUrl", maskedUrl(baseUrl));

  std::optional<DataBuffer> bytes;
  if (masked == fileName) {
    bytes = FileSys::readEntireFile(path, m_log);
  } else {
    const LogSuppressor quiet{m_log};
    bytes = FileSys::readEntireFile(path, m_log);
  }
  if (!bytes) return masked == fileName ? false : m_log.fail("Failed to read the file.", "filename", masked);
  std::optional<std::string> local = readLocalHtml(std::move(*bytes), m_log);
  if (!local) return false;
  std::string html = std::move(*local);
  std::string used;
  const std::string declared = _qvHtmlHelp::getCharset(html);
  std::optional<std::string> decoded = decodePage(asBytes(html), declared, used, m_log);
  if (!decoded) return false;
  html = std::move(*decoded);
  m_charset = declared.empty() ? used : declared;
  doc.codePage = pageCodePage(m_charset);
  processIncludes(html, pageDir, 0);
  return assemble(std::move(html), doc, out);
}

bool Mhtml::convertHtml(std::string_view html, std::string_view baseUrl, std::string& out) {
  const LogContextExitor context{m_log, "convertHtml"};
  Document doc;
  if (isHttpUrl(baseUrl)) {
    doc.baseUrl = baseUrl;
    doc.baseIsNoUrl = whyNoUrl(baseUrl) != nullptr;
    doc.basePortRefused = whyPortRefused(crackUrl(baseUrl), false) != nullptr;
  } else {
    std::optional<std::string> folder = folderOfBase(baseUrl);
    if (!folder) return m_log.fail("The base names no folder.", "baseUrl", maskedUrl(baseUrl));
    doc.baseDir = std::move(*folder);
  }
  m_charset = _qvHtmlHelp::getCharset(html);
  return assemble(std::string{html}, doc, out);
}

void Mhtml::writeDebugFile(std::string_view path, std::string_view html) {
  if (path.empty()) return;
  if (!FileSys::writeEntireFile(path, asBytes(html), m_log)) m_log.logError("Failed to write a debug file.");
}

bool Mhtml::assemble(std::string html, Document& doc, std::string& out) {
  const LogContextExitor context{m_log, "convertHtml1"};
  writeDebugFile(m_options.debugHtmlBefore, html);

  MimeMessage2 root;
  if (!root.newMultipartRelated(m_log)) return false;
  const bool success = convertDocument(std::move(html), doc, root, nullptr);

  root.setRelatedType(root.getNumParts() > 0 ? root.getPart(0)->getContentType() : "text/html", m_log);
  if (root.getNumParts() == 1) {
    std::unique_ptr<MimeMessage2> single = root.detachPartAt(0);
    root.takeFrom(*single);
  }
  (void)root.setHeaderField("MIME-Version", "1.0", m_log);
  if (m_options.unsent) (void)root.setHeaderField("X-Unsent", "1", m_log);
  if (m_options.mht) {
    (void)root.removeHeaderField("Date", true, m_log);
  } else {
    (void)root.setHeaderField("Date", _qvDateParser::generateCurrentDateRFC822(), m_log);
  }

  DataBuffer text;
  if (!root.getMimeTextDb(text, false, m_log)) return false;
  out.append(text.text());
  return success;
}

void Mhtml::prepareDocument(std::string& html, Document& doc) {
  // Nothing that another document imported applies in this one.
  ++m_document;
  trimWhitespace(html);

  m_noScripts =
      m_options.noScripts || (!m_options.preferMhtScripts && hasHtmlTag(html, "noscript", "<noscript>"));
  if (!m_options.mht && !beginsWithIgnoreCase(trimmedLeft(html), "<!DOCTYPE"))
    html.insert(0, "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">");
  // The application's sheets are expanded as they are inserted, and only then.
  const std::pair<size_t, size_t> inserted = addExtraStyleSheets(html, doc);
  rewriteHtml(html, doc, inserted);
}

void Mhtml::readBase(const std::string& html, Document& doc) {
  const std::string baseHref = attributeUrl(_qvHtmlHelp::getBaseHref(html));
  // A base that begins with a login and a host without "//" is no URL to join to, nor a path of the page:
  // the page's own location stays the base, as for a base that does not parse.
  if (namesLoginWithoutAuthority(baseHref)) {
    m_log.logInfo("The page's base names a login without a host, and is not used.");
    m_log.logData("base", maskedUrl(baseHref));
  } else if (!baseHref.empty()) {
    std::string resolved = resolve(doc, baseHref);
    if (isHttpUrl(resolved)) {
      doc.basePortRefused = whyPortRefused(crackUrl(resolved), false) != nullptr;
      doc.baseUrl = std::move(resolved);
    } else if (!doc.remote) {
      readLocalBase(baseHref, doc);
    }
  }
}

bool Mhtml::convertDocument(std::string html, Document& doc, MimeMessage2& root, std::string* frameOut) {
  const LogContextExitor context{m_log, "convertHtml2"};
  if (!frameOut) m_topFolder = LocalFolder{doc.baseDir, doc.baseSub};
  readBase(html, doc);
  if (!frameOut) m_top = &doc;
  const Document* outer = std::exchange(m_rewritten, &doc);
  prepareDocument(html, doc);
  m_rewritten = outer;
  // An e-mail's HTML carries no CR: its line ends become LF, as a browser reads CR LF and a lone CR, once
  // the links have been read.
  if (!m_options.mht) {
    (void)toLF(html);
    std::replace(html.begin(), html.end(), '\r', '\n');
  }
  m_log.logData("htmlCharset", m_charset);

  MimeMessage2* page = nullptr;
  if (!frameOut) {
    auto part = std::make_unique<MimeMessage2>();
    part->setContentType(isXmlDocument(html) ? "text/xml" : "text/html", true, m_log);
    const bool declares = !_qvHtmlHelp::getHeadCharset(html).empty();
    if (!m_charset.empty()) {
      const std::string label = labelPage(m_charset, html, m_log);
      (void)part->setCharset(label, m_log);
      const size_t title = declares ? std::string::npos : afterTitle(html);
      if (title != std::string::npos)
        html.insert(title, "<META http-equiv=\"Content-Type\" content=\"text/html;charset=" + label + "\">");
    } else if (!is7bit(html)) {
      (void)part->setCharset("utf-8", m_log);
    }
    writeDebugFile(m_options.debugHtmlAfter, html);
    part->setBody(html);
    part->setTransferEncoding("quoted-printable", m_log);
    if (!m_pageUrl.empty()) (void)part->setHeaderField("Content-Location", m_pageUrl, m_log);
    page = part.get();
    root.addPart(std::move(part));
  }

  const bool success = addParts(doc, html, root);
  if (frameOut) {
    revertFailedCids(html);
    *frameOut = std::move(html);
    return success;
  }
  if (m_options.useCids) {
    revertFailedCids(html);
    page->setBody(html);
  }
  return success;
}

// Content ids are "CID-" and a UUID, so each reference is found by one scan.
constexpr std::string_view cidReference = "cid:CID-";
constexpr size_t cidLength = 40;

void Mhtml::revertFailedCids(std::string& html) const {
  if (!m_options.useCids || html.find(cidReference) == std::string::npos) return;
  std::string out;
  out.reserve(html.size());
  size_t pos = 0;
  for (size_t at = html.find(cidReference); at != std::string::npos; at = html.find(cidReference, pos)) {
    const std::string cid = html.substr(at + 4, cidLength);
    const auto found = m_entryByCid.find(cid);
    if (found == m_entryByCid.end() || m_entries[found->second].state != Entry::State::Failed) {
      out.append(html, pos, at + 4 - pos);
      pos = at + 4;
      continue;
    }
    out.append(html, pos, at - pos);
    out += m_entries[found->second].url;
    pos = at + 4 + cidLength;
  }
  out.append(html, pos);
  html = std::move(out);
}

std::unordered_set<std::string> Mhtml::referencedCids(std::string_view html) const {
  std::unordered_set<std::string> cids;
  for (size_t at = html.find(cidReference); at != std::string_view::npos;
       at = html.find(cidReference, at + 4))
    cids.emplace(html.substr(at + 4, cidLength));
  return cids;
}

bool Mhtml::addParts(Document& doc, std::string& html, MimeMessage2& root) {
  std::vector<size_t> order = doc.entries;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return m_entries[a].step < m_entries[b].step; });

  const std::unordered_set<std::string> referenced =
      m_options.useCids ? referencedCids(html) : std::unordered_set<std::string>{};
  const bool hasFrameset = hasHtmlTag(html, "frameset");
  for (const size_t index : order) {
    if (m_entries[index].state != Entry::State::Pending) continue;
    const std::string url = m_entries[index].url;
    const std::string cid = m_entries[index].cid;
    const auto failed = [&] { m_entries[index].state = Entry::State::Failed; };
    const LogContextExitor context{m_log, "externalContent"};
    m_log.logData("contentLocation", maskedUrl(url));
    m_log.logData("contentCID", cid);

    if (m_options.useCids && m_entries[index].step != Step::Frame && !referenced.contains(cid) &&
        !hasFrameset && !isPageUrl(url)) {
      m_log.logInfo("Skipping content because it is not referenced in the HTML.");
      failed();
      continue;
    }
    if (isExcludedUrl(url)) {
      m_log.logInfo("Skipping because explicitly excluded.");
      failed();
      continue;
    }
    const std::optional<LocalFolder>& folder = m_entries[index].folder;
    std::optional<Loaded> loaded = getImage(url, doc, folder ? &*folder : nullptr);
    if (!loaded) {
      m_log.logError("Failed to download or include external content.");
      failed();
      continue;
    }
    m_entries[index].state = Entry::State::Embedded;
    // A reader of the archive pairs a link with its part without the link's fragment, and the file's name
    // holds none.
    std::string named = url;
    if (loaded->readAsUrl) {
      chopAtFirstChar(m_entries[index].location, '#');
      chopAtFirstChar(named, '#');
    }

    // What a local file is, a frame page say, its extension tells as it was read, however the page wrote it
    // (`file:///d/f%2Ehtml`).
    const std::string& typedName = loaded->readName.empty() ? url : loaded->readName;
    const MhtTyping typing = examineContentData(loaded->bytes.view(), typedName);
    if (typing.isScript && isScriptFree()) {
      m_log.logInfo("Not including because this is a script.");
      continue;
    }
    auto part = std::make_unique<MimeMessage2>();
    part->setContentType(typing.contentType, true, m_log);
    const std::string name = generateMimeNameAttr(typing.contentType, named);
    part->setName(name, m_log);
    if (m_options.useInline || m_options.useFilename)
      part->setDisposition("inline", m_options.useFilename ? name : std::string{}, m_log);

    // The transfer encoding follows the extension, as browsers that wrote these archives chose it.
    const size_t dot = typedName.rfind('.');
    const std::string_view extension =
        dot == std::string::npos ? std::string_view{} : std::string_view{typedName}.substr(dot);
    std::string encoding = "base64";
    std::string textCharset;
    bool isFrame = false;
    if (dot == std::string::npos) {
    } else if (beginsWithIgnoreCase(extension, ".js")) {
      encoding = "quoted-printable";
    } else if (equalsIgnoreCase(extension, ".css")) {
      encoding = "quoted-printable";
      textCharset = "iso-8859-1";
    } else if (typing.isImage || typing.isPdf) {
    } else if (beginsWithIgnoreCase(extension, ".ht") || beginsWithIgnoreCase(extension, ".as") ||
               beginsWithIgnoreCase(extension, ".cf") || equalsIgnoreCase(typing.contentType, "text/html")) {
      encoding = "quoted-printable";
      isFrame = true;
    }
    if (!isFrame && equalsIgnoreCase(typing.contentType, "text/html")) isFrame = true;

    if (m_options.useCids)
      (void)part->setHeaderField("Content-ID", cid.starts_with('<') ? cid : "<" + cid + ">", m_log);
    // Frame tags name their page by URL, so a frame part needs its location also beside a content id.
    if (!m_options.useCids || isFrame)
      (void)part->setHeaderField("Content-Location", m_entries[index].location, m_log);

    if (isFrame) {
      const LogContextExitor frameContext{m_log, "htmlSubPart"};
      std::string frameHtml;
      std::string frameCharset = "utf-8";
      if (breaksItsMark(loaded->bytes.text(), m_log)) return false;
      if (std::optional<std::string> marked = markedHtml(loaded->bytes.text(), m_log)) {
        frameHtml = std::move(*marked);
      } else {
        const std::string declared = _qvHtmlHelp::getCharset(loaded->bytes.text());
        std::string used;
        std::optional<std::string> decoded = decodePage(loaded->bytes.view(), declared, used, m_log);
        if (!decoded) return false;
        frameHtml = std::move(*decoded);
        if (!declared.empty())
          frameCharset = declared;
        else if (!used.empty())
          frameCharset = used;
      }
      if (doc.depth + 1 > maxFrameDepth) {
        m_log.logError("Frames are nested too deeply; this one is kept as it is.");
      } else {
        const int number = ++m_frameCounter;
        Document frame;
        frame.codePage = pageCodePage(frameCharset);
        frame.remote = doc.remote || isHttpUrl(url);
        frame.depth = doc.depth + 1;
        if (isHttpUrl(url)) {
          frame.baseUrl = url;
        } else {
          readFolderOf(*loaded, doc, frame);
        }
        const std::string debugDir{_qvFilePath::getLocalDirectory(m_options.debugHtmlAfter)};
        if (!m_options.debugHtmlAfter.empty())
          writeDebugFile(debugDir + "beforeFrame_" + std::to_string(number) + ".html", frameHtml);
        std::string rewritten;
        if (!convertDocument(std::move(frameHtml), frame, root, &rewritten)) return false;
        frameHtml = std::move(rewritten);
        if (!m_options.debugHtmlAfter.empty())
          writeDebugFile(debugDir + "afterFrame_" + std::to_string(number) + ".html", frameHtml);
      }
      const std::string label = labelPage(frameCharset, frameHtml, m_log);
      part->setBody(frameHtml);
      (void)part->setCharset(label, m_log);
    } else if (!textCharset.empty()) {
      _qvCharset charset{textCharset};
      part->setBodyFromText(loaded->bytes.text(), charset);
      part->setCharsetFrom(charset, m_log);
    } else {
      part->setBodyBytes(loaded->bytes.view());
    }
    part->setTransferEncoding(encoding, m_log);
    m_log.logInfo("Successfully added content (2)");
    m_log.logData("content_type", typing.contentType);
    root.addPart(std::move(part));
  }
  return true;
}

}  // namespace quorvan
