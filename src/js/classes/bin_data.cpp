#include "basics/cls_bin_data.h"
#include "basics/cls_string_builder.h"
#include "js/frame/module.h"

namespace quorvan::js {

void defineBinData(Module& module) {
  using C = ClsBinData;
  module.plainClass<C>("BinData")
      .lastMethodSuccess()
      .property("NumBytes", &C::get_NumBytes)
      .status("AppendBd", &C::AppendBd, {"other"})
      .status("AppendBinary", &C::AppendBinary, {"bytes"})
      .status("AppendBom", &C::AppendBom, {"charset"})
      .status("AppendByte", &C::AppendByte, {"value"})
      .status("AppendEncoded", &C::AppendEncoded, {"encoded", "encoding"})
      .status("AppendEncodedSb", &C::AppendEncodedSb, {"sb", "encoding"})
      .status("AppendInt2", &C::AppendInt2, {"value", "littleEndian"})
      .status("AppendInt4", &C::AppendInt4, {"value", "littleEndian"})
      .status("AppendPadded", &C::AppendPadded, {"text", "charset", "padWithSpace", "fieldLen"})
      .status("AppendSb", &C::AppendSb, {"sb", "charset"})
      .status("AppendString", &C::AppendString, {"text", "charset"})
      .status("Clear", &C::Clear)
      .test("ContentsEqual", &C::ContentsEqual, {"other"})
      .count("FindString", &C::FindString, {"text", "startIndex", "charset"})
      .bytes("GetBinary", &C::GetBinary)
      .bytes("GetBinaryChunk", &C::GetBinaryChunk, {"offset", "numBytes"})
      .text("GetEncoded", &C::GetEncoded, {"encoding"})
      .text("GetEncodedChunk", &C::GetEncodedChunk, {"offset", "numBytes", "encoding"})
      .status("GetEncodedSb", &C::GetEncodedSb, {"encoding", "sb"})
      .text("GetString", &C::GetString, {"charset"})
      .text("GetTextChunk", &C::GetTextChunk, {"startIndex", "numBytes", "charset"})
      .status("LoadBinary", &C::LoadBinary, {"bytes"})
      .status("LoadEncoded", &C::LoadEncoded, {"encoded", "encoding"})
      .status("LoadFile", &C::LoadFile, {"path"})
      .test("RemoveChunk", &C::RemoveChunk, {"offset", "numBytes"})
      .status("SecureClear", &C::SecureClear)
      .status("WriteFile", &C::WriteFile, {"path"});
}

}  // namespace quorvan::js
