// The classification of received messages, and the patterns it matches subjects with.

#include "core/log_base.h"
#include "mail/smtppop/bounce_check.h"
#include "mime/email2.h"

using namespace quorvan;

// Sends one input down two separate ways: as a message whose bounce check runs only if an email
// comes of it, and, cut at its first newline, as the two arguments of a wildcard match.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = asText({data, size});
  LogNull log;
  if (const auto email = Email2::createFromMimeText(makeRef<_qvEmailCommon>(), input, true, log)) {
    std::string address, text;
    BounceCheck check{*email, log};
    (void)check.checkEmail(address, text);
  }
  // For "ab\ncd" the split is 2, and the match gets "cd" and then "ab".
  const size_t split = input.find('\n');
  if (split != input.npos) (void)BounceCheck::wildcardMatch(input.substr(split + 1), input.substr(0, split));
  return 0;
}
