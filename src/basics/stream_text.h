#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "core/bytes.h"
#include "core/xstring.h"
#include "text/convert/stream_converter.h"
#include "text/strings/received_text.h"

namespace quorvan {

class CharDecoder;
class LogBase;

// A stream's `StringCharset`, and the decoding of bytes that arrive cut at any place.
class StreamText {
public:
  void setCharset(std::string_view name);
  XString charset() const;
  int codePage() const;

  // Whether the text is the bytes as they come, which `decode` then only checks for whole characters.
  bool isUtf8() const;

  // Takes from the front of `bytes` all that it can use. What it leaves is the start of a character, and is
  // to come again with the next bytes; with `isLast` it leaves nothing. Where a malformed sequence comes, the
  // text before it is given alone, unless `whole`; otherwise nothing, with a log line naming the charset and
  // the offset of the sequence, and it takes the bytes up to the sequence's end, as far as the decoder
  // rejected it. What follows stays, and is decoded in the state after the sequence.
  std::optional<XString> decode(DataBuffer& bytes, bool isLast, LogBase& log, bool whole = false);

  // Whether `decode` of `bytes` would reject a sequence that starts at least `margin` bytes before their
  // end, in charsets that keep no state; it changes nothing. Under "utf-16" or "utf-32" before the first
  // decoding, which gives the order, it answers false.
  bool rejectsWithin(ByteView bytes, size_t margin) const;

  // Counts `bytes` of UTF-8 text taken without `decode`, for the offsets that its log gives, and moves the
  // place of a character that bytes read before cut in another charset past them.
  void taken(ByteView bytes);

  // Counts `bytes` read as bytes. Before any text, under UTF-16 and UTF-32, a mark that they begin with gives
  // the byte order of the text after them; there a character that they cut goes with them. In a charset that
  // shifts state they move the state as text would, unless they are no text in it, and a shift or character
  // that they cut goes with them too.
  void passed(ByteView bytes);
  // Whether bytes read as bytes cut a shift or a character, whose rest the next text read is to pass over
  // first with `passCutRest`.
  bool cutsShift() const;
  // Whether the place of a character that bytes read as bytes may have cut is known in the charset in use:
  // not where they ran on past a character's start while another charset was in use and their last bytes
  // do not place it for certain. A text read then fails and leaves the bytes.
  bool placesCut() const;
  // Takes from the front of `bytes` the rest of that shift or character, the state moving past it; false,
  // changing nothing, while the bytes do not finish it and more may come (not `isLast`). Where nothing more
  // comes and bytes of the character are left that do not finish it, in a charset that keeps no state, they
  // are taken all the same and `endsInside` is set: the character is cut short, and the read fails.
  bool passCutRest(DataBuffer& bytes, bool isLast, bool& endsInside);
  // The bytes that the decoding holds as the start of a character or shift that a text read stopped inside,
  // which the decoding then forgets, for a byte read to give; none if it holds none.
  DataBuffer giveBackHeld();

  // For a new text: its byte order is read again.
  void restart();

  // Under UTF-16 and UTF-32: whether the byte order is still to be read from the first bytes, which
  // `matchInOrder` is then given as `lead`.
  bool awaitsOrder() const;
  // `match`, written in the code page of the name, in the byte order of the text.
  DataBuffer matchInOrder(ByteView match, ByteView lead) const;
  // Whether `received`, the bytes after those decoded so far, end at the end of a character's units.
  bool endsWholeUnits(ByteView received) const;
  // In a charset that shifts state: a decoder in the state that the bytes decoded so far left, in which the
  // bytes still to come read; null where they read from the charset's initial state.
  std::unique_ptr<CharDecoder> shiftState() const;

private:
  void resetConverter();
  void startConverter();
  void passShifted(ByteView bytes);
  // Whether bytes read as bytes since the last text read may have cut a character of a charset of one-byte
  // units that keeps no state.
  bool cutsCharacter() const;
  // The code page in the byte order in which the bytes after those given to the converter read, `next`
  // being the first of them.
  int orderOf(ByteView next) const;
  // Under UTF-16 and UTF-32: how many bytes of a mark or character that bytes read as bytes cut start `next`,
  // the bytes still to be decoded; 0 if none.
  size_t cutMarkRest(ByteView next) const;

  // Longer than any byte-order mark.
  static constexpr size_t kLeadSize = 4;

  mutable std::mutex m_mutex;
  std::string m_charset = "utf-8";
  // Written under the lock; read without it by the questions that a read asks on every call.
  std::atomic<int> m_codePage = codepage::kUtf8;
  std::optional<StreamConverter> m_converter;
  // The bytes given to the converter since it started, and the first of them.
  size_t m_fed = 0;
  std::string m_lead;
  // Of those, the ones that its offsets count: a malformed sequence that it could not finish is not among
  // them.
  size_t m_decoderFed = 0;
  // Whether the last decoding took no bytes and failed on bytes carried from before.
  bool m_stalled = false;
  // Whether bytes read as bytes cut a shift or a character of a charset that shifts state.
  bool m_cutPending = false;
  // The last bytes given to the decoding, as many as it may hold.
  std::string m_fedTail;
  void keepFed(ByteView bytes);
  // The bytes taken since the text began, for the offset of a malformed sequence in the log.
  std::atomic<size_t> m_position = 0;
  // Taken by the first bytes decoded, and kept when a converter starts again after bytes that were not text.
  ReceivedTextOrder m_order;
};

}  // namespace quorvan
