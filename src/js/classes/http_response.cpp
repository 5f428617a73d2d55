/*
 * Describes an HTTP response to JavaScript as the class `HttpResponse`, pairing C++ getters and
 * methods with the documentation of each. defineHttpResponse makes one builder and hands it by
 * reference to four functions, each of which opens a topic and adds its members there; the builder
 * is all they share. No property is given a setter, so script can read a response but not alter
 * it. A lookup that finds nothing gives null, while reading the body as text can also fail on its
 * charset.
 */
#include "basics/cls_bin_data.h"
#include "basics/cls_string_builder.h"
#include "js/frame/module.h"
#include "net/http/cls_http_response.h"

namespace quorvan::js {
namespace {

using C = ClsHttpResponse;

// Each doc call describes the member registered just before it, so the two must stay together when
// members are moved or added.
void addStatus(ClassBuilder<C>& response) {
  response.topic("Status")
      .property("StatusCode", &C::get_StatusCode)
      .doc("The status code, such as 200 or 404.")
      .property("StatusText", &C::get_StatusText)
      .doc("The reason phrase of the status line, such as \"Not Found\".")
      .property("StatusLine", &C::get_StatusLine)
      .doc("The whole status line, such as \"HTTP/1.1 200 OK\".")
      .property("Domain", &C::get_Domain)
      .doc("The host that sent the response.")
      .property("FinalRedirectUrl", &C::get_FinalRedirectUrl)
      .doc("The URL of the last redirect that was followed to get the response; empty when there was none.");
}

// Fields can be reached by name, which finds the first match, or by index, which reaches repeated
// ones too. With two Set-Cookie fields, `GetHeaderField` gives the first; a loop from 0 to
// `NumHeaderFields` - 1 gives both.
void addHeader(ClassBuilder<C>& response) {
  // `ContentLength`, `Charset` and `DateStr` fall back to 0, "us-ascii" and the time now, so
  // script that must know whether the field was sent asks `GetHeaderField` and tests for null.
  response.topic("Header fields")
      .property("Header", &C::get_Header)
      .doc("The header fields as text, without the status line.")
      .property("NumHeaderFields", &C::get_NumHeaderFields)
      .doc("How many header fields the response has.")
      .text("GetHeaderField", &C::GetHeaderField, {"fieldName"})
      .doc("The value of the first field called `fieldName`, in any letter case; null when there is none.")
      .text("GetHeaderFieldAttr", &C::GetHeaderFieldAttr, {"fieldName", "attrName"})
      .doc(
          "The value of the parameter `attrName` of a field, such as \"charset\" of \"Content-Type\"; null "
          "when the field or the parameter is missing.")
      .text("GetHeaderName", &C::GetHeaderName, {"index"})
      .doc("The name of the field at `index`, from 0; null when there is none there.")
      .text("GetHeaderValue", &C::GetHeaderValue, {"index"})
      .doc("The value of the field at `index`, from 0; null when there is none there.")
      .property("ContentLength", &C::get_ContentLength)
      .doc(
          "The Content-Length field, in bytes; 0 when there is none, or when a Transfer-Encoding overrides "
          "it.")
      .property("Charset", &C::get_Charset)
      .doc("The charset that the Content-Type field names; \"us-ascii\" when it names none.")
      .property("DateStr", &C::get_DateStr)
      .doc(
          "The Date field in the form of RFC 822, such as \"Tue, 29 Dec 2026 00:19:50 GMT\"; the time now "
          "when "
          "the field is missing or cannot be read.");
}

// `FullMime` and `GetBodySb` build on `BodyStr`, so one byte that the charset cannot read fails
// all three. `Body`, `GetBodyBd` and `SaveBodyBinary` work on the bytes and do not depend on the
// charset.
void addBody(ClassBuilder<C>& response) {
  // `GetBodyBd` replaces what its argument held, but `GetBodySb` appends, so a builder that is
  // used again must be cleared first. `SaveBodyText` can change the size: "a", LF, "b" is 3 bytes,
  // and 4 with `crlf` true.
  response.topic("The body")
      .property("Body", &C::get_Body)
      .doc("The body as it came, after any gzip encoding was undone.")
      .property("BodyStr", &C::get_BodyStr)
      .doc(
          "The body as text, decoded from the charset of the Content-Type, of an XML declaration or of an "
          "HTML meta tag; without one, Windows-1252, but UTF-8 for JSON and after a UTF-8 byte-order mark "
          "(US-ASCII reads as UTF-8). NUL characters become spaces. Null, with `LastMethodSuccess` "
          "false, when the body holds bytes that its charset cannot read.")
      .property("BodyQP", &C::get_BodyQP)
      .doc("The body in quoted-printable encoding.")
      .property("FullMime", &C::get_FullMime)
      .doc(
          "The header fields, an empty line and `BodyStr`; null, with `LastMethodSuccess` false, when "
          "`BodyStr` is.")
      .status("GetBodyBd", &C::GetBodyBd, {"binData"})
      .doc("Replaces the bytes of `binData` with the body. Always true.")
      .status("GetBodySb", &C::GetBodySb, {"sb"})
      .doc(
          "Adds `BodyStr` to the end of `sb`. False, with `sb` as it was, when the body holds bytes that its "
          "charset cannot read; the log names the charset.")
      .status("SaveBodyBinary", &C::SaveBodyBinary, {"path"})
      .doc("Writes the body to the file at `path`, which it replaces; false when that fails.")
      .status("SaveBodyText", &C::SaveBodyText, {"crlf", "path"})
      .doc(
          "`SaveBodyBinary` with every line ending changed to CRLF when `crlf` is true, else to LF. The "
          "bytes "
          "are not decoded.")
      .text("UrlEncParamValue", &C::UrlEncParamValue, {"encodedParamString", "paramName"})
      .doc(
          "The value of the parameter `paramName` in a percent-encoded text such as \"a=1&b=x%20y\", "
          "decoded; null when it has none. It does not look at the response.");
}

// The index counts cookies, from 0 to `NumCookies` - 1, and not header fields. Null from
// `GetCookieValue` may mean an empty value, so the end of a loop is found by `NumCookies` and not
// by null.
void addCookies(ClassBuilder<C>& response) {
  response.topic("Cookies")
      .property("NumCookies", &C::get_NumCookies)
      .doc("How many cookies the Set-Cookie and Set-Cookie2 fields set.")
      .text("GetCookieName", &C::GetCookieName, {"index"})
      .doc("The name of the cookie at `index`, from 0; null when there is none there or it has no name.")
      .text("GetCookieValue", &C::GetCookieValue, {"index"})
      .doc("The value of the cookie at `index`; null when there is none there or its value is empty.")
      .text("GetCookieDomain", &C::GetCookieDomain, {"index"})
      .doc(
          "The domain of the cookie at `index`; for one that names none, \".\" and the base domain of the "
          "host, such as \".example.com\". Null when there is none there.")
      .text("GetCookiePath", &C::GetCookiePath, {"index"})
      .doc("The path of the cookie at `index`, empty when it names none; null when there is none there.")
      .text("GetCookieExpiresStr", &C::GetCookieExpiresStr, {"index"})
      .doc(
          "When the cookie at `index` expires, as the server wrote it; empty for a cookie of the session, "
          "null when there is none there.");
}

}  // namespace

void defineHttpResponse(Module& module) {
  // The builder needs a name because the four functions below take it by non-const reference,
  // which a temporary cannot bind to.
  auto response = module.plainClass<C>("HttpResponse");
  response.doc(
      "The status, header fields, body and cookies of one HTTP response, as an `Http` method returns it. It "
      "never changes.");
  response.logProperties();
  addStatus(response);
  addHeader(response);
  addBody(response);
  addCookies(response);
  response.loadTaskResult();
}

}  // namespace quorvan::js
