#include "mail/smtppop/pop3_listing.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/ascii.h"
#include "mail/smtppop/pop3_reply.h"

namespace quorvan::pop3 {

namespace {

// Blocks grow by doubling up to this, and a new one starts when a line does not fit.
constexpr size_t kBlockBytes = 1024 * 1024;

}  // namespace

// ---- ReplyText

void ReplyText::append(std::string_view line) {
  if (!m_open || (m_open->size() + line.size() > kBlockBytes && !m_open->empty())) {
    seal();
    auto block = std::make_shared<std::string>();
    m_open = block.get();
    m_blocks.push_back(std::move(block));
  }
  const size_t at = m_open->size();
  m_open->append(line);
  m_lastLine = std::string_view{*m_open}.substr(at);
  m_size += line.size();
}

void ReplyText::seal() {
  if (m_open && m_open->capacity() > m_open->size() + m_open->size() / 4 + 4096) {
    const size_t at = m_lastLine.data() - m_open->data();
    m_open->shrink_to_fit();
    m_lastLine = std::string_view{*m_open}.substr(at);
  }
  m_open = nullptr;
}

void ReplyText::clear() {
  m_blocks.clear();
  m_open = nullptr;
  m_lastLine = {};
  m_size = 0;
}

std::string ReplyText::head(size_t count) const {
  std::string text;
  for (const Block& block : m_blocks) {
    if (text.size() >= count) break;
    text.append(std::string_view{*block}.substr(0, count - text.size()));
  }
  return text;
}

std::string ReplyText::joined() const {
  std::string text;
  text.reserve(m_size);
  for (const Block& block : m_blocks) text += *block;
  return text;
}

bool ReplyText::startsWithNoCase(std::string_view prefix) const {
  return beginsWithIgnoreCase(head(prefix.size()), prefix);
}

bool ReplyText::containsNoCase(std::string_view phrase) const {
  // A phrase without a line end lies within one line, and so within one block.
  return std::ranges::any_of(m_blocks,
                             [&](const Block& block) { return containsSubstringNoCase(*block, phrase); });
}

void ReplyText::forEachEntry(const std::function<void(int, std::string_view, uint64_t)>& entry) const {
  uint64_t start = 0;
  for (const Block& block : m_blocks) {
    const char* const base = block->data();
    parseListing(*block, [&](int msgnum, std::string_view value) {
      entry(msgnum, value, start + static_cast<uint64_t>(value.data() - base));
    });
    start += block->size();
  }
}

size_t ReplyText::countLines() const {
  size_t lines = 0;
  for (const Block& block : m_blocks) lines += static_cast<size_t>(std::ranges::count(*block, '\n'));
  return lines;
}

// ---- SessionLog

void SessionLog::append(const ReplyText& reply) {
  if (!m_open.empty()) m_parts.push_back(std::make_shared<const std::string>(std::exchange(m_open, {})));
  m_parts.insert(m_parts.end(), reply.blocks().begin(), reply.blocks().end());
}

void SessionLog::clear() {
  m_parts.clear();
  m_open.clear();
}

std::string SessionLog::text() const {
  size_t size = m_open.size();
  for (const ReplyText::Block& part : m_parts) size += part->size();
  std::string text;
  text.reserve(size);
  for (const ReplyText::Block& part : m_parts) text += *part;
  return text += m_open;
}

// ---- UidlTable

void UidlTable::clear() {
  m_blocks.clear();
  m_starts.clear();
  m_listedBlocks = 0;
  m_size = 0;
  m_records.clear();
  m_records.shrink_to_fit();
  m_byText.clear();
  m_byText.shrink_to_fit();
  m_textIndexed = false;
  m_byNumber.clear();
  m_byNumber.shrink_to_fit();
}

void UidlTable::load(const ReplyText& listing) {
  clear();
  for (const ReplyText::Block& block : listing.blocks()) {
    m_starts.push_back(m_size);
    m_size += block->size();
    m_blocks.push_back(block);
  }
  m_listedBlocks = m_blocks.size();
  m_records.reserve(listing.countLines());
  bool ascending = true;
  listing.forEachEntry([&](int msgnum, std::string_view value, uint64_t at) {
    if (!m_records.empty() && numberOf(m_records.back()) >= msgnum) ascending = false;
    m_records.push_back(record(msgnum, value.size(), at));
  });
  m_records.shrink_to_fit();
  if (!ascending) {
    m_byNumber.resize(m_records.size());
    for (uint32_t i = 0; i < m_byNumber.size(); ++i) m_byNumber[i] = i;
    std::ranges::sort(m_byNumber, [&](uint32_t a, uint32_t b) {
      const int left = numberOf(m_records[a]), right = numberOf(m_records[b]);
      return left != right ? left < right : a < b;
    });
  }
}

void UidlTable::indexByText() const {
  if (m_textIndexed) return;
  m_textIndexed = true;
  m_byText.resize(m_records.size());
  for (uint32_t i = 0; i < m_byText.size(); ++i) m_byText[i] = i;
  std::ranges::sort(m_byText, [&](uint32_t a, uint32_t b) {
    const int order = textOf(m_records[a]).compare(textOf(m_records[b]));
    return order != 0 ? order < 0 : a < b;
  });
}

std::string_view UidlTable::textOf(Record record) const {
  const uint64_t at = record >> 32;
  const size_t size = (record >> 23) & kLongText;
  const size_t block = static_cast<size_t>(std::ranges::upper_bound(m_starts, at) - m_starts.begin()) - 1;
  const std::string_view text = std::string_view{*m_blocks[block]}.substr(at - m_starts[block]);
  if (size < kLongText) return text.substr(0, size);
  // In the listing a UIDL is the second word of its line; one added later is its block.
  return block < m_listedBlocks ? text.substr(0, std::min(text.find_first_of(whitespaceChars), text.size()))
                                : text;
}

bool UidlTable::add(int msgnum, std::string_view uidl) {
  if (m_size + uidl.size() > UINT32_MAX) return false;
  const auto index = static_cast<uint32_t>(m_records.size());
  const Record added = record(msgnum, uidl.size(), m_size);
  m_starts.push_back(m_size);
  m_size += uidl.size();
  m_blocks.push_back(std::make_shared<const std::string>(uidl));
  indexByText();
  const bool stillAscending =
      m_byNumber.empty() && (m_records.empty() || numberOf(m_records.back()) < msgnum);
  if (!stillAscending && m_byNumber.empty()) {
    m_byNumber.resize(m_records.size());
    for (uint32_t i = 0; i < m_byNumber.size(); ++i) m_byNumber[i] = i;
  }
  m_records.push_back(added);
  // The new record is the last of those that share its UIDL or its number.
  const auto byText =
      std::ranges::upper_bound(m_byText, uidl, {}, [&](uint32_t i) { return textOf(m_records[i]); });
  m_byText.insert(byText, index);
  if (!stillAscending) {
    const auto byNumber =
        std::ranges::upper_bound(m_byNumber, msgnum, {}, [&](uint32_t i) { return numberOf(m_records[i]); });
    m_byNumber.insert(byNumber, index);
  }
  return true;
}

int UidlTable::msgnumOf(std::string_view uidl) const {
  indexByText();
  const auto end =
      std::ranges::upper_bound(m_byText, uidl, {}, [&](uint32_t i) { return textOf(m_records[i]); });
  if (end == m_byText.begin() || textOf(m_records[*(end - 1)]) != uidl) return -1;
  return numberOf(m_records[*(end - 1)]);
}

std::optional<std::string_view> UidlTable::uidlOf(int msgnum) const {
  if (m_byNumber.empty()) {
    const auto found = std::ranges::lower_bound(m_records, msgnum, {}, numberOf);
    if (found == m_records.end() || numberOf(*found) != msgnum) return std::nullopt;
    return textOf(*found);
  }
  const auto end =
      std::ranges::upper_bound(m_byNumber, msgnum, {}, [&](uint32_t i) { return numberOf(m_records[i]); });
  if (end == m_byNumber.begin() || numberOf(m_records[*(end - 1)]) != msgnum) return std::nullopt;
  return textOf(m_records[*(end - 1)]);
}

void UidlTable::forEachFirst(const std::function<void(std::string_view)>& uidl) const {
  // The index orders equal UIDLs by where they stand, so the first of each run is the first listed.
  indexByText();
  std::vector<bool> first(m_records.size());
  for (size_t i = 0; i < m_byText.size(); ++i) {
    if (i == 0 || textOf(m_records[m_byText[i]]) != textOf(m_records[m_byText[i - 1]]))
      first[m_byText[i]] = true;
  }
  for (size_t i = 0; i < m_records.size(); ++i) {
    if (first[i]) uidl(textOf(m_records[i]));
  }
}

// ---- SizeTable

void SizeTable::clear() {
  m_entries.clear();
  m_entries.shrink_to_fit();
  m_large.clear();
  m_highestListed = 0;
}

SizeTable::Entry SizeTable::entry(int msgnum, uint64_t size) {
  if (size >= kLarge) {
    const auto found = std::ranges::find(m_large, msgnum, &std::pair<int, uint64_t>::first);
    if (found != m_large.end())
      found->second = size;
    else
      m_large.emplace_back(msgnum, size);
  }
  return std::min(size, kLarge) << 23 | static_cast<uint64_t>(msgnum);
}

void SizeTable::load(const ReplyText& listing) {
  clear();
  m_entries.reserve(listing.countLines());
  bool ascending = true;
  listing.forEachEntry([&](int msgnum, std::string_view value, uint64_t) {
    const std::optional<uint64_t> size = parseSize(value);
    if (!size) return;
    if (!m_entries.empty() && numberOf(m_entries.back()) >= msgnum) ascending = false;
    m_entries.push_back(entry(msgnum, *size));
    m_highestListed = std::max(m_highestListed, msgnum);
  });
  if (!ascending) {
    // The last size listed for a number is the one kept.
    std::ranges::stable_sort(m_entries, {}, numberOf);
    size_t kept = 0;
    for (size_t i = 0; i < m_entries.size(); ++i) {
      if (i + 1 == m_entries.size() || numberOf(m_entries[i + 1]) != numberOf(m_entries[i]))
        m_entries[kept++] = m_entries[i];
    }
    m_entries.resize(kept);
  }
  m_entries.shrink_to_fit();
}

void SizeTable::set(int msgnum, uint64_t size) {
  const auto found = std::ranges::lower_bound(m_entries, msgnum, {}, numberOf);
  if (found != m_entries.end() && numberOf(*found) == msgnum)
    *found = entry(msgnum, size);
  else
    m_entries.insert(found, entry(msgnum, size));
}

std::optional<uint64_t> SizeTable::find(int msgnum) const {
  const auto found = std::ranges::lower_bound(m_entries, msgnum, {}, numberOf);
  if (found == m_entries.end() || numberOf(*found) != msgnum) return std::nullopt;
  const uint64_t size = *found >> 23;
  if (size < kLarge) return size;
  return std::ranges::find(m_large, msgnum, &std::pair<int, uint64_t>::first)->second;
}

std::vector<int> SizeTable::numbers(const std::function<bool(int)>& keep, size_t limit) const {
  std::vector<int> out;
  out.reserve(std::min(limit, m_entries.size()));
  for (auto entry = m_entries.begin(); entry != m_entries.end() && out.size() < limit; ++entry) {
    if (keep(numberOf(*entry))) out.push_back(numberOf(*entry));
  }
  return out;
}

}  // namespace quorvan::pop3
