#include "basics/cls_bin_data.h"
#include "basics/cls_string_builder.h"
#include "js/frame/module.h"
#include "net/http/cls_http_response.h"

namespace quorvan::js {

void defineHttpResponse(Module& module) {
  using C = ClsHttpResponse;
  module.plainClass<C>("HttpResponse")
      .logProperties()
      .property("Body", &C::get_Body)
      .property("BodyQP", &C::get_BodyQP)
      .property("BodyStr", &C::get_BodyStr)
      .property("Charset", &C::get_Charset)
      .property("ContentLength", &C::get_ContentLength)
      .property("DateStr", &C::get_DateStr)
      .property("Domain", &C::get_Domain)
      .property("FinalRedirectUrl", &C::get_FinalRedirectUrl)
      .property("FullMime", &C::get_FullMime)
      .property("Header", &C::get_Header)
      .property("NumCookies", &C::get_NumCookies)
      .property("NumHeaderFields", &C::get_NumHeaderFields)
      .property("StatusCode", &C::get_StatusCode)
      .property("StatusLine", &C::get_StatusLine)
      .property("StatusText", &C::get_StatusText)
      .status("GetBodyBd", &C::GetBodyBd, {"binData"})
      .status("GetBodySb", &C::GetBodySb, {"sb"})
      .text("GetCookieDomain", &C::GetCookieDomain, {"index"})
      .text("GetCookieExpiresStr", &C::GetCookieExpiresStr, {"index"})
      .text("GetCookieName", &C::GetCookieName, {"index"})
      .text("GetCookiePath", &C::GetCookiePath, {"index"})
      .text("GetCookieValue", &C::GetCookieValue, {"index"})
      .text("GetHeaderField", &C::GetHeaderField, {"fieldName"})
      .text("GetHeaderFieldAttr", &C::GetHeaderFieldAttr, {"fieldName", "attrName"})
      .text("GetHeaderName", &C::GetHeaderName, {"index"})
      .text("GetHeaderValue", &C::GetHeaderValue, {"index"})
      .status("SaveBodyBinary", &C::SaveBodyBinary, {"path"})
      .status("SaveBodyText", &C::SaveBodyText, {"crlf", "path"})
      .text("UrlEncParamValue", &C::UrlEncParamValue, {"encodedParamString", "paramName"})
      .loadTaskResult();
}

}  // namespace quorvan::js
