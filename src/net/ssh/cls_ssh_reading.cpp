// Waiting for a channel's data and events.
#include <climits>
#include <memory>
#include <tuple>

#include "basics/cls_string_array.h"
#include "core/split.h"
#include "net/ssh/ssh_call.h"
#include "platform/clock.h"
#include "text/convert/char_codec.h"
#include "text/convert/code_page.h"
#include "text/convert/encoding_convert.h"
#include "text/strings/text_bytes.h"

namespace quorvan {
namespace {

constexpr int readFailed = -1;
constexpr int readTimedOut = -2;
constexpr int waitTimedOut = -1;
constexpr int waitFailed = -2;

// A read that could not be made fails the call. One that timed out, or found the channel closed with
// nothing to take, gives its answer.
int failedRead(MethodFrame& call) {
  (void)call.fail();
  return readFailed;
}

// A wait for a channel message that could not be made fails the call; one that timed out is an answer.
int failedWait(MethodFrame& call) {
  (void)call.fail();
  return waitFailed;
}

int failureCode(const SocketParams& sp, MethodFrame& call) {
  return sp.hasOnlyTimeout() ? readTimedOut : failedRead(call);
}

int readyCount(const SshChannel& channel) {
  const CritSecExitor lock{*channel.guard};
  return static_cast<int>(std::min<size_t>(channel.pickupSize(), INT_MAX));
}

std::string charsetForMatching(std::string_view charset) {
  const std::string name = toLowerAscii(trimmed(charset));
  if (name.empty()) return "ansi";
  return name == "unicode" ? "utf-8" : name;
}

}  // namespace

// Also ends, with success, when the server closes the channel.
bool ClsSsh::waitFor(SshChannel& channel, const std::function<bool()>& condition, uint32_t timeoutMs,
                     Call& call) {
  const auto isOver = [&] { return condition() || channel.receivedClose; };
  {
    const CritSecExitor lock{*channel.guard};
    if (isOver()) return true;
    if (channel.disconnected) return call.log().fail("Channel already disconnected.");
  }

  call.sp.initFlags();
  return call.checkConnected() &&
         call.settle(call.transport->waitUntil(isOver, timeoutMs, call.sp, call.log()));
}

// What arrived during a wait for something else is still news.
bool ClsSsh::waitForNews(SshChannel& channel, uint32_t timeoutMs, Call& call) {
  if (!waitFor(
          channel, [&] { return channel.hasNewData || channel.hasNewEvent; }, timeoutMs, call))
    return false;

  const CritSecExitor lock{*channel.guard};
  channel.hasNewData = false;
  channel.hasNewEvent = false;
  return true;
}

int ClsSsh::channelRead(int number, uint32_t timeoutMs, Call& call) {
  if (!call.checkConnected()) return failedRead(call);

  const Ref<SshChannel> channel = findChannel(number, call.log());
  if (!channel) return failedRead(call);
  if (LockedChannel { channel } -> isGone()) return readyCount(*channel);
  if (!waitForNews(*channel, timeoutMs, call)) return failureCode(call.sp, call);

  const int count = readyCount(*channel);
  return count == 0 && LockedChannel {
    channel
    } -> receivedClose ? readFailed : count;
}

int ClsSsh::ChannelRead(int channel, ProgressEvent* events) {
  Call call{*this, "ChannelRead", events};
  return channelRead(channel, m_readTimeoutMs, call);
}

int ClsSsh::ChannelPoll(int channel, int pollTimeoutMs, ProgressEvent* events) {
  Call call{*this, "ChannelPoll", events};
  return channelRead(channel, pollTimeout(pollTimeoutMs), call);
}

int ClsSsh::channelReadAndPoll(int number, int pollTimeoutMs, int maxNumBytes, Call& call) {
  const Ref<SshChannel> channel = findChannel(number, call.log());
  if (!channel) return failedRead(call);

  const auto hasBegun = [&] { return channel->pickupSize() != 0 || channel->receivedEof; };
  if (!waitFor(*channel, hasBegun, get_IdleTimeoutMs(), call)) {
    call.log().logError(call.sp.timedOut ? "Initial read timed out." : "Initial read failed.");
    return failureCode(call.sp, call);
  }

  const uint64_t startMs = platform::monotonicMs();
  while (!LockedChannel { channel } -> hasEnded() &&
         (maxNumBytes <= 0 || readyCount(*channel) < maxNumBytes)) {
    if (m_readTimeoutMs != 0 && platform::monotonicMs() > startMs + m_readTimeoutMs) {
      call.log().logInfo("readTimeoutMs exceeded.");
      break;
    }
    if (call.sp.abortCheck(call.log()) || !waitForNews(*channel, pollTimeout(pollTimeoutMs), call)) {
      if (call.sp.timedOut || call.sp.aborted) break;

      call.log().logError("Failed to read channel.");
      return failedRead(call);
    }
  }

  LockedChannel {
    channel
    } -> hasNewData = false;
  return readyCount(*channel);
}

int ClsSsh::ChannelReadAndPoll(int channel, int pollTimeoutMs, ProgressEvent* events) {
  Call call{*this, "ChannelReadAndPoll", events};
  return channelReadAndPoll(channel, pollTimeoutMs, 0, call);
}

int ClsSsh::ChannelReadAndPoll2(int channel, int pollTimeoutMs, int maxNumBytes, ProgressEvent* events) {
  Call call{*this, "ChannelReadAndPoll2", events};
  return channelReadAndPoll(channel, pollTimeoutMs, maxNumBytes, call);
}

bool ClsSsh::ChannelReceiveToClose(int number, ProgressEvent* events) {
  Call call{*this, "ChannelReceiveToClose", events};
  const Ref<SshChannel> channel = findChannel(number, call.log());
  return call.finish(channel && waitFor(
                                    *channel, [&] { return channel->receivedClose; }, m_readTimeoutMs, call));
}

// Each piece between the '*'s is looked for in the charset's bytes; under "utf-16" and "utf-32" in the order
// that each stream's start gives, in every charset only at a character's start, as GetReceivedTextS then
// finds it, and in the output as GetReceivedText gives it.
bool ClsSsh::channelReceiveUntilMatch(int number, const std::vector<std::string_view>& patterns,
                                      std::string_view charset, bool caseSensitive, Call& call) {
  const Ref<SshChannel> channel = findChannel(number, call.log());
  if (!channel) return false;

  const std::string name = charsetForMatching(charset);
  const int codePage = codePageOrUtf8(name);
  // The output is searched as the text takes read it: where a take of bytes ended inside a character that
  // this charset cannot place, the wait does not guess where the text begins.
  if (!channel->dataTextOrder.placesCut(codePage) || !channel->exDataTextOrder.placesCut(codePage)) {
    call.log().logError(
        "Bytes taken as bytes after text in another charset may end inside a character of this one, and "
        "where it ends is not known: the output is not searched, and the bytes stay to be taken.");
    call.log().logData("Charset", name);
    return false;
  }
  const Case rule = caseRule(caseSensitive);
  std::vector<std::pair<GrowingTextMatcher, const DataBuffer*>> searches;
  // For each search, where in the output the last piece that it found ends.
  std::vector<std::shared_ptr<size_t>> matchEnds;
  for (const std::string_view pattern : patterns) {
    call.log().logData("matchPattern", pattern);
    // A pattern that the charset cannot carry would wait for other text.
    const std::optional<DataBuffer> bytes = stringToCharsetBytes(name, pattern, call.log());
    if (!bytes) return false;
    // In UTF-16 and UTF-32 the byte of '*' may stand in any character, so each piece is written on its own.
    std::vector<std::string> pieces;
    if (codepage::unitSize(codePage) == 1) {
      pieces = toStrings(splitOnString(bytes->text(), "*"));
    } else {
      for (const std::string_view piece : splitOnString(pattern, "*")) {
        const std::optional<DataBuffer> pieceBytes = stringToCharsetBytes(name, piece, call.log());
        if (!pieceBytes) return false;
        pieces.emplace_back(pieceBytes->text());
      }
    }
    for (const auto& [pickup, order, shifts] :
         {std::tuple{&channel->dataPickup, &channel->dataTextOrder, &channel->dataShifts},
          std::tuple{&channel->exDataPickup, &channel->exDataTextOrder, &channel->exDataShifts}}) {
      // Where the charset keeps no state, the places where characters start are decoded once for the whole
      // wait, as the text grows.
      std::shared_ptr<CharacterStarts> starts;
      if (CharacterStarts::serves(codePage)) starts = std::make_shared<CharacterStarts>(codePage);
      // In a charset that shifts state the output is read from the state that the last take left, after the
      // rest of a shift or character that a take of bytes cut.
      const bool shifted = ShiftedTakes::serves(codePage);
      auto rest = std::make_shared<size_t>(0);
      auto matchEnd = std::make_shared<size_t>(0);
      // `end` gets where the bytes of the match end in the output, which in a charset that shifts state
      // need not be the length of the piece written alone.
      auto search = [textOrder = order, takes = shifts, starts, shifted, rest, codePage, name, rule](
                        std::string_view text, std::string_view piece, size_t from, size_t& end) mutable {
        end = std::string_view::npos;
        if (shifted && !starts) {
          const std::unique_ptr<CharDecoder> state = takes->stateAfterCut(asBytes(text), codePage, *rest);
          if (!state) return std::string_view::npos;
          starts = std::make_shared<CharacterStarts>(codePage, state.get());
        }
        if (shifted) {
          const size_t at = starts->find(asBytes(text.substr(*rest)), asBytes(piece),
                                         from - std::min(from, *rest), rule, &end);
          if (at == std::string_view::npos) return at;
          if (end != std::string_view::npos) end += *rest;
          return at + *rest;
        }
        if (starts) {
          // The rest of a character that a take of bytes cut goes before the text.
          const size_t cut = textOrder->cutCharacterRest(asBytes(text), codePage);
          if (cut > text.size()) return std::string_view::npos;
          const size_t at =
              starts->find(asBytes(text.substr(cut)), asBytes(piece), from - std::min(from, cut), rule);
          return at == std::string_view::npos ? at : at + cut;
        }
        return textOrder->find(asBytes(text), asBytes(piece), codePage, name, from, rule, takes, &end);
      };
      const auto find = [search, matchEnd](std::string_view text, std::string_view piece,
                                           size_t from) mutable {
        size_t end = std::string_view::npos;
        const size_t at = search(text, piece, from, end);
        if (at != std::string_view::npos) *matchEnd = end != std::string_view::npos ? end : at + piece.size();
        return at;
      };
      searches.emplace_back(GrowingTextMatcher{pieces, find}, pickup);
      matchEnds.push_back(matchEnd);
    }
  }

  // With StripColorCodes the output is searched as GetReceivedText will give it, without the sequences.
  const bool stripsEscapes = m_stripColorCodes;
  TextWithoutEscapes shownOutput;
  bool found = false;
  // The output that the match was found in, up to its end, which a take of the match then reads.
  std::string_view matched;
  const DataBuffer* matchedPickup = nullptr;
  const auto isDecided = [&] {
    channel->hasNewData = false;
    std::string_view output = channel->dataPickup.text();
    if (stripsEscapes) {
      size_t markSize = 0;
      const int received =
          channel->dataTextOrder.codePageOf(channel->dataPickup.view(), codePage, name, &markSize);
      const bool bigEndian = received == codepage::kUtf16Be || received == codepage::kUtf32Be;
      output =
          shownOutput.update(output, markSize, codepage::unitSize(codePage), bigEndian, channel->receivedEof);
    }
    for (size_t k = 0; k < searches.size() && !found; ++k) {
      auto& [matcher, pickup] = searches[k];
      const std::string_view text = pickup == &channel->dataPickup ? output : pickup->text();
      if ((found = matcher.matches(text))) {
        matched = text.substr(0, std::min(*matchEnds[k], text.size()));
        matchedPickup = pickup;
      }
    }
    return found || channel->receivedEof;
  };
  const bool decided = waitFor(*channel, isDecided, m_readTimeoutMs, call);
  if (decided && !found && channel->receivedEof) {
    // Output that ended without the match may hold bytes that are no text, where no match was looked for:
    // the log says so, as a take of the output would.
    (void)readsAsText(channel->dataPickup.view(), true, channel->dataTextOrder, channel->dataShifts, name,
                      call.log());
  }
  if (!decided || !found)
    return call.log().fail(call.sp.timedOut ? "readTimeoutMs exceeded." : "Failed to receive until match.");
  // A match among bytes that are no text in the charset is none: the take would not read them.
  const bool exData = matchedPickup == &channel->exDataPickup;
  if (!readsAsText(asBytes(matched), channel->receivedEof && matched.size() == matchedPickup->size(),
                   exData ? channel->exDataTextOrder : channel->dataTextOrder,
                   exData ? channel->exDataShifts : channel->dataShifts, name, call.log()))
    return call.log().fail("Failed to receive until match.");
  return true;
}

bool ClsSsh::ChannelReceiveUntilMatch(int channel, Text pattern, Text charset, bool caseSensitive,
                                      ProgressEvent* events) {
  Call call{*this, "ChannelReceiveUntilMatch", events};
  return call.finish(channelReceiveUntilMatch(channel, {pattern.view()}, charset, caseSensitive, call));
}

bool ClsSsh::ChannelReceiveUntilMatchN(int channel, ClsStringArray& patterns, Text charset,
                                       bool caseSensitive, ProgressEvent* events) {
  Call call{*this, "ChannelReceiveUntilMatchN", events};
  const std::vector<std::string_view> texts{patterns.strings().begin(), patterns.strings().end()};
  if (texts.empty()) return call.fail("No patterns in string array object.");
  return call.finish(channelReceiveUntilMatch(channel, texts, charset, caseSensitive, call));
}

int ClsSsh::WaitForChannelMessage(int pollTimeoutMs, ProgressEvent* events) {
  Call call{*this, "WaitForChannelMessage", events};
  if (!call.checkConnected()) return failedWait(call);

  const ChannelPool& pool = call.transport->channels();
  std::optional<uint64_t> earlierCount;
  int number = noChannel;
  const auto hasMessage = [&] {
    if (!earlierCount) earlierCount = pool.messageCount();
    number = static_cast<int>(pool.lastMessageChannel());
    return pool.messageCount() != earlierCount;
  };
  if (call.settle(call.transport->waitUntil(hasMessage, pollTimeout(pollTimeoutMs), call.sp, call.log())))
    return number;

  call.log().logError(call.sp.timedOut ? "Timeout." : "Error.");
  return call.sp.timedOut ? waitTimedOut : failedWait(call);
}

}  // namespace quorvan
