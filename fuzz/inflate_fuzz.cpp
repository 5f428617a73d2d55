// The inflater under each framing, whole and in pieces; and any input must survive a round trip.

#include <cstdlib>

#include "compress/deflate/deflate.h"
#include "core/log_base.h"

using namespace quorvan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView input{data, size};
  constexpr size_t maxSize = 4 << 20;
  LogNull log;

  for (const Framing framing : {Framing::Raw, Framing::Zlib, Framing::Gzip}) {
    size_t total = 0;
    // Returns false once the running total passes maxSize, which tells the inflater to stop.
    const auto count = [&](ByteView decoded) { return (total += decoded.size()) <= maxSize; };
    FramedInflater inflater{framing};
    // The cut falls at a third: 10 bytes are written as 3 and 7, and fewer than 3 bytes give an
    // empty first piece.
    const bool inPieces = inflater.write(input.first(size / 3), count, log) &&
                          inflater.write(input.subspan(size / 3), count, log) && inflater.finish(log);
    // Both ways must agree on whether the input is accepted; the decoded bytes are not compared.
    if (inPieces != inflateBytes(input, framing, maxSize, log).has_value()) std::abort();
  }

  size_t total = 0;
  const auto count = [&](ByteView decoded) { return (total += decoded.size()) <= maxSize; };
  std::ignore = Inflater{Inflater::Format::Deflate64}.write(input, count, log);

  const int level = static_cast<int>(size % 10);
  // The output limit is exactly the input's size, so a correct round trip just fits.
  const auto again = inflateBytes(deflateBytes(input, Framing::Raw, level), Framing::Raw, size, log);
  if (!again || !equalBytes(*again, input)) std::abort();
  return 0;
}
