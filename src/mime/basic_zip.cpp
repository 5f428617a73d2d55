#include "mime/basic_zip.h"

#include "archive/zip/cls_zip.h"
#include "archive/zip/cls_zip_entry.h"
#include "core/log_base.h"

namespace quorvan {
BasicZip::BasicZip() : m_zip{makeRef<ClsZip>()} {}

BasicZip::~BasicZip() = default;

std::unique_ptr<BasicZip> BasicZip::createNewObject() {
  return std::unique_ptr<BasicZip>{new BasicZip};
}

// The archive keeps its own account of a failure; it is passed on.
bool BasicZip::failed(std::string_view what, LogBase& log) const {
  log.logData("zipError", m_zip->get_LastErrorText().getUtf8());
  return log.fail(what);
}

bool BasicZip::newZip(std::string_view targetPath, LogBase& log) {
  const CritSecExitor held{*this};
  return m_zip->NewZip(XString{targetPath}) || failed("The new ZIP archive cannot be started.", log);
}

bool BasicZip::openZip(std::string_view path, ProgressEvent* events, LogBase& log) {
  const CritSecExitor held{*this};
  return m_zip->OpenZip(XString{path}, events) || failed("The ZIP archive cannot be opened.", log);
}

bool BasicZip::openFromMemory(ByteView bytes, LogBase& log) {
  const CritSecExitor held{*this};
  if (bytes.empty()) return log.fail("Data length must be > 0");
  return m_zip->OpenFromMemory(bytes) || failed("The ZIP archive cannot be opened.", log);
}

bool BasicZip::appendData(std::string_view entryName, ByteView bytes, LogBase& log) {
  const CritSecExitor held{*this};
  if (entryName.empty()) return log.fail("No filename was provided");
  return m_zip->AppendData(XString{entryName}, bytes) || failed("The entry cannot be added.", log);
}

int BasicZip::getNumEntries() {
  const CritSecExitor held{*this};
  return m_zip->get_NumEntries();
}

bool BasicZip::getEntryName(int index, std::string& out) {
  const CritSecExitor held{*this};
  out.clear();
  const auto entry = m_zip->GetEntryByIndex(index);
  if (!entry) return false;
  out = entry->get_FileName().getUtf8();
  return true;
}

bool BasicZip::isDirectory(int index) {
  const CritSecExitor held{*this};
  const auto entry = m_zip->GetEntryByIndex(index);
  return entry && entry->get_IsDirectory();
}

bool BasicZip::inflateEntryToDb(int index, DataBuffer& out, ProgressEvent* events, LogBase& log) {
  const CritSecExitor held{*this};
  LogContextExitor context{log, "inflateEntryToDb", log.isVerbose()};
  const auto entry = m_zip->GetEntryByIndex(index);
  if (!entry) return log.fail("There is no entry of that index.", "index", index);
  auto data = entry->Inflate(events);
  if (!data) return failed("The entry cannot be inflated.", log);
  out.append(data->view());
  return true;
}

bool BasicZip::writeToMemory(DataBuffer& out, ProgressEvent* events, LogBase& log) {
  const CritSecExitor held{*this};
  out.clear();
  auto data = m_zip->WriteToMemory(events);
  if (!data) return failed("The ZIP archive cannot be written.", log);
  out = std::move(*data);
  return true;
}

bool BasicZip::writeZip(ProgressEvent* events, LogBase& log) {
  const CritSecExitor held{*this};
  return m_zip->WriteZip(events) || failed("The ZIP archive cannot be written.", log);
}

}  // namespace quorvan
