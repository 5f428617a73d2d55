/*
 * Compresses entry data for storage and expands it again, choosing the codec by method. decompress
 * works from the record alone, while Encoders keeps coders between calls so that a finished
 * Deflate can serve the next entry. Both compress overloads get their coder from coderFor: one
 * lets it pull from a source, the other lets a callback push data into it. A coder belongs to
 * Encoders, so the pointer that coderFor returns is good only until its next call. selectMethod
 * settles beforehand which method and version the record will state.
 */
#include "archive/zip/zip_codecs.h"

#include "archive/zip/legacy_methods.h"
#include "compress/bzip2/bzip2.h"
#include "compress/deflate/deflater.h"
#include "compress/deflate/inflater.h"
#include "compress/lzma/lzma.h"
#include "compress/ppmd/ppmd.h"
#include "core/log_base.h"
#include "files/io/memory_output.h"

namespace quorvan::zip {
namespace {

// The version of the encoder, and the length of the properties that follow.
constexpr uint8_t lzmaPrefix[] = {17, 1, 5, 0};

// The four bytes are stepped over, not compared, so the data of another encoder version is let
// through. lzmaDecodeToOutput carries on right behind them.
bool decodeLzma(uint64_t size, _qvDataSource& source, _qvOutput& output, _qvIoParams& io, LogBase& log) {
  uint8_t prefix[sizeof lzmaPrefix];
  if (source.readFully(prefix, io, log) != sizeof prefix)
    return log.fail("Failed to read initial 4 bytes of LZMA entry.");
  return lzmaDecodeToOutput(source, output, size, io, log);
}

bool inflateEntry(Inflater::Format format, _qvDataSource& source, _qvOutput& output, _qvIoParams& io,
                  LogBase& log) {
  Inflater inflater{format};
  const ByteSink sink = [&](ByteView bytes) { return output.writeBytes(bytes, io, log); };
  // Once the stream has ended, further chunks are accepted and ignored, so bytes after its end are
  // no error.
  const auto write = [&](ByteView chunk) { return inflater.finished() || inflater.write(chunk, sink, log); };
  if (!source.forEachChunk(write, io, log)) return false;
  // The source can run dry without any error before the last block has come, which only this check
  // notices.
  if (!inflater.finished()) return log.fail("The compressed data is cut short.");
  return true;
}

// Ten times the version of the ZIP specification: 63 stands for 6.3, 46 for 4.6 and 20 for 2.0.
uint16_t versionNeededFor(Method method) {
  if (method == Method::Lzma || method == Method::Ppmd) return 63;
  return method == Method::Bzip2 ? 46 : 20;
}

// The line of the entry writer for a codec that logs only what failed below it.
bool encoderFailed(Method method, LogBase& log) {
  // The result is false in each case, so that compress can put this call behind a failed step with
  // ||.
  if (method == Method::Lzma) return log.fail("Failed to write LZMA compressed data.");
  if (method == Method::Ppmd) return log.fail("Failed to PPMD compress to output.");
  return false;
}

// The Failure turns into whatever the caller returns: a null coder in coderFor, false in
// decompress.
Failure unsupported(Method method, LogBase& log) {
  return log.fail("The compression method is not supported.", "compressionMethod",
                  static_cast<int64_t>(method));
}

}  // namespace

void selectMethod(Method method, Record& record) {
  const bool isReadOnly =
      method == Method::Shrink || method == Method::Implode || method == Method::Deflate64;
  // These three can be read but have no encoder here, so an entry that had one of them is written
  // as Deflate. Other values pass unchanged, and coderFor refuses those it does not know.
  record.method = isReadOnly ? Method::Deflate : method;
  // The method asked for is passed, not the one stored, which makes no difference: the three
  // read-only methods need 20, just like Deflate.
  record.versionNeeded = versionNeededFor(method);
}

// Raw deflate whose tables outlive the entry.
class Encoders::Deflate final : public Coder {
public:
  explicit Deflate(int level) : m_level{level}, m_deflater{level} {}

  // Whether it can begin another stream.
  bool canRestart(int level) const { return m_isFinished && level == m_level; }

  bool write(ByteView bytes, _qvOutput& output, _qvIoParams& io, LogBase& log) override {
    m_deflater.write(bytes, m_ready);
    return handOn(output, io, log);
  }

  bool finish(_qvOutput& output, _qvIoParams& io, LogBase& log) override {
    m_deflater.finish(m_ready);
    // A stream that is given up halfway never gets here. canRestart then says no, and the next
    // entry gets a new coder instead of leftover state.
    m_isFinished = true;
    return handOn(output, io, log);
  }

  void restart() {
    m_deflater.restart();
    m_isFinished = false;
  }

private:
  bool handOn(_qvOutput& output, _qvIoParams& io, LogBase& log) {
    const bool written = output.writeBytes(m_ready, io, log);
    // Cleared even if the write failed, or the next stream would begin with bytes of this one.
    m_ready.clear();
    return written;
  }

  int m_level;
  Deflater m_deflater;
  DataBuffer m_ready;
  bool m_isFinished = false;
};

Encoders::Encoders() = default;
// Defined here because destroying the coder needs the full Deflate class, which is complete only
// from this point on.
Encoders::~Encoders() = default;

Coder* Encoders::coderFor(Method method, int level, std::optional<uint64_t> size, _qvOutput& output,
                          _qvIoParams& io, LogBase& log) {
  if (method == Method::Deflate) {
    // Entries of one level in a row share a coder. Going from level 6 to 9 builds a new one, since
    // the level is fixed when the Deflater is made.
    if (m_deflate && m_deflate->canRestart(level)) {
      m_deflate->restart();
    } else {
      m_deflate = std::make_unique<Deflate>(level);
    }
    return m_deflate.get();
  }

  switch (method) {
    case Method::Bzip2: m_other = QuorvanBzip2::makeEncoder(); break;
    case Method::Lzma:
      // The prefix must be in the output before the encoder writes anything, as decodeLzma expects
      // it at the very start.
      if (!output.writeBytes(lzmaPrefix, io, log)) return log.fail("Failed to write LZMA params.");
      m_other = makeLzmaEncoder(size);
      break;
    case Method::Ppmd:
      if (!output.writeBytes(ppmdParameterWord(), io, log)) return log.fail("Failed to write PPMD params.");
      m_other = makePpmdEncoder();
      break;
    default: return unsupported(method, log);
  }
  return m_other.get();
}

bool Encoders::compress(Method method, int level, _qvDataSource& source, _qvOutput& output, _qvIoParams& io,
                        LogBase& log) {
  // Stored data needs no coder; coderFor would refuse the method.
  if (method == Method::Stored) return source.copyToOutput(output, io, log);
  Coder* coder = coderFor(method, level, source.getSize(), output, io, log);
  return coder && (coder->run(source, output, io, log) || encoderFailed(method, log));
}

bool Encoders::compress(Method method, int level, const std::function<bool(_qvOutput&)>& produce,
                        _qvOutput& output, _qvIoParams& io, LogBase& log) {
  if (method == Method::Stored) return produce(output);

  // The callback makes its data as it goes, so no size can be given in advance.
  Coder* coder = coderFor(method, level, std::nullopt, output, io, log);
  if (!coder) return false;
  OutputFunction input{[&](ByteView bytes) { return coder->write(bytes, output, io, log); }};
  // The coder is finished only if all data was produced. Otherwise the stream stays open and is
  // not reused.
  return (produce(input) && coder->finish(output, io, log)) || encoderFailed(method, log);
}

bool decompress(const Record& record, _qvDataSource& source, _qvOutput& output, _qvIoParams& io,
                LogBase& log) {
  switch (record.method) {
    case Method::Stored: return source.copyToOutput(output, io, log);
    case Method::Deflate: return inflateEntry(Inflater::Format::Deflate, source, output, io, log);
    case Method::Deflate64: return inflateEntry(Inflater::Format::Deflate64, source, output, io, log);
    // Shrink and implode need the whole record: its size tells them where to stop, and implode
    // also takes its trees and window from the flags.
    case Method::Shrink: return unshrink(record, source, output, io, log);
    case Method::Implode: return explode(record, source, output, io, log);
    case Method::Bzip2: return QuorvanBzip2::decompressSource(source, output, io, log);
    case Method::Lzma: return decodeLzma(record.size, source, output, io, log);
    case Method::Ppmd: return ppmdDecode(source, output, io, log);
    default: return unsupported(record.method, log);
  }
}

}  // namespace quorvan::zip
