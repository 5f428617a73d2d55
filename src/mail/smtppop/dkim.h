#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/data_buffer.h"
#include "crypto/hash/digest.h"
#include "crypto/hash/hash_id.h"
#include "pki/keys/public_key.h"

namespace quorvan {

class LogBase;
class ProgressMonitor;

// Public keys given in advance, by selector and domain, so that verifying asks no name server. Keyed by the
// pair, as `dkimKeyName` gives it: selector "a.b" of domain "c" is not selector "a" of domain "b.c".
using DkimKeyTable = std::map<std::pair<std::string, std::string>, _qvPublicKey>;

// The key of the table for a selector and domain: both trimmed and in lower case, since DNS names compare
// without case, so that a load and the verifier name one entry however either spells it.
DkimKeyTable::key_type dkimKeyName(std::string_view selector, std::string_view domain);

// A header field as a DKIM signature reads it: relaxed (RFC 6376, section 3.4.2) or as written.
std::string canonHeaderField(std::string_view field, bool relaxed);
// A header field as a DomainKey signature reads it (RFC 4870, section 3.4): without any blank or line end
// under nofws, else as written, each ending in one CR LF.
std::string domainKeyField(std::string_view field, bool nofws);

// What a signer is told to do.
struct DkimSigning {
  bool relaxed = true;  // DKIM: header and body; DomainKeys: nofws in place of simple
  std::string_view canonName;
  HashId hash = HashId::Sha256;
  std::string_view domain;
  std::string_view selector;
  std::string_view headers;  // "from:to:subject"
  size_t bodyLength = 0;     // DKIM only; 0 signs the whole body
};

// The JSON members that a verification reports, in the order it learns them.
class DkimReport {
public:
  void add(std::string_view name, std::string_view value);
  std::string object() const { return "{" + m_members + "}"; }

  // The answer of a signature that was checked to the end; nothing when the check could not run.
  void setVerified(bool verified) {
    add("verified", verified ? "yes" : "no");
    m_verified = verified;
  }
  std::optional<bool> verified() const { return m_verified; }

private:
  std::string m_members;
  std::optional<bool> m_verified;
};

// DKIM signatures (RFC 6376) and the older DomainKeys (RFC 4870) over whole messages, with RSA keys. The
// message is counted bytes: a NUL is just another byte. Nothing here keeps state.
class QuorvanDkim {
public:
  // The hash of "rsa-sha256" or "rsa-sha1", in any case; nothing for any other name.
  static std::optional<HashId> dkimHashNamed(std::string_view algorithm);

  // The canonical body of a message, or nothing when its header never ends.
  static std::optional<std::string> computeBodyHash(std::string_view message, bool relaxed, HashId hash,
                                                    size_t bodyLength, LogBase& log);

  // The digest of the signed header fields and of the signature field, which ends in "b=".
  static std::optional<Digest> computeDkimMessageHash(std::string_view message, bool relaxed, HashId hash,
                                                      std::string_view headers,
                                                      std::string_view signatureField, LogBase& log);
  static std::optional<Digest> computeDomainKeyMessageHash(std::string_view message, bool nofws, HashId hash,
                                                           std::string_view headers, LogBase& log);

  // The names of the message's fields that `requested` lists, in the message's order, each once, and every
  // Sender and From that it holds.
  static std::string getDomainKeysHdrFieldOrder(std::string_view message, std::string_view requested,
                                                LogBase& log);

  // Base64 of an RSA PKCS#1 v1.5 signature over the digest.
  static std::optional<std::string> signCanonicalized(ByteView digest, const _qvPublicKey& key, HashId hash,
                                                      LogBase& log);
  static bool dkimVerifyBytes(HashId hash, std::string_view canonical, ByteView signature,
                              const _qvPublicKey& key, LogBase& log);

  static const _qvPublicKey* checkPublicKeyHash(std::string_view selector, std::string_view domain,
                                                const DkimKeyTable& keys, LogBase& log);

  // The public key of a "p=" tag in a key record, Base64 as published.
  static std::optional<_qvPublicKey> keyFromRecord(std::string_view record, LogBase& log);

  // The selector and the domain that the index-th field of that name gives, trimmed.
  static std::optional<std::pair<std::string, std::string>> signatureKeyName(size_t index,
                                                                             std::string_view message,
                                                                             std::string_view fieldName);

  // Whether the index-th signature field, counted from the top, verifies. The report's `verified` says
  // whether the check ran to the end. `monitor`, where there is one, is asked between the steps and after
  // each MiB that is hashed whether to stop; a stop leaves `verified` unset.
  static bool verifyDkimSignedMime(size_t index, std::string_view message, DkimReport& report,
                                   const DkimKeyTable& keys, LogBase& log,
                                   ProgressMonitor* monitor = nullptr);
  static bool verifyDomainKeySignedMime(size_t index, std::string_view message, DkimReport& report,
                                        const DkimKeyTable& keys, LogBase& log,
                                        ProgressMonitor* monitor = nullptr);

  // The signature field followed by the message. Both sign the message with a CR LF added, and refuse a
  // header that a verifier would refuse.
  static std::optional<DataBuffer> addDkimSig(std::string_view message, const DkimSigning& settings,
                                              const _qvPublicKey& key, LogBase& log);
  static std::optional<DataBuffer> addDomainKeySig(std::string_view message, const DkimSigning& settings,
                                                   const _qvPublicKey& key, LogBase& log);

  // Base64 folded for a header: 68 characters on the first line, 70 on each after it.
  static std::string foldSignature(std::string_view base64);

  static size_t countSignatures(std::string_view message, std::string_view fieldName);

  // The message as the verifiers read it: every LF ends a line, so a bare LF stands for CR LF, in a message
  // kept in the local form of Unix mailboxes as beside CR LF ends; a bare CR stays as it is, in the header to
  // be refused. A body without a final line end is signed as if it had one (RFC 6376, section 3.4.3).
  static std::string verifiedForm(std::string_view message);
};

}  // namespace quorvan
