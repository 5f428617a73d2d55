// The TAR parser must see the same entries whether the archive comes whole or in pieces.

#include <cstdlib>

#include "archive/tar/tar_parser.h"
#include "core/log_base.h"

using namespace quorvan;

namespace {

// Appends what it is told to one string in the order of the calls, so equal strings mean equal
// headers, names, data and order.
struct Recorder final : TarVisitor {
  void onHeader(const TarHeader& header, const TarBlock& block, std::string_view data) override {
    LogNull quiet;
    (void)header.appendXmlEntry(record, data, "utf-8", quiet);
    record += TarHeader::dumpFields(block);
  }
  Verdict beginEntry(const TarHeader& entry) override {
    record += entry.fullPath;
    // The choice depends on the entry alone, so both readings make the same one: size 512 is read,
    // 513 skipped.
    return entry.size % 2 == 0 ? Verdict::Read : Verdict::Skip;
  }
  bool entryData(ByteView bytes) override {
    record += asText(bytes);
    return true;
  }

  std::string record;
};

std::string readInPieces(ByteView input, size_t pieceSize) {
  LogNull log;
  Recorder recorder;
  TarParser parser{recorder, log};
  for (size_t at = 0; at < input.size(); at += pieceSize) {
    if (!parser.write(input.subspan(at, std::min(pieceSize, input.size() - at))))
      return recorder.record + "!";
  }
  // The last character keeps the outcome in the comparison: "!" for a refused write, "." for a
  // good finish, "?" for a failed one.
  return recorder.record + (parser.finish() ? "." : "?");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Empty input gives a piece size of zero, but then the loop does not run.
  if (readInPieces({data, size}, size) != readInPieces({data, size}, 7)) std::abort();
  return 0;
}
