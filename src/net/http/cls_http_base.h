#pragma once

#include "net/http/connection_pool.h"
#include "net/http/http_call.h"
#include "net/http/http_control.h"
#include "net/socket/cls_tls.h"
#include "runtime/partial.h"

namespace quorvan {

class ClsSecureString;

// The base of the API classes that fetch URLs: their options, connections and last result.
class _clsHttp : public _clsTls {
public:
  // For a caller that holds the object's lock.
  HttpControl& httpControl() { return m_control; }

  // The options as properties. `path` is the members that lead from `HttpControl` to one of them. Flags and
  // numbers never wait for a running request.
  template <auto... path>
  XString getText() const {
    return locked((m_control.*....*path));
  }

  template <auto... path>
  void putText(const XString& text) {
    setLocked((m_control.*....*path), text);
  }

  template <class Value, auto... path>
  Value getValue() const {
    return (m_control.*....*path).get();
  }

  template <class Value, auto... path>
  void putValue(Value value) {
    (m_control.*....*path) = value;
  }

  XString getDefaultHeader(std::string_view name) const;
  void setDefaultHeader(std::string_view name, std::string_view value);

  XString get_UserAgent() const { return getDefaultHeader("User-Agent"); }
  virtual void put_UserAgent(const XString& text) { setDefaultHeader("User-Agent", text); }
  bool get_MimicFireFox() const { return m_mimicFireFox; }
  void put_MimicFireFox(bool mimic);
  bool get_MimicIE() const { return m_mimicIe; }
  void put_MimicIE(bool mimic);

  XString get_Password() const;
  void put_Password(const XString& password);
  bool SetSecurePassword(ClsSecureString& password);

  int get_ReadTimeout() const { return static_cast<int>(m_control.readTimeoutMs.get()) / 1000; }
  void put_ReadTimeout(int seconds) { m_control.readTimeoutMs = static_cast<uint32_t>(seconds) * 1000; }
  int get_MaxResponseSize() const { return static_cast<int>(m_control.maxResponseSize.get()); }
  void put_MaxResponseSize(int size) { m_control.maxResponseSize = static_cast<uint32_t>(size); }
  bool get_KeepResponseBody() const { return m_keepResponseBody; }
  void put_KeepResponseBody(bool keep) { m_keepResponseBody = keep; }

  XString get_LastResponseBody() const { return locked(m_lastResponseBody); }
  XString get_FinalRedirectUrl() const { return locked(m_lastResult.finalRedirectUrl); }
  bool get_WasRedirected() const { return locked(m_lastResult.wasRedirected); }
  bool get_LastFromCache() const { return locked(m_lastResult.fromCache); }

  void AddCacheRoot(const XString& directory);
  std::optional<XString> GetCacheRoot(int index);
  int get_NumCacheRoots() const;
  int get_NumCacheLevels() const;
  void put_NumCacheLevels(int levels);

  // The text of a request without a body. It is there after an error status too.
  Partial<XString> httpRequestStr(std::string_view verb, std::string_view url, ProgressMonitor* monitor,
                                  LogBase& log);

  // The same, with the body as its bytes and the charset that the response's Content-Type names, for a
  // reader that reads the bytes by their own format.
  struct BodyBytes {
    DataBuffer bytes;
    std::string charset;
  };
  Partial<BodyBytes> httpRequestBytes(std::string_view verb, std::string_view url, ProgressMonitor* monitor,
                                      LogBase& log);

protected:
  // Forgets the last result, and fills in the URL variables. A login in the URL becomes the object's.
  std::optional<HttpCall> beginCall(std::string_view verb, std::string_view url, LogBase& log);

  // Succeeds for any status. The result also becomes the object's last one. The monitor may be null.
  [[nodiscard]] bool perform(HttpCall& call, ProgressMonitor* monitor, LogBase& log);

  [[nodiscard]] static bool checkStatus(const HttpCall& call, LogBase& log);

  // The body as text, and as `LastResponseBody`.
  std::optional<XString> takeText(const HttpCall& call, LogBase& log);
  bool isWorthKeeping(size_t bodySize) const;

  void resetLastResult();

  HttpControl m_control;
  HttpConnPool m_pool;
  HttpResult m_lastResult;
  XString m_lastResponseBody;
  TextMap<std::string> m_urlVars;

private:
  std::string replaceUrlVars(std::string_view url) const;

  AtomicValue<bool> m_keepResponseBody = false;
  AtomicValue<bool> m_mimicFireFox = false;
  AtomicValue<bool> m_mimicIe = false;
};

}  // namespace quorvan
