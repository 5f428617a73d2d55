#pragma once

#include <optional>
#include <string_view>

#include "pki/asn1/asn_tag.h"

namespace quorvan {

// A UTCTime has two digits for the year, which stand for the hundred years from this one on (RFC 5280).
inline constexpr int firstUtcTimeYear = 1950;

// The text of a UTCTime or a GeneralizedTime in seconds since 1970. The forms of BER are taken too: without
// seconds, with a fraction (which is dropped) or with an offset.
std::optional<int64_t> parseAsnTime(AsnTag tag, std::string_view text);

}  // namespace quorvan
