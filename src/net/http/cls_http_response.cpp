/*
 * Lets a script read one finished response: its header fields, its cookies, and its body as raw
 * bytes or as text. The constructor takes over the result, the body and the domain, and the
 * methods only derive values from these. Text goes through convertResponseBodyToUtf8(), which uses
 * the response's header to decode the body, while the binary methods hand out the bytes untouched.
 * Cookies are not stored but parsed from the header fields on each request for one.
 */
#include "net/http/cls_http_response.h"
#include "basics/cls_bin_data.h"
#include "basics/cls_string_builder.h"
#include "core/string_ops.h"
#include "core/url_operations.h"
#include "files/fs/file_sys.h"
#include "files/time/date_parser.h"
#include "net/http/body_decoding.h"
#include "runtime/method_frame.h"
#include "text/codecs/content_coding.h"
#include "text/strings/param_set.h"

namespace quorvan {

ClsHttpResponse::ClsHttpResponse(HttpResult result, DataBuffer body, std::string domain)
    : m_result{std::move(result)}, m_body{std::move(body)}, m_domain{std::move(domain)} {}

// The base domain with a leading dot is passed along with the fields, or an empty text when the
// response has no domain.
std::vector<_qvCookie> ClsHttpResponse::cookies() const {
  return getCookies(fields(), m_domain.empty() ? "" : '.' + getBaseDomain(m_domain));
}

// Parses all cookies again for each call, so a loop over the indexes repeats that work. The cookie
// is returned as a copy, because the list ends with this function. A negative index or one past
// the end gives nothing.
std::optional<_qvCookie> ClsHttpResponse::cookieAt(int index) const {
  const std::vector<_qvCookie> all = cookies();
  if (index < 0 || index >= std::ssize(all)) return std::nullopt;
  return all[static_cast<size_t>(index)];
}

XString ClsHttpResponse::get_BodyQP() const {
  const CritSecExitor lock{*this};
  return ContentCoding::encodeQuotedPrintable(m_body);
}

// Empty when the body cannot be converted, which differs from an empty text for an empty body.
std::optional<XString> ClsHttpResponse::get_BodyStr() const {
  const CritSecExitor lock{*this};
  LogNull quiet;
  return convertResponseBodyToUtf8(m_body, m_result.response, quiet);
}

XString ClsHttpResponse::get_Charset() const {
  const CritSecExitor lock{*this};
  // A response that names no charset is reported as us-ascii.
  return m_result.response.getCharset().empty() ? "us-ascii" : m_result.response.getCharset();
}

XString ClsHttpResponse::get_DateStr() const {
  const CritSecExitor lock{*this};
  LogNull quiet;
  const auto date = _qvDateParser::parseRfc822Date(fields().get("Date"), quiet);
  // The date is written anew from the parsed value, so its form may differ from the header's. If
  // the field is missing or cannot be parsed, the current time takes its place, and two calls can
  // then give different answers.
  return _qvDateParser::generateDateRFC822(date.value_or(QuorvanSysTime::getCurrentGmt()));
}

std::optional<XString> ClsHttpResponse::get_FullMime() const {
  const CritSecExitor lock{*this};
  // get_BodyStr() takes the object's lock again while it is held here, so the lock has to allow
  // the same thread in twice.
  const std::optional<XString> body = get_BodyStr();
  if (!body) return std::nullopt;
  // The body is UTF-8 here even where the header above it still names another charset.
  return fields().toText() + "\r\n" + body->getUtf8();
}

bool ClsHttpResponse::GetBodyBd(ClsBinData& binData) {
  MethodFrame call{*this, "GetBodyBd"};
  // Replaces what the caller's object held, while GetBodySb() appends to it.
  binData.data() = m_body;
  return call.finish(true);
}

bool ClsHttpResponse::GetBodySb(ClsStringBuilder& sb) {
  MethodFrame call{*this, "GetBodySb"};
  const std::optional<XString> text = convertResponseBodyToUtf8(m_body, m_result.response, call.log());
  // When the conversion fails, the caller's text stays as it was.
  if (text) sb.append(*text);
  return call.finish(text.has_value());
}

bool ClsHttpResponse::SaveBodyBinary(const XString& path) {
  MethodFrame call{*this, "SaveBodyBinary"};
  return call.finish(FileSys::writeEntireFile(path, m_body, call.log()));
}

bool ClsHttpResponse::SaveBodyText(bool crlf, const XString& path) {
  MethodFrame call{*this, "SaveBodyText"};
  // Works on a copy, so the stored body keeps its line ends. Only line ends change: the bytes are
  // not converted to another charset, unlike in GetBodySb().
  std::string text{m_body.text()};
  crlf ? toCRLF(text) : toLF(text);
  return call.finish(FileSys::writeEntireFile(path, asBytes(text), call.log()));
}

std::optional<XString> ClsHttpResponse::GetHeaderField(const XString& fieldName) {
  MethodFrame call{*this, "GetHeaderField"};
  return call.finish(fields().find(fieldName));
}

std::optional<XString> ClsHttpResponse::GetHeaderFieldAttr(const XString& fieldName,
                                                           const XString& attrName) {
  MethodFrame call{*this, "GetHeaderFieldAttr"};
  return call.finish(fields().getSubField(fieldName, attrName));
}

std::optional<XString> ClsHttpResponse::GetHeaderName(int index) {
  MethodFrame call{*this, "GetHeaderName"};
  return call.finish(fields().nameAt(index));
}

std::optional<XString> ClsHttpResponse::GetHeaderValue(int index) {
  MethodFrame call{*this, "GetHeaderValue"};
  return call.finish(fields().valueAt(index));
}

std::optional<XString> ClsHttpResponse::GetCookieName(int index) {
  const auto cookie = cookieAt(index);
  // An empty name is treated like a bad index, and GetCookieValue() does the same with an empty
  // value. The domain, path and expiry are returned even when empty.
  if (!cookie || cookie->name.empty()) return std::nullopt;
  return cookie->name;
}

std::optional<XString> ClsHttpResponse::GetCookieValue(int index) {
  const auto cookie = cookieAt(index);
  if (!cookie || cookie->value.isEmpty()) return std::nullopt;
  return cookie->value;
}

std::optional<XString> ClsHttpResponse::GetCookieDomain(int index) {
  const auto cookie = cookieAt(index);
  if (!cookie) return std::nullopt;
  return cookie->domain;
}

std::optional<XString> ClsHttpResponse::GetCookiePath(int index) {
  const auto cookie = cookieAt(index);
  if (!cookie) return std::nullopt;
  return cookie->path;
}

std::optional<XString> ClsHttpResponse::GetCookieExpiresStr(int index) {
  const auto cookie = cookieAt(index);
  if (!cookie) return std::nullopt;
  return cookie->expire;
}

std::optional<XString> ClsHttpResponse::UrlEncParamValue(const XString& encodedParamString,
                                                         const XString& paramName) {
  MethodFrame call{*this, "UrlEncParamValue"};
  // Uses nothing of the response, only the text passed in: "a=1&b=2" with the name "b" gives "2".
  const std::vector<StringPair> parameters = decodeQueryFields(encodedParamString);
  return call.finish(findValueByKey(parameters, paramName));
}

}  // namespace quorvan
