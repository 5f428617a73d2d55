#pragma once

#include <map>

#include "archive/tar/tar_header.h"

namespace quorvan {

class _qvDataSource;
class _qvIoParams;

// What is done with the entries of an archive.
class TarVisitor {
public:
  enum class Verdict { Read, Skip, Fail };

  virtual ~TarVisitor() = default;

  // Every header as it is stored. One of metadata comes with its data.
  virtual void onHeader(const TarHeader& /*header*/, const TarBlock& /*block*/, std::string_view /*data*/) {}

  // Every entry, with its metadata applied. The other two are called only for `Read`.
  virtual Verdict beginEntry(const TarHeader& entry) = 0;
  virtual bool entryData(ByteView /*bytes*/) { return true; }
  virtual bool endEntry() { return true; }

  // Asked after each entry: true ends the reading with success.
  virtual bool isSatisfied() const { return false; }
};

// Reads a TAR archive of the ustar, GNU or PAX form from pieces of any size, holding no more than a header
// and its metadata.
class TarParser {
public:
  static constexpr size_t maxMetadataSize = 100'000;

  TarParser(TarVisitor& visitor, LogBase& log) : m_visitor{visitor}, m_log{log} {}

  // Bytes after the end of the archive are ignored.
  [[nodiscard]] bool write(ByteView bytes);
  // Fails if the input ended inside an entry or a header. The end block may be missing.
  [[nodiscard]] bool finish();

  // Reads up to the end block, which must be there, and passes over the data that nobody wants.
  [[nodiscard]] bool readArchive(_qvDataSource& source, _qvIoParams& io);

private:
  enum class State { Header, Metadata, Data, Ended };

  const char* endedTooSoon() const;
  bool consume(ByteView& bytes);
  bool endHeader();
  bool endMetadata();
  bool beginEntry();
  bool endEntry();
  void expectHeader(uint64_t afterSkipping);
  bool parsePaxExtendedHeader(std::string_view records);
  bool applyMetadata();

  TarVisitor& m_visitor;
  LogBase& m_log;
  State m_state = State::Header;
  uint64_t m_left = tarBlockSize;  // of what the state names
  uint64_t m_toSkip = 0;           // comes first
  TarBlock m_block{};
  TarHeader m_header;
  std::string m_metadata;
  std::map<std::string_view, std::string> m_records;  // for the next entry, by their PAX keywords
  char m_previousType = 0;                            // of the metadata just read, if any
  bool m_paxPath = false;                             // whether the path of m_records is a PAX record's
  bool m_paxLinkPath = false;
  bool m_readsSource = false;  // else it is fed by a decompressor
};

}  // namespace quorvan
