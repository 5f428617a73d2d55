#include "mail/imap/cls_message_set.h"

#include <algorithm>
#include <optional>

#include "core/ascii.h"
#include "core/utf8.h"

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

const std::unordered_set<uint32_t>& ClsMessageSet::present() const {
  if (!m_indexed) {
    m_present = std::unordered_set<uint32_t>(m_ids.begin(), m_ids.end());
    m_indexed = true;
  }
  return m_present;
}

void ClsMessageSet::InsertId(uint32_t id) {
  const CritSecExitor lock{*this};
  (void)present();
  if (m_present.insert(id).second) m_ids.push_back(id);
}

void ClsMessageSet::RemoveId(uint32_t id) {
  const CritSecExitor lock{*this};
  (void)present();
  // Every occurrence: a compact text may have given the same id twice.
  if (m_present.erase(id) != 0) std::erase(m_ids, id);
}

bool ClsMessageSet::ContainsId(uint32_t id) const {
  const CritSecExitor lock{*this};
  return present().contains(id);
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

namespace {

// The most ids that one range of a compact text stands for.
constexpr uint32_t kMaxRange = 500'000;

class CompactReader {
public:
  explicit CompactReader(std::string_view text) : m_text{text} {}

  void skipBlanks() {
    while (m_pos < m_text.size() &&
           (m_text[m_pos] == ' ' || m_text[m_pos] == '\t' || m_text[m_pos] == '\r' || m_text[m_pos] == '\n'))
      ++m_pos;
  }

  // A run of digits; null when none stands here or it is past 2^32 - 1.
  std::optional<uint32_t> number(bool& tooLarge) {
    uint64_t value = 0;
    const size_t start = m_pos;
    while (m_pos < m_text.size() && isDigit(m_text[m_pos])) {
      value = value * 10 + static_cast<uint64_t>(m_text[m_pos++] - '0');
      if (value > UINT32_MAX) tooLarge = true;
      value = std::min<uint64_t>(value, uint64_t{UINT32_MAX} + 1);
    }
    if (m_pos == start || tooLarge) return std::nullopt;
    return static_cast<uint32_t>(value);
  }

  // The next character, or NUL at the end.
  char take() { return m_pos < m_text.size() ? m_text[m_pos++] : '\0'; }
  bool atEnd() const { return m_pos >= m_text.size(); }

private:
  std::string_view m_text;
  size_t m_pos = 0;
};

}  // namespace

// Empty, with no index to keep.
void ClsMessageSet::unload() {
  m_ids.clear();
  m_present.clear();
  m_indexed = false;
}

// Numbers and ranges a:b separated by commas. Reading stops, successfully, where no number begins; a
// malformed piece fails, keeping the ids read before it. An asterisk has no meaning here.
bool ClsMessageSet::FromCompactString(const XString& text) {
  const CritSecExitor lock{*this};
  unload();
  const auto add = [&](uint32_t id) { m_ids.push_back(id); };
  // A leading byte-order mark, with which no identifier begins, is passed over.
  CompactReader in{withoutUtf8Bom(text.view())};
  for (;;) {
    if (in.atEnd()) return true;
    in.skipBlanks();
    bool tooLarge = false;
    const std::optional<uint32_t> first = in.number(tooLarge);
    if (!first) return !tooLarge;
    in.skipBlanks();
    const bool ended = in.atEnd();
    const char next = in.take();
    if (ended) {
      add(*first);
      return true;
    }
    if (next == ',') {
      add(*first);
      continue;
    }
    if (next != ':') return false;
    const std::optional<uint32_t> last = in.number(tooLarge);
    if (!last || *last < *first || *last - *first > kMaxRange) return false;
    for (uint64_t id = *first; id <= *last; ++id) add(static_cast<uint32_t>(id));
    in.skipBlanks();
    if (in.atEnd()) return true;
    if (in.take() != ',') return false;
  }
}

void ClsMessageSet::setIds(std::vector<uint32_t> ids, bool uids) {
  const CritSecExitor lock{*this};
  m_present.clear();
  m_indexed = false;
  m_uids = uids;
  // Each id once, where it first stands: the sorted ids tell the repeated ones, and mark each as it is taken.
  std::vector<uint32_t> sorted = ids;
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end()) {
    m_ids = std::move(ids);
    return;
  }
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  std::vector<bool> taken(sorted.size());
  m_ids.clear();
  m_ids.reserve(sorted.size());
  for (const uint32_t id : ids) {
    const size_t at =
        static_cast<size_t>(std::lower_bound(sorted.begin(), sorted.end(), id) - sorted.begin());
    if (!taken[at]) {
      taken[at] = true;
      m_ids.push_back(id);
    }
  }
}

std::vector<uint32_t> ClsMessageSet::ids() const {
  const CritSecExitor lock{*this};
  return m_ids;
}

}  // namespace quorvan
