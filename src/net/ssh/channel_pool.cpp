#include "net/ssh/channel_pool.h"

#include <algorithm>
#include <climits>

#include "core/ascii.h"
#include "core/log_base.h"

namespace quorvan {
namespace {

constexpr uint32_t lowWindowSize = 128 * 1024;
constexpr uint32_t smallestPacketSize = 256;

// A bounded channel is granted no more while it holds so much, and so can never come to hold the second.
constexpr size_t fullPickupSize = SshChannel::clientInitialWindowSize / 2;
constexpr size_t overrunPickupSize = size_t{4} * SshChannel::clientInitialWindowSize;

// Numbers are unique in the process, so that those of an earlier connection stay valid.
uint32_t nextChannelNumber() {
  static std::atomic<uint32_t> next = 100;
  return next++ & INT_MAX;
}

}  // namespace

std::string describeChannel(const SshChannel& channel) {
  return "channel=" + std::to_string(channel.clientChannelNum);
}

Ref<SshChannel> ChannelPool::open(const SshChannelOptions& options, const HostPort& originator) {
  auto channel = makeRef<SshChannel>(m_guard, nextChannelNumber(), options);
  uint32_t& packetSize = channel->options.maxPacketSize;
  packetSize = std::clamp(packetSize, smallestPacketSize, SshChannelOptions::largestPacketSize);

  SshFields message{SshMsg::ChannelOpen};
  message.text(options.type)
      .u32(channel->clientChannelNum)
      .u32(SshChannel::clientInitialWindowSize)
      .u32(packetSize);
  if (options.type == "direct-tcpip") {
    message.text(trimmed(options.destination.host)).u32(options.destination.port);
    message.text(originator.host).u32(originator.port);
  } else if (options.type == "x11") {
    message.text({}).u32(0);
  }

  m_channels[channel->clientChannelNum] = channel;
  m_sink.post(message, options.type + ' ' + describeChannel(*channel));
  return channel;
}

bool ChannelPool::processChannelMsg(ByteView payload, LogBase& log) {
  const SshMsg type = getMsgType(payload);
  ByteReader in{payload.subspan(1)};
  const uint32_t number = in.u32();

  // Some servers go on about a channel after they have closed it.
  const auto found = m_channels.find(number);
  if (found == m_channels.end()) return true;

  const Ref<SshChannel> channel = found->second;
  if (m_sink.sessionLog().isEnabled()) m_sink.sessionLog().received(type, describeChannel(*channel));
  ++m_messageCount;
  m_lastMessageChannel = number;

  const bool isOpening = channel->state == SshChannel::State::Opening;
  if (!(isOpening ? onOpenReply(*channel, type, in, log) : onMessage(*channel, type, in, log))) return false;
  if (channel->isGone()) m_channels.erase(number);
  return in.ok() || log.fail("Failed to parse " + getMsgName(type) + " message.");
}

bool ChannelPool::onOpenReply(SshChannel& channel, SshMsg type, ByteReader& in, LogBase& log) {
  if (type == SshMsg::ChannelRequest) return true;

  if (type == SshMsg::OpenFailure) {
    channel.openFailCode = in.u32();
    channel.openFailReason = SshMessage::parseString(in);
    channel.state = SshChannel::State::Refused;
    return true;
  }
  if (type != SshMsg::OpenConfirmation) {
    return log.fail("Unexpected message type received in response to open channel request.", "messageType",
                    getMsgName(type));
  }

  channel.serverChannelNum = in.u32();
  channel.serverWinSize = in.u32();
  channel.serverMaxPacketSize = in.u32();
  if (!in.ok() || channel.serverMaxPacketSize == 0) return log.fail("Error parsing channel open response");

  channel.state = SshChannel::State::Open;
  if (channel.abandoned) sendClose(channel);
  return true;
}

bool ChannelPool::onMessage(SshChannel& channel, SshMsg type, ByteReader& in, LogBase& log) {
  switch (type) {
    case SshMsg::ChannelData: return onData(channel, channel.dataPickup, in.prefixed32(), log);

    case SshMsg::ExtendedData:
      in.skip(sizeof(uint32_t));
      return onData(channel, channel.options.stderrToStdout ? channel.dataPickup : channel.exDataPickup,
                    in.prefixed32(), log);

    case SshMsg::WindowAdjust:
      channel.serverWinSize += std::min(in.u32(), UINT32_MAX - channel.serverWinSize);
      return true;

    case SshMsg::ChannelEof:
      channel.receivedEof = true;
      channel.hasNewEvent = true;
      return true;

    case SshMsg::ChannelClose:
      sendClose(channel);
      channel.receivedClose = true;
      return true;

    case SshMsg::ChannelRequest: onRequest(channel, in, log); return true;

    case SshMsg::ChannelSuccess:
    case SshMsg::ChannelFailure:
      if (channel.repliesAwaited != 0) --channel.repliesAwaited;
      channel.lastRequestGranted = type == SshMsg::ChannelSuccess;
      return true;

    default: return log.fail("Unexpected SSH channel message.", "messageType", getMsgName(type));
  }
}

bool ChannelPool::onData(SshChannel& channel, DataBuffer& pickup, ByteView data, LogBase& log) {
  if (channel.abandoned) return true;
  if (channel.options.isBounded && channel.pickupSize() > overrunPickupSize) {
    return log.fail("The server sent more data than the window allows.");
  }

  pickup.append(data);
  channel.hasNewData = true;
  channel.clientWinSize -= std::min<size_t>(channel.clientWinSize, data.size());
  refillWindow(channel);
  return true;
}

void ChannelPool::refillWindow(SshChannel& channel) {
  if (channel.clientWinSize > lowWindowSize || !channel.isOpen()) return;
  if (channel.options.isBounded && channel.pickupSize() >= fullPickupSize) return;

  const uint32_t amount = SshChannel::clientInitialWindowSize - channel.clientWinSize;
  channel.clientWinSize += amount;
  post(channel, SshMsg::WindowAdjust, SshFields{}.u32(amount), "amount=" + std::to_string(amount));
}

void ChannelPool::onRequest(SshChannel& channel, ByteReader& in, LogBase& log) {
  const std::string_view type = SshMessage::parseString(in);
  const bool wantReply = SshMessage::parseBool(in);
  if (log.isVerbose()) log.logData("requestType", type);

  if (type == "exit-status") {
    const uint32_t status = in.u32();
    if (in.ok()) channel.exitStatus = status;
    channel.hasNewEvent = true;
  } else if (type == "exit-signal") {
    channel.exitSignal = SshMessage::parseString(in);
    channel.hasNewEvent = true;
    log.logData("signalName", *channel.exitSignal);
  } else {
    if (containsSubstringNoCase(type, "keepalive") || containsSubstringNoCase(type, "keep-alive")) {
      m_sink.post(SshFields{SshMsg::Ignore}.text({}));
    }
    if (wantReply && channel.isOpen()) post(channel, SshMsg::ChannelFailure);
  }
}

void ChannelPool::sendRequest(SshChannel& channel, std::string_view type, bool wantReply, ByteView fields) {
  if (wantReply) ++channel.repliesAwaited;
  post(channel, SshMsg::ChannelRequest, SshFields{}.text(type).flag(wantReply).raw(fields), type);
}

void ChannelPool::sendEof(SshChannel& channel) {
  if (!channel.isOpen() || channel.sentEof) return;

  channel.sentEof = true;
  post(channel, SshMsg::ChannelEof);
}

void ChannelPool::sendClose(SshChannel& channel) {
  if (!channel.isOpen()) return;

  channel.sentClose = true;
  post(channel, SshMsg::ChannelClose);
}

void ChannelPool::abandon(SshChannel& channel) {
  channel.abandoned = true;
  channel.dataPickup.clearWithDeallocate();
  channel.exDataPickup.clearWithDeallocate();
  sendClose(channel);
}

void ChannelPool::post(const SshChannel& channel, SshMsg type, ByteView fields, std::string_view detail) {
  const std::string description =
      describeChannel(channel) + (detail.empty() ? "" : " ") + std::string{detail};
  m_sink.post(SshFields{type}.u32(channel.serverChannelNum).raw(fields), description);
}

void ChannelPool::markAllDisconnected() {
  for (const auto& [number, channel] : m_channels) channel->disconnected = true;
  m_channels.clear();
}

std::vector<Ref<SshChannel>> ChannelPool::openChannels() const {
  std::vector<Ref<SshChannel>> open;
  for (const auto& [number, channel] : m_channels) {
    if (channel->state == SshChannel::State::Open) open.push_back(channel);
  }
  return open;
}

}  // namespace quorvan
