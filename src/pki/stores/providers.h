#pragma once

// Cryptographic providers by name. There is one provider here, in software, and it answers to the names of
// Microsoft's, so that key locations and settings which were written for those still apply.

#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quorvan {

enum class ProviderApi { CryptoApi, Cng };

namespace providerNames {
inline constexpr std::string_view base = "Microsoft Base Cryptographic Provider v1.0";
inline constexpr std::string_view enhanced = "Microsoft Enhanced Cryptographic Provider v1.0";
inline constexpr std::string_view strong = "Microsoft Strong Cryptographic Provider";
inline constexpr std::string_view rsaAes = "Microsoft Enhanced RSA and AES Cryptographic Provider";
inline constexpr std::string_view keyStorage = "Microsoft Software Key Storage Provider";
}  // namespace providerNames

std::vector<std::string_view> getProviderNames(ProviderApi api);

// The PROV_ type that goes with a name of the software provider; nothing for any other name.
std::optional<int> providerTypeForName(std::string_view name);

// Which of the `installed` providers serves a smart card: the preferred one, one of its brand, for no
// preference that of any known vendor, or else Microsoft's.
std::string_view chooseSmartcardProvider(ProviderApi api, std::string_view preferred,
                                         std::span<const std::string_view> installed);

}  // namespace quorvan
