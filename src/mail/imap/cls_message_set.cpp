#include "mail/imap/cls_message_set.h"

#include <algorithm>
#include <charconv>

#include "core/ascii.h"
#include "core/split.h"

namespace quorvan {

int ClsMessageSet::get_Count() const {
  const CritSecExitor lock{*this};
  return static_cast<int>(m_ids.size());
}

bool ClsMessageSet::get_HasUids() const {
  const CritSecExitor lock{*this};
  return m_uids;
}

void ClsMessageSet::put_HasUids(bool uids) {
  const CritSecExitor lock{*this};
  m_uids = uids;
}

// The 32-bit form of the id, as scripts have always read it.
int ClsMessageSet::GetId(int index) const {
  const CritSecExitor lock{*this};
  if (index < 0 || static_cast<size_t>(index) >= m_ids.size()) return -1;
  return static_cast<int>(m_ids[static_cast<size_t>(index)]);
}

void ClsMessageSet::InsertId(uint32_t id) {
  const CritSecExitor lock{*this};
  if (m_present.insert(id).second) m_ids.push_back(id);
}

void ClsMessageSet::RemoveId(uint32_t id) {
  const CritSecExitor lock{*this};
  if (m_present.erase(id) == 0) return;
  m_ids.erase(std::find(m_ids.begin(), m_ids.end(), id));
}

bool ClsMessageSet::ContainsId(uint32_t id) const {
  const CritSecExitor lock{*this};
  return m_present.contains(id);
}

XString ClsMessageSet::ToCommaSeparatedStr() const {
  const CritSecExitor lock{*this};
  std::string out;
  for (const uint32_t id : m_ids) {
    if (!out.empty()) out += ',';
    out += std::to_string(id);
  }
  return XString{std::move(out)};
}

namespace {

std::vector<std::string> compactPieces(std::span<const uint32_t> ids, size_t limit) {
  std::vector<std::string> pieces;
  std::string out;
  size_t i = 0;
  while (i < ids.size()) {
    size_t end = i;
    while (end + 1 < ids.size() && ids[end] != UINT32_MAX && ids[end + 1] == ids[end] + 1) ++end;
    std::string run = std::to_string(ids[i]);
    if (end > i) run += ":" + std::to_string(ids[end]);
    if (!out.empty() && out.size() + 1 + run.size() > limit) {
      pieces.push_back(std::move(out));
      out.clear();
    }
    if (!out.empty()) out += ',';
    out += run;
    i = end + 1;
  }
  if (!out.empty()) pieces.push_back(std::move(out));
  return pieces;
}

}  // namespace

std::string compactIdText(std::span<const uint32_t> ids) {
  std::vector<std::string> pieces = compactPieces(ids, SIZE_MAX);
  return pieces.empty() ? std::string{} : std::move(pieces.front());
}

std::vector<std::string> ClsMessageSet::toCompactStrings(size_t limit) const {
  return compactPieces(m_ids, limit);
}
XString ClsMessageSet::ToCompactString() const {
  const CritSecExitor lock{*this};
  const std::vector<std::string> pieces = toCompactStrings(SIZE_MAX);
  return pieces.empty() ? XString{} : XString{pieces.front()};
}

// Lenient: pieces that are not numbers or ranges are skipped.
bool ClsMessageSet::FromCompactString(const XString& text) {
  const CritSecExitor lock{*this};
  m_ids.clear();
  m_present.clear();
  const auto number = [](std::string_view s, uint32_t& out) {
    s = trimmed(s);
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc{} && end == s.data() + s.size();
  };
  for (const std::string_view piece : split(text.view(), ',')) {
    const size_t colon = piece.find(':');
    uint32_t first = 0;
    uint32_t last = 0;
    if (colon == std::string_view::npos) {
      if (!number(piece, first)) continue;
      last = first;
    } else if (!number(piece.substr(0, colon), first) || !number(piece.substr(colon + 1), last)) {
      continue;
    }
    if (last < first) std::swap(first, last);
    for (uint64_t id = first; id <= last; ++id) {
      if (m_present.insert(static_cast<uint32_t>(id)).second) m_ids.push_back(static_cast<uint32_t>(id));
    }
  }
  return true;
}

void ClsMessageSet::setIds(std::vector<uint32_t> ids, bool uids) {
  const CritSecExitor lock{*this};
  m_ids.clear();
  m_present.clear();
  for (const uint32_t id : ids) {
    if (m_present.insert(id).second) m_ids.push_back(id);
  }
  m_uids = uids;
}

std::vector<uint32_t> ClsMessageSet::ids() const {
  const CritSecExitor lock{*this};
  return m_ids;
}

}  // namespace quorvan
