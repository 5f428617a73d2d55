#pragma once

#include "transfer/sftp/sftp_file_attr.h"

namespace quorvan {

// One entry of a remote listing: a name, as the server gave it after charset conversion, and its attributes.
struct _qvSFtpFile {
  SFtpFileAttr attrs;
  std::string filename;

  // The Base64 of the name, a comma, and the serialized attributes.
  std::string serialize() const;

  // Clears the entry first. False unless the text has exactly two fields.
  bool unserialize(std::string_view text, LogBase& log);
};

}  // namespace quorvan
