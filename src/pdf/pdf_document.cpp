/*
 * Loads a PDF by following its cross-reference sections from the newest back through /Prev,
 * merging them into m_xref, and then reads objects on demand. A fetch goes from object number to
 * entry to either parseAt, for an object in the file, or cacheObjectStream, for one packed in an
 * object stream, and the result lands in m_cache. Stream bytes are decrypted before they are
 * decoded. The security state must be set up before ordinary objects are read, so load drops what
 * it cached on the way. Fetching can recurse, and m_inProgress stops an object that needs itself.
 */
#include "pdf/pdf_document.h"

#include <algorithm>

#include "compress/deflate/deflate.h"
#include "core/log_base.h"
#include "pdf/pdf_syntax.h"

namespace quorvan {

namespace {

// The largest size accepted is one byte short of 4 GiB, so an offset that lies inside the file
// fits in 32 bits.
constexpr uint64_t maxFileSize = 0xFFFFFFFFull;

// Accepts the bare name or an array holding just that name. A longer filter chain gives false,
// which decode turns into a failure, and so does a null filter.
bool isFlate(const PdfObject* filter) {
  if (!filter) return false;
  if (filter->isName("/FlateDecode")) return true;
  return filter->kind == PdfKind::Array && filter->items.size() == 1 &&
         filter->items[0].isName("/FlateDecode");
}

// The first byte is the most significant: 03 E8 with width 2 gives 3 * 256 + 232 = 1000. Width 0
// reads nothing and gives 0, and more than 8 bytes would shift the leading ones out, so the caller
// bounds the width.
uint64_t readBigEndian(const uint8_t* bytes, int width) {
  uint64_t value = 0;
  for (int i = 0; i < width; ++i) value = value << 8 | bytes[i];
  return value;
}

}  // namespace

// Object numbers repeat from one file to the next, so the cache and the sets keyed by number have
// to go together with the bytes. A cached stream also holds offsets that mean something only in
// the m_file it was read from.
void PdfDocument::clear() {
  m_file.clear();
  m_xref.clear();
  m_subsections.clear();
  m_trailers.clear();
  m_trailer = {};
  m_security.clear();
  m_cache.clear();
  m_inProgress.clear();
  m_readStreams.clear();
  m_encryptNumber = 0;
}

// The order matters: sections first, because finding /Encrypt needs the trailer and resolving it
// needs m_xref, then the security setup. A false return can leave the document partly filled; the
// next load clears these members before it starts.
bool PdfDocument::load(DataBuffer bytes, std::string_view userPassword, std::string_view ownerPassword,
                       LogBase& log) {
  clear();
  if (bytes.size() > maxFileSize) return log.fail("PDF files of 4 GiB or more are not supported.");
  m_file = std::move(bytes);
  // Taken after the move, because the view must point into the bytes that m_file now owns.
  const std::string_view text = m_file.text();
  if (text.substr(0, 1024).find("%PDF-") == std::string_view::npos)
    return log.fail("PDF does not begin with %PDF-");

  // An update appended to a PDF brings its own "startxref", so the last one in the file leads to
  // the newest section. The 9 added below is the length of the keyword.
  const size_t startxref = text.rfind("startxref");
  if (startxref == std::string_view::npos) return log.fail("The file has no \"startxref\".");
  PdfScanner scanner{m_file.view(), startxref + 9};
  const auto offset = scanner.readUnsigned();
  if (!offset) return log.fail("The offset after \"startxref\" cannot be read.");
  if (!readSections(*offset, log)) return false;

  if (const PdfObject* encrypt = m_trailer.get("/Encrypt")) {
    std::shared_ptr<const PdfIndirect> holder;
    // Noted so that fetch and streamData leave this object undecrypted later on: the key is
    // derived from it. A dictionary held directly in the trailer has no number, and
    // m_encryptNumber stays 0.
    if (encrypt->kind == PdfKind::Reference) m_encryptNumber = encrypt->refNumber;
    const PdfObject* dict = resolve(encrypt, holder, log);
    if (!dict || dict->kind != PdfKind::Dictionary)
      return log.fail("The /Encrypt dictionary cannot be read.");
    // Stays empty when the trailer has no usable /ID, and init is called all the same.
    std::string fileId;
    if (const PdfObject* id = m_trailer.get("/ID"); id && id->kind == PdfKind::Array && !id->items.empty())
      fileId = id->items[0].text;
    if (!m_security.init(*dict, fileId, userPassword, ownerPassword, log)) return false;
    // Objects fetched so far were read without decryption.
    m_cache.clear();
    // Must be cleared together with the cache. Otherwise cacheObjectStream would take an object
    // stream as already read, and the objects just dropped from the cache would never come back.
    m_readStreams.clear();
  } else {
    log.logInfo("No /Encrypt dictionary.  This PDF is not encrypted.");
  }
  return true;
}

// Walks from the newest section to the oldest. As addEntry keeps the first entry it sees for a
// number, this order is what makes the newest one win. One bad section fails the whole load.
bool PdfDocument::readSections(uint64_t startOffset, LogBase& log) {
  std::unordered_set<uint64_t> visited;
  std::optional<uint64_t> next = startOffset;
  bool newest = true;
  while (next) {
    const uint64_t offset = *next;
    next.reset();
    // Catches a /Prev chain such as 900, 500, 900, which would otherwise never end.
    if (!visited.insert(offset).second)
      return log.fail("The cross-reference sections loop back on themselves.");
    if (offset >= m_file.size())
      return log.fail("A cross-reference offset lies beyond the file.", "offset",
                      static_cast<int64_t>(offset));
    PdfObject trailer;
    PdfScanner probe{m_file.view(), offset};
    // Either form may stand at the offset. A table is read on from just behind the keyword, while
    // a stream is read from the offset itself, where its object header begins.
    const bool isTable = probe.acceptKeyword("xref");
    if (isTable ? !readXrefTable(probe.position(), trailer, log) : !readXrefStream(offset, trailer, log))
      return false;
    // Stored as a copy, since the newest trailer is moved into m_trailer further down.
    m_trailers.push_back(trailer);
    // A table's hidden stream of a hybrid file comes before the sections that /Prev names.
    if (const PdfObject* hidden = trailer.get("/XRefStm"); isTable && hidden) {
      const auto hiddenOffset = hidden->integer();
      if (!hiddenOffset || *hiddenOffset < 0 || !visited.insert(*hiddenOffset).second)
        return log.fail("The /XRefStm offset is not valid.");
      if (*hiddenOffset >= static_cast<int64_t>(m_file.size()))
        return log.fail("The /XRefStm offset lies beyond the file.");
      // The hidden stream adds entries and a subsection, but its dictionary is dropped: the chain
      // goes on from the /Prev of the table's trailer.
      PdfObject ignored;
      if (!readXrefStream(static_cast<size_t>(*hiddenOffset), ignored, log)) return false;
    }
    // Without /Prev, next stays empty from the reset above and the loop ends.
    if (const PdfObject* prev = trailer.get("/Prev")) {
      const auto prevOffset = prev->integer();
      if (!prevOffset || *prevOffset < 0) return log.fail("The /Prev offset is not valid.");
      next = static_cast<uint64_t>(*prevOffset);
    }
    // True on the first pass only, so older trailers never replace m_trailer. /XRefStm is removed
    // from this copy, while the one in m_trailers keeps it.
    if (newest) {
      m_newestSection = offset;
      m_newestIsStream = !isTable;
      m_trailer = std::move(trailer);
      m_trailer.remove("/XRefStm");
      newest = false;
    }
  }
  // The catalog is reached through /Root, so a document without it is refused here instead of at
  // the first page lookup.
  if (!m_trailer.get("/Root")) return log.fail("The trailer has no /Root.");
  return true;
}

// The map has no order of its own, hence the sort.
std::vector<uint32_t> PdfDocument::inUseNumbers() const {
  std::vector<uint32_t> numbers;
  numbers.reserve(m_xref.size());
  for (const auto& [number, entry] : m_xref)
    if (entry.type != PdfXrefEntry::Type::Free) numbers.push_back(number);
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

// Free entries count too, so the number after this one is not taken by any entry in the map. An
// empty map gives 0.
uint32_t PdfDocument::highestNumber() const {
  uint32_t highest = 0;
  for (const auto& [number, entry] : m_xref) highest = std::max(highest, number);
  return highest;
}

// try_emplace leaves an existing entry alone: if the newest section puts object 7 at 9000 and an
// older one at 500, 9000 stays. The subsection list records both. The caller must have pushed a
// subsection first, since back() needs one.
void PdfDocument::addEntry(uint32_t number, PdfXrefEntry entry) {
  m_xref.try_emplace(number, entry);
  m_subsections.back().entries.push_back(entry);
}

// Expects the offset just behind "xref". Subsections are read until "trailer" turns up, and the
// dictionary after it is handed back. Entries are read token by token, so their exact spacing does
// not matter.
bool PdfDocument::readXrefTable(size_t offset, PdfObject& trailer, LogBase& log) {
  PdfScanner in{m_file.view(), offset};
  for (;;) {
    if (in.acceptKeyword("trailer")) {
      auto dict = in.parseObject(log);
      if (!dict || dict->kind != PdfKind::Dictionary) return log.fail("The trailer is not a dictionary.");
      trailer = std::move(*dict);
      return true;
    }
    // A header gives the first number and a count: "20 3" covers objects 20, 21 and 22.
    const auto first = in.readUnsigned();
    const auto count = in.readUnsigned();
    if (!first || !count) return log.fail("A cross-reference subsection header cannot be read.");
    // Each entry takes at least 18 bytes, so a count can be no larger than that allows.
    const uint64_t room = (m_file.size() - in.position()) / 18;
    // With 900 bytes left, at most 50 entries can follow. The second test keeps the numbers within
    // 32 bits, which the casts below rely on.
    if (*count > room || *first + *count > UINT32_MAX)
      return log.fail("A cross-reference subsection claims more entries than the file holds.");
    m_subsections.push_back({static_cast<uint32_t>(*first), {}});
    for (uint64_t i = 0; i < *count; ++i) {
      const auto field2 = in.readUnsigned();
      const auto field3 = in.readUnsigned();
      const bool inUse = in.acceptKeyword("n");
      if (!field2 || !field3 || (!inUse && !in.acceptKeyword("f")))
        return log.fail("A cross-reference entry cannot be read.", "object",
                        static_cast<int64_t>(*first + i));
      PdfXrefEntry entry;
      entry.type = inUse ? PdfXrefEntry::Type::InFile : PdfXrefEntry::Type::Free;
      // Free entries keep their two numbers as listed, although fetch stops at the type before it
      // would use them.
      entry.offset = *field2;
      entry.generation = static_cast<uint32_t>(*field3);
      addEntry(static_cast<uint32_t>(*first + i), entry);
    }
  }
}

// Parses the object at the offset, decodes its data and cuts them into rows of three big-endian
// fields. No object number is expected, because only the offset is known, and strings are left as
// they stand.
bool PdfDocument::readXrefStream(size_t offset, PdfObject& trailer, LogBase& log) {
  LogContextExitor context{log, "xrefStream"};
  const auto object = parseAt(offset, std::nullopt, false, log);
  if (!object || object->value.kind != PdfKind::Stream || !object->value.get("/Type") ||
      !object->value.get("/Type")->isName("/XRef"))
    return log.fail("No cross-reference table or stream stands at the offset.", "offset",
                    static_cast<int64_t>(offset));
  const PdfObject& dict = object->value;
  // Uses decode directly instead of streamData, because a cross-reference stream is not encrypted
  // and is read before the security setup.
  const auto data =
      decode(dict, std::string{asText(m_file.view().subspan(dict.dataStart, dict.dataLength))}, log);
  if (!data) return log.fail("The cross-reference stream cannot be decoded.");

  const PdfObject* widths = dict.get("/W");
  if (!widths || widths->kind != PdfKind::Array || widths->items.size() != 3)
    return log.fail("/W is not an array of three.");
  int w[3];
  for (int i = 0; i < 3; ++i) {
    const auto value = widths->items[i].integer();
    // Eight bytes are the most that readBigEndian can hold in its result.
    if (!value || *value < 0 || *value > 8) return log.fail("A /W width is out of range.");
    w[i] = static_cast<int>(*value);
  }
  // With /W [1 2 1] a row has 4 bytes, and 01 03 E8 00 reads as type 1, offset 1000, generation 0.
  // A row width of zero must be refused, as the row count is a division by it.
  const size_t rowWidth = static_cast<size_t>(w[0] + w[1] + w[2]);
  if (rowWidth == 0) return log.fail("The rows of the cross-reference stream have no width.");

  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  const PdfObject* index = dict.get("/Index");
  if (index && index->kind == PdfKind::Array) {
    if (index->items.size() % 2 != 0) return log.fail("/Index has an odd number of elements.");
    // The numbers come in pairs of first and count: [0 1 20 3] covers objects 0, 20, 21 and 22.
    for (size_t i = 0; i < index->items.size(); i += 2) {
      const auto first = index->items[i].integer();
      const auto count = index->items[i + 1].integer();
      if (!first || !count || *first < 0 || *count < 0)
        return log.fail("/Index holds a number out of range.");
      ranges.emplace_back(*first, *count);
    }
  } else {
    // Without an /Index array, a single range runs from object 0 up to /Size.
    const auto size = dict.get("/Size") ? dict.get("/Size")->integer() : std::nullopt;
    if (!size || *size < 0) return log.fail("The cross-reference stream has no valid /Size.");
    ranges.emplace_back(0, *size);
  }

  // Bytes after the last full row are ignored.
  const size_t rows = data->size() / rowWidth;
  size_t row = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(data->data());
  for (const auto& [first, count] : ranges) {
    // row never passes rows, so the subtraction cannot wrap, and the check bounds the reads of the
    // loop below.
    if (count > rows - row || first + count > UINT32_MAX)
      return log.fail("The cross-reference stream claims more entries than its data hold.");
    m_subsections.push_back({static_cast<uint32_t>(first), {}});
    for (uint64_t i = 0; i < count; ++i, ++row) {
      const uint8_t* at = bytes + row * rowWidth;
      // A type field of width 0 means type 1, an object in the file.
      const uint64_t type = w[0] == 0 ? 1 : readBigEndian(at, w[0]);
      const uint64_t field2 = readBigEndian(at + w[0], w[1]);
      const uint64_t field3 = readBigEndian(at + w[0] + w[1], w[2]);
      PdfXrefEntry entry;
      if (type == 1)
        entry.type = PdfXrefEntry::Type::InFile;
      else if (type == 2)
        entry.type = PdfXrefEntry::Type::Compressed;
      else if (type != 0) {
        // Unknown types are references to the null object.
        m_subsections.back().entries.push_back(entry);
        continue;
      }
      entry.offset = field2;
      // A field of up to 8 bytes may exceed 32 bits and is capped instead of cut, so it cannot
      // turn into a small valid value. For a compressed entry this is the index within its object
      // stream.
      entry.generation = static_cast<uint32_t>(std::min<uint64_t>(field3, UINT32_MAX));
      addEntry(static_cast<uint32_t>(first + i), entry);
    }
  }
  trailer = dict;
  // Gives callers the same kind of value that readXrefTable hands back.
  trailer.kind = PdfKind::Dictionary;
  return true;
}

// /Length may be a reference, so parsing one stream can fetch another object in the middle. While
// the sections are still being read, that works only for numbers already in m_xref.
std::optional<uint64_t> PdfDocument::streamLength(const PdfObject& dict, LogBase& log) {
  const PdfObject* length = dict.get("/Length");
  std::shared_ptr<const PdfIndirect> holder;
  const PdfObject* value = resolve(length, holder, log);
  const auto count = value ? value->integer() : std::nullopt;
  if (!count || *count < 0) return log.fail("A stream has no valid /Length.");
  return static_cast<uint64_t>(*count);
}

// Reads one object at a file offset. The header must carry the expected number, if one is given,
// so a misplaced entry does not yield a different object. A stream's data are not copied: the
// value records where they start and how long they are.
std::shared_ptr<PdfIndirect> PdfDocument::parseAt(uint64_t offset, std::optional<uint32_t> expected,
                                                  bool decryptStrings, LogBase& log) {
  if (offset >= m_file.size()) return log.fail("An object's offset lies beyond the file.");
  auto object = std::make_shared<PdfIndirect>();
  object->inFile = true;
  PdfScanner in{m_file.view(), static_cast<size_t>(offset)};
  auto value = in.parseIndirectHeader(object->number, object->generation, log);
  if (!value) return nullptr;
  if (expected && object->number != *expected)
    return log.fail("The cross-reference entry points at another object.", "object",
                    static_cast<int64_t>(*expected));
  object->value = std::move(*value);
  if (object->value.kind == PdfKind::Dictionary) {
    const size_t afterDict = in.position();
    if (const auto dataStart = in.streamDataStart()) {
      const auto length = streamLength(object->value, log);
      if (!length) return nullptr;
      // Compared by subtraction, so a huge /Length cannot overflow a sum.
      if (*length > m_file.size() - *dataStart) return log.fail("A stream runs past the end of the file.");
      in.seek(*dataStart + static_cast<size_t>(*length));
      // Confirms /Length against the file: if it is too short or too long, the keyword is not
      // found at that place.
      if (!in.acceptKeyword("endstream")) return log.fail("A stream does not end where its /Length says.");
      object->value.kind = PdfKind::Stream;
      object->value.dataStart = *dataStart;
      object->value.dataLength = static_cast<size_t>(*length);
    } else {
      in.seek(afterDict);
    }
  }
  // Uses the number and generation from the object's own header, which go into the decryption of
  // its strings.
  if (decryptStrings) this->decryptStrings(object->value, object->number, object->generation, log);
  return object;
}

// Walks the value recursively. Nested strings belong to the enclosing indirect object, so its
// number and generation are passed down unchanged. A string that fails is logged, and the walk
// goes on.
void PdfDocument::decryptStrings(PdfObject& value, uint32_t number, uint16_t generation, LogBase& log) {
  switch (value.kind) {
    case PdfKind::String:
      if (!m_security.decrypt(number, generation, value.text, log))
        log.logError("A string cannot be decrypted.");
      break;
    case PdfKind::Array:
      for (PdfObject& item : value.items) decryptStrings(item, number, generation, log);
      break;
    case PdfKind::Dictionary:
    case PdfKind::Stream: {
      const bool signature = value.isSignatureDict();
      // The /Contents of a signature dictionary is stored unencrypted, so decrypting it would
      // destroy the signature.
      for (auto& [key, item] : value.entries)
        if (!(signature && key == "/Contents")) decryptStrings(item, number, generation, log);
      break;
    }
    default: break;
  }
}

// Looks in the cache, then in m_xref, and reads by entry type. The entry is copied first, and the
// result is shared, so a caller may keep it after the cache is cleared.
std::shared_ptr<const PdfIndirect> PdfDocument::fetch(uint32_t number, LogBase& log) {
  if (const auto cached = m_cache.find(number); cached != m_cache.end()) return cached->second;
  const auto found = m_xref.find(number);
  if (found == m_xref.end() || found->second.type == PdfXrefEntry::Type::Free) return nullptr;
  const PdfXrefEntry entry = found->second;
  // An object stream whose /Length is a reference to the stream itself would recurse without end;
  // the second fetch of the number fails here.
  if (!m_inProgress.insert(number).second)
    return log.fail("An object refers to itself while it is read.", "object", static_cast<int64_t>(number));
  std::shared_ptr<const PdfIndirect> result;
  if (entry.type == PdfXrefEntry::Type::InFile) {
    // False while load is still resolving /Encrypt, since there is no key yet, and for that
    // dictionary's own object afterwards.
    const bool decrypting = m_security.hasKey() && number != m_encryptNumber;
    if (auto parsed = parseAt(entry.offset, number, decrypting, log)) {
      if (parsed->value.kind == PdfKind::Stream && parsed->value.get("/Type") &&
          parsed->value.get("/Type")->isName("/XRef") && decrypting) {
        // Cross-reference streams are never encrypted: read it again as it stands.
        parsed = parseAt(entry.offset, number, false, log);
      }
      result = parsed;
    }
  } else if (entry.offset <= UINT32_MAX && cacheObjectStream(static_cast<uint32_t>(entry.offset), log)) {
    // cacheObjectStream hands back no object but fills the cache, so the number is looked up
    // again. It may still be missing.
    if (const auto cached = m_cache.find(number); cached != m_cache.end()) result = cached->second;
  }
  // Reached after success and failure alike, so a failed number can be tried again. Failures are
  // not cached.
  m_inProgress.erase(number);
  if (result) m_cache.emplace(number, result);
  return result;
}

// For a reference, the pointer returned points into the object that holder keeps alive, so holder
// must outlive its use. One step is followed: a reference that leads to another reference is
// returned as it is.
const PdfObject* PdfDocument::resolve(const PdfObject* value, std::shared_ptr<const PdfIndirect>& holder,
                                      LogBase& log) {
  if (!value || value->kind != PdfKind::Reference) return value;
  holder = fetch(value->refNumber, log);
  return holder ? &holder->value : nullptr;
}

// Unpacks an object stream into m_cache in one pass, so that its other objects need no second
// decoding. The container must itself lie in the file, which rules out nesting.
bool PdfDocument::cacheObjectStream(uint32_t number, LogBase& log) {
  LogContextExitor context{log, "cacheObjectStream"};
  const auto found = m_xref.find(number);
  if (found == m_xref.end() || found->second.type != PdfXrefEntry::Type::InFile)
    return log.fail("An object stream is missing, or lies inside another.", "objStm",
                    static_cast<int64_t>(number));
  // Each stream is read once; an object that its header lacks is simply absent.
  if (!m_readStreams.insert(number).second) return true;
  const auto stream = fetch(number, log);
  if (!stream || stream->value.kind != PdfKind::Stream || !stream->value.get("/Type") ||
      !stream->value.get("/Type")->isName("/ObjStm"))
    return log.fail("The object is not an object stream.", "objStm", static_cast<int64_t>(number));
  const PdfObject& dict = stream->value;
  const auto data = streamData(*stream, log);
  if (!data) return false;
  // A missing or non-integer value becomes -1 and fails the range checks below.
  const int64_t first = dict.get("/First") ? dict.get("/First")->integer().value_or(-1) : -1;
  const int64_t count = dict.get("/N") ? dict.get("/N")->integer().value_or(-1) : -1;
  if (first < 0 || static_cast<uint64_t>(first) > data->size())
    return log.fail("The object stream's /First is not valid.");
  if (count < 1 || count > 65535) return log.fail("The object stream's /N is out of range.");

  // The header is a list of number and offset pairs, with offsets counted from /First. With /First
  // 11, the header "11 0 12 25" puts object 11 at byte 11 and object 12 at byte 36.
  PdfScanner header{asBytes(*data)};
  for (int64_t i = 0; i < count; ++i) {
    header.skipWhite();
    if (header.position() >= static_cast<size_t>(first))
      return log.fail("The object stream's header is cut short.");
    const auto objectNumber = header.readUnsigned();
    const auto offset = header.readUnsigned();
    if (!objectNumber || !offset || *objectNumber > UINT32_MAX) break;
    const uint64_t at = static_cast<uint64_t>(first) + *offset;
    if (at >= data->size()) return log.fail("An object of the object stream lies beyond its data.");
    // Only the object that the newest cross-reference section places here is taken.
    const auto entry = m_xref.find(static_cast<uint32_t>(*objectNumber));
    // The entry must be compressed, name this stream and carry this index. An object replaced by a
    // later update fails the test, so its old copy is not cached.
    if (entry == m_xref.end() || entry->second.type != PdfXrefEntry::Type::Compressed ||
        entry->second.offset != number || entry->second.generation != i || m_cache.count(entry->first))
      continue;
    PdfScanner in{asBytes(*data), static_cast<size_t>(at)};
    auto value = in.parseObject(log);
    if (!value)
      return log.fail("An object of the object stream cannot be parsed.", "object",
                      static_cast<int64_t>(*objectNumber));
    // inFile stays false: these strings were decrypted along with the whole stream and must not be
    // decrypted again.
    auto object = std::make_shared<PdfIndirect>();
    object->number = static_cast<uint32_t>(*objectNumber);
    object->value = std::move(*value);
    m_cache.emplace(object->number, std::move(object));
  }
  return true;
}

// Copies the raw bytes out of the file, decrypts them if needed and decodes them. Decryption comes
// first because the filter was applied before encryption.
std::optional<std::string> PdfDocument::streamData(const PdfIndirect& object, LogBase& log) {
  const PdfObject& dict = object.value;
  if (dict.kind != PdfKind::Stream) return log.fail("The object is not a stream.");
  std::string data{asText(m_file.view().subspan(dict.dataStart, dict.dataLength))};
  const PdfObject* type = dict.get("/Type");
  const bool isXref = type && type->isName("/XRef");
  // Metadata may be left in the clear in an otherwise encrypted file; the security settings tell.
  const bool clearMetadata = type && type->isName("/Metadata") && !m_security.encryptsMetadata();
  if (object.inFile && !isXref && !clearMetadata && object.number != m_encryptNumber &&
      !m_security.decrypt(object.number, object.generation, data, log))
    return log.fail("A stream cannot be decrypted.");
  return decode(dict, std::move(data), log);
}

// Without a filter the data pass through unchanged. Otherwise they are inflated, up to
// maxDecodedSize, and the PNG predictor is undone if one is named.
std::optional<std::string> PdfDocument::decode(const PdfObject& dict, std::string data, LogBase& log) {
  const PdfObject* filter = dict.get("/Filter");
  if (!filter || (filter->kind == PdfKind::Array && filter->items.empty())) return data;
  if (!isFlate(filter)) return log.fail("The stream's filter is not supported.");
  auto inflated = inflateBytes(asBytes(data), Framing::Zlib, maxDecodedSize, log);
  if (!inflated) return log.fail("The stream's data cannot be inflated.");
  std::string decoded{inflated->text()};

  int64_t predictor = 1, columns = 1;
  if (const PdfObject* parms = dict.get("/DecodeParms")) {
    const PdfObject* p = parms->kind == PdfKind::Array && parms->items.size() == 1 ? &parms->items[0] : parms;
    if (p->kind == PdfKind::Dictionary) {
      // An unreadable number becomes -1, which the checks below refuse, so it is not mistaken for
      // the default of 1.
      if (const PdfObject* v = p->get("/Predictor")) predictor = v->integer().value_or(-1);
      if (const PdfObject* v = p->get("/Columns")) columns = v->integer().value_or(-1);
    } else if (p->kind != PdfKind::Null) {
      return log.fail("/DecodeParms is not a direct dictionary.");
    }
  }
  if (predictor == 1) return decoded;
  if (predictor != 12) return log.fail("Only the PNG Up predictor is supported.", "predictor", predictor);
  if (columns < 1 || columns > 10'000'000) return log.fail("/Columns is out of range.");
  const size_t width = static_cast<size_t>(columns);
  // Each row has one tag byte before its data: with /Columns 5, 60 bytes make 10 rows and 50 bytes
  // of output. An incomplete last row is dropped.
  const size_t rows = decoded.size() / (width + 1);
  std::string out(rows * width, '\0');
  for (size_t r = 0; r < rows; ++r) {
    const char* row = decoded.data() + r * (width + 1);
    if (row[0] != 2) return log.fail("Unimplemented PNG predictor function.");
    // Each byte is stored as the difference from the byte above it, modulo 256: 250 stored below a
    // 10 gives 260, which becomes 4. The first row counts as lying below zeros.
    for (size_t c = 0; c < width; ++c)
      out[r * width + c] = static_cast<char>(row[1 + c] + (r == 0 ? 0 : out[(r - 1) * width + c]));
  }
  return out;
}

// Goes from /Root to /Pages, which must be a reference because walkPages knows nodes by their
// object number. A single bad node fails the whole list.
std::optional<std::vector<uint32_t>> PdfDocument::pageNumbers(LogBase& log) {
  std::shared_ptr<const PdfIndirect> root, pages;
  const PdfObject* catalog = resolve(m_trailer.get("/Root"), root, log);
  if (!catalog || !catalog->isDict()) return log.fail("/Root not found.");
  const PdfObject* rootRef = catalog->get("/Pages");
  if (!rootRef || rootRef->kind != PdfKind::Reference)
    return log.fail("The catalog has no /Pages reference.");
  std::unordered_set<uint32_t> visited;
  std::vector<uint32_t> result;
  if (!walkPages(*rootRef, 0, visited, result, log)) return std::nullopt;
  return result;
}

// Depth-first, with kids in array order, which gives the pages in document order. The depth limit
// bounds the recursion.
bool PdfDocument::walkPages(const PdfObject& node, int depth, std::unordered_set<uint32_t>& visited,
                            std::vector<uint32_t>& pages, LogBase& log) {
  if (depth > PdfScanner::maxDepth) return log.fail("The page tree is nested too deeply.");
  if (node.kind != PdfKind::Reference) return log.fail("A page tree node is not a reference.");
  // A node met again, by a loop or as a repeated kid, is not walked again: each page counts once, and the
  // walk stays as long as the tree's own arrays.
  if (!visited.insert(node.refNumber).second) {
    log.logError("The page tree holds a node more than once; it is taken once.");
    log.logDataLong("object", node.refNumber);
    return true;
  }
  const auto object = fetch(node.refNumber, log);
  if (!object || !object->value.isDict())
    return log.fail("Page tree node not a dictionary.", "object", static_cast<int64_t>(node.refNumber));
  const PdfObject* kids = object->value.get("/Kids");
  const PdfObject* type = object->value.get("/Type");
  // Tested before /Kids, so a node marked as a page is a leaf even if it carries such an array.
  if (type && type->isName("/Page")) {
    pages.push_back(node.refNumber);
    return true;
  }
  // A node without a /Kids array counts as a page whatever its /Type says.
  if (!kids || kids->kind != PdfKind::Array) {
    pages.push_back(node.refNumber);
    return true;
  }
  for (const PdfObject& kid : kids->items)
    if (!walkPages(kid, depth + 1, visited, pages, log)) return false;
  return true;
}

}  // namespace quorvan
