#pragma once

#include <array>
#include <vector>

#include "core/short_lock.h"
#include "net/connection/socket2.h"
#include "net/socket/cls_tls.h"
#include "runtime/data_log.h"
#include "text/convert/code_page.h"

namespace quorvan {

class ClsBinData;
class ClsSsh;
class ClsSshKey;
class ClsStringBuilder;
class SocketCall;

// The class `Socket`: a client, a server, or a set of sockets of which one can be selected.
//
// Every member here acts on the object itself; the binding sends a script's call to the selected socket. A
// method holds the object's lock while it waits, so a second thread works on a `CloneSocket`. The properties
// of this class never wait for a method.
class ClsSocket final : public _clsTls {
public:
  // The values of `AcceptFailReason`, `ReceiveFailReason` and `SendFailReason`.
  enum class FailReason {
    None = 0,
    AsyncInProgress = 1,
    NoConnection = 2,
    Other = 3,
    InvalidArgument = 4,
    Timeout = 5,
    Aborted = 6,
    Reset = 7,
    AbortedLocally = 8,
    FatalError = 9,
    Closed = 10,
    EmptyInCharset = 11,
    InUse = 12,
    NotListening = 20,
  };

  ClsSocket();
  explicit ClsSocket(Ref<Socket2> connection);
  ~ClsSocket() override;

  // Null without a connection.
  Ref<Socket2> getConnectionRef() const { return guarded(m_connection); }

  // Connecting and closing: cls_socket.cpp

  bool Connect(const XString& hostname, int port, bool ssl, int maxWaitMs, ProgressEvent* events);
  bool Close(int maxWaitMs, ProgressEvent* events);
  std::optional<XString> DnsLookup(const XString& hostname, int maxWaitMs, ProgressEvent* events);
  void DnsCacheClear();
  int CheckWriteable(int maxWaitMs, ProgressEvent* events);
  bool PollDataAvailable(ProgressEvent* events);
  Ref<ClsSocket> CloneSocket();
  bool TakeConnection(ClsSocket& source);
  std::optional<XString> BuildHttpGetRequest(const XString& url);

  [[nodiscard]] bool clsSocketConnect(std::string_view hostname, int port, bool ssl, int maxWaitMs,
                                      SocketParams& sp, LogBase& log);

  // Listening: cls_socket_listen.cpp

  bool BindAndListen(int port, int backlog, ProgressEvent* events);
  int BindAndListenPortRange(int startPort, int endPort, int backlog, ProgressEvent* events);
  Ref<ClsSocket> AcceptNextConnection(int maxWaitMs, ProgressEvent* events);

  // Receiving: cls_socket_receive.cpp

  std::optional<DataBuffer> ReceiveBytes(ProgressEvent* events);
  bool ReceiveBd(ClsBinData& binData, ProgressEvent* events);
  bool ReceiveBytesToFile(const XString& path, ProgressEvent* events);
  std::optional<XString> ReceiveBytesENC(const XString& encoding, ProgressEvent* events);
  std::optional<DataBuffer> ReceiveBytesN(uint32_t count, ProgressEvent* events);
  bool ReceiveBdN(uint32_t count, ClsBinData& binData, ProgressEvent* events);
  std::optional<XString> ReceiveNBytesENC(uint32_t count, const XString& encoding, ProgressEvent* events);
  std::optional<XString> ReceiveString(ProgressEvent* events);
  bool ReceiveSb(ClsStringBuilder& builder, ProgressEvent* events);
  std::optional<XString> ReceiveStringMaxN(int maxBytes, ProgressEvent* events);
  std::optional<XString> ReceiveStringUntilByte(int byte, ProgressEvent* events);
  std::optional<DataBuffer> ReceiveUntilByte(int byte, ProgressEvent* events);
  bool ReceiveUntilByteBd(int byte, ClsBinData& binData, ProgressEvent* events);
  std::optional<XString> ReceiveToCRLF(ProgressEvent* events);
  std::optional<XString> ReceiveUntilMatch(const XString& match, ProgressEvent* events);
  bool ReceiveByte(bool isUnsigned, ProgressEvent* events);
  bool ReceiveInt16(bool bigEndian, bool isUnsigned, ProgressEvent* events);
  bool ReceiveInt32(bool bigEndian, ProgressEvent* events);
  int ReceiveCount(ProgressEvent* events);

  // Sending: cls_socket_send.cpp

  bool SendBytes(ByteView bytes, ProgressEvent* events);
  bool SendBd(ClsBinData& binData, uint32_t offset, uint32_t count, ProgressEvent* events);
  bool SendBytesENC(const XString& encoded, const XString& encoding, ProgressEvent* events);
  bool SendString(const XString& text, ProgressEvent* events);
  bool SendSb(ClsStringBuilder& builder, ProgressEvent* events);
  bool SendByte(int value, ProgressEvent* events);
  bool SendInt16(int value, bool bigEndian, ProgressEvent* events);
  bool SendInt32(int value, bool bigEndian, ProgressEvent* events);
  bool SendCount(int count, ProgressEvent* events);
  bool SendWakeOnLan(const XString& macAddress, int port, const XString& broadcastAddress);
  bool SendWakeOnLan2(const XString& macAddress, int port, const XString& broadcastAddress,
                      const XString& password);
  void SleepMs(int milliseconds);

  // Socket sets: cls_socket_set.cpp

  bool TakeSocket(ClsSocket& source);
  int SelectForReading(int timeoutMs, ProgressEvent* events);
  int SelectForWriting(int timeoutMs, ProgressEvent* events);

  int get_NumSocketsInSet() const;
  int get_SelectorIndex() const { return selectorIndex(&ClsSocket::m_children); }
  void put_SelectorIndex(int index) { setSelector({&ClsSocket::m_children, index}); }
  int get_SelectorReadIndex() const { return selectorIndex(&ClsSocket::m_readable); }
  void put_SelectorReadIndex(int index) { setSelector({&ClsSocket::m_readable, index}); }
  int get_SelectorWriteIndex() const { return selectorIndex(&ClsSocket::m_writeable); }
  void put_SelectorWriteIndex(int index) { setSelector({&ClsSocket::m_writeable, index}); }

  // Null when the object stands for itself.
  Ref<ClsSocket> getSelectedSocket() const;

  // Calls `member` on the selected socket, or else on this one.
  template <auto member, class Result, class... Parameters>
  Result callOnSelected(Parameters... arguments) {
    if (!m_hasSelector) return (this->*member)(arguments...);
    const Ref<ClsSocket> selected = getSelectedSocket();
    return ((selected ? *selected : *this).*member)(arguments...);
  }

  // TLS: cls_socket_tls.cpp

  bool ConvertToSsl(ProgressEvent* events);
  bool ConvertFromSsl(ProgressEvent* events);
  bool TlsRenegotiate(ProgressEvent* events);
  bool InitSslServer(ClsCert& cert);
  bool AddSslAcceptableClientCaDn(const XString& name);
  std::optional<XString> GetSslAcceptableClientCaDn(int index);
  int get_NumSslAcceptableClientCAs() const;
  Ref<ClsCert> GetMyCert();
  Ref<ClsCert> GetSslServerCert();
  Ref<ClsCert> GetReceivedClientCert(int index);
  int get_NumReceivedClientCerts() const;

  // SSH: cls_socket_ssh.cpp

  bool SshOpenTunnel(const XString& hostname, int port, ProgressEvent* events);
  bool SshAuthenticatePw(const XString& login, const XString& password, ProgressEvent* events);
  bool SshAuthenticatePk(const XString& login, ClsSshKey& key, ProgressEvent* events);
  Ref<ClsSocket> SshOpenChannel(const XString& hostname, int port, bool ssl, int maxWaitMs,
                                ProgressEvent* events);
  bool SshCloseTunnel(ProgressEvent* events);
  bool UseSsh(ClsSsh& ssh);

  // Null without a tunnel.
  Ref<SshTransport> getSshTransport() const;

  // Properties: cls_socket_properties.cpp

  bool get_LastMethodFailed() const { return m_lastMethodFailed; }
  int get_AcceptFailReason() const { return static_cast<int>(m_acceptFailReason.get()); }
  int get_ReceiveFailReason() const { return static_cast<int>(m_receiveFailReason.get()); }
  int get_SendFailReason() const { return static_cast<int>(m_sendFailReason.get()); }
  int get_ListenPort() const { return m_listenPort; }
  int get_ObjectId() const { return m_objectId; }
  int get_ReceivedInt() const { return m_receivedInt; }
  void put_ReceivedInt(int value) { m_receivedInt = value; }

  bool get_BigEndian() const { return m_options.bigEndian; }
  void put_BigEndian(bool on) { m_options.bigEndian = on; }
  bool get_KeepSessionLog() const { return m_options.keepSessionLog; }
  void put_KeepSessionLog(bool on) { m_options.keepSessionLog = on; }
  bool get_SoReuseAddr() const { return m_options.soReuseAddr; }
  void put_SoReuseAddr(bool on) { m_options.soReuseAddr = on; }
  bool get_Ssl() const { return m_options.ssl; }
  void put_Ssl(bool on) { m_options.ssl = on; }
  int get_MaxSendIdleMs() const { return m_options.maxSendIdleMs; }
  void put_MaxSendIdleMs(int milliseconds) { m_options.maxSendIdleMs = milliseconds; }
  int get_ReceivePacketSize() const { return m_options.receivePacketSize; }
  void put_ReceivePacketSize(int size) { m_options.receivePacketSize = size; }
  int get_SendPacketSize() const { return m_options.sendPacketSize; }
  void put_SendPacketSize(int size) { m_options.sendPacketSize = size; }

  XString get_StringCharset() const { return guarded(m_options.stringCharset); }
  void put_StringCharset(const XString& charset);
  XString get_SessionLogEncoding() const { return guarded(m_options.sessionLogEncoding); }
  void put_SessionLogEncoding(const XString& encoding) { setGuarded(m_options.sessionLogEncoding, encoding); }
  XString get_UserData() const { return guarded(m_userData); }
  void put_UserData(const XString& text) { setGuarded(m_userData, text); }

  // These setters also reach the open connection.
  bool get_KeepAlive() const { return m_options.keepAlive; }
  void put_KeepAlive(bool on);
  int get_MaxReadIdleMs() const { return m_options.maxReadIdleMs; }
  void put_MaxReadIdleMs(int milliseconds);
  void put_SoSndBuf(int size) override;
  void put_SoRcvBuf(int size) override;
  void put_TcpNoDelay(bool on) override;
  void put_BandwidthThrottleUp(int bytesPerSec) override;
  void put_BandwidthThrottleDown(int bytesPerSec) override;

  bool get_IsConnected();
  XString get_LocalIpAddress() const { return localAddress().host; }
  int get_LocalPort() const { return localAddress().port; }
  XString get_RemoteIpAddress() const { return remoteAddress().host; }
  int get_RemotePort() const { return remoteAddress().port; }
  XString get_MyIpAddress() const;

  int get_ReceivedCount() const;
  void put_ReceivedCount(int count);
  int get_RcvBytesPerSec() const { return bytesPerSec(Direction::Receive); }
  int get_SendBytesPerSec() const { return bytesPerSec(Direction::Send); }
  void ResetPerf(bool receiveRate);
  int get_ElapsedSeconds() const;
  void StartTiming();

  XString get_SessionLog() const { return m_sessionLog.toText(get_SessionLogEncoding()); }
  void ClearSessionLog();

  // Operations on a thread of their own, for C++ callers that have no use for tasks: cls_socket_async.cpp

  bool AsyncAcceptStart(int maxWaitMs);
  Ref<ClsSocket> AsyncAcceptSocket();
  void AsyncAcceptAbort() { abortOperation(Operation::Accept); }
  bool get_AsyncAcceptFinished() const { return !outcomeOf(Operation::Accept).running; }
  bool get_AsyncAcceptSuccess() const { return outcomeOf(Operation::Accept).succeeded; }
  XString get_AsyncAcceptLog() const { return outcomeOf(Operation::Accept).log; }

  bool AsyncConnectStart(const XString& hostname, int port, bool ssl, int maxWaitMs);
  void AsyncConnectAbort() { abortOperation(Operation::Connect); }
  bool get_AsyncConnectFinished() const { return !outcomeOf(Operation::Connect).running; }
  bool get_AsyncConnectSuccess() const { return outcomeOf(Operation::Connect).succeeded; }
  XString get_AsyncConnectLog() const { return outcomeOf(Operation::Connect).log; }

  bool AsyncDnsStart(const XString& hostname, int maxWaitMs);
  XString get_AsyncDnsResult() const { return outcomeOf(Operation::Dns).text; }
  void AsyncDnsAbort() { abortOperation(Operation::Dns); }
  bool get_AsyncDnsFinished() const { return !outcomeOf(Operation::Dns).running; }
  bool get_AsyncDnsSuccess() const { return outcomeOf(Operation::Dns).succeeded; }
  XString get_AsyncDnsLog() const { return outcomeOf(Operation::Dns).log; }

  bool AsyncReceiveBytes();
  bool AsyncReceiveBytesN(uint32_t count);
  bool AsyncReceiveString();
  bool AsyncReceiveToCRLF();
  bool AsyncReceiveUntilMatch(const XString& match);
  DataBuffer get_AsyncReceivedBytes() const { return outcomeOf(Operation::Receive).bytes; }
  XString get_AsyncReceivedString() const { return outcomeOf(Operation::Receive).text; }
  void AsyncReceiveAbort() { abortOperation(Operation::Receive); }
  bool get_AsyncReceiveFinished() const { return !outcomeOf(Operation::Receive).running; }
  bool get_AsyncReceiveSuccess() const { return outcomeOf(Operation::Receive).succeeded; }
  XString get_AsyncReceiveLog() const { return outcomeOf(Operation::Receive).log; }

  bool AsyncSendBytes(ByteView bytes);
  bool AsyncSendString(const XString& text);
  void AsyncSendAbort() { abortOperation(Operation::Send); }
  bool get_AsyncSendFinished() const { return !outcomeOf(Operation::Send).running; }
  bool get_AsyncSendSuccess() const { return outcomeOf(Operation::Send).succeeded; }
  XString get_AsyncSendLog() const { return outcomeOf(Operation::Send).log; }

private:
  friend class SocketCall;

  static constexpr int defaultSendPacketSize = 65'535;

  // What goes along with a connection to a clone or a new owner.
  struct Options {
    AtomicValue<bool> bigEndian = true;
    AtomicValue<bool> soReuseAddr = true;
    AtomicValue<bool> keepAlive = true;
    AtomicValue<bool> ssl = false;
    AtomicValue<bool> tlsServerReady = false;
    AtomicValue<bool> keepSessionLog = false;
    AtomicValue<int> maxReadIdleMs = 0;
    AtomicValue<int> maxSendIdleMs = 0;
    AtomicValue<int> sendPacketSize = defaultSendPacketSize;
    AtomicValue<int> receivePacketSize = 4096;
    AtomicValue<uint64_t> timingStartMs = 0;
    XString stringCharset = "ansi";
    AtomicValue<int> stringCodePage = codepage::kAnsi;
    AtomicValue<bool> stringCharsetUnknown = false;
    XString sessionLogEncoding = "esc";
  };

  using Sockets = std::vector<Ref<ClsSocket>>;

  // A place in one of the three lists of a set.
  struct Selector {
    Sockets ClsSocket::*list = &ClsSocket::m_children;
    int index = -1;
  };

  enum class Operation { Connect, Accept, Send, Receive, Dns };

  // For bytes that were there already, and for those that had to arrive.
  struct SessionLogNames {
    std::string_view buffered;
    std::string_view arrived;
  };

  struct AsyncOutcome {
    bool running = false;
    bool succeeded = false;
    XString log;
    XString text;
    DataBuffer bytes;
    Ref<ClsSocket> accepted;
    std::shared_ptr<ProgressEvent> events;
  };

  // The operation runs on a copy of this object, which has the same connection but its own lock and log.
  using AsyncWork = std::function<bool(ClsSocket& copy, AsyncOutcome& outcome, ProgressEvent* events)>;

  template <class Field>
  Field guarded(const Field& field) const {
    const std::lock_guard lock{m_stateMutex};
    return field;
  }

  template <class Field>
  void setGuarded(Field& field, std::type_identity_t<Field> value) {
    const std::lock_guard lock{m_stateMutex};
    std::swap(field, value);
  }

  Ref<Socket2> ensureConnection();
  Ref<Socket2> checkRecreate(bool keepSshTunnel, LogBase& log);
  void releaseConnectionIfDead(const SocketParams& sp);
  void copySettingsFrom(const ClsSocket& source);
  Ref<ClsSocket> clone() const;
  bool takeConnectionFrom(ClsSocket& source, LogBase& log);
  bool connectToHost(const HostPort& target, bool ssl, SocketParams& sp, LogBase& log);
  void addToSessionLog(std::string_view name, ByteView bytes);

  Ref<Socket2> connectionForListening(LogBase& log);
  ListenOptions listenOptions(int backlog) const;
  Ref<ClsSocket> acceptConnection(int maxWaitMs, SocketCall& call);

  // `passes`: the shift state of the text receives moves past what arrives.
  bool receiveSome(DataBuffer& out, SocketCall& call, bool passes = true);
  bool receiveBytesN(uint32_t count, DataBuffer& out, SocketCall& call);
  std::optional<DataBuffer> receiveBytesN(uint32_t count, SocketCall& call);
  template <class Take>
  bool receiveMatch(const MatchMarkers& markers, SessionLogNames names, SocketCall& call, Take&& take);
  bool receiveUntilByte(int byte, DataBuffer& out, SocketCall& call);
  // `StringCharset` as the conversions read it: an unknown name means UTF-8. What it cannot carry, and bytes
  // that are not text in it, fail the call with a log line that names it.
  std::string stringCharsetName() const;
  // Under a name that leaves the byte order open ("utf-16", "utf-32"), the order that the connection's first
  // text gave, by a mark at the start of `bytes` when none was received before.
  int receivedTextCodePage(const Socket2& connection, ByteView bytes) const;
  // Text received in `StringCharset`; the first text of the stream under "utf-16" or "utf-32" fixes its
  // order.
  std::optional<XString> textInCharset(ByteView bytes, Socket2& connection, LogBase& log,
                                       bool atEnd = false) const;
  std::optional<XString> receiveText(std::optional<size_t> maxBytes, SocketCall& call);
  std::optional<XString> receiveUntilMatch(std::string_view match, SocketCall& call);
  std::optional<uint32_t> receiveWord(size_t size, bool bigEndian, SocketCall& call);

  bool sendBytes(ByteView bytes, std::string_view sessionLogName, SocketCall& call);
  bool sendText(std::string_view text, SocketCall& call);
  bool sendWord(std::string_view method, uint32_t value, size_t size, bool bigEndian, ProgressEvent* events);

  int selectorIndex(Sockets ClsSocket::*list) const;
  void setSelector(Selector selector);
  void removeChildSocket(const ClsSocket& child);
  int select(platform::Readiness readiness, Sockets& ready, int timeoutMs, SocketCall& call);

  HostPort localAddress() const;
  HostPort remoteAddress() const;
  int bytesPerSec(Direction direction) const;

  bool startOperation(std::string_view method, Operation operation, const AsyncWork& work);
  void runOperation(Operation operation, ClsSocket& copy, const AsyncWork& work);
  void abortOperation(Operation operation);
  AsyncOutcome outcomeOf(Operation operation) const;

  // Fails while one that would get in the way is running. A direction leaves the other one out.
  bool checkAsyncInProgress(std::optional<Direction> direction, LogBase& log) const;

  // The same, and else gives the connection, under one lock. It stays valid while the caller holds the
  // object's lock and nothing that it runs replaces the connection.
  bool connectionUnlessBusy(Direction direction, Socket2*& connection, LogBase& log) const;

  // Under `m_stateMutex`.
  std::optional<Operation> busyOperation(std::optional<Direction> direction) const;

  // Guards the members up to the next blank line, and is never held across a wait.
  mutable ShortLock m_stateMutex;
  Ref<Socket2> m_connection;
  Options m_options;
  XString m_userData;
  Sockets m_children;
  Sockets m_readable;  // a child that has left the set since the select leaves a null
  Sockets m_writeable;
  Selector m_selector;
  std::atomic<bool> m_hasSelector = false;  // spares the common call the lock
  std::array<AsyncOutcome, 5> m_operations;

  const int m_objectId;
  DataLog m_sessionLog;
  AtomicValue<int> m_listenPort;
  AtomicValue<int> m_receivedInt;
  AtomicValue<bool> m_lastMethodFailed;
  AtomicValue<FailReason> m_acceptFailReason;
  AtomicValue<FailReason> m_receiveFailReason;
  AtomicValue<FailReason> m_sendFailReason;

  // Set while accepting. `Close` then fails at once instead of waiting for the lock.
  std::atomic<bool> m_accepting = false;

  // Under the object's lock. They tell a method that it was called from the callback of another.
  int m_callsInProgress = 0;
  bool m_readInProgress = false;
  bool m_writeInProgress = false;

  // Under the object's lock.
  TlsSessionInfo m_tlsSession;
  std::vector<std::string> m_acceptableCaDns;
};

}  // namespace quorvan
