/*
 * Answers questions about provider names by comparing them with constant tables; no provider is
 * loaded or called. The first two functions look up the software provider's names, and the third
 * picks a smart card provider from a list the caller supplies. Results are views, not copies: they
 * point into constants or, for a smart card provider, possibly into the caller's own arguments.
 */
#include "pki/stores/providers.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/wildcard.h"

namespace quorvan {
namespace {

struct SoftwareProvider {
  std::string_view name;
  int type;
  ProviderApi api = ProviderApi::CryptoApi;
};

// Entries without an API belong to CryptoAPI. Several names may share a type, so a type does not
// lead back to one name.
constexpr SoftwareProvider softwareProviders[] = {
    {providerNames::base, 1},
    {providerNames::enhanced, 1},
    {providerNames::strong, 1},
    {providerNames::rsaAes, 24},
    {"Microsoft RSA SChannel Cryptographic Provider", 12},
    {providerNames::keyStorage, 0, ProviderApi::Cng},
};

// Patterns, in which '*' stands for any text.
constexpr std::string_view brands[] = {
    "*EnterSafe*", "*Bit4id*",   "*SecureStore*", "*Gemalto*", "Luna*",
    "*Safenet*",   "*SafeSign*", "*nCipher*",     "*Yubi*",
};

// A pattern without a leading '*' must match from the start of the name, and a space before the
// '*' is part of it: "eToken *" fits "eToken Base" but not "eTokenBase".
constexpr std::string_view vendors[] = {
    "*Bit4id*",    "eToken *",   "FTSafe *",       "*ePass1000*",  "*ePass2003*",   "SecureStore*",
    "*EnterSafe*", "*Gemalto*",  "*ID Prime*",     "*PROXKey*",    "*TRUST KEY*",   "*Watchdata*",
    "Luna *",      "*Safenet*",  "nCipher *",      "SafeSign *",   "MySmartLogon*", "*CryptoPlus*",
    "*Gemplus*",   "*Infineon*", "NFC Connector*", "ActivClient*", "Oberthur*",     "OpenSC*",
    "Athena*",     "*Yubi*",
};

bool matches(std::string_view name, std::string_view pattern) {
  return wildcardMatch(name, pattern, Case::Ignore);
}

bool isOfKnownVendor(std::string_view name) {
  return std::ranges::any_of(vendors, [&](std::string_view vendor) { return matches(name, vendor); });
}

}  // namespace

std::vector<std::string_view> getProviderNames(ProviderApi api) {
  std::vector<std::string_view> names;
  for (const SoftwareProvider& provider : softwareProviders) {
    if (provider.api == api) names.push_back(provider.name);
  }
  return names;
}

std::optional<int> providerTypeForName(std::string_view name) {
  for (const SoftwareProvider& provider : softwareProviders) {
    if (equalsIgnoreCase(provider.name, trimmed(name))) return provider.type;
  }
  return std::nullopt;
}

// The result may view the text of `preferred` or of an entry in `installed`, so both must outlive
// its use.
std::string_view chooseSmartcardProvider(ProviderApi api, std::string_view preferred,
                                         std::span<const std::string_view> installed) {
  preferred = trimmed(preferred);
  // An exact match, apart from case, comes first and is returned as the caller spelled it, without
  // surrounding spaces.
  if (std::ranges::any_of(installed,
                          [&](std::string_view name) { return equalsIgnoreCase(name, preferred); })) {
    return preferred;
  }

  for (const std::string_view brand : brands) {
    if (!matches(preferred, brand)) continue;
    // Searches from the end, so the last installed provider of the brand wins: for "SafeSign X"
    // and the list "SafeSign A", "Other", "SafeSign B" the result is "SafeSign B". If none is
    // installed, the loop goes on, as the preferred name may fit another brand too.
    const auto last =
        std::find_if(installed.rbegin(), installed.rend(), [&](auto name) { return matches(name, brand); });
    if (last != installed.rend()) return *last;
  }

  const auto vendor = std::ranges::find_if(installed, isOfKnownVendor);
  // Without a preference, the first installed provider of a known vendor is taken. A preference
  // that led to nothing above is not replaced by another vendor's provider but goes on to the
  // Microsoft name, which is returned whether or not it is in `installed`.
  if (preferred.empty() && vendor != installed.end()) return *vendor;
  return api == ProviderApi::Cng ? "Microsoft Smart Card Key Storage Provider"
                                 : "Microsoft Base Smart Card Crypto Provider";
}

}  // namespace quorvan
