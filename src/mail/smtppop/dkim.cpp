#include "mail/smtppop/dkim.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <set>
#include <vector>

#include "core/ascii.h"
#include "core/hex.h"
#include "core/json_escape.h"
#include "core/log_base.h"
#include "core/split.h"
#include "core/string_ops.h"
#include "crypto/hash/hasher.h"
#include "crypto/pubkey/rsa.h"
#include "mime/email_address.h"
#include "mime/mime_parser.h"
#include "runtime/progress_monitor.h"
#include "text/codecs/content_coding.h"

namespace quorvan {
namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kEmptyLine = "\r\n\r\n";
constexpr std::string_view kNoHeaderEnd = "Failed to find end of MIME header (double-CRLF)";

// Keys shorter than this are factored cheaply, so their signatures prove nothing (RFC 8301, section 3.2).
constexpr size_t kMinimumRsaBits = 1024;

std::optional<std::string_view> bodyOf(std::string_view message, LogBase& log) {
  const size_t end = message.find(kEmptyLine);
  if (end == message.npos) {
    log.logError(kNoHeaderEnd);
    return std::nullopt;
  }
  return message.substr(end + kEmptyLine.size());
}

std::string_view hashLabel(HashId hash) {
  return hash == HashId::Sha1 ? "sha1" : "sha256";
}

// A tag's value with the blanks and folds around it removed (RFC 6376, section 3.2).
std::optional<std::string_view> tagValue(std::string_view list, std::string_view tag) {
  const auto value = MimeParser::getTagValue(list, tag);
  if (!value) return std::nullopt;
  return trimmed(*value);
}

std::string withoutWhitespace(std::string_view text) {
  std::string out{text};
  removeAnyOf(out, " \t\r\n");
  return out;
}

std::string fieldName(std::string_view field) {
  return std::string{trimmed(getBefore(field, ":"))};
}

// The fields of the header, each with its folds and line end.
TextPieces headerFields(std::string_view message) {
  return MimeParser::splitHeaderLines(message);
}

TextPieces fieldsNamed(const TextPieces& fields, std::string_view name) {
  TextPieces named;
  for (const std::string_view field : fields) {
    if (equalsIgnoreCase(fieldName(field), name)) named.push_back(field);
  }
  return named;
}

// Orders names as the header reads them, without regard to case.
struct IgnoringCase {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return compareIgnoreCase(a, b) < 0; }
};

// The fields of a header by name (trimmed), each name's in the order they stand. Made once for a header, so
// that a list of many names costs its length and the header's, not their product.
class FieldsByName {
public:
  explicit FieldsByName(const TextPieces& fields) {
    for (const std::string_view field : fields) m_named[trimmed(getBefore(field, ":"))].push_back(field);
  }

  // `name` in any case.
  const TextPieces& named(std::string_view name) const {
    static const TextPieces none;
    const auto found = m_named.find(name);
    return found == m_named.end() ? none : found->second;
  }
  size_t count(std::string_view name) const { return named(name).size(); }

private:
  std::map<std::string_view, TextPieces, IgnoringCase> m_named;
};

// The names of a signature's list as the verifiers and signers read them: blanks removed, empty ones left
// out. They are read from one copy of the list, as views of it, so that a list of millions of names costs
// that copy alone.
class ListedNames {
public:
  explicit ListedNames(std::string_view list) : m_compact{withoutWhitespace(list)} {}

  template <class Visit>
  void forEach(Visit&& visit) const {
    std::string_view rest = m_compact;
    for (;;) {
      const size_t colon = rest.find(':');
      if (const std::string_view name = rest.substr(0, colon); !name.empty()) visit(name);
      if (colon == rest.npos) return;
      rest.remove_prefix(colon + 1);
    }
  }

  bool contains(std::string_view name) const {
    bool found = false;
    forEach([&](std::string_view listed) { found = found || equalsIgnoreCase(listed, name); });
    return found;
  }

private:
  std::string m_compact;
};

// The fields that a signature's list names. A name listed again takes the next field of that name upward,
// and nothing once they run out, so that a field added later above the signed ones breaks the signature
// (RFC 6376, section 5.4.2).
std::vector<std::string_view> signedFields(const FieldsByName& fields, const ListedNames& list,
                                           LogBase& log) {
  std::vector<std::string_view> chosen;
  // Only names that the header holds are counted: a list of names it lacks adds nothing here.
  std::map<std::string_view, size_t, IgnoringCase> taken;
  list.forEach([&](std::string_view name) {
    const TextPieces& named = fields.named(name);
    size_t used = 0;
    if (!named.empty()) used = taken[name]++;
    if (used >= named.size()) {
      log.logData("headerNotFound", toLowerAscii(name));
      return;
    }
    chosen.push_back(named[named.size() - 1 - used]);
  });
  return chosen;
}

// RFC 5322, section 3.6: the fields that a message holds once at most, which a reader shows as the one.
constexpr std::string_view singleFields[] = {"from",   "subject",  "to",  "date",        "message-id", "cc",
                                             "sender", "reply-to", "bcc", "in-reply-to", "references"};

bool isSingleField(std::string_view name) {
  return std::ranges::any_of(singleFields,
                             [&](std::string_view kind) { return equalsIgnoreCase(name, kind); });
}

// RFC 6376, section 8.15: of two From fields a reader shows the top one, and a signature over the other says
// nothing about it. A list covers as many fields of a kind as it names it, from the bottom up, so a message
// that holds a kind of `singleFields` more than once is refused unless the list names it as often as the
// message holds it, or more.
std::optional<std::string_view> uncoveredSingleField(const FieldsByName& fields, const ListedNames& list) {
  if (std::ranges::none_of(singleFields, [&](std::string_view kind) { return fields.count(kind) > 1; }))
    return std::nullopt;

  std::array<size_t, std::size(singleFields)> covered{};
  list.forEach([&](std::string_view name) {
    for (size_t kind = 0; kind < covered.size(); ++kind) {
      if (equalsIgnoreCase(name, singleFields[kind])) ++covered[kind];
    }
  });
  for (size_t kind = 0; kind < covered.size(); ++kind) {
    const size_t held = fields.count(singleFields[kind]);
    if (held > 1 && covered[kind] < held) return singleFields[kind];
  }
  return std::nullopt;
}

// The signer's list: `list`, with every name in it named as often as the message holds that field, so that
// the signature covers every instance and none can be changed after signing; a name listed more often than
// that signs the absence of one more (RFC 6376, section 5.4.2). From is always signed (section 5.4), and each
// kind of `singleFields` that the message holds more than once is covered whether listed or not, as
// `uncoveredSingleField` asks.
std::string listCoveringSingleFields(const FieldsByName& fields, std::string_view list) {
  // Every name of h= has one character at least (RFC 6376, section 3.5): an empty entry goes.
  std::string out;
  for (const std::string_view entry : split(list, ':')) {
    if (!trimmed(entry).empty()) out.append(out.empty() ? "" : ":").append(trimmed(entry));
  }
  // Each kind in lower case, as it is added to the list, with the times the list names it.
  std::map<std::string, size_t, std::less<>> listed;
  std::vector<std::string_view> kinds;
  const auto addKind = [&](std::string_view kind) -> size_t& {
    const auto [at, added] = listed.try_emplace(toLowerAscii(kind), 0);
    if (added) kinds.push_back(at->first);
    return at->second;
  };
  ListedNames{list}.forEach([&](std::string_view name) { ++addKind(name); });
  addKind("from");
  const size_t listedKinds = kinds.size();
  for (const std::string_view kind : singleFields) addKind(kind);

  for (size_t index = 0; index < kinds.size(); ++index) {
    const std::string_view kind = kinds[index];
    size_t held = fields.count(kind);
    // A kind that the list leaves out is added only where the message holds it twice.
    if (index >= listedKinds && held < 2) continue;
    if (kind == "from") held = std::max<size_t>(held, 1);
    for (size_t covered = listed.find(kind)->second; covered < held; ++covered)
      out.append(out.empty() ? "" : ":").append(kind);
  }
  return out;
}

bool refuseUncovered(const FieldsByName& fields, const ListedNames& list, LogBase& log) {
  const auto kind = uncoveredSingleField(fields, list);
  if (!kind) return false;
  log.logError("The message holds more fields of a kind that it may hold once than the signature covers.");
  log.logData("field", *kind);
  return true;
}

// RFC 5322, section 2.2: the lines of a header end in CR LF. A reader of the message also ends a line at a
// bare CR or a bare LF, and so finds fields there that the verifier's split would not; such a header is
// refused rather than read two ways. (The verifiers read every LF as a line end before this, so only a bare
// CR is left for them to refuse.)
bool refuseBareLineEnd(std::string_view message, LogBase& log) {
  const size_t end = message.find(kEmptyLine);
  const std::string_view header = message.substr(0, end == message.npos ? end : end + kCrLf.size());
  for (size_t at = header.find_first_of(lineBreakChars); at != header.npos;
       at = header.find_first_of(lineBreakChars, at + kCrLf.size())) {
    if (header.substr(at, kCrLf.size()) == kCrLf) continue;
    log.logError("The header holds a bare CR or LF, which a reader takes as the end of a line.");
    log.logDataLong("offset", static_cast<int64_t>(at));
    return true;
  }
  return false;
}

// RFC 5322, section 2.2: a field name is one or more printable US-ASCII characters other than the colon,
// which ends it (blanks before the colon are the obsolete form of section 4.5.8). Readers disagree on what
// any other name means, so a header holding one is refused rather than read one way.
bool refuseMalformedField(const TextPieces& fields, LogBase& log) {
  for (const std::string_view field : fields) {
    const size_t colon = field.find(':');
    const std::string_view name =
        colon == field.npos ? field : trimmedRight(field.substr(0, colon), std::string_view{" \t"});
    const bool printable = std::ranges::all_of(name, [](char c) { return c > ' ' && c < '\x7f'; });
    if (colon != field.npos && !name.empty() && printable) continue;
    log.logError("The header holds a field whose name is not printable US-ASCII before a colon.");
    log.logData("field", toHex(asBytes(field.substr(0, std::min<size_t>(field.size(), 64)))));
    return true;
  }
  return false;
}

// RFC 4870, section 3.3: the message's sending address is in its Sender field, or in its From field when it
// has no Sender, and the signature must cover that field. Every From and Sender that the message holds must
// be signed, since a reader shows them whether signed or not: one above the signature, or one that the list
// leaves out, makes the signature say nothing about who sent the message.
bool refuseUnsignedSender(const TextPieces& fields, const std::vector<std::string_view>& covered,
                          LogBase& log) {
  const auto count = [](const auto& pieces, std::string_view name) {
    return std::ranges::count_if(pieces, [&](std::string_view field) {
      return equalsIgnoreCase(trimmed(getBefore(field, ":")), name);
    });
  };
  const auto heldFrom = count(fields, "from");
  const auto heldSender = count(fields, "sender");
  if (heldFrom + heldSender == 0) {
    log.logError("The message has no Sender or From field, so it names no sending address.");
    return true;
  }
  if (count(covered, "from") < heldFrom || count(covered, "sender") < heldSender) {
    log.logError("The signature does not cover the Sender and From fields of the message.");
    return true;
  }
  return false;
}

// RFC 4870, section 3.3: the domain of the sending address (of the Sender field, or of the From field when
// the message has no Sender) must be the signing domain or one below it, or the signature says nothing about
// who sent the message. Every address of every such field is checked, since a reader may show any of them.
bool refuseForeignSender(const TextPieces& fields, std::string_view domain, LogBase& log) {
  const bool hasSender = !fieldsNamed(fields, "sender").empty();
  const TextPieces senders = fieldsNamed(fields, hasSender ? "sender" : "from");
  const auto within = [&](std::string_view own) {
    if (equalsIgnoreCase(own, domain)) return true;
    return own.size() > domain.size() && own[own.size() - domain.size() - 1] == '.' &&
           equalsIgnoreCase(own.substr(own.size() - domain.size()), domain);
  };
  size_t checked = 0;
  for (const std::string_view field : senders) {
    std::string value{field.substr(field.find(':') + 1)};
    removeAnyOf(value, "\r\n");
    for (const _qvEmailAddress& address : _qvEmailAddress::parseEmailAddressList(value, log)) {
      const size_t at = address.m_address.rfind('@');
      const std::string_view own =
          at == std::string::npos ? std::string_view{} : std::string_view{address.m_address}.substr(at + 1);
      ++checked;
      if (!own.empty() && within(own)) continue;
      log.logError("The domain of the sending address is not the signing domain or below it.");
      log.logData("sendingDomain", own);
      log.logData("signingDomain", domain);
      return true;
    }
  }
  if (checked == 0) {
    log.logError("The sending field holds no address.");
    log.logData("signingDomain", domain);
    return true;
  }
  return false;
}

// RFC 5322, section 4.5.8: blanks between a field name and its colon are an obsolete form that a message
// must not be written in. Verifiers differ on it (one refuses the message, another fails a tab there), so a
// signer that took it would make a signature that does not verify where it arrives.
bool refuseBlankBeforeColon(const TextPieces& fields, LogBase& log) {
  for (const std::string_view field : fields) {
    const size_t colon = field.find(':');
    if (colon == 0 || colon == field.npos || (field[colon - 1] != ' ' && field[colon - 1] != '\t')) continue;
    log.logError("The header holds a field with a blank before its colon, which verifiers read differently.");
    log.logData("field", toHex(asBytes(field.substr(0, std::min<size_t>(field.size(), 64)))));
    return true;
  }
  return false;
}

// What a signer writes must be what a verifier reads: a header with a bare CR or LF, or a line that is no
// field once every line ends in CR LF, is one that every verifier refuses (RFC 5322, sections 2.1 and 2.2),
// and one with a blank before a colon is one that some refuse.
bool refuseUnsignableHeader(std::string_view message, LogBase& log) {
  // A message without an empty line fails where its body is looked for.
  if (message.find(kEmptyLine) == message.npos) return false;
  const auto refused = [&] {
    if (refuseBareLineEnd(message, log)) return true;
    const TextPieces fields = headerFields(message);
    return refuseMalformedField(fields, log) || refuseBlankBeforeColon(fields, log);
  };
  if (!refused()) return false;
  log.logError("The header cannot be signed as a verifier reads it.");
  return true;
}

struct BodyHash {
  Digest digest;
  size_t size = 0;  // of the whole canonical body
};

// A long verification asks `monitor`, where there is one, whether to stop after each piece of this size.
constexpr size_t kPieceBetweenChecks = 1 << 20;

// Whether the caller asked the work to stop, which `monitor` (null for none) answers at each heartbeat.
bool stopped(ProgressMonitor* monitor, LogBase& log) {
  if (!monitor || !monitor->abortCheck(log)) return false;
  log.logError("Aborted by application.");
  return true;
}

// Hashes at most `limit` bytes of the canonical body (all of it for 0) as they are made; nothing when the
// caller stops it.
std::optional<BodyHash> hashDkimBody(std::string_view body, bool relaxed, HashId hash, size_t limit,
                                     ProgressMonitor* monitor, LogBase& log) {
  Hasher hasher{hash};
  BodyHash result;
  const auto feed = [&](std::string_view piece) {
    const size_t room = limit == 0 ? piece.size() : limit - std::min(limit, result.size);
    hasher.update(piece.substr(0, std::min(room, piece.size())));
    result.size += piece.size();
    return !stopped(monitor, log);
  };
  if (relaxed) {
    if (!MimeParser::canonRelaxedBody(body, feed)) return std::nullopt;
  } else {
    body.remove_suffix(MimeParser::countTrailingEmptyLines(body));
    for (; !body.empty(); body.remove_prefix(std::min(body.size(), kPieceBetweenChecks))) {
      if (!feed(body.substr(0, kPieceBetweenChecks))) return std::nullopt;
    }
  }
  result.digest = hasher.finish();
  return result;
}

BodyHash hashDkimBody(std::string_view body, bool relaxed, HashId hash, size_t limit) {
  LogNull log;
  return *hashDkimBody(body, relaxed, hash, limit, nullptr, log);
}

// RFC 4870, section 3.4: trailing empty lines go, so a body of nothing but line ends is empty.
std::string domainKeyBody(std::string_view body, bool nofws) {
  std::string out{body};
  if (nofws) removeAnyOf(out, " \t");
  while (out.ends_with(kEmptyLine)) out.resize(out.size() - kCrLf.size());
  if (out == kCrLf) out.clear();
  return out;
}

Digest digestOf(HashId hash, std::string_view text) {
  return Hasher{hash}.update(text).finish();
}

// The digest of `text`, or nothing when the caller stops the work.
std::optional<Digest> digestOf(HashId hash, std::string_view text, ProgressMonitor* monitor, LogBase& log) {
  Hasher hasher{hash};
  for (; !text.empty(); text.remove_prefix(std::min(text.size(), kPieceBetweenChecks))) {
    hasher.update(text.substr(0, kPieceBetweenChecks));
    if (stopped(monitor, log)) return std::nullopt;
  }
  return hasher.finish();
}

// Finds the "b" tag of a signature field, and returns where its value starts and ends.
std::optional<std::pair<size_t, size_t>> findSignatureValue(std::string_view field) {
  const size_t colon = field.find(':');
  if (colon == field.npos) return std::nullopt;
  for (size_t at = colon + 1; at < field.size();) {
    const size_t end = std::min(field.find(';', at), field.size());
    const std::string_view tag = field.substr(at, end - at);
    const size_t equals = tag.find('=');
    if (equals != tag.npos && equalsIgnoreCase(trimmed(tag.substr(0, equals)), "b")) {
      return std::pair{at + equals + 1, end};
    }
    at = end + 1;
  }
  return std::nullopt;
}

// Whether `signature` is the key's over `digest`, in PKCS#1 v1.5, or in PSS where that form cannot be read.
bool signatureMatches(HashId hash, const Digest& digest, ByteView signature, const _qvPublicKey& key,
                      LogBase& log) {
  const rsa_key* rsa = key.getRsaKey();
  if (!rsa) return log.fail("Not an RSA public key..");
  if (key.getBitLength() < kMinimumRsaBits) {
    return log.fail("The RSA key is too short to be trusted.", "numBits",
                    static_cast<int64_t>(key.getBitLength()));
  }

  log.logDataLong("SignatureSize", static_cast<int64_t>(signature.size()));
  log.logDataLong("hashSize", static_cast<int64_t>(digest.size()));
  log.logData("hashToVerify", toHex(digest.view()));

  SignatureCheck check =
      Rsa2::verifyHash(signature, digest.view(), RsaSignaturePadding::pkcs1(hash), *rsa, log);
  if (check == SignatureCheck::Unusable) {
    log.logInfo("Retry with PSS padding...");
    check = Rsa2::verifyHash(signature, digest.view(), RsaSignaturePadding::pss(hash), *rsa, log);
  }
  return check == SignatureCheck::Valid;
}

// A key given in advance asks no name server. The lookup answers the call's abort while it waits for one.
const _qvPublicKey* findKey(std::string_view selector, std::string_view domain, const DkimKeyTable& keys,
                            std::optional<_qvPublicKey>& fetched, DkimReport& report,
                            ProgressMonitor* monitor, LogBase& log) {
  // A copy: a callback of the verification may load keys, and so change the table.
  if (const _qvPublicKey* key = QuorvanDkim::checkPublicKeyHash(selector, domain, keys, log)) {
    fetched = *key;
    return &*fetched;
  }

  const std::string name = selector.empty() ? std::string{"_domainkey."}.append(domain)
                                            : std::string{selector}.append("._domainkey.").append(domain);
  const auto record = MimeParser::dnsTxtLookup(name, monitor, log);
  if (!record) {
    log.logError("Failed to DNS lookup public key.");
    log.logData("fullDomain", name);
    if (monitor && monitor->isAborted(log)) log.logError("Aborted by application.");
    return nullptr;
  }
  const std::string_view publicKey = tagValue(*record, "p").value_or("");
  log.logData("publicKey", publicKey);
  report.add("publicKey", publicKey);
  fetched = QuorvanDkim::keyFromRecord(*record, log);
  return fetched ? &*fetched : nullptr;
}

// The signature field goes in front of the message. The message is written once, after room for a field of
// the size that the settings and the key make likely, so that the field is put in front without moving the
// message; a field longer than the room moves it.
size_t roomForField(const DkimSigning& settings, const _qvPublicKey& key) {
  const size_t signatureBytes = (key.getBitLength() + 7) / 8;
  return 1024 + 2 * (signatureBytes + settings.canonName.size() + settings.domain.size() +
                     settings.selector.size() + settings.headers.size());
}

// The message with a CR LF added, after `room` bytes that `putInFront` fills or gives up.
DataBuffer messageWithRoom(std::string_view message, size_t room) {
  DataBuffer out;
  out.ensureBuffer(room + message.size() + kCrLf.size());
  out.appendCharN(0, room);
  out.appendStr(message);
  out.appendStr(kCrLf);
  return out;
}

void putInFront(DataBuffer& out, size_t room, std::string_view field) {
  if (field.size() > room) {
    out.removeHead(room);
    out.prepend(asBytes(field));
    return;
  }
  std::copy(field.begin(), field.end(), out.data() + room - field.size());
  out.removeHead(room - field.size());
}

}  // namespace

std::string canonHeaderField(std::string_view field, bool relaxed) {
  return relaxed ? MimeParser::canonRelaxedHeaderLine(field) : std::string{field};
}

std::string domainKeyField(std::string_view field, bool nofws) {
  std::string out{field};
  if (nofws) {
    removeAnyOf(out, " \t\r\n");
  } else {
    while (!out.empty() && (out.back() == '\r' || out.back() == '\n')) out.pop_back();
  }
  return out.append(kCrLf);
}

void DkimReport::add(std::string_view name, std::string_view value) {
  if (!m_members.empty()) m_members += ',';
  m_members.append("\"").append(jsonEscape(name)).append("\":\"").append(jsonEscape(value)).append("\"");
}

std::optional<HashId> QuorvanDkim::dkimHashNamed(std::string_view algorithm) {
  if (equalsIgnoreCase(algorithm, "rsa-sha256")) return HashId::Sha256;
  if (equalsIgnoreCase(algorithm, "rsa-sha1")) return HashId::Sha1;
  return std::nullopt;
}

std::optional<std::string> QuorvanDkim::computeBodyHash(std::string_view message, bool relaxed, HashId hash,
                                                        size_t bodyLength, LogBase& log) {
  LogContextExitor context{log, "computeBodyHash"};
  log.logInfo(hash == HashId::Sha1 ? "Using SHA-1 to compute body hash."
                                   : "Using SHA256 to compute body hash.");
  const auto body = bodyOf(message, log);
  if (!body) return std::nullopt;

  return ContentCoding::encodeBase64(hashDkimBody(*body, relaxed, hash, bodyLength).digest.view());
}

std::optional<Digest> QuorvanDkim::computeDkimMessageHash(std::string_view message, bool relaxed, HashId hash,
                                                          std::string_view headers,
                                                          std::string_view signatureField, LogBase& log) {
  LogContextExitor context{log, "computeDkimMessageHash"};
  std::string canonical;
  for (const std::string_view field :
       signedFields(FieldsByName{headerFields(message)}, ListedNames{headers}, log)) {
    log.logData("headerValue", field);
    canonical += canonHeaderField(field, relaxed);
  }

  std::string own = canonHeaderField(signatureField, relaxed);
  if (own.ends_with(kCrLf)) own.resize(own.size() - kCrLf.size());
  canonical += own;
  if (!canonical.ends_with("b=")) return log.fail("Canonicalized message is incorrect.");

  log.logData("canonHeader", canonical);
  return digestOf(hash, canonical);
}

std::optional<Digest> QuorvanDkim::computeDomainKeyMessageHash(std::string_view message, bool nofws,
                                                               HashId hash, std::string_view headers,
                                                               LogBase& log) {
  LogContextExitor context{log, "computeDomainKeyMessageHash"};
  const auto body = bodyOf(message, log);
  if (!body) return std::nullopt;

  std::string canonical;
  for (const std::string_view field :
       signedFields(FieldsByName{headerFields(message)}, ListedNames{headers}, log)) {
    log.logData("headerValue", field);
    canonical += domainKeyField(field, nofws);
  }
  canonical.append(kCrLf).append(domainKeyBody(*body, nofws));

  const Digest digest = digestOf(hash, canonical);
  log.logDataLong("hashSize", static_cast<int64_t>(digest.size()));
  log.logData("messageHash", toHex(digest.view()));
  return digest;
}

std::string QuorvanDkim::getDomainKeysHdrFieldOrder(std::string_view message, std::string_view requested,
                                                    LogBase& log) {
  const std::string wanted = toLowerAscii(withoutWhitespace(requested));
  const TextPieces wantedList = split(wanted, ':');
  const std::set<std::string_view, std::less<>> wantedNames{wantedList.begin(), wantedList.end()};

  // RFC 4870, section 3.3: the verifier requires every Sender and From of the message to be signed, so each
  // is listed, once for every instance, whatever the requested list says. A requested name is listed once
  // for every field of that name, so that none of them can be changed after signing, and so is a kind that a
  // message holds once at most when it holds it twice, as the verifier requires.
  std::vector<std::string> held;
  std::map<std::string, size_t, std::less<>> times;
  for (const std::string_view field : headerFields(message)) {
    if (!containsChar(firstLine(field), ':')) break;
    held.push_back(toLowerAscii(fieldName(field)));
    ++times[held.back()];
  }
  std::vector<std::string> seen;
  for (const std::string& name : held) {
    const bool isSender = name == "from" || name == "sender";
    const bool isWanted = wantedNames.contains(name);
    const bool heldTwice = isSingleField(name) && times.find(name)->second > 1;
    if (isSender || isWanted || heldTwice) seen.push_back(name);
  }
  std::string list;
  for (const std::string& name : seen) list.append(list.empty() ? "" : ":").append(name);
  log.logData("UnorderedHeaders", requested);
  log.logData("OrderedHeaders", list);
  return list;
}

std::optional<std::string> QuorvanDkim::signCanonicalized(ByteView digest, const _qvPublicKey& key,
                                                          HashId hash, LogBase& log) {
  LogContextExitor context{log, "signCanonicalized"};
  const rsa_key* rsa = key.getRsaKey();
  if (!rsa) return log.fail("Not an RSA key.");
  if (!key.isPrivateKey()) return log.fail("Not a private key.");

  const auto signature = Rsa2::padAndSignHash(digest, RsaSignaturePadding::pkcs1(hash), *rsa, log);
  if (!signature) return std::nullopt;
  return ContentCoding::encodeBase64(signature->view());
}

bool QuorvanDkim::dkimVerifyBytes(HashId hash, std::string_view canonical, ByteView signature,
                                  const _qvPublicKey& key, LogBase& log) {
  LogContextExitor context{log, "dkimVerifyBytes"};
  log.logDataLong("DataSize", static_cast<int64_t>(canonical.size()));
  return signatureMatches(hash, digestOf(hash, canonical), signature, key, log);
}

DkimKeyTable::key_type dkimKeyName(std::string_view selector, std::string_view domain) {
  return {toLowerAscii(trimmed(selector)), toLowerAscii(trimmed(domain))};
}

const _qvPublicKey* QuorvanDkim::checkPublicKeyHash(std::string_view selector, std::string_view domain,
                                                    const DkimKeyTable& keys, LogBase& log) {
  log.logInfo("Checking pre-loaded public keys...");
  const DkimKeyTable::key_type name = dkimKeyName(selector, domain);
  log.logData("hashKey", name.first + "." + name.second);
  const auto found = keys.find(name);
  if (found == keys.end()) {
    log.logInfo("Pre-loaded public key not found, DNS lookup will be used.");
    return nullptr;
  }
  log.logInfo("Using pre-loaded public key.  No DNS lookup necessary.");
  return &found->second;
}

std::optional<_qvPublicKey> QuorvanDkim::keyFromRecord(std::string_view record, LogBase& log) {
  const std::string encoded = withoutWhitespace(tagValue(record, "p").value_or(""));
  if (encoded.empty()) return log.fail("The key record has no public key.");

  _qvPublicKey key;
  if (!key.loadAnyDer(ContentCoding::decodeBase64(encoded).view(), log))
    return log.fail("Invalid public key");
  return key;
}

std::optional<std::pair<std::string, std::string>> QuorvanDkim::signatureKeyName(size_t index,
                                                                                 std::string_view message,
                                                                                 std::string_view fieldName) {
  const TextPieces signatures = fieldsNamed(headerFields(message), fieldName);
  if (index >= signatures.size()) return std::nullopt;
  const std::string_view tags = signatures[index].substr(signatures[index].find(':') + 1);
  return std::pair{std::string{tagValue(tags, "s").value_or("")},
                   std::string{tagValue(tags, "d").value_or("")}};
}

bool QuorvanDkim::verifyDkimSignedMime(size_t index, std::string_view message, DkimReport& report,
                                       const DkimKeyTable& keys, LogBase& log, ProgressMonitor* monitor) {
  LogContextExitor context{log, "verifyDkimSignedMime"};
  if (refuseBareLineEnd(message, log)) return false;
  const TextPieces fields = headerFields(message);
  if (refuseMalformedField(fields, log) || stopped(monitor, log)) return false;
  const TextPieces signatures = fieldsNamed(fields, "DKIM-Signature");
  if (index >= signatures.size()) return false;
  const std::string_view field = signatures[index];
  const std::string_view tags = field.substr(field.find(':') + 1);

  const std::string_view domain = tagValue(tags, "d").value_or("");
  if (domain.empty()) return log.fail("No domain found in DKIM-Signature header.");
  log.logData("domain", domain);
  report.add("domain", domain);
  const std::string_view selector = tagValue(tags, "s").value_or("");
  log.logData("selector", selector);
  report.add("selector", selector);

  std::optional<_qvPublicKey> fetched;
  const _qvPublicKey* key = findKey(selector, domain, keys, fetched, report, monitor, log);
  if (!key) return false;

  const auto canon = tagValue(tags, "c");
  log.logData("canonicalization", canon.value_or("default"));
  report.add("canonicalization", canon.value_or("default"));
  bool relaxedHeader = false;
  bool relaxedBody = false;
  if (canon) {
    const auto halves = separateAt(*canon, "/");
    relaxedHeader = !equalsIgnoreCase(trimmed(halves ? halves->before : *canon), "simple");
    relaxedBody = halves && !equalsIgnoreCase(trimmed(halves->after), "simple");
  }

  const std::string algorithm = toLowerAscii(tagValue(tags, "a").value_or("default"));
  log.logData("algorithm", algorithm);
  report.add("algorithm", algorithm);

  const auto signatureText = tagValue(tags, "b");
  if (!signatureText) return log.fail("No signature found in DKIM-Signature header.");
  const DataBuffer signature = ContentCoding::decodeBase64(withoutWhitespace(*signatureText));

  size_t bodyLength = 0;
  if (const auto length = tagValue(tags, "l")) {
    const auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), bodyLength);
    if (error != std::errc{} || end != length->data() + length->size()) {
      return log.fail("The l= tag is not a number.");
    }
    log.logDataLong("bodyLengthCount", static_cast<int64_t>(bodyLength));
  }

  const auto headers = tagValue(tags, "h");
  if (!headers) return log.fail("Missing DKIM-Signature 'h' sub-header.");
  report.add("signedHeaders", *headers);
  // RFC 6376, section 5.4: From must always be signed.
  const ListedNames listed{*headers};
  if (!listed.contains("from")) return log.fail("The signature does not cover the From field.");
  const FieldsByName byName{fields};
  if (refuseUncovered(byName, listed, log)) return false;

  HashId hash;
  if (algorithm.ends_with("-sha1")) {
    hash = HashId::Sha1;
  } else if (algorithm.ends_with("-sha256")) {
    hash = HashId::Sha256;
  } else {
    return log.fail("Unrecognized hash algorithm");
  }

  std::string canonical;
  for (const std::string_view signedField : signedFields(byName, listed, log)) {
    log.logData("headerValue", signedField);
    canonical += canonHeaderField(signedField, relaxedHeader);
  }
  if (stopped(monitor, log)) return false;
  // RFC 6376, section 3.7: the b= value goes with all the white space around it.
  std::string own = canonHeaderField(field, relaxedHeader);
  if (own.ends_with(kCrLf)) own.resize(own.size() - kCrLf.size());
  if (const auto value = findSignatureValue(own)) own.erase(value->first, value->second - value->first);
  canonical += own;

  const auto body = bodyOf(message, log);
  if (!body) return false;
  const auto bodyHash = hashDkimBody(*body, relaxedBody, hash, bodyLength, monitor, log);
  if (!bodyHash) return false;
  if (bodyLength > bodyHash->size) {
    return log.fail("The l= tag counts more bytes than the body has.", "bodySize",
                    static_cast<int64_t>(bodyHash->size));
  }
  const std::string computed = ContentCoding::encodeBase64(bodyHash->digest.view());
  log.logData("computedBodyHash", computed);
  const bool bodyMatches = computed == withoutWhitespace(tagValue(tags, "bh").value_or(""));
  if (!bodyMatches) log.logError("The body hash does not match.");

  log.logInfo("Verifying canonicalized message...");
  const auto digest = digestOf(hash, canonical, monitor, log);
  if (!digest) return false;
  const bool verified = signatureMatches(hash, *digest, signature.view(), *key, log) && bodyMatches;
  report.setVerified(verified);
  return verified;
}

bool QuorvanDkim::verifyDomainKeySignedMime(size_t index, std::string_view message, DkimReport& report,
                                            const DkimKeyTable& keys, LogBase& log,
                                            ProgressMonitor* monitor) {
  LogContextExitor context{log, "verifyDomainKeySignedMime"};
  if (refuseBareLineEnd(message, log)) return false;
  const TextPieces fields = headerFields(message);
  if (refuseMalformedField(fields, log) || stopped(monitor, log)) return false;
  const TextPieces signatures = fieldsNamed(fields, "DomainKey-Signature");
  if (index >= signatures.size()) return false;
  const std::string_view tags = signatures[index].substr(signatures[index].find(':') + 1);

  const std::string_view domain = tagValue(tags, "d").value_or("");
  if (domain.empty()) return log.fail("No domain found in DomainKey-Signature header.");
  log.logData("domain", domain);
  report.add("domain", domain);
  const std::string_view selector = tagValue(tags, "s").value_or("");
  log.logData("selector", selector);
  report.add("selector", selector);

  std::optional<_qvPublicKey> fetched;
  const _qvPublicKey* key = findKey(selector, domain, keys, fetched, report, monitor, log);
  if (!key) return false;

  const auto canon = tagValue(tags, "c");
  log.logData("canonicalization", canon.value_or("default"));
  report.add("canonicalization", canon.value_or("default"));
  const bool nofws = canon && !equalsIgnoreCase(*canon, "simple");

  const std::string algorithm = toLowerAscii(tagValue(tags, "a").value_or("default"));
  log.logData("algorithm", algorithm);
  report.add("algorithm", algorithm);

  const auto signatureText = tagValue(tags, "b");
  if (!signatureText) return log.fail("No signature found in DomainKey-Signature header.");
  const std::string signatureBase64 = withoutWhitespace(*signatureText);
  log.logData("signature", signatureBase64);

  const FieldsByName byName{fields};
  const auto listedTag = tagValue(tags, "h");
  std::string joined;
  std::vector<std::string_view> covered;
  if (!listedTag) {
    // RFC 4870, section 3.3: without h=, every field below the signature is signed, in the order they stand.
    const auto own = std::ranges::find_if(
        fields, [&](std::string_view field) { return field.data() == signatures[index].data(); });
    covered.assign(std::next(own), fields.end());
    TextPieces names;
    for (const std::string_view field : covered) names.push_back(trimmed(getBefore(field, ":")));
    joined = join(names, ":");
    log.logData("AllHeaderFields", joined);
  }
  const std::string_view headers = listedTag ? *listedTag : joined;
  const ListedNames listed{headers};
  if (listedTag) covered = signedFields(byName, listed, log);
  log.logData("signedHeaders", headers);
  report.add("signedHeaders", headers);
  if (refuseUncovered(byName, listed, log)) return false;
  if (refuseUnsignedSender(fields, covered, log)) return false;
  if (refuseForeignSender(fields, domain, log) || stopped(monitor, log)) return false;

  const auto body = bodyOf(message, log);
  if (!body) return false;
  std::string canonical;
  for (const std::string_view field : covered) {
    log.logData("headerValue", field);
    canonical += domainKeyField(field, nofws);
  }
  canonical.append(kCrLf).append(domainKeyBody(*body, nofws));

  const HashId hash = algorithm.ends_with("-sha256") ? HashId::Sha256 : HashId::Sha1;
  const DataBuffer signature = ContentCoding::decodeBase64(signatureBase64);
  const auto digest = digestOf(hash, canonical, monitor, log);
  if (!digest) return false;
  const bool verified = signatureMatches(hash, *digest, signature.view(), *key, log);
  report.setVerified(verified);
  return verified;
}

std::string QuorvanDkim::foldSignature(std::string_view base64) {
  std::string folded{base64.substr(0, 68)};
  for (base64.remove_prefix(std::min<size_t>(68, base64.size())); !base64.empty();) {
    const std::string_view piece = base64.substr(0, 70);
    folded.append("\r\n ").append(piece);
    base64.remove_prefix(piece.size());
  }
  return folded;
}

std::optional<DataBuffer> QuorvanDkim::addDkimSig(std::string_view original, const DkimSigning& settings,
                                                  const _qvPublicKey& key, LogBase& log) {
  LogContextExitor context{log, "addDkimSig"};
  const size_t room = roomForField(settings, key);
  DataBuffer out = messageWithRoom(original, room);
  const std::string_view message = out.text().substr(room);
  log.logData("hashAlgorithm", hashLabel(settings.hash));
  log.logData("canonicalization", settings.canonName);
  log.logData("domain", settings.domain);
  log.logData("headers", settings.headers);
  log.logData("selector", settings.selector);
  log.logDataLong("maxBodyLen", static_cast<int64_t>(settings.bodyLength));
  if (settings.domain.empty()) {
    log.logInfo(
        "Warning: The DkimDomain is empty.  Make sure to set the DkimDomain property (not the "
        "DomainKeyDomain "
        "property)");
  }

  if (refuseUnsignableHeader(message, log)) return std::nullopt;
  const auto body = bodyOf(message, log);
  if (!body) return log.fail("Failed to compute body hash.");
  log.logInfo(settings.hash == HashId::Sha1 ? "Using SHA-1 to compute body hash."
                                            : "Using SHA256 to compute body hash.");
  const BodyHash hashed = hashDkimBody(*body, settings.relaxed, settings.hash, settings.bodyLength);
  // l= counts no more than the body has.
  const size_t bodyLength = std::min(settings.bodyLength, hashed.size);
  const std::string bodyHash = ContentCoding::encodeBase64(hashed.digest.view());
  // RFC 6376, section 5.4: From is always signed, and RFC 5322 gives every message one.
  if (fieldsNamed(headerFields(message), "from").empty()) {
    log.logError("The message has no From field, which every signature must cover.");
    return std::nullopt;
  }
  const std::string headers = listCoveringSingleFields(FieldsByName{headerFields(message)}, settings.headers);

  std::string field = "DKIM-Signature: v=1; a=rsa-";
  field.append(hashLabel(settings.hash)).append("; c=").append(settings.canonName).append("/");
  field.append(settings.canonName).append("; q=dns/txt;\r\n d=").append(settings.domain);
  field.append("; s=").append(settings.selector).append(";\r\n h=").append(headers).append(";\r\n");
  if (bodyLength != 0) field.append(" l=").append(std::to_string(bodyLength)).append(";");
  field.append(" bh=").append(bodyHash).append(";\r\n b=");
  log.logData("dkimHeader", field);

  const auto digest = computeDkimMessageHash(message, settings.relaxed, settings.hash, headers, field, log);
  if (!digest) return std::nullopt;
  const auto signature = signCanonicalized(digest->view(), key, settings.hash, log);
  if (!signature) return std::nullopt;
  field.append(foldSignature(*signature)).append(kCrLf);
  log.logData("signature", *signature);

  putInFront(out, room, field);
  return out;
}

std::optional<DataBuffer> QuorvanDkim::addDomainKeySig(std::string_view original, const DkimSigning& settings,
                                                       const _qvPublicKey& key, LogBase& log) {
  LogContextExitor context{log, "addDomainKeySig"};
  const size_t room = roomForField(settings, key);
  DataBuffer out = messageWithRoom(original, room);
  const std::string_view message = out.text().substr(room);
  log.logData("hashAlgorithm", hashLabel(settings.hash));
  log.logData("canonicalization", settings.canonName);
  log.logData("domain", settings.domain);
  log.logData("headers", settings.headers);
  log.logData("selector", settings.selector);
  if (settings.domain.empty()) {
    log.logInfo(
        "Warning: The DomainKeyDomain is empty.  Make sure to set the DomainKeyDomain property (not the "
        "DkimDomain property)");
  }

  if (refuseUnsignableHeader(message, log)) return std::nullopt;
  // RFC 4870, section 3.3: the signature speaks for the sending address, and the verifier refuses one
  // without it.
  const TextPieces held = headerFields(message);
  if (fieldsNamed(held, "sender").empty() && fieldsNamed(held, "from").empty()) {
    log.logError("The message has no Sender or From field, so it names no sending address.");
    return std::nullopt;
  }
  const std::string ordered = getDomainKeysHdrFieldOrder(message, settings.headers, log);
  std::string field = "DomainKey-Signature: q=dns; a=rsa-";
  field.append(hashLabel(settings.hash)).append("; c=").append(settings.canonName).append(";\r\n d=");
  field.append(settings.domain).append("; s=").append(settings.selector).append(";\r\n h=").append(ordered);
  field.append(";\r\n b=");
  log.logData("domainKeyHeader", field);

  const auto digest = computeDomainKeyMessageHash(message, settings.relaxed, settings.hash, ordered, log);
  if (!digest) return std::nullopt;
  const auto signature = signCanonicalized(digest->view(), key, settings.hash, log);
  if (!signature) return std::nullopt;
  field.append(foldSignature(*signature)).append(kCrLf);
  log.logData("signature", *signature);

  putInFront(out, room, field);
  return out;
}

std::string QuorvanDkim::verifiedForm(std::string_view message) {
  std::string text;
  text.reserve(message.size() + message.size() / 32 + kCrLf.size());
  for (size_t at = 0; at < message.size();) {
    const size_t lf = message.find('\n', at);
    if (lf == message.npos) {
      text.append(message.substr(at));
      break;
    }
    text.append(message.substr(at, lf - at));
    text.append(lf > 0 && message[lf - 1] == '\r' ? "\n" : "\r\n");
    at = lf + 1;
  }
  return text.append(kCrLf);
}

size_t QuorvanDkim::countSignatures(std::string_view message, std::string_view fieldName) {
  return fieldsNamed(headerFields(message), fieldName).size();
}

}  // namespace quorvan
