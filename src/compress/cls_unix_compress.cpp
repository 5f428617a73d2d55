/*
 * Compresses and uncompresses the LZW data of Unix compress, as in .Z files, between files, memory
 * and text. Each method opens a CodecCall, gives it a source and passes one of two codecs to the
 * target: compress, or an uncompressor made with that method's message number. Uncompressing looks
 * at the first bytes and turns to gzip when the LZW magic is absent. The methods here store
 * nothing in the object themselves.
 */
#include "compress/cls_unix_compress.h"

#include "compress/codec_call.h"
#include "compress/gzip/gzip.h"
#include "compress/lzw/lzw.h"
#include "text/convert/charset.h"

namespace quorvan {
namespace {

using QuorvanLzw::Magic;

// Writes the magic bytes in front, since uncompressor() tells LZW data by them and would try
// output without them as gzip.
bool compress(_qvDataSource& source, _qvOutput& output, _qvIoParams& io, LogBase& log) {
  return QuorvanLzw::lzwCompress(source, output, Magic::Present, io, log);
}

// Each method has its own number in the message about data that is not LZW.
constexpr std::string_view notLzwMessages[] = {
    "",
    "Invalid compressed data (1)",
    "Invalid compressed data (2)",
    "Invalid compressed data (3)",
    "Invalid compressed data (4)",
    "Invalid compressed data (5)",
    "Invalid compressed data (6)",
};

// The number indexes notLzwMessages, so callers pass 1 to 6. The captured view stays valid because
// the table lasts as long as the program.
Codec uncompressor(int messageNumber) {
  return [notLzw = notLzwMessages[messageNumber]](_qvDataSource& source, _qvOutput& output, _qvIoParams& io,
                                                  LogBase& log) {
    BufferedSource buffered{source, io, log};
    // Peeking leaves the bytes in the buffer, so whichever decoder follows still starts at the
    // first one. Data too short to hold the magic, empty data included, takes the gzip path.
    const bool isLzw = asText(buffered.peek()).starts_with(asText(QuorvanLzw::magicBytes));
    if (isLzw && QuorvanLzw::lzwDecompress(buffered, output, Magic::Present, io, log)) return true;

    // Logged before gzip is tried, so this error stands in the log even when the call then
    // succeeds.
    log.logError(notLzw);
    // Data with the magic gets no second try: the LZW decoder has already read from the buffer and
    // may have written output.
    if (isLzw) return false;

    log.logInfo("Checking to see if this is really GZip data..");
    // The reader is a temporary, so the gzip header's name, comment and time are dropped; only the
    // data is kept.
    if (!GzipReader{buffered, io, log}.readAll(output)) return false;
    log.logInfo("Successfully ungzipped data.");
    return true;
  };
}

// Unless the name itself says whether there is to be one.
std::string withByteOrderMark(std::string_view charset) {
  // Where the charset leaves the mark open, utf-8 becomes bom:utf-8; otherwise the name is passed
  // on unchanged.
  const bool isOpen = _qvCharset{charset}.bomPreference() == _qvCharset::Bom::Unspecified;
  return std::string{isOpen ? "bom:" : ""}.append(charset);
}

}  // namespace

bool ClsUnixCompress::CompressFile(const XString& inPath, const XString& outPath, ProgressEvent* events) {
  CodecCall call{*this, "CompressFile", events};
  return call.finish(call.fromFile(inPath).toFile(compressedPath(inPath, outPath, ".Z"), compress));
}

ClsUnixCompress::Bytes ClsUnixCompress::CompressFileToMem(const XString& inPath, ProgressEvent* events) {
  CodecCall call{*this, "CompressFileToMem", events};
  return call.finish(call.fromFile(inPath).toMemory(compress));
}

ClsUnixCompress::Bytes ClsUnixCompress::CompressMemory(ByteView data) {
  CodecCall call{*this, "CompressMemory"};
  return call.finish(call.fromBytes(data).toMemory(compress));
}

bool ClsUnixCompress::CompressMemToFile(ByteView data, const XString& outPath) {
  CodecCall call{*this, "CompressMemToFile"};
  return call.finish(call.fromBytes(data).toFile(outPath, compress));
}

ClsUnixCompress::Bytes ClsUnixCompress::CompressString(const XString& text, const XString& charset) {
  CodecCall call{*this, "CompressString"};
  // The mark is asked for only when text is compressed; the methods that return text pass the
  // caller's charset as it is.
  return call.finish(call.fromText(text, withByteOrderMark(charset)).toMemory(compress));
}

bool ClsUnixCompress::CompressStringToFile(const XString& text, const XString& charset,
                                           const XString& outPath) {
  CodecCall call{*this, "CompressStringToFile"};
  return call.finish(call.fromText(text, withByteOrderMark(charset)).toFile(outPath, compress));
}

bool ClsUnixCompress::UncompressFile(const XString& inPath, const XString& outPath, ProgressEvent* events) {
  CodecCall call{*this, "UncompressFile", events};
  // The output path is worked out from the names alone, before the data shows whether it is LZW or
  // gzip.
  return call.finish(call.fromFile(inPath).toFile(uncompressedPath(inPath, outPath), uncompressor(6)));
}

ClsUnixCompress::Bytes ClsUnixCompress::UncompressFileToMem(const XString& inPath, ProgressEvent* events) {
  CodecCall call{*this, "UncompressFileToMem", events};
  return call.finish(call.fromFile(inPath).toMemory(uncompressor(2)));
}

ClsUnixCompress::Text ClsUnixCompress::UncompressFileToString(const XString& inPath, const XString& charset,
                                                              ProgressEvent* events) {
  CodecCall call{*this, "UncompressFileToString", events};
  return call.finish(call.fromFile(inPath).toText(charset, uncompressor(1)));
}

ClsUnixCompress::Bytes ClsUnixCompress::UncompressMemory(ByteView data) {
  CodecCall call{*this, "UncompressMemory"};
  return call.finish(call.fromBytes(data).toMemory(uncompressor(5)));
}

bool ClsUnixCompress::UncompressMemToFile(ByteView data, const XString& outPath) {
  CodecCall call{*this, "UncompressMemToFile"};
  return call.finish(call.fromBytes(data).toFile(outPath, uncompressor(4)));
}

ClsUnixCompress::Text ClsUnixCompress::UncompressString(ByteView data, const XString& charset) {
  CodecCall call{*this, "UncompressString"};
  // The charset applies to the uncompressed bytes, so text that turns out to be gzipped is
  // converted in the same way.
  return call.finish(call.fromBytes(data).toText(charset, uncompressor(3)));
}

}  // namespace quorvan
