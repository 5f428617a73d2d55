#pragma once

#include "archive/zip/zip_system.h"
#include "runtime/method_frame.h"

namespace quorvan {

// The frame of a method of `Zip` or `ZipEntry`, which also holds the lock of what they share.
class ZipCall : public MethodFrame {
public:
  ZipCall(ClsBase& object, const ZipSystem& system, std::string_view method, ProgressEvent* events = nullptr)
      : MethodFrame{object, method, events}, m_systemLock{system} {}

private:
  CritSecExitor m_systemLock;
};

}  // namespace quorvan
