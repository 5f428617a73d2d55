// The methods that open a session of their own for a command or a shell.
#include "net/ssh/ssh_call.h"

namespace quorvan {
namespace {

constexpr int nothingFinished = -1;
constexpr int checkFailed = -2;
constexpr uint32_t shellColumns = 80;
constexpr uint32_t shellRows = 24;

}  // namespace

// For a channel whose number the caller will never learn.
void ClsSsh::abandonChannel(int number) {
  const auto entry = m_channels.extract(number);
  const Ref<SshTransport> transport = getSshTransport();
  if (!entry || !transport) return;

  const CritSecExitor lock{transport->guard()};
  transport->channels().abandon(*entry.mapped().channel);
}

int ClsSsh::startCommand(std::string_view command, Call& call) {
  const int number = openChannel({}, call);
  if (number == noChannel || sendReqExec(number, command, call)) return number;

  abandonChannel(number);
  return noChannel;
}

ClsSsh::MaybeText ClsSsh::QuickCommand(Text command, Text charset, ProgressEvent* events) {
  Call call{*this, "QuickCommand", events};
  const int number = startCommand(command, call);
  if (number == noChannel) return call.fail();

  const Ref<SshChannel> channel = findChannel(number, call.log());
  if (!waitFor(
          *channel, [&] { return channel->receivedEof; }, m_readTimeoutMs, call)) {
    abandonChannel(number);
    return call.fail();
  }

  std::optional<XString> output;
  bool isDrained = false;
  if (const LockedChannel finished{channel}) {
    call.log().logDataLong("numOutputBytes", static_cast<int64_t>(finished->dataPickup.size()));
    output = charsetBytesToText(charset.view(), take(*finished, finished->dataPickup, SIZE_MAX), call.log());
    isDrained = finished->pickupSize() == 0;
  }
  // Output that is not text in the charset goes with the channel, as on a time-out.
  if (!output) {
    abandonChannel(number);
    return call.fail();
  }
  if (isDrained) releaseChannel(number);
  return call.finish(MaybeText{std::move(*output)});
}

int ClsSsh::QuickCmdSend(Text command, ProgressEvent* events) {
  Call call{*this, "QuickCmdSend", events};
  const int number = startCommand(command, call);
  if (number != noChannel) m_quickCommands.push_back(number);
  return call.finishWithChannel(number);
}

std::optional<int> ClsSsh::findFinishedCommand() const {
  for (const int number : m_quickCommands) {
    const auto found = m_channels.find(number);
    if (found != m_channels.end() && LockedChannel { found->second.channel } -> isGone()) return number;
  }
  return std::nullopt;
}

int ClsSsh::QuickCmdCheck(int pollTimeoutMs, ProgressEvent* events) {
  Call call{*this, "QuickCmdCheck", events};
  std::erase_if(m_quickCommands, [&](int number) { return !m_channels.contains(number); });
  if (m_quickCommands.empty()) {
    (void)call.fail("No quick command channels exist.");
    return checkFailed;
  }

  std::optional<int> finished = findFinishedCommand();
  if (!finished) {
    // All the commands that have not finished belong to the live connection.
    const Ref<SshTransport> transport = getSshTransport();
    const auto hasFinished = [&] { return (finished = findFinishedCommand()).has_value(); };
    if (!call.settle(transport->waitUntil(hasFinished, pollTimeout(pollTimeoutMs), call.sp, call.log()))) {
      if (call.sp.hasOnlyTimeout()) return nothingFinished;
      (void)call.fail();
      return checkFailed;
    }
  }

  call.log().logDataLong("finishedChannelNum", *finished);
  std::erase(m_quickCommands, *finished);
  return *finished;
}

int ClsSsh::QuickShell(ProgressEvent* events) {
  Call call{*this, "QuickShell", events};
  const int number = openChannel({}, call);
  if (number == noChannel) return call.finishWithChannel(noChannel);

  const SshFields size = SshFields{}.u32(shellColumns).u32(shellRows).u32(0).u32(0);
  if (sendReqPty(number, "dumb", size, call) && sendRequest(number, {"shell", "shell"}, {}, call)) {
    return call.finishWithChannel(number);
  }

  abandonChannel(number);
  return call.finishWithChannel(noChannel);
}

}  // namespace quorvan
