#include "auth/ntlm_login.h"

#include "platform/host.h"
#include "runtime/settings.h"
#include "text/codecs/content_coding.h"

namespace quorvan {

std::optional<NtlmEngine> makeNtlmClient(const Credentials& credentials, LogBase& log) {
  NtlmEngine client;
  client.version = QvSettings::defaultNtlmVersion == 1 ? 1 : 2;
  client.domain = credentials.domain;
  client.userName = credentials.userName;
  client.workstation = platform::getComputerName();
  if (!client.password.setSecString(credentials.password, log)) return std::nullopt;
  return client;
}

std::optional<std::string> ntlmLoginMessage(const Credentials& credentials, std::string_view type2,
                                            LogBase& log) {
  std::optional<NtlmEngine> client = makeNtlmClient(credentials, log);
  if (!client) return std::nullopt;

  const std::optional<DataBuffer> message =
      type2.empty() ? client->genType1(log) : client->genType3(ContentCoding::decodeBase64(type2), log);
  if (!message) return std::nullopt;
  return ContentCoding::encodeBase64(*message);
}

}  // namespace quorvan
