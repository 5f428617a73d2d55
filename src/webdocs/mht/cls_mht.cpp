#include "webdocs/mht/cls_mht.h"

#include "core/ascii.h"
#include "core/string_ops.h"
#include "core/url_object.h"
#include "core/utf8.h"
#include "docmodel/html/html_help.h"
#include "files/fs/file_sys.h"
#include "mime/basic_zip.h"
#include "mime/mhtml_unpack.h"
#include "net/http/http_fields.h"
#include "runtime/method_frame.h"
#include "text/convert/encoding_convert.h"

namespace quorvan {
namespace {

constexpr std::string_view defaultUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:68.0) Gecko/20100101 Firefox/68.0";

// A URL or a file name that holds CR, LF or NUL is neither: as a URL it would end a line of the request. It
// is not logged, since a URL may hold a password.
bool refusesLineBreak(const XString& source, LogBase& log) {
  if (!containsAnyOf(source.getUtf8(), lineEndChars)) return false;
  (void)log.fail("The URL or file name holds CR, LF or NUL; nothing was sent.");
  return true;
}

bool isHttpUrl(std::string_view url) {
  return beginsWithIgnoreCase(url, "http:") || beginsWithIgnoreCase(url, "https:");
}

// The URL as the converter takes it, trimmed; a file: URL is read by the converter, which judges the path
// that it names.
// The page's URL or file name as a URL is read, passing over a leading byte-order mark; without `trim`, its
// blanks stay. A text with CR, LF or NUL was refused before.
std::string sourceOf(const XString& url, bool trim) {
  return std::string{trim ? urlAsWritten(url.view()) : withoutUtf8Bom(url.view())};
}

bool refusesQuestionMark(const XString& path, LogBase& log) {
  if (!containsChar(path.getUtf8(), '?')) return false;
  log.logError("Windows does not allow filenames containing a question mark.");
  return true;
}

}  // namespace

// Fetches for one conversion. The site's login goes to the page's own server only; a login written into a
// resource's URL serves that one request.
class ClsMht::Fetcher final : public MhtFetcher {
public:
  Fetcher(ClsMht& owner, ProgressMonitor& monitor) : m_owner{owner}, m_monitor{monitor} {}

  bool fetchPage(std::string_view url, Page& page, LogBase& log) override {
    const LogContextExitor context{log, "getWebPageUtf8"};
    m_monitor.progressInfo("DownloadingUrl", url);
    HttpCache& cache = m_owner.m_control.cache;
    const bool fetches = cache.fetches;
    const bool updates = cache.updates;
    // The page itself is always asked for afresh.
    cache.fetches = false;
    cache.updates = cache.store.getNumRoots() > 0;
    std::optional<HttpCall> call = request(url, log);
    const HttpControl& control = m_owner.m_control;
    if (call && call->result.response.statusCode == 401 &&
        (control.authMethod.get() == HttpAuthMethod::Ntlm || !control.login.isEmpty())) {
      log.logInfo("Retrying after 401 response because application indicates authentication may be needed.");
      log.logInfo(
          "Must retry because some HTTP servers won't authenticate on 1st try when the Authorization header "
          "is "
          "pre-set.");
      call = request(url, log);
    }
    cache.fetches = fetches;
    cache.updates = updates;
    if (!call) return false;

    const HttpResponseHeader& response = call->result.response;
    if (response.statusCode != 0) log.logDataLong("HttpResponseCode", response.statusCode);
    if (!response.isSuccess()) return log.fail("The page was not answered with success.");
    m_origin = call->url;
    page.charset = response.getCharset();
    if (call->result.wasRedirected) {
      log.logInfo("Resetting root and base URLs because of redirection.");
      page.finalUrl = call->result.finalRedirectUrl;
    }
    page.body = std::move(call->body);
    return true;
  }

  bool fetchResource(std::string_view url, DataBuffer& body, LogBase& log) override {
    const LogContextExitor context{log, "fetchMhtPart"};
    m_monitor.progressInfo("DownloadingUrl", url);
    if (containsAnyOf(url, lineEndChars)) {
      // What the page names is not logged, since a URL may hold a password.
      log.logError("A URL of the page holds CR, LF or NUL; it is passed over.");
      return false;
    }
    std::string cleaned{url};
    // The page's reader decoded the attribute's references already.
    replaceAllOccurrences(cleaned, " ", "%20");

    HttpCall call;
    if (!call.url.urlObject_loadUrl(cleaned, log)) return false;
    HttpControl& control = m_owner.m_control;
    const bool ownLogin = !call.url.login.empty();
    const bool foreign =
        m_origin.host != call.url.host || m_origin.port != call.url.port || m_origin.tls != call.url.tls;
    const XString login = control.login;
    const XString password = m_owner.get_Password();
    const HttpAuthMethod method = control.authMethod;
    if (ownLogin) {
      const UrlLogin own = loginOf(call.url);
      call.url.login.clear();
      call.url.password.secureClear();
      control.login = own.login;
      m_owner.put_Password(own.password);
    } else if (foreign) {
      control.login.clear();
      m_owner.put_Password({});
      control.authMethod = HttpAuthMethod::None;
    }
    HttpCache& cache = control.cache;
    const bool updates = cache.updates;
    if (cache.store.getNumRoots() > 0) cache.updates = true;

    const bool completed = m_owner.perform(call, &m_monitor, log);

    cache.updates = updates;
    if (ownLogin || foreign) {
      control.login = login;
      m_owner.put_Password(password);
      control.authMethod = method;
    }
    if (!completed) return false;
    if (!call.result.fromCache) {
      const int status = call.result.response.statusCode;
      if (status != 0) log.logDataLong("HttpResponseCode", status);
      if (!call.result.response.isSuccess()) return false;
    }
    body = std::move(call.body);
    return true;
  }

  // For an HTML text, the server that its base URL names stands for the page's.
  void setOrigin(std::string_view url, LogBase& log) {
    UrlObject origin;
    if (origin.urlObject_loadUrl(url, log)) m_origin = std::move(origin);
  }

private:
  std::optional<HttpCall> request(std::string_view url, LogBase& log) {
    const LogContextExitor context{log, "quickRequest"};
    if (containsAnyOf(url, lineEndChars)) {
      (void)log.fail("The URL holds CR, LF or NUL, which would end a line of a request; nothing was sent.");
      return std::nullopt;
    }
    std::optional<HttpCall> call = m_owner.beginCall("GET", url, log);
    if (!call) return std::nullopt;
    // What a page fetches would drown the log.
    const bool verbose = log.isVerbose();
    log.setVerbose(false);
    const bool completed = m_owner.perform(*call, &m_monitor, log);
    log.setVerbose(verbose);
    if (!completed) return std::nullopt;
    return call;
  }

  ClsMht& m_owner;
  ProgressMonitor& m_monitor;
  UrlObject m_origin;
};

ClsMht::ClsMht() {
  // Pages served by a name such as "localhost" get that name in the TLS hello too.
  put_UncommonOptions("TlsAllowSniLocalhost");
  tlsSettings().skipCheckAdvice = skipCheckByProperty;
  m_control.defaultFields.set("User-Agent", defaultUserAgent);
  m_control.readTimeoutMs = 60'000;
  m_control.maxUrlLen = 1024;
  m_control.allowGzip = true;
  m_control.cache.updates = false;
  m_control.cache.fetches = false;
  m_control.cache.ignoresFarExpires = true;
  m_control.cookies.cookieDir = "memory";
  m_control.cookies.sendCookies = true;
  m_control.cookies.saveCookies = true;
}

void ClsMht::put_BaseUrl(const XString& url) {
  // A value that is no URL, with CR, LF, NUL or another control character, is kept as it was given, neither
  // trimmed nor cut, so that nothing resolved against it drops the character: every member that resolves
  // against it refuses it whole, or leaves out what it would fetch.
  // Nor is one whose port is refused, or one that begins with a login without a scheme, where a '#' or '?'
  // may stand in a password, so that it is logged masked.
  std::string text{trimmed(url.getUtf8())};
  const size_t cut = text.find_first_of("?#");
  // The login would be cut where what is left shows none, though the whole text holds one.
  const bool cutsLogin = cut != std::string::npos && text.find('@', cut) != std::string::npos &&
                         withPasswordsMasked(text.substr(0, cut)) == text.substr(0, cut) &&
                         withPasswordsMasked(text) != text;
  if (whyNoUrl(url.getUtf8()) || !crackUrl(url.getUtf8()).portOutOfRange.empty() || cutsLogin)
    return setLocked(m_baseUrl, url);
  chopAtFirstChar(text, '#');
  chopAtFirstChar(text, '?');
  setLocked(m_baseUrl, XString{text});
}

void ClsMht::put_Proxy(const XString& hostAndPort) {
  const CritSecExitor lock{*this};
  m_proxy = hostAndPort;
  tcpSettings().httpProxy.setHttpProxyHostPort(hostAndPort.getUtf8());
}

void ClsMht::logSettings(LogBase& log) const {
  const LogContextExitor context{log, "propSettings"};
  log.logDataLong("EmbedLocalOnly", m_options.embedLocalOnly);
  log.logDataLong("EmbedImages", m_options.embedImages);
  log.logDataLong("UseCids", m_options.useCids);
  log.logDataLong("UseFilename", m_options.useFilename);
  log.logDataLong("UseInline", m_options.useInline);
  log.logDataLong("NoScripts", m_options.noScripts);
  log.logData("BaseUrl", maskedUrl(m_baseUrl.getUtf8()));
  if (!m_control.login.isEmpty())
    log.logData("WebSiteLogin", withLoginPasswordMasked(m_control.login.getUtf8()));
}

std::optional<std::string> ClsMht::convert(std::string_view source, bool isHtml, bool mht, bool unsent,
                                           ProgressMonitor& monitor, LogBase& log) {
  MhtOptions options = m_options;
  options.mht = mht;
  options.unsent = unsent;
  // An e-mail carries no scripts.
  if (!mht) options.preferMhtScripts = false;

  Fetcher fetcher{*this, monitor};
  Mhtml engine{options, &fetcher, log};
  std::string out;
  // Kept as it was set, the base is read as every URL is, without a leading byte-order mark; one that is no
  // URL stays whole, to be refused.
  const std::string setBase = m_baseUrl.getUtf8();
  const std::string baseUrl{whyNoUrl(setBase) ? std::string_view{setBase} : urlAsWritten(setBase)};
  // The base reaches the request line of every reference resolved against it, and its host the connection.
  const bool resolvesAgainstBase = isHtml || !isHttpUrl(source);
  const bool baseUnsendable =
      containsAnyOf(baseUrl, lineEndChars) || (isHttpUrl(baseUrl) && crackUrl(baseUrl).holdsLineEnd());
  if (resolvesAgainstBase && baseUnsendable) {
    (void)log.fail("BaseUrl holds CR, LF or NUL, which would end a line of a request; nothing was sent.");
    return std::nullopt;
  }
  for (const std::string& sheet : options.extraStyleSheets) {
    if (!containsAnyOf(sheet, lineEndChars)) continue;
    (void)log.fail("An external style sheet's URL or file name holds CR, LF or NUL; nothing was sent.");
    return std::nullopt;
  }
  bool success;
  if (isHtml) {
    // As a page that is fetched or read, the text passes over its byte-order mark.
    std::string html{withoutUtf8Bom(source)};
    if (containsSubstring(html, "utf-16")) replaceWithinRegions(html, "<meta", ">", "utf-16", "utf-8");
    if (containsSubstring(html, "utf-16")) replaceWithinRegions(html, "<META", ">", "utf-16", "utf-8");
    if (!containsSubstringNoCase(html, "charset")) {
      log.logInfo("No charset specified in HTML.");
      _qvHtmlHelp::removeCharsetMetaTags(html);
      (void)_qvHtmlHelp::addCharsetMetaTag(html, "utf-8", log);
    }
    if (isHttpUrl(baseUrl)) fetcher.setOrigin(baseUrl, log);
    success = engine.convertHtml(html, baseUrl, out);
  } else if (isHttpUrl(source)) {
    success = engine.convertUrl(source, out);
  } else {
    success = engine.convertFile(source, baseUrl, out);
  }
  if (!success) return std::nullopt;
  return out;
}

std::optional<XString> ClsMht::convertToText(std::string_view method, const XString& source, bool isHtml,
                                             bool mht, ProgressEvent* events) {
  MethodFrame call{*this, method, events};
  if (method != "HtmlToMHT") logSettings(call.log());
  if (!isHtml && refusesLineBreak(source, call.log())) return call.fail();
  if (!isHtml) call.log().logData("UrlOrFilename", maskedUrl(source.getUtf8()));
  const bool unsent = !mht;
  std::optional<std::string> text = convert(isHtml ? source.getUtf8() : sourceOf(source, true), isHtml, mht,
                                            unsent, *call.monitor(), call.log());
  if (!text) return call.fail();
  return call.finish(std::optional<XString>{XString{std::move(*text)}});
}

bool ClsMht::convertToFile(std::string_view method, const XString& source, bool isHtml, bool mht,
                           const XString& path, ProgressEvent* events) {
  MethodFrame call{*this, method, events};
  logSettings(call.log());
  if (!isHtml) {
    if (refusesLineBreak(source, call.log())) return call.fail();
    call.log().logData("url", maskedUrl(source.getUtf8()));
    call.log().logData("filename", withPasswordsMasked(path.getUtf8()));
    if (refusesQuestionMark(path, call.log())) return call.fail();
  }
  std::optional<std::string> text =
      convert(isHtml ? source.getUtf8() : sourceOf(source, method != "GetAndSaveEML"), isHtml, mht, !mht,
              *call.monitor(), call.log());
  if (!text) return call.fail();
  return call.finish(FileSys::writeEntireFile(path.getUtf8(), asBytes(*text), call.log()));
}

bool ClsMht::convertToZip(std::string_view method, const XString& url, bool mht, const XString& entryName,
                          const XString& zipPath, ProgressEvent* events) {
  MethodFrame call{*this, method, events};
  LogBase& log = call.log();
  logSettings(log);
  if (refusesLineBreak(url, log)) return call.fail();
  log.logData("url", maskedUrl(url.getUtf8()));
  log.logData("zipEntryFilename", entryName.getUtf8());
  log.logData("zipFilename", zipPath.getUtf8());
  if (refusesQuestionMark(zipPath, log)) return call.fail();

  std::unique_ptr<BasicZip> zip = BasicZip::createNewObject();
  const bool opened = FileSys::fileExists(zipPath.getUtf8()) ? zip->openZip(zipPath.getUtf8(), nullptr, log)
                                                             : zip->newZip(zipPath.getUtf8(), log);
  if (!opened) {
    log.logData("zip_filename", zipPath.getUtf8());
    return call.fail("Failed to open or create Zip file");
  }
  std::optional<std::string> text = convert(sourceOf(url, true), false, mht, false, *call.monitor(), log);
  if (!text) return call.fail();
  if (!zip->appendData(entryName.getUtf8(), asBytes(*text), log))
    return call.fail("Failed to append data to Zip");
  return call.finish(zip->writeZip(nullptr, log));
}

std::optional<XString> ClsMht::GetMHT(const XString& url, ProgressEvent* events) {
  return convertToText("GetMHT", url, false, true, events);
}

std::optional<XString> ClsMht::GetEML(const XString& url, ProgressEvent* events) {
  return convertToText("GetEML", url, false, false, events);
}

bool ClsMht::GetAndSaveMHT(const XString& url, const XString& path, ProgressEvent* events) {
  return convertToFile("GetAndSaveMHT", url, false, true, path, events);
}

bool ClsMht::GetAndSaveEML(const XString& url, const XString& path, ProgressEvent* events) {
  return convertToFile("GetAndSaveEML", url, false, false, path, events);
}

bool ClsMht::GetAndZipMHT(const XString& url, const XString& entryName, const XString& zipPath,
                          ProgressEvent* events) {
  return convertToZip("GetAndZipMHT", url, true, entryName, zipPath, events);
}

bool ClsMht::GetAndZipEML(const XString& url, const XString& entryName, const XString& zipPath,
                          ProgressEvent* events) {
  return convertToZip("GetAndZipEML", url, false, entryName, zipPath, events);
}

std::optional<XString> ClsMht::HtmlToMHT(const XString& html, ProgressEvent* events) {
  return convertToText("HtmlToMHT", html, true, true, events);
}

std::optional<XString> ClsMht::HtmlToEML(const XString& html, ProgressEvent* events) {
  return convertToText("HtmlToEML", html, true, false, events);
}

bool ClsMht::HtmlToMHTFile(const XString& html, const XString& path, ProgressEvent* events) {
  return convertToFile("HtmlToMHTFile", html, true, true, path, events);
}

bool ClsMht::HtmlToEMLFile(const XString& html, const XString& path, ProgressEvent* events) {
  return convertToFile("HtmlToEMLFile", html, true, false, path, events);
}

bool ClsMht::unpack(std::string& mime, std::string_view unpackDir, std::string_view htmlFilename,
                    std::string_view partsDir, LogBase& log) {
  MhtmlUnpack unpacker;
  unpacker.m_writeHtmlFile = true;
  unpacker.m_keepWholeHtml = true;
  unpacker.m_relativeLinkPaths = m_unpackUseRelPaths;
  unpacker.m_rewriteLinks = !m_unpackDirect;
  unpacker.m_partsDirectory = partsDir;
  unpacker.m_htmlFilename = htmlFilename;
  unpacker.m_unpackDirectory = unpackDir;
  return unpacker.unpackMime(mime, nullptr, log);
}

bool ClsMht::UnpackMHTString(const XString& mhtText, const XString& unpackDir, const XString& htmlFilename,
                             const XString& partsSubdir) {
  MethodFrame call{*this, "UnpackMHTString"};
  LogBase& log = call.log();
  log.logDataLong("UnpackUseRelPaths", m_unpackUseRelPaths);
  if (mhtText.isEmpty()) return call.fail("MHT String is empty");
  log.logDataLong("MhtStringLen", static_cast<int64_t>(mhtText.getSizeUtf8()));
  log.logData("UnpackDir", unpackDir.getUtf8());
  log.logData("HtmlFilename", htmlFilename.getUtf8());
  log.logData("PartsSubdir", partsSubdir.getUtf8());
  if (htmlFilename.isEmpty()) return call.fail("HTML filename parameter is empty.");
  std::string parts = partsSubdir.getUtf8();
  if (parts.empty()) {
    log.logInfo("Using default html_parts subdir");
    parts = "html_parts";
  }
  std::string directory = unpackDir.getUtf8();
  if (directory.empty()) {
    log.logData("CurrentDir", FileSys::getCurrentDir());
    log.logInfo("Unpacking to current working directory");
    directory = ".";
  }
  std::string mime = mhtText.getUtf8();
  return call.finish(unpack(mime, directory, htmlFilename.getUtf8(), parts, log));
}

bool ClsMht::UnpackMHT(const XString& mhtPath, const XString& unpackDir, const XString& htmlFilename,
                       const XString& partsDir) {
  // A long text is the archive itself.
  if (mhtPath.getSizeUtf8() >= 513) return UnpackMHTString(mhtPath, unpackDir, htmlFilename, partsDir);
  MethodFrame call{*this, "UnpackMHT"};
  LogBase& log = call.log();
  log.logDataLong("UnpackUseRelPaths", m_unpackUseRelPaths);
  log.logData("MhtFilename", mhtPath.getUtf8());
  log.logData("UnpackDir", unpackDir.getUtf8());
  log.logData("HtmlFilename", htmlFilename.getUtf8());
  log.logData("PartsDir", partsDir.getUtf8());
  if (mhtPath.isEmpty()) return call.fail("MHT path parameter is empty.");
  if (htmlFilename.isEmpty()) return call.fail("HTML filename parameter is empty.");
  std::optional<DataBuffer> content = FileSys::readEntireFile(mhtPath.getUtf8(), log);
  if (!content) return call.fail();
  std::string mime{content->text()};
  std::replace(mime.begin(), mime.end(), '\0', ' ');
  const std::string parts = partsDir.isEmpty() ? "html_parts" : partsDir.getUtf8();
  const std::string directory = unpackDir.isEmpty() ? "." : unpackDir.getUtf8();
  return call.finish(unpack(mime, directory, htmlFilename.getUtf8(), parts, log));
}

void ClsMht::AddCustomHeader(const XString& name, const XString& value) {
  LightFrame call{*this, "AddCustomHeader"};
  const std::string field{trimmed(name.getUtf8())};
  if (field.empty() || equalsIgnoreCase(field, "Content-Length") || equalsIgnoreCase(field, "Authorization"))
    return;
  if (equalsIgnoreCase(field, "accept-language") || equalsIgnoreCase(field, "user-agent")) {
    m_control.defaultFields.remove(field);
    m_control.defaultFields.set(field, value.getUtf8());
  } else {
    m_control.defaultFields.add(field, value.getUtf8());
  }
}

void ClsMht::RemoveCustomHeader(const XString& name) {
  const CritSecExitor lock{*this};
  m_control.defaultFields.remove(trimmed(name.getUtf8()));
}

void ClsMht::ClearCustomHeaders() {
  const CritSecExitor lock{*this};
  m_control.defaultFields = HttpFields{};
}

void ClsMht::AddExternalStyleSheet(const XString& urlOrPath) {
  const CritSecExitor lock{*this};
  // Read as a URL is; one that is no URL stays as given, for the conversion to refuse whole.
  const std::string_view given = urlOrPath.view();
  m_options.extraStyleSheets.emplace_back(whyNoUrl(given) ? given : urlAsWritten(given));
}

void ClsMht::ExcludeImagesMatching(const XString& pattern) {
  const CritSecExitor lock{*this};
  m_options.excludePatterns.push_back(pattern.getUtf8());
}

void ClsMht::RestoreDefaults() {
  const CritSecExitor lock{*this};
  m_options.preferMhtScripts = true;
  m_options.noScripts = false;
  m_options.embedLocalOnly = false;
  m_options.embedImages = true;
  m_options.extraStyleSheets.clear();
  m_options.excludePatterns.clear();
}

}  // namespace quorvan
