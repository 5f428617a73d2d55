// The modified UTF-7 of IMAP mailbox names (RFC 3501, section 5.1.3). Ordinary UTF-7 is a code page.
#pragma once

#include <string>
#include <string_view>

namespace quorvan {

// The result is printable ASCII, whatever the name holds.
std::string encodeImapUtf7(std::string_view name);

// Appends as much of the name as can be read, and returns false if there were errors.
bool decodeImapUtf7(std::string_view encoded, std::string& name);

}  // namespace quorvan
