// The forms of receiving. A call that fails puts back what it had read, unless it went into a BinData.
#include <algorithm>
#include <memory>

#include "basics/cls_bin_data.h"
#include "basics/cls_string_builder.h"
#include "core/ascii.h"
#include "core/utf8.h"
#include "files/fs/file_sys.h"
#include "net/connection/socket_call.h"
#include "text/codecs/cls_encode.h"
#include "text/convert/char_codec.h"
#include "text/convert/charset_naming.h"
#include "text/convert/encoding_convert.h"
#include "text/convert/whole_characters.h"
#include "text/strings/text_bytes.h"

namespace quorvan {
namespace {

size_t bufferedSize(SocketCall& call) {
  return call.connection().receiveBuffer().getViewSize();
}

// The text receives move past bytes received as bytes: the shift state, the byte order that a mark among
// the first of them gives, and the place of a character that they cut in `codePage`, the charset in use.
void passAsBytes(ByteView bytes, Socket2& connection, int codePage) {
  connection.textShifts().pass(bytes);
  connection.textOrder().pass(bytes, codePage);
}

// Where bytes received as bytes ran on past a character's start under another charset, the text after them
// cannot be placed in this one.
void logUnplacedCut(LogBase& log, const XString& charset) {
  log.logError(
      "Bytes received as bytes under another charset may end inside a character of this one, and where it "
      "ends is not known: no text is read, and the bytes stay to be received.");
  log.logData("Charset", charset);
}

Failure putBackAndFail(ByteView bytes, SocketCall& call) {
  call.connection().putBack(bytes);
  return {};
}

std::optional<XString> encoded(const std::optional<DataBuffer>& bytes, std::string_view encoding) {
  if (!bytes) return std::nullopt;
  return _clsEncode{encoding}.encode(*bytes);
}

}  // namespace

// Whatever arrives

bool ClsSocket::receiveSome(DataBuffer& out, SocketCall& call, bool passes) {
  if (!call.begin(Direction::Receive)) return false;

  const size_t start = out.size();
  const std::string_view name = bufferedSize(call) != 0 ? "ReceiveBytes0" : "ReceiveBytes";
  if (!call.connection().receiveBytes(out, m_options.receivePacketSize, m_options.maxReadIdleMs, call.sp,
                                      call.log())) {
    return false;
  }
  addToSessionLog(name, out.view().subspan(start));
  if (passes) passAsBytes(out.view().subspan(start), call.connection(), m_options.stringCodePage);
  return true;
}

std::optional<DataBuffer> ClsSocket::ReceiveBytes(ProgressEvent* events) {
  SocketCall call{*this, "ReceiveBytes", events};
  DataBuffer bytes;
  if (!receiveSome(bytes, call)) return call.fail();
  return call.finish(std::optional{std::move(bytes)});
}

bool ClsSocket::ReceiveBd(ClsBinData& binData, ProgressEvent* events) {
  SocketCall call{*this, "ReceiveBd", events};
  return call.finish(receiveSome(binData.data(), call));
}

bool ClsSocket::ReceiveBytesToFile(const XString& path, ProgressEvent* events) {
  SocketCall call{*this, "ReceiveBytesToFile", events};
  DataBuffer bytes;
  // The shift state of the text receives moves past the bytes only once they are in the file: a failed
  // write gives them back as they came.
  if (!receiveSome(bytes, call, false)) return call.fail();
  if (!FileSys::appendToFile(path, bytes, call.log())) {
    call.connection().putBack(bytes);
    return call.finish(false);
  }
  passAsBytes(bytes, call.connection(), m_options.stringCodePage);
  return call.finish(true);
}

std::optional<XString> ClsSocket::ReceiveBytesENC(const XString& encoding, ProgressEvent* events) {
  SocketCall call{*this, "ReceiveBytesENC", events};
  DataBuffer bytes;
  if (!receiveSome(bytes, call)) return call.fail();
  return call.finish(encoded(std::move(bytes), encoding));
}

// By count

bool ClsSocket::receiveBytesN(uint32_t count, DataBuffer& out, SocketCall& call) {
  if (count == 0) {
    call.log().logInfo("The application requested 0 bytes.");
    return true;
  }
  call.monitor()->addToTotal(count);

  const size_t start = out.size();
  const std::string_view name = bufferedSize(call) >= count ? "ReceiveN0" : "ReceiveN2";
  if (!call.connection().receiveN(count, out, m_options.maxReadIdleMs, call.sp, call.log())) return false;

  addToSessionLog(name, out.view().subspan(start));
  passAsBytes(out.view().subspan(start), call.connection(), m_options.stringCodePage);
  return true;
}

std::optional<DataBuffer> ClsSocket::receiveBytesN(uint32_t count, SocketCall& call) {
  if (!call.begin(Direction::Receive)) return std::nullopt;

  DataBuffer bytes;
  if (!receiveBytesN(count, bytes, call)) return putBackAndFail(bytes, call);
  return bytes;
}

std::optional<DataBuffer> ClsSocket::ReceiveBytesN(uint32_t count, ProgressEvent* events) {
  SocketCall call{*this, "ReceiveBytesN", events};
  return call.finish(receiveBytesN(count, call));
}

// The bytes of a failed call go back to the socket, and the BinData is left as it was.
bool ClsSocket::ReceiveBdN(uint32_t count, ClsBinData& binData, ProgressEvent* events) {
  SocketCall call{*this, "ReceiveBdN", events};
  if (!call.begin(Direction::Receive)) return call.fail();

  DataBuffer& data = binData.data();
  const size_t start = data.size();
  if (receiveBytesN(count, data, call)) return call.finish(true);

  call.connection().putBack(data.view().subspan(start));
  data.resize(start);
  return call.fail();
}

std::optional<XString> ClsSocket::ReceiveNBytesENC(uint32_t count, const XString& encoding,
                                                   ProgressEvent* events) {
  SocketCall call{*this, "ReceiveNBytesENC", events};
  return call.finish(encoded(receiveBytesN(count, call), encoding));
}

// Text

int ClsSocket::receivedTextCodePage(const Socket2& connection, ByteView bytes) const {
  return connection.textOrder().codePageOf(bytes, m_options.stringCodePage, get_StringCharset().view());
}

// By the code page that the property was read into, as this runs for every line; the usual cases, UTF-8 and
// ASCII in windows-1252, without a converter. In a charset that shifts state the bytes read in the state that
// the receives before left, and a character or shift that their end cuts goes back to the connection, to be
// read with the bytes after it, unless nothing more comes (`atEnd`). Text in another charset moves that state
// as bytes do.
std::optional<XString> ClsSocket::textInCharset(ByteView bytes, Socket2& connection, LogBase& log,
                                                bool atEnd) const {
  const int codePage = m_options.stringCodePage;
  if (m_options.stringCharsetUnknown) {
    log.logError("No text can be read in an unknown charset.");
    log.logData("Charset", get_StringCharset());
    return std::nullopt;
  }
  if (!ShiftedTakes::serves(codePage) && !connection.textOrder().placesCut(codePage)) {
    logUnplacedCut(log, get_StringCharset());
    return std::nullopt;
  }
  std::optional<XString> text;
  if (ShiftedTakes::serves(codePage)) {
    size_t used = 0;
    text = connection.textShifts().take(bytes, codePage, atEnd, true, used);
    if (text) connection.putBack(bytes.subspan(used));
    // The bytes of the text move the place of a character that bytes received before cut in another
    // charset, as bytes received as bytes do: a text receive in that charset reads on after its rest.
    if (text) connection.textOrder().pass(bytes.first(used), codePage);
  } else if (const std::string_view raw = asText(bytes); (codePage == codepage::kUtf8 && isUtf8Text(raw)) ||
                                                         (codePage == codepage::kAnsi && is7bit(raw))) {
    text = XString{std::string{withoutUtf8Bom(raw)}};
  } else if (XString read;
             connection.textOrder().appendText(bytes, codePage, get_StringCharset().view(), read)) {
    text = std::move(read);
  }
  if (text) {
    if (!ShiftedTakes::serves(codePage)) {
      connection.textShifts().pass(bytes);
      // The text ends at a character's end in its charset, and moves the place of a character that bytes
      // received before cut in another, from which bytes received later are placed.
      connection.textOrder().tookText(bytes, codePage);
    }
    return text;
  }
  log.logError("The bytes are not all text in the charset.");
  log.logData("Charset", get_StringCharset());
  return std::nullopt;
}

// A character that is cut in two waits for its other half. With a limit, what has already arrived is taken
// beside the bytes buffered, and whole characters held are given without waiting for more.
std::optional<XString> ClsSocket::receiveText(std::optional<size_t> maxBytes, SocketCall& call) {
  // Of the longest character in any charset: a UTF-16 pair written as two UTF-8 sequences.
  constexpr size_t longestCharacter = 6;
  const size_t limit = maxBytes.value_or(SIZE_MAX);
  const size_t buffered = bufferedSize(call);

  DataBuffer bytes;
  // The whole characters at the start of `bytes`, in the byte order of the text received, which a mark at its
  // start may have set. A first character longer than `maxBytes` comes whole.
  // In a charset that shifts state they are the bytes that the state after the receives before reads as
  // characters and shifts; bytes that are no text there end the receive where text comes before them, as
  // the decoder places them whatever the bytes after them, and are otherwise all given to the decoding,
  // which then says so.
  bool ended = false;
  const auto whole = [&](ByteView held) {
    const int codePage = receivedTextCodePage(call.connection(), held);
    if (!ShiftedTakes::serves(codePage))
      return call.connection().textOrder().wholeSize(held, m_options.stringCodePage,
                                                     get_StringCharset().view());
    size_t used = 0;
    return call.connection().textShifts().take(held, codePage, ended, false, used, true) ? used : held.size();
  };
  // A mark alone, or the rest of a character that a byte receive cut, is no character: the first character
  // after it comes whole with it, under a limit too.
  const auto markSize = [&] {
    size_t mark = 0;
    if (!ended)
      (void)call.connection().textOrder().codePageOf(bytes.view(), m_options.stringCodePage,
                                                     get_StringCharset().view(), &mark);
    return mark;
  };
  const auto wholeSize = [&] {
    const size_t mark = markSize();
    const auto beyondMark = [&](size_t size) { return size <= mark ? 0 : size; };
    size_t size = beyondMark(whole(bytes.view().first(std::min(bytes.size(), limit))));
    for (size_t end = limit + 1;
         maxBytes && size == 0 && end <= std::min(bytes.size(), limit + mark + longestCharacter); ++end)
      size = beyondMark(whole(bytes.view().first(end)));
    return size;
  };
  size_t size = 0;
  while (size == 0) {
    if (!call.connection().receiveBytes(bytes, m_options.receivePacketSize, m_options.maxReadIdleMs, call.sp,
                                        call.log())) {
      // Nothing more comes after the peer has closed: the whole text held is given. The rest of a character
      // that a byte receive cut goes with those bytes, and is no text of its own.
      ended = call.sp.connectionClosed;
      if (call.sp.connectionClosed && !bytes.empty() && (size = wholeSize()) != 0 &&
          size > call.connection().textOrder().cutCharacterRest(bytes.view(), m_options.stringCodePage))
        break;
      if (!bytes.empty() && size != 0) {
        call.log().logError(
            "Only the rest of a character that bytes received before cut came before the end.");
        call.log().logData("Charset", get_StringCharset());
        return putBackAndFail(bytes, call);
      }
      if (!bytes.empty()) {
        call.log().logError("The bytes end inside a character of the charset.");
        call.log().logData("Charset", get_StringCharset());
      }
      return putBackAndFail(bytes, call);
    }
    // Under a limit, what has arrived by now comes too; the network is waited for only while the bytes
    // held end before a character does.
    if (maxBytes && bytes.size() < limit) {
      call.connection().bufferArrived();
      if (bufferedSize(call) != 0 &&
          !call.connection().receiveBytes(bytes, m_options.receivePacketSize, m_options.maxReadIdleMs,
                                          call.sp, call.log())) {
        return putBackAndFail(bytes, call);
      }
    }

    size = wholeSize();
    // Bytes that no character could end are not text, which the decoding then says.
    if (size == 0 && maxBytes && bytes.size() >= limit + markSize() + longestCharacter) size = limit;
  }

  call.connection().putBack(bytes.view().subspan(size));
  bytes.resize(size);
  if (maxBytes) {
    addToSessionLog(size <= buffered ? "ReceiveMaxN0" : "ReceiveMaxN2", bytes);
  } else {
    addToSessionLog(size <= buffered ? "ReceiveString0" : "ReceiveString1", bytes);
  }

  std::optional<XString> text = textInCharset(bytes, call.connection(), call.log(), ended);
  if (!text) {
    call.log().logError("Did not receive text in the expected character encoding.");
    call.log().logData("charEncoding", get_StringCharset());
    return putBackAndFail(bytes, call);
  }
  return text;
}

std::optional<XString> ClsSocket::ReceiveString(ProgressEvent* events) {
  SocketCall call{*this, "ReceiveString", events};
  call.releaseIfDead();
  return call.finish(call.begin(Direction::Receive) ? receiveText(std::nullopt, call) : std::nullopt);
}

bool ClsSocket::ReceiveSb(ClsStringBuilder& builder, ProgressEvent* events) {
  SocketCall call{*this, "ReceiveSb", events};
  call.releaseIfDead();

  const auto text = call.begin(Direction::Receive) ? receiveText(std::nullopt, call) : std::nullopt;
  if (text) builder.append(*text);
  return call.finish(text.has_value());
}

std::optional<XString> ClsSocket::ReceiveStringMaxN(int maxBytes, ProgressEvent* events) {
  SocketCall call{*this, "ReceiveStringMaxN", events};
  call.log().logDataLong("maxBytes", maxBytes);

  if (!call.begin(Direction::Receive)) return call.fail();
  if (maxBytes == 0)
    return call.finish<std::optional<XString>>(call.refuse(FailReason::InvalidArgument, "maxBytes is 0"));
  return call.finish(receiveText(static_cast<uint32_t>(maxBytes), call));
}

// Up to a byte or a match

// Hands `take` everything up to and including the match: straight from the receive buffer when the match is
// there already, and else once it has arrived. After a failure all that arrived is still buffered.
// The session log names the two cases apart.
template <class Take>
bool ClsSocket::receiveMatch(const MatchMarkers& markers, SessionLogNames names, SocketCall& call,
                             Take&& take) {
  Socket2& connection = call.connection();
  const auto fromBuffer = [&](ByteView bytes) {
    take(bytes);
    addToSessionLog(names.buffered, bytes);
  };
  if (connection.takeBufferedMatch(markers, fromBuffer)) return true;

  call.keepConnection();
  DataBuffer bytes;
  if (!connection.receiveUntilMatchDb(markers, bytes, m_options.maxReadIdleMs, call.sp, call.log()))
    return false;
  take(bytes.view());
  addToSessionLog(names.arrived, bytes);
  return true;
}

bool ClsSocket::receiveUntilByte(int byte, DataBuffer& out, SocketCall& call) {
  if (!call.begin(Direction::Receive)) return false;

  const auto marker = static_cast<uint8_t>(std::clamp(byte, 0, 255));
  return receiveMatch({{&marker, 1}}, {"ReceiveUntilByte1", "ReceiveUntilByte3"}, call, [&](ByteView bytes) {
    out.append(bytes);
    passAsBytes(bytes, call.connection(), m_options.stringCodePage);
  });
}

std::optional<DataBuffer> ClsSocket::ReceiveUntilByte(int byte, ProgressEvent* events) {
  SocketCall call{*this, "ReceiveUntilByte", events};
  DataBuffer bytes;
  if (!receiveUntilByte(byte, bytes, call)) return call.fail();
  return call.finish(std::optional{std::move(bytes)});
}

bool ClsSocket::ReceiveUntilByteBd(int byte, ClsBinData& binData, ProgressEvent* events) {
  SocketCall call{*this, "ReceiveUntilByteBd", events};
  return call.finish(receiveUntilByte(byte, binData.data(), call));
}

std::optional<XString> ClsSocket::ReceiveStringUntilByte(int byte, ProgressEvent* events) {
  SocketCall call{*this, "ReceiveStringUntilByte", events};
  const auto marker = static_cast<uint8_t>(std::clamp(byte, 0, 255));
  // In UTF-16 and UTF-32 the byte is the character of that number, whole units in the order of the text; in
  // a charset whose characters may take several bytes it is the character that the byte is alone, found
  // only where a character starts.
  const int codePage = m_options.stringCodePage;
  std::optional<std::string> alone;
  if (ReceivedTextOrder::searchesCharacters(codePage)) {
    LogNull quiet;
    alone = wholeBytesToText({&marker, 1}, codePage, quiet);
  }
  if (codepage::unitSize(codePage) > 1 || (alone && !alone->empty())) {
    std::string character = alone.value_or("");
    if (!alone) appendUtf8CodePoint(character, marker);
    std::optional<XString> text = receiveUntilMatch(character, call);
    if (text && text->getUtf8().ends_with(character))
      text->getUtf8Sb_rw().resize(text->getUtf8().size() - character.size());
    return call.finish(std::move(text));
  }
  if (!call.begin(Direction::Receive)) return call.fail();

  std::optional<XString> text;
  DataBuffer notText;
  const auto take = [&](ByteView bytes) {
    text = textInCharset(bytes.first(bytes.size() - 1), call.connection(), call.log());
    // The byte itself is taken too, not as text: it moves the place of a character cut in another charset
    // as bytes received as bytes do.
    if (text)
      passAsBytes(bytes.last(1), call.connection(), codePage);
    else
      notText.append(bytes);
  };
  if (!receiveMatch({{&marker, 1}}, {"ReceiveUntilByte1", "ReceiveUntilByte3"}, call, take))
    return call.fail();
  if (!text) return putBackAndFail(notText, call);
  return call.finish(std::move(text));
}

std::optional<XString> ClsSocket::receiveUntilMatch(std::string_view match, SocketCall& call) {
  // A line already received is taken without keeping a reference to the connection.
  if (!call.begin(Direction::Receive, false)) return std::nullopt;
  if (match.empty()) return call.refuse(FailReason::InvalidArgument, "Match string is zero length.");

  // ASCII has the same bytes in the two usual code pages.
  const int codePage = m_options.stringCodePage;
  if (!ShiftedTakes::serves(codePage) && !call.connection().textOrder().placesCut(codePage)) {
    logUnplacedCut(call.log(), get_StringCharset());
    return call.fail();
  }
  const bool sameBytes = (codePage == codepage::kAnsi || codePage == codepage::kUtf8) && is7bit(match);
  std::optional<DataBuffer> converted;
  if (!sameBytes) {
    converted = stringToCharsetBytes(stringCharsetName(), match, call.log());
    if (!converted) return std::nullopt;
  }
  const ByteView marker = sameBytes ? asBytes(match) : converted->view();
  if (marker.empty()) {
    call.log().logData("charset", get_StringCharset());
    call.log().logData("matchString", match);
    return call.refuse(FailReason::InvalidArgument,
                       "Match string is zero length after converting to charset.");
  }

  // Under "utf-16" or "utf-32" the match is in the order of the stream, which its first bytes may give.
  const size_t unit = codepage::unitSize(codePage);
  DataBuffer lead;
  if (call.connection().textOrder().isOpen(codePage, get_StringCharset().view())) {
    if (bufferedSize(call) < unit) call.keepConnection();
    if (!call.connection().receiveN(unit, lead, m_options.maxReadIdleMs, call.sp, call.log())) {
      call.log().logError("Failed to receive to a match string.");
      call.releaseIfDead();
      return putBackAndFail(lead, call);
    }
    call.connection().putBack(lead);
  }
  if (converted && receivedTextCodePage(call.connection(), lead) != codePage) {
    for (size_t at = 0; at + unit <= converted->size(); at += unit)
      std::reverse(converted->data() + at, converted->data() + at + unit);
  }

  if (unit == 1 && !ReceivedTextOrder::searchesCharacters(codePage)) {
    std::optional<XString> text;
    DataBuffer notText;
    const auto take = [&](ByteView bytes) {
      text = textInCharset(bytes, call.connection(), call.log());
      if (!text) notText.append(bytes);
    };
    if (receiveMatch({marker}, {"ReceiveUntilMatch", "ReceiveUntilMatch"}, call, take)) {
      if (!text) return putBackAndFail(notText, call);
      return text;
    }
    call.log().logError("Failed to receive to a match string.");
    call.releaseIfDead();
    return std::nullopt;
  }

  // In a charset that shifts state the match is among the characters that the bytes decode to in the state
  // that the receives before left, wherever the bytes of the match as written alone stand or not; the span
  // taken runs to the start of the character after it.
  if (ShiftedTakes::serves(codePage)) {
    // The rest of a shift or character that a byte receive cut goes before the text, in the state after it.
    std::unique_ptr<CharacterStarts> shifted;
    size_t rest = 0;
    const auto found = [&](ByteView bytes, size_t& end) {
      if (!shifted) {
        const std::unique_ptr<CharDecoder> state =
            call.connection().textShifts().stateAfterCut(bytes, codePage, rest);
        if (!state) return false;
        shifted = std::make_unique<CharacterStarts>(codePage, state.get());
      }
      if (shifted->find(bytes.subspan(rest), marker, 0, Case::Sensitive, &end) == std::string_view::npos)
        return false;
      end += rest;
      return true;
    };
    call.keepConnection();
    DataBuffer bytes;
    size_t end = std::string_view::npos;
    while (!found(bytes.view(), end)) {
      if (!call.connection().receiveBytes(bytes, m_options.receivePacketSize, m_options.maxReadIdleMs,
                                          call.sp, call.log())) {
        call.log().logError("Failed to receive to matching bytes.");
        call.releaseIfDead();
        return putBackAndFail(bytes, call);
      }
    }
    call.connection().putBack(bytes.view().subspan(end));
    bytes.resize(end);
    addToSessionLog("ReceiveUntilMatch", bytes);
    std::optional<XString> text = textInCharset(bytes, call.connection(), call.log());
    if (!text) return putBackAndFail(bytes, call);
    return text;
  }

  // In UTF-16 and UTF-32, and in charsets whose characters may take several bytes, what looks like the match
  // may start in the middle of a character; the real match may then begin within it, so the search goes on
  // from the byte after where that one began.
  // Where the charset keeps no state, the places where characters start are decoded once for the whole wait.
  CharacterStarts starts{codePage};
  const auto endsInMatch = [&](const DataBuffer& received) {
    // The rest of a mark that a byte receive cut starts the bytes; the units follow it.
    if (unit > 1) {
      size_t mark = 0;
      (void)call.connection().textOrder().codePageOf(received.view(), codePage, get_StringCharset().view(),
                                                     &mark);
      return (received.size() - std::min(mark, received.size())) % unit == 0;
    }
    const size_t at = received.size() - marker.size();
    // So does the rest of a character that a byte receive cut; the characters follow it.
    const size_t rest = call.connection().textOrder().cutCharacterRest(received.view(), codePage);
    if (rest > at) return false;
    if (CharacterStarts::serves(codePage)) return starts.startsAt(received.view().subspan(rest), at - rest);
    return call.connection().textOrder().find(received.view(), marker, codePage, get_StringCharset().view(),
                                              at) == at;
  };
  call.keepConnection();
  DataBuffer bytes;
  while (true) {
    DataBuffer piece;
    if (!call.connection().receiveUntilMatchDb({marker}, piece, m_options.maxReadIdleMs, call.sp,
                                               call.log())) {
      call.log().logError("Failed to receive to matching bytes.");
      call.releaseIfDead();
      return putBackAndFail(bytes, call);
    }
    bytes.empty() ? bytes.swapWith(piece) : bytes.append(piece);
    if (endsInMatch(bytes)) break;
    const size_t ahead = marker.size() - 1;
    call.connection().putBack(bytes.view().last(ahead));
    bytes.resize(bytes.size() - ahead);
  }

  addToSessionLog("ReceiveUntilMatch", bytes);
  std::optional<XString> text = textInCharset(bytes, call.connection(), call.log());
  if (!text) return putBackAndFail(bytes, call);
  return text;
}

std::optional<XString> ClsSocket::ReceiveToCRLF(ProgressEvent* events) {
  SocketCall call{*this, "ReceiveToCRLF", events};
  return call.finish(receiveUntilMatch("\r\n", call));
}

std::optional<XString> ClsSocket::ReceiveUntilMatch(const XString& match, ProgressEvent* events) {
  SocketCall call{*this, "ReceiveUntilMatch", events};
  return call.finish(receiveUntilMatch(match, call));
}

// Integers

std::optional<uint32_t> ClsSocket::receiveWord(size_t size, bool bigEndian, SocketCall& call) {
  std::optional<DataBuffer> bytes = receiveBytesN(size, call);
  if (!bytes) return call.log().fail("Failed to receive bytes.");
  if (!bigEndian) std::ranges::reverse(*bytes);

  uint32_t word = 0;
  for (const uint8_t byte : *bytes) word = word << 8 | byte;
  return word;
}

bool ClsSocket::ReceiveByte(bool isUnsigned, ProgressEvent* events) {
  SocketCall call{*this, "ReceiveByte", events};
  const std::optional<uint32_t> word = receiveWord(1, true, call);
  if (word) m_receivedInt = isUnsigned ? static_cast<int>(*word) : static_cast<int8_t>(*word);
  return call.finish(word.has_value());
}

bool ClsSocket::ReceiveInt16(bool bigEndian, bool isUnsigned, ProgressEvent* events) {
  SocketCall call{*this, "ReceiveInt16", events};
  const std::optional<uint32_t> word = receiveWord(2, bigEndian, call);
  if (word) m_receivedInt = isUnsigned ? static_cast<int>(*word) : static_cast<int16_t>(*word);
  return call.finish(word.has_value());
}

bool ClsSocket::ReceiveInt32(bool bigEndian, ProgressEvent* events) {
  SocketCall call{*this, "ReceiveInt32", events};
  const std::optional<uint32_t> word = receiveWord(4, bigEndian, call);
  if (word) m_receivedInt = static_cast<int>(*word);
  return call.finish(word.has_value());
}

// For counts `BigEndian` means the opposite of its name, and deployed peers rely on that.
int ClsSocket::ReceiveCount(ProgressEvent* events) {
  SocketCall call{*this, "ReceiveCount", events};
  const std::optional<uint32_t> word = receiveWord(4, !m_options.bigEndian, call);
  if (!word) call.log().logError("Failed to receive 4 bytes for count");

  const int count = static_cast<int>(word.value_or(UINT32_MAX));
  call.finish(count != -1);
  return count;
}

}  // namespace quorvan
