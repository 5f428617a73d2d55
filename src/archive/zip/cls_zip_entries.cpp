// Adding, finding and removing entries.

#include "archive/zip/cls_zip.h"
#include "archive/zip/cls_zip_entry.h"
#include "archive/zip/zip_call.h"
#include "basics/cls_bin_data.h"
#include "basics/cls_string_array.h"
#include "compress/deflate/deflate.h"
#include "core/hex.h"
#include "runtime/progress_event.h"
#include "text/codecs/cls_encode.h"
#include "text/codecs/content_coding.h"
#include "text/convert/encoding_convert.h"

namespace quorvan {

using EntryRef = ClsZip::EntryRef;

EntryRef ClsZip::appendData(std::string_view name, DataBuffer bytes, LogBase& log) {
  if (name.empty()) return log.fail("No filename was provided");

  ZipEntry& entry = m_system->appendNew(ZipEntry::Kind::Data, name);
  entry.setData(std::move(bytes));
  return ClsZipEntry::createFor(m_system, &entry);
}

EntryRef ClsZip::appendDeflated(std::string_view name, ByteView deflated, LogBase& log) {
  std::optional<DataBuffer> bytes = inflateBytes(deflated, Framing::Raw, zip::max32, log);
  return bytes ? appendData(name, std::move(*bytes), log) : nullptr;
}

EntryRef ClsZip::AppendData(const XString& name, ByteView bytes) {
  ZipCall call{*this, *m_system, "AppendData"};
  return appendData(name, DataBuffer{bytes}, call.log());
}

EntryRef ClsZip::AppendBd(const XString& name, ClsBinData& data) {
  ZipCall call{*this, *m_system, "AppendBd"};
  return appendData(name, DataBuffer{data.data().view()}, call.log());
}

EntryRef ClsZip::AppendString(const XString& name, const XString& text) {
  ZipCall call{*this, *m_system, "AppendString"};
  return appendData(name, DataBuffer{text.bytes()}, call.log());
}

EntryRef ClsZip::AppendString2(const XString& name, const XString& text, const XString& charset) {
  ZipCall call{*this, *m_system, "AppendString2"};
  const bool isLatin1 = equalsIgnoreCase(charset, "iso-8859-1");
  std::optional<DataBuffer> bytes =
      stringToCharsetBytes(isLatin1 ? "windows-1252" : charset.view(), text, call.log());
  if (!bytes) return call.fail();
  return appendData(name, std::move(*bytes), call.log());
}

EntryRef ClsZip::AppendDataEncoded(const XString& name, const XString& encoding, const XString& text) {
  ZipCall call{*this, *m_system, "AppendDataEncoded"};
  std::optional<DataBuffer> bytes = _clsEncode{encoding.view()}.decode(text, call.log());
  if (!bytes) return call.log().fail("Failed to decode input data.", "encoding", encoding.view());
  return appendData(name, std::move(*bytes), call.log());
}

EntryRef ClsZip::AppendCompressed(const XString& name, ByteView deflated) {
  ZipCall call{*this, *m_system, "AppendCompressed"};
  return call.finish(appendDeflated(name, deflated, call.log()));
}

EntryRef ClsZip::AppendBase64(const XString& name, const XString& deflated) {
  ZipCall call{*this, *m_system, "AppendBase64"};
  const DataBuffer bytes = ContentCoding::decodeBase64(deflated);
  if (bytes.empty()) return call.fail("Base64 data size is 0");
  return call.finish(appendDeflated(name, bytes, call.log()));
}

EntryRef ClsZip::AppendHex(const XString& name, const XString& deflated) {
  ZipCall call{*this, *m_system, "AppendHex"};
  return call.finish(appendDeflated(name, hexDecode(deflated), call.log()));
}

EntryRef ClsZip::AppendNew(const XString& name) {
  ZipCall call{*this, *m_system, "AppendNew"};
  return appendData(name, {}, call.log());
}

EntryRef ClsZip::InsertNew(const XString& name, int) {
  ZipCall call{*this, *m_system, "InsertNew"};
  if (name.isEmpty()) return call.fail("empty filename");
  return appendData(name, {}, call.log());
}

EntryRef ClsZip::AppendNewDir(const XString& name) {
  ZipCall call{*this, *m_system, "AppendNewDir"};
  if (name.isEmpty()) return call.fail("No filename was provided");
  return ClsZipEntry::createFor(m_system, &m_system->appendNew(ZipEntry::Kind::Directory, name));
}

bool ClsZip::appendPatterns(std::string_view method, const std::vector<std::string>& patterns,
                            ZipFileAdder::Options options, ProgressEvent* events) {
  ZipCall call{*this, *m_system, method, events};
  if (events) events->AddFilesBegin();
  call.monitor()->progressInfo("addFilesBegin", "addFilesBegin");

  ZipFileAdder adder{*m_system, options, *call.monitor(), call.log()};
  bool complete = true;
  for (const std::string& pattern : patterns) complete &= adder.appendFiles(pattern);

  if (events) events->AddFilesEnd();
  call.monitor()->progressInfo("addFilesEnd", "addFilesEnd");
  return call.finish(complete);
}

bool ClsZip::AppendFiles(const XString& pattern, bool recurse, ProgressEvent* events) {
  return appendPatterns("AppendFiles", {pattern.getUtf8()}, {.recurse = recurse}, events);
}

// Files have no archive or system attribute here.
bool ClsZip::AppendFilesEx(const XString& pattern, bool recurse, bool saveExtraPath, bool, bool includeHidden,
                           bool, ProgressEvent* events) {
  return appendPatterns("AppendFilesEx", {pattern.getUtf8()}, {recurse, saveExtraPath, includeHidden},
                        events);
}

bool ClsZip::AppendMultiple(ClsStringArray& patterns, bool recurse, ProgressEvent* events) {
  std::vector<std::string> list;
  for (const std::string_view pattern : patterns.strings()) list.emplace_back(pattern);
  return appendPatterns("AppendMultiple", list, {.recurse = recurse}, events);
}

bool ClsZip::AppendOneFileOrDir(const XString& path, bool saveExtraPath, ProgressEvent* events) {
  ZipCall call{*this, *m_system, "AppendOneFileOrDir", events};
  ZipFileAdder adder{*m_system, {.saveExtraPath = saveExtraPath}, *call.monitor(), call.log()};
  return call.finish(adder.appendOneFileOrDir(path));
}

EntryRef ClsZip::FirstEntry() {
  ZipCall call{*this, *m_system, "FirstEntry"};
  return ClsZipEntry::createFor(m_system, m_system->findNextMatching(0, "*"));
}

EntryRef ClsZip::FirstMatchingEntry(const XString& pattern) {
  ZipCall call{*this, *m_system, "FirstMatchingEntry"};
  if (pattern.isEmpty()) return call.fail("null parameter");

  const ZipEntry* entry = m_system->findNextMatching(0, pattern);
  if (!entry) return call.log().fail("Matching file not found in zip archive.", "pattern", pattern.view());
  return ClsZipEntry::createFor(m_system, entry);
}

EntryRef ClsZip::GetEntryByID(int id) {
  ZipCall call{*this, *m_system, "GetEntryByID"};
  return ClsZipEntry::createFor(m_system, m_system->findById(id));
}

EntryRef ClsZip::GetEntryByIndex(int index) {
  ZipCall call{*this, *m_system, "GetEntryByIndex"};
  if (index < 0 || index >= get_NumEntries()) return call.log().fail("Index out of range", "index", index);
  return ClsZipEntry::createFor(m_system, m_system->entries()[index].get());
}

EntryRef ClsZip::GetEntryByName(const XString& name) {
  ZipCall call{*this, *m_system, "GetEntryByName"};
  if (name.isEmpty()) return call.fail("null parameter");

  const ZipEntry* entry = m_system->findByName(name);
  if (!entry) return call.log().fail("File not found in zip archive", "filename", name.view());
  return ClsZipEntry::createFor(m_system, entry);
}

bool ClsZip::DeleteEntry(ClsZipEntry& entry) {
  ZipCall call{*this, *m_system, "DeleteEntry"};
  const bool deleted = entry.belongsTo(*m_system) && m_system->remove(entry.get_EntryID());
  call.log().logInfo(deleted ? "Deleted entry." : "Nothing deleted.");
  return deleted;
}

XString ClsZip::GetDirectoryAsXML() {
  ZipCall call{*this, *m_system, "GetDirectoryAsXML"};
  return m_system->directoryAsXml();
}

}  // namespace quorvan
