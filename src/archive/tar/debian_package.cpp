/*
 * Builds the package as an ar archive: a signature line, then a version member, the control
 * archive and the data archive, in that order. Each member is a text header of fixed width
 * followed by its bytes. Every step runs only if the one before succeeded, and the output is
 * committed last.
 */
#include "archive/tar/debian_package.h"

#include "core/log_base.h"
#include "files/io/file_output.h"
#include "files/io/file_source.h"
#include "files/io/io_params.h"
#include "files/io/memory_source.h"
#include "files/time/sys_time.h"

namespace quorvan {
namespace {

// The largest number that fits the ten characters of the header's size field.
constexpr uint64_t maxMemberSize = 9'999'999'999;

// Cuts text longer than `width` as well, so callers must pass what fits: "control.tar.gz" takes 14
// of 16.
std::string padded(std::string text, size_t width) {
  text.resize(width, ' ');
  return text;
}

// One member of an ar archive.
bool writeMember(std::string name, int64_t time, _qvDataSource& content, std::optional<uint64_t> size,
                 _qvOutput& output, LogBase& log) {
  if (!size || *size > maxMemberSize) return log.fail("A package cannot hold this file.", "member", name);

  const std::string header = padded(std::move(name), 16) + padded(std::to_string(time), 12) + padded("0", 6) +
                             padded("0", 6) + padded("100644", 8) + padded(std::to_string(*size), 10) + "`\n";
  _qvIoParams io;
  // Members start at even offsets: 5 bytes get a newline after them, which the header's size
  // leaves out, and 4 get nothing.
  return output.writeString(header, io, log) && content.copyNToOutput(output, *size, io, log) &&
         output.writeString(*size % 2 == 1 ? "\n" : "", io, log);
}

// A named file's member: its header gives the length, which is measured, not taken from the system.
bool writeFileMember(std::string name, int64_t time, _qvFileDataSource& file, _qvOutput& output,
                     LogBase& log) {
  // The header goes out before the bytes, so the size is checked again after the copy.
  const std::optional<uint64_t> size = file.measureSize(log);
  return size && writeMember(std::move(name), time, file, size, output, log) && file.keptItsSize(*size, log);
}

std::string endingFor(std::string_view path) {
  return path.ends_with(".xz") ? ".tar.xz" : ".tar.gz";
}

}  // namespace

bool writeDebianPackage(std::string_view controlPath, std::string_view dataPath, std::string_view packagePath,
                        LogBase& log) {
  _qvMemoryDataSource version{asBytes("2.0\n")};
  _qvFileDataSource control;
  _qvFileDataSource data;
  // Both inputs are opened before the package is created, so a missing one leaves no output
  // behind.
  if (!control.openDataSourceFile(controlPath, log) || !data.openDataSourceFile(dataPath, log)) return false;

  const int64_t now = QuorvanFileTime::getCurrentGmt().unixTime;
  OutputFile package;
  _qvIoParams io;
  return package.create(packagePath, log) && package.writeString("!<arch>\n", io, log) &&
         writeMember("debian-binary", now, version, version.getSize(), package, log) &&
         writeFileMember("control" + endingFor(controlPath), now, control, package, log) &&
         writeFileMember("data" + endingFor(dataPath), now, data, package, log) && package.commit(log);
}

}  // namespace quorvan
