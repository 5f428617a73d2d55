#pragma once

#include "archive/zip/zip_codecs.h"
#include "archive/zip/zip_entry.h"
#include "files/io/output.h"

namespace quorvan {
class _qvDataSource;
}

namespace quorvan::zip {

// Collects writes, so that the header of a small entry is completed in memory and not by seeking.
class PatchableOutput final : public _qvOutput {
public:
  // Offsets count from `origin` in the target.
  PatchableOutput(_qvOutput& target, uint64_t origin) : m_target{target}, m_origin{origin} {
    m_flushed = target.getPosition().value_or(0) - origin;
  }

  uint64_t offset() const { return m_flushed + m_pending.size(); }
  // Replaces the bytes of one earlier write.
  [[nodiscard]] bool patch(uint64_t at, ByteView bytes, _qvIoParams& io, LogBase& log);
  [[nodiscard]] bool flush(_qvIoParams& io, LogBase& log);

private:
  bool _writeBytes(ByteView bytes, _qvIoParams& io, LogBase& log) override;

  _qvOutput& m_target;
  uint64_t m_origin;
  uint64_t m_flushed;
  DataBuffer m_pending;
};

// Writes the local header and the data of one entry after another, and gathers their central records.
class EntryWriter {
public:
  // `NotFound`, `AccessDenied` and `NotRegular` (a pipe, a socket or a device where a listed file was) leave
  // nothing of the entry in the archive; `Failed` may leave part of it.
  enum class Outcome { Written, NotFound, AccessDenied, NotRegular, Failed };

  struct Options {
    bool forceZip64;
    bool encryptionChanged;
  };

  EntryWriter(const ZipSettings& settings, Options options, PatchableOutput& output, _qvIoParams& io,
              LogBase& log)
      : m_settings{settings}, m_options{options}, m_output{output}, m_io{io}, m_log{log} {}

  Outcome write(const ZipEntry& entry);

  ByteView directory() const { return m_directory; }
  uint64_t entryCount() const { return m_entryCount; }
  uint64_t lastCompressedSize() const { return m_record.compressedSize; }

private:
  // Writes the compressed data, and shows the uncompressed bytes to the observer.
  using Compressor = std::function<bool(int level, const ByteObserver& observer, _qvOutput& output)>;

  bool canCopy(const ZipEntry& entry) const;
  void describe(const ZipEntry& entry);
  void encodeTexts(const ZipEntry& entry);
  void chooseEncoding(const ZipEntry& entry, int level);

  bool copy(const ZipEntry& entry);
  Outcome encodeFile(const ZipEntry& entry);
  bool encodeSource(const ZipEntry& entry, _qvDataSource& source);
  bool recode(const ZipEntry& entry);
  bool encode(const ZipEntry& entry, const Compressor& compressor);
  bool writeData(const Compressor& compressor, int level, const ByteObserver& observer);
  bool finishEntry(bool zip64);

  const ZipSettings& m_settings;
  Options m_options;
  PatchableOutput& m_output;
  _qvIoParams& m_io;
  LogBase& m_log;

  Encoders m_encoders;
  Record m_record;  // Of the entry that is being written.
  DataBuffer m_directory;
  uint64_t m_entryCount = 0;
};

}  // namespace quorvan::zip
