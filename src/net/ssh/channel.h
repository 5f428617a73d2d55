#pragma once

#include "core/ref_counted_object.h"
#include "net/socket/proxy_settings.h"
#include "net/ssh/messages.h"
#include "text/strings/received_text.h"

namespace quorvan {

// What to open, and how its input is treated.
struct SshChannelOptions {
  static constexpr uint32_t largestPacketSize = 32'768;

  std::string type = "session";
  HostPort destination;  // of "direct-tcpip"
  uint32_t maxPacketSize = largestPacketSize;
  bool stderrToStdout = true;

  // The server's window reopens only as the data is taken. Otherwise it piles up without a limit.
  bool isBounded = false;

  static SshChannelOptions directTcpIp(const HostPort& destination) {
    return {.type = "direct-tcpip", .destination = destination, .isBounded = true};
  }
};

// One channel (RFC 4254). Whoever opened it may keep it, and its unread data, after it has closed and after
// the connection is gone. Any thread that waits on the connection may deliver into it: hold `guard` for all
// access.
struct SshChannel final : RefCountedObject {
  static constexpr uint32_t clientInitialWindowSize = 2 * 1024 * 1024;

  enum class State { Opening, Open, Refused };

  SshChannel(Ref<RefCountedObject> guard, uint32_t number, SshChannelOptions options)
      : guard{std::move(guard)}, clientChannelNum{number}, options{std::move(options)} {}

  size_t pickupSize() const { return dataPickup.size() + exDataPickup.size(); }
  bool isGone() const { return receivedClose || disconnected || state == State::Refused; }
  bool isOpen() const { return state == State::Open && !sentClose && !isGone(); }
  bool hasEnded() const { return receivedEof || isGone(); }

  const Ref<RefCountedObject> guard;
  const uint32_t clientChannelNum;
  SshChannelOptions options;

  State state = State::Opening;
  uint32_t openFailCode = 0;
  std::string openFailReason;

  uint32_t serverChannelNum = 0;
  uint32_t serverMaxPacketSize = 0;
  uint32_t serverWinSize = 0;

  // It starts at 0, so the first data doubles the window: the server never has to pause for an adjustment.
  uint32_t clientWinSize = 0;

  DataBuffer dataPickup;
  DataBuffer exDataPickup;
  // Under "utf-16" or "utf-32", the byte order that each stream's first text took.
  ReceivedTextOrder dataTextOrder;
  ReceivedTextOrder exDataTextOrder;
  // In a charset that shifts state, the decoder's state where each stream's text was last taken.
  ShiftedTakes dataShifts;
  ShiftedTakes exDataShifts;

  // For reads that end with whatever comes next. They clear these.
  bool hasNewData = false;
  bool hasNewEvent = false;

  bool receivedEof = false;
  bool receivedClose = false;
  bool sentEof = false;
  bool sentClose = false;
  bool disconnected = false;
  bool abandoned = false;  // nobody will read it

  std::optional<uint32_t> exitStatus;
  std::optional<std::string> exitSignal;

  uint32_t repliesAwaited = 0;
  bool lastRequestGranted = false;
};

}  // namespace quorvan
