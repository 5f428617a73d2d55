/*
 * Carries out one token request over a connection that the caller supplies. `requestToken` makes a
 * `ClsRest` for the single exchange, posts the parameters as a form, and turns a 200 answer with
 * an `access_token` into a `TokenAnswer`; anything else is logged and gives an empty result.
 * `currentUnixTime` gives callers the clock, in seconds.
 */
#include "net/rest/cls_auth_token.h"

#include "core/numbers.h"
#include "core/string_ops.h"
#include "core/utf8.h"
#include "docmodel/json/json_parser.h"
#include "files/time/sys_time.h"
#include "net/connection/cls_socket.h"
#include "net/rest/cls_rest.h"

namespace quorvan {

int64_t currentUnixTime() {
  return QuorvanSysTime::getCurrentGmt().toUnixTime64();
}

std::optional<TokenAnswer> requestToken(ClsSocket& connection, std::string_view host, std::string_view path,
                                        const std::vector<StringPair>& params, bool verbose,
                                        ProgressEvent* events, LogBase& log,
                                        const TokenRequestErrors& errors) {
  auto rest = makeRef<ClsRest>();
  rest->put_VerboseLogging(verbose);
  if (!rest->UseConnection(connection, false)) return log.fail("Unable to use the connection.");
  for (const auto& [name, value] : params) rest->AddQueryParam(name, value);
  rest->put_Host(host);
  if (!rest->SendReqFormUrlEncoded("POST", path, events)) {
    // The `ClsRest` object keeps a log of its own, so its text is copied into the caller's log
    // before the object goes away.
    log.logData("restLog", rest->get_LastErrorText());
    return log.fail(errors.notSent);
  }
  const int status = rest->ReadResponseHeader(events);
  log.logDataLong("responseCode", status);
  // As bytes: the parser of answers refuses what is not UTF-8 and unescaped control characters, and its log
  // says where.
  const auto body = status < 0 ? std::nullopt : rest->ReadRespBodyBinary(events);
  if (!body) {
    log.logData("restLog", rest->get_LastErrorText());
    return log.fail(errors.notRead);
  }
  // Only 200 counts as success, so another 2xx status fails too. The body is logged only in
  // verbose mode and only if it is UTF-8.
  if (status != 200) {
    if (verbose && isUtf8Text(body->text())) log.logData("responseBody", body->text());
    return log.fail("non-success response status code.");
  }

  const std::optional<JsonValue> json = parseJsonAnswer(body->text(), log);
  const JsonObject* members = json ? json->asObject() : nullptr;
  TokenAnswer answer;
  // An answer that is not JSON, or not an object, leaves the token empty and so ends in the same
  // failure as a missing member.
  if (members) answer.accessToken = members->textOf("access_token").value_or("");
  if (answer.accessToken.empty()) return log.fail("access_token not found.");
  // Optional: without `expires_in` the token is still returned, with no lifetime.
  if (const auto expires = members->textOf("expires_in"))
    answer.expiresIn = parseNumber<int64_t>(trimmed(*expires));
  return answer;
}

}  // namespace quorvan
