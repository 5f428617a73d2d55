#include "mime/email_signed_state.h"

#include <atomic>

namespace quorvan {
namespace {

std::atomic<uint64_t> g_lastWriting{0};
thread_local uint64_t t_writing = 0;

}  // namespace

HeaderSignedWriteScope::HeaderSignedWriteScope() : m_opened{t_writing == 0} {
  if (m_opened) t_writing = ++g_lastWriting;
}

HeaderSignedWriteScope::~HeaderSignedWriteScope() {
  if (m_opened) t_writing = 0;
}

uint64_t HeaderSignedWriteScope::current() {
  return t_writing;
}

}  // namespace quorvan
