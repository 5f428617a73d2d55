// What an SFTP server can send: attribute blocks, NAME replies, STATUS replies, and the text form of
// listings. The first byte picks the protocol version.

#include <cstdlib>

#include "core/log_base.h"
#include "transfer/scp/scp_protocol.h"
#include "transfer/sftp/cls_sftp_dir.h"
#include "transfer/sftp/sftp_transfer.h"

using namespace quorvan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint32_t version = 3 + data[0] % 4;
  const ByteView input{data + 1, size - 1};
  LogNull log;

  SFtpFileAttr attrs;
  ByteReader in{input};
  if (attrs.unpackFileAttr(version, in, log)) {
    // What was read must write and read back as the same block.
    DataBuffer packed;
    attrs.packFileAttr(version, packed);
    SFtpFileAttr again;
    ByteReader back{packed};
    if (!again.unpackFileAttr(version, back, log) || !back.atEnd()) std::abort();
  }

  auto dir = makeRef<ClsSFtpDir>();
  uint32_t count = 0;
  const SftpNameFilter filter{.keepDots = (data[0] & 0x10) != 0,
                              .charset = (data[0] & 0x20) ? "shift_jis" : ""};
  (void)dir->loadSshFxpName(true, version, filter, input, count, log);
  if (dir->entries().size() > input.size()) std::abort();

  const std::string serialized = dir->serialize();
  auto copy = makeRef<ClsSFtpDir>();
  copy->unserialize(serialized, log);
  if (copy->entries().size() != dir->entries().size()) std::abort();
  copy->unserialize(asText(input), log);

  uint32_t code = 0;
  std::string message;
  (void)parseStatus(input, code, message);

  // An SCP announcement, and the T line before it, split at the first LF.
  const std::string_view text = asText(input);
  // The stream hands over one line at a time, through its LF.
  const size_t newline = text.find('\n');
  const std::string_view announcement =
      newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
  ScpFileInfo info;
  if (newline != std::string_view::npos &&
      parseScpAnnouncement(announcement.substr(0, announcement.find('\n') + 1), text.substr(0, newline), info,
                           log)) {
    if (info.fileSize > static_cast<uint64_t>(INT64_MAX) || info.filename.find('\n') != std::string::npos) {
      std::abort();
    }
  }
  if (const auto argument = scpCommandArgument(text, log)) {
    if (argument->find_first_of("`$\n") != std::string::npos) std::abort();
  }
  return 0;
}
