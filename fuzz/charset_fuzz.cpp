// Converts between any two kinds of charset, and checks that cutting the input changes nothing.
#include <cstdlib>

#include "core/byte_reader.h"
#include "text/convert/stream_converter.h"
#include "text/convert/utf7.h"

using namespace quorvan;
using namespace quorvan::codepage;

// Converts one text twice, at once and in pieces of 1 to 8 bytes, and aborts if the output or the
// report of invalid input differs. The first four bytes choose source, target, error action and
// piece size. The readers before the pieces only peek at the rest, because the pieces use it up.
constexpr int kCodePages[] = {kUtf8,     kUtf16Le,   kUtf16Be,   kUtf32Le,   kUtf32Be, kUtf7,
                              kGsm,      kIso2022Jp, kIso2022Kr, kMacArabic, kAnsi,    kEbcdic,
                              kShiftJis, kEucJp,     kJohab,     kUsAscii,   kGbk,     kHz};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteReader in{{data, size}};
  const int from = kCodePages[in.u8() % std::size(kCodePages)];
  const int to = kCodePages[in.u8() % std::size(kCodePages)];
  const ErrorPolicy policy{ErrorAction{in.u8() % 10}, kShiftJis, "?"};
  // Adding 1 rules out a piece of zero bytes, with which the loop below would never end.
  const size_t pieceSize = in.u8() % 8 + 1;

  StreamConverter atOnce{from, to, policy};
  DataBuffer whole;
  atOnce.finish(whole, in.peekRest());

  std::string mailbox;
  decodeImapUtf7(asText(in.peekRest()), mailbox);

  StreamConverter inPieces{from, to, policy};
  DataBuffer pieced;
  while (in.remaining() > pieceSize) inPieces.convert(in.bytes(pieceSize), pieced);
  // The loop leaves the last piece for this call: 7 bytes in pieces of 3 go as 3, 3 and 1.
  inPieces.finish(pieced, in.rest());

  if (pieced != whole || inPieces.hadInvalidInput() != atOnce.hadInvalidInput()) std::abort();
  return 0;
}
