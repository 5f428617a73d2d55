#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/crit_sec.h"
#include "core/data_buffer.h"
#include "core/ref_counted_object.h"

namespace quorvan {

class ClsZip;
class LogBase;
class ProgressEvent;

// The few ZIP operations that e-mail and MHT need, on one archive in memory or in a file, each under this
// object's lock. The format is the ZIP classes' own.
class BasicZip : public QuorvanCritSec {
public:
  static std::unique_ptr<BasicZip> createNewObject();
  ~BasicZip();

  bool newZip(std::string_view targetPath, LogBase& log);
  bool openZip(std::string_view path, ProgressEvent* events, LogBase& log);
  bool openFromMemory(ByteView bytes, LogBase& log);
  bool appendData(std::string_view entryName, ByteView bytes, LogBase& log);

  int getNumEntries();
  bool getEntryName(int index, std::string& out);
  bool isDirectory(int index);
  bool inflateEntryToDb(int index, DataBuffer& out, ProgressEvent* events, LogBase& log);

  bool writeToMemory(DataBuffer& out, ProgressEvent* events, LogBase& log);
  bool writeZip(ProgressEvent* events, LogBase& log);

private:
  BasicZip();
  bool failed(std::string_view what, LogBase& log) const;

  Ref<ClsZip> m_zip;
};

}  // namespace quorvan
