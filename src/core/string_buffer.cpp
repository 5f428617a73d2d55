/*
 * Edits one string in place or, when the buffer is secure, through helpers that wipe the memory it
 * leaves. The flag picks the path in most methods; prepend goes through replaceRange, which wipes
 * in either case.
 */
#include "core/string_buffer.h"

#include <algorithm>

#include "core/string_ops.h"
#include "core/wiping.h"

namespace quorvan {

StringBuffer& StringBuffer::operator=(StringBuffer other) noexcept {
  // `other` leaves with the old text, and its destructor wipes only when flagged, so the flag must
  // be merged and passed on before the swap.
  m_secure |= other.m_secure;
  other.m_secure = m_secure;
  m_text.swap(other.m_text);
  return *this;
}

StringBuffer StringBuffer::secure() {
  StringBuffer text;
  text.setSecureBuf();
  return text;
}

void StringBuffer::setString(std::string_view text) {
  if (m_secure) return assignWiping(m_text, std::string{text});
  m_text.assign(text);
}

void StringBuffer::prepend(std::string_view text) {
  replaceRange(m_text, 0, 0, text);
}

void StringBuffer::append(std::string_view text) {
  if (m_secure) return appendWiping(m_text, text);
  m_text.append(text);
}

void StringBuffer::appendCharN(char c, size_t count) {
  // Room is made first, so that the append cannot move a secret itself.
  expectNumBytes(count);
  m_text.append(count, c);
}

void StringBuffer::appendInt(int64_t value) {
  append(std::to_string(value));
}

void StringBuffer::appendN(ByteView bytes) {
  // The length 1 is needed: as a C string, "\0" would be empty.
  append(trimmedRight(asText(bytes), {"\0", 1}));
}

void StringBuffer::expectNumBytes(size_t count) {
  if (m_secure) return reserveWiping(m_text, m_text.size() + count);
  m_text.reserve(m_text.size() + count);
}

void StringBuffer::shorten(size_t count) {
  m_text.resize(m_text.size() - std::min(count, m_text.size()));
}

void StringBuffer::weakClear() {
  if (m_secure) wipeText(m_text);
  m_text.clear();
}

void StringBuffer::clear() {
  weakClear();
  m_text.shrink_to_fit();
}

void StringBuffer::secureClear() {
  wipeText(m_text);
  m_text.shrink_to_fit();

  // A short text lives inside the object, where it may have stayed behind when the string grew.
  wipeText(m_text);
}

}  // namespace quorvan
