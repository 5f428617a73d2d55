#pragma once

#include <string_view>
#include <vector>

#include "core/data_buffer.h"

namespace quorvan {

// The bytes that a password may have been turned into. The first form is the one to write with; a reader
// tries them in order. All are wiped when released.
using PasswordForms = std::vector<DataBuffer>;

// Stands for no password at all, which PKCS#12 tells from the empty one.
inline constexpr std::string_view nullPassword = "..N.U.L.L..";

// UTF-8, then code page 1252 where that differs.
PasswordForms eightBitPasswordForms(std::string_view password);

// UTF-16BE with a terminator (RFC 7292, appendix B.1), then its first 64 bytes, to which some writers cut it.
// The suffix ".NO_TRUNCATE_64" is not part of the password and rules the second form out.
PasswordForms pkcs12PasswordForms(std::string_view password);

// The password without the suffix, and empty in place of `nullPassword`.
std::string_view withoutPasswordMarkers(std::string_view password);

// UTF-16BE without a terminator, as Java's key stores hash it.
DataBuffer utf16BePassword(std::string_view password);

}  // namespace quorvan
