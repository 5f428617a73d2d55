#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/data_buffer.h"
#include "text/convert/code_page.h"

namespace quorvan {

class LogBase;
class MimeMessage2;

// What the converter asks of the network. A page is fetched with its login; a resource gets the page's
// login only on the page's own server.
class MhtFetcher {
public:
  virtual ~MhtFetcher() = default;

  struct Page {
    DataBuffer body;
    std::string charset;   // from the Content-Type of the answer
    std::string finalUrl;  // where redirects ended
  };

  // A 2xx answer, after redirects.
  [[nodiscard]] virtual bool fetchPage(std::string_view url, Page& page, LogBase& log) = 0;
  [[nodiscard]] virtual bool fetchResource(std::string_view url, DataBuffer& body, LogBase& log) = 0;
};

// The choices of one conversion.
struct MhtOptions {
  bool mht = true;  // false for an e-mail
  bool unsent = false;
  bool preferMhtScripts = true;
  bool noScripts = false;
  bool embedImages = true;
  bool embedLocalOnly = false;
  bool useCids = false;
  bool useInline = true;
  bool useFilename = true;
  bool debugTagCleaning = false;
  std::string debugHtmlBefore;
  std::string debugHtmlAfter;
  std::vector<std::string> extraStyleSheets;
  std::vector<std::string> excludePatterns;
};

// Turns one web page, local HTML file or HTML text into one multipart/related message: the page first, then
// a part for each image, style sheet, script and frame page that it names. The text is an MHT archive or an
// e-mail. One object serves one conversion, so nothing of a page carries over to the next.
//
// A page that came over HTTP, and whatever it names, may load only http and https URLs. A local file or an
// HTML text may also load local files: relative names through the checked join of its directory.
class Mhtml {
public:
  Mhtml(const MhtOptions& options, MhtFetcher* fetcher, LogBase& log);
  ~Mhtml();

  // Each appends the MIME text to `out`.
  [[nodiscard]] bool convertUrl(std::string_view url, std::string& out);
  [[nodiscard]] bool convertFile(std::string_view path, std::string_view baseUrl, std::string& out);
  [[nodiscard]] bool convertHtml(std::string_view html, std::string_view baseUrl, std::string& out);

  // Limits on what one page may make the converter do.
  static constexpr int maxFrameDepth = 10;
  static constexpr int maxIncludeDepth = 10;
  static constexpr int maxImportDepth = 10;
  static constexpr size_t maxImportedSheets = 1000;

  // The parts of the conversion, for tests.
  enum class Step { Style, Script, Frame, Image, Input, MouseOver, Link, Background };

  // A relative folder without "." or "..", its elements separated by '/', and where each of them ends, so
  // that a name joined to it costs its own length.
  struct SubFolder {
    std::string path;
    std::vector<size_t> ends;
    // How many of the first elements are a path's names (of a file named by its path or a file: URL), which
    // a name written in a document is escaped as a URL's; the others are names as a page gave them.
    size_t fromPath = 0;
  };
  // The longest local path that the system opens.
  static constexpr size_t maxLocalPath = 4096;

  // A local folder that relative names are read in: `sub` below `dir`.
  struct LocalFolder {
    std::string dir;
    SubFolder sub;
  };

  // The document being rewritten: the page, one frame page, or a style sheet.
  struct Document {
    std::string baseUrl;  // an http or https URL that references resolve against; empty for local ones
    std::string baseDir;  // the directory of a local document, against which relative names are read
    // The folder below `baseDir` where the document's relative names are read: the one that holds a frame
    // page or a sheet read below the page's folder, and below it the one that a relative base names. A name
    // may leave it as long as it stays below `baseDir`.
    SubFolder baseSub;
    // A local sheet: what it names is read in its own folder, also when the page adds the part.
    bool sheet = false;
    bool remote = false;  // came over HTTP
    // The caller's base is no URL (whyNoUrl): nothing resolved against it is one either, so that it is
    // refused where it would be fetched.
    bool baseIsNoUrl = false;
    // The base names a port that is refused, where a '?' or '#' may stand in a password: nothing can be
    // fetched from it, so no reference is joined to it, which would cut it there, and references stay as
    // written and are loaded from nowhere.
    bool basePortRefused = false;
    // The code page that the page came in, in which a browser sends the queries of its links.
    int codePage = codepage::kUtf8;
    int depth = 0;
    std::vector<size_t> entries;  // what it registered first, by index into the conversion's list
    // The numbers of the folders from `baseDir` down to each element of `baseSub`, once known.
    std::vector<size_t> folderIds;
  };

  // Rewrites one document's HTML in place; the text from `done.first` to `done.second` was rewritten already
  // and is copied as it stands. Public for the fuzz target.
  void rewriteHtml(std::string& html, Document& doc, std::pair<size_t, size_t> done = {});

private:
  struct Entry {
    std::string url;
    std::string cid;
    Step step;
    enum class State { Pending, Embedded, Failed } state = State::Pending;
    // Where a local sheet that named it lies.
    std::optional<LocalFolder> folder;
    // Its Content-Location: a local file read in another folder than the page's is named by its path from
    // the page's folder, so that one name stands for one file.
    std::string location;
  };

  struct Loaded {
    DataBuffer bytes;
    std::string directory;  // of a local file
    // The folder below the document's `baseDir` that holds a local file read by a relative name, or by an
    // absolute one that lies there.
    std::optional<SubFolder> sub;
    // Read by a relative name as a URL names its file (`nameAsUrlReadsIt`), whose fragment names no file.
    bool readAsUrl = false;
    // The local name that the file was read by (a file: URL's path, a name as a URL reads it), whose
    // extension tells what the file is however the page wrote it; empty for a download.
    std::string readName;
  };

  // The rewriting steps.
  std::string rewriteTag(std::string_view raw, std::string_view name, bool foreign, Document& doc);
  bool rewriteScriptElement(std::string_view element, std::string& out, Document& doc);
  // `foreign`: the tag is an SVG or MathML element of that name, which no browser applies.
  std::string linkedStyleSheet(std::string_view raw, struct HtmlTag& tag, bool foreign, Document& doc);
  void prepareDocument(std::string& html, Document& doc);

  // Style sheets.
  void processCss(std::string& css, Document& sheet, int depth);
  // `written`, where given, gets where the imported sheets written in stand in the new text.
  using Spans = std::vector<std::pair<size_t, size_t>>;
  bool expandImports(std::string& css, Document& sheet, int depth, Spans* written = nullptr);
  // Leaves the url()s in `done` as they stand: an imported sheet's were rewritten in its own folder.
  void rewriteBackgrounds(std::string& css, Document& sheet, const Spans& done = {});
  // The sheet as a style element.
  std::optional<std::string> downloadStyle(std::string_view url, Document& doc, std::string_view media,
                                           std::string_view scoped, std::string_view title);
  // Inserts them at the end of the head; returns where they stand.
  std::pair<size_t, size_t> addExtraStyleSheets(std::string& html, Document& doc);
  // Whether the sheet was expanded already in this document under conditions that hold wherever the current
  // ones do, and either is being expanded still (a circle) or was the last to add rules to the cascade.
  bool expandedUnder(const std::string& url, const std::vector<std::string>& conditions) const;
  // Notes that the sheet is being expanded; returns its place in `m_importLog`.
  size_t recordImport(const std::string& url, std::vector<std::string> conditions);
  // The sheet's rules, and those it imported, now stand last in the cascade.
  void importDone(size_t record);
  // The expansions recorded from `from` to `to` were thrown away, or stand where nothing applies.
  void withdrawImports(size_t from, size_t to);
  // The rewriting reached the application's sheets, expanded before the text ahead of them: their rules now
  // stand last in the cascade.
  void reachSheetsAhead();

  // References and their parts.
  std::string resolve(const Document& doc, std::string_view reference) const;
  bool mayLoad(const Document& doc, std::string_view url) const;
  bool toBeEmbedded(std::string_view url) const;
  // `written`, when given, receives the name by which the text being rewritten names the part.
  std::string registerUrl(std::string_view url, Step step, Document& doc, std::string* written = nullptr);
  std::string referenceTo(std::string_view url, Step step, Document& doc);
  // The number of the folder of `doc` that keeps its first `kept` elements, the same for one folder from
  // any document and for its absolute path.
  size_t folderIdOf(Document& doc, size_t kept);
  // Whether a ".." in `path` follows a symbolic link, which the system reads through and taking it out by
  // text would not.
  bool linkBeforeUpward(std::string_view path);
  // The number of the folder `element` in the folder numbered `parent`.
  size_t childFolderId(size_t parent, std::string_view element);
  // The key of the file at `elements` below the folder numbered `folder`.
  std::string fileKeyOf(size_t folder, const std::vector<std::string_view>& elements);
  // A local name is read in `folder` when one is given, else in the document's.
  std::optional<Loaded> getImage(std::string_view url, const Document& doc,
                                 const LocalFolder* folder = nullptr);
  // The name to try when the local `name` that `url` gives is no file: a page's relative name as a URL
  // names its file, without its query and fragment, its '\\' a '/' and its escapes decoded, to be read as
  // the system's names (`readsAsUrl`); another name with each "%20" as a space.
  static bool readsAsUrl(std::string_view url, std::string_view name);
  std::string nameAsUrlReadsIt(std::string_view url, const std::string& name) const;
  // Whether the local `name` in `doc`'s folder is a regular file (`systemNames` as `localFileOf` takes it),
  // with `readable` one whose content can be read.
  bool isRegularFile(const std::string& name, const Document& doc, bool systemNames,
                     bool readable = false) const;
  // Whether the local `url` of `doc` names a file that `getImage` can read.
  bool isLocalFile(std::string_view url, const Document& doc) const;
  // The folder below the absolute `baseDir` that holds the file at the absolute `path`, if it lies there and
  // no ".." of either follows a link.
  std::optional<SubFolder> folderBelow(std::string_view baseDir, std::string_view path);
  // The document that a frame page or a sheet, read from `loaded` as `doc` named it, reads its own names in.
  void readFolderOf(const Loaded& loaded, const Document& doc, Document& inner) const;
  // The file at `path`, which `name` as a page gave it names, with a log line tagged `tag`.
  std::optional<DataBuffer> readNamedFile(std::string_view name, const std::string& path,
                                          std::string_view tag);
  bool isExcludedUrl(std::string_view url) const;
  // Where a local page's `name` lies: an absolute path as it stands, a relative one in `sub` (a relative
  // folder) below `baseDir`, and below `baseDir` still once its "..", if any, are taken from `sub`. A name
  // that begins with two separators of either kind names a file on another host, as a browser reads it, and
  // is refused, as is a relative one when `baseDir` names another host, and one longer than a local path
  // can be. `folder`, when given, receives the folder below `baseDir` that holds a relative name's file.
  // `systemNames`: the name's elements are the system's names, parted at '/' only.
  std::optional<std::string> localFileOf(std::string_view baseDir, std::string_view name,
                                         const SubFolder* sub = nullptr, SubFolder* folder = nullptr,
                                         bool systemNames = false) const;
  // The local path that a page's, a base's or a link's name gives: a file: URL is the path that it names,
  // without its query and fragment, its escapes decoded; any other text stands as it is. A path on another
  // host keeps its leading two separators.
  std::string localPathOfName(std::string_view name) const;
  // Whether a name is a file: URL whose path holds an escaped '/', or an escaped '\' where
  // `backslashParts` (the page's own name and a base, whose paths are parted at either separator; a link's
  // decoded '\' is a character of its name): its path is parted at its separators before its names are
  // decoded, so that such a URL names no file and no folder. Logs it.
  bool refusesEscapedSlash(std::string_view name, bool backslashParts = false) const;
  // The folder that a base names, as `localPathOfName` reads it; one on another host is logged, and
  // `localFileOf` reads no name relative to it. None where `refusesEscapedSlash`.
  std::optional<std::string> folderOfBase(std::string_view base) const;
  // The document's own base: an http or https URL is where its references resolve, and a local one where
  // its relative names are read. A relative local base lies below the document's folder, or is not used.
  void readBase(const std::string& html, Document& doc);
  void readLocalBase(std::string_view base, Document& doc);
  void processIncludes(std::string& html, std::string_view baseDir, int depth);

  // The message.
  bool addParts(Document& doc, std::string& html, MimeMessage2& root);
  bool convertDocument(std::string html, Document& doc, MimeMessage2& root, std::string* frameOut);
  void revertFailedCids(std::string& html) const;
  // The content ids that "cid:" references of the text name.
  std::unordered_set<std::string> referencedCids(std::string_view html) const;
  bool assemble(std::string html, Document& doc, std::string& out);
  void writeDebugFile(std::string_view path, std::string_view html);

  bool keepsScripts() const { return m_options.mht && !m_noScripts; }
  bool isScriptFree() const { return !keepsScripts(); }

  const MhtOptions& m_options;
  MhtFetcher* m_fetcher;
  LogBase& m_log;

  std::string m_pageUrl;
  // The document whose text is being rewritten, which adds the parts that it and its sheets name.
  const Document* m_rewritten = nullptr;
  // The top page, against whose folder parts' locations are written.
  const Document* m_top = nullptr;
  LocalFolder m_topFolder;  // the folder of the page's own file, before its base is read
  std::string m_charset;    // of the page, when the server or the page named one
  bool m_noScripts = false;
  int m_frameCounter = 0;
  size_t m_importedSheets = 0;
  // While the sheet of an SVG or MathML style that `htmlForeignText` marked is processed: the references that
  // its text keeps unread.
  const std::vector<std::string>* m_markedStyle = nullptr;
  // The media lists that the sheet being expanded applies under, outermost first.
  std::vector<std::string> m_conditions;
  std::vector<Entry> m_entries;
  std::unordered_map<std::string, size_t> m_entryByUrl;  // by the URL in lower case
  std::unordered_map<std::string, size_t> m_entryByCid;
  // Folders by their parent's number and their name; the root numbers 0, the folder relative names are read
  // in without a directory 1.
  std::unordered_map<std::string, size_t> m_folderIds;
  // Whether each folder, by its path as written, is a symbolic link.
  std::unordered_map<std::string, bool> m_isLink;
  // Each expansion of a sheet: the conditions it applies under, in which document, and the step of the
  // cascade at which its rules end (none while it is being expanded). One thrown away no longer counts.
  struct ImportRecord {
    std::vector<std::string> conditions;
    int document = 0;
    std::optional<size_t> step;
    bool live = true;
    // An application's sheet, where the rewriting has not reached it yet: it stands later in the cascade, so
    // a repeat of it comes before it and adds nothing.
    bool ahead = false;
  };
  std::unordered_map<std::string, std::vector<ImportRecord>> m_importedUrls;
  // Every record in the order made, as the URL and its index there.
  std::vector<std::pair<std::string, size_t>> m_importLog;
  // Counts the sheets that added rules to the cascade of the current document, in the order that a browser
  // reads them.
  size_t m_cascadeStep = 0;
  int m_document = 0;  // the document being rewritten, counted from 1
  // The records of the application's sheets, and the cascade's steps before and after them.
  struct SheetsAhead {
    size_t from = 0;
    size_t to = 0;
    size_t stepBefore = 0;
    size_t stepAfter = 0;
  } m_sheetsAhead;
};

// How a loaded resource becomes a part.
struct MhtTyping {
  std::string contentType;
  bool isImage = false;
  bool isPdf = false;
  bool isScript = false;
};
MhtTyping examineContentData(ByteView data, std::string_view url);
// A file: URL as the local path that it names: "file:///d/x", "file://localhost/d/x" and "file:/d/x" are
// "/d/x", and "file://host/x" is "//host/x", a file of another host. Any other text stands as it is.
std::string pathOfFileUrl(std::string_view url);
// A path that begins with two separators of either kind names a file of another host, as a browser reads it.
bool namesOtherHost(std::string_view path);
std::string generateMimeNameAttr(std::string_view contentType, std::string_view url);
bool isPageUrl(std::string_view url);
// A media list as a condition that sheets are expanded under: in lower case, its blanks one space.
std::string mediaCondition(std::string_view media);
bool isXmlDocument(std::string_view html);

}  // namespace quorvan
