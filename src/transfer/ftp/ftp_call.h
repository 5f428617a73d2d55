// What the files of ClsFtp2 share.
#pragma once

#include "net/socket/socket_params.h"
#include "runtime/method_frame.h"
#include "transfer/ftp/cls_ftp2.h"

namespace quorvan {

// The frame of a method that talks to the server: the lock, the log, progress, and the call's socket flags.
struct ClsFtp2::Call : MethodFrame {
  Call(ClsFtp2& ftp, std::string_view method, ProgressEvent* events)
      : MethodFrame{ftp, method, events}, sp{monitor()}, m_ftp{ftp} {}

  FtpCall engine(bool quiet = false) { return FtpCall{m_ftp, sp, log(), quiet}; }

  SocketParams sp;

private:
  ClsFtp2& m_ftp;
};

}  // namespace quorvan
