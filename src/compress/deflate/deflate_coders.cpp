/*
 * Carries whole streams through the deflate and inflate engines and turns each failure into a log
 * line. Both `run` methods hand the source a callback that codes one chunk and writes the result,
 * then finish the stream once the source is exhausted. The source reports only success or failure,
 * so flags set inside the callback remember which side stopped the loop. The encoder reuses
 * `m_ready` for its output, so it is cleared before each use.
 */
#include "compress/deflate/deflate_coders.h"

#include "core/log_base.h"

namespace quorvan {
namespace {

// An abort from the application is no fault: it is told as information.
bool failed(std::string_view aborted, std::string_view failure, _qvIoParams& io, LogBase& log) {
  if (!io.isAborted(log)) return log.fail(failure);
  log.logInfo(aborted);
  return false;
}

}  // namespace

bool DeflateEncoder::finish(_qvOutput& output, _qvIoParams& io, LogBase& log) {
  m_ready.clear();
  m_deflater.finish(m_ready);
  if (m_framing == Framing::Zlib && log.isVerbose()) {
    log.logInfo("Adding adler checksum.");
    log.logDataHex32("adlerChecksum", m_deflater.adler32());
  }
  return output.writeBytes(m_ready, io, log);
}

bool DeflateEncoder::run(_qvDataSource& source, _qvOutput& output, _qvIoParams& io, LogBase& log) {
  bool isFirstRead = true;
  bool written = true;
  const auto compress = [&](ByteView chunk) {
    isFirstRead = false;
    // The assignment is intended: it stops the loop and records that the output failed, not the
    // source.
    return written = write(chunk, output, io, log);
  };
  if (!source.forEachChunk(compress, io, log)) {
    const std::string_view failure = !written      ? "Failed to write compressed data to output file."
                                     : isFirstRead ? "Failed to read 1st chunk for deflate"
                                                   : "Failed to read Nth chunk for file deflate";
    return failed("Deflate file aborted by application", failure, io, log);
  }

  // Still holds the last chunk's output, which would otherwise be written twice.
  m_ready.clear();
  DataBuffer trailer;
  // The trailer is kept apart from the last compressed bytes so that a failure to write it can be
  // told separately.
  m_deflater.finish(m_ready, trailer);
  if (!output.writeBytes(m_ready, io, log)) {
    return failed("Deflate file aborted by application (2)", "Failed to write compressed data to output. (2)",
                  io, log);
  }
  if (output.writeBytes(trailer, io, log)) return true;
  if (m_framing == Framing::Zlib) return log.fail("Failed to write adler checksum.");
  return false;
}

bool DeflateDecoder::write(ByteView bytes, _qvOutput& output, _qvIoParams& io, LogBase& log) {
  const auto sink = [&](ByteView decoded) {
    return output.writeBytes(decoded, io, log) || log.fail("Failed to flush to output.");
  };
  return m_inflater.write(bytes, sink, log);
}

bool DeflateDecoder::run(_qvDataSource& source, _qvOutput& output, _qvIoParams& io, LogBase& log) {
  bool decoded = true;
  const auto decode = [&](ByteView chunk) { return decoded = write(chunk, output, io, log); };
  if (source.forEachChunk(decode, io, log)) return finish(output, io, log);

  // If `decoded` is still true, no chunk was refused, so the source itself failed or the
  // application aborted.
  if (decoded && !io.isAborted(log)) log.logError("Data source read failed.");
  return log.fail("Inflate from source failed.");
}

}  // namespace quorvan
