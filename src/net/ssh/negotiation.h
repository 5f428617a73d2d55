// KEXINIT: what the client offers, and what the two sides agree on (RFC 4253, section 7.1).
#pragma once

#include <array>
#include <vector>

#include "net/ssh/algorithms.h"
#include "net/ssh/messages.h"

namespace quorvan {

// What an API class chooses before it connects. Some servers make the transport change it.
struct SshSettings {
  std::string clientVersion = "SSH-2.0-PuTTY_Release_0.70";
  std::string forceCipher;
  bool allowCompression = false;
  bool preferRsaHostKey = true;
  bool useOldGexRequest = false;
  bool keepSessionLog = false;
  uint32_t idleTimeoutMs = 30'000;

  // A connection that has sent nothing for so long sends IGNORE while it waits; 0 for never.
  uint32_t ignoreIntervalMs = 0;

  void adaptToServer(std::string_view serverVersion, LogBase& log);
};

// For `HostKeyAlg`: a name with "RSA" in any case keeps RSA first, and only a name of DSA, such as "DSS" or
// "ssh-dss", puts DSA first; any other, such as "ecdsa-sha2-nistp256", is no reason to prefer the weakest.
bool prefersRsaHostKey(std::string_view name);

inline constexpr uint32_t sshKeepAliveIntervalMs = 20'000;

// The name lists of a KEXINIT, in their order.
struct SshProposal {
  enum List {
    Kex,
    HostKey,
    CipherOut,
    CipherIn,
    MacOut,
    MacIn,
    CompressionOut,
    CompressionIn,
    LanguageOut,
    LanguageIn,
    Count
  };

  std::array<std::vector<std::string>, Count> lists;
  bool firstKexPacketFollows = false;

  static SshProposal ofClient(const SshSettings& settings, std::string_view serverVersion);
  static std::optional<SshProposal> ofServer(ByteView kexInit, SshSessionLog& sessionLog, LogBase& log);

  std::optional<DataBuffer> toKexInit(LogBase& log) const;
  bool offers(List list, std::string_view name) const;
};

// For one direction.
struct SshPacketAlgorithms {
  const SshCipherAlgorithm* cipher = nullptr;
  const SshMacAlgorithm* mac = nullptr;
  const SshCompressionAlgorithm* compression = nullptr;
};

// Whatever could not be agreed on is null.
struct SshAgreement {
  const SshKexAlgorithm* kex = nullptr;
  const SshSignatureAlgorithm* hostKey = nullptr;
  SshPacketAlgorithms out;
  SshPacketAlgorithms in;

  static SshAgreement between(const SshProposal& client, const SshProposal& server, LogBase& log);

  bool isComplete() const;
  bool lacksCompression() const { return kex && hostKey && !(out.compression && in.compression); }
};

// Whether the identification line contains one of the texts.
bool isServerAmong(std::string_view serverVersion, std::initializer_list<std::string_view> names);

}  // namespace quorvan
