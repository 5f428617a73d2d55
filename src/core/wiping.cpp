/*
 * Grows, replaces and clears strings so that each block given up is overwritten first, with
 * assignWiping as the common way out.
 */
#include "core/wiping.h"

#include <algorithm>

#include "core/bytes.h"

namespace quorvan {
namespace {

void moveToLargerBlock(std::string& text, size_t capacity, std::string_view more) {
  std::string larger;
  larger.reserve(std::max(capacity, 2 * text.capacity()));
  // Copies `more` before the old block is wiped, since it may point into it.
  larger.append(text).append(more);
  assignWiping(text, std::move(larger));
}

}  // namespace

void wipeText(std::string& text) {
  // Brings the spare capacity within the size, so that the wipe may write there.
  text.resize(text.capacity());
  secureWipe(text.data(), text.size());
  text.clear();
}

void reserveWiping(std::string& text, size_t capacity) {
  if (capacity > text.capacity()) moveToLargerBlock(text, capacity, {});
}

void appendWiping(std::string& text, std::string_view more) {
  if (more.size() > text.capacity() - text.size())
    return moveToLargerBlock(text, text.size() + more.size(), more);
  text.append(more);
}

void assignWiping(std::string& text, std::string&& replacement) {
  text.swap(replacement);
  wipeText(replacement);
}

}  // namespace quorvan
