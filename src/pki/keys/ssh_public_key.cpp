/*
 * Reads and writes SSH public keys as a single OpenSSH line or as an RFC 4716 block. Both forms
 * reduce to Base64 text and a comment, which readBlob decodes and hands to the blob parser. The
 * writers go the other way and refuse a comment with a line break.
 */
#include "pki/keys/ssh_public_key.h"

#include "core/string_ops.h"
#include "pki/asn1/pem_coder.h"
#include "text/codecs/content_coding.h"

namespace quorvan {
namespace {

// Every blob starts with the length of a short name.
constexpr std::string_view blobStart = "AAAA";

// Both are views into the text given to splitKeyLine, which must outlive them.
struct KeyLine {
  std::string_view base64;
  std::string_view comment;
};

std::string_view takeField(std::string_view& line) {
  const std::string_view field = leadingToken(line);
  line = trimmedLeft(line.substr(field.size()));
  return field;
}

std::optional<KeyLine> splitKeyLine(std::string_view text) {
  std::string_view line = firstLine(trimmedLeft(text));
  // These starts belong to PEM-like blocks, JSON and XML, which are not key lines.
  if (line.starts_with("----") || line.starts_with('{') || line.starts_with('<')) return std::nullopt;

  while (!line.empty()) {
    // A type name counts only if a blob follows it. In "no-pty ssh-rsa AAAAB3... me" the first
    // field is no type and is skipped, the second is one and is followed by "AAAA", and "me" is
    // left as the comment. An option that happens to equal a type name is passed over too.
    if (keyTypeOfSshName(takeField(line)) == KeyType::None || !line.starts_with(blobStart)) continue;

    const std::string_view base64 = takeField(line);
    return KeyLine{base64, trimmed(line)};
  }
  return std::nullopt;
}

std::string_view unquoted(std::string_view text) {
  // The size check keeps a lone quote from being taken as both the opening and the closing one.
  const bool isQuoted = text.size() >= 2 && containsChar("\"'", text.front()) && text.back() == text.front();
  return isQuoted ? text.substr(1, text.size() - 2) : text;
}

std::optional<CommentedKey> readBlob(std::string_view base64, std::string_view comment, LogBase& log) {
  std::optional<_qvPublicKey> key = readSshPublicKeyBlob(ContentCoding::decodeBase64(base64), log);
  if (!key) return std::nullopt;
  return CommentedKey{std::move(*key), std::string{comment}};
}

}  // namespace

bool isOpenSshPublicKey(std::string_view text) {
  return splitKeyLine(text).has_value();
}

std::optional<CommentedKey> readOpenSshPublicKey(std::string_view text, LogBase& log) {
  const std::optional<KeyLine> line = splitKeyLine(text);
  if (!line) return log.fail("The text is not an OpenSSH public key of a supported type.");
  return readBlob(line->base64, line->comment, log);
}

std::optional<std::string> writeOpenSshPublicKey(const _qvPublicKey& key, std::string_view comment,
                                                 LogBase& log) {
  const std::optional<DataBuffer> blob = keyToPublicKeyBlob(key, log);
  if (!blob || !checkKeyComment(comment, log)) return std::nullopt;
  return sshKeyType(key) + ' ' + ContentCoding::encodeBase64(*blob) + ' ' + std::string{comment};
}

bool isRfc4716Block(const PemBlock& block) {
  return equalsIgnoreCase(block.label, "SSH2 PUBLIC KEY");
}

std::optional<CommentedKey> readRfc4716PublicKey(const PemBlock& block, LogBase& log) {
  if (block.base64.empty()) return log.fail("No Base64 key content found.");
  return readBlob(block.base64, unquoted(block.header("Comment").value_or("")), log);
}

std::optional<std::string> writeRfc4716PublicKey(const _qvPublicKey& key, std::string_view comment,
                                                 LogBase& log) {
  const std::optional<DataBuffer> blob = keyToPublicKeyBlob(key, log);
  if (!blob || !checkKeyComment(comment, log)) return std::nullopt;
  return "---- BEGIN SSH2 PUBLIC KEY ----\r\nComment: \"" + std::string{comment} + "\"\r\n" +
         PemCoder::base64Lines(*blob) + "---- END SSH2 PUBLIC KEY ----\r\n";
}

}  // namespace quorvan
