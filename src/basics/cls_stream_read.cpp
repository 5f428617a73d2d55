#include "basics/cls_bin_data.h"
#include "basics/cls_stream.h"
#include "basics/cls_string_builder.h"
#include "basics/stream_call.h"
#include "core/utf8.h"
#include "text/codecs/cls_encode.h"
#include "text/convert/char_codec.h"
#include "text/convert/code_page.h"
#include "text/convert/encoding_convert.h"
#include "text/strings/received_text.h"

namespace quorvan {

bool ClsStream::ReadBd(ClsBinData& appendTo, ProgressEvent* events) {
  StreamCall call{*this, m_readLog, "ReadBd", events};
  return call.finish(readChunk(appendTo.data(), call));
}

std::optional<DataBuffer> ClsStream::ReadBytes(ProgressEvent* events) {
  StreamCall call{*this, m_readLog, "ReadBytes", events};
  DataBuffer bytes;
  if (!call.finish(readChunk(bytes, call))) return std::nullopt;
  return bytes;
}

std::optional<XString> ClsStream::ReadBytesENC(const XString& encoding, ProgressEvent* events) {
  StreamCall call{*this, m_readLog, "ReadBytesENC", events};
  DataBuffer bytes;
  if (!call.finish(readChunk(bytes, call))) return std::nullopt;
  return _clsEncode{encoding}.encode(bytes);
}

bool ClsStream::ReadSb(ClsStringBuilder& appendTo, ProgressEvent* events) {
  StreamCall call{*this, m_readLog, "ReadSb", events};
  const std::optional<XString> text = readText(call);
  if (text) appendTo.append(*text);
  return call.finish(text.has_value());
}

std::optional<XString> ClsStream::ReadString(ProgressEvent* events) {
  StreamCall call{*this, m_readLog, "ReadString", events};
  return call.finish(readText(call));
}

Partial<DataBuffer> ClsStream::ReadNBytes(int count, ProgressEvent* events) {
  StreamCall call{*this, m_readLog, "ReadNBytes", events};
  Partial<DataBuffer> bytes = call.finish(readCount(count, call));
  m_text.passed(bytes.value.view());
  return bytes;
}

std::optional<XString> ClsStream::ReadNBytesENC(int count, const XString& encoding, ProgressEvent* events) {
  StreamCall call{*this, m_readLog, "ReadNBytesENC", events};
  const Partial<DataBuffer> bytes = call.finish(readCount(count, call));
  if (bytes) {
    m_text.passed(bytes.value.view());
    return _clsEncode{encoding}.encode(bytes.value);
  }

  m_pipe.putBack(bytes.value);
  return std::nullopt;
}

std::optional<XString> ClsStream::ReadToCRLF(ProgressEvent* events) {
  StreamCall call{*this, m_readLog, "ReadToCRLF", events};
  // In UTF-16 and UTF-32 the CR and the LF are units of the charset.
  DataBuffer crlf{asBytes("\r\n")};
  if (codepage::unitSize(m_text.codePage()) != 1) {
    crlf.clear();
    (void)XString{"\r\n"}.getConvertedByCodePage(m_text.codePage(), crlf);
  }
  return call.finish(readTextUntil(crlf.view(), call));
}

std::optional<XString> ClsStream::ReadUntilMatch(const XString& match, ProgressEvent* events) {
  StreamCall call{*this, m_readLog, "ReadUntilMatch", events};
  DataBuffer bytes;
  if (match.isEmpty()) {
    call.log().logError("Match string is zero length.");
  } else if (!match.getConvertedByCodePage(m_text.codePage(), bytes) && !bytes.empty()) {
    // What is left of the match would be found where the match is not.
    call.log().logError("Failed to convert to StringCharset");
  } else if (bytes.empty()) {
    call.log().logData("charset", m_text.charset());
    call.log().logData("matchString", match);
    call.log().logError("Match string is zero length after converting to charset.");
  } else {
    return call.finish(readTextUntil(bytes, call));
  }
  return call.finish(std::optional<XString>{});
}

bool ClsStream::readChunk(DataBuffer& appendTo, StreamCall& call) {
  giveBackHeldBytes();
  const size_t start = appendTo.size();
  if (m_pipe.readIntoDb(appendTo, call, call.log()) == ReceiveResult::Failed) return false;
  m_text.passed(appendTo.view().subspan(start));
  return true;
}

// The start of a character or shift that a text read stopped inside comes first in the bytes read next.
void ClsStream::giveBackHeldBytes() {
  if (const DataBuffer held = m_text.giveBackHeld(); !held.empty()) m_pipe.putBack(held);
}

Partial<DataBuffer> ClsStream::readCount(int count, StreamCall& call) {
  giveBackHeldBytes();
  Partial<DataBuffer> bytes;
  m_pipe.readFailure = StreamFailure::None;
  bytes.succeeded =
      m_pipe.rumReceiveN(static_cast<uint32_t>(count), bytes.value, m_pipe.readTimeoutMs, call, call.log());

  // The last bytes and the end came together.
  if (!bytes && m_pipe.readFailure == StreamFailure::None) m_pipe.readFailure = StreamFailure::Ended;
  return bytes;
}

// In a charset that shifts state, the rest of a shift or character that bytes read as bytes cut goes with
// them: it is passed over before the text is read or searched, so that both begin in the state after it.
// A stream that ends inside that character ends with a character cut short, which fails the read.
bool ClsStream::passCutRest(StreamCall& call) {
  if (!m_text.placesCut()) {
    call.log().logError(
        "Bytes read as bytes under another charset may end inside a character of this one, and where it "
        "ends is not known: no text is read, and the bytes stay to be read.");
    call.log().logData("Charset", m_text.charset());
    return false;
  }
  if (!m_text.cutsShift()) return true;
  DataBuffer bytes;
  bool endsInside = false;
  for (ReceiveResult result = ReceiveResult::Received; result == ReceiveResult::Received;) {
    result = m_pipe.readIntoDb(bytes, call, call.log());
    if (result == ReceiveResult::Failed) {
      m_pipe.putBack(bytes);
      return false;
    }
    if (m_text.passCutRest(bytes, result == ReceiveResult::Ended, endsInside)) break;
  }
  m_pipe.putBack(bytes);
  if (!endsInside) return true;
  call.log().logError("The stream ends inside a character of the charset.");
  call.log().logData("Charset", m_text.charset());
  return false;
}

// Reads on until there is at least one whole character.
std::optional<XString> ClsStream::readText(StreamCall& call) {
  if (!passCutRest(call)) return std::nullopt;
  DataBuffer bytes;
  std::optional<XString> text;
  for (ReceiveResult result = ReceiveResult::Received; result == ReceiveResult::Received;) {
    result = m_pipe.readIntoDb(bytes, call, call.log());
    if (result == ReceiveResult::Failed) {
      text.reset();
      break;
    }

    text = m_text.decode(bytes, result == ReceiveResult::Ended, call.log());
    if (!text || !text->isEmpty()) break;
  }

  m_pipe.putBack(bytes);
  return text;
}

// A read whose held bytes come to a malformed sequence before the match fails on it, and takes what it
// would take after a search of all the bytes at hand. Those bytes are looked at in growing pieces from the
// front, so that a run of failed reads over a long stretch that is not text costs what the reads take, not
// the search and the copy of all that is held each time.
// In a charset that shifts state the pieces are searched as the characters they decode to from the state
// that the reads before left.
std::optional<std::optional<XString>> ClsStream::failsAtHeldFront(ByteView match, StreamCall& call) {
  const int codePage = m_text.codePage();
  if (match.empty()) return std::nullopt;
  // Past the start of the sequence, so that the decoder sees the bytes that tell it where the sequence ends;
  // a whole number of units in every charset.
  constexpr size_t kMargin = 16;
  if (ShiftedTakes::serves(codePage)) {
    const std::unique_ptr<CharDecoder> state = m_text.shiftState();
    for (size_t piece = 64;; piece *= 2) {
      DataBuffer window;
      const size_t size = m_pipe.takeHeld(piece + kMargin, window);
      CharacterStarts shifted{codePage, state.get()};
      const size_t found = shifted.find(window.view(), match, 0);
      const size_t rejected = shifted.firstRejected();
      if (rejected == std::string_view::npos || (found != std::string_view::npos && found < rejected) ||
          rejected + kMargin > size) {
        m_pipe.putBack(window.view());
        if (size < piece + kMargin || found != std::string_view::npos) return std::nullopt;
        continue;
      }
      std::optional<XString> text = m_text.decode(window, false, call.log(), true);
      m_pipe.putBack(window.view());
      return text;
    }
  }
  for (size_t piece = 64;; piece *= 2) {
    DataBuffer window;
    const size_t size = m_pipe.takeHeld(piece + kMargin, window);
    const bool rejects = size == piece + kMargin &&
                         endOfMatch(window.view(), {match}) == std::string_view::npos &&
                         m_text.rejectsWithin(window.view(), kMargin);
    if (!rejects) {
      m_pipe.putBack(window.view());
      if (size < piece + kMargin || endOfMatch(window.view(), {match}) != std::string_view::npos)
        return std::nullopt;
      continue;
    }
    std::optional<XString> text = m_text.decode(window, false, call.log(), true);
    m_pipe.putBack(window.view());
    return text;
  }
}

std::optional<XString> ClsStream::readTextUntil(ByteView match, StreamCall& call) {
  // A read of a line mostly follows one that did not fail: the reason is written only to clear one.
  if (m_pipe.readFailure.load(std::memory_order_relaxed) != StreamFailure::None)
    m_pipe.readFailure = StreamFailure::None;
  if (!passCutRest(call)) return std::nullopt;

  // In UTF-16 and UTF-32 once the match is in the order of the text, below.
  if (codepage::unitSize(m_text.codePage()) == 1) {
    if (std::optional<std::optional<XString>> failed = failsAtHeldFront(match, call))
      return std::move(*failed);
  }

  // A match ends with a whole character, so bytes up to it that are already at hand are the text itself.
  // What is not text in them fails the read as it would otherwise.
  if (std::string held; m_text.isUtf8() && m_pipe.rumTakeHeldMatch({match}, held)) {
    if (std::optional<std::string> read = utf8TextOf(asBytes(held))) {
      m_text.taken(asBytes(held));
      return XString{std::move(*read)};
    }
    DataBuffer bytes{asBytes(held)};
    std::optional<XString> text = m_text.decode(bytes, false, call.log(), true);
    m_pipe.putBack(bytes);
    return text;
  }

  // In UTF-16 and UTF-32 the match is in the byte order of the text, which its first bytes may give. There,
  // and in charsets whose characters may take several bytes, what looks like it may start inside a
  // character: the search then goes on from the byte after.
  const size_t unit = codepage::unitSize(m_text.codePage());
  DataBuffer ordered{match};
  if (unit > 1) {
    DataBuffer lead;
    // Short only where the stream ends first; whatever came is read again.
    if (m_text.awaitsOrder()) {
      (void)m_pipe.rumReceiveN(unit, lead, m_pipe.readTimeoutMs, call, call.log());
      m_pipe.putBack(lead);
    }
    ordered = m_text.matchInOrder(match, lead);
    if (std::optional<std::optional<XString>> failed = failsAtHeldFront(ordered, call))
      return std::move(*failed);
  }

  // In a charset that shifts state the match is among the characters that the bytes decode to in the state
  // that the reads before left, and the read takes its span, to the start of the character after it.
  const int codePage = m_text.codePage();
  if (ShiftedTakes::serves(codePage)) return readShiftedTextUntil(ordered, call);

  // In a charset whose characters may take several bytes, the match is one only where a character starts.
  // Where the charset keeps no state, the bytes of the match at a character's start are its characters, and
  // the places where characters start are decoded once for the whole wait.
  CharacterStarts starts{codePage};
  const auto endsInMatch = [&](const DataBuffer& received) {
    if (unit > 1) return m_text.endsWholeUnits(received.view());
    if (!ReceivedTextOrder::searchesCharacters(codePage)) return true;
    const size_t at = received.size() - ordered.size();
    if (CharacterStarts::serves(codePage)) return starts.startsAt(received.view(), at);
    return ReceivedTextOrder{}.find(received.view(), ordered.view(), codePage, {}, at) == at;
  };
  DataBuffer bytes;
  ReceiveResult result = ReceiveResult::Received;
  while (true) {
    DataBuffer piece;
    result = m_pipe.rumReceiveUntilMatchDb({ordered.view()}, piece, m_pipe.readTimeoutMs, call, call.log());
    if (result == ReceiveResult::Failed) {
      m_pipe.putBack(bytes);
      return std::nullopt;
    }
    bytes.append(piece);
    if (result != ReceiveResult::Received || endsInMatch(bytes)) break;
    const size_t ahead = ordered.size() - 1;
    m_pipe.putBack(bytes.view().last(ahead));
    bytes.resize(bytes.size() - ahead);
  }
  if (bytes.empty()) return std::nullopt;

  // Bytes that are not all text fail the read, which takes them up to the end of the malformed sequence; the
  // rest stays.
  std::optional<XString> text = m_text.decode(bytes, result == ReceiveResult::Ended, call.log(), true);
  m_pipe.putBack(bytes);
  return text;
}

std::optional<XString> ClsStream::readShiftedTextUntil(ByteView match, StreamCall& call) {
  const std::unique_ptr<CharDecoder> state = m_text.shiftState();
  CharacterStarts shifted{m_text.codePage(), state.get()};
  DataBuffer bytes;
  size_t end = std::string_view::npos;
  ReceiveResult result = ReceiveResult::Received;
  bool found = false;
  // A match that ends what has been decoded takes the shifts after it, as it does where they come in the same
  // chunk: the read goes on while bytes are at hand without a wait, until a character after it starts.
  const auto spanMayGrow = [&] {
    return end == shifted.decodedEnd() && result == ReceiveResult::Received && m_pipe.readsWithoutWaiting();
  };
  while ((!(found = shifted.find(bytes.view(), match, 0, Case::Sensitive, &end) != std::string_view::npos) &&
          result == ReceiveResult::Received) ||
         (found && spanMayGrow())) {
    result = m_pipe.readIntoDb(bytes, call, call.log());
    if (result == ReceiveResult::Failed) {
      m_pipe.putBack(bytes);
      return std::nullopt;
    }
  }
  if (found) {
    m_pipe.putBack(bytes.view().subspan(end));
    bytes.resize(end);
  }
  if (bytes.empty()) return std::nullopt;

  std::optional<XString> text =
      m_text.decode(bytes, !found && result == ReceiveResult::Ended, call.log(), true);
  m_pipe.putBack(bytes);
  return text;
}

}  // namespace quorvan
