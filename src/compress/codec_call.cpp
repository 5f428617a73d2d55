/*
 * Runs a codec between files, bytes and text in two halves. The `from` methods open an input and
 * leave its address in `m_source`; the `to` methods hand that source to the codec and deliver what
 * it writes. `m_source` stays null when an input cannot be had, and the `to` methods then fail
 * without calling the codec, so a chain needs no check in the middle.
 */
#include "compress/codec_call.h"

#include "files/fs/file_path.h"
#include "files/fs/file_sys.h"
#include "files/io/file_output.h"
#include "files/io/memory_output.h"
#include "text/strings/text_bytes.h"

namespace quorvan {

CodecCall& CodecCall::from(_qvDataSource& source) {
  m_source = &source;
  source.setProgressMode(true);
  monitor()->progressReset(static_cast<int64_t>(source.getSize().value_or(0)));
  return *this;
}

CodecCall& CodecCall::fromFile(std::string_view path) {
  log().logData("inPath", path);
  return m_file.openDataSourceFile(path, log()) ? from(m_file) : *this;
}

CodecCall& CodecCall::fromBytes(ByteView bytes) {
  log().logDataLong("inSize", std::ssize(bytes));
  m_memory.initializeMemSource(bytes);
  return from(m_memory);
}

CodecCall& CodecCall::fromOwned(std::optional<DataBuffer> bytes) {
  if (!bytes) return *this;

  log().logDataLong("inSize", std::ssize(*bytes));
  m_memory.takeDb(std::move(*bytes));
  return from(m_memory);
}

CodecCall& CodecCall::fromText(std::string_view text, std::string_view charset) {
  return fromOwned(ClsBase::stringToCharsetBytes(charset, text, log()));
}

CodecCall& CodecCall::expecting(size_t outputSize) {
  m_expectedSize = outputSize;
  return *this;
}

std::optional<DataBuffer> CodecCall::toMemory(const Codec& codec) {
  DataBuffer bytes;
  if (m_expectedSize > 0) bytes.ensureBuffer(m_expectedSize);
  OutputDataBuffer output{bytes};
  // A failing codec may have written part of its output already; returning nothing drops `bytes`
  // with it.
  if (!m_source || !codec(*m_source, output, m_io, log())) return std::nullopt;

  log().logDataLong("outSize", std::ssize(bytes));
  return bytes;
}

std::optional<XString> CodecCall::toText(std::string_view charset, const Codec& codec,
                                         std::string_view undecodable) {
  const auto bytes = toMemory(codec);
  if (!bytes) {
    if (!undecodable.empty()) log().logError(undecodable);
    return std::nullopt;
  }
  // Read as `fromText` writes: no name is the ANSI code page.
  return ClsBase::charsetBytesToText(charset, *bytes, log());
}

bool CodecCall::toFile(std::string_view path, const Codec& codec, std::optional<std::string_view> outsideIn) {
  if (!m_source) return false;
  log().logData("outPath", path);

  // Compares the files' statuses and not the spelling of their paths, and does so before the
  // output is created, so that a refused call has not touched it.
  const auto input = m_file.getStatus();
  const auto existing = FileSys::getStatus(path);
  if (input && existing && input->isSameFile(*existing))
    return log().fail("The output file is the input file.");

  OutputFile output;
  const bool created =
      outsideIn ? FileSys::createOutsideName(*outsideIn, path, output, log()) : output.create(path, log());
  if (!created) return log().fail("Failed to create output file.");
  // `commit` is reached only after the codec has succeeded.
  return codec(*m_source, output, m_io, log()) && output.commit(log());
}

bool CodecCall::toReplace(DataBuffer& bytes, const Codec& codec) {
  // The codec is done reading before `bytes` is assigned, which matters when the source is a view
  // of those same bytes.
  auto result = toMemory(codec);
  if (result) bytes = std::move(*result);
  return result.has_value();
}

std::string compressedPath(std::string_view inPath, std::string_view outPath, std::string_view suffix) {
  if (!FileSys::isDirectory(outPath)) return std::string{outPath};
  return _qvFilePath::combineDirAndFilename(outPath, inPath).append(suffix);
}

std::string uncompressedPath(std::string_view inPath, std::string_view outPath) {
  if (!FileSys::isDirectory(outPath)) return std::string{outPath};

  const std::string_view name = _qvFilePath::getLocalName(inPath);
  // `log.tar.Z` becomes `log.tar`. A name without a dot stays whole, since `rfind` then gives
  // `npos` and `substr` takes everything.
  return _qvFilePath::joinLocal(outPath, name.substr(0, name.rfind('.')));
}

}  // namespace quorvan
