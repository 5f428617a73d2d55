// Sets of sockets, and waiting for some of them.
#include <algorithm>

#include "net/connection/socket_call.h"
#include "net/socket/socket_errors.h"

namespace quorvan {
namespace {

using platform::Readiness;

QuorvanSocket::Handle handleOf(const ClsSocket& child) {
  const Ref<Socket2> connection = child.getConnectionRef();
  const Ref<QuorvanSocket> socket = connection ? connection->getUnderlyingSocket() : nullptr;
  return socket ? socket->getSocketHandle() : nullptr;
}

bool hasBufferedData(const Ref<ClsSocket>& child) {
  const Ref<Socket2> connection = child->getConnectionRef();
  return connection && connection->hasBufferedData();
}

// Running out of time and being aborted are no failures: they leave no socket marked as ready.
bool fdSetSelect(std::span<platform::Socket::Watched> watched, Readiness readiness, uint32_t timeoutMs,
                 SocketParams& sp, LogBase& log) {
  SlicedWait wait{timeoutMs == 0 ? pollOnly : timeoutMs, sp};
  do {
    const platform::SocketResult result =
        platform::Socket::waitForAny(watched, readiness, wait.nextSliceMs());
    if (!result) {
      logSocketError(result, log);
      return log.fail("select system call failed.");
    }
    if (result.count != 0) return true;
  } while (wait.mayGoOn(log));

  if (sp.aborted) log.logError("socket set select aborted by application callback");
  return true;
}

}  // namespace

bool ClsSocket::TakeSocket(ClsSocket& source) {
  MethodFrame call{*this, "TakeSocket"};
  if (!source.getConnectionRef()) return call.finish(true);

  const auto child = makeRef<ClsSocket>();
  if (!child->takeConnectionFrom(source, call.log())) return call.fail();

  const std::lock_guard lock{m_stateMutex};
  m_children.push_back(child);
  return call.finish(true);
}

void ClsSocket::removeChildSocket(const ClsSocket& child) {
  const auto isChild = [&](const Ref<ClsSocket>& socket) { return socket.get() == &child; };

  const std::lock_guard lock{m_stateMutex};
  std::erase_if(m_children, isChild);
  std::ranges::replace_if(m_readable, isChild, Ref<ClsSocket>{});
  std::ranges::replace_if(m_writeable, isChild, Ref<ClsSocket>{});
}

int ClsSocket::get_NumSocketsInSet() const {
  const std::lock_guard lock{m_stateMutex};
  return static_cast<int>(m_children.size());
}

int ClsSocket::selectorIndex(Sockets ClsSocket::*list) const {
  const Selector selector = guarded(m_selector);
  return selector.list == list ? selector.index : -1;
}

void ClsSocket::setSelector(Selector selector) {
  const std::lock_guard lock{m_stateMutex};
  m_selector = selector;
  m_hasSelector = selector.index >= 0;
}

Ref<ClsSocket> ClsSocket::getSelectedSocket() const {
  if (!m_hasSelector) return nullptr;

  const std::lock_guard lock{m_stateMutex};
  const Sockets& list = this->*m_selector.list;
  return m_selector.index >= 0 && m_selector.index < std::ssize(list) ? list[m_selector.index] : nullptr;
}

int ClsSocket::SelectForReading(int timeoutMs, ProgressEvent* events) {
  SocketCall call{*this, "SelectForReading", events};

  Sockets buffered = guarded(m_children);
  std::erase_if(buffered, std::not_fn(hasBufferedData));
  if (buffered.empty()) return select(Readiness::Readable, m_readable, timeoutMs, call);

  call.log().logDataLong("numPreBuffered", std::ssize(buffered));
  setGuarded(m_readable, buffered);
  return static_cast<int>(buffered.size());
}

int ClsSocket::SelectForWriting(int timeoutMs, ProgressEvent* events) {
  SocketCall call{*this, "SelectForWriting", events};
  return select(Readiness::Writeable, m_writeable, timeoutMs, call);
}

// A child whose socket has closed leaves the set, once its last bytes have been read.
int ClsSocket::select(Readiness readiness, Sockets& ready, int timeoutMs, SocketCall& call) {
  setGuarded(ready, {});

  Sockets candidates;
  std::vector<QuorvanSocket::Handle> handles;
  std::vector<platform::Socket::Watched> watched;
  for (const Ref<ClsSocket>& child : guarded(m_children)) {
    if (QuorvanSocket::Handle handle = handleOf(*child)) {
      candidates.push_back(child);
      watched.push_back({handle.get()});
      handles.push_back(std::move(handle));
    } else if (!hasBufferedData(child)) {
      removeChildSocket(*child);
    }
  }

  if (watched.empty()) call.log().logError("No valid sockets in set for select.");
  if (!call.finish(!watched.empty() && fdSetSelect(watched, readiness, timeoutMs, call.sp, call.log())))
    return -1;

  Sockets found;
  for (size_t i = 0; i < watched.size(); ++i) {
    if (watched[i].ready) found.push_back(candidates[i]);
  }
  call.log().logDataLong("numReady", std::ssize(found));
  setGuarded(ready, found);
  return static_cast<int>(found.size());
}

}  // namespace quorvan
