#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/data_buffer.h"
#include "crypto/cipher/cipher_id.h"
#include "crypto/hash/digest.h"
#include "crypto/hash/hash_id.h"
#include "mime/header_signed_body.h"
#include "mime/mime_header.h"
#include "mime/signed_bytes.h"

namespace quorvan {

// A part whose signed bytes a transport cannot carry as they are: its content type, and what they hold.
struct UnfitSignedPart {
  std::string type;
  std::string_view reason;
};

// What a writing finds in the first leaf that it writes as it is, in neither base64 nor quoted-printable:
// what a transport of lines would not carry (see `Email2::unfitUnderHeaderSignature`).
struct RawLeafCheck {
  LineLimit limit;
  std::optional<UnfitSignedPart> found = {};
};

// One writing of a message, from its first check to its last byte: within it, whether the body of a message
// signed in its own header still stands as it was read is asked once for each message, and every check and
// writer in it follows that answer. A scope opened within another is part of it.
class HeaderSignedWriteScope {
public:
  HeaderSignedWriteScope();
  ~HeaderSignedWriteScope();
  HeaderSignedWriteScope(const HeaderSignedWriteScope&) = delete;
  HeaderSignedWriteScope& operator=(const HeaderSignedWriteScope&) = delete;
  // The number of the writing under way; 0 outside every scope.
  static uint64_t current();

private:
  bool m_opened;
};

// What a writer keeps as it stands where `prepareTransferEncodings` would choose an encoding.
struct KeptAsItStands {
  bool receivedText = false;  // A received text leaf that no one has changed keeps its encoding.
  bool signedTree = false;    // A part that stands as signed is written as it was signed, a NUL in it too.
  bool binary = false;        // A binary body stays binary.
};

// What an e-mail part keeps of its signatures: the bytes that a detached signature covers, the body that a
// signature in the header covers as it was read, and the digests of the tree that tell whether they still
// stand; and the options of signing and encrypting a message.
class EmailSignedState {
public:
  struct SigningOptions {
    bool includeCertChain = true;
    bool includeRootCert = true;
    bool usePss = false;
    std::string_view signatureFilename = "smime.p7s";
  };

  struct EncryptionOptions {
    CipherId cipher = CipherId::Aes;
    int keyLength = 256;
    HashId oaepHash = HashId::Sha256;
    HashId oaepMgfHash = HashId::Sha256;
    bool noOaep = false;
    std::string_view encryptedFilename = "smime.p7m";
  };

  // The exact bytes that a detached signature covers, which are written instead of the part while it is as
  // it was read from them.
  const DataBuffer& signedContent() const { return m_signedContent; }

protected:
  DataBuffer m_signedContent;
  // The digest of the part as written when the signed content was kept; empty where it could not be written.
  Digest m_signedTree;
  // The body of a message signed in its own header as it was read, and the digest of the body as its tree
  // wrote it then (see `keptHeaderSignedBody`).
  DataBuffer m_headerSignedBody;
  KeptBodyAsText m_headerSignedAsText;
  Digest m_headerSignedTree;
  // The content fields of the tree when that body was kept (see `contentFieldsAsTheyStand`): the body is
  // written as it came only while they stand.
  std::string m_headerSignedFields;
  // The content fields of the header as they came over that body, which it goes under: the repairs of a
  // load may have put others in their place for the tree (see `loadFromMimeTextProcessing`).
  // None where the fields that stand are those it came with, as the XML form gives them.
  std::optional<std::vector<MimeField>> m_headerSignedContentFields;
  // The writing (see `HeaderSignedWriteScope`) in which the tree was last held against that digest, and
  // whether it still wrote the same body then.
  mutable uint64_t m_headerSignedAskedIn = 0;
  mutable bool m_headerSignedTreeStands = false;
};

}  // namespace quorvan
