// The modified UTF-7 of IMAP mailbox names (RFC 3501, section 5.1.3). Ordinary UTF-7 is a code page.
#pragma once

#include <string>
#include <string_view>

#include "core/data_buffer.h"

namespace quorvan {

// The length of the longest start of UTF-7 text that is whole, valid characters and ends outside a run, and
// whether all that follows it is a run that more text may yet make valid. With `isLast`, text that ends
// inside a run is whole where a '-' after it would be valid.
struct Utf7ValidStart {
  size_t length;
  bool restIsOpen;
};
Utf7ValidStart validUtf7Start(ByteView bytes, bool isLast);

// The result is printable ASCII, whatever the name holds.
std::string encodeImapUtf7(std::string_view name);

// Appends as much of the name as can be read, and returns false if there were errors.
bool decodeImapUtf7(std::string_view encoded, std::string& name);

}  // namespace quorvan
