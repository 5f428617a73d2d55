// The values of the Authorization field.
#pragma once

#include "auth/sspi.h"
#include "net/http/http_call.h"

namespace quorvan {

struct HttpControl;

// What a request carries without having been challenged, unless the hop has an answer ready. Empty for
// nothing. `form` is a body of percent-encoded parameters, which OAuth signs.
std::optional<std::string> chooseAuthorization(const HttpHop& hop, std::string_view target,
                                               std::string_view form, const HttpControl& control,
                                               ProgressMonitor* monitor, LogBase& log);

// The name of the first login setting for this hop that holds CR, LF or NUL, which a field would end at or a
// secret be cut at; null when there is none.
const char* loginSettingWithLineBreak(const HttpHop& hop, const HttpControl& control, LogBase& log);

// Answers the challenges of one server: once, or for as many legs as the scheme has.
class ChallengeResponder {
public:
  // Puts the answer to a 401 into the hop, if one can and may be given.
  [[nodiscard]] bool computeAuthorization(HttpHop& hop, std::string_view target,
                                          const HttpFields& responseFields, const HttpControl& control,
                                          ProgressMonitor* monitor, LogBase& log);

private:
  std::optional<std::string> nextToken(std::string_view scheme, std::string_view challenge,
                                       const HttpHop& hop, const Credentials& user, LogBase& log);

  QuorvanSSPI m_sspi;
  bool m_isNegotiating = false;
  bool m_isDone = false;
};

}  // namespace quorvan
