// The values of the Authorization field.
#pragma once

#include "net/http/http_call.h"

namespace quorvan {

struct HttpControl;

// What a request carries without having been challenged, unless the hop has an answer ready. Empty for
// nothing. `form` is a body of percent-encoded parameters, which OAuth signs.
std::optional<std::string> chooseAuthorization(const HttpHop& hop, std::string_view target,
                                               std::string_view form, const HttpControl& control,
                                               ProgressMonitor* monitor, LogBase& log);

// The answer to the challenge of a 401, if one can and may be given.
std::optional<std::string> computeAuthorization(const HttpHop& hop, std::string_view target,
                                                const HttpFields& responseFields, const HttpControl& control,
                                                ProgressMonitor* monitor, LogBase& log);

}  // namespace quorvan
