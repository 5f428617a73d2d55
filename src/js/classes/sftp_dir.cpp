#include "js/frame/module.h"
#include "transfer/sftp/cls_sftp_dir.h"
#include "transfer/sftp/cls_sftp_file.h"

namespace quorvan::js {

void defineSFtpDir(Module& module) {
  using C = ClsSFtpDir;
  module.plainClass<C>("SFtpDir")
      .lastMethodSuccess()
      .property("NumFilesAndDirs", &C::get_NumFilesAndDirs)
      .property("OriginalPath", &C::get_OriginalPath)
      .text("GetFilename", &C::GetFilename, {"index"})
      .object("GetFileObject", &C::GetFileObject, {"index"})
      .loadTaskResult()
      .none("Sort", &C::Sort, {"field", "ascending"});
}

}  // namespace quorvan::js
