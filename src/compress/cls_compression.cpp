#include "compress/cls_compression.h"

#include "basics/cls_bin_data.h"
#include "basics/cls_stream.h"
#include "basics/cls_string_builder.h"
#include "core/ascii.h"
#include "files/stream/stream_adapters.h"

namespace quorvan {

XString ClsCompression::get_Algorithm() const {
  CritSecExitor lock{*this};
  return QuorvanCompress::algorithmName(m_algorithm);
}

void ClsCompression::put_Algorithm(const XString& name) {
  CritSecExitor lock{*this};
  m_algorithm = QuorvanCompress::algorithmFromName(name);
}

XString ClsCompression::get_Charset() const {
  CritSecExitor lock{*this};
  return m_charset.getName();
}

void ClsCompression::put_Charset(const XString& name) {
  CritSecExitor lock{*this};
  m_unknownCharset = m_charset.setByName(name) ? "" : trimmed(name.view());
}

int ClsCompression::get_DeflateLevel() const {
  CritSecExitor lock{*this};
  return m_level;
}

void ClsCompression::put_DeflateLevel(int level) {
  CritSecExitor lock{*this};
  m_level = level >= 0 && level <= 9 ? level : Deflater::defaultLevel;
}

XString ClsCompression::get_EncodingMode() const {
  CritSecExitor lock{*this};
  return m_encoding.getEncodingModeStr();
}

void ClsCompression::put_EncodingMode(const XString& name) {
  CritSecExitor lock{*this};
  m_encoding.setEncodingMode(name);
}

Codec ClsCompression::whole(Direction direction) const {
  return [this, direction](_qvDataSource& source, _qvOutput& output, _qvIoParams& io, LogBase& log) {
    return QuorvanCompress::codeWhole(m_algorithm, direction, m_level, source, output, io, log);
  };
}

bool ClsCompression::codeStream(CodecCall& call, ClsStream& stream, Direction direction) {
  m_coder.reset();
  const auto engine = [&](_qvDataSource& source, _qvOutput& output) {
    source.setProgressMode(true);
    call.monitor()->progressReset(static_cast<int64_t>(source.getSize().value_or(0)));

    const auto coder = QuorvanCompress::begin(m_algorithm, direction, call.log());
    return coder && coder->run(source, output, call.io(), call.log());
  };
  return pumpStream(stream.pipe(), engine, call.log());
}

// A byte-order mark belongs at the start of the whole text only.
CodecCall& ClsCompression::fromText(CodecCall& call, std::string_view text, bool isStart) const {
  if (!m_unknownCharset.empty()) return call.fromText(text, m_unknownCharset);
  const bool withBom = isStart && m_charset.wantsBom(false);
  return call.fromText(text, std::string{withBom ? "bom:" : ""}.append(m_charset.getName()));
}

std::string_view ClsCompression::charsetForReading() {
  if (!m_unknownCharset.empty()) return m_unknownCharset;
  if (m_charset.getCodePage() == codepage::kNone) m_charset.setByCodePage(codepage::kUtf8);
  return m_charset.getName();
}

ClsCompression::Text ClsCompression::encoded(const Bytes& bytes) const {
  if (!bytes) return std::nullopt;
  return m_encoding.encode(*bytes);
}

ClsCompression::Bytes ClsCompression::CompressBytes(ByteView data, ProgressEvent* events) {
  CodecCall call{*this, "CompressBytes", events};
  return call.finish(call.fromBytes(data).toMemory(whole(Direction::Compress)));
}

ClsCompression::Text ClsCompression::CompressBytesENC(ByteView data, ProgressEvent* events) {
  CodecCall call{*this, "CompressBytesENC", events};
  return call.finish(encoded(call.fromBytes(data).toMemory(whole(Direction::Compress))));
}

ClsCompression::Bytes ClsCompression::CompressString(const XString& text, ProgressEvent* events) {
  CodecCall call{*this, "CompressString", events};
  return call.finish(fromText(call, text).toMemory(whole(Direction::Compress)));
}

ClsCompression::Text ClsCompression::CompressStringENC(const XString& text, ProgressEvent* events) {
  CodecCall call{*this, "CompressStringENC", events};
  return call.finish(encoded(fromText(call, text).toMemory(whole(Direction::Compress))));
}

bool ClsCompression::CompressBd(ClsBinData& binData, ProgressEvent* events) {
  CodecCall call{*this, "CompressBd", events};
  return call.finish(call.fromBytes(binData.data()).toReplace(binData.data(), whole(Direction::Compress)));
}

bool ClsCompression::CompressSb(ClsStringBuilder& sb, ClsBinData& binData, ProgressEvent* events) {
  CodecCall call{*this, "CompressSb", events};
  const Bytes bytes = fromText(call, sb.view()).toMemory(whole(Direction::Compress));
  if (bytes) binData.data().append(*bytes);
  return call.finish(bytes.has_value());
}

bool ClsCompression::CompressFile(const XString& inPath, const XString& outPath, ProgressEvent* events) {
  CodecCall call{*this, "CompressFile", events};
  return call.finish(call.fromFile(inPath).toFile(outPath, whole(Direction::Compress)));
}

bool ClsCompression::CompressStream(ClsStream& stream, ProgressEvent* events) {
  CodecCall call{*this, "CompressStream", events};
  return call.finish(codeStream(call, stream, Direction::Compress));
}

ClsCompression::Bytes ClsCompression::DecompressBytes(ByteView data, ProgressEvent* events) {
  CodecCall call{*this, "DecompressBytes", events};
  return call.finish(call.fromBytes(data).toMemory(whole(Direction::Decompress)));
}

ClsCompression::Bytes ClsCompression::DecompressBytesENC(const XString& encodedData, ProgressEvent* events) {
  CodecCall call{*this, "DecompressBytesENC", events};
  return call.finish(
      call.fromOwned(m_encoding.decode(encodedData, call.log())).toMemory(whole(Direction::Decompress)));
}

ClsCompression::Text ClsCompression::DecompressString(ByteView data, ProgressEvent* events) {
  CodecCall call{*this, "DecompressString", events};
  return call.finish(call.fromBytes(data).toText(charsetForReading(), whole(Direction::Decompress)));
}

ClsCompression::Text ClsCompression::DecompressStringENC(const XString& encodedData, ProgressEvent* events) {
  CodecCall call{*this, "DecompressStringENC", events};
  return call.finish(call.fromOwned(m_encoding.decode(encodedData, call.log()))
                         .toText(charsetForReading(), whole(Direction::Decompress)));
}

bool ClsCompression::DecompressBd(ClsBinData& binData, ProgressEvent* events) {
  CodecCall call{*this, "DecompressBd", events};
  return call.finish(call.fromBytes(binData.data()).toReplace(binData.data(), whole(Direction::Decompress)));
}

bool ClsCompression::DecompressSb(ClsBinData& binData, ClsStringBuilder& sb, ProgressEvent* events) {
  CodecCall call{*this, "DecompressSb", events};
  const Text text = call.fromBytes(binData.data()).toText(charsetForReading(), whole(Direction::Decompress));
  if (text) sb.append(*text);
  return call.finish(text.has_value());
}

bool ClsCompression::DecompressFile(const XString& inPath, const XString& outPath, ProgressEvent* events) {
  CodecCall call{*this, "DecompressFile", events};
  return call.finish(call.fromFile(inPath).toFile(outPath, whole(Direction::Decompress)));
}

bool ClsCompression::DecompressStream(ClsStream& stream, ProgressEvent* events) {
  CodecCall call{*this, "DecompressStream", events};
  return call.finish(codeStream(call, stream, Direction::Decompress));
}

}  // namespace quorvan
