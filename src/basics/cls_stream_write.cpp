#include "basics/cls_bin_data.h"
#include "basics/cls_stream.h"
#include "basics/cls_string_builder.h"
#include "basics/stream_call.h"
#include "text/codecs/cls_encode.h"
#include "text/strings/text_bytes.h"

namespace quorvan {

bool ClsStream::WriteBd(const ClsBinData& data, ProgressEvent* events) {
  return writeBytes("WriteBd", data.data(), events);
}

bool ClsStream::WriteByte(int value, ProgressEvent* events) {
  const uint8_t byte[] = {static_cast<uint8_t>(value)};
  return writeBytes("WriteByte", byte, events);
}

bool ClsStream::WriteBytes(ByteView bytes, ProgressEvent* events) {
  return writeBytes("WriteBytes", bytes, events);
}

bool ClsStream::WriteBytesENC(const XString& encoded, const XString& encoding, ProgressEvent* events) {
  StreamCall call{*this, m_writeLog, "WriteBytesENC", events};
  const std::optional<DataBuffer> bytes = _clsEncode{encoding}.decode(encoded, call.log());
  if (!bytes) return call.finish<bool>(call.log().fail("Decoding failed.", "encoding", encoding.view()));

  return call.finish(m_pipe.writeIntoStream(*bytes, call, call.log()));
}

bool ClsStream::WriteSb(const ClsStringBuilder& text, ProgressEvent* events) {
  return writeText("WriteSb", text.view(), events);
}

bool ClsStream::WriteString(const XString& text, ProgressEvent* events) {
  return writeText("WriteString", text, events);
}

bool ClsStream::WriteClose() {
  StreamCall call{*this, m_writeLog, "WriteClose", nullptr};
  return m_pipe.closeWriting(call.log());
}

bool ClsStream::writeBytes(std::string_view method, ByteView bytes, ProgressEvent* events) {
  StreamCall call{*this, m_writeLog, method, events};
  return call.finish(m_pipe.writeIntoStream(bytes, call, call.log()));
}

bool ClsStream::writeText(std::string_view method, std::string_view text, ProgressEvent* events) {
  StreamCall call{*this, m_writeLog, method, events};
  DataBuffer bytes;
  if (!appendTextAsBytes(text, m_text.codePage(), bytes, m_writesBom)) {
    return call.finish<bool>(
        call.log().fail("Failed to convert to StringCharset", "StringCharset", m_text.charset().view()));
  }
  return call.finish(m_pipe.writeIntoStream(bytes, call, call.log()));
}

}  // namespace quorvan
