#pragma once

#include "compress/codec_call.h"
#include "compress/piecewise_encoding.h"
#include "compress/quorvan_compress.h"
#include "text/convert/charset.h"
#include "text/convert/stream_converter.h"

namespace quorvan {

class ClsBinData;
class ClsStream;
class ClsStringBuilder;

// `Compression`: an algorithm chosen by name, in one call or as Begin, any number of More, and End. In the
// ENC forms the compressed side is text in the `EncodingMode`.
class ClsCompression final : public ClsBase {
public:
  using Bytes = std::optional<DataBuffer>;
  using Text = std::optional<XString>;

  XString get_Algorithm() const;
  void put_Algorithm(const XString& name);
  XString get_Charset() const;
  void put_Charset(const XString& name);
  int get_DeflateLevel() const;
  void put_DeflateLevel(int level);
  XString get_EncodingMode() const;
  void put_EncodingMode(const XString& name);

  Bytes CompressBytes(ByteView data, ProgressEvent* events);
  Text CompressBytesENC(ByteView data, ProgressEvent* events);
  Bytes CompressString(const XString& text, ProgressEvent* events);
  Text CompressStringENC(const XString& text, ProgressEvent* events);
  bool CompressBd(ClsBinData& binData, ProgressEvent* events);
  bool CompressSb(ClsStringBuilder& sb, ClsBinData& binData, ProgressEvent* events);
  bool CompressFile(const XString& inPath, const XString& outPath, ProgressEvent* events);
  bool CompressStream(ClsStream& stream, ProgressEvent* events);

  Bytes DecompressBytes(ByteView data, ProgressEvent* events);
  Bytes DecompressBytesENC(const XString& encodedData, ProgressEvent* events);
  Text DecompressString(ByteView data, ProgressEvent* events);
  Text DecompressStringENC(const XString& encodedData, ProgressEvent* events);
  bool DecompressBd(ClsBinData& binData, ProgressEvent* events);
  bool DecompressSb(ClsBinData& binData, ClsStringBuilder& sb, ProgressEvent* events);
  bool DecompressFile(const XString& inPath, const XString& outPath, ProgressEvent* events);
  bool DecompressStream(ClsStream& stream, ProgressEvent* events);

  Bytes BeginCompressBytes(ByteView data, ProgressEvent* events);
  Text BeginCompressBytesENC(ByteView data, ProgressEvent* events);
  Bytes BeginCompressString(const XString& text, ProgressEvent* events);
  Text BeginCompressStringENC(const XString& text, ProgressEvent* events);
  Bytes MoreCompressBytes(ByteView data, ProgressEvent* events);
  Text MoreCompressBytesENC(ByteView data, ProgressEvent* events);
  Bytes MoreCompressString(const XString& text, ProgressEvent* events);
  Text MoreCompressStringENC(const XString& text, ProgressEvent* events);
  Bytes EndCompressBytes(ProgressEvent* events);
  Text EndCompressBytesENC(ProgressEvent* events);
  Bytes EndCompressString(ProgressEvent* events);
  Text EndCompressStringENC(ProgressEvent* events);

  Bytes BeginDecompressBytes(ByteView data, ProgressEvent* events);
  Bytes BeginDecompressBytesENC(const XString& encodedData, ProgressEvent* events);
  Text BeginDecompressString(ByteView data, ProgressEvent* events);
  Text BeginDecompressStringENC(const XString& encodedData, ProgressEvent* events);
  Bytes MoreDecompressBytes(ByteView data, ProgressEvent* events);
  Bytes MoreDecompressBytesENC(const XString& encodedData, ProgressEvent* events);
  Text MoreDecompressString(ByteView data, ProgressEvent* events);
  Text MoreDecompressStringENC(const XString& encodedData, ProgressEvent* events);
  Bytes EndDecompressBytes(ProgressEvent* events);
  Bytes EndDecompressBytesENC(ProgressEvent* events);
  Text EndDecompressString(ProgressEvent* events);
  Text EndDecompressStringENC(ProgressEvent* events);

private:
  using Direction = QuorvanCompress::Direction;

  Codec whole(Direction direction) const;
  bool codeStream(CodecCall& call, ClsStream& stream, Direction direction);
  CodecCall& fromText(CodecCall& call, std::string_view text, bool isStart = true) const;
  std::string_view charsetForReading();
  Text encoded(const Bytes& bytes) const;

  bool begin(Direction direction, LogBase& log);
  std::string_view notBegun(Direction direction) const;
  Bytes more(CodecCall& call, Direction direction, bool isLast = false);
  Bytes end(CodecCall& call, Direction direction);
  CodecCall& fromEncodedPiece(CodecCall& call, std::string_view text);
  Text encodedPiece(const Bytes& bytes);
  Text textPiece(const Bytes& bytes, LogBase& log);

  QuorvanCompress::Algorithm m_algorithm = QuorvanCompress::Algorithm::Ppmd;
  int m_level = Deflater::defaultLevel;
  _qvCharset m_charset{"ansi"};
  // The name last given that no converter knows, in which no text is compressed or given back.
  std::string m_unknownCharset;
  _clsEncode m_encoding;

  // The operation between Begin and End. There is none without a coder.
  std::unique_ptr<Coder> m_coder;
  Direction m_direction = Direction::Compress;
  bool m_isFirstPiece = false;  // The Begin call's.
  PiecewiseEncoding m_pieces;
  std::optional<StreamConverter> m_converter;
};

}  // namespace quorvan
