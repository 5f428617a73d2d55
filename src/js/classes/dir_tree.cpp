/*
 * Lets scripts walk a folder tree through ClsDirTree, which keeps the position of the walk in the
 * object. BeginIterate already stands on the first entry, so a loop tests DoneIterating, reads the
 * entry's properties and then calls AdvancePosition; advancing before reading would skip the first
 * entry.
 */
#include "basics/cls_dir_tree.h"
#include "js/frame/module.h"

namespace quorvan::js {

// The properties of the current entry are bound with getters alone: they follow the walk's
// position and cannot be set by a script.
void defineDirTree(Module& module) {
  using C = ClsDirTree;
  // Breadth first means that a folder "a" holding "x", beside a file "b.txt", gives a, b.txt, a/x.
  // Byte order puts "B" (0x42) before "a" (0x61). FileSize32 stops at 2147483647, the largest
  // signed 32-bit number, so its 0 may mean an empty file, a folder or a large file; IsDirectory
  // and FileSize64 tell these apart.
  module.plainClass<C>("DirTree")
      .doc(
          "Walks everything below a folder, one entry at a time: breadth first, each folder's entries in "
          "byte "
          "order. A link to a folder is reported as a folder but never entered, and a folder that cannot be "
          "listed is passed over.")
      .logProperties()
      .topic("Walking")
      .property("BaseDir", &C::get_BaseDir, &C::put_BaseDir)
      .doc(
          "The folder to walk, kept as a full path; the current folder by default. A change takes effect at "
          "the next `BeginIterate`.")
      .property("Recurse", &C::get_Recurse, &C::put_Recurse)
      .doc("Whether the walk enters the folders below `BaseDir`; true by default.")
      .status("BeginIterate", &C::BeginIterate)
      .doc("Starts the walk at `BaseDir` and moves to its first entry; false when there is none.")
      .status("AdvancePosition", &C::AdvancePosition)
      .doc("Moves to the next entry; false when the walk is over.")
      .property("DoneIterating", &C::get_DoneIterating)
      .doc("True while there is no current entry: before the first `BeginIterate` and after the last entry.")
      .topic("The current entry")
      .property("FullPath", &C::get_FullPath)
      .doc("The entry's full path; empty when there is no current entry.")
      .property("FullUncPath", &C::get_FullUncPath)
      .doc("The same as `FullPath`: this system has no UNC paths.")
      .property("RelativePath", &C::get_RelativePath)
      .doc(
          "The entry's path below `BaseDir`, with '/' between the names; empty when there is no current "
          "entry.")
      .property("IsDirectory", &C::get_IsDirectory)
      .doc("Whether the entry is a folder, or a link to one.")
      .property("FileSize32", &C::get_FileSize32)
      .doc("The entry's size in bytes; 0 for a folder, and for a file of 2 GiB or more.")
      .property("FileSize64", &C::get_FileSize64)
      .doc("The entry's size in bytes; 0 for a folder.");
}

}  // namespace quorvan::js
