// The input is tried as each NTLM message and as the challenge of every other login. No answer may hold a
// line break.
#include <cstdlib>

#include "auth/http_digest.h"
#include "auth/ntlm_engine.h"
#include "auth/ntlm_xml.h"
#include "auth/one_time_password.h"
#include "auth/sasl.h"
#include "core/ascii.h"
#include "core/log_base.h"
#include "core/numbers.h"

using namespace quorvan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView input{data, size};
  const std::string_view text = asText(input);
  LogNull log;

  // The three decoders get the same bytes, and only a message that decodes is written as XML.
  if (const auto message = ntlm::decodeType1(input, log)) ntlm::toXml(*message);
  if (const auto message = ntlm::decodeType2(input, log)) ntlm::toXml(*message);
  if (const auto message = ntlm::decodeType3(input, codepage::kOem, log)) ntlm::toXml(*message);

  for (const int version : {1, 2}) {
    NtlmEngine engine;
    engine.version = version;
    const auto answer = engine.genType3(input, log);
    // An answer the engine made must load again. Without one, the raw input is loaded as a type 3
    // message instead, and there a refusal is allowed.
    if (!engine.loadType3(answer ? answer->view() : input, log) && answer) std::abort();
  }

  // The input serves as the challenge for each login; for the one-time password it also gives the
  // number, read from its decimal text.
  for (const auto& answer : {calcDigestAuthHeader({"ann", "secret", "GET", "/"}, text, log),
                             digestMd5_calc({"ann", "secret", "imap", "host"}, text, log),
                             computeOtp("secret", text, parseDecimalInt(text), text, log)}) {
    // A login may refuse the challenge, so a missing answer is passed over.
    if (answer && containsAnyOf(*answer, lineBreakChars)) std::abort();
  }
  return 0;
}
