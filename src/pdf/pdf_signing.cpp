/*
 * Signs a loaded PDF, or rewrites it whole without a signature. Signing first collects the new and
 * changed objects, then writes the file with blank room for /ByteRange and /Contents, fills in the
 * range, signs the bytes on both sides of the gap and puts the result into it as hex. A document
 * that already holds signatures gets an appended update, so that the bytes they cover stay as they
 * are; an unsigned one is written anew. If the signature outgrows its room, the file is written
 * again with more.
 */
#include "pdf/pdf_signing.h"

#include <functional>
#include <map>

#include "compress/deflate/deflate.h"
#include "core/ascii.h"
#include "core/hex.h"
#include "core/log_base.h"
#include "core/utf8.h"
#include "crypto/hash/hash.h"
#include "crypto/random/quorvan_rand.h"
#include "docmodel/json/cls_json_object.h"
#include "files/time/sys_time.h"
#include "pdf/pdf_byte_ranges.h"
#include "pdf/pdf_document.h"
#include "pdf/pdf_dss.h"
#include "pdf/pdf_revocation.h"
#include "pdf/pdf_sig_field.h"
#include "pdf/pdf_signatures.h"
#include "pdf/pdf_syntax.h"
#include "pdf/pdf_writer.h"
#include "pki/cms/signed_data_writer.h"
#include "platform/time_zone.h"
#include "runtime/version.h"

namespace quorvan {

namespace {

// The zeros that sign() puts into /ByteRange take exactly this width, so the real numbers can
// replace them without moving any offset.
constexpr size_t byteRangeWidth = 45;  // "[" four numbers of ten digits, three blanks, "]"

// A missing option and a blank one both give an empty string, which callers treat as not set.
std::string optionText(ClsJsonObject& options, std::string_view path) {
  return std::string{trimmed(options.sbOfPathUtf8(path).value_or(""))};
}

// Only the word "true" in any case switches an option on; a missing value, "1" or "yes" leaves it
// off.
bool optionOn(ClsJsonObject& options, std::string_view path) {
  return equalsIgnoreCase(trimmed(options.sbOfPathUtf8(path).value_or("")), "true");
}

// The time must already be shifted by the offset, which is just printed here. An offset of -12600
// seconds is 210 minutes and gives -03'30'.
std::string pdfDate(const QuorvanSysTime& local, int offsetSeconds) {
  char text[64];
  const int minutes = std::abs(offsetSeconds) / 60;
  std::snprintf(text, sizeof text, "D:%04d%02d%02d%02d%02d%02d%c%02d'%02d'", local.year, local.month,
                local.day, local.hour, local.minute, local.second, offsetSeconds < 0 ? '-' : '+',
                minutes / 60, minutes % 60);
  return text;
}

std::string propBuildDate(const QuorvanSysTime& local) {
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[64];
  // Adding 11 modulo 12 maps months 1 to 12 onto indices 0 to 11 and keeps a month of 0 inside the
  // table. The result looks like "Mar 5 2024 09:07:03".
  std::snprintf(text, sizeof text, "%s %d %d %02d:%02d:%02d", months[(local.month + 11) % 12], local.day,
                local.year, local.hour, local.minute, local.second);
  return text;
}

// The time must already be in the zone that is printed; with utc the offset is ignored. The length
// depends on the flags, which refreshMetadata relies on: 16 characters up to the minutes, 3 more
// for seconds, 4 for milliseconds, then 1 for Z or 6 for an offset.
std::string isoTime(const QuorvanSysTime& time, int offsetSeconds, bool utc, bool seconds,
                    bool milliseconds) {
  char text[64];
  int n = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d", time.year, time.month, time.day,
                        time.hour, time.minute);
  if (seconds) n += std::snprintf(text + n, sizeof text - n, ":%02d", time.second);
  if (milliseconds) n += std::snprintf(text + n, sizeof text - n, ".%03d", time.milliseconds);
  if (utc) {
    std::snprintf(text + n, sizeof text - n, "Z");
  } else {
    const int minutes = std::abs(offsetSeconds) / 60;
    std::snprintf(text + n, sizeof text - n, "%c%02d:%02d", offsetSeconds < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
  }
  return text;
}

// Overwrites the value of the XMP element `name` with one of the same length; false when there is none or no
// value of that length can be made.
bool replaceXmpValue(std::string& xmp, std::string_view name,
                     const std::function<std::string(size_t)>& make) {
  // A failed search hands npos on to the next step, so the one test below covers a missing start
  // tag, its end and the closing tag. An empty value is refused too.
  const size_t open = xmp.find("<" + std::string{name});
  const size_t start = open == std::string::npos ? open : xmp.find('>', open);
  const size_t end = start == std::string::npos ? start : xmp.find("</" + std::string{name} + ">", start);
  if (end == std::string::npos || end <= start + 1) return false;
  const size_t length = end - start - 1;
  const std::string value = make(length);
  // A value of another length would change the size of the stream, so the text is left untouched.
  if (value.size() != length) return false;
  xmp.replace(start + 1, length, value);
  return true;
}

// Builds one output file from a document and a request, both of which must outlive it. The pending
// objects are collected once, while write() can run repeatedly over them, since it starts the
// output and the slots afresh each time.
class SignedFile {
public:
  SignedFile(PdfDocument& pdf, PdfSigningRequest* request) : m_pdf{pdf}, m_request{request} {}

  std::optional<DataBuffer> sign(const PdfSignatureFields& fields, LogBase& log);
  // The document as loaded, rewritten whole.
  std::optional<DataBuffer> rewrite(bool standardXref, LogBase& log);

private:
  std::optional<DataBuffer> cms(ByteView first, ByteView second, LogBase& log);
  bool refreshMetadata(const PdfObject& catalog, LogBase& log);
  bool write(bool incremental, size_t room, LogBase& log);
  // What a cross-reference entry needs: the object's offset in m_out and its generation.
  struct Placed {
    uint64_t offset = 0;
    uint16_t generation = 0;
  };
  bool writeXrefStream(uint32_t number, const std::map<uint32_t, Placed>& offsets, bool incremental,
                       LogBase& log);

  PdfDocument& m_pdf;
  PdfSigningRequest* m_request;  // Null for a rewrite without a signature.
  // New and changed objects by number. Its next free number also serves as the number of a
  // cross-reference stream.
  PdfPendingObjects m_new;
  // Stays 0 for a rewrite, which tells write() that there is no /Contents to make room for.
  uint32_t m_sigNumber = 0;
  // Stays 0 when the metadata is not touched, and then matches no object that is written.
  uint32_t m_metadataNumber = 0;
  bool m_standardXref = false;
  std::string m_out;
  // Offsets into m_out of the /ByteRange and /Contents values, good only for the latest write().
  PdfSignatureSlots m_slots;
};

// Signs the two views as one run of bytes. It serves both the trial and the real signature, so
// both use the same options. The certificate list must not be empty, which sign() checks first.
std::optional<DataBuffer> SignedFile::cms(ByteView first, ByteView second, LogBase& log) {
  ClsJsonObject& options = m_request->options;
  const CertList& certs = m_request->certificates;
  const std::string algorithm = toLowerAscii(options.sbOfPathUtf8("signingAlgorithm").value_or(""));
  // PKCS#1 v1.5 has to be asked for by a name with "pkcs" and without "pss"; anything else, a
  // missing option included, gives PSS.
  const bool pkcs1 =
      algorithm.find("pkcs") != std::string::npos && algorithm.find("pss") == std::string::npos;
  const std::string hashName = optionText(options, "hashAlgorithm");
  // No name means SHA-256, but an unknown name is a failure and does not fall back to it.
  const std::optional<HashId> hash = hashName.empty() ? HashId::Sha256 : _qvHash::hashIdNamed(hashName, log);
  if (!hash) return std::nullopt;
  SigningParams params{
      .signers = {certs.front()},
      .detached = true,
      .hash = *hash,
      .usePss = !pkcs1,
      .includeChain = !options.hasMember("embedCertChain") || options.boolOf("embedCertChain"),
      .includeRoot = !options.hasMember("includeRootCert") || options.boolOf("includeRootCert")};
  // The first certificate signs; the others, and those of the revocation responders, are handed
  // over as extra certificates.
  for (size_t i = 1; i < certs.size(); ++i) params.extraCerts.push_back(certs[i]);
  if (const PdfRevocationData* revocation = m_request->revocation) {
    params.revocationArchive = revocation->archive;
    for (const Ref<Certificate>& responder : revocation->responderCerts)
      params.extraCerts.push_back(responder);
  }
  ByteRangeSource source{first, second};
  return createPkcs7Signature(source, params, m_request->cades, m_request->repository, m_request->monitor,
                              log);
}

// `fill`, when not 0, is the empty signature field to sign; otherwise a new field is made.
// The dates and instance of the document's XMP metadata, rewritten in place so that the stream keeps its
// length.
bool SignedFile::refreshMetadata(const PdfObject& catalog, LogBase& log) {
  // A document without referenced metadata has nothing to refresh, which is no failure.
  const PdfObject* ref = catalog.get("/Metadata");
  if (!ref || ref->kind != PdfKind::Reference) return true;
  const auto stream = m_pdf.fetch(ref->refNumber, log);
  if (!stream || stream->value.kind != PdfKind::Stream) return log.fail("Failed to copy the Metadata");
  // Overwriting values in place needs the plain text, so a stream with any filter is left alone.
  if (stream->value.get("/Filter")) {
    log.logInfo("The metadata stream is compressed, so its dates stay as they are.");
    return true;
  }
  auto data = m_pdf.streamData(*stream, log);
  if (!data) return log.fail("Failed to copy the Metadata");
  const auto now = QuorvanSysTime::getCurrentGmt();
  const int64_t unixNow = now.toUnixTime64();
  const int offset = platform::zoneRuleAt(unixNow).utcOffset;
  // Adding the offset before the conversion gives the local wall clock. Unix time has whole
  // seconds, so the milliseconds are carried over separately.
  QuorvanSysTime local = QuorvanSysTime::fromUnixTime(unixNow + offset);
  local.milliseconds = now.milliseconds;
  for (const char* element : {"xmp:ModifyDate", "xmp:MetadataDate"}) {
    const bool done = replaceXmpValue(*data, element, [&](size_t length) {
      const size_t open = data->find(std::string{"<"} + element);
      // The callback gets just the length, so it looks up the old value again to see whether that
      // was in UTC.
      const std::string_view old{data->data() + data->find('>', open) + 1, length};
      if (old.find('Z') != std::string_view::npos) return isoTime(now, 0, true, true, false);
      std::string value = isoTime(local, offset, false, true, false);
      // Local time with seconds has 25 characters. An old value of 22 has no seconds, so they are
      // dropped; one of 29 has milliseconds, so they are added. With any other length the value
      // stays as it was.
      if (value.size() == length + 3)
        value = isoTime(local, offset, false, false, false);
      else if (value.size() + 4 == length)
        value = isoTime(local, offset, false, true, true);
      return value;
    });
    // The first date that is missing or cannot be replaced ends the loop, so the second is not
    // tried after the first fails.
    if (!done) break;
  }
  (void)replaceXmpValue(*data, "xmpMM:InstanceID", [](size_t) -> std::string {
    // With the usual 36 characters of a UUID this makes 41, so an ID of another length is kept.
    // The same happens when no UUID could be made.
    return "uuid:" + QuorvanUuid::generateRandomUuid().value_or("");
  });
  // Stored under its own number, the stream is written as a changed object. Its dictionary can
  // stay as it is because the length did not change.
  m_new.objects[ref->refNumber] = stream->value;
  m_new.streamData[ref->refNumber] = std::move(*data);
  m_metadataNumber = ref->refNumber;
  return true;
}

bool SignedFile::writeXrefStream(uint32_t number, const std::map<uint32_t, Placed>& offsets, bool incremental,
                                 LogBase& log) {
  std::string rows;
  std::vector<std::pair<uint32_t, uint32_t>> runs;
  // Seven bytes, as /W [1 4 2] says: the type, the offset and the generation, high byte first.
  // Type 1 at offset 74565 with generation 0 becomes 01 00 01 23 45 00 00.
  const auto addRow = [&](uint8_t type, const Placed& placed) {
    rows += static_cast<char>(type);
    for (int shift = 24; shift >= 0; shift -= 8) rows += static_cast<char>((placed.offset >> shift) & 0xFF);
    rows += static_cast<char>(placed.generation >> 8);
    rows += static_cast<char>(placed.generation & 0xFF);
  };
  std::map<uint32_t, Placed> all = offsets;
  // The stream lists itself at the current end of the output, so nothing may be appended before it
  // is written. Its number is the highest in use, hence the /Size of one more.
  all[number] = {m_out.size(), 0};
  for (const auto& [n, placed] : all)
    if (placed.offset > UINT32_MAX) return log.fail("The signed file would be too large.");
  // Only the numbers written are listed, so that a sparse file needs no row for each number between. A
  // rewritten file also lists the head of the free list.
  if (!incremental) all[0] = {0, 65535};
  // Consecutive numbers share a run: objects 3, 4, 5 and 9 give the /Index [3 3 9 1]. The map's
  // order keeps the rows in step with the runs.
  for (const auto& [n, placed] : all) {
    if (runs.empty() || runs.back().first + runs.back().second != n) runs.emplace_back(n, 0);
    ++runs.back().second;
    addRow(!incremental && n == 0 ? 0 : 1, placed);
  }
  PdfObject dict = pdfParseText("<< /Type /XRef /W [1 4 2] /Filter /FlateDecode >>", log);
  pdfSetEntry(dict, "/Size", pdfNumber(static_cast<int64_t>(number) + 1));
  PdfObject index;
  index.kind = PdfKind::Array;
  for (const auto& [first, count] : runs) {
    index.items.push_back(pdfNumber(first));
    index.items.push_back(pdfNumber(count));
  }
  pdfSetEntry(dict, "/Index", std::move(index));
  for (const char* key : {"/Root", "/Info", "/ID", "/Encrypt"})
    if (const PdfObject* value = m_pdf.trailer().get(key)) pdfSetEntry(dict, key, *value);
  // Readers follow /Prev for the objects that an update does not list. A rewrite lists all that it
  // kept and needs no such link.
  if (incremental) pdfSetEntry(dict, "/Prev", pdfNumber(static_cast<int64_t>(m_pdf.newestSection())));
  dict.kind = PdfKind::Stream;
  const DataBuffer packed = deflateBytes(asBytes(rows), Framing::Zlib);
  const size_t at = m_out.size();
  PdfWriter writer{m_out, m_pdf.security(), m_pdf.encryptNumber()};
  // The last argument turns encryption off: a reader needs this section to find the key, so it
  // must be readable without one.
  if (!writer.writeObject(number, 0, dict, packed.text(), nullptr, log, false)) return false;
  m_out += "startxref\n" + std::to_string(at) + "\n%%EOF\n";
  return true;
}

// Writes the whole file into m_out: the old bytes or the kept objects, then the pending ones, then
// the cross-reference section. The signature's room holds zeros and the /ByteRange its placeholder
// until sign() fills them in.
bool SignedFile::write(bool incremental, size_t room, LogBase& log) {
  m_out.clear();
  m_slots = {};
  // The room is counted in bytes, and the string is written as hex, so it takes twice as many
  // digits.
  if (m_sigNumber) m_new.objects[m_sigNumber].get("/Contents")->text.assign(room, '\0');
  PdfWriter writer{m_out, m_pdf.security(), m_pdf.encryptNumber()};
  // Sorted by number, so the sections below can form runs whatever the order in which objects are
  // written.
  std::map<uint32_t, Placed> offsets;

  const ByteView file = m_pdf.fileBytes();
  if (incremental) {
    // The old bytes go in unchanged and at the same offsets, because earlier signatures and the
    // older cross-reference sections depend on both.
    m_out.assign(asText(file));
    if (!m_out.empty() && m_out.back() != '\n' && m_out.back() != '\r') m_out += '\n';
  } else {
    const std::string_view text = asText(file);
    const size_t lineEnd = text.find_first_of("\r\n");
    // Keeps the version line, cut to 16 characters; the cut also covers a file without any line
    // end. The comment after it holds bytes above 127, which mark the file as binary.
    m_out.assign(text.substr(0, std::min<size_t>(lineEnd, 16)));
    m_out += "\n%\xE2\xE3\xCF\xD3\n";
    for (const uint32_t number : m_pdf.inUseNumbers()) {
      // The changed version is written further down, and the old one must not appear beside it.
      if (m_new.objects.count(number)) continue;
      const auto object = m_pdf.fetch(number, log);
      if (!object)
        return log.fail("An object of the file cannot be read, so the file cannot be rewritten.", "object",
                        static_cast<int64_t>(number));
      const PdfObject& value = object->value;
      const PdfObject* type = value.get("/Type");
      // Object streams and cross-reference streams are replaced, and so are the hints of a linearized file.
      if (value.kind == PdfKind::Stream && type && (type->isName("/ObjStm") || type->isName("/XRef")))
        continue;
      if (value.kind == PdfKind::Dictionary && value.get("/Linearized")) continue;
      // Stream data is copied as it stands in the file, still encoded by its filters.
      const std::string_view data = value.kind == PdfKind::Stream
                                        ? asText(file.subspan(value.dataStart, value.dataLength))
                                        : std::string_view{};
      // The offset has to be noted before the object is written, while the end of m_out is still
      // its start.
      offsets[number] = {m_out.size(), object->generation};
      if (!writer.writeObject(number, object->generation, value, data, nullptr, log)) return false;
    }
  }
  for (const auto& [number, value] : m_new.objects) {
    // A changed object keeps its generation; a new one has 0.
    const auto original = m_pdf.fetch(number, log);
    const uint16_t generation = original ? original->generation : 0;
    offsets[number] = {m_out.size(), generation};
    const auto data = m_new.streamData.find(number);
    // Metadata that the document keeps in the clear stays so.
    const bool clear = number == m_metadataNumber && !m_pdf.security().encryptsMetadata();
    if (!writer.writeObject(number, generation, value,
                            data == m_new.streamData.end() ? std::string_view{} : data->second,
                            number == m_sigNumber ? &m_slots : nullptr, log, !clear, true))
      return false;
  }

  // Read but not advanced, so a repeated write uses the same number again.
  const uint32_t xrefNumber = m_new.next;
  // An update follows the form of the newest section, table or stream. A rewrite gets a stream
  // unless a standard table was asked for.
  if ((incremental && !m_pdf.newestIsStream()) || m_standardXref) {
    const size_t at = m_out.size();
    m_out += "xref\n";
    if (!incremental) m_out += "0 1\n0000000000 65535 f \n";
    // Each pass writes one run of consecutive numbers: the inner loop finds its end, since the
    // count comes before the entries.
    for (auto it = offsets.begin(); it != offsets.end();) {
      auto end = it;
      uint32_t count = 0;
      while (end != offsets.end() && end->first == it->first + count) ++end, ++count;
      m_out += std::to_string(it->first) + " " + std::to_string(count) + "\n";
      for (; it != end; ++it) {
        char entry[24];
        // The format fixes an entry at 20 bytes, with the blank before the line feed as part of
        // the line end, so that readers can jump to an entry by its index.
        std::snprintf(entry, sizeof entry, "%010llu %05u n \n",
                      static_cast<unsigned long long>(it->second.offset),
                      static_cast<unsigned>(it->second.generation));
        m_out += entry;
      }
    }
    PdfObject trailer = m_pdf.trailer();
    // The trailer may come from a cross-reference stream. It is made a plain dictionary, and the
    // keys that describe the old section or its encoding are dropped.
    trailer.kind = PdfKind::Dictionary;
    for (const char* key :
         {"/Prev", "/XRefStm", "/Size", "/Type", "/W", "/Index", "/Filter", "/DecodeParms", "/Length"})
      trailer.remove(key);
    // A rewrite leaves out object and cross-reference streams, so its highest number may be lower.
    const uint32_t size = offsets.empty() ? 1 : offsets.rbegin()->first + 1;
    // An update must also count the older objects. With 40 as the highest old number and 12, 41
    // and 42 written, the next free number is 43, and so is /Size.
    pdfSetEntry(trailer, "/Size", pdfNumber(incremental ? std::max(xrefNumber, size) : size));
    if (incremental) pdfSetEntry(trailer, "/Prev", pdfNumber(static_cast<int64_t>(m_pdf.newestSection())));
    m_out += "trailer\n";
    std::string text;
    PdfWriter trailerWriter{text, m_pdf.security(), m_pdf.encryptNumber()};
    // Written without encryption, as the trailer is needed before anything can be decrypted.
    if (!trailerWriter.writeObject(0, 0, trailer, {}, nullptr, log, false)) return false;
    // Only the dictionary: drop the object frame that the writer put around it.
    const size_t open = text.find("<<");
    const size_t close = text.rfind(">>");
    m_out += text.substr(open, close + 2 - open);
    m_out += "\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
    return true;
  }
  return writeXrefStream(xrefNumber, offsets, incremental, log);
}

// Checks the earlier signatures, picks page and field, collects all objects, then writes and
// signs. Nothing is returned before the signature is in place, so a failure yields no partial
// file.
std::optional<DataBuffer> SignedFile::sign(const PdfSignatureFields& fields, LogBase& log) {
  ClsJsonObject& options = m_request->options;
  if (m_request->certificates.empty()) return log.fail("No signing certificates for PDF signature.");
  const bool ltv = optionOn(options, "ltvOcsp");
  log.logDataBool("ltvOcsp", ltv);
  // New strings and streams have to be encrypted like the rest, which needs the key.
  if (m_pdf.isEncrypted() && !m_pdf.security().hasKey())
    return log.fail("The document's encryption key is not known, so it cannot be signed.");
  std::vector<PdfSignatureCheck> earlier;
  for (size_t i = 0; i < fields.signedFields.size(); ++i) {
    // The reference is used only until the next turn, when the vector may move its elements. The
    // results are kept because the /DSS step takes them.
    const PdfSignatureCheck& check =
        earlier.emplace_back(checkPdfSignature(m_pdf, fields.signedFields[i], m_request->repository, log));
    if (!check.valid)
      return log.fail("An earlier signature is not valid, so the document is not signed again.",
                      "signatureIndex", static_cast<int64_t>(i));
    // The check leaves expiry to its caller, so it is tested here. Inside this loop the name
    // earlier means one signer, not the list.
    for (const VerifiedSigner& earlier : check.signers)
      if (earlier.cert && earlier.cert->isExpired())
        return log.fail(
            "The certificate of an earlier signature has expired, so the document is not signed again.",
            "signatureIndex", static_cast<int64_t>(i));
  }

  const PdfObject* rootRef = m_pdf.trailer().get("/Root");
  if (!rootRef || rootRef->kind != PdfKind::Reference) return log.fail("No /Root");
  const auto root = m_pdf.fetch(rootRef->refNumber, log);
  if (!root || !root->value.isDict()) return log.fail("No /Root");
  // A copy that the steps below change one after another. It joins the pending objects once they
  // are all done.
  PdfObject catalog = root->value;

  uint32_t fill = 0, pageNumber = 0;
  if (optionOn(options, "appearance.fillUnsignedSignatureField")) {
    if (fields.emptyFields.empty()) return log.fail("Failed to find unsigned signature field.");
    // The first empty field in form order is taken. Its own /P decides the page, and the "page"
    // option is not read.
    fill = fields.emptyFields.front();
    const auto field = m_pdf.fetch(fill, log);
    const PdfObject* page = field ? field->value.get("/P") : nullptr;
    if (!page || page->kind != PdfKind::Reference)
      return log.fail("Failed to get PDF page for unsigned signature field.");
    pageNumber = page->refNumber;
  } else {
    const auto pages = m_pdf.pageNumbers(log);
    if (!pages || pages->empty()) return log.fail("Failed to get PDF page.");
    // Pages count from 1: page 3 is index 2, and zero or a negative number means the first page.
    const int wanted = std::max(1, options.intOf("page"));
    log.logDataLong("page", wanted);
    if (static_cast<size_t>(wanted) > pages->size())
      return log.fail("Page number too large.  The PDF document does not have that many pages.");
    pageNumber = (*pages)[static_cast<size_t>(wanted) - 1];
  }

  // Leaves some numbers above the highest, so that those given out next do not wrap round to 0.
  if (m_pdf.highestNumber() > UINT32_MAX - 16) return log.fail("The document has no object numbers left.");
  m_new.next = m_pdf.highestNumber() + 1;
  // Reserved early, since the catalog's /Perms and the field refer to the signature by this
  // number.
  m_sigNumber = m_new.next++;
  const auto now = QuorvanSysTime::getCurrentGmt();
  const int64_t unixNow = now.toUnixTime64();
  const int offset = platform::zoneRuleAt(unixNow).utcOffset;
  const QuorvanSysTime local = QuorvanSysTime::fromUnixTime(unixNow + offset);

  const std::string version{libraryVersion()};
  std::string release = version;
  // Version 1.2.3 becomes 123 for /R, which is written as a number, while /REx keeps the dots.
  std::erase(release, '.');
  PdfObject sig =
      pdfParseText("<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached >>", log);
  PdfObject range;
  range.kind = PdfKind::Array;
  // The text of ten zeros holds the full width for each number; with three blanks and two brackets
  // that makes the 45 characters checked later.
  for (int i = 0; i < 4; ++i) {
    range.items.push_back(pdfNumber(0));
    range.items.back().text = "0000000000";
  }
  pdfSetEntry(sig, "/ByteRange", std::move(range));
  PdfObject contents = pdfString({});
  // Hex form matters, because the finished signature is written over this string as hex digits.
  // write() gives it its length.
  contents.isHex = true;
  pdfSetEntry(sig, "/Contents", std::move(contents));
  for (const auto& [option, key] :
       {std::pair{"reason", "/Reason"}, {"location", "/Location"}, {"contactInfo", "/ContactInfo"}})
    if (const std::string text = optionText(options, option); !text.empty())
      pdfSetEntry(sig, key, pdfString(pdfTextBytes(text)));
  // With a time-stamp token enabled, the local clock's time is left out.
  if (!optionOn(options, "timestampToken.enabled")) pdfSetEntry(sig, "/M", pdfString(pdfDate(local, offset)));
  const Ref<Certificate>& signer = m_request->certificates.front();
  // The signer's e-mail address comes first, then the common name; with neither there is no /Name.
  std::string name = signer->getRfc822Name();
  if (name.empty()) name = signer->getSubjectPart("CN", log).value_or("");
  if (!name.empty()) pdfSetEntry(sig, "/Name", pdfString(pdfTextBytes(name)));
  const std::string date = propBuildDate(local);
  pdfSetEntry(
      sig, "/Prop_Build",
      pdfParseText("<</App<</Name/Quorvan#20PDF#20Lib/OS[/Linux]/R " + (release.empty() ? "0" : release) +
                       "/REx(" + version + ")/TrustedMode true>>/Filter<</Date(" + date +
                       ")/Name/Adobe.PPKLite/R 131104/V 2>>/PubSec<</Date(" + date +
                       ")/NonEFontNoWarn true/R 131105>>>>",
                   log));

  if (const std::string legal = optionText(options, "legalAttestation"); !legal.empty()) {
    PdfObject attestation = pdfParseText("<< >>", log);
    pdfSetEntry(attestation, "/Attestation", pdfString(pdfTextBytes(legal)));
    pdfSetEntry(catalog, "/Legal", std::move(attestation));
  }
  // The first signature of a document certifies it.
  if (fields.signedFields.empty() || optionOn(options, "docMDP.add")) {
    if (catalog.get("/Perms")) {
      log.logInfo("This PDF already has /Perms. Will not modify or add a DocMDP.");
    } else {
      // A missing value or 0 becomes 2; other numbers are written as given.
      int permissions =
          options.hasMember("docMDP.accessPermissions") ? options.intOf("docMDP.accessPermissions") : 2;
      if (permissions == 0) permissions = 2;
      pdfSetEntry(
          sig, "/Reference",
          pdfParseText("[<</TransformMethod/DocMDP/TransformParams<</P " + std::to_string(permissions) +
                           "/Type/TransformParams/V/1.2>>/Type/SigRef>>]",
                       log));
      // Certification takes two links: the signature's /Reference states the permissions, and the
      // catalog's /Perms points back to the signature.
      PdfObject perms = pdfParseText("<< >>", log);
      pdfSetEntry(perms, "/DocMDP", pdfReference(m_sigNumber));
      pdfSetEntry(catalog, "/Perms", std::move(perms));
    }
  }
  m_new.objects[m_sigNumber] = std::move(sig);
  // This and the field step may change the catalog copy, so both must run before it is moved into
  // the pending objects.
  const PdfDssRequest dss{ltv, m_request->http, m_request->repository, m_request->monitor};
  if (!addUpdateDss(m_pdf, earlier, m_new, catalog, dss, log))
    return log.fail("Failed to add or update /DSS");
  if (!refreshMetadata(catalog, log)) return std::nullopt;
  const PdfFieldRequest fieldRequest{options, *signer, {local, offset}, m_request->jpeg};
  if (!addVisualSignature(m_pdf, m_new, fieldRequest, catalog, pageNumber, fields.signedFields.size(), fill,
                          m_sigNumber, log))
    return std::nullopt;
  m_new.objects[rootRef->refNumber] = std::move(catalog);

  // A trial signature tells how much room the real one needs.
  const std::string trial(32, 'a');
  // The content is detached and enters the signature as a digest, so 32 bytes give about the size
  // that the whole file will. The 72 spare bytes take up small differences: a sample of 3000 bytes
  // gives room for 3072.
  const auto sample = cms(asBytes(trial), {}, log);
  if (!sample) return log.fail("Failed to do PDF signature.");
  size_t room = sample->size() + 72;
  // Without an earlier signature no bytes need to be preserved, so the file is written anew.
  const bool incremental = !fields.signedFields.empty();
  // More room moves the offsets behind it, so another attempt rewrites the file and signs again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!write(incremental, room, log)) return std::nullopt;
    // Both offsets include the angle brackets. With a at 5000 and room for 3072 bytes, b is 5000 +
    // 6144 + 2 = 11146; a file of 12000 bytes gives [0 5000 11146 854], padded with 27 blanks.
    const size_t a = m_slots.contentsStart, b = m_slots.contentsEnd, length = m_out.size() - b;
    std::string rangeText =
        "[0 " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(length) + "]";
    if (rangeText.size() > byteRangeWidth || m_slots.rangeEnd - m_slots.rangeStart != byteRangeWidth)
      return log.fail("The /ByteRange does not fit its room.");
    rangeText.resize(byteRangeWidth, ' ');
    // The /ByteRange lies inside the signed bytes, so it must be final before the digest is taken.
    m_out.replace(m_slots.rangeStart, byteRangeWidth, rangeText);
    const ByteView bytes = asBytes(m_out);
    const auto der = cms(bytes.first(a), bytes.subspan(b), log);
    if (!der) return log.fail("Failed to sign byte ranges.");
    if (der->size() > room) {
      // Redo the file with room for what the signature turned out to need.
      room = der->size() + 64;
      continue;
    }
    const std::string hex = toHex(der->view());
    // Starts one past the opening bracket. Digits left over stay zero and pad the signature, and
    // as the length does not change, the signed offsets still hold.
    m_out.replace(a + 1, hex.size(), hex);
    DataBuffer out;
    out.appendStr(m_out);
    return out;
  }
  return log.fail("The signature does not fit the /Contents space.");
}

// Uses the same write() without a signature: no room, no request and no pending objects, so every
// object comes from the loaded file.
std::optional<DataBuffer> SignedFile::rewrite(bool standardXref, LogBase& log) {
  if (m_pdf.isEncrypted() && !m_pdf.security().hasKey())
    return log.fail("The document's encryption key is not known, so it cannot be rewritten.");
  if (m_pdf.highestNumber() > UINT32_MAX - 16) return log.fail("The document has no object numbers left.");
  m_new.next = m_pdf.highestNumber() + 1;
  m_standardXref = standardXref;
  if (!write(false, 0, log)) return std::nullopt;
  DataBuffer out;
  out.appendStr(m_out);
  return out;
}

}  // namespace

// The null request is fine here, since just the signing path reads it.
std::optional<DataBuffer> rewritePdfDocument(PdfDocument& pdf, bool standardXref, LogBase& log) {
  LogContextExitor context{log, "writeOptimized"};
  SignedFile file{pdf, nullptr};
  return file.rewrite(standardXref, log);
}

// The fields must come from a search of this same document: their numbers are fetched from it, and
// whether any is signed decides between update and rewrite.
std::optional<DataBuffer> signPdfDocument(PdfDocument& pdf, const PdfSignatureFields& fields,
                                          PdfSigningRequest& request, LogBase& log) {
  LogContextExitor context{log, "signPdf"};
  SignedFile file{pdf, &request};
  return file.sign(fields, log);
}

}  // namespace quorvan
