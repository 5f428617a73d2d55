/*
 * Holds one response as three values set at construction: the result with its header, the body,
 * and the domain it came from. The short getters read these directly, while those that decode,
 * parse or convert are defined elsewhere. Methods that can have no answer return an optional, so
 * that a missing value differs from an empty one.
 */
#pragma once

#include "net/http/cookie.h"
#include "net/http/http_result.h"
#include "runtime/cls_base.h"

namespace quorvan {

// Used here only by reference, so a declaration is enough and their headers need not be included.
class ClsBinData;
class ClsStringBuilder;

// `HttpResponse`: the header and body of one response. It never changes.
class ClsHttpResponse final : public ClsBase {
public:
  ClsHttpResponse() = default;
  ClsHttpResponse(HttpResult result, DataBuffer body, std::string domain);

  // The reference is valid only as long as this object lives, as is the view that body() gives.
  const HttpFields& fields() const { return m_result.response.fields; }
  ByteView body() const { return m_body; }
  // Counts the memory reserved for the body, which can exceed its length; header and domain are
  // left out.
  size_t getMemoryUsage() const override { return m_body.getCapacity(); }

  DataBuffer get_Body() const { return m_body; }
  XString get_Domain() const { return m_domain; }
  XString get_FinalRedirectUrl() const { return m_result.finalRedirectUrl; }
  int get_StatusCode() const { return m_result.response.statusCode; }
  XString get_StatusLine() const { return m_result.response.statusLine; }
  XString get_StatusText() const { return m_result.response.statusText; }
  int get_NumHeaderFields() const { return static_cast<int>(fields().size()); }
  // Parses the header's cookies on each call; keep the number rather than asking again in a loop.
  int get_NumCookies() const { return static_cast<int>(cookies().size()); }
  int64_t get_ContentLength() const {
    // Without a known length the answer is 0, so 0 does not prove that the body is empty.
    return static_cast<int64_t>(m_result.response.contentLength.value_or(0));
  }
  XString get_Header() const { return fields().toText(); }
  XString get_BodyQP() const;
  std::optional<XString> get_BodyStr() const;
  XString get_Charset() const;
  XString get_DateStr() const;
  std::optional<XString> get_FullMime() const;

  bool GetBodyBd(ClsBinData& binData);
  bool GetBodySb(ClsStringBuilder& sb);
  bool SaveBodyBinary(const XString& path);
  bool SaveBodyText(bool crlf, const XString& path);
  std::optional<XString> GetHeaderField(const XString& fieldName);
  std::optional<XString> GetHeaderFieldAttr(const XString& fieldName, const XString& attrName);
  std::optional<XString> GetHeaderName(int index);
  std::optional<XString> GetHeaderValue(int index);
  std::optional<XString> GetCookieName(int index);
  std::optional<XString> GetCookieValue(int index);
  std::optional<XString> GetCookieDomain(int index);
  std::optional<XString> GetCookiePath(int index);
  std::optional<XString> GetCookieExpiresStr(int index);
  std::optional<XString> UrlEncParamValue(const XString& encodedParamString, const XString& paramName);

private:
  std::vector<_qvCookie> cookies() const;
  std::optional<_qvCookie> cookieAt(int index) const;

  HttpResult m_result;
  DataBuffer m_body;
  std::string m_domain;
};

}  // namespace quorvan
