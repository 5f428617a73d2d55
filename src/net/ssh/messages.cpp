/*
 * Builds and names SSH messages and keeps the text of the session log. SshFields appends each
 * value to one buffer and returns itself, so a message is written as a chain of calls in wire
 * order. The session log does nothing until it is enabled, and it changes its text only inside the
 * edit call of its string buffer. A run of CHANNEL_DATA messages is folded into one line, so that
 * bulk transfers do not flood it.
 */
#include "net/ssh/messages.h"

namespace quorvan {
namespace {

// Some numbers have several meanings but get one name here: 60 reads USERAUTH_PK_OK even when it
// is an InfoRequest, and 30 reads KEXDH_INIT for the old group exchange request too.
constexpr std::pair<SshMsg, std::string_view> messageNames[] = {
    {SshMsg::Disconnect, "DISCONNECT"},
    {SshMsg::Ignore, "IGNORE"},
    {SshMsg::Unimplemented, "UNIMPLEMENTED"},
    {SshMsg::Debug, "DEBUG"},
    {SshMsg::ServiceRequest, "SERVICE_REQUEST"},
    {SshMsg::ServiceAccept, "SERVICE_ACCEPT"},
    {SshMsg::ExtInfo, "EXT_INFO"},
    {SshMsg::KexInit, "KEXINIT"},
    {SshMsg::NewKeys, "NEWKEYS"},
    {SshMsg::KexDhInit, "KEXDH_INIT"},
    {SshMsg::KexDhReply, "KEX_DH_GEX_GROUP/KEXDH_REPLY"},
    {SshMsg::GexInit, "KEX_DH_GEX_INIT"},
    {SshMsg::GexReply, "KEX_DH_GEX_REPLY"},
    {SshMsg::GexRequest, "KEX_DH_GEX_REQUEST"},
    {SshMsg::UserAuthRequest, "USERAUTH_REQUEST"},
    {SshMsg::UserAuthFailure, "USERAUTH_FAILURE"},
    {SshMsg::UserAuthSuccess, "USERAUTH_SUCCESS"},
    {SshMsg::UserAuthBanner, "USERAUTH_BANNER"},
    {SshMsg::UserAuthPkOk, "USERAUTH_PK_OK"},
    {SshMsg::InfoResponse, "USERAUTH_INFO_RESPONSE"},
    {SshMsg::GlobalRequest, "GLOBAL_REQUEST"},
    {SshMsg::RequestSuccess, "REQUEST_SUCCESS"},
    {SshMsg::RequestFailure, "REQUEST_FAILURE"},
    {SshMsg::ChannelOpen, "CHANNEL_OPEN"},
    {SshMsg::OpenConfirmation, "CHANNEL_OPEN_CONFIRMATION"},
    {SshMsg::OpenFailure, "CHANNEL_OPEN_FAILURE"},
    {SshMsg::WindowAdjust, "CHANNEL_WINDOW_ADJUST"},
    {SshMsg::ChannelData, "CHANNEL_DATA"},
    {SshMsg::ExtendedData, "CHANNEL_EXTENDED_DATA"},
    {SshMsg::ChannelEof, "CHANNEL_EOF"},
    {SshMsg::ChannelClose, "CHANNEL_CLOSE"},
    {SshMsg::ChannelRequest, "CHANNEL_REQUEST"},
    {SshMsg::ChannelSuccess, "CHANNEL_SUCCESS"},
    {SshMsg::ChannelFailure, "CHANNEL_FAILURE"},
};

// Makes a run of data messages one line that ends in dots. False when the last line is about something else.
bool foldIntoLastLine(std::string& text, std::string_view lineStart) {
  // Also keeps the subtraction below from wrapping around on an empty text.
  if (text.size() < 2) return false;

  // The search starts before the final line feed. In "A\r\nB\r\n", 6 characters long, it starts at
  // 4, finds the line feed at 2 and gives 3, the start of "B". With a single line nothing is
  // found, and npos + 1 wraps to 0.
  const size_t lastLine = text.rfind('\n', text.size() - 2) + 1;
  if (text.compare(lastLine, lineStart.size(), lineStart) != 0) return false;

  // The dots go before the line end and only once, however long the run gets.
  if (!text.ends_with("...\r\n")) text.insert(text.size() - 2, "...");
  return true;
}

}  // namespace

std::string getMsgName(SshMsg type) {
  for (const auto& [known, name] : messageNames) {
    if (known == type) return std::string{name};
  }
  return std::to_string(static_cast<int>(type));
}

SshFields& SshFields::flag(bool value) {
  m_bytes.appendChar(value ? 1 : 0);
  return *this;
}

SshFields& SshFields::u32(uint32_t value) {
  ByteWriter{m_bytes}.u32(value);
  return *this;
}

SshFields& SshFields::blob(ByteView value) {
  ByteWriter{m_bytes}.prefixed32(value);
  return *this;
}

SshFields& SshFields::number(const QuorvanBignum& value) {
  ByteWriter out{m_bytes};
  SshMessage::packBignum(out, value);
  return *this;
}

SshFields& SshFields::raw(ByteView bytes) {
  m_bytes.append(bytes);
  return *this;
}

void SshSessionLog::add(std::string_view prefix, std::string_view text, std::string_view detail) {
  if (!m_enabled) return;

  m_text.edit([&](std::string& lines) {
    lines.append(prefix).append(text);
    if (!detail.empty()) lines.append(": ").append(detail);
    lines.append("\r\n");
  });
}

void SshSessionLog::addMessage(std::string_view prefix, SshMsg type, std::string_view detail) {
  if (!m_enabled) return;

  const std::string name = getMsgName(type);
  bool folded = false;
  if (type == SshMsg::ChannelData) {
    // Prefix and name must both match, so data sent and data received never share a line. The
    // detail of a folded message is dropped; the line keeps that of the first.
    m_text.edit([&](std::string& lines) { folded = foldIntoLastLine(lines, std::string{prefix} + name); });
  }
  if (!folded) add(prefix, name, detail);
}

}  // namespace quorvan
