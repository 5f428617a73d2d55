// Whatever is read as a date must exist, and come back the same from the texts that are written of it.
#include <cstdlib>

#include "core/log_base.h"
#include "files/time/date_parser.h"

using namespace quorvan;
using namespace _qvDateParser;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = asText({data, size});
  LogNull log;

  for (const auto& time : {parseAnyDate(text), parseRfc822Date(text, log), parseIso8601(text)}) {
    if (!time) continue;
    if (!time->isValid()) std::abort();
    if (time->year < 1900 || time->year > 9999) continue;

    for (const std::string& written : {generateDateRFC822(*time), generateIso8601Gmt(*time)}) {
      const auto again = parseAnyDate(written);
      if (!again || again->toUnixTime64() != time->toUnixTime64()) std::abort();
    }
  }
  return 0;
}
