#include "archive/zip/cls_zip_entry.h"

#include "archive/zip/zip_call.h"
#include "archive/zip/zip_extractor.h"
#include "basics/cls_bin_data.h"
#include "basics/cls_stream.h"
#include "basics/cls_string_builder.h"
#include "core/hex.h"
#include "core/string_ops.h"
#include "files/io/memory_output.h"
#include "files/stream/stream_adapters.h"
#include "text/codecs/content_coding.h"

namespace quorvan {
namespace {

constexpr int toLfMode = 1;
constexpr int toCrLfMode = 2;

}  // namespace

Ref<ClsZipEntry> ClsZipEntry::createFor(const Ref<ZipSystem>& system, const ZipEntry* entry) {
  return entry ? makeRef<ClsZipEntry>(system, entry->id) : nullptr;
}

ZipEntry* ClsZipEntry::find(LogBase& log) const {
  ZipEntry* entry = m_system->findById(m_id);
  if (!entry) log.logError("The entry is not part of an archive.");
  return entry;
}

std::optional<ZipEntry> ClsZipEntry::snapshot(MethodFrame& call) const {
  const ZipEntry* entry = find(call.log());
  if (!entry) return std::nullopt;

  call.monitor()->progressReset(entry->record.size);
  return *entry;
}

Ref<ClsZipEntry> ClsZipEntry::NextEntry() {
  ZipCall call{*this, *m_system, "NextEntry"};
  return createFor(m_system, m_system->findNextMatching(m_id, "*"));
}

Ref<ClsZipEntry> ClsZipEntry::NextMatchingEntry(const XString& pattern) {
  ZipCall call{*this, *m_system, "NextMatchingEntry"};
  return createFor(m_system, m_system->findNextMatching(m_id, pattern));
}

bool ClsZipEntry::replace(DataBuffer bytes, LogBase& log) {
  ZipEntry* entry = find(log);
  if (!entry) return false;
  if (entry->isDirectory) return log.fail("A directory has no data.");

  entry->setData(std::move(bytes));
  return true;
}

bool ClsZipEntry::append(ByteView bytes, MethodFrame& call) {
  std::optional<DataBuffer> data = inflate(call);
  if (!data) return false;

  data->append(bytes);
  return replace(std::move(*data), call.log());
}

bool ClsZipEntry::AppendData(ByteView bytes, ProgressEvent* events) {
  ZipCall call{*this, *m_system, "AppendData", events};
  return call.finish(append(bytes, call));
}

bool ClsZipEntry::AppendString(const XString& text, const XString& charset, ProgressEvent* events) {
  ZipCall call{*this, *m_system, "AppendString", events};
  const std::optional<DataBuffer> bytes = stringToCharsetBytes(charset.view(), text, call.log());
  return call.finish(bytes && append(*bytes, call));
}

bool ClsZipEntry::ReplaceData(ByteView bytes) {
  ZipCall call{*this, *m_system, "ReplaceData"};
  return call.finish(replace(DataBuffer{bytes}, call.log()));
}

bool ClsZipEntry::ReplaceString(const XString& text, const XString& charset) {
  ZipCall call{*this, *m_system, "ReplaceString"};
  std::optional<DataBuffer> bytes = stringToCharsetBytes(charset.view(), text, call.log());
  return call.finish(bytes && replace(std::move(*bytes), call.log()));
}

std::optional<DataBuffer> ClsZipEntry::storedBytes(std::string_view method) {
  ZipCall call{*this, *m_system, method};
  const ZipEntry* entry = find(call.log());
  if (!entry) return call.fail();
  if (entry->kind != ZipEntry::Kind::Mapped) return call.fail("The entry is not from an opened archive.");

  DataBuffer bytes;
  OutputDataBuffer output{bytes};
  _qvIoParams io;
  if (!entry->copyStoredTo(output, io, call.log())) return call.fail();
  return call.finish(std::optional{std::move(bytes)});
}

std::optional<DataBuffer> ClsZipEntry::Copy() {
  return storedBytes("Copy");
}

std::optional<XString> ClsZipEntry::CopyToBase64() {
  const std::optional<DataBuffer> bytes = storedBytes("CopyToBase64");
  return bytes ? std::optional<XString>{ContentCoding::encodeBase64(*bytes)} : std::nullopt;
}

std::optional<XString> ClsZipEntry::CopyToHex() {
  const std::optional<DataBuffer> bytes = storedBytes("CopyToHex");
  return bytes ? std::optional<XString>{toHex(*bytes)} : std::nullopt;
}

bool ClsZipEntry::extract(std::string_view method, const XString& directory, bool dropDirectories,
                          ProgressEvent* events) {
  ZipCall call{*this, *m_system, method, events};
  const std::optional<ZipEntry> entry = snapshot(call);
  ZipExtractor extractor{m_system->settings, directory, {dropDirectories}, *call.monitor(), call.log()};
  return call.finish(entry && extractor.extractOne(*entry));
}

bool ClsZipEntry::Extract(const XString& directory, ProgressEvent* events) {
  return extract("Extract", directory, false, events);
}

bool ClsZipEntry::ExtractInto(const XString& directory, ProgressEvent* events) {
  return extract("ExtractInto", directory, true, events);
}

bool ClsZipEntry::inflateTo(_qvOutput& output, MethodFrame& call) {
  const std::optional<ZipEntry> entry = snapshot(call);
  _qvIoParams io{call.monitor()};
  output.setProgressMode(true);
  return entry && entry->inflateTo(output, m_system->settings, io, call.log());
}

std::optional<DataBuffer> ClsZipEntry::inflate(MethodFrame& call) {
  DataBuffer bytes;
  OutputDataBuffer output{bytes};
  if (!inflateTo(output, call)) return std::nullopt;
  return bytes;
}

std::optional<XString> ClsZipEntry::inflateText(int lineEndings, const XString& charset, MethodFrame& call) {
  const std::optional<DataBuffer> bytes = inflate(call);
  if (!bytes) return std::nullopt;

  const std::optional<XString> decoded = charsetBytesToText(charset.view(), *bytes, call.log());
  if (!decoded) return std::nullopt;
  std::string text{decoded->view()};
  if (lineEndings == toLfMode) replaceAllOccurrences(text, "\r\n", "\n");
  if (lineEndings == toCrLfMode) toCRLF(text);
  return XString{std::move(text)};
}

std::optional<DataBuffer> ClsZipEntry::Inflate(ProgressEvent* events) {
  ZipCall call{*this, *m_system, "Inflate", events};
  return call.finish(inflate(call));
}

bool ClsZipEntry::UnzipToBd(ClsBinData& data, ProgressEvent* events) {
  ZipCall call{*this, *m_system, "UnzipToBd", events};
  const std::optional<DataBuffer> bytes = inflate(call);
  if (bytes) data.data().append(*bytes);
  return call.finish(bytes.has_value());
}

bool ClsZipEntry::UnzipToSb(int lineEndings, const XString& charset, ClsStringBuilder& builder,
                            ProgressEvent* events) {
  ZipCall call{*this, *m_system, "UnzipToSb", events};
  const std::optional<XString> text = inflateText(lineEndings, charset, call);
  if (text) builder.append(*text);
  return call.finish(text.has_value());
}

bool ClsZipEntry::UnzipToStream(ClsStream& stream, ProgressEvent* events) {
  ZipCall call{*this, *m_system, "UnzipToStream", events};
  StreamProducer output{stream.pipe()};
  return call.finish(inflateTo(output, call));
}

std::optional<XString> ClsZipEntry::UnzipToString(int lineEndings, const XString& charset,
                                                  ProgressEvent* events) {
  ZipCall call{*this, *m_system, "UnzipToString", events};
  return call.finish(inflateText(lineEndings, charset, call));
}

}  // namespace quorvan
