// The state of channels, and taking what they have received.
#include <climits>
#include <utility>

#include "core/text_filters.h"
#include "net/ssh/ssh_call.h"
#include "text/convert/encoding_convert.h"

namespace quorvan {
namespace {

constexpr size_t everything = SIZE_MAX;

XString decode(ByteView bytes, std::string_view charset) {
  XString text;
  text.appendFromCharset(bytes, charset);
  return text;
}

void stripColorCodes(DataBuffer& pickup) {
  if (containsChar(pickup.text(), '\x1b')) pickup = DataBuffer{asBytes(stripAnsiEscapes(pickup.text()))};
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

// A closed channel goes with the last of its data.
DataBuffer ClsSsh::take(SshChannel& channel, DataBuffer& pickup, size_t count) {
  DataBuffer taken;
  if (count >= pickup.size()) {
    taken.swapWith(pickup);
  } else {
    taken.append(pickup.view().first(count));
    pickup.removeHead(count);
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

ClsSsh::MaybeText ClsSsh::GetReceivedStderrText(int number, Text charset) {
  MethodFrame call{*this, "GetReceivedStderrText"};
  const LockedChannel channel = lockChannel(number, call.log());
  if (!channel) return call.fail();
  return decode(take(*channel, channel->exDataPickup, everything), charset);
}

ClsSsh::MaybeText ClsSsh::GetReceivedText(int number, Text charset) {
  MethodFrame call{*this, "GetReceivedText"};
  const LockedChannel channel = lockChannel(number, call.log());
  if (!channel) return call.fail();

  if (m_stripColorCodes) stripColorCodes(channel->dataPickup);
  return decode(take(*channel, channel->dataPickup, everything), charset);
}

ClsSsh::MaybeText ClsSsh::GetReceivedTextS(int number, Text substring, Text charset) {
  MethodFrame call{*this, "GetReceivedTextS"};
  const LockedChannel channel = lockChannel(number, call.log());
  if (!channel) return call.fail();

  const DataBuffer marker = textToBytes(substring, charset.view());
  if (marker.empty()) return call.fail("Invalid substring or charset.");

  if (m_stripColorCodes) stripColorCodes(channel->dataPickup);
  const size_t position = channel->dataPickup.text().find(marker.text());
  if (position == std::string_view::npos) return XString{};
  return decode(take(*channel, channel->dataPickup, position + marker.size()), charset);
}

ClsSsh::MaybeText ClsSsh::PeekReceivedText(int number, Text charset) {
  MethodFrame call{*this, "PeekReceivedText"};
  const LockedChannel channel = lockChannel(number, call.log());
  if (!channel) return call.fail();
  return decode(channel->dataPickup, charset);
}

}  // namespace quorvan
