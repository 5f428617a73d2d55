/*
 * Gives the script one object that holds the settings of conversions and offers the conversions as
 * calls. A conversion is a choice of source (URL or HTML text), form (MHT or e-mail) and
 * destination (text, file or ZIP entry), and the private `convert` functions take these choices as
 * arguments. What steers the MHTML itself sits in `m_options`; login, authentication and cache
 * settings sit in `m_control` of the base class. Unpacking goes the other way and has two settings
 * of its own.
 */
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "net/http/cls_http_base.h"
#include "webdocs/mht/mhtml.h"

namespace quorvan {

// The script's `Mht`: a web page, a local HTML file or an HTML text as one MHT archive or e-mail, returned,
// written to a file or added to a ZIP file; and an archive unpacked into an HTML file and its parts.
// Connections, cookies (in memory only) and credentials stay from one conversion to the next.
class ClsMht final : public _clsHttp {
public:
  ClsMht();

  // Conversions. A URL that does not begin with "http:" or "https:" names a local file.
  std::optional<XString> GetMHT(const XString& url, ProgressEvent* events);
  // With `MhtOptions::mht` off, `Mhtml` adds a Date header, puts a DOCTYPE before a page that has
  // none and turns the HTML's line ends into LF. An archive carries no Date.
  std::optional<XString> GetEML(const XString& url, ProgressEvent* events);
  bool GetAndSaveMHT(const XString& url, const XString& path, ProgressEvent* events);
  bool GetAndSaveEML(const XString& url, const XString& path, ProgressEvent* events);
  bool GetAndZipMHT(const XString& url, const XString& entryName, const XString& zipPath,
                    ProgressEvent* events);
  bool GetAndZipEML(const XString& url, const XString& entryName, const XString& zipPath,
                    ProgressEvent* events);
  // An HTML text has no location of its own, so its relative links need a base.
  // `Mhtml::convertHtml` takes a base that begins with "http:" or "https:" as a URL and any other
  // as a folder, and fails when that names none.
  std::optional<XString> HtmlToMHT(const XString& html, ProgressEvent* events);
  std::optional<XString> HtmlToEML(const XString& html, ProgressEvent* events);
  bool HtmlToMHTFile(const XString& html, const XString& path, ProgressEvent* events);
  bool HtmlToEMLFile(const XString& html, const XString& path, ProgressEvent* events);

  bool UnpackMHT(const XString& mhtPath, const XString& unpackDir, const XString& htmlFilename,
                 const XString& partsDir);
  bool UnpackMHTString(const XString& mhtText, const XString& unpackDir, const XString& htmlFilename,
                       const XString& partsSubdir);

  void AddCustomHeader(const XString& name, const XString& value);
  void RemoveCustomHeader(const XString& name);
  void ClearCustomHeaders();
  void AddExternalStyleSheet(const XString& urlOrPath);
  void ExcludeImagesMatching(const XString& pattern);
  void RestoreDefaults();

  XString get_BaseUrl() const { return locked(m_baseUrl); }
  void put_BaseUrl(const XString& url);
  // `Mhtml` writes this file before it loads the parts, so links put back later for parts that
  // failed still show their content ids in it. Frames add "beforeFrame_1.html",
  // "afterFrame_1.html" and so on in the same folder. An empty path writes nothing.
  XString get_DebugHtmlAfter() const { return XString{locked(m_options.debugHtmlAfter)}; }
  void put_DebugHtmlAfter(const XString& path) { setLocked(m_options.debugHtmlAfter, path.getUtf8()); }
  XString get_DebugHtmlBefore() const { return XString{locked(m_options.debugHtmlBefore)}; }
  void put_DebugHtmlBefore(const XString& path) { setLocked(m_options.debugHtmlBefore, path.getUtf8()); }
  XString get_Proxy() const { return locked(m_proxy); }
  void put_Proxy(const XString& hostAndPort);
  XString get_WebSiteLogin() const { return locked(m_control.login); }
  void put_WebSiteLogin(const XString& login) { setLocked(m_control.login, login); }
  XString get_WebSiteLoginDomain() const { return locked(m_control.loginDomain); }
  void put_WebSiteLoginDomain(const XString& domain) { setLocked(m_control.loginDomain, domain); }
  // The same value as the base class's password under a second name: setting either changes both.
  XString get_WebSitePassword() const { return get_Password(); }
  void put_WebSitePassword(const XString& password) { put_Password(password); }

  bool get_NtlmAuth() const { return m_control.authMethod.get() == HttpAuthMethod::Ntlm; }
  // False stores `None` whatever method was set before, so it does not bring back an earlier
  // choice.
  void put_NtlmAuth(bool ntlm) { m_control.authMethod = ntlm ? HttpAuthMethod::Ntlm : HttpAuthMethod::None; }
  bool get_FetchFromCache() const { return m_control.cache.fetches; }
  void put_FetchFromCache(bool fetch) { m_control.cache.fetches = fetch; }
  bool get_UpdateCache() const { return m_control.cache.updates; }
  void put_UpdateCache(bool update) { m_control.cache.updates = update; }
  bool get_IgnoreNoCache() const { return m_control.cache.ignoreNoCache; }
  void put_IgnoreNoCache(bool ignore) { m_control.cache.ignoreNoCache = ignore; }
  bool get_IgnoreMustRevalidate() const { return m_control.cache.ignoreMustRevalidate; }
  void put_IgnoreMustRevalidate(bool ignore) { m_control.cache.ignoreMustRevalidate = ignore; }

  // The flags of the conversions.
  template <bool MhtOptions::*flag>
  bool getFlag() const {
    return locked(m_options.*flag);
  }
  // The member is a template argument, so one body serves every flag:
  // `putFlag<&MhtOptions::useCids>(true)` sets `m_options.useCids`.
  template <bool MhtOptions::*flag>
  void putFlag(bool value) {
    setLocked(m_options.*flag, value);
  }
  bool get_UnpackUseRelPaths() const { return locked(m_unpackUseRelPaths); }
  void put_UnpackUseRelPaths(bool relative) { setLocked(m_unpackUseRelPaths, relative); }
  bool get_UnpackDirect() const { return locked(m_unpackDirect); }
  void put_UnpackDirect(bool direct) { setLocked(m_unpackDirect, direct); }

private:
  class Fetcher;

  // The text of one conversion: of a URL or path, or of an HTML text when `isHtml`.
  std::optional<std::string> convert(std::string_view source, bool isHtml, bool mht, bool unsent,
                                     ProgressMonitor& monitor, LogBase& log);
  std::optional<XString> convertToText(std::string_view method, const XString& source, bool isHtml, bool mht,
                                       ProgressEvent* events);
  bool convertToFile(std::string_view method, const XString& source, bool isHtml, bool mht,
                     const XString& path, ProgressEvent* events);
  // Has no `isHtml`, since the public ZIP calls start from a URL or path only.
  bool convertToZip(std::string_view method, const XString& url, bool mht, const XString& entryName,
                    const XString& zipPath, ProgressEvent* events);
  void logSettings(LogBase& log) const;
  // `mime` is a non-const reference: a caller must not count on its text being the same
  // afterwards.
  bool unpack(std::string& mime, std::string_view unpackDir, std::string_view htmlFilename,
              std::string_view partsDir, LogBase& log);

  MhtOptions m_options;
  XString m_baseUrl;
  XString m_proxy;
  bool m_unpackUseRelPaths = true;
  bool m_unpackDirect = false;
};

}  // namespace quorvan
