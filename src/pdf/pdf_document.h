#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/data_buffer.h"
#include "pdf/pdf_object.h"
#include "pdf/pdf_security.h"

namespace quorvan {

class LogBase;

// One entry of the merged cross-reference data: the newest section that names an object decides.
struct PdfXrefEntry {
  enum class Type : uint8_t { Free, InFile, Compressed };
  Type type = Type::Free;
  uint64_t offset = 0;      // In the file, or the number of the object stream.
  uint32_t generation = 0;  // Or the index within the object stream.
};

// A run of entries of one cross-reference section, as the file lists them.
struct PdfXrefSubsection {
  uint32_t first = 0;
  std::vector<PdfXrefEntry> entries;
};

// An indirect object as fetched: its value, and whether its offsets are those of the file.
struct PdfIndirect {
  uint32_t number = 0;
  uint16_t generation = 0;
  bool inFile = false;
  PdfObject value;
};

// A loaded PDF file: its bytes, one map from object number to cross-reference entry built at load, the
// newest trailer, and a cache of fetched objects. Damaged files are not repaired.
class PdfDocument {
public:
  static constexpr size_t maxDecodedSize = 256u * 1024 * 1024;

  void clear();
  [[nodiscard]] bool load(DataBuffer bytes, std::string_view userPassword, std::string_view ownerPassword,
                          LogBase& log);

  ByteView fileBytes() const { return m_file.view(); }
  const PdfSecurity& security() const { return m_security; }
  uint32_t encryptNumber() const { return m_encryptNumber; }
  // Of the newest section: where it starts, and whether it is a stream.
  uint64_t newestSection() const { return m_newestSection; }
  bool newestIsStream() const { return m_newestIsStream; }
  // The numbers of the objects in use, in increasing order, and the highest number that any section names.
  std::vector<uint32_t> inUseNumbers() const;
  uint32_t highestNumber() const;
  const PdfObject& trailer() const { return m_trailer; }
  // Every subsection and every trailer or cross-reference stream dictionary, newest section first.
  const std::vector<PdfXrefSubsection>& subsections() const { return m_subsections; }
  const std::vector<PdfObject>& trailers() const { return m_trailers; }
  bool isEncrypted() const { return m_security.isEncrypted(); }
  size_t objectCount() const { return m_xref.size(); }

  // The object `number`, or null when it is free, absent or damaged.
  std::shared_ptr<const PdfIndirect> fetch(uint32_t number, LogBase& log);
  // Follows a reference; any other value is its own answer. Null for a dangling reference.
  const PdfObject* resolve(const PdfObject* value, std::shared_ptr<const PdfIndirect>& holder, LogBase& log);

  // The data of a stream, decrypted and decoded: Flate, with or without PNG predictor 12.
  [[nodiscard]] std::optional<std::string> streamData(const PdfIndirect& object, LogBase& log);

  // The page objects in document order: the tree is walked once, each node once, deep nesting refused.
  [[nodiscard]] std::optional<std::vector<uint32_t>> pageNumbers(LogBase& log);

private:
  bool readSections(uint64_t startOffset, LogBase& log);
  bool readXrefTable(size_t offset, PdfObject& trailer, LogBase& log);
  bool readXrefStream(size_t offset, PdfObject& trailer, LogBase& log);
  void addEntry(uint32_t number, PdfXrefEntry entry);
  std::shared_ptr<PdfIndirect> parseAt(uint64_t offset, std::optional<uint32_t> expected, bool decryptStrings,
                                       LogBase& log);
  std::optional<uint64_t> streamLength(const PdfObject& dict, LogBase& log);
  bool cacheObjectStream(uint32_t number, LogBase& log);
  void decryptStrings(PdfObject& value, uint32_t number, uint16_t generation, LogBase& log);
  std::optional<std::string> decode(const PdfObject& dict, std::string data, LogBase& log);
  bool walkPages(const PdfObject& node, int depth, std::unordered_set<uint32_t>& visited,
                 std::vector<uint32_t>& pages, LogBase& log);

  DataBuffer m_file;
  std::unordered_map<uint32_t, PdfXrefEntry> m_xref;
  std::vector<PdfXrefSubsection> m_subsections;
  std::vector<PdfObject> m_trailers;
  PdfObject m_trailer;
  PdfSecurity m_security;
  std::unordered_map<uint32_t, std::shared_ptr<const PdfIndirect>> m_cache;
  std::unordered_set<uint32_t> m_inProgress;
  std::unordered_set<uint32_t> m_readStreams;
  uint32_t m_encryptNumber = 0;
  uint64_t m_newestSection = 0;
  bool m_newestIsStream = false;
};

}  // namespace quorvan
