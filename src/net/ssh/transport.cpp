// Sending, receiving and waiting.
#include "net/ssh/transport.h"

#include <utility>

#include "net/ssh/channel_stream.h"
#include "platform/clock.h"
#include "platform/poll_set.h"

namespace quorvan {
namespace {

// Sends and receives SSH packets for a connection that several threads may use at once. Posted
// messages are sealed into an outbox, or held back while keys are exchanged. A waiting thread runs
// rounds of flushing, reading and dispatching until its condition holds, its wait is over or the
// connection ends. A round takes the guard and gives it up before the thread sleeps. Because one
// thread may consume what another waits for, progress wakes the poll sets of the other watching
// threads.
constexpr size_t receiveSize = 256 * 1024;

// Only a server that asks and asks without reading the answers makes so much pile up.
constexpr size_t maxOutboxSize = 16 * 1024 * 1024;
constexpr size_t maxHeldBackMessages = 65'536;

platform::PollSet& pollSetOfThread() {
  thread_local platform::PollSet pollSet;
  return pollSet;
}

}  // namespace

SshTransport::SshTransport(const SshSettings& settings)
    : m_settings{settings}, m_idleTimeoutMs{settings.idleTimeoutMs} {
  sessionLog().setEnabled(settings.keepSessionLog);
}

SshTransport::~SshTransport() {
  forceSocketClose();
}

// Dispatching and the idle check call this with the guard already held, so the guard has to be
// re-entrant. Held-back messages stay unsealed, because they must go out under the new keys;
// onKexMessage seals them in their order.
void SshTransport::post(ByteView payload, std::string_view detail) {
  const CritSecExitor lock{guard()};
  const SshMsg type = getMsgType(payload);

  if (m_kex.isRunning() && !isKexMsgType(type) && type != SshMsg::Disconnect) {
    m_heldBack.emplace_back(SshFields{}.raw(payload), detail);
  } else {
    writePacket(payload, {}, detail);
    flush();
  }
}

void SshTransport::writePacket(ByteView head, ByteView body, std::string_view detail) {
  if (m_ending) return;

  sessionLog().sent(getMsgType(head), detail);
  m_lastSendMs = platform::monotonicMs();

  LogNull quiet;
  if (!m_writer.write(head, body, m_outbox, quiet)) {
    sessionLog().event("Failed to encrypt.");
    end(true);
  }
}

// After a failure to send, what the server said before it left is still read.
void SshTransport::flush() {
  while (!m_outbox.empty() && !m_sendFailed) {
    const std::optional<size_t> count = sendSome(m_outbox);
    // Zero means that the socket takes no more for now. An empty optional is not equal to 0, so a
    // failure goes on to the else branch.
    if (count == 0) break;

    if (count) {
      m_outbox.removeHead(*count);
      m_sentCount += *count;
    } else {
      sessionLog().event("Failed to send.");
      // From here on flush does nothing and advance reports Busy instead of Idle, so nobody sleeps
      // until receiveSome finds nothing left to read and ends the connection.
      m_sendFailed = true;
    }
    wakeWatchers();
  }
}

std::optional<size_t> SshTransport::sendSome(ByteView bytes) {
  if (m_jump) return m_jump->sendSome(bytes);

  SocketParams sp;
  LogNull quiet;
  const std::optional<size_t> count = m_socket->sendSome(bytes, pollOnly, sp, quiet);
  return sp.hasOnlyTimeout() ? 0 : count;
}

// Only a look at what has come: the caller's abort, seen in its waits, must not end the connection here,
// which every channel shares.
bool SshTransport::receiveSome(LogBase& log) {
  Unabortable sp;
  if (m_stream->receive(m_reader.input(), receiveSize, pollOnly, sp, log)) {
    wakeWatchers();
    return true;
  }

  if (!sp.hasOnlyTimeout() || m_sendFailed) {
    if (m_reader.hasInput()) log.logError("Failed to read the remainder of the SSH packet.");
    end(sp.fatalError);
  }
  return false;
}

bool SshTransport::dispatchUntil(const std::function<bool()>& condition, LogBase& log) {
  using enum SshPacketReader::Result;

  while (!condition()) {
    ByteView payload;
    // Once the connection has ended no more packets are read, but the condition has just been
    // asked one last time, and the ending itself may have made it true.
    const SshPacketReader::Result result = m_ending ? NeedMore : m_reader.read(payload, log);
    if (result == NeedMore) return false;

    if (result == Corrupt || !dispatch(payload, log)) {
      end(true);
    } else if (m_outbox.size() > maxOutboxSize || m_heldBack.size() > maxHeldBackMessages) {
      log.logError("The server does not take the answers to its messages.");
      end(true);
    }
    wakeWatchers();
  }
  return true;
}

SshTransport::Progress SshTransport::advance(const std::function<bool()>& condition, LogBase& log) {
  const CritSecExitor lock{guard()};
  flush();
  if (dispatchUntil(condition, log)) return Progress::ConditionMet;

  // One read at most per round, and only after the packets already buffered have failed to meet
  // the condition.
  const bool received = !m_ending && receiveSome(log);
  checkSendIgnore();
  flush();

  if (dispatchUntil(condition, log)) return Progress::ConditionMet;
  if (m_ending) return Progress::Ended;
  return received || m_sendFailed ? Progress::Busy : Progress::Idle;
}

// With an interval of 30000 and the last packet sealed at 100000, nothing is sent at 130000, but
// an IGNORE is at 130001. Sealing it sets m_lastSendMs anew, which starts the next interval.
void SshTransport::checkSendIgnore() {
  const uint32_t interval = m_settings.ignoreIntervalMs;
  if (interval == 0 || m_kex.isRunning() || platform::monotonicMs() - m_lastSendMs <= interval) return;

  post(SshFields{SshMsg::Ignore}.text({}));
}

bool SshTransport::waitUntil(const std::function<bool()>& condition, uint32_t timeoutMs, SocketParams& sp,
                             LogBase& log) {
  SlicedWait wait{timeoutMs, sp};
  std::optional<SshWatch> watch;

  for (;;) {
    const Progress progress = advance(condition, log);
    if (progress == Progress::ConditionMet) return true;
    if (progress == Progress::Ended) return failEnded(sp, log);
    // Asked before the Busy case, so that a server that keeps sending cannot stretch the wait. The
    // result is false either way; the right side only adds the log entry for an abort.
    if (!wait.mayGoOn(log)) return sp.aborted && log.fail("Aborted by app.");
    if (progress == Progress::Busy) continue;

    // What happened before the watch began wakes nobody, so a new one is followed by another look.
    platform::PollSet& pollSet = pollSetOfThread();
    if (watch) {
      // Added again for each sleep, because whether to wait for room to write depends on what the
      // outbox holds at that moment.
      watch->addSocketToPollSet();
      pollSet.wait(wait.nextSliceMs());
      pollSet.clear();
    } else {
      watch.emplace(*this, pollSet);
    }
  }
}

// What other threads post meanwhile is not waited for.
bool SshTransport::waitUntilSent(uint32_t timeoutMs, SocketParams& sp, LogBase& log) {
  uint64_t sent = 0;
  uint64_t goal = 0;
  const auto isSealed = [&] {
    sent = m_sentCount;
    // With 5000 bytes sent and 300 in the outbox the goal is 5300, and it stays there if another
    // thread adds more. An ended connection must not count as sealed: its cleared outbox would
    // look like success.
    goal = sent + m_outbox.size();
    return !m_ending && m_heldBack.empty();
  };
  if (!waitUntil(isSealed, timeoutMs, sp, log)) return false;

  while (sent < goal) {
    // The exchange stores the current count and compares the former one with it, so each call
    // returns at the first progress and the next one gets the full time-out again.
    if (!waitUntil([&] { return std::exchange(sent, m_sentCount) != m_sentCount; }, timeoutMs, sp, log))
      return false;
  }
  // Bytes that left this outbox may still lie in that of the transport below.
  return !m_jump || m_jump->transport()->waitUntilSent(timeoutMs, sp, log);
}

void SshTransport::wakeWatchers() {
  for (const Watcher& watcher : m_watchers) {
    if (watcher.thread != std::this_thread::get_id()) watcher.pollSet->wake();
  }
}

void SshTransport::end(bool isError) {
  // The first ending wins, and later calls change nothing. onDisconnect therefore adds its details
  // after calling this.
  if (m_ending) return;

  m_ending = Ending{isError};
  m_outbox.secureClear();
  m_heldBack.clear();
  m_channels.markAllDisconnected();
  wakeWatchers();

  SocketParams sp;
  LogNull quiet;
  if (m_stream) m_stream->close({}, sp, quiet);
}

bool SshTransport::failEnded(SocketParams& sp, LogBase& log) const {
  (ending()->isError ? sp.fatalError : sp.connectionClosed) = true;
  sp.logSocketResults("sshReadMessage", log);
  return false;
}

void SshTransport::forceSocketClose() {
  const CritSecExitor lock{guard()};
  end(false);
}

bool SshTransport::isConnected() {
  const CritSecExitor lock{guard()};
  LogNull quiet;
  return !m_ending && (m_reader.hasInput() || m_stream->isConnected(quiet));
}

std::optional<SshTransport::Ending> SshTransport::ending() const {
  const CritSecExitor lock{guard()};
  return m_ending;
}

SshWatch::SshWatch(SshTransport& transport, platform::PollSet& pollSet) : m_pollSet{pollSet} {
  // Registers at every level, since progress on a jump can be what this thread needs. Each guard
  // is released before the next is taken.
  for (SshTransport* link = &transport; link;
       link = link->m_jump ? link->m_jump->transport().get() : nullptr) {
    const CritSecExitor lock{link->guard()};
    link->m_watchers.push_back({&pollSet, std::this_thread::get_id()});
    m_chain.emplace_back(link);
  }
}

SshWatch::~SshWatch() {
  for (const Ref<SshTransport>& link : m_chain) {
    const CritSecExitor lock{link->guard()};
    link->m_watchers.erase(std::ranges::find(link->m_watchers, &m_pollSet, &SshTransport::Watcher::pollSet));
  }
}

void SshWatch::addSocketToPollSet() const {
  const SshTransport& bottom = *m_chain.back();
  const CritSecExitor lock{bottom.guard()};
  // Only the bottom transport owns the traffic on the real socket. Asking for writability with an
  // empty outbox would end each sleep at once.
  m_pollSet.add(bottom.m_socket->getSocketHandle(), {.read = true, .write = !bottom.m_outbox.empty()});
}

}  // namespace quorvan
