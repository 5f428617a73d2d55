#include "basics/cls_dir_tree.h"
#include "js/frame/module.h"

namespace quorvan::js {

void defineDirTree(Module& module) {
  using C = ClsDirTree;
  module.plainClass<C>("DirTree")
      .logProperties()
      .property("BaseDir", &C::get_BaseDir, &C::put_BaseDir)
      .property("DoneIterating", &C::get_DoneIterating)
      .property("FileSize32", &C::get_FileSize32)
      .property("FileSize64", &C::get_FileSize64)
      .property("FullPath", &C::get_FullPath)
      .property("FullUncPath", &C::get_FullUncPath)
      .property("IsDirectory", &C::get_IsDirectory)
      .property("Recurse", &C::get_Recurse, &C::put_Recurse)
      .property("RelativePath", &C::get_RelativePath)
      .status("AdvancePosition", &C::AdvancePosition)
      .status("BeginIterate", &C::BeginIterate);
}

}  // namespace quorvan::js
