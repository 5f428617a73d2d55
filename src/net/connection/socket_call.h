#pragma once

#include "net/connection/cls_socket.h"
#include "runtime/method_frame.h"

namespace quorvan {

// The frame of a method of `Socket`. It adds the call's socket parameters and keeps `LastMethodFailed`; for a
// method that sends or receives, it also keeps the fail reason of that direction.
//
//   SocketCall call{*this, "SendSb", events};
//   return call.finish(call.begin(Direction::Send) && sendText(builder.view(), call));
class SocketCall : public MethodFrame {
public:
  using FailReason = ClsSocket::FailReason;

  SocketCall(ClsSocket& socket, std::string_view method, ProgressEvent* events = nullptr);
  ~SocketCall();

  // Makes sure that there is a connection, and that nothing else is using this direction of it. The call
  // keeps the connection alive until it ends, or, with `keep` false, until it gives up the object's lock
  // or runs anything that may: it must call `keepConnection` before it waits or reports progress.
  [[nodiscard]] bool begin(Direction direction, bool keep = true);

  // After `begin`.
  Socket2& connection() { return *m_connection; }

  // For a call that began without keeping the connection, before it does anything that a callback, another
  // method of the object or a wait could come between.
  void keepConnection() {
    if (!m_kept) m_kept = Ref{m_connection};
  }

  // If the call fails, gives up a connection that has ended and holds nothing more to read.
  void releaseIfDead() { m_releaseIfDead = true; }

  // For a failure that the flags of `sp` do not explain.
  Failure refuse(FailReason reason, std::string_view message);

  template <class Result>
  Result finish(Result result) {
    if (!result) noteFailure();
    return MethodFrame::finish(std::move(result));
  }

  Failure fail(std::string_view reason = {}) {
    noteFailure();
    return MethodFrame::fail(reason);
  }

  // `Other` when no flag of `sp` is set.
  FailReason reasonFromFlags() const;

  SocketParams sp;

private:
  void noteFailure();

  ClsSocket& m_socket;
  Socket2* m_connection = nullptr;
  Ref<Socket2> m_kept;
  AtomicValue<FailReason>* m_failReason = nullptr;
  bool* m_inProgress = nullptr;
  bool m_releaseIfDead = false;
};

}  // namespace quorvan
