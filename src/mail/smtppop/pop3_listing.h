#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvan::pop3 {

// A multi-line answer as it came, in blocks that never move once written: it grows without copies of what it
// holds, and once whole its blocks are shared by the session log and the tables made from it. A line is never
// split between blocks.
class ReplyText {
public:
  using Block = std::shared_ptr<const std::string>;

  // `line` is one whole line with its line end.
  void append(std::string_view line);
  // Gives back the room that the last block does not use; nothing is appended after.
  void seal();
  void clear();

  size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  std::string_view lastLine() const { return m_lastLine; }
  const std::vector<Block>& blocks() const { return m_blocks; }
  // The first `count` bytes, or all of them.
  std::string head(size_t count) const;
  std::string joined() const;
  bool startsWithNoCase(std::string_view prefix) const;
  bool containsNoCase(std::string_view phrase) const;
  // Each "number value" line, as parseListing reads it, with the value's place among all the bytes.
  void forEachEntry(const std::function<void(int, std::string_view, uint64_t)>& entry) const;
  size_t countLines() const;

private:
  std::vector<Block> m_blocks;
  std::string* m_open = nullptr;  // the last block while lines are appended
  std::string_view m_lastLine;
  size_t m_size = 0;
};

// The text of a session as it went. What is appended goes into an open part; the blocks of a multi-line
// answer are kept as they are, shared with the tables made from them.
class SessionLog {
public:
  SessionLog& operator+=(std::string_view text) {
    m_open += text;
    return *this;
  }
  SessionLog& operator=(std::string_view text) {
    clear();
    m_open = text;
    return *this;
  }
  void append(const ReplyText& reply);
  void clear();
  std::string text() const;

private:
  std::vector<ReplyText::Block> m_parts;
  std::string m_open;
};

// The UIDLs of a session: the listing kept as it came, with a record of 8 bytes for each entry, an index of 4
// bytes by UIDL once a UIDL is looked up, and one by number only where the listing was not in ascending
// order. Where a number or a UIDL appears more than once, the last entry with it is the one found, as a
// one-message UIDL added later is.
class UidlTable {
public:
  void clear();
  void load(const ReplyText& listing);
  // False when the session's UIDLs would pass 4 GiB.
  [[nodiscard]] bool add(int msgnum, std::string_view uidl);

  int msgnumOf(std::string_view uidl) const;
  std::optional<std::string_view> uidlOf(int msgnum) const;
  // Each UIDL of the listing once, where it first appears, in the order listed.
  void forEachFirst(const std::function<void(std::string_view)>& uidl) const;

private:
  // The number in the low 23 bits (kMaxMessageNumber fits), the UIDL's length in the next 9 (kLongText for
  // one that long or longer), and its place among the bytes in the high 32.
  using Record = uint64_t;
  static constexpr uint64_t kLongText = 511;
  static Record record(int msgnum, size_t size, uint64_t at) {
    return at << 32 | std::min<uint64_t>(size, kLongText) << 23 | static_cast<uint64_t>(msgnum);
  }
  static int numberOf(Record record) { return static_cast<int>(record & 0x7FFFFF); }
  std::string_view textOf(Record record) const;
  // Made when first needed: a listing read for its numbers alone needs none.
  void indexByText() const;

  std::vector<ReplyText::Block> m_blocks;
  std::vector<uint64_t> m_starts;  // where each block starts among all the bytes
  size_t m_listedBlocks = 0;       // the blocks of the listing; each later one holds one UIDL whole
  uint64_t m_size = 0;
  std::vector<Record> m_records;
  mutable std::vector<uint32_t> m_byText;
  mutable bool m_textIndexed = false;
  std::vector<uint32_t> m_byNumber;  // empty while the numbers of the records ascend
};

// The sizes from LIST by message number, in one sorted vector of 8 bytes an entry; the last size given for a
// number holds.
class SizeTable {
public:
  void clear();
  void load(const ReplyText& listing);
  void set(int msgnum, uint64_t size);
  std::optional<uint64_t> find(int msgnum) const;
  int highestListed() const { return m_highestListed; }
  // The first `limit` numbers that have a size and that `keep` keeps, in ascending order.
  std::vector<int> numbers(const std::function<bool(int)>& keep, size_t limit) const;

private:
  // The number in the low 23 bits, the size above; a size too large for 41 bits is kept beside.
  using Entry = uint64_t;
  static constexpr uint64_t kLarge = (uint64_t{1} << 41) - 1;
  static int numberOf(Entry entry) { return static_cast<int>(entry & 0x7FFFFF); }
  Entry entry(int msgnum, uint64_t size);
  std::vector<Entry> m_entries;
  std::vector<std::pair<int, uint64_t>> m_large;  // by number, unsorted: a server hardly ever sends one
  int m_highestListed = 0;                        // numbers up to this that LIST did not name have size 0
};

}  // namespace quorvan::pop3
