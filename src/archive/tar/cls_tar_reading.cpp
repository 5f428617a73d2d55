/*
 * Reads archives by feeding a `TarVisitor` from a parser: the visitor decides for each entry
 * whether it is read or skipped. Extraction goes through `extract`, which owns the extractor's
 * life from the settings to `finish` and the listing. Plain archives reach it through
 * `readArchive`, compressed ones through the extractor's own decompressing read. Listing and
 * searching need no extractor and use the two small visitors below. A call fails when its source
 * could not be opened, before any parsing starts.
 */
#include "archive/tar/cls_tar.h"
#include "basics/cls_bin_data.h"
#include "compress/bzip2/bzip2.h"
#include "core/wildcard.h"

namespace quorvan {
namespace {

constexpr std::string_view listingStart = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<tar>\r\n";
constexpr std::string_view listingEnd = "</tar>\r\n";

// Lists every header as it is stored.
struct HeaderLister final : TarVisitor {
  void onHeader(const TarHeader& header, const TarBlock& block, std::string_view data) override {
    // Verbose calls put the raw header fields before the entry itself.
    if (dumpsBlocks) listing += "\t\t<qp><![CDATA[" + TarHeader::dumpFields(block) + "]]></qp>\r\n";
    // After the first header that cannot be rendered, no further entry is appended; `ListXml` then
    // fails instead of giving a listing with gaps.
    if (readable && !header.appendXmlEntry(listing, data, charset, *log)) readable = false;
  }
  // The headers are all that is listed, so no entry's content is asked for.
  Verdict beginEntry(const TarHeader&) override { return Verdict::Skip; }

  std::string charset;
  bool dumpsBlocks = false;
  LogBase* log = nullptr;
  bool readable = true;
  std::string listing{listingStart};
};

// Collects the first file that is wanted.
struct FirstMatch final : TarVisitor {
  Verdict beginEntry(const TarHeader& entry) override {
    // Directories are ruled out first, so `isWanted` sees only the other entries.
    if (entry.isDirectory() || !isWanted(entry)) return Verdict::Skip;
    // The buffer exists before any content arrives. An empty file therefore counts as found, with
    // 0 bytes, and `entryData` can append without a check.
    data.emplace();
    return Verdict::Read;
  }
  bool entryData(ByteView bytes) override {
    data->append(bytes);
    return true;
  }
  bool isSatisfied() const override { return data.has_value(); }

  std::function<bool(const TarHeader&)> isWanted;
  std::optional<DataBuffer> data;
};

// The source is null when it could not be opened, so it is tested before it is dereferenced.
bool readArchive(CodecCall& call, TarVisitor& visitor) {
  return call.source() && TarParser{visitor, call.log()}.readArchive(*call.source(), call.io());
}

}  // namespace

// An archive from which nothing is selected gives 0; -1 is kept for failure.
int ClsTar::Untar(const XString& path, ProgressEvent* events) {
  CodecCall call{*this, "Untar", events};
  return call.finish(untarPlain(call.fromFile(path), m_untar)).value_or(-1);
}

int ClsTar::UntarFromMemory(ByteView archive, ProgressEvent* events) {
  CodecCall call{*this, "UntarFromMemory", events};
  return call.finish(untarPlain(call.fromBytes(archive), m_untar)).value_or(-1);
}

bool ClsTar::VerifyTar(const XString& path, ProgressEvent* events) {
  CodecCall call{*this, "VerifyTar", events};
  // A copy, so that the object's own `SuppressOutput` is untouched.
  UntarSettings settings = m_untar;
  settings.suppressOutput = true;
  // A file that cannot be opened fails the call; a damaged archive is its answer.
  if (!call.fromFile(path).source()) return call.fail();
  return call.verdict(untarPlain(call, settings).has_value());
}

bool ClsTar::UntarGz(const XString& path, ProgressEvent* events) {
  CodecCall call{*this, "UntarGz", events};
  return call.finish(untarCompressed(call.fromFile(path), decompressTarGz,
                                     {"unTarGz inflate failed (2)", "unTarGz failed."}));
}

bool ClsTar::UntarBz2(const XString& path, ProgressEvent* events) {
  CodecCall call{*this, "UntarBz2", events};
  return call.finish(untarCompressed(call.fromFile(path), QuorvanBzip2::decompressSource));
}

bool ClsTar::UntarZ(const XString& path, ProgressEvent* events) {
  CodecCall call{*this, "UntarZ", events};
  return call.finish(
      untarCompressed(call.fromFile(path), decompressTarZ,
                      {"Invalid compressed data (D)", "Untar failed, possible corrupt .Z file."}));
}

std::optional<XString> ClsTar::ListXml(const XString& path, ProgressEvent* events) {
  CodecCall call{*this, "ListXml", events};
  HeaderLister lister;
  lister.charset = m_untar.charset;
  lister.dumpsBlocks = call.log().isVerbose();
  // Must be set before the parsing starts: `onHeader` dereferences it.
  lister.log = &call.log();
  if (!readArchive(call.fromFile(path), lister) || !lister.readable) return call.fail();
  return call.finish(std::optional<XString>{std::move(lister.listing += listingEnd)});
}

bool ClsTar::UntarFirstMatchingToBd(const XString& path, const XString& pattern, ClsBinData& data) {
  CodecCall call{*this, "UntarFirstMatchingToBd"};
  const std::optional<DataBuffer> found = untarFirstMatching(call.fromFile(path), pattern);
  if (found) data.data().append(*found);
  return call.finish(found.has_value());
}

std::optional<DataBuffer> ClsTar::UntarFirstMatchingToMemory(ByteView archive, const XString& pattern) {
  CodecCall call{*this, "UntarFirstMatchingToMemory"};
  return call.finish(untarFirstMatching(call.fromBytes(archive), pattern));
}

// `read` does the parsing and tells whether it went well; the steps around it are the same for
// plain and compressed archives.
std::optional<int> ClsTar::extract(CodecCall& call, UntarSettings settings,
                                   const std::function<bool(TarExtractor&)>& read) {
  if (!call.source()) return std::nullopt;

  // Read once, because a callback may change the property during the extraction. The extractor's
  // listing pointer and the test at the end must agree.
  const bool capturesListing = m_capturesListing;
  std::string listing{listingStart};
  TarExtractor extractor{std::move(settings), m_selection, capturesListing ? &listing : nullptr, call.io(),
                         call.log()};
  // Reading to the end is not enough: the extractor must also regard its work as complete.
  const bool succeeded = read(extractor) && extractor.isComplete();
  // Called for failure too, and before the early return, so that the extractor learns how the
  // extraction ended.
  extractor.finish(succeeded);
  // A failed extraction still leaves its listing, closed with the end tag, up to the point that it
  // reached.
  if (capturesListing) m_xmlListing = std::move(listing += listingEnd);
  if (!succeeded) return std::nullopt;

  call.log().logDataLong("untarCount", extractor.count());
  return extractor.count();
}

std::optional<int> ClsTar::untarPlain(CodecCall& call, UntarSettings settings) {
  return extract(call, std::move(settings),
                 [&](TarExtractor& extractor) { return readArchive(call, extractor); });
}

bool ClsTar::untarCompressed(CodecCall& call, const Codec& decompress,
                             const TarExtractor::Complaints& complaints) {
  UntarSettings settings = m_untar;
  // The caller's limit is dropped here, so `UntarMaxCount` does not shorten a compressed
  // extraction.
  settings.maxCount = 0;
  const auto read = [&](TarExtractor& extractor) {
    return extractor.extractCompressed(*call.source(), decompress, complaints);
  };
  return extract(call, std::move(settings), read).has_value();
}

std::optional<DataBuffer> ClsTar::untarFirstMatching(CodecCall& call, std::string_view pattern) {
  call.log().logData("matchPattern", pattern);
  UntarSettings settings = m_untar;
  settings.discardPaths = false;

  FirstMatch search;
  bool readable = true;
  search.isWanted = [&](const TarHeader& entry) {
    const std::optional<std::string> path =
        readable ? settings.relativePath(entry.fullPath, entry.pathInUtf8, call.log()) : std::nullopt;
    // One name that gives no path ends the search for good: `readable` stays false, later entries
    // are refused without a look at their names, and the call fails below.
    if (!path) return readable = false;
    if (settings.debugLog) call.log().logData("entry", *path);
    return wildcardMatch(*path, pattern, caseRule(m_selection.caseSensitive));
  };
  // Tested before the missing match, so that a damaged archive is not reported as one without a
  // match.
  if (!readArchive(call, search) || !readable) return std::nullopt;
  if (!search.data) return call.log().fail("No match found to extract.");
  return std::move(search.data);
}

}  // namespace quorvan
