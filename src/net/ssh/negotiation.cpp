/*
 * Builds the client's KEXINIT, reads the server's and picks the algorithms both sides will use.
 * SshSettings::adaptToServer has to run before SshProposal::ofClient, which turns the settings and
 * the server's version line into ordered name lists. SshAgreement::between then walks the client's
 * lists against the server's, and the first common name wins, so the order of a list is the
 * preference. Exceptions for particular servers work by reordering or removing names before
 * anything is sent. A failed choice leaves a null pointer, which isComplete reports.
 */
#include "net/ssh/negotiation.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/log_base.h"
#include "core/split.h"
#include "crypto/random/quorvan_rand.h"

namespace quorvan {
namespace {

using Names = std::vector<std::string>;

// RFC 4253 puts 16 random bytes between the message type and the first list.
constexpr size_t cookieSize = 16;

struct ListLabels {
  std::string_view context;
  std::string_view sessionLog;
  std::string_view chosen;
  std::string_view purpose;
};

// Indexed by SshProposal::List, so the rows must keep the order of that enum. The language lists
// have no session log label, which keeps them out of that log.
constexpr ListLabels listLabels[SshProposal::Count] = {
    {"KeyExchangeAlgs", "Key Algorithms", "ChosenKexAlgorithm", "key exchange"},
    {"HostKeyAlgs", "Host Key Algorithms", "ChosenHostKeyAlgorithm", "host key"},
    {"EncCS", "Out Encryption", "ChosenOutgoingEncryptoin", "client-to-server encryption"},
    {"EncSC", "In Encryption", "ChosenIncomingEncryption", "server-to-client encryption"},
    {"MacCS", "Out MAC", "ChosenOutgoingMac", "client-to-server MAC"},
    {"MacSC", "In MAC", "ChosenIncomingMac", "server-to-client MAC"},
    {"CompCS", "Out Compress", "ChosenOutgoingCompression", "client-to-server compression"},
    {"CompSC", "In Compress", "ChosenIncomingCompression", "server-to-client compression"},
    {"LangCS"},
    {"LangSC"},
};

template <class Table>
Names namesOf(const Table& table) {
  Names names;
  for (const auto& algorithm : table) names.emplace_back(algorithm.name);
  return names;
}

Names kexNames(std::string_view server) {
  const bool wantsGroup14 = isServerAmong(server, {"Cleo", "Erlang", "wodFTPD 3", "SSHD-CORE-0"});
  // The second test exempts servers whose version goes on with " TDI", as they contain the shorter
  // text too.
  const bool lacksGex = !wantsGroup14 && isServerAmong(server, {"7.7.1.0_openssh"}) &&
                        !isServerAmong(server, {"7.7.1.0_openssh TDI"});

  Names names = namesOf(sshKexAlgorithms);
  if (wantsGroup14) {
    // These take group 14 ahead of the group exchange.
    const auto exchange = std::ranges::find(names, "diffie-hellman-group-exchange-sha256");
    const auto group14 = std::ranges::find(names, "diffie-hellman-group14-sha1");
    // Moves group 14 directly before the group exchange and shifts what lies between back by one:
    // [gex, x, g14] becomes [g14, gex, x]. The table must hold both names, with the group exchange
    // first, or the range is invalid.
    std::rotate(exchange, group14, group14 + 1);
  }
  if (lacksGex)
    std::erase_if(names, [](const auto& name) { return containsSubstring(name, "group-exchange"); });
  return names;
}

Names hostKeyNames(bool preferRsa) {
  Names names;
  for (const auto& algorithm : sshSignatureAlgorithms) {
    if (algorithm.forHosts) names.emplace_back(algorithm.name);
  }
  // Asked to prefer DSS, the client puts it first and leaves the rest in their order.
  if (!preferRsa)
    std::stable_partition(names.begin(), names.end(), [](const auto& name) { return name == "ssh-dss"; });
  return names;
}

bool isCoreFtp(std::string_view server) {
  return isServerAmong(server, {"SSH-2.0-CoreFTP-0.3"});
}

// RC4 is offered only when `ForceCipher` names it: RFC 8758 says it must not be used in SSH, and a server
// that had nothing else would get it.
bool isArcfour(std::string_view name) {
  return name.starts_with("arcfour");
}

Names cipherNames(std::string_view forced, std::string_view server) {
  // A forced list is taken as it stands, in its order, and skips both the RC4 filter and the
  // server exceptions below. A name that the cipher table lacks shows up only when Chooser looks
  // it up.
  if (!forced.empty()) return toStrings(split(forced, ','));
  if (isServerAmong(server, {"wodFTPD 2.1.4"}))
    return {"aes128-cbc", "twofish128-cbc", "blowfish-cbc", "3des-cbc"};

  Names names = namesOf(sshCipherAlgorithms);
  std::erase_if(names, isArcfour);
  if (isServerAmong(server, {"SSH-2.0-OpenSSH_4.0", "SSH-2.0-OpenSSH_4.1", "SSH-2.0-OpenSSH_4.2",
                             "SSH-2.0-OpenSSH_3."})) {
    // For these servers CTR ciphers move behind all others but stay on offer. The partition is
    // stable, so both groups keep the table's order.
    std::stable_partition(names.begin(), names.end(),
                          [](const auto& name) { return !name.ends_with("-ctr"); });
  } else if (isCoreFtp(server)) {
    std::erase(names, "chacha20-poly1305@openssh.com");
  }
  return names;
}

// "none" is never offered: a server that chose it would leave the packets without integrity. It stands in the
// table for the ciphers that carry their own tag.
Names macNames(std::string_view server) {
  Names names = namesOf(sshMacAlgorithms);
  std::erase(names, "none");
  if (isCoreFtp(server))
    std::stable_partition(names.begin(), names.end(),
                          [](const auto& name) { return name == "hmac-sha2-256"; });
  return names;
}

// Takes the client's first name that the server also has.
class Chooser {
public:
  // Keeps references only, so both proposals and the log must outlive it.
  Chooser(const SshProposal& client, const SshProposal& server, LogBase& log)
      : m_client{client}, m_server{server}, m_log{log} {}

  template <class Algorithm, size_t count>
  const Algorithm* choose(const Algorithm (&table)[count], SshProposal::List list) {
    const ListLabels& labels = listLabels[list];
    for (const std::string& name : m_client.lists[list]) {
      if (!m_server.offers(list, name)) continue;

      m_log.logData(labels.chosen, name);
      // The offer was matched without regard to case, so a forced "AES128-CBC" can get this far;
      // it is lowered for the table lookup.
      if (const Algorithm* algorithm = findSshAlgorithm(table, toLowerAscii(name))) return algorithm;

      m_log.logError("No mutually implemented encryption algorithm is available.");
      // No later name is tried. The server applies the same rule and settles on this first common
      // name, so going on would leave the two sides with different algorithms.
      break;
    }
    return m_log.fail("Unable to agree upon " + std::string{labels.purpose} + " algorithm.");
  }

  SshPacketAlgorithms choosePacketAlgorithms(SshProposal::List cipher, SshProposal::List mac,
                                             SshProposal::List compression) {
    SshPacketAlgorithms chosen{choose(sshCipherAlgorithms, cipher)};
    // Without an agreed cipher the MAC is still negotiated, so that its failure is logged as well.
    // A cipher with its own tag takes the "none" entry instead of a null pointer, because
    // isComplete demands a MAC for both directions.
    const bool needsMac = !chosen.cipher || chosen.cipher->needsMac();
    chosen.mac = needsMac ? choose(sshMacAlgorithms, mac) : findSshAlgorithm(sshMacAlgorithms, "none");
    chosen.compression = choose(sshCompressionAlgorithms, compression);
    return chosen;
  }

private:
  const SshProposal& m_client;
  const SshProposal& m_server;
  LogBase& m_log;
};

}  // namespace

bool isServerAmong(std::string_view serverVersion, std::initializer_list<std::string_view> names) {
  // A text may match anywhere in the line and also as the start of a longer version: "OpenSSH_1"
  // would match "OpenSSH_10.0".
  return std::ranges::any_of(names, [&](auto name) { return containsSubstring(serverVersion, name); });
}

// Overrides the caller's settings in place, and the changes stay for later proposals made from the
// same object. Several of the tests can apply to one server.
void SshSettings::adaptToServer(std::string_view server, LogBase& log) {
  if (isServerAmong(server, {"FlowSsh", "XFB.Gateway", "RemotelyAnywhere"})) {
    log.logInfo("Preference automatically given to RSA host key algorithm for some servers...");
    preferRsaHostKey = true;
  }
  if (isServerAmong(
          server, {"OpenSSH_6", "OpenSSH_7", "OpenSSH_8", "OpenSSH_9", "OpenSSH_10", "Erlang", "WS_FTP-SSH_8",
                   "WS_FTP-SSH_9", "WS_FTP-SSH_1", "SSH-2.0-Cisco-1.2", "SSH-1.99-Cisco-1", "Devart-6.0"})) {
    useOldGexRequest = false;
  }
  if (isServerAmong(server, {"S-Filer Portal Server version 4"})) allowCompression = false;
  // Comes last, so it wins over the line above if a version line matches both.
  if (isServerAmong(server, {"SSH-2.0-Unknown"})) allowCompression = true;
}

bool prefersRsaHostKey(std::string_view name) {
  // "ECDSA" contains "DSA", hence the extra test. "ssh-dss" gives false, "ecdsa-sha2-nistp256"
  // gives true, and a name with both RSA and DSS gives true.
  const bool namesDsa = containsSubstringNoCase(name, "DSS") ||
                        (containsSubstringNoCase(name, "DSA") && !containsSubstringNoCase(name, "ECDSA"));
  return containsSubstringNoCase(name, "RSA") || !namesDsa;
}

SshProposal SshProposal::ofClient(const SshSettings& settings, std::string_view serverVersion) {
  const Names ciphers = cipherNames(settings.forceCipher, serverVersion);
  const Names macs = macNames(serverVersion);
  const Names compressions = settings.allowCompression ? namesOf(sshCompressionAlgorithms) : Names{"none"};
  // The values fill the lists in enum order, with the same ciphers, MACs and compressions for both
  // directions. The two language lists are left empty.
  return {{kexNames(serverVersion), hostKeyNames(settings.preferRsaHostKey), ciphers, ciphers, macs, macs,
           compressions, compressions}};
}

std::optional<SshProposal> SshProposal::ofServer(ByteView kexInit, SshSessionLog& sessionLog, LogBase& log) {
  SshProposal proposal;
  // Skips the type byte and the cookie, 17 bytes in all.
  ByteReader in = ByteReader::at(kexInit, 1 + cookieSize);

  for (size_t list = 0; list < Count; ++list) {
    const std::string_view text = SshMessage::parseString(in);
    proposal.lists[list] = toStrings(split(text, ','));

    const ListLabels& labels = listLabels[list];
    if (!labels.sessionLog.empty()) sessionLog.event(labels.sessionLog, text);
    const LogContextExitor context{log, labels.context};
    for (const std::string& name : proposal.lists[list]) log.logData("algorithm", name);
  }

  proposal.firstKexPacketFollows = SshMessage::parseBool(in);
  // The reads above are not checked one by one; this single test covers them. A truncated message
  // may therefore have logged some lists before it is refused. The reserved number after the flag
  // is not read.
  if (!in.ok()) return log.fail("Error in KEXINIT message from server");
  return proposal;
}

std::optional<DataBuffer> SshProposal::toKexInit(LogBase& log) const {
  std::array<uint8_t, cookieSize> cookie;
  // Drawn anew on each call, so two messages with equal lists still differ, and with them the
  // exchange hashes that cover them.
  if (!QuorvanRand::randomBytes(cookie, log)) return std::nullopt;

  SshFields message{SshMsg::KexInit};
  message.raw(cookie);
  // Empty lists are written too, as zero-length strings: the receiver finds the fields by position
  // and expects ten lists.
  for (const Names& names : lists) message.text(join(names, ","));
  // The closing zero is the reserved field of RFC 4253.
  return DataBuffer{message.flag(firstKexPacketFollows).u32(0)};
}

bool SshProposal::offers(List list, std::string_view name) const {
  return std::ranges::any_of(lists[list],
                             [&](const auto& offered) { return equalsIgnoreCase(offered, name); });
}

SshAgreement SshAgreement::between(const SshProposal& client, const SshProposal& server, LogBase& log) {
  using enum SshProposal::List;
  Chooser chooser{client, server, log};

  SshAgreement agreement;
  // Each choice is made even after an earlier one has failed. The log then names every list
  // without a match, and lacksCompression can tell a failure over compression from one over the
  // key exchange or host key.
  agreement.in = chooser.choosePacketAlgorithms(CipherIn, MacIn, CompressionIn);
  agreement.out = chooser.choosePacketAlgorithms(CipherOut, MacOut, CompressionOut);
  agreement.kex = chooser.choose(sshKexAlgorithms, Kex);
  agreement.hostKey = chooser.choose(sshSignatureAlgorithms, HostKey);
  return agreement;
}

bool SshAgreement::isComplete() const {
  // Has to hold before the pointers are followed, since any of them may be null after a failed
  // choice.
  return kex && hostKey && out.cipher && out.mac && out.compression && in.cipher && in.mac && in.compression;
}

}  // namespace quorvan
