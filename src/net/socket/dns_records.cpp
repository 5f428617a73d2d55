#include "net/socket/dns_records.h"

#include <algorithm>
#include <future>
#include <thread>

#include "core/byte_reader.h"
#include "core/log_base.h"
#include "core/string_ops.h"
#include "net/socket/sliced_wait.h"
#include "net/socket/socket_params.h"
#include "platform/resolver.h"

namespace quorvan {
namespace {

using platform::DnsStatus;
using platform::DnsType;

constexpr size_t maxNameSize = 255;
constexpr size_t maxLabelSize = 63;
constexpr uint8_t pointerBits = 0xC0;
constexpr int maxPointers = 64;

// A name may end in a pointer to the rest of it elsewhere in the message (section 4.1.4).
std::string readName(ByteReader& in, ByteView message) {
  std::string name;
  ByteReader elsewhere;
  ByteReader* labels = &in;

  for (int pointers = 0; labels->ok() && pointers <= maxPointers && name.size() <= maxNameSize;) {
    const uint8_t length = labels->u8();
    if (length == 0 && labels->ok()) return name;

    if (length >= pointerBits) {
      const size_t offset = (length - pointerBits) << 8 | labels->u8();
      if (!labels->ok()) break;

      elsewhere = ByteReader::at(message, offset);
      labels = &elsewhere;
      ++pointers;
    } else if (length <= maxLabelSize) {
      name.append(name.empty() ? "" : ".").append(labels->text(length));
    } else {
      break;
    }
  }
  in.fail();
  return {};
}

void readRecord(ByteReader& in, ByteView message, DnsRecords& records) {
  readName(in, message);
  const DnsType type{in.u16()};
  in.skip(2 + 4);  // class and time to live
  ByteReader data{in.prefixed16()};

  if (type == DnsType::Mx) records.mx.push_back({data.u16(), readName(data, message)});
  while (type == DnsType::Txt && !data.atEnd()) records.text += asText(data.prefixed8());
  if (!data.ok()) in.fail();
}

// The codes that scripts know from Windows.
uint32_t errorCodeOf(DnsStatus status) {
  if (status == DnsStatus::NoRecords) return 9501;
  return status == DnsStatus::NoSuchName ? 9003 : 9002;
}

// The system's resolver cannot be cancelled, so the query runs on a thread that owns what it works on and
// may outlive the caller, who waits for it in slices: a name server that never answers keeps the caller no
// longer than it chooses to wait.
std::optional<platform::DnsReply> awaitReply(std::string_view domain, DnsType type, SocketParams& sp,
                                             LogBase& log) {
  std::packaged_task lookup{[name = std::string{domain}, type] { return platform::queryDns(name, type); }};
  std::future<platform::DnsReply> answer = lookup.get_future();
  try {
    std::thread{std::move(lookup)}.detach();
  } catch (const std::system_error&) {
    return log.fail("Failed to start background thread for the DNS query.");
  }

  // The resolver gives up by its own time-out; the wait ends with it.
  SlicedWait wait{0, sp};
  while (answer.wait_for(std::chrono::milliseconds{wait.nextSliceMs()}) != std::future_status::ready) {
    if (wait.mayGoOn(log)) continue;
    return log.fail(sp.aborted ? "DNS lookup aborted by application callback" : "Timeout in DNS query.");
  }
  return answer.get();
}

std::optional<DnsRecords> query(std::string_view domain, DnsType type, std::string_view failure,
                                SocketParams& sp, LogBase& log) {
  const auto answered = awaitReply(domain, type, sp, log);
  if (!answered) return std::nullopt;
  const platform::DnsReply& reply = *answered;
  if (reply.status == DnsStatus::Answered) return parseDnsAnswer(reply.message, log);

  log.logError(failure);
  log.logData("domain", domain);
  log.logDataHex32("dnsQueryError", errorCodeOf(reply.status));
  if (reply.status == DnsStatus::NoRecords) log.logError("No records found for DNS query.");
  return std::nullopt;
}

// An address may have a name in front of it, or a comment behind.
std::string_view domainOf(std::string_view emailOrDomain) {
  const std::string_view domain = trimmed(getAfterFinal(emailOrDomain, "@"));
  return domain.substr(0, domain.find_first_of("> \t("));
}

}  // namespace

std::optional<DnsRecords> parseDnsAnswer(ByteView message, LogBase& log) {
  ByteReader in{message};
  in.skip(2 + 2);  // identifier and flags
  const size_t questions = in.u16();
  const size_t answers = in.u16();
  in.skip(2 + 2);  // the sizes of the other sections

  for (size_t i = 0; i < questions && in.ok(); ++i) {
    readName(in, message);
    in.skip(2 + 2);  // type and class
  }

  DnsRecords records;
  for (size_t i = 0; i < answers && in.ok(); ++i) readRecord(in, message, records);
  if (!in.ok()) return log.fail("The DNS answer is malformed.");
  return records;
}

std::optional<std::string> getDnsText(std::string_view domain, SocketParams& sp, LogBase& log) {
  const LogContextExitor context{log, "domainKeyDnsLookup"};
  log.logData("domain", domain);

  const auto records = query(domain, DnsType::Txt, "Failed to lookup DKIM record", sp, log);
  if (!records || records->text.empty()) return std::nullopt;

  log.logData("DnsText", trimmed(records->text));
  return records->text;
}

std::optional<std::vector<MxRecord>> getAllMxHosts(std::string_view emailOrDomain, LogBase& log) {
  const std::string_view domain = domainOf(emailOrDomain);
  if (domain.empty())
    return log.fail("Invalid email address, cannot parse domain.", "emailOrDomain", emailOrDomain);

  SocketParams sp;
  auto records = query(domain, DnsType::Mx, "Failed to lookup MX record", sp, log);
  if (!records) return std::nullopt;

  // RFC 7505: an exchange of "." (the root) says that the domain accepts no mail. It names no host.
  if (std::erase_if(records->mx, [](const MxRecord& record) { return record.exchange.empty(); }) != 0)
    log.logInfo("The domain accepts no mail (null MX).");
  std::ranges::stable_sort(records->mx, {}, &MxRecord::preference);
  return std::move(records->mx);
}

std::optional<std::string> getBestMxHost(std::string_view emailOrDomain, LogBase& log) {
  const auto hosts = getAllMxHosts(emailOrDomain, log);
  if (!hosts) return std::nullopt;
  return hosts->empty() ? "" : hosts->front().exchange;
}

}  // namespace quorvan
