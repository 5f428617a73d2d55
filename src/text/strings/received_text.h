#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ascii.h"
#include "core/bytes.h"
#include "core/data_buffer.h"
#include "core/xstring.h"

namespace quorvan {

class CharDecoder;
class ShiftedTakes;

// The text of bytes as UTF-8, and for each character where it starts in the text and in the bytes, decoded
// as the bytes grow at their end, each byte once. The decoder is given one byte more at a time until it takes
// some, so that each character is placed exactly; bytes that are no character stand as U+FFFD, which a match
// cannot span, and a character that the end cuts waits for the bytes after it.
struct DecodedCharacters {
  std::string utf8;
  std::vector<size_t> textStarts;
  std::vector<size_t> byteStarts;
  // For each character where its bytes end, with the shifts after it up to the next character's first byte.
  std::vector<size_t> byteEnds;
  // The byte starts of the U+FFFD that stand for bytes that are no character, in order.
  std::vector<size_t> rejectedStarts;
  // Where the decoding stopped: the end of the bytes less a character that they cut.
  size_t end = 0;
  std::unique_ptr<CharDecoder> decoder;
  int codePage = 0;
  // Whether any bytes were no text.
  bool rejected = false;

  // A decoder of `codePage` from its initial state; nothing where the code page has no decoder.
  static std::optional<DecodedCharacters> of(int codePage);

  DecodedCharacters();
  DecodedCharacters(DecodedCharacters&&) noexcept;
  DecodedCharacters& operator=(DecodedCharacters&&) noexcept;
  ~DecodedCharacters();

  // Decodes what `bytes`, which hold those read before, hold after them.
  void extend(ByteView bytes);
  // Forgets the first `count` bytes, which go from the front of those given next; `count` is at most `end`.
  void drop(size_t count);
  // The index of the first character that starts at or after `at`; the number of characters if none.
  size_t characterAt(size_t at) const;
};

// The byte order of text that a stream delivers in takes under a caller's charset. Under "utf-16" and
// "utf-32" a mark at the very start of the stream gives the order, and without one it is little-endian; the
// order holds for every later take, so a U+FEFF there is a character and a character cut between two takes
// is sized in it. A mark that takes of bytes gave up before the first text take gives the order all the
// same. Under any other name each take reads as the name says.
class ReceivedTextOrder {
public:
  // Whether the name leaves the order to the stream ("utf-16", "utf-32", not "utf-16le").
  static bool leavesOrderOpen(int codePage, std::string_view name);

  // Whether `find` looks for a match among the characters that the bytes decode to, where the bytes of a
  // character may hold those of another: in charsets of one-byte units other than UTF-8 and windows-1252.
  static bool searchesCharacters(int codePage);

  // Whether the stream has yet to take its order under this name.
  bool isOpen(int codePage, std::string_view name) const {
    return !m_bigEndian && leavesOrderOpen(codePage, name);
  }

  // The code page in which the stream's next `bytes` read; `markSize`, if given, gets the size of what starts
  // them and goes before their text: the rest of a mark while the order is open, or the rest of a character
  // whose first bytes takes of bytes gave up after the last text take, which goes with those bytes.
  int codePageOf(ByteView bytes, int codePage, std::string_view name, size_t* markSize = nullptr) const;

  // The length of `bytes` without the character, if any, that their end cuts in two, in the stream's order.
  size_t wholeSize(ByteView bytes, int codePage, std::string_view name) const;

  // Where `match`, given in the name's own order, first stands in `bytes` at or after `from` at the start of
  // a character, in the stream's order; npos if nowhere. `bytes` begin at a character's start. Ignoring case,
  // an ASCII letter matches its other case where it is a whole character. In charsets of one-byte units a
  // match is of whole characters as they decode, so never inside a character of two bytes or more; in a
  // charset that shifts state, such as "iso-2022-jp", a match is, given `shifts`, of the characters of
  // `match` as written alone among those that the bytes decode to from the state that `shifts` holds, its
  // span running to the next character's start (so with a shift back after it); without, it is found where
  // its bytes stand as written alone. `end`, if given, gets the end of the match's span.
  size_t find(ByteView bytes, ByteView match, int codePage, std::string_view name, size_t from = 0,
              Case rule = Case::Sensitive, const ShiftedTakes* shifts = nullptr, size_t* end = nullptr) const;

  // Appends the next take of the stream as text; false, appending nothing, unless every byte is text. A
  // take that is read (`keep`) fixes the order of a stream that had none; a look does not.
  bool appendText(ByteView bytes, int codePage, std::string_view name, XString& out, bool keep = true);

  // Fixes the order of a stream that had none to that of `received`, the code page in which a take was read.
  void keep(int received);

  // Moves the stream past `bytes` that it gave up otherwise than as text: while no order is fixed, those at
  // its very start are where a mark stands; a character of several bytes that their end cuts goes with them,
  // in every charset that keeps no state, so the text after them begins at the next character. Past the few
  // bytes kept, the place of that character is followed in `codePage`, the charset in use, and only where
  // its characters may take several bytes and no byte near the end gives it; with none given (a stream
  // whose text takes name their charset each time), in the charset of the last text take, and before the
  // first in each such charset; a charset followed so goes on being followed while others are in use. A
  // text take, or a charset coming into use, in a charset not followed places the cut from the bytes kept
  // where that is exact (they are few, the charset is utf-8, or they read alike from each of their first
  // bytes), and otherwise cannot place it (`placesCut`).
  void pass(ByteView bytes, int codePage = 0);
  // The stream has taken text up to a character's end.
  void tookText() {
    m_textEndsIn = 0;
    m_passedSinceText = 0;
    m_passedFollowed = false;
    m_passedEnd.clear();
    m_passedTail.clear();
    m_passedCuts.clear();
    m_agreedCuts.clear();
  }
  // Whether the place of a character that the bytes passed since the last text take may have cut is known
  // in `received`: always but where those bytes outgrew the few kept and were not all followed in it (a
  // charset other than utf-8 that came into use, or was named by a text read, only after that), and the
  // last bytes kept do not place it for certain (read from each of their first bytes, the characters do not
  // fall alike at the end, as in a long run of two-byte characters whose bytes can all start one). A text
  // read in a charset where it is not known fails, leaving the bytes; it never guesses.
  bool placesCut(int received) const;
  // Whether the bytes that went by since the last text take in `received` may have left one of its
  // characters cut: false where they end at a character in every charset of one-byte units.
  bool mayCut(int received) const {
    return m_passedSinceText != 0 && received != m_textEndsIn && (m_passedFollowed || !m_passedTail.empty());
  }
  // In a charset of one-byte units whose characters may take several bytes (utf-8, shift_jis, gb18030...):
  // of a character that the bytes passed since the last text take cut, the bytes that start `next` and
  // belong to it, which go with those bytes; more than `next` holds while it does not finish it.
  size_t cutCharacterRest(ByteView next, int received) const;
  // Fixes the order of a stream that had none where the bytes passed at its start hold a whole mark under
  // this name.
  void keepPassedMark(int codePage, std::string_view name);

  std::optional<bool> bigEndian() const { return m_bigEndian; }
  // How many bytes went by since the last take that ended at a character in every charset, UTF-16 and
  // UTF-32 included: bytes passed, and text taken in a charset of one-byte units.
  size_t passedSinceText() const { return m_passedSinceText; }
  // The stream has taken text in `received`, the charset that bytes passed later are followed in when
  // their giver names none.
  void tookText(int received) {
    tookText();
    m_lastTaken = received;
  }
  // The stream has taken `bytes` as text in `received`, from the place that it gave the bytes passed before:
  // they end at a character's end there, but may end inside a character of another charset that keeps no
  // state, whose place they move as bytes passed do, so that text read in it after them begins at its next
  // character. Bytes that end with one below '0', a character of its own in every such charset, end at a
  // character in each of them, but not in UTF-16 or UTF-32, whose units they need not fill. An empty take
  // moves nothing.
  void tookText(ByteView bytes, int received);
  void reset() {
    m_lastTaken = 0;
    m_bigEndian.reset();
    m_start.clear();
    tookText();
  }

private:
  // Of a character that the bytes passed since the last text take cut, the bytes that start `next` and
  // belong to it, in `received`.
  size_t cutRest(ByteView next, int received) const;

  std::optional<bool> m_bigEndian;
  // The first bytes of the stream, as many as the longest mark, where takes of bytes gave them up.
  std::string m_start;
  // The bytes passed since the last text take, and the last of them, as many as a character of UTF-16 holds
  // less one.
  size_t m_passedSinceText = 0;
  std::string m_passedEnd;
  // The bytes passed since the last text take, from the start of a character, while they are few.
  std::string m_passedTail;
  // Past those, for each charset followed since they outgrew the tail (the one in use at that time, each
  // charset of several-byte characters where none was, and every one kept is followed on through every
  // later pass, whichever charset is in use), the first bytes of a character that the bytes passed end
  // inside, as the characters fall from the last start known: the place of a cut is followed through any
  // number of bytes. A charset that came into use only later has one only where the last bytes kept placed
  // its cut for certain then.
  std::vector<std::pair<int, std::string>> m_passedCuts;
  // For charsets not followed, the cut that the last bytes kept place for certain, as found when asked.
  mutable std::vector<std::pair<int, std::optional<std::string>>> m_agreedCuts;
  const std::optional<std::string>& agreedCut(int received) const;
  // Whether the bytes passed since the last start known outgrew the tail, which then holds only their last.
  bool m_passedFollowed = false;
  // The charset of the last text take, 0 before the first.
  int m_lastTaken = 0;
  // The charset in which the last text take ended at a character's end with no bytes passed since, where
  // that take moved the place of a cut in the others; 0 where none.
  int m_textEndsIn = 0;
  // The bytes at the end of those passed that start a character without finishing it, in `received`; none
  // where `placesCut` is false.
  std::string unfinishedCharacter(int received) const;
  // Counts `bytes` among those that went by since the last take at a character in every charset.
  void countPassed(ByteView bytes);
  // Follows the characters of each charset kept, with the charset in use (every charset of several-byte
  // characters where it is 0) at the start of following, through `bytes`, passed after those before.
  // In `endsIn`, if given, they end at a character's end.
  void placeCut(ByteView bytes, int codePage, int endsIn = 0);
};

// Where characters start in bytes that grow at their end, each byte decoded once however often it is asked:
// for a wait that checks each place where the bytes of its match stand, in a charset of one-byte units whose
// characters may take several bytes. The bytes before the last place asked about stay the same between
// calls. In a charset that shifts state the bytes read from `state`, if given, and a match is of the
// characters that they decode to.
class CharacterStarts {
public:
  // Whether the charset is one that this serves for `startsAt`; `find` serves those that shift state too.
  static bool serves(int codePage);

  explicit CharacterStarts(int codePage, const CharDecoder* state = nullptr);
  ~CharacterStarts();

  // Whether a character starts at `at` in `bytes`; places asked about never go back.
  bool startsAt(ByteView bytes, size_t at);

  // Where `match` first stands in `bytes` at or after `from` at a character's start, as its characters; npos
  // if nowhere. Ignoring case, an ASCII letter matches its other case. The places asked about never go back:
  // `from` is never before a place that an earlier call passed over or found. In a charset that shifts
  // state `end`, if given, gets the end of the match's span, as ReceivedTextOrder::find gives it.
  size_t find(ByteView bytes, ByteView match, size_t from, Case rule = Case::Sensitive,
              size_t* end = nullptr);
  // In a charset that shifts state: where what the last `find` decoded ends, which a span found there ends
  // at when no character starts after its match yet.
  size_t decodedEnd() const;
  // In a charset that shifts state: where the first bytes that are no text start among those that `find`
  // decoded; npos if none.
  size_t firstRejected() const;

private:
  int m_codePage;
  std::unique_ptr<class CharDecoder> m_decoder;
  std::unique_ptr<struct DecodedCharacters> m_shifted;
  // In a charset that shifts state: where in the decoded text the next search starts.
  size_t m_searchedText = 0;
  size_t m_next = 0;
};

// Whether a UTF-7 decoder holds the first bits of a character inside a base64 run.
bool holdsUtf7Bits(const CharDecoder& decoder);

// The state of the decoder between the takes of one stream in a charset whose bytes can change what the
// bytes after them mean ("iso-2022-jp", "iso-2022-kr", "hz-gb-2312", "utf-7"): each take reads as the same
// bytes do in the whole stream, wherever the stream was cut, and whatever was taken before it as bytes.
class ShiftedTakes {
public:
  // Whether the charset is one that this serves.
  static bool serves(int codePage);

  ShiftedTakes();
  ShiftedTakes(ShiftedTakes&&) noexcept;
  ShiftedTakes& operator=(ShiftedTakes&&) noexcept;
  ~ShiftedTakes();

  // The text of the characters that `bytes` hold, and in `used` the number of bytes that they take; the
  // rest, the start of a character or of a shift, is to come again with the bytes after it, unless nothing
  // more will come (`atEnd`). Nothing, with the state as it was, unless every byte is text; a look (`keep`
  // false) leaves the state as it was too. A take in another charset than the one before starts afresh, and
  // only once it is read replaces the state of the other.
  // With `upToRejected`, bytes that are no text end the take instead where text comes before them: it gives
  // that text, and `used` does not reach them.
  std::optional<XString> take(ByteView bytes, int codePage, bool atEnd, bool keep, size_t& used,
                              bool upToRejected = false);

  // Moves the state past `bytes` that the stream gave up otherwise than by `take` (as bytes, or as text in
  // a charset that keeps no state); bytes that are no text in the charset of the state leave it as it was.
  // Before the first take the charset is not known yet: the bytes move the initial state of whichever
  // charset the first take reads.
  void pass(ByteView bytes);
  // Fixes the order of a stream that had none where the bytes passed at its start hold a whole mark under
  // this name.
  void keepPassedMark(int codePage, std::string_view name);

  // The decoder in the state where the last take in the charset ended, or, before any take, in the state
  // after the bytes passed from the initial one; null after a take in another charset.
  const CharDecoder* state(int codePage) const;

  // A decoder in the state after the character or shift that bytes given up before the next take cut, whose
  // rest starts `bytes` and is `rest` bytes long; null while `bytes` do not finish it.
  std::unique_ptr<CharDecoder> stateAfterCut(ByteView bytes, int codePage, size_t& rest) const;

  // For a new stream.
  void reset();

private:
  // A decoder's state after whole characters, and the bytes of a character that was cut after them.
  struct Shift {
    std::unique_ptr<class CharDecoder> decoder;
    std::string cut;
    // Whether the decoder holds the start of a character cut so, as a UTF-7 decoder holds bits.
    bool holdsCut = false;
  };
  static void passThrough(Shift& shift, ByteView bytes, int codePage);
  static size_t passCut(Shift& shift, ByteView bytes);
  // The state in which a take in `codePage` reads.
  Shift current(int codePage) const;
  // The state of `codePage` after the bytes passed before any take.
  Shift passedFrom(int codePage) const;

  int m_codePage = 0;
  Shift m_state;
  // Before the first take: the pieces passed, as long as they are few, and then, for each charset served,
  // its state after them.
  std::vector<DataBuffer> m_passed;
  size_t m_passedSize = 0;
  std::vector<std::pair<int, Shift>> m_passedStates;
  // What `state` last built from them.
  mutable int m_builtCodePage = 0;
  mutable std::unique_ptr<class CharDecoder> m_built;
};

}  // namespace quorvan
