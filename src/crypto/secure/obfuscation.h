// Makes a text unreadable at a glance. There is no key, so it keeps nothing secret. Stored texts depend on
// every step.
#pragma once

#include <string>
#include <string_view>

namespace quorvan {

// Permutes the bytes, and undoes that.
void scramble(std::string& text);
void unscramble(std::string& text);

// The same for the Base64 form of the text.
std::string obfuscate(std::string_view text);
std::string unobfuscate(std::string_view text);

}  // namespace quorvan
