#pragma once

#include "compress/codec_call.h"
#include "compress/deflate/deflate.h"
#include "files/time/sys_time.h"

namespace quorvan {

class ClsBinData;
class ClsDateTime;

// The file name or comment of a header, as set or as last read.
struct GzipHeaderText {
  XString text;
  // The bytes of a read header that are text neither in UTF-8 nor in Windows-1252: the property reads null,
  // and a later compression writes them as they came.
  std::optional<std::string> unreadBytes;
  // The bytes of a read header's text, in UTF-8 or Windows-1252 as they came, which a later compression
  // writes again.
  std::optional<std::string> readBytes;
  // Where Windows-1252 lacks a character, written in UTF-8, as gzip writes a file's own name: so for a local
  // path; a text that the caller set is written in Windows-1252 or not at all.
  bool mayBeUtf8 = false;
};

// `Gzip`: gzip data between files, memory and text. The properties are those of a member's header, and carry
// over from call to call: compressing writes them, and uncompressing replaces them.
class ClsGzip final : public ClsBase {
public:
  using Bytes = std::optional<DataBuffer>;
  using Text = std::optional<XString>;

  std::optional<XString> get_Comment() const;
  void put_Comment(const XString& comment);
  int get_CompressionLevel() const;
  void put_CompressionLevel(int level);
  DataBuffer get_ExtraData() const;
  void put_ExtraData(ByteView data);
  std::optional<XString> get_Filename() const;
  void put_Filename(const XString& name);
  XString get_LastModStr() const;
  void put_LastModStr(const XString& date);
  bool get_UseCurrentDate() const;
  void put_UseCurrentDate(bool use);

  bool CompressBd(ClsBinData& binData, ProgressEvent* events);
  bool CompressFile(const XString& inPath, const XString& outPath, ProgressEvent* events);
  bool CompressFile2(const XString& inPath, const XString& storedName, const XString& outPath,
                     ProgressEvent* events);
  Bytes CompressFileToMem(const XString& inPath, ProgressEvent* events);
  Bytes CompressMemory(ByteView data, ProgressEvent* events);
  bool CompressMemToFile(ByteView data, const XString& outPath, ProgressEvent* events);
  Bytes CompressString(const XString& text, const XString& charset, ProgressEvent* events);
  bool CompressStringToFile(const XString& text, const XString& charset, const XString& outPath,
                            ProgressEvent* events);

  bool UncompressBd(ClsBinData& binData, ProgressEvent* events);
  bool UncompressFile(const XString& inPath, const XString& outPath, ProgressEvent* events);
  Bytes UncompressFileToMem(const XString& inPath, ProgressEvent* events);
  Text UncompressFileToString(const XString& inPath, const XString& charset, ProgressEvent* events);
  Bytes UncompressMemory(ByteView data, ProgressEvent* events);
  bool UncompressMemToFile(ByteView data, const XString& outPath, ProgressEvent* events);
  Text UncompressString(ByteView data, const XString& charset, ProgressEvent* events);
  bool ExamineFile(const XString& path);
  bool ExamineMemory(ByteView data);
  // Defined in archive/.
  bool UnTarGz(const XString& inPath, const XString& untarRoot, bool noAbsolute, ProgressEvent* events);

  Ref<ClsDateTime> GetDt();
  bool SetDt(const ClsDateTime& dateTime);
  Bytes ReadFile(const XString& path);
  bool WriteFile(const XString& path, ByteView data);

  Text CompressStringENC(const XString& text, const XString& charset, const XString& encoding);
  Text UncompressStringENC(const XString& encodedData, const XString& charset, const XString& encoding);
  Text DeflateStringENC(const XString& text, const XString& charset, const XString& encoding);
  Text InflateStringENC(const XString& encodedData, const XString& charset, const XString& encoding);
  Text Encode(ByteView data, const XString& encoding);
  Bytes Decode(const XString& encodedData, const XString& encoding);
  Text XfdlToXml(const XString& xfdl);

private:
  Codec compressor() const;
  CodecCall& fromFileNamed(CodecCall& call, const XString& path, const XString& storedName, bool isPath);
  QuorvanSysTime localLastModified() const;
  void setLastModified(QuorvanFileTime time);

  Codec uncompressor();
  bool uncompressToFile(CodecCall& call, std::string path);
  bool examine(CodecCall& call);
  // A name or comment that cannot be read as text costs no data: it is logged, and its property reads null.
  // True; false is left for a header that cannot be taken at all.
  [[nodiscard]] bool takeHeader(const std::optional<GzipHeader>& header, bool succeeded, LogBase& log);
  std::string nameOutput(LogBase& log, bool& fromHeader);

  GzipHeaderText m_comment;
  GzipHeaderText m_filename;
  DataBuffer m_extraData;
  QuorvanFileTime m_lastModified;
  bool m_writesLastModified = false;
  bool m_useCurrentDate = false;
  int m_level = Deflater::defaultLevel;
  std::string m_sourcePath;  // The last gzip file named, after which an output may be called.
};

}  // namespace quorvan
