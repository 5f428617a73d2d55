/*
 * Turns a listing entry into one line of text and back; the name is in Base64, so that a comma in
 * it cannot pass for the separator.
 */
#include "transfer/sftp/sftp_entry.h"

#include "core/log_base.h"
#include "text/codecs/content_coding.h"

namespace quorvan {

std::string _qvSFtpFile::serialize() const {
  return ContentCoding::encodeBase64(asBytes(filename)) + ',' + attrs.serializeAttrs();
}

bool _qvSFtpFile::unserialize(std::string_view text, LogBase& log) {
  const LogContextExitor context{log, "unserialize"};
  attrs.clearAttrs();
  filename.clear();

  const size_t comma = text.find(',');
  // Exactly one comma is accepted; on failure the entry is already empty.
  if (comma == std::string_view::npos || text.find(',', comma + 1) != std::string_view::npos) return false;

  filename = ContentCoding::decodeBase64(text.substr(0, comma)).text();
  (void)attrs.unserializeAttrs(text.substr(comma + 1), log);
  return true;
}

}  // namespace quorvan
