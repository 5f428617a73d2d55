/*
 * Parses a TAR archive as a state machine fed with pieces of any size. Each turn of write first
 * drops the m_toSkip bytes, then gives consume up to m_left bytes of the current header, metadata
 * or entry data; when m_left reaches 0, the matching end method picks the next state. Long names
 * and PAX records gather in m_records until the next ordinary header, where applyMetadata merges
 * them before the visitor sees the entry. readArchive drives the same machine from a data source,
 * while other callers use write and then finish.
 */
#include "archive/tar/tar_parser.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/log_base.h"
#include "core/numbers.h"
#include "core/utf8.h"
#include "files/io/data_source.h"
#include "files/io/io_params.h"

namespace quorvan {
namespace {

constexpr std::array<std::string_view, 9> knownKeywords{"path",  "linkpath", "size",  "uid",  "gid",
                                                        "uname", "gname",    "atime", "mtime"};

// Takes up to `wanted` bytes from the front, and lessens it by their number.
ByteView take(ByteView& bytes, uint64_t& wanted) {
  const ByteView taken = bytes.first(std::min<uint64_t>(bytes.size(), wanted));
  bytes = bytes.subspan(taken.size());
  wanted -= taken.size();
  return taken;
}

}  // namespace

bool TarParser::write(ByteView bytes) {
  while (m_state != State::Ended) {
    take(bytes, m_toSkip);
    // Stops before consume would hand the visitor an empty piece. Between turns m_left is above 0,
    // so each turn with bytes makes progress.
    if (bytes.empty()) break;
    if (!consume(bytes)) return false;
  }
  return true;
}

bool TarParser::finish() {
  if (m_state == State::Ended) return true;
  // Leftover records mean that a long name or PAX header was not followed by its entry; a
  // remaining skip means that data or padding is cut off.
  if (m_state != State::Header || m_toSkip > 0 || !m_records.empty()) {
    return m_log.fail("Unexpected end of archive file.");
  }
  // A full m_left means that no byte of a further header has arrived, so an empty input passes
  // too.
  if (m_left != tarBlockSize) return m_log.fail("Improperly terminated TAR archive.");
  return true;
}

bool TarParser::readArchive(_qvDataSource& source, _qvIoParams& io) {
  m_readsSource = true;
  while (m_state != State::Ended) {
    // Takes over what write could not skip within its chunk: with 200 bytes left of a 1000-byte
    // skip, the source discards the other 800. Zeroing m_toSkip keeps write from skipping them
    // again.
    const uint64_t skipped = std::exchange(m_toSkip, 0);
    if (io.consumeProgress(skipped, m_log) || io.abortCheck(m_log)) {
      return m_log.fail("Untar aborted by application. (1)");
    }
    if (!source.discardBytes(skipped, io, m_log)) return false;

    const std::optional<ByteView> chunk = source.nextChunk(_qvDataSource::chunkSize, io, m_log);
    if (!chunk || !write(*chunk)) return false;
    // An empty chunk is the end of the source, and write leaves the state as it was, so the
    // message can name what was being read.
    if (chunk->empty()) return m_log.fail(endedTooSoon());
  }
  return true;
}

const char* TarParser::endedTooSoon() const {
  if (m_state == State::Header) return "Failed to read TAR header.";
  if (m_state == State::Data) return "Unexpected end of archive file.";
  // Tells the metadata types apart by case: PAX uses 'x' and 'g', GNU uses 'L' and 'K'.
  return isLower(m_header.typeFlag) ? "Failed to read PAX extended header."
                                    : "Failed to read long filename header.";
}

bool TarParser::consume(ByteView& bytes) {
  const ByteView piece = take(bytes, m_left);
  if (m_state == State::Header) {
    // take has already lessened m_left, so the piece's size is subtracted too. Pieces of 200 and
    // 312 bytes land at 512 - 312 - 200 = 0 and 512 - 0 - 312 = 200.
    copyBytes(piece, &m_block[tarBlockSize - m_left - piece.size()]);
    return m_left > 0 || endHeader();
  }
  if (m_state == State::Metadata) {
    m_metadata += asText(piece);
    return m_left > 0 || endMetadata();
  }
  return m_visitor.entryData(piece) && (m_left > 0 || endEntry());
}

bool TarParser::endHeader() {
  // One zero block is enough to end the archive; write ignores whatever follows.
  if (m_block == TarBlock{}) {
    if (m_log.isVerbose()) m_log.logInfo("End-of-TAR");
    m_state = State::Ended;
    return true;
  }

  // Cleared on reading, so that it tells only of the header directly before this one.
  const char previousType = std::exchange(m_previousType, 0);
  std::optional<TarHeader> header = TarHeader::parseBlock(m_block, m_log);
  if (!header) {
    if (m_readsSource) {
      return m_log.fail(previousType ? "Failed to parse header from data source (1)"
                                     : "Failed to parse header from data source (2)");
    }
    return m_log.fail(previousType ? "Failed to parse TAR header.." : "Failed to parse tar header");
  }
  m_header = std::move(*header);
  if (previousType == tarType::paxRecords && !m_readsSource) m_log.logError("PAX header in streaming untar!");

  if (!m_header.isMetadata()) {
    // Called before applyMetadata, so the visitor gets the header as stored, perhaps with a
    // shortened name.
    m_visitor.onHeader(m_header, m_block, {});
    return applyMetadata() && beginEntry();
  }
  // Checked before any data is collected, since m_metadata grows to the size that the header
  // claims.
  if (m_header.size > maxMetadataSize) {
    const bool isPax = isLower(m_header.typeFlag);
    return m_log.fail(
        isPax ? "Invalid size in PAX extended header." : "Invalid size in long filename header.", "size",
        static_cast<int64_t>(m_header.size));
  }
  m_metadata.clear();
  m_state = State::Metadata;
  m_left = m_header.size;
  return m_left > 0 || endMetadata();
}

bool TarParser::endMetadata() {
  // Parsed first, so that the listing shows the records in the charset that their header declares.
  const bool parsed = m_header.typeFlag != tarType::paxRecords || parsePaxExtendedHeader(m_metadata);
  m_visitor.onHeader(m_header, m_block, m_metadata);
  expectHeader(tarPadding(m_header.size));
  m_previousType = m_header.typeFlag;

  if (m_header.typeFlag == tarType::gnuLongName) {
    // c_str() cuts the name at the NUL that ends it in the data.
    m_records["path"] = m_metadata.c_str();
    m_paxPath = false;
  }
  if (m_header.typeFlag == tarType::gnuLongLink) {
    m_records["linkpath"] = m_metadata.c_str();
    m_paxLinkPath = false;
  }
  // Reported only now, so that the visitor has still seen the faulty header.
  if (!parsed) return m_log.fail("Failed to parse PAX extended header.");
  return true;
}

// Each record is "LENGTH keyword=value\n", where the length counts all of it. A record
// "hdrcharset=BINARY" makes the names of its header bytes, read as the names of a ustar header are; so is
// a name that is not UTF-8, as GNU tar writes one made in a locale other than UTF-8, without the record.
bool TarParser::parsePaxExtendedHeader(std::string_view records) {
  const std::string_view whole = records;
  bool setsPath = false;
  bool setsLinkPath = false;
  bool binary = false;
  while (!records.empty() && records.front() != '\0') {
    const std::string_view digits = leadingRun(records, isDigit);
    const std::optional<size_t> length = parseNumber<size_t>(digits);
    // The lower bound keeps the subtraction below from wrapping. For "12 path=a/b\n", the record
    // is 12 - 2 - 2 = 8 bytes from offset 3: "path=a/b".
    if (!length || *length > records.size() || *length < digits.size() + 2) return false;

    const std::string_view record = records.substr(digits.size() + 1, *length - digits.size() - 2);
    const size_t equals = record.find('=');
    if (equals == std::string_view::npos || records[*length - 1] != '\n') return false;

    const auto keyword = std::ranges::find(knownKeywords, record.substr(0, equals));
    if (keyword != knownKeywords.end()) {
      // The key is the view from knownKeywords, not the one into the records: the map keeps views,
      // and m_metadata is reused by the next header. A repeated keyword replaces the earlier
      // value.
      m_records[*keyword] = record.substr(equals + 1);
      setsPath = setsPath || *keyword == "path";
      setsLinkPath = setsLinkPath || *keyword == "linkpath";
    }
    if (record.substr(0, equals) == "hdrcharset") binary = record.substr(equals + 1) == "BINARY";
    records.remove_prefix(*length);
  }
  // Judged after the loop, because hdrcharset may follow the path that it governs.
  if (setsPath) m_paxPath = !binary && isUtf8Text(m_records["path"]);
  if (setsLinkPath) m_paxLinkPath = !binary && isUtf8Text(m_records["linkpath"]);
  m_header.recordsInUtf8 = !binary && isUtf8Text(whole.substr(0, whole.find('\0')));
  return true;
}

bool TarParser::applyMetadata() {
  const bool paxPath = std::exchange(m_paxPath, false);
  const bool paxLinkPath = std::exchange(m_paxLinkPath, false);
  // Emptying the map here keeps these records from reaching a later entry.
  for (auto& [keyword, value] : std::exchange(m_records, {})) {
    if (value.empty()) continue;

    // Computed for texts as well, but used only by the numeric keywords below.
    const auto number = static_cast<uint32_t>(std::clamp<int64_t>(parseInt64(value), 0, UINT32_MAX));
    if (keyword == "uid") m_header.uid = number;
    if (keyword == "gid") m_header.gid = number;
    if (keyword == "atime") m_header.atime = number;
    if (keyword == "mtime") m_header.mtime = number;
    if (keyword == "uname") m_header.userName = value;
    if (keyword == "gname") m_header.groupName = value;
    if (keyword == "linkpath") {
      m_header.linkName = value;
      m_header.linkNameInUtf8 = paxLinkPath;
    }
    if (keyword == "path") {
      m_header.fullPath = value;
      m_header.pathInUtf8 = paxPath;
      // The record replaces the whole path, so the stored parts must not linger beside it.
      m_header.name.clear();
      m_header.prefix.clear();
    }
    if (keyword == "size") {
      // Parsed strictly instead of clamped, since the size decides where the next header is
      // sought.
      const std::optional<int64_t> size = parseNumber<int64_t>(value);
      if (!size || *size < 0) return m_log.fail("Invalid size, header is likely garbage.");
      m_header.size = static_cast<uint64_t>(*size);
    }
  }
  return true;
}

bool TarParser::beginEntry() {
  // No data follow a directory, whatever size it claims.
  if (m_header.isDirectory()) m_header.size = 0;

  const TarVisitor::Verdict verdict = m_visitor.beginEntry(m_header);
  if (verdict == TarVisitor::Verdict::Fail) return false;
  if (verdict == TarVisitor::Verdict::Skip) {
    // Data and padding are skipped together: 1300 bytes need 236 of padding, so 1536 in all. The
    // sum cannot overflow, as accepted sizes fit in int64_t.
    expectHeader(m_header.size + tarPadding(m_header.size));
    return true;
  }
  m_state = State::Data;
  m_left = m_header.size;
  // An entry without data ends at once, with no call of entryData.
  return m_left > 0 || endEntry();
}

bool TarParser::endEntry() {
  // Comes before expectHeader, which asks isSatisfied, so the visitor can decide with the entry
  // complete.
  if (!m_visitor.endEntry()) return false;
  expectHeader(tarPadding(m_header.size));
  return true;
}

void TarParser::expectHeader(uint64_t afterSkipping) {
  m_state = m_visitor.isSatisfied() ? State::Ended : State::Header;
  m_left = tarBlockSize;
  m_toSkip = afterSkipping;
}

}  // namespace quorvan
