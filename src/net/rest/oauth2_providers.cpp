/*
 * Tells whether a URL belongs to a known OAuth 2.0 provider by comparing its host with a table of
 * domains.
 */
#include "net/rest/oauth2_providers.h"

#include "core/ascii.h"
#include "core/string_ops.h"

namespace quorvan {
namespace {

struct ProviderDomain {
  OAuth2Provider provider;
  std::string_view domain;
};

// A provider may have several rows, and a match on one of them is enough.
constexpr ProviderDomain domains[] = {
    {OAuth2Provider::Google, "google.com"},   {OAuth2Provider::Google, "googleapis.com"},
    {OAuth2Provider::Wix, "wix.com"},         {OAuth2Provider::Wish, "merchant.wish.com"},
    {OAuth2Provider::Fitbit, "fitbit.com"},   {OAuth2Provider::Intuit, "intuit.com"},
    {OAuth2Provider::GoTo, "goto.com"},       {OAuth2Provider::GoTo, "logmeininc.com"},
    {OAuth2Provider::Ebay, "ebay.com"},       {OAuth2Provider::Datev, "datev.de"},
    {OAuth2Provider::Dropbox, "dropbox.com"}, {OAuth2Provider::Dropbox, "dropboxapi.com"},
    {OAuth2Provider::Xero, "xero.com"},
};

std::string_view hostOf(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  url = url.substr(0, url.find_first_of("/?#"));
  url = url.substr(url.find('@') == std::string_view::npos ? 0 : url.find('@') + 1);
  return url.substr(0, url.find(':'));
}

}  // namespace

bool isOAuth2Provider(std::string_view url, OAuth2Provider provider) {
  const std::string host = toLowerAscii(hostOf(trimmed(url)));
  for (const auto& [known, domain] : domains) {
    if (known != provider) continue;
    // Subdomains count, but only at a dot: "accounts.google.com" matches "google.com", while
    // "notgoogle.com" has a 't' before it and does not.
    if (host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                           host[host.size() - domain.size() - 1] == '.'))
      return true;
  }
  return false;
}

}  // namespace quorvan
