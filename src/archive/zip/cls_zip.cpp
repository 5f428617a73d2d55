// Opening, writing and extraction.

#include "archive/zip/cls_zip.h"

#include "archive/zip/zip_call.h"
#include "archive/zip/zip_writer.h"
#include "basics/cls_bin_data.h"
#include "files/fs/file_sys.h"
#include "files/io/memory_data.h"
#include "files/io/memory_output.h"
#include "runtime/progress_event.h"

namespace quorvan {

bool ClsZip::NewZip(const XString& path) {
  ZipCall call{*this, *m_system, "NewZip"};
  m_system->clear();
  m_system->settings.fileName = path;
  return true;
}

void ClsZip::CloseZip() {
  ZipCall call{*this, *m_system, "CloseZip"};
  m_system->clear();
}

void ClsZip::unload() {
  const CritSecExitor lock{*m_system};
  forgetArchive();
}

// What an archive brings goes with it: its entries, its comment and the encryption taken from its first file.
void ClsZip::forgetContents() {
  m_system->forgetAdoptedEncryption();
  m_system->clear();
  m_system->settings.comment.clear();
  m_system->settings.unreadComment.reset();
}

// An open that fails leaves no archive open: it forgets the name of the one before, and the name it was
// given, as well as the contents. A write after it would otherwise replace a file with what is left.
void ClsZip::forgetArchive() {
  forgetContents();
  m_system->settings.fileName = XString{};
}

bool ClsZip::openFile(const std::string& path, LogBase& log) {
  forgetContents();
  // The entries read before a fault go too. Where no file is, a write replaces nothing and so may create it.
  if (!m_system->loadFile(path, log)) {
    forgetArchive();
    if (!FileSys::getStatus(path)) m_system->settings.fileName = path;
    return false;
  }

  m_system->settings.fileName = path;
  m_system->adoptEncryption();
  return true;
}

bool ClsZip::OpenZip(const XString& path, ProgressEvent* events) {
  ZipCall call{*this, *m_system, "OpenZip", events};
  if (path.view().ends_with(".gz")) {
    call.log().logError(
        "Warning: The .gz file extension indicates a GZip file format.  This is not the same format as a "
        ".zip "
        "archive.  Gzip compressed files should be decompressed using Quorvan.Gzip (or QvGzip)");
  }
  return call.finish(openFile(path.getUtf8(), call.log()));
}

bool ClsZip::openBytes(std::string_view method, ByteView bytes) {
  ZipCall call{*this, *m_system, method};
  const auto image = std::make_shared<MemoryData>();
  image->takeDb(DataBuffer{bytes});
  // Empty data fails as any other that is no archive does: the entries held go first.
  forgetContents();
  const bool opened = !bytes.empty() && m_system->load(image, call.log());
  if (!opened) forgetArchive();
  if (bytes.empty()) return call.fail("Data length must be > 0");
  if (!opened) return call.fail();

  m_system->adoptEncryption();
  return call.finish(true);
}

bool ClsZip::OpenBd(ClsBinData& data) {
  return openBytes("OpenBd", data.data());
}

bool ClsZip::AppendZip(const XString& path) {
  ZipCall call{*this, *m_system, "AppendZip"};
  ZipSystem other;
  other.settings.oemCodePage = m_system->settings.oemCodePage;
  if (!other.loadFile(path, call.log())) return call.fail("Failed to open zip.");

  // Encryption that the caller has asked for is never switched off.
  const bool adopts = !m_system->firstFile() && m_system->settings.encryption == ZipEncryption::None;
  for (const auto& entry : other.entries()) m_system->append(std::move(*entry));
  if (adopts) m_system->adoptEncryption();
  return call.finish(true);
}

bool ClsZip::IsPasswordProtected(const XString& path) {
  MethodFrame call{*this, "IsPasswordProtected"};
  ZipSystem other;
  if (!other.loadFile(path, call.log())) return call.fail();

  const bool isProtected = other.firstFile() && other.firstFile()->record.usesZipCrypto();
  call.log().logDataBool("passwordProtected", isProtected);
  return isProtected;
}

bool ClsZip::VerifyPassword() {
  ZipCall call{*this, *m_system, "VerifyPassword"};
  // The first encrypted entry decides; an empty one holds nothing to check the password by beyond its
  // header, so the first that holds data decides where there is one.
  const ZipEntry* judge = nullptr;
  for (const auto& entry : m_system->entries()) {
    if (entry->kind != ZipEntry::Kind::Mapped || !entry->record.isEncrypted()) continue;
    if (!judge) judge = entry.get();
    if (entry->record.size != 0) {
      judge = entry.get();
      break;
    }
  }
  if (!judge) return call.verdict(true);

  const bool isValid = judge->acceptsPassword(m_system->settings, call.log());
  call.log().logInfo(isValid ? "Password is valid" : "Password is NOT valid.");
  return call.verdict(isValid);
}

bool ClsZip::WriteZip(ProgressEvent* events) {
  ZipCall call{*this, *m_system, "WriteZip", events};
  const std::string path = m_system->settings.fileName.getUtf8();
  return call.finish(writeZipFile(*m_system, path, *call.monitor(), call.log()) &&
                     openFile(path, call.log()));
}

bool ClsZip::WriteZipAndClose(ProgressEvent* events) {
  ZipCall call{*this, *m_system, "WriteZipAndClose", events};
  if (!writeZipFile(*m_system, m_system->settings.fileName, *call.monitor(), call.log())) return call.fail();

  m_system->clear();
  return call.finish(true);
}

std::optional<DataBuffer> ClsZip::WriteToMemory(ProgressEvent* events) {
  ZipCall call{*this, *m_system, "WriteToMemory", events};
  DataBuffer archive;
  OutputDataBuffer output{archive};
  if (!writeZipToOutput(*m_system, output, *call.monitor(), call.log())) return call.fail();
  return call.finish(std::optional{std::move(archive)});
}

bool ClsZip::WriteBd(ClsBinData& data, ProgressEvent* events) {
  ZipCall call{*this, *m_system, "WriteBd", events};
  OutputDataBuffer output{data.data()};
  if (writeZipToOutput(*m_system, output, *call.monitor(), call.log())) return call.finish(true);

  (void)output.resetOutput(call.log());
  return call.fail();
}

bool ClsZip::QuickAppend(const XString& path, ProgressEvent* events) {
  ZipCall call{*this, *m_system, "QuickAppend", events};
  return call.finish(quickAppend(*m_system, path, *call.monitor(), call.log()));
}

int ClsZip::unzipCommon(std::string_view method, const XString& directory, ZipExtractor::Options options,
                        ProgressEvent* events) {
  ZipCall call{*this, *m_system, method, events};
  if (events) events->UnzipBegin();
  call.monitor()->progressInfo("unzipBegin", "unzipBegin");

  ZipExtractor extractor{m_system->settings, directory, options, *call.monitor(), call.log()};
  const std::optional<int> count = call.finish(extractor.extractAll(m_system->entries()));

  if (events) events->UnzipEnd();
  call.monitor()->progressInfo("unzipEnd", "unzipEnd");
  return count.value_or(-1);
}

int ClsZip::Unzip(const XString& directory, ProgressEvent* events) {
  return unzipCommon("Unzip", directory, {}, events);
}

int ClsZip::UnzipInto(const XString& directory, ProgressEvent* events) {
  return unzipCommon("UnzipInto", directory, {.dropDirectories = true}, events);
}

int ClsZip::UnzipMatching(const XString& directory, const XString& pattern, bool, ProgressEvent* events) {
  return unzipCommon("UnzipMatching", directory, {.pattern = pattern.view()}, events);
}

int ClsZip::UnzipMatchingInto(const XString& directory, const XString& pattern, bool, ProgressEvent* events) {
  return unzipCommon("UnzipMatchingInto", directory, {.dropDirectories = true, .pattern = pattern.view()},
                     events);
}

int ClsZip::UnzipNewer(const XString& directory, ProgressEvent* events) {
  return unzipCommon("UnzipNewer", directory, {.onlyNewer = true}, events);
}

bool ClsZip::Extract(const XString& directory, ProgressEvent* events) {
  return unzipCommon("Extract", directory, {}, events) >= 0;
}

bool ClsZip::ExtractInto(const XString& directory, ProgressEvent* events) {
  return unzipCommon("ExtractInto", directory, {.dropDirectories = true}, events) >= 0;
}

bool ClsZip::ExtractMatching(const XString& directory, const XString& pattern, ProgressEvent* events) {
  return unzipCommon("ExtractMatching", directory, {.pattern = pattern.view()}, events) >= 0;
}

bool ClsZip::ExtractNewer(const XString& directory, ProgressEvent* events) {
  return unzipCommon("ExtractNewer", directory, {.onlyNewer = true}, events) >= 0;
}

}  // namespace quorvan
