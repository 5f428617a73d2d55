#include "basics/cls_bin_data.h"
#include "basics/cls_stream.h"
#include "basics/cls_string_builder.h"
#include "js/frame/module.h"

namespace quorvan::js {

void defineStream(Module& module) {
  using C = ClsStream;
  module.eventClass<C>("Stream")
      .logProperties()
      .abortCurrent()
      .loadTaskCaller()
      .property("CanRead", &C::get_CanRead)
      .property("CanWrite", &C::get_CanWrite)
      .property("DataAvailable", &C::get_DataAvailable)
      .property("DefaultChunkSize", &C::get_DefaultChunkSize, &C::put_DefaultChunkSize)
      .property("EndOfStream", &C::get_EndOfStream)
      .property("IsWriteClosed", &C::get_IsWriteClosed)
      .property("Length", &C::get_Length, &C::put_Length)
      .property("Length32", &C::get_Length32, &C::put_Length32)
      .property("NumReceived", &C::get_NumReceived)
      .property("NumSent", &C::get_NumSent)
      .property("ReadFailReason", &C::get_ReadFailReason)
      .property("ReadTimeoutMs", &C::get_ReadTimeoutMs, &C::put_ReadTimeoutMs)
      .property("SinkFile", &C::get_SinkFile, &C::put_SinkFile)
      .property("SinkFileAppend", &C::get_SinkFileAppend, &C::put_SinkFileAppend)
      .property("SourceFile", &C::get_SourceFile, &C::put_SourceFile)
      .property("SourceFilePart", &C::get_SourceFilePart, &C::put_SourceFilePart)
      .property("SourceFilePartSize", &C::get_SourceFilePartSize, &C::put_SourceFilePartSize)
      .property("StringBom", &C::get_StringBom, &C::put_StringBom)
      .property("StringCharset", &C::get_StringCharset, &C::put_StringCharset)
      .property("WriteFailReason", &C::get_WriteFailReason)
      .property("WriteTimeoutMs", &C::get_WriteTimeoutMs, &C::put_WriteTimeoutMs)
      .status("ReadBd", &C::ReadBd, {"binData"}, withAsync)
      .bytes("ReadBytes", &C::ReadBytes, {}, withAsync)
      .text("ReadBytesENC", &C::ReadBytesENC, {"encoding"}, withAsync)
      .bytes("ReadNBytes", &C::ReadNBytes, {"numBytes"}, withAsync)
      .text("ReadNBytesENC", &C::ReadNBytesENC, {"numBytes", "encoding"}, withAsync)
      .status("ReadSb", &C::ReadSb, {"builder"}, withAsync)
      .text("ReadString", &C::ReadString, {}, withAsync)
      .text("ReadToCRLF", &C::ReadToCRLF, {}, withAsync)
      .text("ReadUntilMatch", &C::ReadUntilMatch, {"match"}, withAsync)
      .none("Reset", &C::Reset)
      .status("RunStream", &C::RunStream, {}, withAsync)
      .status("SetSinkStream", &C::SetSinkStream, {"stream"})
      .status("SetSourceBytes", &C::SetSourceBytes, {"bytes"})
      .status("SetSourceStream", &C::SetSourceStream, {"stream"})
      .status("SetSourceString", &C::SetSourceString, {"text", "charset"})
      .status("WriteBd", &C::WriteBd, {"binData"}, withAsync)
      .status("WriteByte", &C::WriteByte, {"value"}, withAsync)
      .status("WriteBytes", &C::WriteBytes, {"bytes"}, withAsync)
      .status("WriteBytesENC", &C::WriteBytesENC, {"encoded", "encoding"}, withAsync)
      .status("WriteClose", &C::WriteClose)
      .status("WriteSb", &C::WriteSb, {"builder"}, withAsync)
      .status("WriteString", &C::WriteString, {"text"}, withAsync);
}

}  // namespace quorvan::js
