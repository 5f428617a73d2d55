#pragma once

#include "net/ssh/key_share.h"
#include "net/ssh/packets.h"

namespace quorvan {

// The key exchanges of one connection, the first and all later ones, whichever side starts them (RFC 4253,
// sections 7 to 9). It is fed messages and does no I/O. Any failure must end the connection.
class SshKeyExchange {
public:
  SshKeyExchange(const SshSettings& settings, SshMessageSink& sink, SshPacketWriter& writer,
                 SshPacketReader& reader)
      : m_settings{settings}, m_sink{sink}, m_writer{writer}, m_reader{reader} {}

  void setServerVersion(std::string_view version) { m_serverVersion = version; }
  const std::string& serverVersion() const { return m_serverVersion; }

  // Does nothing while an exchange is running.
  [[nodiscard]] bool sendKexInit(LogBase& log);

  // Takes the messages from 20 to 49.
  [[nodiscard]] bool handle(ByteView payload, LogBase& log);

  // Whether a message that is no part of the exchange may arrive now.
  bool tolerates(SshMsg type) const;

  bool isRunning() const { return m_state != State::Idle; }
  uint32_t completedCount() const { return m_completedCount; }

  const DataBuffer& sessionId() const { return m_sessionId; }
  const std::string& hostKeyFingerprint() const { return m_fingerprint; }

  // After a failure: whether another attempt with other settings has a chance.
  bool failedOverCompression() const { return m_agreement.lacksCompression(); }
  bool isAwaitingServerValues() const { return m_state == State::AwaitGroup || m_state == State::AwaitReply; }
  bool usesGroupExchange() const;

private:
  enum class State { Idle, AwaitKexInit, AwaitGroup, AwaitReply, AwaitNewKeys };

  SshMsg expectedMessage() const;
  bool onKexInit(ByteView payload, LogBase& log);
  bool startMethod(LogBase& log);
  bool requestGroup(LogBase& log);
  bool onGroup(ByteReader& in, LogBase& log);
  bool sendShare(std::optional<SshKeyShare> share);
  bool onReply(ByteReader& in, LogBase& log);
  bool acceptHostKey(ByteView hostKey, ByteView signature, ByteView exchangeHash, LogBase& log);
  bool onNewKeys(LogBase& log);

  size_t keyBits() const;
  DataBuffer calculateKey(char letter, size_t size, ByteView secretAndHash) const;
  SshPacketKeys calculateKeys(const SshPacketAlgorithms& algorithms, char firstLetter,
                              ByteView secretAndHash) const;

  const SshSettings& m_settings;
  SshMessageSink& m_sink;
  SshPacketWriter& m_writer;
  SshPacketReader& m_reader;

  std::string m_serverVersion;
  DataBuffer m_sessionId;
  std::string m_fingerprint;
  DataBuffer m_hostKey;
  bool m_isStrict = false;
  uint32_t m_completedCount = 0;

  // Of the running exchange.
  State m_state = State::Idle;
  SshProposal m_proposal;
  DataBuffer m_kexInit;
  SshAgreement m_agreement;
  bool m_skipsWrongGuess = false;
  DataBuffer m_kexInitServer;
  SshFields m_groupFields;  // what a group exchange adds to the exchange hash
  std::optional<SshKeyShare> m_share;
  SshPacketKeys m_incomingKeys;
};

}  // namespace quorvan
