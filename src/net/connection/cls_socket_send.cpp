// The forms of sending.
#include <algorithm>

#include "basics/cls_bin_data.h"
#include "basics/cls_string_builder.h"
#include "core/byte_writer.h"
#include "net/connection/socket_call.h"
#include "net/socket/wake_on_lan.h"
#include "platform/clock.h"
#include "text/codecs/cls_encode.h"
#include "text/convert/encoding_convert.h"

namespace quorvan {

// Turns bytes, encoded strings, text and integers into bytes on the connection. The byte and text
// forms meet in `sendBytes`, which does not call `begin` itself, so each caller has to do that
// first. It refuses empty data and writes the session log before sending, so the log also holds
// bytes whose send then fails. Integers take a shorter path through `sendWord`, with no chunks and
// no progress total. The wake-on-LAN forms do not use the socket's connection at all.
bool ClsSocket::sendBytes(ByteView bytes, std::string_view sessionLogName, SocketCall& call) {
  if (bytes.empty()) return call.refuse(FailReason::InvalidArgument, "Size of data to send is zero.");

  addToSessionLog(sessionLogName, bytes);
  call.log().logDataLong("numBytes", std::ssize(bytes));
  call.monitor()->addToTotal(std::ssize(bytes));
  call.releaseIfDead();

  // Chunks pace the progress events. Unless somebody listens or chose a size, larger ones save system calls.
  const bool paced = call.monitor()->getProgressEvent() || m_options.sendPacketSize != defaultSendPacketSize;
  // With the default packet size and no event listener this passes 0 instead of a size.
  const size_t chunkSize = paced ? m_options.sendPacketSize.get() : 0;
  return call.connection().sendBytesChunked(bytes, chunkSize, m_options.maxSendIdleMs, call.sp, call.log());
}

bool ClsSocket::SendBytes(ByteView bytes, ProgressEvent* events) {
  SocketCall call{*this, "SendBytes", events};
  return call.finish(call.begin(Direction::Send) && sendBytes(bytes, "SendBytes", call));
}

bool ClsSocket::SendBd(ClsBinData& binData, uint32_t offset, uint32_t count, ProgressEvent* events) {
  SocketCall call{*this, "SendBd", events};
  // A count of 0 asks for everything from `offset` on. A range that `chunk` does not give becomes
  // an empty view, which `sendBytes` then refuses.
  const ByteView bytes = binData.data().chunk(offset, count == 0 ? SIZE_MAX : count).value_or(ByteView{});
  if (bytes.empty()) call.log().logError("Nothing to send.");
  return call.finish(call.begin(Direction::Send) && sendBytes(bytes, "SendBytes", call));
}

bool ClsSocket::SendBytesENC(const XString& encoded, const XString& encoding, ProgressEvent* events) {
  SocketCall call{*this, "SendBytesENC", events};
  if (!call.begin(Direction::Send)) return call.fail();

  // Decoded in full before anything is sent, so input that fails to decode puts no bytes on the
  // connection or in the session log.
  const std::optional<DataBuffer> bytes = _clsEncode{encoding}.decode(encoded, call.log());
  if (!bytes) return call.fail("Failed to decode input string.");
  return call.finish(sendBytes(*bytes, "SendBytes", call));
}

bool ClsSocket::sendText(std::string_view text, SocketCall& call) {
  if (!call.begin(Direction::Send)) return false;

  if (call.log().isVerbose()) call.log().logData("charset", get_StringCharset());

  // `text` is UTF-8 here and goes out in the bytes of StringCharset; no length or terminator is
  // added for the receiver.
  const std::optional<DataBuffer> bytes = stringToCharsetBytes(stringCharsetName(), text, call.log());
  if (!bytes)
    return call.refuse(FailReason::EmptyInCharset, "The text holds what StringCharset cannot carry.");
  return sendBytes(*bytes, "SendString", call);
}

bool ClsSocket::SendString(const XString& text, ProgressEvent* events) {
  SocketCall call{*this, "SendString", events};
  return call.finish(sendText(text, call));
}

bool ClsSocket::SendSb(ClsStringBuilder& builder, ProgressEvent* events) {
  SocketCall call{*this, "SendSb", events};
  return call.finish(sendText(builder.view(), call));
}

bool ClsSocket::sendWord(std::string_view method, uint32_t value, size_t size, bool bigEndian,
                         ProgressEvent* events) {
  SocketCall call{*this, method, events};
  if (!call.begin(Direction::Send)) return call.fail();

  DataBuffer bytes;
  // Written low byte first, so that the resize keeps the low-order bytes whatever the size: 0x1234
  // as two bytes is 34 12 00 00, then 34 12, and 12 34 once reversed for big-endian. Higher bits
  // are dropped without an error: 70000 sent as two bytes arrives as 4464.
  ByteWriter{bytes}.u32le(value);
  bytes.resize(size);
  if (bigEndian) std::ranges::reverse(bytes);

  addToSessionLog(method, bytes);
  call.releaseIfDead();
  return call.finish(call.connection().sendFewBytes(bytes, m_options.maxSendIdleMs, call.sp, call.log()));
}

bool ClsSocket::SendByte(int value, ProgressEvent* events) {
  // The byte order has no effect on a single byte. Only the low eight bits go out, so 300 is sent
  // as 44.
  return sendWord("SendByte", value, 1, true, events);
}

bool ClsSocket::SendInt16(int value, bool bigEndian, ProgressEvent* events) {
  return sendWord("SendInt16", value, 2, bigEndian, events);
}

bool ClsSocket::SendInt32(int value, bool bigEndian, ProgressEvent* events) {
  return sendWord("SendInt32", value, 4, bigEndian, events);
}

// In the same reversed sense of `BigEndian` as `ReceiveCount`.
bool ClsSocket::SendCount(int count, ProgressEvent* events) {
  // With `BigEndian` set, a count of 1 goes out as 01 00 00 00, and without it as 00 00 00 01.
  // Changing this side alone would break the match with `ReceiveCount`.
  return sendWord("SendCount", count, 4, !m_options.bigEndian, events);
}

bool ClsSocket::SendWakeOnLan(const XString& macAddress, int port, const XString& broadcastAddress) {
  // A `MethodFrame` and not a `SocketCall`, as no `begin` or connection is needed.
  MethodFrame call{*this, "SendWakeOnLan"};
  return call.finish(sendWakeOnLan(macAddress, port, broadcastAddress, {}, call.log()));
}

bool ClsSocket::SendWakeOnLan2(const XString& macAddress, int port, const XString& broadcastAddress,
                               const XString& password) {
  MethodFrame call{*this, "SendWakeOnLan2"};
  return call.finish(sendWakeOnLan(macAddress, port, broadcastAddress, password, call.log()));
}

void ClsSocket::SleepMs(int milliseconds) {
  // Zero and negative values return at once.
  if (milliseconds > 0) platform::sleepMs(milliseconds);
}

}  // namespace quorvan
