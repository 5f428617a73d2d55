// The state of channels, and taking what they have received.
#include <algorithm>
#include <climits>
#include <utility>

#include "core/text_filters.h"
#include "core/utf8.h"
#include "net/ssh/ssh_call.h"
#include "text/convert/code_page.h"
#include "text/convert/encoding_convert.h"
#include "text/strings/received_text.h"
#include "text/strings/text_bytes.h"

namespace quorvan {
namespace {

constexpr size_t everything = SIZE_MAX;

// How much of what has come is whole text: a character cut at the end, in the order of the stream, waits
// for the rest of it, unless nothing more will come. An encoding such as "base64" reads every byte, and so
// does the ANSI code page of an empty name.
size_t wholeTextSize(const ReceivedTextOrder& order, ByteView bytes, std::string_view charset, bool more) {
  const int codePage = codePageOrUtf8(charset, codepage::kAnsi);
  if (!more || bytes.empty() || codePage < 0 || codepage::isEncodingCode(codePage)) return bytes.size();
  return order.wholeSize(bytes, codePage, charset);
}

ClsSsh::MaybeText notTextInCharset(std::string_view charset, LogBase& log) {
  log.logError("The bytes are not all text in the charset.");
  log.logData("Charset", charset);
  return std::nullopt;
}

// Under "utf-16" or "utf-32" by the order of the stream, which a look (`keep` false) leaves as it was.
// The rest of a character that a take of bytes cut goes with those bytes: while it has not all come, the
// take is empty and leaves it, to be passed over once it has, unless nothing more will come (`atEnd`), where
// the bytes left of it are a character cut short, and the take fails.
size_t cutRestOf(const ReceivedTextOrder& order, ByteView bytes, std::string_view charset) {
  if (codepage::isWide(codePageOrUtf8(charset))) return 0;
  return order.cutCharacterRest(bytes, codePageOrUtf8(charset, codepage::kAnsi));
}

// Where a take of bytes ran on past a character's start, followed in another charset, the text after them
// cannot be placed in this one.
bool placesCut(const ReceivedTextOrder& order, std::string_view charset, LogBase& log) {
  if (order.placesCut(codePageOrUtf8(charset, codepage::kAnsi))) return true;
  log.logError(
      "Bytes taken as bytes after text in another charset may end inside a character of this one, and "
      "where it ends is not known: no text is read, and the bytes stay to be taken.");
  log.logData("Charset", charset);
  return false;
}

ClsSsh::MaybeText textOfTake(ReceivedTextOrder& order, ByteView bytes, std::string_view charset, bool keep,
                             bool atEnd, LogBase& log) {
  const int codePage = codePageOrUtf8(charset);
  if (!placesCut(order, charset, log)) return std::nullopt;
  if (!codepage::isWide(codePage)) {
    const size_t rest = cutRestOf(order, bytes, charset);
    if (rest > bytes.size()) {
      if (!atEnd || bytes.empty()) return XString{};
      log.logError("The output ends inside a character that a take of bytes cut.");
      log.logData("Charset", charset);
      return std::nullopt;
    }
    // The caller of a kept take moves the place of a cut past its bytes (`tookText`).
    return ClsBase::charsetBytesToText(charset, bytes.subspan(rest), log);
  }

  XString text;
  if (order.appendText(bytes, codePage, charset, text, keep)) return text;
  return notTextInCharset(charset, log);
}

// The escapes leave the bytes before a take or a search, which then see the text as the caller gets it. In
// UTF-16 and UTF-32, where a character may hold the byte ESC, they are found among the units read in the
// order of the stream; none of their characters is part of a surrogate pair. Returns how many bytes at the
// start are decided: all but an escape that the end may have cut, which waits for the rest of its bytes.
size_t stripColorCodes(DataBuffer& pickup, const ReceivedTextOrder& order, std::string_view charset) {
  const int codePage = codePageOrUtf8(charset);
  const size_t unit = codepage::unitSize(codePage);
  if (unit == 1) {
    if (containsChar(pickup.text(), '\x1b')) pickup = DataBuffer{asBytes(stripAnsiEscapes(pickup.text()))};
    return ansiEscapesDecidedSize(pickup.text());
  }

  size_t markSize = 0;
  const int received = order.codePageOf(pickup.view(), codePage, charset, &markSize);
  const bool bigEndian = received == codepage::kUtf16Be || received == codepage::kUtf32Be;
  const ByteView units = pickup.view().subspan(markSize);
  // A byte for each unit: an ASCII character as itself, any other as a byte that no escape holds.
  std::string shadow;
  shadow.reserve(units.size() / unit);
  for (size_t at = 0; at + unit <= units.size(); at += unit) {
    uint32_t value = 0;
    for (size_t i = 0; i < unit; ++i)
      value |= uint32_t{units[bigEndian ? at + unit - 1 - i : at + i]} << (8 * i);
    shadow.push_back(value < 0x80 ? static_cast<char>(value) : '\x80');
  }
  const size_t decided = ansiEscapesDecidedSize(shadow);
  const auto spans = ansiEscapeSpans(shadow);
  if (spans.empty()) return decided == shadow.size() ? pickup.size() : markSize + decided * unit;

  DataBuffer kept{pickup.view().first(markSize)};
  size_t at = 0;
  size_t dropped = 0;
  for (const auto& [escape, length] : spans) {
    kept.append(units.subspan(at * unit, (escape - at) * unit));
    at = escape + length;
    dropped += length;
  }
  kept.append(units.subspan(at * unit));
  pickup = std::move(kept);
  return decided == shadow.size() ? pickup.size() : markSize + (decided - dropped) * unit;
}

}  // namespace

Ref<SshChannel> ClsSsh::findChannel(int number, LogBase& log) const {
  log.logDataLong("channel", number);
  const auto found = m_channels.find(number);
  if (found == m_channels.end()) return log.fail("Channel is no longer open.");
  return found->second.channel;
}

ClsSsh::LockedChannel ClsSsh::lockChannel(int number, LogBase& log) const {
  return LockedChannel{findChannel(number, log)};
}

std::vector<Ref<SshChannel>> ClsSsh::openChannels() const {
  const Ref<SshTransport> transport = getSshTransport();
  if (!transport) return {};

  const CritSecExitor lock{transport->guard()};
  return transport->channels().openChannels();
}

bool ClsSsh::releaseChannel(int number) {
  const auto found = m_channels.find(number);
  if (found == m_channels.end()) return false;

  found->second.markedForRelease = true;
  dropReleasedChannels();
  return true;
}

void ClsSsh::dropReleasedChannels() {
  std::erase_if(m_channels, [](const auto& entry) {
    return entry.second.markedForRelease && LockedChannel {
      entry.second.channel
      } -> isGone();
  });
}

void ClsSsh::ChannelRelease(int channel) {
  MethodFrame call{*this, "ChannelRelease"};
  call.log().logDataLong("channel", channel);
  call.log().logDataBool("channelFound", releaseChannel(channel));
}

bool ClsSsh::ChannelIsOpen(int number) {
  MethodFrame call{*this, "ChannelIsOpen"};
  const LockedChannel channel = lockChannel(number, call.log());
  return channel && channel->isOpen();
}

bool ClsSsh::ChannelReceivedClose(int number) {
  LightFrame call{*this, "ChannelReceivedClose"};
  const LockedChannel channel = lockChannel(number, call.log());
  return channel && channel->receivedClose;
}

bool ClsSsh::ChannelReceivedEof(int number) {
  LightFrame call{*this, "ChannelReceivedEof"};
  const LockedChannel channel = lockChannel(number, call.log());
  return channel && channel->receivedEof;
}

bool ClsSsh::ChannelReceivedExitStatus(int number) {
  LightFrame call{*this, "ChannelReceivedExitStatus"};
  const LockedChannel channel = lockChannel(number, call.log());
  return channel && channel->exitStatus;
}

int ClsSsh::GetChannelExitStatus(int number) {
  MethodFrame call{*this, "GetChannelExitStatus"};
  const LockedChannel channel = lockChannel(number, call.log());
  if (!channel) return 0;

  if (!channel->exitStatus) call.log().logError("Exit status has not yet been received.");
  return static_cast<int>(channel->exitStatus.value_or(0));
}

int ClsSsh::GetChannelNumber(int index) {
  const MethodFrame call{*this, "GetChannelNumber"};
  const std::vector<Ref<SshChannel>> open = openChannels();
  return static_cast<size_t>(index) < open.size() ? static_cast<int>(open[index]->clientChannelNum)
                                                  : noChannel;
}

ClsSsh::MaybeText ClsSsh::GetChannelType(int index) {
  MethodFrame call{*this, "GetChannelType"};
  const std::vector<Ref<SshChannel>> open = openChannels();
  if (static_cast<size_t>(index) >= open.size()) return call.log().fail("Channel not found", "index", index);
  return open[index]->options.type;
}

// A closed channel goes with the last of its data. The shift state of the stream moves past the bytes taken,
// unless the take read them in that state already (`shifted`), and a mark among its first bytes gives the
// byte order of the text taken after them.
DataBuffer ClsSsh::take(SshChannel& channel, DataBuffer& pickup, size_t count, bool shifted) {
  DataBuffer taken;
  if (count >= pickup.size()) {
    taken.swapWith(pickup);
  } else {
    taken.append(pickup.view().first(count));
    pickup.removeHead(count);
  }
  if (!shifted) {
    const bool exData = &pickup == &channel.exDataPickup;
    (exData ? channel.exDataShifts : channel.dataShifts).pass(taken.view());
    (exData ? channel.exDataTextOrder : channel.dataTextOrder).pass(taken.view());
  }

  if (channel.pickupSize() == 0) {
    channel.hasNewData = false;
    if (channel.receivedClose) m_channels.erase(static_cast<int>(channel.clientChannelNum));
  }
  return taken;
}

int ClsSsh::GetReceivedNumBytes(int number) {
  MethodFrame call{*this, "GetReceivedNumBytes"};
  const LockedChannel channel = lockChannel(number, call.log());
  return channel ? static_cast<int>(std::min<size_t>(channel->dataPickup.size(), INT_MAX)) : -1;
}

ClsSsh::MaybeBytes ClsSsh::GetReceivedData(int number) {
  MethodFrame call{*this, "GetReceivedData"};
  const LockedChannel channel = lockChannel(number, call.log());
  if (!channel) return call.fail();
  return take(*channel, channel->dataPickup, everything);
}

ClsSsh::MaybeBytes ClsSsh::GetReceivedDataN(int number, int maxNumBytes) {
  MethodFrame call{*this, "GetReceivedDataN"};
  const LockedChannel channel = lockChannel(number, call.log());
  if (!channel) return call.fail();
  return take(*channel, channel->dataPickup, static_cast<uint32_t>(maxNumBytes));
}

DataBuffer ClsSsh::GetReceivedStderr(int number) {
  MethodFrame call{*this, "GetReceivedStderr"};
  const LockedChannel channel = lockChannel(number, call.log());
  return channel ? take(*channel, channel->exDataPickup, everything) : DataBuffer{};
}

// The first `count` bytes of the pickup as text in the charset, taken only when they are all text in it: else
// they stay, for `GetReceivedData`.
// In a charset that shifts state they read in the state that the last take left, and a character or shift
// that they cut stays for the next take.
ClsSsh::MaybeText ClsSsh::takeText(SshChannel& channel, DataBuffer& pickup, ReceivedTextOrder& order,
                                   ShiftedTakes& shifts, size_t count, std::string_view charset,
                                   LogBase& log) {
  const ByteView bytes = pickup.view().first(std::min(count, pickup.size()));
  const bool more = bytes.size() == pickup.size() && !channel.receivedEof;
  if (const int codePage = codePageOrUtf8(charset); ShiftedTakes::serves(codePage)) {
    size_t used = 0;
    MaybeText text =
        shifts.take(bytes, codePage, bytes.size() == pickup.size() && channel.receivedEof, true, used);
    if (!text) return notTextInCharset(charset, log);
    // The bytes of the text move the place of a character that a take of bytes cut in another charset, as
    // bytes taken as bytes do: a take in that charset reads on after its rest.
    order.pass(bytes.first(used));
    (void)take(channel, pickup, used, true);
    return text;
  }
  const bool atEnd = bytes.size() == pickup.size() && channel.receivedEof;
  // The first bytes of the rest of a character that a take of bytes cut stay until the rest has all come.
  if (!atEnd && cutRestOf(order, bytes, charset) > bytes.size()) return XString{};
  const size_t whole = wholeTextSize(order, bytes, charset, more);
  MaybeText text = textOfTake(order, bytes.first(whole), charset, true, atEnd, log);
  if (!text) return text;
  // Text ends at a character in its charset, from which the bytes taken later count, followed in it; in
  // another charset its bytes move the place of a character that a take of bytes cut.
  order.tookText(bytes.first(whole), codePageOrUtf8(charset, codepage::kAnsi));
  shifts.pass(bytes.first(whole));
  (void)take(channel, pickup, whole, true);
  return text;
}

bool ClsSsh::readsAsText(ByteView bytes, bool atEnd, ReceivedTextOrder& order, ShiftedTakes& shifts,
                         std::string_view charset, LogBase& log) {
  if (const int codePage = codePageOrUtf8(charset); ShiftedTakes::serves(codePage)) {
    size_t used = 0;
    return shifts.take(bytes, codePage, atEnd, false, used).has_value() ||
           notTextInCharset(charset, log).has_value();
  }
  const size_t whole = wholeTextSize(order, bytes, charset, !atEnd);
  return textOfTake(order, bytes.first(whole), charset, false, atEnd, log).has_value();
}

ClsSsh::MaybeText ClsSsh::GetReceivedStderrText(int number, Text charset) {
  MethodFrame call{*this, "GetReceivedStderrText"};
  const LockedChannel channel = lockChannel(number, call.log());
  if (!channel) return call.fail();
  return call.finish(takeText(*channel, channel->exDataPickup, channel->exDataTextOrder,
                              channel->exDataShifts, everything, charset, call.log()));
}

ClsSsh::MaybeText ClsSsh::GetReceivedText(int number, Text charset) {
  MethodFrame call{*this, "GetReceivedText"};
  const LockedChannel channel = lockChannel(number, call.log());
  if (!channel) return call.fail();

  size_t count = everything;
  if (m_stripColorCodes) {
    const size_t decided = stripColorCodes(channel->dataPickup, channel->dataTextOrder, charset);
    if (!channel->receivedEof) count = decided;
  }
  return call.finish(takeText(*channel, channel->dataPickup, channel->dataTextOrder, channel->dataShifts,
                              count, charset, call.log()));
}

// Under UTF-16 and UTF-32 the substring is looked for in the order of the stream and at a character's start.
ClsSsh::MaybeText ClsSsh::GetReceivedTextS(int number, Text substring, Text charset) {
  MethodFrame call{*this, "GetReceivedTextS"};
  const LockedChannel channel = lockChannel(number, call.log());
  if (!channel) return call.fail();

  // A substring that the charset cannot carry would find other text.
  const std::optional<DataBuffer> marker = stringToCharsetBytes(charset, substring, call.log());
  if (!marker || marker->empty()) return call.fail("Invalid substring or charset.");
  if (!ShiftedTakes::serves(codePageOrUtf8(charset)) &&
      !placesCut(channel->dataTextOrder, charset, call.log()))
    return call.fail();

  const size_t decided =
      m_stripColorCodes ? stripColorCodes(channel->dataPickup, channel->dataTextOrder, charset) : everything;
  const size_t searched =
      channel->receivedEof ? channel->dataPickup.size() : std::min(decided, channel->dataPickup.size());
  size_t end = 0;
  const size_t position = channel->dataTextOrder.find(channel->dataPickup.view().first(searched),
                                                      marker->view(), codePageOrUtf8(charset), charset, 0,
                                                      Case::Sensitive, &channel->dataShifts, &end);
  if (position == std::string_view::npos) return XString{};
  return call.finish(takeText(*channel, channel->dataPickup, channel->dataTextOrder, channel->dataShifts, end,
                              charset, call.log()));
}

ClsSsh::MaybeText ClsSsh::PeekReceivedText(int number, Text charset) {
  MethodFrame call{*this, "PeekReceivedText"};
  const LockedChannel channel = lockChannel(number, call.log());
  if (!channel) return call.fail();
  const ByteView bytes = channel->dataPickup.view();
  if (const int codePage = codePageOrUtf8(charset); ShiftedTakes::serves(codePage)) {
    size_t used = 0;
    MaybeText text = channel->dataShifts.take(bytes, codePage, channel->receivedEof, false, used);
    return call.finish(text ? std::move(text) : notTextInCharset(charset, call.log()));
  }
  const size_t whole = wholeTextSize(channel->dataTextOrder, bytes, charset, !channel->receivedEof);
  return call.finish(textOfTake(channel->dataTextOrder, bytes.first(whole), charset, false,
                                channel->receivedEof, call.log()));
}

}  // namespace quorvan
