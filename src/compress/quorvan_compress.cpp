/*
 * Maps names to algorithms and runs the chosen codec, either over a whole source or as a Coder fed
 * in pieces. codeWhole sends LZW to its own functions and calls the bzip2 and deflate encoders
 * directly; everything else, including all other decompression, goes through begin. Where begin
 * has no coder it logs the reason and returns null, which codeWhole reports as failure.
 */
#include "compress/quorvan_compress.h"

#include "compress/bzip2/bzip2.h"
#include "compress/deflate/deflate_coders.h"
#include "compress/lzw/lzw.h"
#include "core/ascii.h"
#include "core/log_base.h"

namespace quorvan::QuorvanCompress {
namespace {

struct Naming {
  Algorithm algorithm;
  std::string_view name;
  std::string_view fragment;  // Any text that contains it will do.
};

// The first that fits is taken.
constexpr Naming namings[] = {
    {Algorithm::Deflate, "deflate", ""}, {Algorithm::Zlib, "zlib", "zlib"}, {Algorithm::Bzip2, "bz2", "bz"},
    {Algorithm::None, "none", "none"},   {Algorithm::Lzw, "lzw", "lz"},
};

class Copier final : public Coder {
public:
  bool write(ByteView bytes, _qvOutput& output, _qvIoParams& io, LogBase& log) override {
    return output.writeBytes(bytes, io, log);
  }

  // Nothing is held back by write, so nothing is left to put out.
  bool finish(_qvOutput&, _qvIoParams&, LogBase&) override { return true; }
};

bool isDeflate(Algorithm algorithm) {
  return algorithm == Algorithm::Deflate || algorithm == Algorithm::Zlib;
}

Framing framingOf(Algorithm algorithm) {
  return algorithm == Algorithm::Zlib ? Framing::Zlib : Framing::Raw;
}

// Without magic bytes; and nothing stands for nothing.
bool codeLzw(Direction direction, _qvDataSource& source, _qvOutput& output, _qvIoParams& io, LogBase& log) {
  using namespace QuorvanLzw;
  // An empty source succeeds without any output.
  if (direction == Direction::Compress)
    return source.endOfStream() || lzwCompress(source, output, Magic::Absent, io, log);

  BufferedSource buffered{source, io, log};
  // Reaching the end at once can mean an empty source or a failed read; only the first is a
  // success.
  return buffered.atEnd() ? !buffered.failed() : lzwDecompress(buffered, output, Magic::Absent, io, log);
}

}  // namespace

Algorithm algorithmFromName(std::string_view name) {
  // Each row is tried by name and fragment before the next, so the order decides: "bzlib" contains
  // both "zlib" and "bz", and becomes Zlib.
  for (const Naming& naming : namings) {
    if (equalsIgnoreCase(trimmed(name), naming.name)) return naming.algorithm;
    // An empty fragment would be found in every text, so it must not be searched for.
    if (!naming.fragment.empty() && containsSubstringNoCase(name, naming.fragment)) return naming.algorithm;
  }
  return Algorithm::Ppmd;
}

std::string_view algorithmName(Algorithm algorithm) {
  for (const Naming& naming : namings) {
    if (naming.algorithm == algorithm) return naming.name;
  }
  // Ppmd has no row in the table; both lookups fall back to it.
  return "ppmd";
}

bool codeWhole(Algorithm algorithm, Direction direction, int level, _qvDataSource& source, _qvOutput& output,
               _qvIoParams& io, LogBase& log) {
  if (algorithm == Algorithm::Lzw) return codeLzw(direction, source, output, io, log);

  if (direction == Direction::Compress) {
    if (algorithm == Algorithm::Bzip2) return QuorvanBzip2::compressSource(source, output, io, log);
    // The only use of the level; the other paths ignore it.
    if (isDeflate(algorithm)) return DeflateEncoder{framingOf(algorithm), level}.run(source, output, io, log);
  }

  const auto coder = begin(algorithm, direction, log);
  return coder && coder->run(source, output, io, log);
}

std::unique_ptr<Coder> begin(Algorithm algorithm, Direction direction, LogBase& log) {
  const bool compresses = direction == Direction::Compress;
  switch (algorithm) {
    case Algorithm::None: return std::make_unique<Copier>();
    case Algorithm::Bzip2: return compresses ? QuorvanBzip2::makeEncoder() : QuorvanBzip2::makeDecoder();
    // codeWhole handles LZW before it gets to begin, so this concerns only work in pieces.
    case Algorithm::Lzw: log.logError("LZW begin/more/end not implemented yet."); return nullptr;
    case Algorithm::Ppmd:
      log.logError("PPMD compression not available in 64-bit for this OS.");
      return nullptr;
    case Algorithm::Deflate:
    case Algorithm::Zlib: break;
  }
  if (!compresses) return std::make_unique<DeflateDecoder>(framingOf(algorithm));

  auto encoder = std::make_unique<DeflateEncoder>(framingOf(algorithm));
  // Set for zlib alone, and only here: the encoder that codeWhole builds for itself does without
  // it.
  if (algorithm == Algorithm::Zlib) encoder->flushEveryPiece();
  return encoder;
}

}  // namespace quorvan::QuorvanCompress
