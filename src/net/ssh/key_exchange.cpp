/*
 * Runs the client's side of the SSH key exchange as a state machine, used again for each re-key.
 * After sendKexInit has posted a proposal, handle passes the server's messages to the step for the
 * current state: agreeing on algorithms, asking for a group where the method needs one, checking
 * the reply, and switching keys. The proposals and group fields kept on the way feed the exchange
 * hash, from which the keys of both directions are derived. m_completedCount stays 0 throughout
 * the first exchange, which tells its special rules from those of a re-key.
 */
#include "net/ssh/key_exchange.h"

#include <utility>

#include "crypto/hash/hash.h"
#include "crypto/hash/hasher.h"
#include "net/ssh/signatures.h"

namespace quorvan {
namespace {

using Method = SshKexAlgorithm::Method;

// OpenSSH's strict key exchange: nothing else may be sent during the first one, and every NEWKEYS restarts
// the sequence numbers. Otherwise injected packets could make up for deleted ones.
constexpr std::string_view strictClient = "kex-strict-c-v00@openssh.com";
constexpr std::string_view strictServer = "kex-strict-s-v00@openssh.com";

// Asks for the server's EXT_INFO after the first key exchange (RFC 8308), which names the signature
// algorithms that it takes in a login with a key.
constexpr std::string_view extInfoClient = "ext-info-c";

constexpr uint32_t minGroupBits = 1024;
constexpr uint32_t maxGroupBits = 8192;
constexpr size_t shortenedMacKeySize = 16;

// Both the product marker and one of the version markers must match; calculateKeys then cuts the
// hmac-sha1 key short for that server.
bool hasHmacBug(std::string_view server) {
  return isServerAmong(server, {"F-SECURE"}) &&
         isServerAmong(server, {"2.1.0", "2.2.0", "2.3.0", "2.0.", "2.1 "});
}

// front() needs lists that are not empty, so onKexInit asks only after the agreement has proved
// complete.
bool sharesFirstChoice(const SshProposal& client, const SshProposal& server, SshProposal::List list) {
  return client.lists[list].front() == server.lists[list].front();
}

void logAlgorithms(const SshPacketAlgorithms& algorithms, const std::string& direction, LogBase& log) {
  const bool compresses = algorithms.compression->start != SshCompressionAlgorithm::Start::Never;
  log.setLastJsonString(direction + "Compression", compresses ? "zlib" : "none");
  log.setLastJsonString(direction + "CryptAlg", algorithms.cipher->name);
  if (algorithms.mac->tagSize != 0) log.setLastJsonString(direction + "MacAlg", algorithms.mac->name);
}

}  // namespace

bool SshKeyExchange::sendKexInit(LogBase& log) {
  // handle comes through here for an incoming KEXINIT too: it answers a re-key that the server
  // began, and sends nothing more if the client's proposal is already out.
  if (isRunning()) return true;

  m_proposal = SshProposal::ofClient(m_settings, m_serverVersion);
  if (m_completedCount == 0) {
    // The markers go at the end of the list, so that its front stays a real method for
    // sharesFirstChoice to compare.
    m_proposal.lists[SshProposal::Kex].emplace_back(extInfoClient);
    m_proposal.lists[SshProposal::Kex].emplace_back(strictClient);
  } else {
    // A re-key must show the same host key as before (acceptHostKey), so only the algorithm
    // already agreed is offered.
    m_proposal.lists[SshProposal::HostKey] = {std::string{m_agreement.hostKey->name}};
  }

  std::optional<DataBuffer> kexInit = m_proposal.toKexInit(log);
  if (!kexInit) return log.fail("Error sending KEXINIT message to server");

  // Kept byte for byte, because the exchange hash covers the message exactly as it was sent.
  m_kexInit = std::move(*kexInit);
  m_state = State::AwaitKexInit;
  m_sink.post(m_kexInit);
  return true;
}

// Once an exchange has completed, this restricts nothing. During the first one a Disconnect may
// come, and Ignore or Debug only while the server has not shown itself strict.
bool SshKeyExchange::tolerates(SshMsg type) const {
  if (m_completedCount != 0 || type == SshMsg::Disconnect) return true;
  return !m_isStrict && (type == SshMsg::Ignore || type == SshMsg::Debug);
}

bool SshKeyExchange::usesGroupExchange() const {
  return m_agreement.kex && m_agreement.kex->method == Method::GroupExchange;
}

SshMsg SshKeyExchange::expectedMessage() const {
  switch (m_state) {
    case State::AwaitGroup: return SshMsg::GexGroup;
    case State::AwaitReply: return usesGroupExchange() ? SshMsg::GexReply : SshMsg::KexDhReply;
    case State::AwaitNewKeys: return SshMsg::NewKeys;
    default: return SshMsg::KexInit;
  }
}

bool SshKeyExchange::handle(ByteView payload, LogBase& log) {
  // Drops one message unread, whatever its type: the packet that the server sent ahead on a guess
  // that proved wrong.
  if (std::exchange(m_skipsWrongGuess, false)) return true;

  if (getMsgType(payload) != expectedMessage()) {
    log.logData("expected", getMsgName(expectedMessage()));
    return log.fail("Unexpected message received.", "msgType", getMsgName(getMsgType(payload)));
  }

  ByteReader in{payload.subspan(1)};
  switch (m_state) {
    case State::AwaitGroup: return onGroup(in, log);
    case State::AwaitReply: return onReply(in, log);
    case State::AwaitNewKeys: return onNewKeys(log);
    default: return sendKexInit(log) && onKexInit(payload, log);
  }
}

bool SshKeyExchange::onKexInit(ByteView payload, LogBase& log) {
  const bool isFirst = m_completedCount == 0;
  if (!isFirst) log.logInfo("Received KEXINIT from server...");

  const auto server = SshProposal::ofServer(payload, m_sink.sessionLog(), log);
  if (!server) return false;

  if (isFirst && server->offers(SshProposal::Kex, strictServer)) {
    m_isStrict = true;
    // Sequence numbers start at 0, so any other number here means that a packet came before the
    // KEXINIT.
    if (m_reader.lastSequenceNumber() != 0)
      return log.fail("Strict key exchange: KEXINIT was not the first packet.");
  }

  m_agreement = SshAgreement::between(m_proposal, *server, log);
  if (!m_agreement.isComplete()) return false;

  // A guess counts as right only if both first choices match. If the server lists another method
  // first and has sent a packet for it, that packet is skipped even when a common method was
  // agreed.
  m_skipsWrongGuess =
      server->firstKexPacketFollows && !(sharesFirstChoice(m_proposal, *server, SshProposal::Kex) &&
                                         sharesFirstChoice(m_proposal, *server, SshProposal::HostKey));
  m_kexInitServer = DataBuffer{payload};
  // Group fields left from an earlier exchange would otherwise enter this one's hash.
  m_groupFields = {};
  log.setLastJsonString("keyExchangeAlg", m_agreement.kex->name);
  return startMethod(log);
}

bool SshKeyExchange::startMethod(LogBase& log) {
  const SshKexAlgorithm& kex = *m_agreement.kex;
  if (kex.method == Method::X25519) return sendShare(SshKeyShare::forX25519(log));
  if (kex.method == Method::Ecdh) return sendShare(SshKeyShare::forCurve(kex.curve, log));
  if (kex.method == Method::GroupExchange) return requestGroup(log);

  QuorvanDh group;
  group.useGroup(kex.method == Method::Group14 ? 14 : 2);
  return sendShare(SshKeyShare::forGroup(group, keyBits(), log));
}

size_t SshKeyExchange::keyBits() const {
  // Sizes are in bytes, the result in bits: a 32-byte cipher key with a 20-byte hash gives 160.
  return 8 * std::min(m_agreement.out.cipher->keySize, _qvHash::hashLen(m_agreement.kex->hash));
}

// RFC 4419.
bool SshKeyExchange::requestGroup(LogBase& log) {
  // Steps up by a doubling for each further 64 bits: 128 gives 512 << 1 = 1024, 160 gives 2048 and
  // 256 gives 4096.
  const uint32_t groupBits = 512 << (keyBits() - 1) / 64;
  log.logDataLong("pbits", groupBits);

  if (m_settings.useOldGexRequest) {
    m_groupFields.u32(groupBits);
  } else {
    m_groupFields.u32(minGroupBits).u32(groupBits).u32(maxGroupBits);
  }

  m_state = State::AwaitGroup;
  m_sink.post(
      SshFields{m_settings.useOldGexRequest ? SshMsg::GexRequestOld : SshMsg::GexRequest}.raw(m_groupFields));
  return true;
}

bool SshKeyExchange::onGroup(ByteReader& in, LogBase& log) {
  const QuorvanBignum p = SshMessage::parseMpint(in);
  const QuorvanBignum g = SshMessage::parseMpint(in);
  if (!in.ok()) return log.fail("Failed to parse KEX_DH_GEX_GROUP.");
  // The server chooses the prime, so its size is held to the range the client asks for before any
  // arithmetic is done with it.
  if (p.bitLength() < minGroupBits || p.bitLength() > maxGroupBits) {
    return log.fail("group bit size is out of range.", "pbits", static_cast<int64_t>(p.bitLength()));
  }

  log.logInfo("Received GEX Group.");
  // Follows the sizes that requestGroup stored, giving the order in which the hash takes them.
  m_groupFields.number(p).number(g);
  QuorvanDh group;
  return group.setPG(p, g, log) && sendShare(SshKeyShare::forGroup(group, keyBits(), log));
}

bool SshKeyExchange::sendShare(std::optional<SshKeyShare> share) {
  m_share = std::move(share);
  if (!m_share) return false;

  m_state = State::AwaitReply;
  m_sink.post(
      SshFields{usesGroupExchange() ? SshMsg::GexInit : SshMsg::KexDhInit}.blob(m_share->publicValue()));
  return true;
}

bool SshKeyExchange::onReply(ByteReader& in, LogBase& log) {
  const ByteView hostKey = in.prefixed32();
  const ByteView serverValue = in.prefixed32();
  const ByteView signature = in.prefixed32();
  if (!in.ok()) return log.fail("Failed to parse server host key.");

  const std::optional<QuorvanBignum> secret = m_share->sharedSecret(serverValue, log);
  if (!secret) return false;

  // Both sides hash the same fields in the same order, so a change here makes the signature check
  // fail. The group fields are empty unless a group was requested.
  SshFields transcript;
  transcript.text(m_settings.clientVersion).text(m_serverVersion).blob(m_kexInit).blob(m_kexInitServer);
  transcript.blob(hostKey).raw(m_groupFields).blob(m_share->publicValue()).blob(serverValue).number(*secret);
  const Digest exchangeHash = Hasher{m_agreement.kex->hash}.update(ByteView{transcript}).finish();
  // The hash needed the public value, so the share can go only now; the next exchange makes a new
  // one.
  m_share.reset();

  if (!acceptHostKey(hostKey, signature, exchangeHash, log)) return false;
  // The first exchange's hash stays the session id through later re-keys, and must be set before
  // calculateKeys reads it.
  if (m_sessionId.empty()) m_sessionId.append(exchangeHash);

  const SshFields secretAndHash = SshFields{}.number(*secret).raw(exchangeHash);
  // Held back until the server's NEWKEYS, since packets up to then still come under the old keys.
  m_incomingKeys = calculateKeys(m_agreement.in, 'B', secretAndHash);

  log.logInfo("Sending newkeys to server...");
  m_state = State::AwaitNewKeys;
  // Posted before the new outgoing keys are installed, because NEWKEYS itself belongs under the
  // old ones.
  m_sink.post(SshFields{SshMsg::NewKeys});
  return m_writer.installNewKeys(calculateKeys(m_agreement.out, 'A', secretAndHash), log);
}

bool SshKeyExchange::acceptHostKey(ByteView hostKey, ByteView signature, ByteView exchangeHash,
                                   LogBase& log) {
  if (m_completedCount != 0 && !equalBytes(hostKey, m_hostKey)) {
    return log.fail("The server's host key changed during a re-key.");
  }

  const auto fingerprint = verifyHostKey(*m_agreement.hostKey, hostKey, signature, exchangeHash, log);
  if (!fingerprint) return false;

  m_hostKey = DataBuffer{hostKey};
  m_fingerprint = *fingerprint;
  m_sink.sessionLog().event(std::string{m_agreement.hostKey->label} + " host key signature verified");
  return true;
}

bool SshKeyExchange::onNewKeys(LogBase& log) {
  // The exchange leaves no copy of the keys in the member.
  if (!m_reader.installNewKeys(std::exchange(m_incomingKeys, {}), log)) return false;

  m_state = State::Idle;
  ++m_completedCount;

  m_sink.sessionLog().event("SSH Key Exchange Success.");
  log.logInfo("SSH Key Exchange Success.");
  log.logInfo("Outgoing encryption is now " + std::string{m_agreement.out.cipher->label});
  logAlgorithms(m_agreement.out, "outgoing", log);
  logAlgorithms(m_agreement.in, "incoming", log);
  return true;
}

// RFC 4253, section 7.2.
DataBuffer SshKeyExchange::calculateKey(char letter, size_t size, ByteView secretAndHash) const {
  // The first block hashes the secret, letter and session id, and each later one the secret and
  // all the key so far. With a 32-byte hash, a 64-byte key takes two blocks, and a 16-byte key is
  // the first half of one.
  Hasher hasher{m_agreement.kex->hash};
  DataBuffer key = DataBuffer::secure();

  key.append(hasher.update(secretAndHash).update(std::string_view{&letter, 1}).update(m_sessionId).finish());
  while (key.size() < size) key.append(hasher.update(secretAndHash).update(key).finish());

  hasher.wipe();
  key.resize(size);
  return key;
}

// The letters of the two directions alternate: A, C and E are the client's.
SshPacketKeys SshKeyExchange::calculateKeys(const SshPacketAlgorithms& algorithms, char firstLetter,
                                            ByteView secretAndHash) const {
  const bool shortensMacKey = algorithms.mac->name == "hmac-sha1" && hasHmacBug(m_serverVersion);
  // Adding 2 and 4 to the first letter gives the cipher key and MAC key theirs: 'B' for the
  // incoming IV, then 'D' and 'F'.
  return {algorithms, calculateKey(firstLetter, algorithms.cipher->ivSize, secretAndHash),
          calculateKey(firstLetter + 2, algorithms.cipher->keySize, secretAndHash),
          calculateKey(firstLetter + 4, shortensMacKey ? shortenedMacKeySize : algorithms.mac->keySize,
                       secretAndHash),
          m_isStrict};
}

}  // namespace quorvan
