// IMAP responses: the tokenizer over a response with its literals in place, as the reader hands it over.

#include "mail/imap/imap_value.h"

using namespace quorvan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text{reinterpret_cast<const char*>(data), size};
  ImapTokenizer in{text};
  while (std::optional<ImapValue> value = in.next()) {
    if (value->kind == ImapValue::Kind::String && value->text.size() > size) __builtin_trap();
    // A list's span lies within the text, and its items read from it.
    if (value->isList()) {
      if (value->inside.data() < text.data() ||
          value->inside.data() + value->inside.size() > text.data() + size)
        __builtin_trap();
      for (size_t i = 0; i < 4; ++i) (void)value->item(i);
    }
  }
  if (in.position() > size) __builtin_trap();
  // Passing over reads the same values as reading them.
  ImapTokenizer first{text};
  ImapTokenizer second{text};
  while (first.skip()) {
    if (!second.next() || first.position() != second.position()) __builtin_trap();
  }
  (void)tokenizeImap(text);
  return 0;
}
