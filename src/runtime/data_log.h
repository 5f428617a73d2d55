#pragma once

#include <string>
#include <vector>

#include "core/crit_sec.h"
#include "core/data_buffer.h"

namespace quorvan {

// The bytes that passed through a connection, each lot under the name of the operation that moved it. One
// thread may record while another renders.
class DataLog {
public:
  void addData(std::string_view name, ByteView bytes);
  void clear();

  // "hex" gives digits; any other encoding the escapes of C.
  std::string toText(std::string_view encoding) const;

private:
  struct Entry {
    std::string name;
    DataBuffer bytes;
  };

  QuorvanCritSec m_lock;
  std::vector<Entry> m_entries;
};

}  // namespace quorvan
