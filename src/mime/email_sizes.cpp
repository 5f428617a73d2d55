// Sizes, generated file names and the S/MIME state of an e-mail.
#include <atomic>
#include <cstdio>

#include "core/hex.h"
#include "core/numbers.h"
#include "core/string_ops.h"
#include "crypto/random/quorvan_rand.h"
#include "mime/email2.h"
#include "platform/clock.h"

namespace quorvan {
namespace {

std::atomic<unsigned> filenameCounter = 0;

}  // namespace

// The counter and the random bytes keep names apart within one millisecond, so no wait is needed.
std::string Email2::generateFilenameForTime(const QuorvanSysTime& time) {
  const unsigned counter = filenameCounter.fetch_add(1) % 1000;
  const auto tick = static_cast<unsigned>(platform::monotonicMs() & 0xFFFFFF);
  uint8_t random[4] = {};
  (void)QuorvanRand::randomBytes(random);
  char name[64];
  std::snprintf(name, sizeof name, "e_%04d%02d%02d_%02d%02d%02d_%06x%03x", time.year, time.month, time.day,
                time.hour, time.minute, time.second, tick, counter);
  return std::string{name} + toHex(random) + ".eml";
}

std::string Email2::generateFilename() const {
  return generateFilenameForTime(date());
}

uint32_t Email2::getSize() const {
  if (const auto headerOnly = m_header.getMimeFieldUtf8("QVZ-HeaderOnly");
      headerOnly && !headerOnly->empty()) {
    return parseNumber<uint32_t>(trimmed(m_header.getMimeFieldUtf8("QVZ-Size").value_or(""))).value_or(0);
  }
  auto body = static_cast<uint32_t>(m_body.size());
  if (equalsIgnoreCase(m_transferEncoding, "base64")) {
    const uint32_t encoded = (4 * body + 8) / 3;
    body = encoded + 3 + 2 * encoded / 76;
  }
  uint32_t header = 0;
  for (const MimeField& field : m_header.fields())
    header += static_cast<uint32_t>(field.name().size() + field.value().size() + 4);
  uint32_t size = header + 4 + body;
  const auto boundary = static_cast<uint32_t>(m_contentType.m_boundary.size());
  for (const auto& part : m_parts) size += boundary + 4 + part->getSize();
  if (!m_parts.empty()) size += boundary + 6;
  return size;
}

// Each part's figure gets both adjustments; the caller only scales its progress by it.
uint32_t Email2::estimateSendSize() const {
  if (!m_common) return 0;
  uint32_t size = static_cast<uint32_t>(m_body.size()) + 60 * static_cast<uint32_t>(m_header.getNumFields());
  for (const auto& part : m_parts) size += part->estimateSendSize();
  if (m_common->m_sendSigned) size += 2000;
  if (m_common->m_sendEncrypted) size = size * 100 / 80;
  return size;
}

bool Email2::getReceivedSigned() const {
  if (!m_common) return false;
  return m_common->m_numSigned >= 1 || containsSubstringNoCase(contentType(), "pkcs7-signature") ||
         contentType() == "application/pkcs7";
}

bool Email2::getReceivedEncrypted() const {
  if (!m_common) return false;
  return m_common->m_numEncrypted > 0 || containsSubstringNoCase(contentType(), "pkcs7-mime");
}

// The messages of a digest are its parts that carry one: a part without a type among them, which a digest
// takes as message/rfc822 (RFC 2046, section 5.1.5), and message/global.
size_t Email2::getNumDigests() const {
  if (!isDigest()) return 0;
  return static_cast<size_t>(
      std::ranges::count_if(m_parts, [](const auto& p) { return p->carriesMessage(true); }));
}

std::unique_ptr<Email2> Email2::getDigest(size_t index, LogBase& log) const {
  if (index > 10'000 || !isDigest()) return nullptr;
  size_t seen = 0;
  for (const auto& part : m_parts) {
    if (!part->carriesMessage(true)) continue;
    if (seen++ == index)
      return createFromMimeText(makeRef<_qvEmailCommon>(), part->m_body.text(), false, log);
  }
  return nullptr;
}

}  // namespace quorvan
