#pragma once

#include "basics/stream_text.h"
#include "files/stream/stream_pipe.h"
#include "runtime/cls_base.h"
#include "runtime/partial.h"

namespace quorvan {

class ClsBinData;
class ClsStringBuilder;
class StreamCall;

// The script's `Stream`: a StreamPipe with text and encodings. One thread may read while another writes.
class ClsStream final : public ClsBase {
public:
  // For engines: see files/stream/stream_adapters.h.
  StreamPipe& pipe() { return m_pipe; }

  bool managesOwnLock() const override { return true; }
  void put_VerboseLogging(bool verbose) override;
  void put_DebugLogFilePath(const XString& path) override;

  static bool get_CanRead() { return true; }
  static bool get_CanWrite() { return true; }
  bool get_DataAvailable() const { return m_pipe.isDataAvailable(); }
  bool get_EndOfStream() const { return m_pipe.isEndOfStream(); }
  bool get_IsWriteClosed() const { return m_pipe.isWriteClosed(); }
  int64_t get_NumReceived() const { return m_pipe.numReceived; }
  int64_t get_NumSent() const { return m_pipe.numSent; }
  int get_ReadFailReason() const { return static_cast<int>(m_pipe.readFailure.load()); }
  int get_WriteFailReason() const { return static_cast<int>(m_pipe.writeFailure.load()); }

  int get_DefaultChunkSize() const { return static_cast<int>(m_pipe.chunkSize); }
  void put_DefaultChunkSize(int size) { m_pipe.chunkSize = size; }
  int get_ReadTimeoutMs() const { return static_cast<int>(m_pipe.readTimeoutMs); }
  void put_ReadTimeoutMs(int milliseconds) { m_pipe.readTimeoutMs = milliseconds; }

  // Only kept: no write waits for it.
  int get_WriteTimeoutMs() const { return m_writeTimeoutMs; }
  void put_WriteTimeoutMs(int milliseconds) { m_writeTimeoutMs = milliseconds; }

  int64_t get_Length() { return m_pipe.getStreamLength(); }
  void put_Length(int64_t length);
  int get_Length32();
  void put_Length32(int length) { put_Length(length); }

  XString get_SinkFile() const { return m_pipe.settings().sinkFile; }
  void put_SinkFile(const XString& path);
  bool get_SinkFileAppend() const { return m_pipe.settings().sinkFileAppend; }
  void put_SinkFileAppend(bool append);
  XString get_SourceFile() const { return m_pipe.settings().source.path; }
  void put_SourceFile(const XString& path);
  int get_SourceFilePart() const { return m_pipe.settings().source.part; }
  void put_SourceFilePart(int part);
  int get_SourceFilePartSize() const { return m_pipe.settings().source.partSize; }
  void put_SourceFilePartSize(int size);

  bool get_StringBom() const { return m_writesBom; }
  void put_StringBom(bool writesBom) { m_writesBom = writesBom; }
  XString get_StringCharset() const { return m_text.charset(); }
  // What the decoding holds of a character or shift that a text read stopped inside goes back to be read
  // in the new charset.
  void put_StringCharset(const XString& name) {
    giveBackHeldBytes();
    m_text.setCharset(name);
  }

  bool SetSinkStream(ClsStream& other);
  bool SetSourceStream(ClsStream& other);
  bool SetSourceBytes(ByteView bytes);
  bool SetSourceString(const XString& text, const XString& charset);
  void Reset();
  bool RunStream(ProgressEvent* events);

  // Reading: cls_stream_read.cpp

  bool ReadBd(ClsBinData& appendTo, ProgressEvent* events);
  std::optional<DataBuffer> ReadBytes(ProgressEvent* events);
  std::optional<XString> ReadBytesENC(const XString& encoding, ProgressEvent* events);
  bool ReadSb(ClsStringBuilder& appendTo, ProgressEvent* events);
  std::optional<XString> ReadString(ProgressEvent* events);

  // When the bytes do not all come, the first fails with those that did; the second leaves them in the
  // stream.
  Partial<DataBuffer> ReadNBytes(int count, ProgressEvent* events);
  std::optional<XString> ReadNBytesENC(int count, const XString& encoding, ProgressEvent* events);

  // The text includes the match. A last piece without one is returned too.
  std::optional<XString> ReadToCRLF(ProgressEvent* events);
  std::optional<XString> ReadUntilMatch(const XString& match, ProgressEvent* events);

  // Writing: cls_stream_write.cpp

  bool WriteBd(const ClsBinData& data, ProgressEvent* events);
  bool WriteByte(int value, ProgressEvent* events);
  bool WriteBytes(ByteView bytes, ProgressEvent* events);
  bool WriteBytesENC(const XString& encoded, const XString& encoding, ProgressEvent* events);
  bool WriteSb(const ClsStringBuilder& text, ProgressEvent* events);
  bool WriteString(const XString& text, ProgressEvent* events);
  bool WriteClose();

private:
  friend class StreamCall;

  bool pump(StreamCall& call);
  bool readChunk(DataBuffer& appendTo, StreamCall& call);
  Partial<DataBuffer> readCount(int count, StreamCall& call);
  bool passCutRest(StreamCall& call);
  void giveBackHeldBytes();
  std::optional<XString> readText(StreamCall& call);
  std::optional<XString> readTextUntil(ByteView match, StreamCall& call);
  std::optional<XString> readShiftedTextUntil(ByteView match, StreamCall& call);
  std::optional<std::optional<XString>> failsAtHeldFront(ByteView match, StreamCall& call);
  bool writeBytes(std::string_view method, ByteView bytes, ProgressEvent* events);
  bool writeText(std::string_view method, std::string_view text, ProgressEvent* events);

  StreamPipe m_pipe;
  StreamText m_text;
  std::atomic<bool> m_writesBom = false;
  std::atomic<int> m_writeTimeoutMs = StreamPipe::defaultWaitMs;

  _qvLogger m_readLog;
  _qvLogger m_writeLog;
  _qvLogger m_pumpLog;
  std::atomic<int> m_openCalls = 0;
};

}  // namespace quorvan
