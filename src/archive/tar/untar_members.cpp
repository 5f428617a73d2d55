// The members by which the classes of compress/ extract TAR archives.

#include "archive/tar/tar_extractor.h"
#include "compress/cls_gzip.h"
#include "compress/cls_unix_compress.h"
#include "files/fs/file_sys.h"

namespace quorvan {
namespace {

bool untarInto(CodecCall& call, const XString& directory, bool noAbsolute, const Codec& decompress,
               const TarExtractor::Complaints& complaints) {
  if (!call.source()) return false;
  if (!FileSys::ensureDir(directory, call.log())) {
    return call.log().fail("Failed to set or create directory to untar root", "untarRoot", directory);
  }

  UntarSettings settings;
  settings.directory = directory.getUtf8();
  settings.noAbsolutePaths = noAbsolute;
  TarExtractor extractor{settings, {}, nullptr, call.io(), call.log()};
  const bool extracted =
      extractor.extractCompressed(*call.source(), decompress, complaints) && extractor.isComplete();
  extractor.finish(extracted);
  return extracted;
}

}  // namespace

bool ClsGzip::UnTarGz(const XString& inPath, const XString& untarRoot, bool noAbsolute,
                      ProgressEvent* events) {
  CodecCall call{*this, "UnTarGz", events};
  m_sourcePath = inPath.getUtf8();
  return call.finish(untarInto(call.fromFile(inPath), untarRoot, noAbsolute, decompressTarGz,
                               {"unTarGz inflate failed (1)", "Untar failed, possible corrupt .gz file."}));
}

bool ClsUnixCompress::UnTarZ(const XString& inPath, const XString& untarRoot, bool noAbsolute,
                             ProgressEvent* events) {
  CodecCall call{*this, "UnTarZ", events};
  return call.finish(untarInto(call.fromFile(inPath), untarRoot, noAbsolute, decompressTarZ,
                               {"Invalid compressed data (7)", "Untar failed, possible corrupt .Z file."}));
}

}  // namespace quorvan
