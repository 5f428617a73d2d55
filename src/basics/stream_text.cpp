#include "basics/stream_text.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/log_base.h"
#include "core/utf8.h"
#include "text/codecs/cls_encode.h"
#include "text/convert/char_codec.h"
#include "text/convert/charset.h"
#include "text/convert/encoding_convert.h"
#include "text/convert/whole_characters.h"
#include "text/strings/received_text.h"
#include "text/strings/text_bytes.h"

namespace quorvan {

void StreamText::setCharset(std::string_view name) {
  const std::lock_guard lock{m_mutex};
  const int codePage = _qvCharset{name}.getCodePage();
  // The decoding starts afresh in the new charset, but the place of a character that bytes read as bytes
  // cut, and the byte order of the stream, stay: the bytes not read yet read in the new charset from the
  // first whole character, or not at all where that place is not known in it.
  if (codePage != m_codePage.load(std::memory_order_relaxed)) resetConverter();

  m_charset = name;
  m_codePage.store(codePage, std::memory_order_relaxed);
}

XString StreamText::charset() const {
  const std::lock_guard lock{m_mutex};
  return m_charset;
}

int StreamText::codePage() const {
  const int codePage = m_codePage.load(std::memory_order_relaxed);
  return codePage == codepage::kNone ? codepage::kUtf8 : codePage;
}

bool StreamText::isUtf8() const {
  const int codePage = m_codePage.load(std::memory_order_relaxed);
  return codePage == codepage::kUtf8 || codePage == codepage::kNone;
}

namespace {

// The length of the malformed sequence that starts `bytes`: its longest start that could begin a character,
// or its first byte.
size_t malformedUtf8Length(ByteView bytes) {
  const uint8_t lead = bytes[0];
  size_t length = 0;
  uint8_t low = 0x80;
  uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 1;
  }
  size_t at = 1;
  for (; at < length && at < bytes.size() && bytes[at] >= low && bytes[at] <= high; ++at) {
    low = 0x80;
    high = 0xBF;
  }
  return at;
}

// The offset of the byte in `bytes` on which a converter in the state of `before` first rejects a sequence,
// found from `from` on, where no byte before it is rejected. None where the bytes one by one reject nothing.
std::optional<size_t> firstRejectingByte(const StreamConverter& before, ByteView bytes, size_t from) {
  StreamConverter probe{before};
  DataBuffer ignored;
  probe.convert(bytes.first(from), ignored);
  if (probe.hadInvalidInput()) return std::nullopt;
  for (size_t at = from; at < bytes.size(); ++at) {
    ignored.clear();
    probe.convert(bytes.subspan(at, 1), ignored);
    if (probe.hadInvalidInput()) return at;
  }
  return std::nullopt;
}

}  // namespace

std::optional<XString> StreamText::decode(DataBuffer& bytes, bool isLast, LogBase& log, bool whole) {
  const std::lock_guard lock{m_mutex};
  const int codePage = m_codePage.load(std::memory_order_relaxed);
  // The bytes taken move the place of a character that bytes read before cut in another charset, so that a
  // read in that charset goes on after its rest: as bytes read as bytes do in a charset that shifts state,
  // and as text that ends at a character's end in this one otherwise.
  const auto take = [&](size_t size) {
    const ByteView taken = bytes.view().first(std::min(size, bytes.size()));
    if (ShiftedTakes::serves(codePage))
      m_order.pass(taken, codePage);
    else
      m_order.tookText(taken, codePage == codepage::kNone ? codepage::kUtf8 : codePage);
    keepFed(taken);
    bytes.removeHead(size);
    m_position += size;
  };
  // The malformed sequence starts `before` bytes before those in `bytes`, which came already, and `size`
  // bytes up to its end are taken.
  const auto notText = [&](size_t before, size_t size) -> std::optional<XString> {
    log.logError("The bytes are not all text in the charset.");
    log.logData("Charset", m_charset.empty() ? std::string_view{"utf-8"} : std::string_view{m_charset});
    const size_t position = m_position.load(std::memory_order_relaxed);
    log.logDataLong("Offset", static_cast<int64_t>(position - std::min(before, position)));
    take(size);
    return std::nullopt;
  };
  if (codePage == codepage::kUtf8 || codePage == codepage::kNone) {
    const size_t size = isLast ? bytes.size() : sizeOfWholeCharacters(bytes.view(), codepage::kUtf8);
    std::optional<std::string> text = utf8TextOf(bytes.view().first(size));
    if (!text) {
      // The text before the malformed sequence comes first; a read that starts at it takes it alone.
      const size_t valid = utf8TextLength(asText(bytes.view().first(size)));
      if (valid == 0 || whole) {
        take(valid);
        return notText(0, malformedUtf8Length(bytes.view().first(size - valid)));
      }
      text = utf8TextOf(bytes.view().first(valid));
      if (!text) return notText(0, valid);
      take(valid);
      return XString{std::move(*text)};
    }
    take(size);
    return XString{std::move(*text)};
  }

  // A binary-to-text encoding's name makes the bytes come as that encoding's text.
  if (const std::optional<Encoding> encoding = encodingFromCode(codePage)) {
    const DataBuffer taken = std::move(bytes);
    m_position += taken.size();
    return XString{_clsEncode{*encoding}.encode(taken)};
  }

  // Under a name that says the byte order the stream begins with the text: a mark of either order is a
  // character.
  // So does a name that leaves the order open once the stream has taken one.
  // A mark whose first bytes a byte read took before any text: its rest starts these bytes, and goes with
  // them as the mark it ends, the order it gives being kept.
  // So does the rest of a character that a byte read cut later on.
  if (const size_t rest = cutMarkRest(bytes.view()); rest != 0) {
    if (bytes.size() < rest) return XString{};
    if (m_order.isOpen(codePage, m_charset))
      m_order.keep(m_order.codePageOf(bytes.view(), codePage, m_charset));
    take(rest);
    m_order.tookText();
  }
  const bool open = m_order.isOpen(codePage, m_charset);
  if (!m_converter) startConverter();
  // In UTF-16 and UTF-32 a character cut at the end stays in `bytes`, so that what has been decoded ends at a
  // character and a match can be looked for from there.
  size_t size = bytes.size();
  if (!isLast && codepage::isWide(codePage))
    size = sizeOfWholeCharacters(bytes.view(), orderOf(bytes.view()));
  const auto kept = [&](size_t fed, size_t decoderFed) {
    if (m_lead.size() < kLeadSize)
      m_lead.append(
          asText(bytes.view().first(std::min(fed, bytes.size()))).substr(0, kLeadSize - m_lead.size()));
    m_fed += fed;
    m_decoderFed += decoderFed;
    if (open && m_fed != 0 && m_converter->hasStarted()) m_order.keep(m_converter->sourceCodePage());
  };

  // A high surrogate that ends the whole characters is one on its own where another unit follows: the
  // decoder is shown that unit, so that it rejects the surrogate where it stands.
  const size_t unit = codepage::unitSize(codePage);
  const size_t shown = isLast || unit == 1 ? size : bytes.size() - bytes.size() % unit;
  const StreamConverter before{*m_converter};
  DataBuffer utf8;
  // The bytes go in in growing pieces and the decoding stops at the piece that holds the first rejected
  // sequence, so that a run of failed reads costs what its bytes do, not the held chunk each time.
  const size_t fedEnd = isLast ? size : shown;
  for (size_t fed = 0, piece = 64;; piece *= 2) {
    const size_t next = fedEnd - fed <= piece ? fedEnd : fed + piece;
    const ByteView part = bytes.view().subspan(fed, next - fed);
    if (isLast && next == fedEnd)
      m_converter->finish(utf8, part);
    else
      m_converter->convert(part, utf8);
    fed = next;
    if (fed == fedEnd || m_converter->hadInvalidInput()) break;
  }
  const std::optional<size_t> first = m_converter->firstInvalidOffset();
  const bool beyond = shown != size && first && *first >= m_decoderFed + size;
  if (!m_converter->hadInvalidInput() || beyond) {
    if (shown != size) {
      m_converter.emplace(before);
      utf8.clear();
      m_converter->convert(bytes.view().first(size), utf8);
    }
    // The start of a character that the bytes end with stays with them, to be decoded again with the bytes
    // that finish it, so that where those show it malformed it is rejected from its first byte, as it is
    // where it comes whole, and the bytes after that byte are read again: otherwise the bytes already taken
    // would go with the failure whole.
    const size_t carried = m_converter->carriedSize();
    if (!isLast && unit == 1 && carried != 0 && carried <= size && !ShiftedTakes::serves(codePage)) {
      m_converter->dropCarried();
      kept(size - carried, size);
      take(size - carried);
      return utf8.text();
    }
    kept(size, size);
    take(size);
    if (isLast) resetConverter();
    return utf8.text();
  }

  // The decoding goes on from where it was, through the text before the malformed sequence and then the
  // sequence itself, as the decoder rejected it; the bytes after it stay, with their state.
  const std::optional<size_t> end = m_converter->firstInvalidEnd();
  m_converter.emplace(before);
  const size_t from = first ? std::min(*first > m_decoderFed ? *first - m_decoderFed : 0, size) : 0;
  // The byte on which the decoder finds the sequence malformed. A decoder in a state that spans bytes (a
  // base64 run, a shift) may give characters from the sequence's start on before it finds it so; the text of
  // a read is what the decoder gives before that byte, and a failed read ends with it where the decoder gives
  // nothing more for it (a start of a character that it holds is held on, unless the bytes end there), so
  // that what follows is read in the decoder's own state after the sequence. UTF-16 and UTF-32 are read in
  // whole units, below.
  if (const std::optional<size_t> found =
          unit == 1 ? firstRejectingByte(before, bytes.view().first(size), from) : std::nullopt) {
    DataBuffer text;
    m_converter->convert(bytes.view().first(*found), text);
    StreamConverter rejecting{*m_converter};
    DataBuffer more;
    rejecting.convert(bytes.view().subspan(*found, 1), more);
    if (!text.empty() && !whole) {
      // Where the text before that byte is all before the sequence, as where the decoder holds the start
      // of a character there, the read ends where the sequence starts, so that the bytes after the
      // sequence's own are read again after it.
      if (from < *found) {
        StreamConverter upTo{before};
        DataBuffer shorter;
        upTo.convert(bytes.view().first(from), shorter);
        if (shorter.size() == text.size() && !upTo.hadInvalidInput()) {
          m_converter.emplace(std::move(upTo));
          kept(from, from);
          take(from);
          return shorter.text();
        }
      }
      kept(*found, *found);
      take(*found);
      return text.text();
    }
    if (more.empty() && (!rejecting.carries() || !isLast || *found + 1 < size)) {
      // A line read fails with the text before the sequence taken.
      kept(*found, *found);
      take(*found);
      const size_t start = first ? *first : m_decoderFed;
      m_converter.emplace(std::move(rejecting));
      m_converter->forgetInvalid();
      // A byte that the decoder holds as the start of what follows the sequence (the tilde of an HZ shift
      // after a broken pair) is read again after it: the decoding state a later read searches in is the
      // one without it.
      bool heldAfter = false;
      if (m_converter->carriedSize() == 1) {
        StreamConverter afresh{*m_converter};
        afresh.dropCarried();
        DataBuffer none;
        afresh.convert(bytes.view().subspan(0, 1), none);
        heldAfter = none.empty() && !afresh.hadInvalidInput() && afresh.carriedSize() == 1;
      }
      if (heldAfter) m_converter->dropCarried();
      kept(heldAfter ? 0 : 1, 1);
      m_stalled = false;
      return notText(start + 1 < m_decoderFed ? m_decoderFed - 1 - start : 0, heldAfter ? 0 : 1);
    }
    m_converter.emplace(before);
  }
  if (!first || !end) {
    // Where the decoder cannot say, the bytes read go with the read, and decoding starts again after them.
    resetConverter();
    return notText(0, size);
  }
  const size_t at = std::min(*first > m_decoderFed ? *first - m_decoderFed : 0, size);
  const size_t after = std::clamp(*end > m_decoderFed ? *end - m_decoderFed : 0, at, size);
  // The bytes of the sequence that came before these.
  const size_t carried = *first < m_decoderFed ? m_decoderFed - *first : 0;

  if (at != 0) {
    DataBuffer text;
    m_converter->convert(bytes.view().first(at), text);
    kept(at, at);
    take(at);
    if ((!text.empty() && !whole) || after == at) return text.text();
  }
  // The text before the sequence has been taken, so the sequence begins the bytes now.
  StreamConverter rejected{*m_converter};
  DataBuffer ignored;
  rejected.convert(bytes.view().first(after - at), ignored);
  if (rejected.hadInvalidInput()) {
    m_converter.emplace(std::move(rejected));
    m_converter->forgetInvalid();
    kept(after - at, after - at);
  } else {
    // The sequence is the start of a character that the next byte breaks: the decoding goes on as before it.
    m_converter->dropCarried();
    kept(after - at, 0);
  }
  // Bytes carried from before that were all the malformed sequence: none of these is taken, but the
  // converter no longer holds them. Twice in a row means it held them where they cannot be dropped.
  if (after == 0 && std::exchange(m_stalled, true)) resetConverter();
  if (after != 0) m_stalled = false;
  return notText(carried, after - at);
}

bool StreamText::rejectsWithin(ByteView bytes, size_t margin) const {
  const std::lock_guard lock{m_mutex};
  const int codePage = m_codePage.load(std::memory_order_relaxed);
  if (bytes.size() < margin) return false;
  if (codePage == codepage::kUtf8 || codePage == codepage::kNone)
    return utf8TextLength(asText(bytes)) + margin <= bytes.size();
  if (encodingFromCode(codePage) || (m_order.isOpen(codePage, m_charset) && !m_converter)) return false;

  ErrorPolicy policy;
  policy.rejectsInvalid = true;
  StreamConverter probe = m_converter
                              ? StreamConverter{*m_converter}
                              : StreamConverter{m_order.codePageOf({}, codePage, m_charset), codepage::kUtf8,
                                                std::move(policy), StreamConverter::Mode::VerifyText};
  DataBuffer ignored;
  probe.convert(bytes, ignored);
  const std::optional<size_t> first = probe.firstInvalidOffset();
  if (!probe.hadInvalidInput() || !first) return false;
  const size_t at = *first > m_decoderFed ? *first - m_decoderFed : 0;
  return at + margin <= bytes.size();
}

void StreamText::passed(ByteView bytes) {
  const std::lock_guard lock{m_mutex};
  const int codePage = this->codePage();
  if (bytes.empty()) return;
  if (ShiftedTakes::serves(codePage)) {
    passShifted(bytes);
    // The place of a character that these bytes cut is followed in the other charsets as well, for a
    // change of the charset later.
    m_order.pass(bytes, codePage);
    return;
  }
  // Once the text has an order, the units of bytes read as bytes count; in a charset of one-byte units the
  // bytes place a character that they cut.
  const bool atStart = m_fed == 0;
  if (!atStart && codepage::unitSize(codePage) != 1 &&
      !(codepage::isWide(codePage) && !m_order.isOpen(codePage, m_charset)))
    return;
  m_order.pass(bytes, codePage);
  if (atStart) m_order.keepPassedMark(codePage, m_charset);
}

void StreamText::startConverter() {
  const int codePage = m_codePage.load(std::memory_order_relaxed);
  // Every invalid byte is rejected where it stands, so that the decoder says which bytes it could not read.
  ErrorPolicy policy;
  policy.rejectsInvalid = true;
  m_converter.emplace(m_order.codePageOf({}, codePage, m_charset), codepage::kUtf8, std::move(policy),
                      m_order.isOpen(codePage, m_charset) ? StreamConverter::Mode::Verify
                                                          : StreamConverter::Mode::VerifyText);
}

// The bytes go through the converter as text would, their text unused, so that the text after them reads in
// the state that they leave. Bytes that are no text leave it as it was.
void StreamText::passShifted(ByteView bytes) {
  if (!m_converter) startConverter();
  StreamConverter probe{*m_converter};
  DataBuffer ignored;
  probe.convert(bytes, ignored);
  if (probe.hadInvalidInput()) return;
  m_converter.emplace(std::move(probe));
  keepFed(bytes);
  m_fed += bytes.size();
  m_decoderFed += bytes.size();
  const std::unique_ptr<CharDecoder> state = m_converter->decoderState();
  m_cutPending = m_converter->carriedSize() != 0 ||
                 (codePage() == codepage::kUtf7 && state && holdsUtf7Bits(*state) && bytes.back() != '+');
}

bool StreamText::cutsShift() const {
  const std::lock_guard lock{m_mutex};
  return m_cutPending || cutsCharacter();
}

bool StreamText::placesCut() const {
  const std::lock_guard lock{m_mutex};
  return !cutsCharacter() || m_order.placesCut(codePage());
}

bool StreamText::cutsCharacter() const {
  const int codePage = this->codePage();
  return codepage::unitSize(codePage) == 1 && !ShiftedTakes::serves(codePage) && m_order.mayCut(codePage);
}

void StreamText::taken(ByteView bytes) {
  const std::lock_guard lock{m_mutex};
  m_position += bytes.size();
  m_order.tookText(bytes, codepage::kUtf8);
}

// The bytes go in one at a time until the converter carries no start of a shift or character (in UTF-7,
// until the run gives the character whose first bits it held, or ends): what they give is the character
// cut, which goes with the bytes read before.
bool StreamText::passCutRest(DataBuffer& bytes, bool isLast, bool& endsInside) {
  const std::lock_guard lock{m_mutex};
  endsInside = false;
  if (cutsCharacter()) {
    // The rest of a character that bytes read as bytes cut, in a charset that keeps no state.
    const size_t rest = m_order.cutCharacterRest(bytes.view(), codePage());
    if (rest > bytes.size() && !isLast) return false;
    endsInside = rest > bytes.size() && !bytes.empty();
    const size_t passed = std::min(rest, bytes.size());
    // The rest ends the character in this charset, and moves the place of one cut in another.
    m_order.tookText(bytes.view().first(passed), codePage());
    bytes.removeHead(passed);
    m_position += passed;
    return true;
  }
  if (!m_cutPending || !m_converter) {
    m_cutPending = false;
    return true;
  }
  const bool utf7 = codePage() == codepage::kUtf7;
  const auto inRun = [](uint8_t byte) {
    return isAlnum(static_cast<char>(byte)) || byte == '+' || byte == '/';
  };
  StreamConverter probe{*m_converter};
  DataBuffer given;
  size_t at = 0;
  bool done = false;
  while (!done && at < bytes.size()) {
    if (utf7 && !inRun(bytes.view()[at])) {
      done = true;
      break;
    }
    probe.convert(bytes.view().subspan(at, 1), given);
    // The read that follows fails on the bytes as they stand.
    if (probe.hadInvalidInput()) {
      m_cutPending = false;
      return true;
    }
    ++at;
    done = utf7 ? !given.empty() : probe.carriedSize() == 0;
  }
  if (!done) {
    if (isLast) m_cutPending = false;
    return isLast;
  }
  m_converter.emplace(std::move(probe));
  keepFed(bytes.view().first(at));
  m_fed += at;
  m_decoderFed += at;
  m_order.pass(bytes.view().first(at), codePage());
  bytes.removeHead(at);
  m_cutPending = false;
  return true;
}

void StreamText::keepFed(ByteView bytes) {
  // More than any start of a character or escape that the decoding holds.
  constexpr size_t kKept = 8;
  m_fedTail.append(asText(bytes.last(std::min(bytes.size(), kKept))));
  if (m_fedTail.size() > kKept) m_fedTail.erase(0, m_fedTail.size() - kKept);
}

DataBuffer StreamText::giveBackHeld() {
  const std::lock_guard lock{m_mutex};
  if (!m_converter || !ShiftedTakes::serves(codePage())) return {};
  const size_t held = m_converter->carriedSize();
  if (held == 0 || held > m_fedTail.size() || m_cutPending) return {};
  DataBuffer bytes{asBytes(std::string_view{m_fedTail}.substr(m_fedTail.size() - held))};
  m_converter->dropCarried();
  m_fedTail.erase(m_fedTail.size() - held);
  m_fed -= std::min(m_fed, held);
  m_decoderFed -= std::min(m_decoderFed, held);
  m_position -= std::min(m_position.load(), held);
  return bytes;
}

void StreamText::restart() {
  const std::lock_guard lock{m_mutex};
  resetConverter();
  m_position = 0;
  m_order.reset();
}

// Until the converter has read a mark, if any, the bytes given to it are held, and the order is the one that
// they and the next bytes give.
int StreamText::orderOf(ByteView next) const {
  if (m_converter && m_fed != 0 && m_converter->hasStarted()) return m_converter->sourceCodePage();
  std::string lead = m_lead;
  lead.append(asText(next.first(std::min(next.size(), kLeadSize))));
  return m_order.codePageOf(asBytes(lead), codePage(), m_charset);
}

void StreamText::resetConverter() {
  m_cutPending = false;
  m_fedTail.clear();
  m_lead.clear();
  m_converter.reset();
  m_fed = 0;
  m_decoderFed = 0;
  m_stalled = false;
}

bool StreamText::awaitsOrder() const {
  const std::lock_guard lock{m_mutex};
  return m_fed == 0 && m_order.isOpen(codePage(), m_charset);
}

DataBuffer StreamText::matchInOrder(ByteView match, ByteView lead) const {
  const std::lock_guard lock{m_mutex};
  const int named = codePage();
  const int order = orderOf(lead);
  DataBuffer ordered{match};
  const size_t unit = codepage::unitSize(named);
  if (order != named) {
    for (size_t at = 0; at + unit <= ordered.size(); at += unit)
      std::reverse(ordered.data() + at, ordered.data() + at + unit);
  }
  return ordered;
}

std::unique_ptr<CharDecoder> StreamText::shiftState() const {
  const std::lock_guard lock{m_mutex};
  return m_converter ? m_converter->decoderState() : nullptr;
}

bool StreamText::endsWholeUnits(ByteView received) const {
  const std::lock_guard lock{m_mutex};
  const size_t rest = cutMarkRest(received);
  return (m_fed + received.size() - std::min(rest, received.size())) % codepage::unitSize(codePage()) == 0;
}

size_t StreamText::cutMarkRest(ByteView next) const {
  const int codePage = this->codePage();
  // Where nothing was read as bytes, a whole mark at the start of the text is the converter's own to read.
  if (!codepage::isWide(codePage) || m_order.passedSinceText() == 0) return 0;
  size_t rest = 0;
  (void)m_order.codePageOf(next, codePage, m_charset, &rest);
  return rest;
}

}  // namespace quorvan
