// Operations on a thread of their own. Each runs the ordinary method, on a copy of the object.
#include <thread>
#include <utility>

#include "net/connection/socket_call.h"
#include "runtime/progress_event.h"

namespace quorvan {
namespace {

// In the order of `Operation`.
constexpr std::string_view busyMessages[] = {
    "Async connect already in progress.",    "Async accept already in progress.",
    "Async send already in progress.",       "Async receive already in progress.",
    "Async DNS lookup already in progress.",
};

template <class Value>
bool store(std::optional<Value> result, Value& field) {
  if (result) field = std::move(*result);
  return result.has_value();
}

}  // namespace

ClsSocket::AsyncOutcome ClsSocket::outcomeOf(Operation operation) const {
  return guarded(m_operations[static_cast<size_t>(operation)]);
}

void ClsSocket::abortOperation(Operation operation) {
  if (const auto events = guarded(m_operations[static_cast<size_t>(operation)].events))
    events->requestAbort();
}

std::optional<ClsSocket::Operation> ClsSocket::busyOperation(std::optional<Direction> direction) const {
  const auto running = [&](Operation operation) {
    return m_operations[static_cast<size_t>(operation)].running;
  };
  if (running(Operation::Connect)) return Operation::Connect;
  if (running(Operation::Accept)) return Operation::Accept;
  if (direction != Direction::Receive && running(Operation::Send)) return Operation::Send;
  if (direction != Direction::Send && running(Operation::Receive)) return Operation::Receive;
  return std::nullopt;
}

bool ClsSocket::checkAsyncInProgress(std::optional<Direction> direction, LogBase& log) const {
  const std::lock_guard lock{m_stateMutex};
  const std::optional<Operation> busy = busyOperation(direction);
  return !busy || log.fail(busyMessages[static_cast<size_t>(*busy)]);
}

bool ClsSocket::connectionUnlessBusy(Direction direction, Socket2*& connection, LogBase& log) const {
  std::optional<Operation> busy;
  {
    const std::lock_guard lock{m_stateMutex};
    busy = busyOperation(direction);
    connection = m_connection.get();
  }
  if (!busy) return true;

  connection = nullptr;
  return log.fail(busyMessages[static_cast<size_t>(*busy)]);
}

bool ClsSocket::startOperation(std::string_view method, Operation operation, const AsyncWork& work) {
  SocketCall call{*this, method};
  const auto index = static_cast<size_t>(operation);

  std::optional<Direction> direction;
  if (operation == Operation::Send) direction = Direction::Send;
  if (operation == Operation::Receive) direction = Direction::Receive;
  if (outcomeOf(operation).running) return call.fail(busyMessages[index]);
  if (operation != Operation::Dns && !checkAsyncInProgress(direction, call.log())) return call.fail();

  const Ref<ClsSocket> copy = clone();
  copy->tcpSettings() = tcpSettings();
  copy->tlsSettings() = tlsSettings();

  setGuarded(m_operations[index], {.running = true, .events = std::make_shared<ProgressEvent>()});
  try {
    std::thread{[self = Ref{this}, operation, copy, work] {
      self->runOperation(operation, *copy, work);
    }}.detach();
  } catch (const std::system_error&) {
    setGuarded(m_operations[index], {});
    return call.fail("Failed to create thread.");
  }
  return call.finish(true);
}

void ClsSocket::runOperation(Operation operation, ClsSocket& copy, const AsyncWork& work) {
  AsyncOutcome outcome;
  try {
    outcome.succeeded = work(copy, outcome, outcomeOf(operation).events.get());
  } catch (const std::exception& error) {
    copy.getLog().logError(error.what());
  }
  outcome.log = copy.get_LastErrorText();

  if (operation == Operation::Connect) setGuarded(m_connection, copy.getConnectionRef());
  setGuarded(m_operations[static_cast<size_t>(operation)], std::move(outcome));
}

bool ClsSocket::AsyncAcceptStart(int maxWaitMs) {
  return startOperation("AsyncAcceptStart", Operation::Accept, [=](auto& copy, auto& outcome, auto* events) {
    outcome.accepted = copy.AcceptNextConnection(maxWaitMs, events);
    return static_cast<bool>(outcome.accepted);
  });
}

Ref<ClsSocket> ClsSocket::AsyncAcceptSocket() {
  const std::lock_guard lock{m_stateMutex};
  return std::exchange(m_operations[static_cast<size_t>(Operation::Accept)].accepted, nullptr);
}

bool ClsSocket::AsyncConnectStart(const XString& hostname, int port, bool ssl, int maxWaitMs) {
  return startOperation("AsyncConnectStart", Operation::Connect, [=](auto& copy, auto&, auto* events) {
    return copy.Connect(hostname, port, ssl, maxWaitMs, events);
  });
}

bool ClsSocket::AsyncDnsStart(const XString& hostname, int maxWaitMs) {
  return startOperation("AsyncDnsStart", Operation::Dns, [=](auto& copy, auto& outcome, auto* events) {
    return store(copy.DnsLookup(hostname, maxWaitMs, events), outcome.text);
  });
}

bool ClsSocket::AsyncReceiveBytes() {
  return startOperation("AsyncReceiveBytes", Operation::Receive, [](auto& copy, auto& outcome, auto* events) {
    return store(copy.ReceiveBytes(events), outcome.bytes);
  });
}

bool ClsSocket::AsyncReceiveBytesN(uint32_t count) {
  return startOperation("AsyncReceiveBytesN", Operation::Receive,
                        [=](auto& copy, auto& outcome, auto* events) -> bool {
                          if (count == 0)
                            return copy.getLog().fail("Requested invalid number of bytes to receive");
                          return store(copy.ReceiveBytesN(count, events), outcome.bytes);
                        });
}

bool ClsSocket::AsyncReceiveString() {
  return startOperation("AsyncReceiveString", Operation::Receive,
                        [](auto& copy, auto& outcome, auto* events) {
                          return store(copy.ReceiveString(events), outcome.text);
                        });
}

bool ClsSocket::AsyncReceiveToCRLF() {
  return AsyncReceiveUntilMatch("\r\n");
}

bool ClsSocket::AsyncReceiveUntilMatch(const XString& match) {
  return startOperation("AsyncReceiveUntilMatch", Operation::Receive,
                        [=](auto& copy, auto& outcome, auto* events) -> bool {
                          if (match.isEmpty()) return copy.getLog().fail("Match string is empty");
                          return store(copy.ReceiveUntilMatch(match, events), outcome.text);
                        });
}

bool ClsSocket::AsyncSendBytes(ByteView bytes) {
  if (bytes.empty()) return SocketCall{*this, "AsyncSendBytes"}.fail("Trying to send 0 bytes.");

  return startOperation(
      "AsyncSendBytes", Operation::Send,
      [owned = DataBuffer{bytes}](auto& copy, auto&, auto* events) { return copy.SendBytes(owned, events); });
}

bool ClsSocket::AsyncSendString(const XString& text) {
  if (text.isEmpty())
    return SocketCall{*this, "AsyncSendString"}.fail("Sending 0 length string; nothing to send...");

  return startOperation("AsyncSendString", Operation::Send,
                        [=](auto& copy, auto&, auto* events) { return copy.SendString(text, events); });
}

}  // namespace quorvan
