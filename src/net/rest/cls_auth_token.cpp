#include "net/rest/cls_auth_token.h"

#include "core/numbers.h"
#include "core/string_ops.h"
#include "core/utf8.h"
#include "docmodel/json/cls_json_object.h"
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
    log.logData("restLog", rest->get_LastErrorText());
    return log.fail(errors.notSent);
  }
  const int status = rest->ReadResponseHeader(events);
  log.logDataLong("responseCode", status);
  // As bytes: the JSON parser refuses what is not UTF-8, and its log says where.
  const auto body = status < 0 ? std::nullopt : rest->ReadRespBodyBinary(events);
  if (!body) {
    log.logData("restLog", rest->get_LastErrorText());
    return log.fail(errors.notRead);
  }
  if (status != 200) {
    if (verbose && isValidUtf8(body->text())) log.logData("responseBody", body->text());
    return log.fail("non-success response status code.");
  }

  auto json = makeRef<ClsJsonObject>();
  TokenAnswer answer;
  if (json->loadJsonDb(DataBuffer{body->view()}, log))
    answer.accessToken = json->StringOf("access_token").value_or("");
  if (answer.accessToken.empty()) return log.fail("access_token not found.");
  if (const auto expires = json->StringOf("expires_in"))
    answer.expiresIn = parseNumber<int64_t>(trimmed(*expires));
  return answer;
}

}  // namespace quorvan
