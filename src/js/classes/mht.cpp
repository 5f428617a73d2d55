#include "js/classes/connection_members.h"
#include "js/frame/module.h"
#include "webdocs/mht/cls_mht.h"

namespace quorvan::js {

void defineMht(Module& module) {
  using C = ClsMht;
  auto builder = module.eventClass<C>("Mht").talksToServer();
  builder
      .doc(
          "Turns a web page, a local HTML file or an HTML text into one self-contained document: an MHT "
          "archive, or an e-mail (EML) without scripts. The images, style sheets, scripts and frame pages "
          "that "
          "the page names become parts of it. A page that came over HTTP embeds only http and https "
          "resources, "
          "never local files; a local page reads what it names relative to itself only below its own "
          "directory, and what a local style sheet or frame page names relative to that sheet or frame "
          "page, below the same directory. Also unpacks an archive into an HTML file and a folder of parts.")
      .logProperties()
      .abortCurrent()
      .heartbeatMs()
      .loadTaskCaller()
      .topic("Converting")
      .text("GetMHT", &C::GetMHT, {"url"}, withAsync)
      .doc(
          "The MHT archive of the page at an http or https URL, or of the local HTML file that any other "
          "text names: a file: URL names the path that it holds, its escapes decoded (\"file:///\" or "
          "\"file://localhost/\" in front is dropped), and a path that begins with more than one separator "
          "is the file of this host that it names with one. Null when the page cannot be had, or when a "
          "file: URL names another host or holds an escaped '/' or '\\' in its path.")
      .text("GetEML", &C::GetEML, {"url"}, withAsync)
      .doc(
          "The page as an e-mail: without scripts, inline frames, comments and event handlers, with a Date "
          "and \"X-Unsent: 1\". Its images become parts; the url()s of its style sheets name their absolute "
          "URLs. Null when the page cannot be had.")
      .status("GetAndSaveMHT", &C::GetAndSaveMHT, {"url", "mhtPath"}, withAsync)
      .doc("Writes the MHT archive of the page to `mhtPath`; false when a path holds '?' or the page fails.")
      .status("GetAndSaveEML", &C::GetAndSaveEML, {"url", "emlPath"}, withAsync)
      .doc("Writes the page as an e-mail to `emlPath`; false when a path holds '?' or the page fails.")
      .status("GetAndZipMHT", &C::GetAndZipMHT, {"url", "zipEntryFilename", "zipFilename"}, withAsync)
      .doc(
          "Adds the MHT archive of the page to the ZIP file as the entry `zipEntryFilename`, creating the "
          "ZIP "
          "file when there is none. False when the ZIP path holds '?', or on any failure.")
      .status("GetAndZipEML", &C::GetAndZipEML, {"url", "zipEntryFilename", "zipFilename"}, withAsync)
      .doc("Adds the page as an e-mail to the ZIP file, as `GetAndZipMHT` does; without an X-Unsent field.")
      .text("HtmlToMHT", &C::HtmlToMHT, {"html"}, withAsync)
      .doc(
          "The MHT archive of an HTML text. Relative references resolve against `BaseUrl`: a web address, or "
          "a local directory as a path or a file: URL. Null on failure.")
      .text("HtmlToEML", &C::HtmlToEML, {"html"}, withAsync)
      .doc("An HTML text as an e-mail, as `GetEML` makes one; null on failure.")
      .status("HtmlToMHTFile", &C::HtmlToMHTFile, {"html", "mhtPath"}, withAsync)
      .doc("Writes the MHT archive of an HTML text to `mhtPath`; false on failure.")
      .status("HtmlToEMLFile", &C::HtmlToEMLFile, {"html", "emlPath"}, withAsync)
      .doc("Writes an HTML text as an e-mail to `emlPath`; false on failure.")
      .topic("Unpacking")
      .status("UnpackMHT", &C::UnpackMHT, {"mhtPath", "unpackDir", "htmlFilename", "partsDir"})
      .doc(
          "Writes the HTML of an archive file to `htmlFilename` in `unpackDir` (in the folders that it names "
          "there, which are made; one that leads out, by \"..\", a root or a drive, '\\' or '/', is refused "
          "with nothing written), and its parts to `partsDir` below `unpackDir` (\"html_parts\" when empty; "
          "a "
          "root, a drive or a UNC name is taken inside `unpackDir`, and linked there), "
          "with the HTML pointing at them from its folder. A text of 513 bytes or more "
          "is the archive itself. Every file lands inside `unpackDir`, and none is written through a "
          "symbolic "
          "link: a link at a file's name, to a folder too, is replaced by the file, and a folder below "
          "`unpackDir` that is a "
          "link fails the call with nothing written; a control or bidirectional formatting "
          "character of a part's name is written as '_', in the HTML's link too, as is one of a folder of "
          "`htmlFilename` or `partsDir` (for `UnpackDirect` the parts then lie under the page's folder so "
          "saved), and the link is the saved "
          "name as a percent-encoded URL path, so that it names that file. A `src`, `href` or `background` "
          "that names a part's Content-Location as the same URL (character references read as a browser "
          "reads them in an attribute, resolved against the page's location, escapes alike, the path in its "
          "case), or holds \"cid:\" and its Content-ID, as it is or percent-encoded, is pointed at its file, "
          "as is a url(cid:...) of a style attribute (its references read) or a style sheet, as CSS reads it "
          "(any case, quoted or bare, blanks inside). Only those values and URLs are rewritten, and the rest "
          "of the page (text, comments, scripts, the rest of a style, the text of xmp, iframe, noembed, "
          "noframes, textarea and title, what follows plaintext, a tag left open at the end, other "
          "attributes, the blanks around '=', line ends, the page's own location) is left byte for byte; "
          "only a utf-7 page's charset declaration becomes utf-8. The page, and every other page of the "
          "archive, is written in the charset that it declares (its head's META, else the XML declaration "
          "that opens it; else in UTF-8, under a META that says so), read as the archive's text is read "
          "(us-ascii and ISO-8859-1 as windows-1252, as browsers read them): a page that came in that "
          "charset, or an XHTML page, is written in the bytes it came in, its links rewritten; one whose "
          "text that charset cannot carry fails the call with nothing written, the log naming the charset "
          "and where the first such character stands. Comments end where "
          "browsers end them "
          "(\"--!>\" too), and inside SVG and MathML, followed as browsers build them, a CDATA section is "
          "text, a script holds tags, and a style's text is the sheet relinked. False on failure; when a "
          "part or the page cannot be written (its name refused, a folder "
          "standing where its file goes, another part's or the page's file where it would go, or the "
          "write failed), the call fails before writing anything where "
          "that can be told first; otherwise it removes the files and folders it created, deepest first, "
          "and puts back every link and file of the caller's that it replaced, a file with its old content "
          "(where the file system can give it a second name meanwhile; else it keeps what was written over "
          "it, and the log says so).")
      .status("UnpackMHTString", &C::UnpackMHTString, {"mhtText", "unpackDir", "htmlFilename", "partsSubdir"})
      .doc("Unpacks an archive given as text, as `UnpackMHT` does; `unpackDir` empty for the current one.")
      .property("UnpackUseRelPaths", &C::get_UnpackUseRelPaths, &C::put_UnpackUseRelPaths)
      .doc("Whether the unpacked HTML names its parts by relative paths; true by default, else file:// URLs.")
      .property("UnpackDirect", &C::get_UnpackDirect, &C::put_UnpackDirect)
      .doc(
          "Whether parts are written straight under the relative paths of their Content-Location, from the "
          "page's folder in the unpack directory, and the HTML is left as it is, each page in the bytes it "
          "came in; false by default. Each element of the location's path is the name that its escapes "
          "spell (\"f%5C1/k.png\" is k.png in the folder f\\1). A part "
          "whose location would "
          "leave the directory, holds a \"..\" element (escaped too) or an escaped '/' or NUL, is not "
          "written, and a control or bidirectional formatting character of the "
          "location is written as '_'. A part at a URL (http, https, file:, any scheme followed by \"//\", a "
          "network path \"//host/x\", or one that begins with a "
          "login "
          "and a host, as \"u:pw@host/x\", whatever its password holds) has no place. A part that has "
          "none, or cannot be written, fails the call, and the parts and page "
          "written stay, but every link of the caller's that one replaced is put back.")
      .topic("What is embedded")
      .property("EmbedImages", &C::getFlag<&MhtOptions::embedImages>, &C::putFlag<&MhtOptions::embedImages>)
      .doc("Whether images and backgrounds become parts; true by default. Scripts and frames always do.")
      .property("EmbedLocalOnly", &C::getFlag<&MhtOptions::embedLocalOnly>,
                &C::putFlag<&MhtOptions::embedLocalOnly>)
      .doc("Whether only local images are embedded, web ones left as links; false by default.")
      .property("NoScripts", &C::getFlag<&MhtOptions::noScripts>, &C::putFlag<&MhtOptions::noScripts>)
      .doc("Whether archives too lose their scripts and event handlers; false by default.")
      .property("PreferMHTScripts", &C::getFlag<&MhtOptions::preferMhtScripts>,
                &C::putFlag<&MhtOptions::preferMhtScripts>)
      .doc(
          "Whether an archive keeps the scripts of a page that also has a noscript alternative; true by "
          "default.")
      .property("UseCids", &C::getFlag<&MhtOptions::useCids>, &C::putFlag<&MhtOptions::useCids>)
      .doc(
          "Whether the HTML refers to its parts by content id (\"cid:\") rather than by their URL; false by "
          "default. What could not be embedded keeps its absolute URL.")
      .property("UseInline", &C::getFlag<&MhtOptions::useInline>, &C::putFlag<&MhtOptions::useInline>)
      .doc("Whether parts get \"Content-Disposition: inline\"; true by default.")
      .property("UseFilename", &C::getFlag<&MhtOptions::useFilename>, &C::putFlag<&MhtOptions::useFilename>)
      .doc("Whether parts get an inline disposition with a file name taken from the URL; true by default.")
      .property("BaseUrl", &C::get_BaseUrl, &C::put_BaseUrl)
      .doc(
          "What relative references of an HTML text, or of a local file, resolve against: a web address or a "
          "local directory, as a file: URL (whose escapes are decoded, and whose host \"localhost\" is this "
          "one) or, for an HTML text only, as a path; a local file's references stay in its own folder "
          "under a BaseUrl that is a path. A directory on another host (\"//host/\" with either separator, "
          "or \"file://host/\") gives no file for the references relative to it. A page's own relative "
          "base, and the references relative to it, lie below the folder that the page's references are "
          "read in, or the working folder; a file: URL whose path holds an escaped '/' or '\\' names no "
          "folder, "
          "and fails every member that reads against it. Trimmed, and cut at '?' and '#'. Empty by default. "
          "A value holding CR, LF or NUL is kept as given, and every member that resolves against it fails "
          "before "
          "connecting; one holding another control character but TAB is kept as given too, and nothing is "
          "fetched against it.")
      .none("AddExternalStyleSheet", &C::AddExternalStyleSheet, {"urlOrPath"})
      .doc(
          "A style sheet, by URL or local path, to be written into the head of every page converted, before "
          "the head's end tag as HTML reads it; a page without one gets none.")
      .none("ExcludeImagesMatching", &C::ExcludeImagesMatching, {"pattern"})
      .doc(
          "Leaves resources whose URL matches out of the result: `*` stands for any text, case ignored, or "
          "the pattern is found anywhere in the URL.")
      .none("RestoreDefaults", &C::RestoreDefaults)
      .doc(
          "Sets `PreferMHTScripts` and `EmbedImages` true and `NoScripts` and `EmbedLocalOnly` false, and "
          "forgets the added style sheets and exclusions. Other properties stay.")
      .topic("Debugging")
      .property(noNul("DebugHtmlBefore"), &C::get_DebugHtmlBefore, &C::put_DebugHtmlBefore)
      .doc("A file to which each conversion writes the page's HTML as it came; empty, the default, for none.")
      .property(noNul("DebugHtmlAfter"), &C::get_DebugHtmlAfter, &C::put_DebugHtmlAfter)
      .doc(
          "A file to which each conversion writes the rewritten HTML; frames go to beforeFrame_N.html and "
          "afterFrame_N.html beside it. Empty, the default, for none.")
      .property("DebugTagCleaning", &C::getFlag<&MhtOptions::debugTagCleaning>,
                &C::putFlag<&MhtOptions::debugTagCleaning>)
      .doc("Whether each tag that is rewritten is logged as it stood; false by default.")
      .topic("The site")
      .property("WebSiteLogin", &C::get_WebSiteLogin, &C::put_WebSiteLogin)
      .doc("The user name for the page's server; it is not sent to other servers. Empty by default.")
      .property("WebSiteLoginDomain", &C::get_WebSiteLoginDomain, &C::put_WebSiteLoginDomain)
      .doc("The Windows domain for an NTLM login to the page's server.")
      .property("WebSitePassword", &C::get_WebSitePassword, &C::put_WebSitePassword)
      .doc("The password for the page's server.")
      .property("NtlmAuth", &C::get_NtlmAuth, &C::put_NtlmAuth)
      .doc("Whether the login uses NTLM; false by default.")
      .none("AddCustomHeader", &C::AddCustomHeader, {"name", "value"})
      .doc(
          "A header field for every request. Accept-Language and User-Agent replace the one there; other "
          "names add a field. Content-Length and Authorization are not taken.")
      .none("RemoveCustomHeader", &C::RemoveCustomHeader, {"name"})
      .doc("Removes the request header fields called `name`.")
      .none("ClearCustomHeaders", &C::ClearCustomHeaders)
      .doc("Removes every request header field, the built-in User-Agent included.")
      .property("ReadTimeout", &C::get_ReadTimeout, &C::put_ReadTimeout)
      .doc(
          "Seconds to wait for more of a response; 60 by default. Each read of the TLS handshake of an https "
          "connection waits as long, so a server that accepts the connection and stays silent holds the "
          "request for twice this (the TLS 1.3 try and the retry without it), whatever `ConnectTimeout` "
          "says.")
      .property("ConnectTimeout", &C::get_ConnectTimeout, &C::put_ConnectTimeout)
      .doc(
          "Seconds to wait for a connection; 30 by default. While `ReadTimeout` is 0, the TLS handshake of "
          "an https connection ends within it too; otherwise `ReadTimeout` bounds the handshake.")
      .property("PreferIpv6", &C::get_PreferIpv6, &C::put_PreferIpv6)
      .doc("Whether a host with both kinds of address is reached over IPv6.")
      .property("RequireSslCertVerify", &C::get_RequireSslCertVerify, &C::put_RequireSslCertVerify)
      .doc(
          "Whether an https server's certificate must chain to a trusted root and name the host; true by "
          "default.")
      .topic("Proxies")
      .property("Proxy", &C::get_Proxy, &C::put_Proxy)
      .doc(
          "The HTTP proxy as \"host\" or \"host:port\", the host a name or a bracketed IPv6 address, port 80 "
          "unless a positive one is given; empty, the default, for none. One that holds CR, LF or NUL, or "
          "whose port is not digits in 0-65535 (or holds them percent-encoded), fails every fetch.")
      .property("ProxyLogin", &C::get_HttpProxyUsername, &C::put_HttpProxyUsername)
      .doc("The user name for the HTTP proxy.")
      .property("ProxyPassword", &C::get_HttpProxyPassword, &C::put_HttpProxyPassword)
      .doc("The password for the HTTP proxy.")
      .property("UseIEProxy", &C::get_UseIEProxy, &C::put_UseIEProxy)
      .doc("Whether the system's proxy settings are used; false by default.");
  addSocksProperties(builder);
  builder.topic("Cache")
      .none("AddCacheRoot", &C::AddCacheRoot, {"directory"})
      .doc("A directory of the response cache. With one, every resource fetched is stored in the cache.")
      .text("GetCacheRoot", &C::GetCacheRoot, {"index"})
      .doc("The cache directory at `index`, from 0; null outside the list.")
      .property("NumCacheRoots", &C::get_NumCacheRoots)
      .doc("How many cache directories were added.")
      .property("NumCacheLevels", &C::get_NumCacheLevels, &C::put_NumCacheLevels)
      .doc("How many levels of subdirectories the cache spreads its files over.")
      .property("FetchFromCache", &C::get_FetchFromCache, &C::put_FetchFromCache)
      .doc(
          "Whether resources are taken from the cache while fresh; the page is always fetched. False by "
          "default.")
      .property("UpdateCache", &C::get_UpdateCache, &C::put_UpdateCache)
      .doc("Whether fetched pages are stored in the cache; false by default.")
      .property("IgnoreNoCache", &C::get_IgnoreNoCache, &C::put_IgnoreNoCache)
      .doc("Whether responses marked no-cache are cached all the same; false by default.")
      .property("IgnoreMustRevalidate", &C::get_IgnoreMustRevalidate, &C::put_IgnoreMustRevalidate)
      .doc("Whether a cached response marked must-revalidate is used while fresh; false by default.");
}

}  // namespace quorvan::js
