// The token endpoints that differ from RFC 6749, known by the host of the endpoint's URL.
#pragma once

#include <string_view>

namespace quorvan {

enum class OAuth2Provider { Google, Wix, Wish, Fitbit, Intuit, GoTo, Ebay, Datev, Dropbox, Xero };

bool isOAuth2Provider(std::string_view url, OAuth2Provider provider);

}  // namespace quorvan
