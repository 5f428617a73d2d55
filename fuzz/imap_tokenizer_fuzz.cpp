// IMAP responses: the tokenizer over a response with its literals in place, as the reader hands it over.

#include "mail/imap/imap_value.h"

using namespace quorvan;

namespace {

size_t countValues(const ImapValue& value) {
  size_t count = 1;
  for (const ImapValue& item : value.items) count += countValues(item);
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text{reinterpret_cast<const char*>(data), size};
  ImapTokenizer in{text};
  size_t values = 0;
  while (std::optional<ImapValue> value = in.next()) {
    values += countValues(*value);
    if (value->kind == ImapValue::Kind::String && value->text.size() > size) __builtin_trap();
  }
  if (in.position() > size) __builtin_trap();
  // Lists nested past the limit are read over, strings and literals within them included.
  ImapTokenizer skipping{text, true};
  while (skipping.next()) {
  }
  if (skipping.position() > size) __builtin_trap();
  (void)tokenizeImap(text);
  (void)values;
  return 0;
}
