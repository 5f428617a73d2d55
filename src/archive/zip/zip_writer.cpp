/*
 * Writes the entries of a ZipSystem as an archive, either to a fresh output or over the tail of an
 * existing file. The public functions meet in writeWithEvents, which puts the begin and end events
 * around writeArchive. That settles the encryption, lets writeEntries pass the entries to the
 * EntryWriter, and then writes the directory and the end records, which have to come last because
 * they describe what was written before them. An Existing carries over what an archive already
 * holds; a default one stands for a new archive.
 */
#include "archive/zip/zip_writer.h"

#include "archive/zip/zip_directory.h"
#include "archive/zip/zip_entry_writer.h"
#include "archive/zip/zip_system.h"
#include "core/log_base.h"
#include "files/io/file_output.h"
#include "files/io/memory_data.h"
#include "runtime/progress_event.h"
#include "runtime/progress_monitor.h"

namespace quorvan {
namespace {

// What the archive holds already.
struct Existing {
  zip::DirectoryLocation location;
  ByteView directory;
};

// Has to run before writeArchive copies the settings, since the password filled in here must be
// part of that copy.
bool prepareEncryption(ZipSettings& settings, LogBase& log) {
  if (settings.encryption == ZipEncryption::None) return true;
  if (settings.encryption != ZipEncryption::Aes && settings.encryption != ZipEncryption::ZipCrypto) {
    return log.fail("This kind of encryption is not supported. Use 4 (WinZip AES).", "encryption",
                    static_cast<int64_t>(settings.encryption));
  }
  if (!settings.encryptPassword.isEmpty()) return true;
  if (settings.decryptPassword.isEmpty()) return log.fail("Cannot create encrypted zip without a password.");

  log.logInfo("No encrypt password, using decrypt password for encryption.");
  settings.encryptPassword.setFromUtf8(settings.decryptPassword);
  return true;
}

bool writeEntries(ZipSystem& system, zip::EntryWriter& writer, ProgressMonitor& monitor, LogBase& log) {
  // The copied list shares ownership, so an entry that a callback removes from the system lives on
  // until the loop is done.
  const ZipSystem::Entries entries = system.entries();
  uint64_t total = 0;
  // Summed before any callback is asked, so the total also counts entries that are skipped later.
  for (const auto& entry : entries) total += entry->record.size;
  log.logDataLong("totalSize64", total);
  monitor.progressReset(total);

  ProgressEvent* events = monitor.getProgressEvent();
  for (const auto& shared : entries) {
    // A copy by value, so that the name and size stay the same through this pass even if a
    // callback changes the shared entry.
    const ZipEntry entry = *shared;
    if (entry.isDirectory && system.settings.discardPaths) continue;
    // True leaves out just this file. Directories are not offered to the callback.
    if (!entry.isDirectory && events && events->ToBeZipped(entry.name, entry.record.size)) continue;

    using Outcome = zip::EntryWriter::Outcome;
    const Outcome outcome = writer.write(entry);
    if (outcome == Outcome::Failed) return log.fail("Failed to write the entry.", "failedEntry", entry.name);
    if (outcome == Outcome::NotRegular) {
      log.logData("failedEntry", entry.name);
      continue;
    }

    // A file that is missing or denied is reported to the monitor as well as the log, and the loop
    // goes on.
    if (outcome != Outcome::Written) {
      const std::string_view reason = outcome == Outcome::NotFound ? "fileNotFound" : "fileAccessDenied";
      log.logData(reason, entry.name);
      monitor.progressInfo(reason, entry.name);
    } else if (!entry.isDirectory && events) {
      // Here true ends the whole write, unlike the answer of ToBeZipped. The compressed size is
      // that of the latest entry, so it is read before the next write.
      if (events->FileZipped(entry.name, entry.record.size, writer.lastCompressedSize())) return false;
      monitor.progressInfo("fileZipped", entry.name);
    }
    if (monitor.abortCheck(log)) return false;
  }
  return true;
}

bool writeArchive(ZipSystem& system, const Existing& existing, _qvOutput& target, ProgressMonitor& monitor,
                  LogBase& log) {
  LogContextExitor context{log, "writeZipToOutput"};
  // The end record of a ZIP has 16 bits for the length of the comment. Checking first means that
  // nothing has been written yet.
  if (existing.location.comment.size() > zip::max16)
    return log.fail("The comment is longer than 65,535 bytes.");
  if (!prepareEncryption(system.settings, log)) return false;

  const bool forceZip64 = log.hasOption("ForceZip64");
  const ZipSettings settings = system.settings;
  zip::PatchableOutput output{target, existing.location.prefixSize};
  _qvIoParams io{monitor};
  zip::EntryWriter writer{settings, {forceZip64, system.isEncryptionChanged()}, output, io, log};
  if (!writeEntries(system, writer, monitor, log)) return false;

  // Old and new are added up: 3 entries there and 2 written give 5. The offset is where the
  // directory will begin, so it is taken before the directory is written.
  zip::DirectoryLocation location = existing.location;
  location.entryCount += writer.entryCount();
  location.offset = output.offset();
  location.size = writer.directory().size() + existing.directory.size();
  log.logDataLong("numCentralDirRecords", location.entryCount);
  // The old directory records follow the new ones unchanged, which works because the data they
  // point to has not moved.
  if (!output.writeBytes(writer.directory(), io, log) || !output.writeBytes(existing.directory, io, log) ||
      !output.writeBytes(location.endRecords(forceZip64, log), io, log) || !output.flush(io, log)) {
    return log.fail("Output error.");
  }

  system.adoptEncryptPassword();
  return true;
}

bool writeWithEvents(ZipSystem& system, const Existing& existing, _qvOutput& output, ProgressMonitor& monitor,
                     LogBase& log) {
  ProgressEvent* events = monitor.getProgressEvent();
  if (events) events->WriteZipBegin();
  monitor.progressInfo("writeZipBegin", "writeZipBegin");

  // The result is held back so that the end event is also sent after a failed write.
  const bool written = writeArchive(system, existing, output, monitor, log);

  if (events) events->WriteZipEnd();
  monitor.progressInfo("writeZipEnd", "writeZipEnd");
  return written;
}

}  // namespace

bool writeZipToOutput(ZipSystem& system, _qvOutput& output, ProgressMonitor& monitor, LogBase& log) {
  Existing nothing;
  nothing.location.comment = system.settings.unreadComment.value_or(system.settings.comment.getUtf8());
  return writeWithEvents(system, nothing, output, monitor, log);
}

bool writeZipFile(ZipSystem& system, std::string_view path, ProgressMonitor& monitor, LogBase& log) {
  log.logData("targetZipPath", path);
  OutputFile output;
  if (!output.create(path, log)) return log.fail("Failed to create output file.");
  return writeZipToOutput(system, output, monitor, log) && output.commit(log);
}

bool quickAppend(ZipSystem& system, std::string_view path, ProgressMonitor& monitor, LogBase& log) {
  log.logData("exitingZipPath", path);
  MemoryData image;
  // The temporary ZipSystem only proves that the archive can be loaded, before the file is opened
  // for writing.
  if (!ZipSystem{}.loadFile(path, log) || !image.setDataFromFile(path, log)) return false;
  const std::optional<zip::DirectoryLocation> location = zip::DirectoryLocation::find(image, log);
  if (!location) return false;

  // With a prefix of 100, an offset of 700 and a file of 1,000 bytes, start is 800 and the tail is
  // the last 200 bytes. New entries overwrite that range, so the tail is kept in memory, both to
  // write the old directory again and to undo a failure.
  const uint64_t start = location->offset + location->prefixSize;
  const std::optional<ByteView> tail = image.getMemData64(start, image.getDataSize64() - start, log);
  OutputFile output;
  if (!tail || !output.openForAppend(path, log) || !output.seekAbsolute(start, log)) return false;

  QuorvanHandle& file = output.handle();
  if (writeWithEvents(system, {*location, tail->first(location->size)}, output, monitor, log)) {
    // The new end may lie before the old one, and bytes of the old tail would then remain behind
    // it.
    const std::optional<uint64_t> end = file.getFilePosition(log);
    if (end && file.truncateAt(*end, log)) return output.commit(log);
  }

  // Puts the saved tail back over the new data and cuts the file to its former length. In the
  // example above, bytes 800 to 999 are rewritten and anything from 1,000 on is dropped.
  const bool restored = file.setFilePointerAbsolute(start, log) && file.writeBytes(*tail, log) &&
                        file.truncateAt(image.getDataSize64(), log);
  return log.fail(restored ? "The archive was left as it was." : "Failed to restore the central directory.");
}

}  // namespace quorvan
