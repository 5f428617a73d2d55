#include "basics/cls_charset.h"
#include "js/frame/module.h"

namespace quorvan::js {

void defineCharset(Module& module) {
  using C = ClsCharset;
  module.plainClass<C>("Charset")
      .logProperties()
      .property("AltToCharset", &C::get_AltToCharset, &C::put_AltToCharset)
      .property("ErrorAction", &C::get_ErrorAction, &C::put_ErrorAction)
      .property("FromCharset", &C::get_FromCharset, &C::put_FromCharset)
      .property("LastInputAsHex", &C::get_LastInputAsHex)
      .property("LastInputAsQP", &C::get_LastInputAsQP)
      .property("LastOutputAsHex", &C::get_LastOutputAsHex)
      .property("LastOutputAsQP", &C::get_LastOutputAsQP)
      .property("SaveLast", &C::get_SaveLast, &C::put_SaveLast)
      .property("ToCharset", &C::get_ToCharset, &C::put_ToCharset)
      .count("CharsetToCodePage", &C::CharsetToCodePage, {"charsetName"})
      .text("CodePageToCharset", &C::CodePageToCharset, {"codePage"})
      .bytes("ConvertData", &C::ConvertData, {"data"})
      .status("ConvertFile", &C::ConvertFile, {"inPath", "outPath"})
      .test("ConvertFileNoPreamble", &C::ConvertFileNoPreamble, {"inPath", "outPath"})
      .bytes("ConvertFromUnicode", &C::ConvertFromUnicode, {"text"})
      .bytes("ConvertFromUtf16", &C::ConvertFromUtf16, {"data"})
      .bytes("ConvertHtml", &C::ConvertHtml, {"data"})
      .status("ConvertHtmlFile", &C::ConvertHtmlFile, {"inPath", "outPath"})
      .text("ConvertToUnicode", &C::ConvertToUnicode, {"data"})
      .bytes("ConvertToUtf16", &C::ConvertToUtf16, {"data"})
      .text("EntityEncodeDec", &C::EntityEncodeDec, {"text"})
      .text("EntityEncodeHex", &C::EntityEncodeHex, {"text"})
      .text("GetHtmlCharset", &C::GetHtmlCharset, {"data"})
      .text("GetHtmlFileCharset", &C::GetHtmlFileCharset, {"path"})
      .text("HtmlDecodeToStr", &C::HtmlDecodeToStr, {"text"})
      .bytes("HtmlEntityDecode", &C::HtmlEntityDecode, {"data"})
      .status("HtmlEntityDecodeFile", &C::HtmlEntityDecodeFile, {"inPath", "outPath"})
      .text("LowerCase", &C::LowerCase, {"text"})
      .bytes("ReadFile", &C::ReadFile, {"path"})
      .text("ReadFileToString", &C::ReadFileToString, {"path", "charset"})
      .none("SetErrorBytes", &C::SetErrorBytes, {"bytes"})
      .none("SetErrorString", &C::SetErrorString, {"text", "charset"})
      .text("UpperCase", &C::UpperCase, {"text"})
      .text("UrlDecodeStr", &C::UrlDecodeStr, {"text"})
      .test("VerifyData", &C::VerifyData, {"charset", "data"})
      .test("VerifyFile", &C::VerifyFile, {"charset", "path"})
      .test("WriteFile", &C::WriteFile, {"path", "data"})
      .status("WriteStringToFile", &C::WriteStringToFile, {"text", "path", "charset"});
}

}  // namespace quorvan::js
