#include "mail/imap/imap_fetch_items.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

#include "core/ascii.h"
#include "platform/entropy.h"

namespace quorvan {

std::optional<uint32_t> parseImapNumber(std::string_view text) {
  if (text.empty() || !consistsOf(text, isDigit)) return std::nullopt;
  // Leading zeros do not count against the size (RFC 3501 number: 1*DIGIT).
  text = numberWithoutLeadingZeros(text);
  if (text.size() > 10) return std::nullopt;
  uint64_t v = 0;
  for (const char c : text) v = v * 10 + static_cast<uint64_t>(c - '0');
  if (v > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(v);
}

std::optional<uint32_t> parseImapNzNumber(std::string_view text) {
  if (text.starts_with('0')) return std::nullopt;
  return parseImapNumber(text);
}

std::string_view numberWithoutLeadingZeros(std::string_view digits) {
  const size_t first = digits.find_first_not_of('0');
  return first == std::string_view::npos ? digits.substr(0, digits.empty() ? 0 : 1) : digits.substr(first);
}

bool namesOtherKind(std::string_view word) {
  for (const std::string_view other :
       {"OK",        "NO",        "BAD",    "BYE",      "PREAUTH",  "CAPABILITY", "ENABLED",  "FLAGS",
        "LIST",      "LSUB",      "STATUS", "SEARCH",   "ESEARCH",  "SORT",       "THREAD",   "QUOTA",
        "QUOTAROOT", "NAMESPACE", "ID",     "VANISHED", "METADATA", "ACL",        "MYRIGHTS", "LISTRIGHTS"}) {
    if (equalsIgnoreCase(word, other)) return true;
  }
  return false;
}

std::optional<std::string_view> numberedWord(std::string_view word) {
  for (const std::string_view name : {"EXISTS", "EXPUNGE", "RECENT", "FETCH"}) {
    if (equalsIgnoreCase(word, name)) return name;
  }
  return std::nullopt;
}

std::optional<std::string_view> numberedKind(std::string_view line) {
  ImapTokenizer in{line};
  const std::optional<ImapValue> star = in.next();
  const std::optional<ImapValue> number = in.next();
  const std::optional<ImapValue> word = in.next();
  if (!star || !star->isAtom("*") || !number || !word || word->kind != ImapValue::Kind::Atom)
    return std::nullopt;
  if (number->kind == ImapValue::Kind::Atom && namesOtherKind(number->text)) return std::nullopt;
  return numberedWord(word->text);
}

std::optional<CountedResponse> countedResponse(std::string_view line) {
  const std::optional<std::string_view> kind = numberedKind(line);
  if (!kind || *kind == "FETCH") return std::nullopt;
  ImapTokenizer in{line};
  in.next();
  const std::optional<ImapValue> number = in.next();
  in.next();
  const bool whole = number->kind == ImapValue::Kind::Atom && in.atEnd() && in.ok();
  // A count of EXISTS or RECENT may be 0; the message number of an EXPUNGE may not (RFC 3501, 7.4.1).
  const auto value = *kind == "EXPUNGE" ? parseImapNzNumber(number->text) : parseImapNumber(number->text);
  return CountedResponse{*kind, whole ? value : std::nullopt};
}

std::optional<ImapValue> FetchItems::find(std::string_view name) const {
  ImapTokenizer in{list};
  // Names are atoms; the values between them are passed over uncopied.
  while (std::optional<std::string> item = in.atom()) {
    if (equalsIgnoreCase(*item, name)) return in.next();
    if (!in.skip()) break;
  }
  return std::nullopt;
}

std::optional<uint32_t> FetchItems::uid() const {
  const std::optional<ImapValue> v = find("UID");
  return v && v->kind == ImapValue::Kind::Atom ? parseImapNzNumber(v->text) : std::nullopt;
}

std::optional<uint32_t> FetchItems::number(std::string_view name) const {
  const std::optional<ImapValue> v = find(name);
  return v && v->kind == ImapValue::Kind::Atom ? parseImapNumber(v->text) : std::nullopt;
}

std::optional<FetchItems> parseFetch(std::string_view line) {
  ImapTokenizer in{line};
  const std::optional<ImapValue> star = in.next();
  const std::optional<ImapValue> number = in.next();
  const std::optional<ImapValue> word = in.next();
  if (!star || !star->isAtom("*") || !number || !word || !word->isAtom("FETCH")) return std::nullopt;
  const std::optional<ImapValue> list = in.next();
  const std::optional<uint32_t> sequence = parseImapNzNumber(number->text);
  // The reader held the pairs of names and values to the grammar; a name without its value finds none.
  if (!list || !list->isList() || !sequence || !in.atEnd()) return std::nullopt;
  return FetchItems{*sequence, list->inside};
}

void AnswerNumbering::take(std::string_view line) {
  const std::optional<CountedResponse> counted = countedResponse(line);
  if (!counted || counted->word != "EXPUNGE" || !counted->count) return;
  remove(*counted->count);
}

bool vanishesNow(std::string_view line) {
  constexpr std::string_view kWord = "* VANISHED ";
  return line.size() > kWord.size() && equalsIgnoreCase(line.substr(0, kWord.size()), kWord) &&
         line[kWord.size()] != '(';
}

namespace {

// One element of a UID set, "7" or "4:9" (either way round), as a range; null when it is no such element.
std::optional<std::pair<uint32_t, uint32_t>> uidRange(std::string_view element) {
  const size_t colon = element.find(':');
  const std::optional<uint32_t> first = parseImapNzNumber(element.substr(0, colon));
  const std::optional<uint32_t> last =
      colon == std::string_view::npos ? first : parseImapNzNumber(element.substr(colon + 1));
  if (!first || !last) return std::nullopt;
  return std::pair{std::min(*first, *last), std::max(*first, *last)};
}

// Calls `each` with each element of a set ("2,4:7") and stops when it returns false; false then.
template <typename Each>
bool eachElement(std::string_view set, Each&& each) {
  for (std::string_view rest = set;;) {
    const size_t comma = rest.find(',');
    if (!each(rest.substr(0, comma))) return false;
    if (comma == std::string_view::npos) return true;
    rest.remove_prefix(comma + 1);
  }
}

// Adds a range to sorted ranges that are apart and not touching, when it comes after them or joins the last.
bool joinsLast(std::vector<std::pair<uint32_t, uint32_t>>& ranges, uint32_t first, uint32_t last) {
  if (ranges.empty() || ranges.back().first > first) return false;
  if (uint64_t{ranges.back().second} + 1 >= first) {
    ranges.back().second = std::max(ranges.back().second, last);
  } else {
    ranges.emplace_back(first, last);
  }
  return true;
}

// The number of UIDs that a set names, each element counted as it stands; null when it is no set of UIDs.
std::optional<uint64_t> uidCount(std::string_view set) {
  uint64_t count = 0;
  const bool read = eachElement(set, [&](std::string_view element) {
    const std::optional<std::pair<uint32_t, uint32_t>> range = uidRange(element);
    if (range) count += uint64_t{range->second} - range->first + 1;
    return range.has_value();
  });
  if (!read) return std::nullopt;
  return count;
}

bool isUidSet(std::string_view set) {
  return uidCount(set).has_value();
}

}  // namespace

std::optional<std::string_view> copyUidSource(std::string_view args) {
  // "validity source destination", each part a single word apart from the next by one space.
  const size_t first = args.find(' ');
  if (first == std::string_view::npos) return std::nullopt;
  const size_t second = args.find(' ', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string_view source = args.substr(first + 1, second - first - 1);
  const std::string_view destination = args.substr(second + 1);
  if (!parseImapNzNumber(args.substr(0, first))) return std::nullopt;
  // The destination names one new UID for each UID of the source, in the same order (RFC 4315 section 3):
  // sets of different sizes do not say which messages were copied.
  const std::optional<uint64_t> sourceCount = uidCount(source);
  const std::optional<uint64_t> destinationCount = uidCount(destination);
  if (!sourceCount || !destinationCount || *sourceCount != *destinationCount) return std::nullopt;
  return source;
}

std::optional<std::string> uidsLeftOut(std::string_view named, std::span<const std::string_view> given) {
  using Range = std::pair<uint32_t, uint32_t>;
  std::vector<Range> wanted;
  eachElement(named, [&](std::string_view element) {
    if (const auto range = uidRange(element)) wanted.push_back(*range);
    return true;
  });
  std::sort(wanted.begin(), wanted.end());
  std::vector<Range> merged;
  for (const auto& [first, last] : wanted) {
    if (!joinsLast(merged, first, last)) merged.emplace_back(first, last);
  }
  std::string out;
  const auto add = [&](uint64_t first, uint64_t last) {
    if (first > last) return;
    if (!out.empty()) out += ',';
    out += std::to_string(first);
    if (last != first) out += ':' + std::to_string(last);
  };
  if (merged.empty()) return out;
  // The given ranges are met in the order of their first UIDs, in one pass over the named ones: `from` is
  // the first UID of the named range `at` that no range given so far holds.
  size_t at = 0;
  uint64_t from = merged[0].first;
  const auto nextNamed = [&] {
    if (++at < merged.size()) from = merged[at].first;
  };
  const auto take = [&](uint32_t first, uint32_t last) {
    while (at < merged.size()) {
      const uint32_t high = merged[at].second;
      if (first > high) {
        add(from, high);
        nextNamed();
      } else {
        if (first > from) add(from, uint64_t{first} - 1);
        if (last < high) {
          from = std::max<uint64_t>(from, uint64_t{last} + 1);
          return;
        }
        nextNamed();
      }
    }
  };
  const auto eachGiven = [&](auto&& each) {
    for (const std::string_view set : given) {
      eachElement(set, [&](std::string_view element) {
        const auto [first, last] = *uidRange(element);
        each(first, last);
        return true;
      });
    }
  };
  bool ascending = true;
  uint32_t previous = 0;
  eachGiven([&](uint32_t first, uint32_t) {
    ascending = ascending && first >= previous;
    previous = first;
  });
  if (ascending) {
    // The usual answer, read in place with no room taken.
    eachGiven(take);
  } else {
    // Otherwise a named range that one element holds whole is only marked, and the other elements that meet
    // a named range are kept, a single UID in four bytes and a range in eight, sorted and joined whenever
    // their room is full: no more than twice the text of the elements, and little for a source that repeats
    // its UIDs.
    std::vector<bool> whole(merged.size());
    const auto keep = [&](uint32_t first, uint32_t last, auto&& each) {
      auto it = std::lower_bound(merged.begin(), merged.end(), first,
                                 [](const Range& range, uint32_t value) { return range.second < value; });
      if (it == merged.end() || it->first > last) return;
      if (it->first >= first && it->second <= last) {
        const auto end = std::upper_bound(
            it, merged.end(), last, [](uint32_t value, const Range& range) { return value < range.first; });
        if (std::prev(end)->second <= last) {
          for (; it != end; ++it) whole[static_cast<size_t>(it - merged.begin())] = true;
          return;
        }
      }
      each(first, last);
    };
    size_t singles = 0;
    size_t ranges = 0;
    eachGiven([&](uint32_t first, uint32_t last) {
      keep(first, last, [&](uint32_t low, uint32_t high) { ++(low == high ? singles : ranges); });
    });
    const auto joinSingles = [](std::vector<uint32_t>& held) {
      std::sort(held.begin(), held.end());
      held.erase(std::unique(held.begin(), held.end()), held.end());
    };
    const auto joinRanges = [](std::vector<Range>& held) {
      std::sort(held.begin(), held.end());
      size_t kept = 0;
      for (const Range& range : held) {
        if (kept > 0 && uint64_t{held[kept - 1].second} + 1 >= range.first) {
          held[kept - 1].second = std::max(held[kept - 1].second, range.second);
        } else {
          held[kept++] = range;
        }
      }
      held.resize(kept);
    };
    // Room grows only when joining leaves it more than half full, and never past what every element takes.
    const auto hold = [](auto& held, size_t bound, auto value, auto&& join) {
      if (held.size() == held.capacity()) {
        join(held);
        if (held.size() * 2 > held.capacity())
          held.reserve(std::min(bound, std::max<size_t>(held.capacity() * 2, 1)));
      }
      held.push_back(value);
    };
    constexpr size_t kFirstRoom = 65536;
    std::vector<uint32_t> single;
    std::vector<Range> range;
    single.reserve(std::min(singles, kFirstRoom));
    range.reserve(std::min(ranges, kFirstRoom));
    eachGiven([&](uint32_t first, uint32_t last) {
      keep(first, last, [&](uint32_t low, uint32_t high) {
        if (low == high) {
          hold(single, singles, low, joinSingles);
        } else {
          hold(range, ranges, Range{low, high}, joinRanges);
        }
      });
    });
    joinSingles(single);
    joinRanges(range);
    // The three in the order of their first UIDs.
    std::vector<Range> held;
    for (size_t i = 0; i < merged.size(); ++i) {
      if (whole[i]) held.push_back(merged[i]);
    }
    for (size_t s = 0, r = 0, h = 0; s < single.size() || r < range.size() || h < held.size();) {
      const uint64_t nextSingle = s < single.size() ? single[s] : UINT64_MAX;
      const uint64_t nextRange = r < range.size() ? range[r].first : UINT64_MAX;
      const uint64_t nextHeld = h < held.size() ? held[h].first : UINT64_MAX;
      if (nextSingle <= nextRange && nextSingle <= nextHeld) {
        take(single[s], single[s]);
        ++s;
      } else if (nextRange <= nextHeld) {
        take(range[r].first, range[r].second);
        ++r;
      } else {
        take(held[h].first, held[h].second);
        ++h;
      }
    }
  }
  if (at < merged.size()) {
    add(from, merged[at].second);
    for (++at; at < merged.size(); ++at) add(merged[at].first, merged[at].second);
  }
  return out;
}

std::optional<std::string> uidsLeftOut(std::string_view named, std::string_view given) {
  if (!isUidSet(given)) return std::nullopt;
  return uidsLeftOut(named, std::span<const std::string_view>{&given, 1});
}

void AnswerNumbering::watchUids(std::span<const std::string> sets) {
  // Room for every element at once, and joined in place: the ranges cost no more than the sets' text.
  size_t elements = 0;
  for (const std::string& set : sets)
    elements += 1 + static_cast<size_t>(std::count(set.begin(), set.end(), ','));
  m_watched = {};
  m_watched.reserve(elements);
  for (const std::string& set : sets) {
    eachElement(set, [&](std::string_view element) {
      if (const auto range = uidRange(element)) m_watched.push_back(*range);
      return true;
    });
  }
  if (!std::is_sorted(m_watched.begin(), m_watched.end())) std::sort(m_watched.begin(), m_watched.end());
  size_t kept = 0;
  for (const UidRange& range : m_watched) {
    if (kept > 0 && uint64_t{m_watched[kept - 1].second} + 1 >= range.first) {
      m_watched[kept - 1].second = std::max(m_watched[kept - 1].second, range.second);
    } else {
      m_watched[kept++] = range;
    }
  }
  m_watched.resize(kept);
}

bool AnswerNumbering::watched(uint32_t uid) const {
  auto at = std::upper_bound(m_watched.begin(), m_watched.end(), uid,
                             [](uint32_t value, const UidRange& range) { return value < range.first; });
  return at != m_watched.begin() && std::prev(at)->second >= uid;
}

bool AnswerNumbering::takeVanished(std::string_view line) {
  constexpr std::string_view kWord = "* VANISHED ";
  constexpr std::string_view kEarlier = "(EARLIER) ";
  if (line.size() <= kWord.size() || !equalsIgnoreCase(line.substr(0, kWord.size()), kWord)) return false;
  std::string_view set = line.substr(kWord.size());
  if (set.ends_with("\r\n")) set.remove_suffix(2);
  if (set.size() > kEarlier.size() && equalsIgnoreCase(set.substr(0, kEarlier.size()), kEarlier)) {
    set.remove_prefix(kEarlier.size());
  } else {
    // The messages after those removed now are numbered lower by a count that cannot be told from UIDs: the
    // numbers that FETCH responses gave before name other messages now.
    m_links.clear();
    m_linksUsed = 0;
    m_linksLive = 0;
  }
  // The set is read whole before any of it is taken: a response that is no set of UIDs removes nothing.
  if (!eachElement(set, [](std::string_view element) { return uidRange(element).has_value(); })) return false;
  eachElement(set, [&](std::string_view element) {
    const auto [first, last] = *uidRange(element);
    removeUids(first, last);
    return true;
  });
  return true;
}

size_t AnswerNumbering::linkSlot(uint32_t named) const {
  // Seeded, so that no server can choose numbers that meet in one run of slots.
  uint32_t mixed = (named ^ m_linkSeed) * 0x9E3779B1u;
  mixed = (mixed ^ (mixed >> 15)) * 0x85EBCA6Bu;
  mixed ^= mixed >> 13;
  const size_t mask = m_links.size() - 1;
  size_t slot = mixed & mask;
  while (m_links[slot].named != 0 && m_links[slot].named != named) slot = (slot + 1) & mask;
  return slot;
}

void AnswerNumbering::growLinks() {
  if (m_linkSeed == 0) {
    std::array<uint8_t, 4> bytes{};
    if (!platform::systemEntropy(bytes)) bytes = {0x5A, 0x17, 0xC3, 0x91};
    m_linkSeed =
        (uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3]) | 1u;
  }
  // At most three in eight slots are taken after a growth, and at most three in four before the next.
  size_t size = 16;
  while (size * 3 < (m_linksLive + 1) * 8) size *= 2;
  std::vector<UidLink> old = std::exchange(m_links, std::vector<UidLink>(size));
  m_linksUsed = 0;
  for (const UidLink& link : old) {
    if (link.named == 0 || link.uid == 0) continue;
    m_links[linkSlot(link.named)] = link;
    ++m_linksUsed;
  }
  m_linksLive = m_linksUsed;
}

void AnswerNumbering::takeUid(uint32_t current, uint32_t uid) {
  // Only the UID of a watched message is ever asked after.
  if (!watched(uid)) return;
  const uint32_t key = named(current);
  if (key == 0) return;
  if (m_links.empty() || (m_linksUsed + 1) * 4 > m_links.size() * 3) growLinks();
  UidLink& link = m_links[linkSlot(key)];
  if (link.named == 0) ++m_linksUsed;
  if (link.uid == 0) ++m_linksLive;
  link = UidLink{key, uid};
}

void AnswerNumbering::removeUids(uint32_t first, uint32_t last) {
  // Only the watched part of the range is kept.
  auto at = std::lower_bound(m_watched.begin(), m_watched.end(), first,
                             [](const UidRange& range, uint32_t value) { return range.second < value; });
  for (; at != m_watched.end() && at->first <= last; ++at) {
    const uint32_t low = std::max(first, at->first);
    const uint32_t high = std::min(last, at->second);
    // Ranges that come in order, as a server lists them, go straight into the kept ones.
    if (m_freshRemoved.empty() && (m_removedUids.empty() || joinsLast(m_removedUids, low, high))) {
      if (m_removedUids.empty()) m_removedUids.emplace_back(low, high);
      continue;
    }
    if (!joinsLast(m_freshRemoved, low, high)) m_freshRemoved.emplace_back(low, high);
  }
  // Settled often enough that ranges taken more than once cost no more than about twice the distinct ones.
  if (m_freshRemoved.size() > m_removedUids.size() + 4096) settleRemoved();
}

void AnswerNumbering::settleRemoved() {
  if (m_freshRemoved.empty()) return;
  std::sort(m_freshRemoved.begin(), m_freshRemoved.end());
  std::vector<UidRange> all;
  all.reserve(m_removedUids.size() + m_freshRemoved.size());
  std::merge(m_removedUids.begin(), m_removedUids.end(), m_freshRemoved.begin(), m_freshRemoved.end(),
             std::back_inserter(all));
  m_removedUids.clear();
  m_freshRemoved.clear();
  for (const auto& [first, last] : all) {
    if (!joinsLast(m_removedUids, first, last)) m_removedUids.emplace_back(first, last);
  }
  m_removedUids.shrink_to_fit();
}

uint64_t AnswerNumbering::removedUidsIn(std::string_view set) {
  settleRemoved();
  if (m_removedUids.empty()) return 0;
  uint64_t count = 0;
  eachElement(set, [&](std::string_view element) {
    const auto range = uidRange(element);
    if (!range) return true;
    const auto [low, high] = *range;
    auto at = std::upper_bound(m_removedUids.begin(), m_removedUids.end(), low,
                               [](uint32_t value, const UidRange& r) { return value < r.first; });
    if (at != m_removedUids.begin() && std::prev(at)->second >= low) --at;
    for (; at != m_removedUids.end() && at->first <= high; ++at)
      count += uint64_t{std::min(high, at->second)} - std::max(low, at->first) + 1;
    return true;
  });
  return count;
}

void AnswerNumbering::remove(uint32_t current) {
  const uint32_t gone = named(current);
  // The numbers stay those of one numbering after a VANISHED response too: a FETCH response's number and an
  // EXPUNGE of it after are told apart from the others as before.
  if (!m_links.empty()) {
    UidLink& link = m_links[linkSlot(gone)];
    if (link.named == gone && link.uid != 0) {
      removeUids(link.uid, link.uid);
      link.uid = 0;
      --m_linksLive;
    }
  }
  if (removed(gone) || m_nodes.size() >= kNone - 1) return;
  Node node;
  node.key = gone;
  // A mixing hash of the insertion order spreads the priorities as random ones would, whatever order the
  // removals come in, and the same answer always builds the same tree.
  uint32_t mixed = static_cast<uint32_t>(m_nodes.size()) + 0x9E3779B9u;
  mixed = (mixed ^ (mixed >> 16)) * 0x85EBCA6Bu;
  mixed = (mixed ^ (mixed >> 13)) * 0xC2B2AE35u;
  node.priority = mixed ^ (mixed >> 16);
  m_nodes.push_back(node);
  m_root = insert(m_root, static_cast<uint32_t>(m_nodes.size() - 1));
}

uint32_t AnswerNumbering::insert(uint32_t node, uint32_t fresh) {
  if (node == kNone) return fresh;
  Node& at = m_nodes[node];
  ++at.count;
  if (m_nodes[fresh].key < at.key) {
    const uint32_t left = insert(at.left, fresh);
    Node& here = m_nodes[node];
    here.left = left;
    if (m_nodes[left].priority > here.priority) {
      // Rotates the left child up.
      Node& up = m_nodes[left];
      here.left = up.right;
      here.count = 1 + countOf(here.left) + countOf(here.right);
      up.right = node;
      up.count = 1 + countOf(up.left) + here.count;
      return left;
    }
    return node;
  }
  const uint32_t right = insert(at.right, fresh);
  Node& here = m_nodes[node];
  here.right = right;
  if (m_nodes[right].priority > here.priority) {
    Node& up = m_nodes[right];
    here.right = up.left;
    here.count = 1 + countOf(here.left) + countOf(here.right);
    up.left = node;
    up.count = 1 + countOf(up.right) + here.count;
    return right;
  }
  return node;
}

uint32_t AnswerNumbering::removedBelow(uint32_t named) const {
  uint32_t below = 0;
  for (uint32_t node = m_root; node != kNone;) {
    const Node& at = m_nodes[node];
    if (at.key < named) {
      below += countOf(at.left) + 1;
      node = at.right;
    } else {
      node = at.left;
    }
  }
  return below;
}

bool AnswerNumbering::removed(uint32_t named) const {
  for (uint32_t node = m_root; node != kNone;) {
    const Node& at = m_nodes[node];
    if (at.key == named) return true;
    node = named < at.key ? at.left : at.right;
  }
  return false;
}

uint32_t AnswerNumbering::named(uint32_t current) const {
  // In the caller's order, the i-th removed message (from 0) has key - i messages kept before and at it; that
  // count only grows along the order, and the removed messages before the one numbered `current` now are
  // those for which it is at most `current`.
  uint64_t before = 0;
  for (uint32_t node = m_root; node != kNone;) {
    const Node& at = m_nodes[node];
    const uint64_t rank = before + countOf(at.left);
    if (at.key - rank <= current) {
      before = rank + 1;
      node = at.right;
    } else {
      node = at.left;
    }
  }
  return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{current} + before, UINT32_MAX));
}

std::optional<uint32_t> AnswerNumbering::current(uint32_t named) const {
  if (removed(named)) return std::nullopt;
  return named - removedBelow(named);
}

std::optional<std::string> AnswerNumbering::currentSet(std::string_view set) const {
  if (empty()) return std::string{set};
  std::string out;
  const auto number = [](std::string_view text) -> std::optional<uint32_t> {
    return text == "*" ? std::optional<uint32_t>{UINT32_MAX} : parseImapNzNumber(text);
  };
  const auto text = [](uint32_t n) { return n == UINT32_MAX ? std::string{"*"} : std::to_string(n); };
  for (std::string_view rest = set; !rest.empty();) {
    const size_t comma = rest.find(',');
    const std::string_view element = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    const size_t colon = element.find(':');
    const std::optional<uint32_t> first = number(element.substr(0, colon));
    const std::optional<uint32_t> second =
        colon == std::string_view::npos ? first : number(element.substr(colon + 1));
    if (!first || !second) return std::string{set};
    // The messages of a range that are left stand in a range of the current numbers: from the current
    // number of the first one kept at or after its low end to that of the last one kept at or before its
    // high end. "*" is the last message, whatever its number.
    const uint32_t low = std::min(*first, *second);
    const uint32_t high = std::max(*first, *second);
    const uint32_t from = low == UINT32_MAX ? UINT32_MAX : low - removedBelow(low);
    const uint32_t to = high == UINT32_MAX ? UINT32_MAX : high - removedBelow(high) - (removed(high) ? 1 : 0);
    if (to < from || from == 0) continue;
    if (!out.empty()) out += ',';
    out += text(from);
    if (to != from) out += ':' + text(to);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> flagWords(const ImapValue& flags) {
  if (!flags.isList()) return std::nullopt;
  std::string out;
  // NIL is an atom like any other in a flag list.
  ImapTokenizer in{flags.inside};
  while (std::optional<ImapValue> flag = in.next()) {
    if (flag->kind != ImapValue::Kind::Atom && !flag->isNil()) return std::nullopt;
    if (!out.empty()) out += ' ';
    out += flag->isNil() ? std::string_view{"NIL"} : std::string_view{flag->text};
  }
  if (!in.ok()) return std::nullopt;
  return out;
}

std::optional<ImapResponseCode> responseCode(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  if (text.empty() || text.front() != '[') return std::nullopt;
  const size_t close = text.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view inside = text.substr(1, close - 1);
  const size_t space = std::min(inside.find(' '), inside.size());
  return ImapResponseCode{inside.substr(0, space), inside.substr(std::min(space + 1, inside.size()))};
}

}  // namespace quorvan
