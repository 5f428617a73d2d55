// Opening channels, and sending on them.
#include "net/ssh/transport.h"

#include "net/socket/tcp_stream.h"
#include "runtime/progress_monitor.h"

namespace quorvan {
namespace {

// Data is sealed and sent in lots of about this size.
constexpr size_t sendLotSize = 128 * 1024;

// Between two looks at the progress monitor.
constexpr size_t progressStepSize = 1024 * 1024;

// Some servers count the whole packet against their maximum.
constexpr uint32_t packetOverhead = 64;

constexpr std::string_view openFailureMeanings[] = {
    "Server says it is administratively prohibited.",
    "Server says the connect failed (no further details provided by the server).",
    "Server says it is an unknown channel type.",
    "Server says it has a resource shortage.",
};

// A size of 32768 after the cap gives 32704. A maximum of 128 or less is used whole, since taking
// the overhead off would leave little or wrap below zero.
uint32_t maxDataSize(const SshChannel& channel) {
  const uint32_t size = std::min(channel.serverMaxPacketSize, SshChannelOptions::largestPacketSize);
  return size > 2 * packetOverhead ? size - packetOverhead : size;
}

Failure failRefused(const SshChannel& channel, LogBase& log) {
  log.logDataLong("reasonCode", channel.openFailCode);
  log.logData("errorDescrip", channel.openFailReason);
  // Code 1 becomes index 0. Code 0 wraps to 4294967295, so the one comparison turns away both ends
  // of the range.
  if (const uint32_t index = channel.openFailCode - 1; index < std::size(openFailureMeanings)) {
    log.logData("reasonCodeMeaning", openFailureMeanings[index]);
  }
  return {};
}

}  // namespace

Ref<SshChannel> SshTransport::beginOpenChannel(const SshChannelOptions& options, LogBase& log) {
  if (options.type == "direct-tcpip" && !hostNameIsClean(options.destination.host, log)) return nullptr;
  const CritSecExitor lock{guard()};
  Ref<SshChannel> channel = m_channels.open(options, m_socket->getLocalAddress());
  // If the connection ended earlier, end() ran before this channel existed. Without this mark the
  // channel would stay in the Opening state with no answer to come.
  if (m_ending) m_channels.markAllDisconnected();
  return channel;
}

bool SshTransport::waitUntilOpen(SshChannel& channel, uint32_t timeoutMs, SocketParams& sp, LogBase& log) {
  const LogContextExitor context{log, "sshTransportOpenChannel"};
  const bool answered =
      waitUntil([&] { return channel.state != SshChannel::State::Opening; }, timeoutMs, sp, log);

  const CritSecExitor lock{guard()};
  if (answered) return channel.state == SshChannel::State::Open || failRefused(channel, log);

  // The wait failed with the channel still opening, so the pool is told, under the guard, that
  // nobody waits for the answer now.
  m_channels.abandon(channel);
  return log.fail("Error reading channel response.");
}

bool SshTransport::sendRequest(SshChannel& channel, const Request& request, ByteView fields,
                               uint32_t timeoutMs, SocketParams& sp, LogBase& log) {
  const std::string name = std::string{request.label} + " request";
  {
    const CritSecExitor lock{guard()};
    if (!channel.isOpen()) return log.fail("The channel is not open.");
    m_channels.sendRequest(channel, request.type, request.wantReply, fields);
  }
  // With no reply to come, all that can be learned is whether the request has left. This wait uses
  // the idle time-out, not `timeoutMs`.
  if (!request.wantReply) return waitUntilSent(m_idleTimeoutMs, sp, log) || log.fail("Error sending " + name);

  if (!waitUntil([&] { return channel.repliesAwaited == 0 || channel.receivedClose; }, timeoutMs, sp, log)) {
    return log.fail("Error reading channel response.");
  }

  const CritSecExitor lock{guard()};
  // The wait also ends on a close. Replies still awaited mean that the close came first; if none
  // are, the answer arrived and counts even when the channel has closed since.
  if (channel.repliesAwaited != 0) return log.fail("Received CHANNEL_CLOSE");
  if (!channel.lastRequestGranted) return log.fail("Received FAILURE response to " + name + '.');

  log.logInfo("Received SUCCESS response to " + name + '.');
  return true;
}

// channelSendSome writes packets directly, past the holding back in post(), so a running key
// exchange has to be ruled out here. The limit on the outbox keeps a slow socket from piling up
// data.
bool SshTransport::canSend(const SshChannel& channel) const {
  const CritSecExitor lock{guard()};
  return channel.isOpen() && channel.serverWinSize != 0 && !m_kex.isRunning() &&
         m_outbox.size() < sendLotSize;
}

size_t SshTransport::channelSendSome(SshChannel& channel, ByteView bytes) {
  const CritSecExitor lock{guard()};
  const std::string detail = sessionLog().isEnabled() ? describeChannel(channel) : "";

  ByteReader in{bytes};
  while (!in.atEnd() && canSend(channel)) {
    // With 100000 bytes left, a packet limit of 32704 and a window of 20000, this takes 20000. The
    // window is then 0, canSend turns false, and the caller gets 20000 as the count.
    const ByteView data =
        in.bytes(std::min<size_t>({in.remaining(), maxDataSize(channel), channel.serverWinSize}));
    // One byte of message type, four of channel number and four of data length. The data follows
    // as the separate body of the same packet.
    uint8_t head[9] = {static_cast<uint8_t>(SshMsg::ChannelData)};
    storeBe32(head + 1, channel.serverChannelNum);
    storeBe32(head + 5, data.size());

    channel.serverWinSize -= data.size();
    writePacket(head, data, detail);
    // Flushing waits until the input or the permission to send runs out, so several packets can
    // leave together. If the flush makes room in the outbox, the loop goes on.
    if (in.atEnd() || !canSend(channel)) flush();
  }
  return in.position();
}

bool SshTransport::channelSendData(SshChannel& channel, ByteView bytes, uint32_t timeoutMs,
                                   ProgressMonitor* progress, SocketParams& sp, LogBase& log) {
  while (!bytes.empty()) {
    bool closed = false;
    // A close must end the wait as well, because a closed channel may never get more window. The
    // reason is noted here, under the guard, for use after the wait.
    const auto mayGoOn = [&] {
      closed = channel.receivedClose || channel.sentClose;
      return closed || canSend(channel);
    };
    if (!waitUntil(mayGoOn, timeoutMs, sp, log)) {
      return log.fail(sp.timedOut ? "No WINDOW_ADJUST seems to be coming..." : "Error sending data");
    }
    if (closed) {
      sp.sshChannelClosed = true;
      return log.fail("Received CHANNEL_CLOSE");
    }

    // The guard was free since the wait, so another thread may have used up the window. The count
    // is then 0 and the loop waits again. The step size bounds the bytes between two looks at the
    // abort.
    const size_t count = channelSendSome(channel, bytes.first(std::min(bytes.size(), progressStepSize)));
    bytes = bytes.subspan(count);
    if (progress && progress->consumeProgress(static_cast<int64_t>(count), log)) sp.aborted = true;
    if (sp.aborted || sp.abortCheck(log)) return log.fail("aborted by user application.");
  }
  // The last bytes may be sealed but still in the outbox. Empty input comes straight here.
  return waitUntilSent(timeoutMs, sp, log) || log.fail("Error sending data");
}

}  // namespace quorvan
