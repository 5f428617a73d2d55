#pragma once

#include "core/data_buffer.h"
#include "core/ref_counted_object.h"
#include "net/socket/sliced_wait.h"
#include "net/socket/socket_params.h"

namespace quorvan {

class QuorvanSocket;

struct CloseOptions {
  // The longest wait for the peer's side of the farewell; `pollOnly` says goodbye and leaves.
  uint32_t maxWaitMs = pollOnly;

  // No farewell at all.
  bool abortive = false;

  bool sendCloseNotify = true;
};

// One layer of a connection: TCP, TLS or an SSH channel. A layer holds the one below by this interface and
// never learns what it is.
//
// One thread may receive while another sends, and any thread may close, which ends the waits of the others.
// Failures leave their reason in the flags of `sp`. After a time-out or an abort of a receive nothing is
// lost, and the call can be repeated. Layers do not count toward `PercentDone`, and a destructor never waits.
class ByteStream : public RefCountedObject {
public:
  // A good `wanted` for a caller that has a buffer for the surplus.
  static constexpr size_t blockSize = 64 * 1024;

  // Appends at least one byte. TCP gives at most `wanted`; a layer with records of its own may give more.
  // At the end of the data it fails with `connectionClosed`, and logs nothing for that or for a time-out.
  [[nodiscard]] virtual bool receive(DataBuffer& out, size_t wanted, uint32_t timeoutMs, SocketParams& sp,
                                     LogBase& log) = 0;

  // Sends all the bytes.
  [[nodiscard]] virtual bool send(ByteView bytes, uint32_t timeoutMs, SocketParams& sp, LogBase& log) = 0;

  // Until `receive` has something to work on, which may be the end of the data or a record without payload.
  [[nodiscard]] virtual bool waitReadable(uint32_t timeoutMs, SocketParams& sp, LogBase& log) = 0;

  // Whether this layer or one below holds received bytes, which a wait on the socket would not see.
  virtual bool hasBufferedData() const = 0;

  // Never waits. True as long as there are bytes left to receive.
  virtual bool isConnected(LogBase& log) = 0;

  // Closes this layer and those below that it does not share. False when the farewell was not completed.
  virtual bool close(const CloseOptions& options, SocketParams& sp, LogBase& log) = 0;

  // The socket at the bottom, for options, throttles, rates and addresses. It may be closed, or null.
  virtual Ref<QuorvanSocket> getUnderlyingSocket() = 0;
};

}  // namespace quorvan
