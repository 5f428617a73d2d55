// The input is a chunk size, a marker of two bytes, and data. However it is cut, reads by match must return
// all of the data, each piece ending at the first marker in it.
#include <cstdlib>

#include "core/byte_reader.h"
#include "core/log_base.h"
#include "files/io/memory_source.h"
#include "files/stream/stream_pipe.h"

using namespace quorvan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteReader in{{data, size}};
  StreamPipe pipe;
  pipe.chunkSize = in.u8();
  const ByteView marker = in.bytes(2);
  std::string_view rest = asText(in.rest());
  if (!in.ok()) return 0;

  LogNull log;
  _qvIoParams io;
  _qvMemoryDataSource source{asBytes(rest)};
  if (source.scanPastMarker32(0x04034b50, io, log) != (rest.find("PK\3\4") != rest.npos)) std::abort();

  pipe.setSourceBytes(DataBuffer{asBytes(rest)});
  for (DataBuffer piece; !rest.empty(); rest.remove_prefix(piece.size())) {
    const size_t at = rest.find(asText(marker));
    if (pipe.rumReceiveUntilMatchDb({marker}, piece, 0, io, log) == ReceiveResult::Failed) std::abort();
    if (piece.text() != rest.substr(0, at == rest.npos ? at : at + marker.size())) std::abort();
  }
  return 0;
}
