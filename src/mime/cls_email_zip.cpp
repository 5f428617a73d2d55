// Packing the attachments of the script's `Email` into one ZIP attachment, and unpacking ZIP attachments.
#include <algorithm>
#include <unordered_set>

#include "core/ascii.h"
#include "core/log_base.h"
#include "mime/basic_zip.h"
#include "mime/cls_email.h"
#include "mime/email2.h"
#include "runtime/method_frame.h"
#include "text/codecs/uu.h"

namespace quorvan {
namespace {

bool isZipName(std::string_view name) {
  return toLowerAscii(trimmed(name)).ends_with(".zip");
}

}  // namespace

std::optional<DataBuffer> ClsEmail::attachmentFile(std::string_view encoding, DataBuffer body, LogBase& log,
                                                   bool* wasUuEncoded) {
  if (!Uu::namesUuencode(encoding)) return body;
  bool unreadable = false;
  auto file = Uu::uuDecodeText(body.text(), &unreadable);
  if (unreadable) return log.fail("UU decoding of email body failed.");
  // A body that holds no block at all is not uuencoded, whatever its label says.
  if (!file) return body;
  log.logInfo("Successfully UU decoded email body.");
  Uu::logLinesCut(*file, log);
  if (wasUuEncoded) *wasUuEncoded = true;
  return std::move(file->data);
}

std::optional<DataBuffer> ClsEmail::attachmentBytes(const Email2& part, LogBase& log,
                                                    bool* wasUuEncoded) const {
  return attachmentFile(part.transferEncoding(), part.body(), log, wasUuEncoded);
}

std::optional<DataBuffer> ClsEmail::attachmentFileAt(int index, LogBase& log) {
  if (!m_email) return log.fail("This is an empty email object.");
  const Email2* part = attachmentAt(index, log);
  if (!part) return std::nullopt;
  return attachmentBytes(*part, log);
}

// A received attachment may be named "../../x" or "/etc/x"; in the archive it is only its last element, so
// that unpacking it cannot reach outside the folder. Names made equal that way get "_2", "_3"... before the
// extension. A name read from the Content-Location loses its login as a saved file's does.
std::string ClsEmail::zipEntryName(std::string_view filename, bool fromLocation, size_t index,
                                   std::unordered_set<std::string>& taken) {
  std::string name = safeSaveName(filename, fromLocation);
  if (name.empty()) name = genericAttachmentName(index);
  const size_t dot = name.rfind('.');
  const std::string stem = name.substr(0, dot == 0 ? std::string::npos : dot);
  const std::string extension = dot == 0 || dot == std::string::npos ? "" : name.substr(dot);
  for (int counter = 2; !taken.insert(toLowerAscii(name)).second; ++counter)
    name = stem + "_" + std::to_string(counter) + extension;
  return name;
}

// The archive is made whole before anything changes, so a failure leaves the attachments as they were.
bool ClsEmail::ZipAttachments(const XString& zipFilename) {
  MethodFrame call{*this, "ZipAttachments"};
  if (!m_email) return call.fail("No internal email object");
  const std::vector<Email2*> attachments = m_email->getAttachments(call.log());
  if (attachments.empty()) return true;
  call.log().logData("ZipFilename", zipFilename.view());
  call.log().logDataLong("NumAttachments", static_cast<int64_t>(attachments.size()));

  if (!Email2::headerText(zipFilename.view(), "Content-Disposition", call.log())) return call.fail();
  std::string archiveName{trimmed(zipFilename.view())};
  if (archiveName.empty()) archiveName = "attach.zip";
  auto zip = BasicZip::createNewObject();
  if (!zip || !zip->newZip(archiveName, call.log())) return call.fail();
  std::unordered_set<std::string> taken;
  for (size_t i = 0; i < attachments.size(); ++i) {
    const Email2* part = attachments[i];
    bool fromLocation = false;
    const std::string filename = part->getAttachmentFilename(call.log(), &fromLocation);
    const std::string name = zipEntryName(filename, fromLocation, i, taken);
    const auto bytes = attachmentBytes(*part, call.log());
    if (!bytes || !zip->appendData(name, bytes->view(), call.log())) {
      call.log().logError("Failed to add file to Zip archive");
      call.log().logData("failed_filename", name);
      return call.fail();
    }
    call.log().logData("zippingAttachment", name);
  }
  DataBuffer archive;
  if (!zip->writeToMemory(archive, nullptr, call.log())) return call.fail("Failed to write Zip to memory");

  auto zipPart =
      Email2::createDataAttachment(m_email->commonRef(), archiveName, "", archive.view(), call.log());
  if (!zipPart) return call.fail("Failed to set Zip as an attachment");
  m_email->dropAttachments(call.log());
  if (!m_email->addAttachmentPart(std::move(zipPart), call.log()))
    return call.fail("Failed to set Zip as an attachment");
  return true;
}

// Each file of each ZIP attachment becomes an attachment, empty ones included. An archive that cannot be
// read stays as it is, and the result is then false.
bool ClsEmail::UnzipAttachments() {
  MethodFrame call{*this, "UnzipAttachments"};
  if (!m_email) return call.fail("No internal email object");
  const std::vector<Email2*> attachments = m_email->getAttachments(call.log());
  if (attachments.empty()) return true;

  bool all = true;
  std::vector<const Email2*> unpacked;
  std::vector<std::unique_ptr<Email2>> files;
  for (const Email2* part : attachments) {
    if (!isZipName(part->getAttachmentFilename(call.log()))) continue;
    auto zip = BasicZip::createNewObject();
    if (!zip || !zip->openFromMemory(part->body().view(), call.log())) {
      call.log().logError("The attachment is not a ZIP archive that can be read.");
      all = false;
      continue;
    }
    std::vector<std::unique_ptr<Email2>> entries;
    bool archiveRead = true;
    for (int i = 0; i < zip->getNumEntries() && archiveRead; ++i) {
      if (zip->isDirectory(i)) continue;
      std::string name;
      DataBuffer bytes;
      archiveRead = zip->getEntryName(i, name) && zip->inflateEntryToDb(i, bytes, nullptr, call.log());
      if (!archiveRead) break;
      if (call.log().isVerbose()) call.log().logData("zipEntryName", name);
      auto file = Email2::createDataAttachment(m_email->commonRef(), name, "", bytes.view(), call.log());
      archiveRead = file != nullptr;
      if (!file) break;
      file->labelMadeFromBytes(call.log());
      entries.push_back(std::move(file));
    }
    if (!archiveRead) {
      all = false;
      continue;
    }
    unpacked.push_back(part);
    for (auto& entry : entries) files.push_back(std::move(entry));
  }

  if (!files.empty() || !unpacked.empty()) {
    if (!m_email->isMixedEnclosure() && !m_email->convertToMultipartX("multipart/mixed", call.log()))
      return call.fail();
    for (auto& file : files) (void)m_email->addAttachmentPart(std::move(file), call.log());
    // Dropped from the last, so that the numbering of those still to go does not move.
    const std::vector<Email2*> now = m_email->getAttachments(call.log());
    for (size_t i = now.size(); i-- > 0;) {
      if (std::find(unpacked.begin(), unpacked.end(), now[i]) != unpacked.end())
        (void)m_email->removeAttachment(i, call.log());
    }
  }
  return all;
}

}  // namespace quorvan
