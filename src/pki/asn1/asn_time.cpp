#include "pki/asn1/asn_time.h"

#include "core/ascii.h"
#include "core/byte_reader.h"
#include "core/numbers.h"
#include "files/time/calendar.h"
#include "files/time/sys_time.h"

namespace quorvan {
namespace {

int readField(ByteReader& in, size_t digits = 2) {
  const std::optional<uint16_t> value = parseNumber<uint16_t>(in.text(digits));
  if (!value) in.fail();
  return value.value_or(0);
}

int readYear(ByteReader& in, AsnTag tag) {
  if (tag == Tag::GeneralizedTime) return readField(in, 4);

  const int year = 1900 + readField(in);
  return year < firstUtcTimeYear ? year + 100 : year;
}

int readSeconds(ByteReader& in) {
  if (!isDigit(in.peek())) return 0;

  const int seconds = readField(in);
  if (in.skipIf(asBytes(".")) || in.skipIf(asBytes(","))) {
    in.skip(leadingRun(asText(in.peekRest()), isDigit).size());
  }
  return seconds;
}

// Seconds east of Greenwich. A time without a zone is taken as UTC.
int64_t readZoneOffset(ByteReader& in) {
  if (in.atEnd() || in.skipIf(asBytes("Z"))) return 0;

  const uint8_t sign = in.u8();
  const int hours = readField(in);
  const int minutes = readField(in);
  if ((sign != '+' && sign != '-') || hours > 23 || minutes > 59) in.fail();

  const int64_t offset = hours * calendar::secondsPerHour + minutes * calendar::secondsPerMinute;
  return sign == '-' ? -offset : offset;
}

}  // namespace

std::optional<int64_t> parseAsnTime(AsnTag tag, std::string_view text) {
  ByteReader in{asBytes(text)};
  const QuorvanSysTime time{.year = readYear(in, tag),
                            .month = readField(in),
                            .day = readField(in),
                            .hour = readField(in),
                            .minute = readField(in),
                            .second = readSeconds(in)};
  const int64_t offset = readZoneOffset(in);

  if (!in.done() || !time.isValid()) return std::nullopt;
  return time.toUnixTime64() - offset;
}

}  // namespace quorvan
