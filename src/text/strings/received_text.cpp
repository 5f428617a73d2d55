#include "text/strings/received_text.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/utf8.h"
#include "text/convert/char_codec.h"
#include "text/convert/charset_naming.h"
#include "text/convert/code_page.h"
#include "text/convert/stream_converter.h"
#include "text/convert/tables/code_page_data.h"
#include "text/convert/whole_characters.h"
#include "text/strings/text_bytes.h"

namespace quorvan {

namespace {

// Of the longest byte-order mark, UTF-32's.
constexpr size_t kLongestMark = 4;

bool isBigEndian(int codePage) {
  return codePage == codepage::kUtf16Be || codePage == codepage::kUtf32Be;
}

// Charsets whose bytes can change what the bytes after them mean.
bool isStateful(int codePage) {
  return codepage::isIso2022(codePage) || codePage == codepage::kHz || codePage == codepage::kUtf7 ||
         codePage == codepage::kGsm;
}

// Charsets of one-byte units whose characters may take several bytes, none of them changing what the bytes
// after them mean.
bool hasSeveralByteCharacters(int codePage) {
  return codepage::unitSize(codePage) == 1 && codePage != codepage::kAnsi &&
         !codepage::isEncodingCode(codePage) && !isStateful(codePage);
}

// The code pages of one-byte units in which a character may take several bytes and no byte changes what
// the bytes after it mean: UTF-8, those with a table of pairs, and the two that read GBK's table with codes
// of four bytes.
const std::vector<int>& severalByteCodePages() {
  static const std::vector<int> pages = [] {
    std::vector<int> found{codepage::kUtf8, codepage::kGb18030, codepage::kEucCn};
    for (const tables::DoubleCodes& doubles : tables::doubleCodes())
      if (std::ranges::find(found, int{doubles.codePage}) == found.end()) found.push_back(doubles.codePage);
    return found;
  }();
  return pages;
}

// Of `before`, which begins at a character's start, and `bytes` after them, the bytes at the end that start
// a character and do not finish it, as the decoder of `codePage` reads them one after another; none where
// the code page has no decoder. Only the bytes that `before` leaves unread are copied.
std::string unfinishedAfter(std::string_view before, ByteView bytes, int codePage) {
  // More than any character takes.
  constexpr size_t kStep = 16;
  const std::unique_ptr<CharDecoder> decoder = makeDecoder(codePage);
  if (!decoder) return {};
  DiscardingSink sink;
  std::string held{before};
  held.erase(0, decoder->decode(asBytes(held), false, sink));
  size_t at = 0;
  // What is held takes as many of the bytes as finish its character; the rest are read where they stand.
  while (!held.empty() && at < bytes.size()) {
    const size_t added = std::min(kStep, bytes.size() - at);
    held.append(asText(bytes.subspan(at, added)));
    at += added;
    held.erase(0, decoder->decode(asBytes(held), false, sink));
    if (held.size() <= added) {
      at -= held.size();
      held.clear();
    }
  }
  if (!held.empty() || at == bytes.size()) return held;
  const ByteView rest = bytes.subspan(at);
  return std::string{asText(rest.subspan(decoder->decode(rest, false, sink)))};
}

// As `unfinishedAfter` in UTF-8, where a character starts at every byte that continues none, unless that
// byte begins the low half of a surrogate pair written as two sequences, which joins the high half before it:
// the start of one that the end cuts lies among the last bytes, and the bytes before them are not read.
std::string unfinishedUtf8After(std::string_view before, ByteView bytes) {
  // Of the longest sequence.
  constexpr size_t kLongest = 4;
  // A high half, then a sequence, before the last bytes: fewer are read through.
  constexpr size_t kFewest = 2 * kLongest;
  if (bytes.size() < kFewest) return unfinishedAfter(before, bytes, codepage::kUtf8);
  const auto continues = [](uint8_t byte) { return (byte & 0xC0) == 0x80; };
  size_t start = bytes.size();
  while (start > bytes.size() - kLongest && continues(bytes[start - 1])) --start;
  if (start == bytes.size() - kLongest) return {};
  --start;
  const size_t high = start - 3;
  if (bytes[start] == 0xED && bytes[high] == 0xED && bytes[high + 1] >= 0xA0 && bytes[high + 1] <= 0xAF &&
      continues(bytes[high + 2]))
    start = high;
  return unfinishedAfter({}, bytes.subspan(start), codepage::kUtf8);
}

// Of the last bytes passed, which may begin inside a character, the first bytes of a character that they end
// inside in `codePage`, a charset that keeps no state, where that is certain: a character starts at one of
// the first bytes, as many as the longest character takes, and the characters read from each of them alike
// fall in the same place at the end. Nothing where they do not all agree.
std::optional<std::string> agreedUnfinished(std::string_view last, int codePage) {
  // Of the longest character.
  constexpr size_t kLongest = 4;
  if (last.size() < kLongest) return std::nullopt;
  std::optional<std::string> agreed;
  for (size_t from = 0; from < kLongest; ++from) {
    std::string unfinished = unfinishedAfter({}, asBytes(last.substr(from)), codePage);
    if (agreed && unfinished != *agreed) return std::nullopt;
    agreed = std::move(unfinished);
  }
  return agreed;
}

enum class Piece { Whole, Started, NotText };

// Whether `bytes` are characters, the start of one, or no text in the charset.
Piece pieceOf(std::string_view bytes, int codePage) {
  StreamConverter decoder{codePage, codepage::kUtf8, {}, StreamConverter::Mode::Verify};
  DataBuffer ignored;
  decoder.convert(asBytes(bytes), ignored);
  if (decoder.hadInvalidInput()) return Piece::NotText;
  decoder.finish(ignored);
  return decoder.hadInvalidInput() ? Piece::Started : Piece::Whole;
}

// Takes the characters of a decoder as they come. Given the bytes that the decoder reads (`from`), it also
// keeps where in them each character starts as far as the decoder shows it: one that follows bytes that are
// no text, in the same call, starts after them.
class CollectingSink final : public CharSink {
public:
  std::u32string characters;
  // For each character, with `from`: where it starts in those bytes; a U+FFFD stands for bytes rejected.
  std::vector<size_t> starts;
  // With `from`: for each character, whether it stands for bytes rejected.
  std::vector<bool> rejects;
  bool rejected = false;

  CollectingSink() = default;
  explicit CollectingSink(ByteView from) : m_from{from}, m_placing{true} {}

  void reject(ByteView bytes) override {
    rejected = true;
    if (!m_placing) return;
    flush();
    const bool inside = !bytes.empty() && bytes.data() >= m_from.data() &&
                        bytes.data() + bytes.size() <= m_from.data() + m_from.size();
    const size_t at = inside ? static_cast<size_t>(bytes.data() - m_from.data()) : m_next;
    characters.push_back(U'\uFFFD');
    starts.push_back(at);
    rejects.push_back(true);
    m_next = std::max(m_next, inside ? at + bytes.size() : at);
  }
  void markInvalid(ByteView) override {}
  bool readsInvalid() const override { return false; }
  bool dropsRejected() const override { return false; }
  DataBuffer* utf8Output() override { return nullptr; }
  void drain() { flush(); }

private:
  void take(std::u32string_view batch) override {
    characters.append(batch);
    if (!m_placing) return;
    starts.insert(starts.end(), batch.size(), m_next);
    rejects.insert(rejects.end(), batch.size(), false);
  }

  ByteView m_from;
  bool m_placing = false;
  size_t m_next = 0;
};

}  // namespace

void DecodedCharacters::extend(ByteView bytes) {
  // More than any character and the escape before it take.
  constexpr size_t longestStep = 16;
  if (!decoder) return;
  size_t at = end;
  while (at < bytes.size()) {
    // A decoder that looks at the byte after a sequence before it rejects it may read that byte in the same
    // call: each character is placed where the decoder shows it starts, after the bytes rejected before it.
    CollectingSink sink{bytes.subspan(at)};
    const bool utf7 = codePage == codepage::kUtf7;
    const bool heldBefore = utf7 && holdsUtf7Bits(*decoder);
    size_t used = 0;
    for (size_t size = 1; used == 0 && size <= longestStep && at + size <= bytes.size(); ++size)
      used = decoder->decode(bytes.subspan(at, size), false, sink);
    // A decoder that holds a longer run, as UTF-7 may in base64, is given all the rest at once, which places
    // each character of the run at its start.
    if (used == 0 && at + longestStep < bytes.size()) used = decoder->decode(bytes.subspan(at), false, sink);
    sink.drain();
    if (used == 0) break;
    rejected = rejected || sink.rejected;
    const size_t first = byteStarts.size();
    for (size_t i = 0; i < sink.characters.size(); ++i) {
      const size_t start = at + std::min(sink.starts[i], used - 1);
      if (sink.rejects[i] && (rejectedStarts.empty() || rejectedStarts.back() != start))
        rejectedStarts.push_back(start);
      textStarts.push_back(utf8.size());
      byteStarts.push_back(start);
      byteEnds.push_back(at + used);
      appendUtf8CodePoint(utf8, sink.characters[i]);
    }
    for (size_t i = first; i + 1 < byteStarts.size(); ++i)
      byteEnds[i] = std::max(byteEnds[i], byteStarts[i + 1]);
    // Bytes that give no character and start none, such as a shift, go with the character before them; in
    // UTF-7 a base64 byte that holds the first bits of the next character starts it, and the '+' that opens
    // its run, which the decoder reads with that byte, goes before.
    const bool holdsNext = utf7 && holdsUtf7Bits(*decoder);
    if (sink.characters.empty() && !byteEnds.empty() && byteEnds.back() == at) {
      if (!holdsNext)
        byteEnds.back() = at + used;
      else if (!heldBefore && used >= 2 && bytes[at] == '+')
        byteEnds.back() = at + 1;
    }
    at += used;
  }
  end = std::min(at, bytes.size());
}

DecodedCharacters::DecodedCharacters() = default;
DecodedCharacters::DecodedCharacters(DecodedCharacters&&) noexcept = default;
DecodedCharacters& DecodedCharacters::operator=(DecodedCharacters&&) noexcept = default;
DecodedCharacters::~DecodedCharacters() = default;

std::optional<DecodedCharacters> DecodedCharacters::of(int codePage) {
  DecodedCharacters decoded;
  decoded.codePage = codePage;
  decoded.decoder = makeDecoder(codePage);
  if (!decoded.decoder) return std::nullopt;
  return decoded;
}

size_t DecodedCharacters::characterAt(size_t at) const {
  return static_cast<size_t>(std::ranges::lower_bound(byteStarts, at) - byteStarts.begin());
}

void DecodedCharacters::drop(size_t count) {
  count = std::min(count, end);
  const size_t first = characterAt(count);
  utf8.erase(0, first < textStarts.size() ? textStarts[first] : utf8.size());
  const size_t textCut = first < textStarts.size() ? textStarts[first] : 0;
  textStarts.erase(textStarts.begin(), textStarts.begin() + static_cast<std::ptrdiff_t>(first));
  byteStarts.erase(byteStarts.begin(), byteStarts.begin() + static_cast<std::ptrdiff_t>(first));
  byteEnds.erase(byteEnds.begin(), byteEnds.begin() + static_cast<std::ptrdiff_t>(first));
  for (size_t& start : textStarts) start -= textCut;
  for (size_t& start : byteStarts) start -= count;
  for (size_t& end : byteEnds) end -= std::min(end, count);
  std::erase_if(rejectedStarts, [&](size_t start) { return start < count; });
  for (size_t& start : rejectedStarts) start -= count;
  end -= count;
}

namespace {

// A decoder of a charset that shifts state may be given in the state that the bytes begin in.
std::optional<DecodedCharacters> decodedText(ByteView bytes, int codePage,
                                             const CharDecoder* state = nullptr) {
  DecodedCharacters decoded;
  decoded.codePage = codePage;
  decoded.decoder = state ? state->clone() : nullptr;
  if (!decoded.decoder) decoded.decoder = makeDecoder(codePage);
  if (!decoded.decoder) return std::nullopt;
  decoded.extend(bytes);
  return decoded;
}

std::string utf8Of(ByteView bytes, int codePage) {
  std::string text;
  const std::unique_ptr<CharDecoder> decoder = makeDecoder(codePage);
  if (!decoder) return text;
  CollectingSink sink;
  decoder->decode(bytes, true, sink);
  sink.drain();
  for (const char32_t character : sink.characters) appendUtf8CodePoint(text, character);
  return text;
}

// The search of `find` in a charset of one-byte units where a character may take several, once the bytes of
// the match stand at `candidate`: the match is looked for in the decoded text, and so begins where a
// character does and reads as the caller's text. In a charset that keeps no state a byte below '0' is always
// a character of its own, so decoding may start after the last one before `from`, and bytes that are all
// ASCII from there are all single characters.
// In a charset that shifts state the match is looked for among the characters that the bytes decode to from
// the state that the last take left, as the characters of the match written alone; its span runs to the start
// of the character after it, or, at the end, to the end of what decodes, so that a shift back after it goes
// with it.
// `searched`, if given, is where in the text the last search of the same match in the same growing text
// ended without one, and gets where the next one is to start, so that a wait searches each character once.
size_t findDecoded(const DecodedCharacters& decoded, ByteView match, int codePage, size_t from, Case rule,
                   size_t* end, size_t* searched = nullptr) {
  const std::optional<DecodedCharacters> alone = decodedText(match, codePage);
  if (!alone || alone->utf8.empty()) return std::string_view::npos;
  const auto first = std::ranges::lower_bound(decoded.byteStarts, from) - decoded.byteStarts.begin();
  if (static_cast<size_t>(first) == decoded.byteStarts.size()) return std::string_view::npos;
  const size_t textFrom = std::max(decoded.textStarts[first], searched ? *searched : 0);
  const size_t found = indexOf(decoded.utf8, alone->utf8, textFrom, rule);
  if (found == std::string_view::npos) {
    // A match that the text may still complete starts within its last characters.
    if (searched)
      *searched =
          std::max(textFrom, decoded.utf8.size() + 1 - std::min(decoded.utf8.size() + 1, alone->utf8.size()));
    return found;
  }
  const auto index = std::ranges::lower_bound(decoded.textStarts, found) - decoded.textStarts.begin();
  const auto after =
      std::ranges::lower_bound(decoded.textStarts, found + alone->utf8.size()) - decoded.textStarts.begin();
  if (end) *end = decoded.byteEnds[static_cast<size_t>(after) - 1];
  return decoded.byteStarts[index];
}

// The search of `find` in a charset that shifts state where no stream state is given: the match is one where
// its bytes stand as written alone, with the shift that may lead them, and the characters decoded there are
// those of the match; so the bytes of the match are the span that it takes, and what follows it stays.
size_t findAsWritten(ByteView bytes, ByteView match, int codePage, size_t candidate, Case rule,
                     const CharDecoder* state) {
  const std::optional<DecodedCharacters> decoded = decodedText(bytes, codePage, state);
  const std::optional<DecodedCharacters> alone = decodedText(match, codePage);
  if (!decoded || !alone) return candidate;
  if (alone->byteStarts.empty()) return std::string_view::npos;
  const size_t lead = alone->byteStarts.front();
  const std::string_view text{decoded->utf8};
  for (size_t at = candidate; at != std::string_view::npos;
       at = indexOf(asText(bytes), asText(match), at + 1, rule)) {
    const auto index = std::ranges::lower_bound(decoded->byteStarts, at + lead) - decoded->byteStarts.begin();
    if (static_cast<size_t>(index) == decoded->byteStarts.size() || decoded->byteStarts[index] != at + lead)
      continue;
    const std::string_view here = text.substr(decoded->textStarts[index], alone->utf8.size());
    if (here.size() == alone->utf8.size() && indexOf(here, alone->utf8, 0, rule) == 0) return at;
  }
  return std::string_view::npos;
}

size_t findInCharacters(ByteView bytes, ByteView match, int codePage, size_t from, size_t candidate,
                        Case rule) {
  size_t start = 0;
  for (size_t at = std::min(from, bytes.size()); at > 0 && start == 0; --at)
    if (bytes[at - 1] < '0') start = at;
  if (is7bit(asText(bytes.subspan(start, candidate + match.size() - start)))) return candidate;
  const std::optional<DecodedCharacters> decoded = decodedText(bytes.subspan(start), codePage);
  if (!decoded) return candidate;

  const std::string wanted = utf8Of(match, codePage);
  if (wanted.empty()) return std::string_view::npos;
  const auto first =
      std::ranges::lower_bound(decoded->byteStarts, from - start) - decoded->byteStarts.begin();
  const size_t textFrom = static_cast<size_t>(first) < decoded->textStarts.size() ? decoded->textStarts[first]
                                                                                  : decoded->utf8.size();
  const size_t found = indexOf(decoded->utf8, wanted, textFrom, rule);
  if (found == std::string_view::npos) return found;
  const auto index = std::ranges::lower_bound(decoded->textStarts, found) - decoded->textStarts.begin();
  return start + decoded->byteStarts[index];
}

}  // namespace

bool ReceivedTextOrder::searchesCharacters(int codePage) {
  return codepage::unitSize(codePage) == 1 && codePage != codepage::kUtf8 && codePage != codepage::kAnsi &&
         !codepage::isEncodingCode(codePage);
}

bool ReceivedTextOrder::leavesOrderOpen(int codePage, std::string_view name) {
  return codepage::isWide(codePage) && !CharsetNaming::namesByteOrder(name, codePage);
}

int ReceivedTextOrder::codePageOf(ByteView bytes, int codePage, std::string_view name,
                                  size_t* markSize) const {
  if (markSize) *markSize = 0;
  const auto withCutRest = [&](int received) {
    if (markSize) *markSize = std::max(*markSize, cutRest(bytes, received));
    return received;
  };
  if (!leavesOrderOpen(codePage, name)) return withCutRest(codePage);

  const int other = codepage::withOtherByteOrder(codePage);
  if (m_bigEndian) return withCutRest(*m_bigEndian == isBigEndian(codePage) ? codePage : other);
  // The stream's start, of which takes of bytes may have given up some.
  std::string start = m_start;
  start.append(asText(bytes).substr(0, kLongestMark - std::min(kLongestMark, start.size())));
  for (const int marked : {codePage, other}) {
    const std::string_view mark = codepage::byteOrderMark(marked);
    if (!std::string_view{start}.starts_with(mark)) continue;
    if (markSize) *markSize = mark.size() - std::min(mark.size(), m_start.size());
    return withCutRest(marked);
  }
  return withCutRest(codePage);
}

// The bytes passed end inside a unit where their count since the text is not a whole number of units; in
// UTF-16 a high surrogate that they end with, whole or cut, starts a pair whose low one goes with them too.
size_t ReceivedTextOrder::cutRest(ByteView next, int received) const {
  const size_t unit = codepage::unitSize(received);
  if (unit == 1) return cutCharacterRest(next, received);
  if (unit < 2 || m_passedSinceText == 0) return 0;
  size_t rest = (unit - m_passedSinceText % unit) % unit;
  if (unit != 2) return rest;
  std::string last = m_passedEnd.substr(m_passedEnd.size() - (unit - rest));
  last.append(asText(next.first(std::min(rest, next.size()))));
  if (last.size() != unit) return rest;
  const auto high = static_cast<uint8_t>(isBigEndian(received) ? last[0] : last[1]);
  return high >= 0xD8 && high <= 0xDB ? rest + unit : rest;
}

std::string ReceivedTextOrder::unfinishedCharacter(int received) const {
  if (received == m_textEndsIn || (!m_passedFollowed && m_passedTail.empty())) return {};
  if (!m_passedFollowed) return unfinishedAfter(m_passedTail, {}, received);
  const auto kept = std::ranges::find(m_passedCuts, received, &std::pair<int, std::string>::first);
  if (kept != m_passedCuts.end()) return kept->second;
  // Not followed: in UTF-8 the last bytes kept place it all the same; elsewhere where they place it alike
  // from each of their first bytes, and otherwise it is not known.
  if (received == codepage::kUtf8) return unfinishedUtf8After({}, asBytes(m_passedTail));
  return agreedCut(received).value_or(std::string{});
}

const std::optional<std::string>& ReceivedTextOrder::agreedCut(int received) const {
  for (const auto& [page, cut] : m_agreedCuts)
    if (page == received) return cut;
  return m_agreedCuts.emplace_back(received, agreedUnfinished(m_passedTail, received)).second;
}

bool ReceivedTextOrder::placesCut(int received) const {
  if (received == m_textEndsIn) return true;
  if (!m_passedFollowed || !hasSeveralByteCharacters(received) || received == codepage::kUtf8 ||
      std::ranges::find(m_passedCuts, received, &std::pair<int, std::string>::first) != m_passedCuts.end())
    return true;
  return agreedCut(received).has_value();
}

// The bytes passed since the text begin at a character, or after a byte below '0', which is a character of
// its own in every charset served here: the character that their end cuts is decoded from there, however
// far back that is. Its rest is the bytes of `next` that finish it; one more than `next` holds while they
// only continue it, and none where they break it, so that they are read as they stand.
size_t ReceivedTextOrder::cutCharacterRest(ByteView next, int received) const {
  if (m_passedSinceText == 0 || !hasSeveralByteCharacters(received)) return 0;
  std::string character = unfinishedCharacter(received);
  if (character.empty()) return 0;
  // The longest character, of four bytes, less the byte that it was cut after.
  constexpr size_t kLongestRest = 3;
  for (size_t rest = 1; rest <= kLongestRest; ++rest) {
    if (rest > next.size()) return rest;
    character.push_back(static_cast<char>(next[rest - 1]));
    switch (pieceOf(character, received)) {
      case Piece::Whole: return rest;
      case Piece::NotText: return 0;
      case Piece::Started: break;
    }
  }
  return 0;
}

void ReceivedTextOrder::keepPassedMark(int codePage, std::string_view name) {
  if (!isOpen(codePage, name)) return;
  for (const int marked : {codePage, codepage::withOtherByteOrder(codePage)}) {
    if (std::string_view{m_start}.starts_with(codepage::byteOrderMark(marked))) keep(marked);
  }
}

// A byte below '0' is a character of its own in every charset of several-byte characters, so the bytes after
// the last one start a character whichever the charset. The bytes from there are kept while they are few;
// past that only the last of them are, and the charset in use follows the characters through them, keeping
// only the start of a character that they end inside. Where that charset has no characters of several bytes
// nothing is followed, and in UTF-8 the last bytes say where a character starts.
void ReceivedTextOrder::placeCut(ByteView bytes, int codePage, int endsIn) {
  constexpr size_t kKeptTail = 4096;
  size_t from = bytes.size();
  const size_t scanned = bytes.size() - std::min(bytes.size(), kKeptTail);
  while (from > scanned && bytes[from - 1] >= '0') --from;
  if (!m_agreedCuts.empty()) m_agreedCuts.clear();
  if (from > 0 && bytes[from - 1] < '0') {
    m_passedTail.assign(asText(bytes.subspan(from)));
    m_passedCuts.clear();
    m_passedFollowed = false;
    return;
  }
  if (!m_passedFollowed && m_passedTail.size() + bytes.size() <= kKeptTail) {
    m_passedTail.append(asText(bytes));
    return;
  }
  const int followed = codePage != codepage::kNone ? codePage : m_lastTaken;
  if (!m_passedFollowed) {
    m_passedCuts.clear();
    if (followed == codepage::kNone) {
      for (const int page : severalByteCodePages()) m_passedCuts.emplace_back(page, m_passedTail);
    } else if (hasSeveralByteCharacters(followed)) {
      m_passedCuts.emplace_back(followed, m_passedTail);
    }
    m_passedFollowed = true;
  } else if (followed != codepage::kUtf8 && followed != codepage::kNone &&
             std::ranges::find(m_passedCuts, followed, &std::pair<int, std::string>::first) ==
                 m_passedCuts.end() &&
             hasSeveralByteCharacters(followed)) {
    // A charset that comes into use later was not followed through the bytes before: it takes up the cut
    // from the last bytes kept only where they place it for certain.
    if (std::optional<std::string> cut = agreedCut(followed)) m_passedCuts.emplace_back(followed, *cut);
  }
  m_agreedCuts.clear();
  // Every cut kept follows these bytes, whichever charset is in use, so that none stays as it was before
  // them. Where a byte below '0' stands before the last bytes, the characters after it are read from it;
  // UTF-8 needs no such start, its last bytes placing the cut.
  std::optional<size_t> start;
  for (auto& [page, cut] : m_passedCuts) {
    if (page == endsIn) {
      cut.clear();
      continue;
    }
    if (page == codepage::kUtf8) {
      cut = unfinishedUtf8After(cut, bytes);
      continue;
    }
    if (!start) {
      start = from;
      while (*start > 0 && bytes[*start - 1] >= '0') --*start;
    }
    cut = *start != 0 ? unfinishedAfter({}, bytes.subspan(*start), page) : unfinishedAfter(cut, bytes, page);
  }
  if (bytes.size() >= kKeptTail) {
    m_passedTail.assign(asText(bytes.last(kKeptTail)));
  } else {
    m_passedTail.append(asText(bytes));
    if (m_passedTail.size() > 2 * kKeptTail) m_passedTail.erase(0, m_passedTail.size() - kKeptTail);
  }
}

void ReceivedTextOrder::countPassed(ByteView bytes) {
  // Of the longest character in UTF-16, less one byte.
  constexpr size_t kKeptEnd = 3;
  m_passedSinceText += bytes.size();
  m_passedEnd.append(asText(bytes.last(std::min(bytes.size(), kKeptEnd))));
  m_passedEnd.erase(0, m_passedEnd.size() - std::min(m_passedEnd.size(), kKeptEnd));
}

void ReceivedTextOrder::pass(ByteView bytes, int codePage) {
  m_textEndsIn = 0;
  countPassed(bytes);
  placeCut(bytes, codePage);
  if (m_bigEndian) return;
  m_start.append(asText(bytes).substr(0, kLongestMark - std::min(kLongestMark, m_start.size())));
}

// The text's bytes are followed as passed bytes are, from the place of the cut before them, but for the
// start of the stream, where a mark may stand only in bytes given up otherwise than as text; in the charset
// of the text no character is cut. An empty take moves nothing.
// Where the bytes end with one below '0', or are ASCII from a character's start in every charset of one-byte
// units, no such charset is left inside a character; the units of UTF-16 and UTF-32 are counted on all the
// same, as the bytes need not fill them.
void ReceivedTextOrder::tookText(ByteView bytes, int received) {
  if (bytes.empty()) return;
  if (codepage::unitSize(received) != 1) {
    tookText(received);
    return;
  }
  if (bytes.back() < '0' || (!m_passedFollowed && m_passedTail.empty() && is7bit(asText(bytes)))) {
    countPassed(bytes);
    m_passedFollowed = false;
    m_passedTail.clear();
    m_passedCuts.clear();
    m_agreedCuts.clear();
    m_textEndsIn = 0;
    m_lastTaken = received;
    return;
  }
  countPassed(bytes);
  placeCut(bytes, received, received);
  m_lastTaken = received;
  m_textEndsIn = received;
}

size_t ReceivedTextOrder::wholeSize(ByteView bytes, int codePage, std::string_view name) const {
  size_t markSize = 0;
  const int received = codePageOf(bytes, codePage, name, &markSize);
  if (bytes.size() < markSize) return 0;
  return markSize + sizeOfWholeCharacters(bytes.subspan(markSize), received);
}

// In UTF-16 and UTF-32 what looks like the match may start inside a character, and the real one may then
// begin within that character: the search goes on from the byte after the false one.
size_t ReceivedTextOrder::find(ByteView bytes, ByteView match, int codePage, std::string_view name,
                               size_t from, Case rule, const ShiftedTakes* shifts, size_t* end) const {
  const std::string_view text = asText(bytes);
  const size_t unit = codepage::unitSize(codePage);
  if (unit == 1 && isStateful(codePage) && shifts) {
    // The rest of a shift or character that takes of bytes cut goes before the text.
    size_t rest = 0;
    const std::unique_ptr<CharDecoder> state = shifts->stateAfterCut(bytes, codePage, rest);
    if (!state) return std::string_view::npos;
    const std::optional<DecodedCharacters> decoded = decodedText(bytes.subspan(rest), codePage, state.get());
    const size_t found = decoded
                             ? findDecoded(*decoded, match, codePage, from - std::min(from, rest), rule, end)
                             : std::string_view::npos;
    if (found == std::string_view::npos) return found;
    if (end) *end += rest;
    return found + rest;
  }
  if (end) *end = std::string_view::npos;
  const auto ending = [&](size_t at) {
    if (end && at != std::string_view::npos) *end = at + match.size();
    return at;
  };
  if (unit == 1) {
    // The rest of a character that takes of bytes cut starts the bytes, and the text follows it.
    const size_t rest = cutCharacterRest(bytes, codePage);
    if (rest > bytes.size()) return std::string_view::npos;
    from = std::max(from, rest);
    // The bytes of the match are among those of the text wherever it stands there.
    const size_t at = indexOf(text, asText(match), from, rule);
    if (at == std::string_view::npos || !searchesCharacters(codePage)) return ending(at);
    if (isStateful(codePage)) return ending(findAsWritten(bytes, match, codePage, at, rule, nullptr));
    const size_t found = findInCharacters(bytes.subspan(rest), match, codePage, from - rest, at - rest, rule);
    return ending(found == std::string_view::npos ? found : rest + found);
  }

  size_t markSize = 0;
  const int received = codePageOf(bytes, codePage, name, &markSize);
  std::string ordered{asText(match)};
  if (received != codePage) {
    for (size_t at = 0; at + unit <= ordered.size(); at += unit)
      std::reverse(&ordered[at], &ordered[at] + unit);
  }
  // The rest of a mark that takes of bytes cut starts the bytes, and the units follow it.
  from = std::max(from, markSize);
  const size_t shift = markSize % unit;
  if (rule == Case::Sensitive) {
    for (;;) {
      const size_t at = indexOf(text, ordered, from);
      if (at == std::string_view::npos || (at - shift) % unit == 0) return ending(at);
      from = at + 1;
    }
  }

  // Ignoring case, each unit that holds an ASCII letter reads as its small letter, in the text from the unit
  // that holds `from` and in the match alike; the search is then the one above.
  const bool bigEndian = isBigEndian(received);
  const auto foldUnits = [&](std::string& units) {
    for (size_t at = 0; at + unit <= units.size(); at += unit) {
      const size_t low = bigEndian ? at + unit - 1 : at;
      bool ascii = static_cast<uint8_t>(units[low]) < 0x80;
      for (size_t i = 0; ascii && i < unit; ++i) ascii = i + at == low || units[at + i] == 0;
      if (ascii) units[low] = toLowerAscii(units[low]);
    }
  };
  const size_t start = (from - shift) / unit * unit + shift;
  if (start >= text.size()) return std::string_view::npos;
  std::string units{text.substr(start)};
  foldUnits(units);
  foldUnits(ordered);
  for (size_t at = from - start;;) {
    const size_t found = indexOf(units, ordered, at);
    if (found == std::string_view::npos || found % unit == 0)
      return ending(found == std::string_view::npos ? found : start + found);
    at = found + 1;
  }
}

bool ReceivedTextOrder::appendText(ByteView bytes, int codePage, std::string_view name, XString& out,
                                   bool keep) {
  size_t markSize = 0;
  const int received = codePageOf(bytes, codePage, name, &markSize);
  if (!leavesOrderOpen(codePage, name)) {
    if (markSize > bytes.size() || !appendWholeNamedText(bytes.subspan(markSize), name, codePage, out))
      return false;
    // The caller moves the place of a cut past the text's bytes (`tookText`).
    return true;
  }
  if (markSize > bytes.size() || !appendWholeUnmarkedText(bytes.subspan(markSize), received, out))
    return false;
  if (keep && !bytes.empty()) {
    this->keep(received);
    tookText();
  }
  return true;
}

bool CharacterStarts::serves(int codePage) {
  return ReceivedTextOrder::searchesCharacters(codePage) && !isStateful(codePage);
}

CharacterStarts::CharacterStarts(int codePage, const CharDecoder* state) : m_codePage{codePage} {
  if (!isStateful(codePage)) {
    m_decoder = makeDecoder(codePage);
  } else if (std::optional<DecodedCharacters> decoded = decodedText({}, codePage, state)) {
    m_shifted = std::make_unique<DecodedCharacters>(std::move(*decoded));
  }
}

CharacterStarts::~CharacterStarts() = default;

bool CharacterStarts::startsAt(ByteView bytes, size_t at) {
  // More than any character takes.
  constexpr size_t longestStep = 16;
  if (!m_decoder) return true;
  CollectingSink sink;
  while (m_next < at) {
    size_t used = 0;
    for (size_t size = 1; used == 0 && size <= longestStep && m_next + size <= bytes.size(); ++size)
      used = m_decoder->decode(bytes.subspan(m_next, size), false, sink);
    sink.drain();
    sink.characters.clear();
    sink.rejected = false;
    if (used == 0) return false;
    m_next += used;
  }
  return m_next == at;
}

// At a character's start the bytes of the match are its characters; ignoring case, the bytes of a letter may
// stand inside a character of two bytes, so the characters there are compared as well.
// In a charset that shifts state the bytes decode on from where the last look stopped, and the match is of
// characters, as ReceivedTextOrder::find has it.
size_t CharacterStarts::find(ByteView bytes, ByteView match, size_t from, Case rule, size_t* end) {
  if (isStateful(m_codePage)) {
    if (!m_shifted) return std::string_view::npos;
    m_shifted->extend(bytes);
    return findDecoded(*m_shifted, match, m_codePage, from, rule, end, &m_searchedText);
  }
  const std::string_view text = asText(bytes);
  std::optional<std::string> wanted;
  for (size_t at = indexOf(text, asText(match), from, rule); at != std::string_view::npos;
       at = indexOf(text, asText(match), at + 1, rule)) {
    if (!startsAt(bytes, at)) continue;
    if (rule == Case::Sensitive) return at;
    if (!wanted) wanted = utf8Of(match, m_codePage);
    const std::string here = utf8Of(bytes.subspan(at, match.size()), m_codePage);
    if (here.size() == wanted->size() && indexOf(here, *wanted, 0, rule) == 0) return at;
  }
  return std::string_view::npos;
}

size_t CharacterStarts::decodedEnd() const {
  return m_shifted ? m_shifted->end : 0;
}

size_t CharacterStarts::firstRejected() const {
  return m_shifted && !m_shifted->rejectedStarts.empty() ? m_shifted->rejectedStarts.front()
                                                         : std::string_view::npos;
}

bool ShiftedTakes::serves(int codePage) {
  return isStateful(codePage);
}

namespace {

// The charsets that ShiftedTakes serves, for the state of each before the first take.
constexpr int kShiftingCodePages[] = {50220, 50221,         50222,           50223,         50224,
                                      50225, codepage::kHz, codepage::kUtf7, codepage::kGsm};

std::string joined(std::string_view cut, ByteView bytes) {
  std::string both{cut};
  both.append(asText(bytes));
  return both;
}

}  // namespace

// Moves the state past `bytes` as a take of them would, unless they are no text. The state is the one after
// the whole characters; the bytes of a character that their end cuts are kept as `cut`, to be read with the
// bytes after them, whose take then gives only the characters after it.
// In UTF-7 the decoder takes the base64 bytes of a character as they come and holds its bits: where it ends
// holding some, the character that they start is the one cut, and the take after drops it if the run goes on
// to give it (bits that the run's end follows were none).
void ShiftedTakes::passThrough(Shift& shift, ByteView bytes, int codePage) {
  if (!shift.decoder || bytes.empty()) return;
  const std::string both = joined(shift.cut, bytes);
  DecodedCharacters decoded;
  decoded.decoder = shift.decoder->clone();
  if (!decoded.decoder) return;
  decoded.extend(asBytes(both));
  if (decoded.rejected) return;
  shift.decoder = std::move(decoded.decoder);
  shift.cut = both.substr(std::min(decoded.end, both.size()));
  if (codePage == codepage::kUtf7)
    shift.holdsCut = shift.cut.empty() && holdsUtf7Bits(*shift.decoder) && !both.ends_with('+');
}

// A run that has only begun holds no bits. Bits that are all zero end a run as well as any, so where the end
// does not reject them they are found by going on with bits that are all one: a decoder that holds none gives
// U+FFFF from the first three, one that holds some a character that starts with them.
bool holdsUtf7Bits(const CharDecoder& decoder) {
  std::unique_ptr<CharDecoder> ending = decoder.clone();
  CollectingSink sink;
  if (ending) ending->decode({}, true, sink);
  sink.drain();
  if (sink.rejected) return true;
  std::unique_ptr<CharDecoder> going = decoder.clone();
  CollectingSink more;
  if (going) going->decode(asBytes(std::string_view{"///"}), false, more);
  more.drain();
  return !more.rejected && !more.characters.empty() && more.characters[0] != U'/' &&
         more.characters[0] != U'\uFFFF';
}

ShiftedTakes::Shift ShiftedTakes::passedFrom(int codePage) const {
  for (const auto& [kept, shift] : m_passedStates)
    if (kept == codePage)
      return {shift.decoder ? shift.decoder->clone() : nullptr, shift.cut, shift.holdsCut};
  Shift shift{makeDecoder(codePage), {}, false};
  for (const DataBuffer& piece : m_passed) passThrough(shift, piece.view(), codePage);
  return shift;
}

const CharDecoder* ShiftedTakes::state(int codePage) const {
  if (m_codePage != 0) return codePage == m_codePage ? m_state.decoder.get() : nullptr;
  if (m_passed.empty() && m_passedStates.empty()) return nullptr;
  if (!m_built || m_builtCodePage != codePage) {
    m_built = passedFrom(codePage).decoder;
    m_builtCodePage = codePage;
  }
  return m_built.get();
}

ShiftedTakes::ShiftedTakes() = default;
ShiftedTakes::ShiftedTakes(ShiftedTakes&&) noexcept = default;
ShiftedTakes& ShiftedTakes::operator=(ShiftedTakes&&) noexcept = default;
ShiftedTakes::~ShiftedTakes() = default;

void ShiftedTakes::reset() {
  *this = ShiftedTakes{};
}

ShiftedTakes::Shift ShiftedTakes::current(int codePage) const {
  Shift shift;
  if (m_codePage == 0)
    shift = passedFrom(codePage);
  else if (m_state.decoder && codePage == m_codePage)
    shift = {m_state.decoder->clone(), m_state.cut, m_state.holdsCut};
  if (!shift.decoder) shift = {makeDecoder(codePage), {}, false};
  return shift;
}

// The bytes of `bytes` that finish the character or shift that `shift` holds cut, which its decoder then has
// read; npos, changing nothing, while they do not finish it.
size_t ShiftedTakes::passCut(Shift& shift, ByteView bytes) {
  if (shift.cut.empty() || !shift.decoder) return 0;
  const std::string both = joined(shift.cut, bytes);
  DecodedCharacters decoded;
  decoded.decoder = shift.decoder->clone();
  decoded.extend(asBytes(both));
  const auto next = std::ranges::lower_bound(decoded.byteStarts, shift.cut.size());
  const size_t after = next != decoded.byteStarts.end() ? *next : decoded.end;
  if (after < shift.cut.size()) return std::string_view::npos;
  CollectingSink ignored;
  shift.decoder->decode(asBytes(both).first(after), false, ignored);
  const size_t rest = after - shift.cut.size();
  shift.cut.clear();
  return rest;
}

std::unique_ptr<CharDecoder> ShiftedTakes::stateAfterCut(ByteView bytes, int codePage, size_t& rest) const {
  Shift shift = current(codePage);
  rest = passCut(shift, bytes);
  if (rest == std::string_view::npos) return nullptr;
  return std::move(shift.decoder);
}

std::optional<XString> ShiftedTakes::take(ByteView bytes, int codePage, bool atEnd, bool keep, size_t& used,
                                          bool upToRejected) {
  used = 0;
  const ByteView given = bytes;
  // The state stays as it was until a take in the charset is read whole.
  Shift shift = current(codePage);
  if (!shift.decoder) return std::nullopt;
  std::unique_ptr<CharDecoder>& decoder = shift.decoder;

  // The rest of a character whose start went as bytes goes with it: the text begins at the next character.
  const size_t skipped = passCut(shift, bytes);
  if (skipped == std::string_view::npos) {
    if (atEnd) return std::nullopt;
    return XString{};
  }
  bytes = bytes.subspan(skipped);

  bool drops = false;
  size_t run = 0;
  if (shift.holdsCut) {
    const auto inRun = [](uint8_t byte) {
      return isAlnum(static_cast<char>(byte)) || byte == '+' || byte == '/';
    };
    run = static_cast<size_t>(std::ranges::find_if_not(bytes, inRun) - bytes.begin());
    const std::unique_ptr<CharDecoder> probe = decoder->clone();
    CollectingSink given;
    if (probe) probe->decode(bytes.first(run), false, given);
    given.drain();
    drops = !given.characters.empty();
  }
  const std::unique_ptr<CharDecoder> before = upToRejected ? decoder->clone() : nullptr;
  CollectingSink sink;
  const size_t taken = decoder->decode(bytes, atEnd, sink);
  sink.drain();
  if (sink.rejected && before) {
    // The text before the first bytes that are no text, as a decoding of the bytes one after another places
    // them, whatever the bytes after them.
    DecodedCharacters decoded;
    decoded.decoder = before->clone();
    decoded.extend(bytes);
    const size_t first = decoded.rejectedStarts.empty() ? 0 : decoded.rejectedStarts.front();
    if (first == 0) return std::nullopt;
    std::optional<XString> text = take(given.first(skipped + first), codePage, false, keep, used);
    if (!text || text->isEmpty()) {
      used = 0;
      return std::nullopt;
    }
    return text;
  }
  if (sink.rejected || (atEnd && taken != bytes.size())) return std::nullopt;
  std::string text;
  for (const char32_t character : std::u32string_view{sink.characters}.substr(drops ? 1 : 0))
    appendUtf8CodePoint(text, character);
  used = skipped + taken;
  if (keep) {
    // The cut character is still to come while the take gave none and the run goes on past it.
    m_state = {std::move(decoder), {}, shift.holdsCut && !drops && sink.characters.empty() && taken <= run};
    m_codePage = codePage;
    m_passed.clear();
    m_passedSize = 0;
    m_passedStates.clear();
    m_built.reset();
  }
  return XString{std::move(text)};
}

// Bytes taken apart from the text move the state as a take of them would. Bytes that are no text in the
// charset leave it as it was, as a failed take does; a character or shift that their end cuts goes with
// them, so the text taken after them begins at the character after it. Before the first take the pieces
// are kept, each to be passed as it came; past a size, the state of every charset served is kept instead,
// which costs a decoding of each piece in each.
void ShiftedTakes::pass(ByteView bytes) {
  constexpr size_t keptPieces = 64 * 1024;
  if (bytes.empty()) return;
  if (m_codePage != 0) {
    passThrough(m_state, bytes, m_codePage);
    return;
  }
  m_built.reset();
  if (m_passedStates.empty() && m_passedSize + bytes.size() <= keptPieces) {
    m_passed.emplace_back(bytes);
    m_passedSize += bytes.size();
    return;
  }
  if (m_passedStates.empty()) {
    for (const int codePage : kShiftingCodePages) m_passedStates.emplace_back(codePage, passedFrom(codePage));
    m_passed.clear();
    m_passedSize = 0;
  }
  for (auto& [codePage, shift] : m_passedStates) passThrough(shift, bytes, codePage);
}

void ReceivedTextOrder::keep(int received) {
  if (!m_bigEndian && codepage::isWide(received)) m_bigEndian = isBigEndian(received);
}

}  // namespace quorvan
