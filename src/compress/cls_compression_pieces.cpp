// Begin, More and End.
#include "compress/cls_compression.h"

#include "core/utf8.h"
#include "text/strings/text_bytes.h"

namespace quorvan {

bool ClsCompression::begin(Direction direction, LogBase& log) {
  m_coder = QuorvanCompress::begin(m_algorithm, direction, log);
  m_direction = direction;
  m_pieces = {};
  m_converter.reset();
  m_isFirstPiece = true;
  return m_coder != nullptr;
}

// In the words of each codec where it has them.
std::string_view ClsCompression::notBegun(Direction direction) const {
  using enum QuorvanCompress::Algorithm;
  const bool compresses = direction == Direction::Compress;
  if (m_algorithm == Deflate || m_algorithm == Zlib)
    return compresses ? "Deflate not initialized." : "Inflator not initialized.";
  if (m_algorithm == Bzip2 && compresses) return "Bzip2 compression stream not initialized.";
  return "No such operation has been begun.";
}

// The last piece ends the operation, and so does a failure of the coder.
ClsCompression::Bytes ClsCompression::more(CodecCall& call, Direction direction, bool isLast) {
  if (!m_coder || m_direction != direction) return call.log().fail(notBegun(direction));
  if (!call.source()) return std::nullopt;

  // Held here meanwhile, because a callback may call this object again.
  std::unique_ptr<Coder> coder = std::move(m_coder);
  Bytes bytes = call.toMemory([&](_qvDataSource& source, _qvOutput& output, _qvIoParams& io, LogBase& log) {
    const auto write = [&](ByteView chunk) { return coder->write(chunk, output, io, log); };
    return source.forEachChunk(write, io, log) && (!isLast || coder->finish(output, io, log));
  });

  using enum QuorvanCompress::Algorithm;
  const bool deflates = direction == Direction::Compress && (m_algorithm == Deflate || m_algorithm == Zlib);
  if (!bytes && deflates && call.io().isAborted(call.log())) {
    call.log().logInfo(isLast           ? "Deflate aborted by application (3)"
                       : m_isFirstPiece ? "Deflate aborted by application (1)"
                                        : "Deflate aborted by application (2)");
  }
  m_isFirstPiece = false;

  if (bytes && !isLast) m_coder = std::move(coder);
  return bytes;
}

ClsCompression::Bytes ClsCompression::end(CodecCall& call, Direction direction) {
  call.fromOwned(m_pieces.decode({}, /*isLast=*/true, m_encoding, call.log()));
  return more(call, direction, /*isLast=*/true);
}

CodecCall& ClsCompression::fromEncodedPiece(CodecCall& call, std::string_view text) {
  return call.fromOwned(m_pieces.decode(text, /*isLast=*/false, m_encoding, call.log()));
}

ClsCompression::Text ClsCompression::encodedPiece(const Bytes& bytes) {
  if (!bytes) return std::nullopt;
  return m_pieces.encode(*bytes, /*isLast=*/!m_coder, m_encoding);
}

// Verifying makes the converter hold back a partial character even where it would only copy. Bytes that are
// not text in the charset, a character cut at the end included, end the operation.
ClsCompression::Text ClsCompression::textPiece(const Bytes& bytes, LogBase& log) {
  if (!bytes) return std::nullopt;
  if (refusesUnknownCharset(m_unknownCharset, log)) {
    m_coder.reset();
    return std::nullopt;
  }

  if (!m_converter) {
    const int codePage = _qvCharset{charsetForReading()}.getCodePage();
    m_converter = StreamConverter{codePage, codepage::kUtf8, {}, StreamConverter::Mode::Verify};
  }

  DataBuffer utf8;
  m_converter->convert(*bytes, utf8);
  if (!m_coder) m_converter->finish(utf8);
  // The converter passes encoded surrogates through from UTF-8, which the text of no charset holds.
  if (m_converter->isSupported() && !m_converter->hadInvalidInput() && isUtf8Text(utf8.text()))
    return utf8.text();

  log.logError("The bytes are not all text in the charset.");
  log.logData("Charset", m_charset.getName());
  m_coder.reset();
  m_converter.reset();
  return std::nullopt;
}

ClsCompression::Bytes ClsCompression::BeginCompressBytes(ByteView data, ProgressEvent* events) {
  CodecCall call{*this, "BeginCompressBytes", events};
  if (!begin(Direction::Compress, call.log())) return call.fail();
  return call.finish(more(call.fromBytes(data), Direction::Compress));
}

ClsCompression::Text ClsCompression::BeginCompressBytesENC(ByteView data, ProgressEvent* events) {
  CodecCall call{*this, "BeginCompressBytesENC", events};
  if (!begin(Direction::Compress, call.log())) return call.fail();
  return call.finish(encodedPiece(more(call.fromBytes(data), Direction::Compress)));
}

ClsCompression::Bytes ClsCompression::BeginCompressString(const XString& text, ProgressEvent* events) {
  CodecCall call{*this, "BeginCompressString", events};
  if (!begin(Direction::Compress, call.log())) return call.fail();
  return call.finish(more(fromText(call, text), Direction::Compress));
}

ClsCompression::Text ClsCompression::BeginCompressStringENC(const XString& text, ProgressEvent* events) {
  CodecCall call{*this, "BeginCompressStringENC", events};
  if (!begin(Direction::Compress, call.log())) return call.fail();
  return call.finish(encodedPiece(more(fromText(call, text), Direction::Compress)));
}

ClsCompression::Bytes ClsCompression::MoreCompressBytes(ByteView data, ProgressEvent* events) {
  CodecCall call{*this, "MoreCompressBytes", events};
  return call.finish(more(call.fromBytes(data), Direction::Compress));
}

ClsCompression::Text ClsCompression::MoreCompressBytesENC(ByteView data, ProgressEvent* events) {
  CodecCall call{*this, "MoreCompressBytesENC", events};
  return call.finish(encodedPiece(more(call.fromBytes(data), Direction::Compress)));
}

ClsCompression::Bytes ClsCompression::MoreCompressString(const XString& text, ProgressEvent* events) {
  CodecCall call{*this, "MoreCompressString", events};
  return call.finish(more(fromText(call, text, /*isStart=*/false), Direction::Compress));
}

ClsCompression::Text ClsCompression::MoreCompressStringENC(const XString& text, ProgressEvent* events) {
  CodecCall call{*this, "MoreCompressStringENC", events};
  return call.finish(encodedPiece(more(fromText(call, text, /*isStart=*/false), Direction::Compress)));
}

ClsCompression::Bytes ClsCompression::EndCompressBytes(ProgressEvent* events) {
  CodecCall call{*this, "EndCompressBytes", events};
  return call.finish(end(call, Direction::Compress));
}

ClsCompression::Text ClsCompression::EndCompressBytesENC(ProgressEvent* events) {
  CodecCall call{*this, "EndCompressBytesENC", events};
  return call.finish(encodedPiece(end(call, Direction::Compress)));
}

ClsCompression::Bytes ClsCompression::EndCompressString(ProgressEvent* events) {
  CodecCall call{*this, "EndCompressString", events};
  return call.finish(end(call, Direction::Compress));
}

ClsCompression::Text ClsCompression::EndCompressStringENC(ProgressEvent* events) {
  CodecCall call{*this, "EndCompressStringENC", events};
  return call.finish(encodedPiece(end(call, Direction::Compress)));
}

ClsCompression::Bytes ClsCompression::BeginDecompressBytes(ByteView data, ProgressEvent* events) {
  CodecCall call{*this, "BeginDecompressBytes", events};
  if (!begin(Direction::Decompress, call.log())) return call.fail();
  return call.finish(more(call.fromBytes(data), Direction::Decompress));
}

ClsCompression::Bytes ClsCompression::BeginDecompressBytesENC(const XString& encodedData,
                                                              ProgressEvent* events) {
  CodecCall call{*this, "BeginDecompressBytesENC", events};
  if (!begin(Direction::Decompress, call.log())) return call.fail();
  return call.finish(more(fromEncodedPiece(call, encodedData), Direction::Decompress));
}

ClsCompression::Text ClsCompression::BeginDecompressString(ByteView data, ProgressEvent* events) {
  CodecCall call{*this, "BeginDecompressString", events};
  if (!begin(Direction::Decompress, call.log())) return call.fail();
  return call.finish(textPiece(more(call.fromBytes(data), Direction::Decompress), call.log()));
}

ClsCompression::Text ClsCompression::BeginDecompressStringENC(const XString& encodedData,
                                                              ProgressEvent* events) {
  CodecCall call{*this, "BeginDecompressStringENC", events};
  if (!begin(Direction::Decompress, call.log())) return call.fail();
  return call.finish(textPiece(more(fromEncodedPiece(call, encodedData), Direction::Decompress), call.log()));
}

ClsCompression::Bytes ClsCompression::MoreDecompressBytes(ByteView data, ProgressEvent* events) {
  CodecCall call{*this, "MoreDecompressBytes", events};
  return call.finish(more(call.fromBytes(data), Direction::Decompress));
}

ClsCompression::Bytes ClsCompression::MoreDecompressBytesENC(const XString& encodedData,
                                                             ProgressEvent* events) {
  CodecCall call{*this, "MoreDecompressBytesENC", events};
  return call.finish(more(fromEncodedPiece(call, encodedData), Direction::Decompress));
}

ClsCompression::Text ClsCompression::MoreDecompressString(ByteView data, ProgressEvent* events) {
  CodecCall call{*this, "MoreDecompressString", events};
  return call.finish(textPiece(more(call.fromBytes(data), Direction::Decompress), call.log()));
}

ClsCompression::Text ClsCompression::MoreDecompressStringENC(const XString& encodedData,
                                                             ProgressEvent* events) {
  CodecCall call{*this, "MoreDecompressStringENC", events};
  return call.finish(textPiece(more(fromEncodedPiece(call, encodedData), Direction::Decompress), call.log()));
}

ClsCompression::Bytes ClsCompression::EndDecompressBytes(ProgressEvent* events) {
  CodecCall call{*this, "EndDecompressBytes", events};
  return call.finish(end(call, Direction::Decompress));
}

ClsCompression::Bytes ClsCompression::EndDecompressBytesENC(ProgressEvent* events) {
  CodecCall call{*this, "EndDecompressBytesENC", events};
  return call.finish(end(call, Direction::Decompress));
}

ClsCompression::Text ClsCompression::EndDecompressString(ProgressEvent* events) {
  CodecCall call{*this, "EndDecompressString", events};
  return call.finish(textPiece(end(call, Direction::Decompress), call.log()));
}

ClsCompression::Text ClsCompression::EndDecompressStringENC(ProgressEvent* events) {
  CodecCall call{*this, "EndDecompressStringENC", events};
  return call.finish(textPiece(end(call, Direction::Decompress), call.log()));
}

}  // namespace quorvan
