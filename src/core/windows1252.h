// Code page 1252, which is what "ANSI" means throughout the library. The five bytes that it leaves unassigned
// stand for the control characters of the same value, so every byte survives a round trip.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvan {

char32_t windows1252ToUnicode(uint8_t byte);
std::optional<uint8_t> unicodeToWindows1252(char32_t character);

std::string ansiToUtf8(std::string_view ansi);

// Characters outside the code page are dropped.
std::string utf8ToAnsi(std::string_view utf8);

}  // namespace quorvan
