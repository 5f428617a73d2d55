#pragma once

#include "runtime/cls_base.h"

namespace quorvan {

// `Log`: a script's own log, read through the LastError properties. Its methods open no frame, so the entries
// add up until `Clear`. The log has its own lock.
class ClsLog final : public ClsBase {
public:
  void Clear(std::string_view initialTag) {
    getLog().setRootName(initialTag);
    getLog().clearLog();
  }

  void EnterContext(std::string_view tag) { getLog().enterContext(tag); }
  void LeaveContext() { getLog().leaveContext(); }

  void LogError(std::string_view message) { getLog().logError(message); }
  void LogInfo(std::string_view message) { getLog().logInfo(message); }

  void LogData(std::string_view tag, std::string_view value) { getLog().logData(tag, value); }
  void LogDataBase64(std::string_view tag, ByteView bytes) { getLog().logDataBase64(tag, bytes); }
  void LogDataHex(std::string_view tag, ByteView bytes) { getLog().logDataHex(tag, bytes); }
  void LogDateTime(std::string_view tag, bool gmt) { getLog().logCurrentDate(tag, gmt); }
  void LogInt(std::string_view tag, int value) { getLog().logDataLong(tag, value); }
  void LogInt64(std::string_view tag, int64_t value) { getLog().logDataLong(tag, value); }
  void LogTimestamp(std::string_view tag) { getLog().logCurrentTime(tag); }

  // The limit counts bytes of UTF-8; a negative one is none.
  void LogDataMax(std::string_view tag, std::string_view value, int maxNumChars) {
    getLog().logDataXTrunc(tag, value, maxNumChars < 0 ? value.size() : maxNumChars);
  }
};

}  // namespace quorvan
