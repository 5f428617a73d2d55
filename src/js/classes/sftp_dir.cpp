#include "js/frame/module.h"
#include "transfer/sftp/cls_sftp_dir.h"
#include "transfer/sftp/cls_sftp_file.h"

namespace quorvan::js {

void defineSFtpDir(Module& module) {
  using C = ClsSFtpDir;
  module.plainClass<C>("SFtpDir")
      .doc(
          "The entries of one remote directory, as `SFtp.ReadDir` listed them, in the order received or "
          "sorted.")
      .lastMethodSuccess()
      .property("NumFilesAndDirs", &C::get_NumFilesAndDirs)
      .doc("The number of entries.")
      .property("OriginalPath", &C::get_OriginalPath)
      .doc("The path of the directory that was listed.")
      .text("GetFilename", &C::GetFilename, {"index"})
      .doc("The name of the entry at `index`, from 0, as the server gave it; null when out of range.")
      .object("GetFileObject", &C::GetFileObject, {"index"})
      .doc("A copy of the entry at `index` as an `SFtpFile`; null when out of range.")
      .loadTaskResult()
      .none("Sort", &C::Sort, {"field", "ascending"})
      .doc(
          "Sorts the entries.\n@param field \"filename\" (byte order), \"filenameNoCase\", \"size\", "
          "\"lastModifiedTime\", \"lastAccessTime\" or \"createTime\"; the first of \"lastMod\", \"nocase\", "
          "\"size\", \"lastAcc\" and \"create\" that it contains decides, and the name when none "
          "does\n@param "
          "ascending false for the reverse order");
}

}  // namespace quorvan::js
