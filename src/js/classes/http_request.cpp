#include "basics/cls_bin_data.h"
#include "basics/cls_string_builder.h"
#include "js/frame/module.h"
#include "net/http/cls_http_request.h"

namespace quorvan::js {

void defineHttpRequest(Module& module) {
  using C = ClsHttpRequest;
  module.plainClass<C>("HttpRequest")
      .logProperties()
      .property("Boundary", &C::get_Boundary, &C::put_Boundary)
      .property("Charset", &C::get_Charset, &C::put_Charset)
      .property("ContentType", &C::get_ContentType, &C::put_ContentType)
      .property("EntireHeader", &C::get_EntireHeader, &C::put_EntireHeader)
      .property("HttpVerb", &C::get_HttpVerb, &C::put_HttpVerb)
      .property("HttpVersion", &C::get_HttpVersion, &C::put_HttpVersion)
      .property("NumHeaderFields", &C::get_NumHeaderFields)
      .property("NumParams", &C::get_NumParams)
      .property("Path", &C::get_Path, &C::put_Path)
      .property("SendCharset", &C::get_SendCharset, &C::put_SendCharset)
      .status("AddBdForUpload", &C::AddBdForUpload, {"name", "filename", "bd", "contentType"})
      .status("AddBytesForUpload", &C::AddBytesForUpload, {"name", "filename", "data"})
      .status("AddBytesForUpload2", &C::AddBytesForUpload2, {"name", "filename", "data", "contentType"})
      .status("AddFileForUpload", &C::AddFileForUpload, {"name", "path"})
      .status("AddFileForUpload2", &C::AddFileForUpload2, {"name", "path", "contentType"})
      .none("AddHeader", &C::AddHeader, {"name", "value"})
      .status("AddMwsSignature", &C::AddMwsSignature, {"domain", "secretKey"})
      .none("AddParam", &C::AddParam, {"name", "value"})
      .status("AddStringForUpload", &C::AddStringForUpload, {"name", "filename", "text", "charset"})
      .status("AddStringForUpload2", &C::AddStringForUpload2,
              {"name", "filename", "text", "charset", "contentType"})
      .status("AddSubHeader", &C::AddSubHeader, {"index", "name", "value"})
      .status("GenerateRequestFile", &C::GenerateRequestFile, {"path"})
      .text("GenerateRequestText", &C::GenerateRequestText)
      .text("GetHeaderField", &C::GetHeaderField, {"name"})
      .text("GetHeaderName", &C::GetHeaderName, {"index"})
      .text("GetHeaderValue", &C::GetHeaderValue, {"index"})
      .text("GetParam", &C::GetParam, {"name"})
      .text("GetParamName", &C::GetParamName, {"index"})
      .text("GetParamValue", &C::GetParamValue, {"index"})
      .text("GetUrlEncodedParams", &C::GetUrlEncodedParams)
      .status("LoadBodyFromBd", &C::LoadBodyFromBd, {"bd"})
      .status("LoadBodyFromBytes", &C::LoadBodyFromBytes, {"data"})
      .status("LoadBodyFromFile", &C::LoadBodyFromFile, {"path"})
      .status("LoadBodyFromSb", &C::LoadBodyFromSb, {"sb", "charset"})
      .status("LoadBodyFromString", &C::LoadBodyFromString, {"text", "charset"})
      .none("RemoveAllParams", &C::RemoveAllParams)
      .none("RemoveHeader", &C::RemoveHeader, {"name"})
      .none("RemoveParam", &C::RemoveParam, {"name"})
      .none("SetFromUrl", &C::SetFromUrl, {"url"})
      .status("StreamBodyFromFile", &C::StreamBodyFromFile, {"path"})
      .status("StreamChunkFromFile", &C::StreamChunkFromFile, {"path", "offset", "numBytes"});
}

}  // namespace quorvan::js
