// IMAP mailbox names in modified UTF-7: decoding what a server sends, and encoding what a caller gives.

#include "core/utf8.h"
#include "mail/imap/imap_value.h"

using namespace quorvan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text{reinterpret_cast<const char*>(data), size};
  // A name is taken only in the one form that writes it: what decodes encodes back to the same bytes.
  if (const std::optional<std::string> decoded = decodeMailboxName(text)) {
    if (encodeMailboxName(*decoded) != text) __builtin_trap();
  }

  // Valid UTF-8 survives the trip to the wire and back.
  if (isValidUtf8(text)) {
    const std::string encoded = encodeMailboxName(text);
    const std::optional<std::string> back = decodeMailboxName(encoded);
    if (!back || *back != text) __builtin_trap();
  }
  (void)imapQuoted(text);
  return 0;
}
