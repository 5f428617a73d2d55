// The first byte chooses a decoder, and the rest is its input.
#include "compress/bzip2/bzip2.h"
#include "compress/gzip/gzip.h"
#include "compress/gzip/xfdl.h"
#include "compress/lzma/lzma.h"
#include "compress/ppmd/ppmd.h"
#include "files/io/memory_output.h"
#include "files/io/memory_source.h"

using namespace quorvan;

// Runs the chosen decoder on bytes in memory and keeps only a count of what it produces. The
// decoders' results are ignored, because broken input is expected to fail.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;

  const ByteView input{data + 1, size - 1};
  _qvMemoryDataSource source{input};
  size_t produced = 0;
  // The sink returns false once 1 MiB has come out, so that a small input that expands enormously
  // can be stopped early.
  OutputFunction output{[&](ByteView bytes) { return (produced += bytes.size()) < 1 << 20; }};
  _qvIoParams io;
  LogNull log;
  BufferedSource buffered{source, io, log};

  switch (data[0]) {
    case 'b': std::ignore = QuorvanBzip2::decompressSource(source, output, io, log); break;
    case 'l': std::ignore = lzmaDecodeToOutput(source, output, std::nullopt, io, log); break;
    case 'p': std::ignore = ppmdDecode(source, output, io, log); break;
    case 'x': std::ignore = decodeAscGzip(input, output, log); break;
    // Any byte not named above ends up here, so most first bytes choose this reader.
    default: std::ignore = GzipReader{buffered, io, log}.readAll(output);  // Also LZW.
  }
  return 0;
}
