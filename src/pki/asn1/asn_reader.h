#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/data_buffer.h"
#include "pki/asn1/asn_item.h"

namespace quorvan {

// Reads a run of BER or DER items in place. A read that does not find what it asks for gives zero or
// something empty and fails, for good, this reader and all readers that came from the same outermost one.
// So a parser reads like its ASN.1 module and checks once:
//
//   AsnReader info = AsnReader{der}.sequence();
//   const std::string algorithm = info.sequence().oid();
//   const ByteView key = info.bitString();
//   if (!info.check(log)) return log.fail("Invalid SubjectPublicKeyInfo.");
//
// Items left unread are no failure unless `expectEnd` says so. A copy of a reader remembers its place. The
// readers of values take another tag for an IMPLICIT field: `in.integer(Tag::context(2))`.
class AsnReader {
public:
  explicit AsnReader(ByteView items);

  // A reader of the items inside `item` whose failure concerns no other reader.
  static AsnReader inside(const AsnItem& item);

  [[nodiscard]] bool ok() const { return *m_error == AsnError::None; }

  // `ok()`, and says in the log what went wrong if not.
  [[nodiscard]] bool check(LogBase& log) const;

  // Every read succeeded and this reader has nothing left.
  [[nodiscard]] bool done() const { return ok() && m_rest.empty(); }

  // Also true once failed, so that `while (!in.atEnd())` always ends.
  [[nodiscard]] bool atEnd() const { return m_rest.empty() || !ok(); }

  // For items that are well-formed but wrong. The first failure is the one that is kept.
  void fail(AsnError error = AsnError::UnexpectedItem);
  void expectEnd();

  // Looking ahead, which consumes nothing and never fails.
  [[nodiscard]] bool nextIs(AsnTag tag) const;
  ByteView peekRest() const { return m_rest; }
  size_t countItems() const;

  // Whole items. An optional one is consumed only if it comes next.
  AsnItem item();
  AsnItem item(AsnTag tag);
  std::optional<AsnItem> optionalItem(AsnTag tag);
  void skip() { item(); }

  // Readers of what is inside a constructed item. `context` serves EXPLICIT fields, and IMPLICIT ones that
  // stand for a SEQUENCE or a SET.
  AsnReader enter(const AsnItem& item);
  AsnReader enter(AsnTag tag) { return enter(item(tag)); }
  AsnReader sequence() { return enter(Tag::Sequence); }
  AsnReader set() { return enter(Tag::Set); }
  AsnReader context(uint32_t number) { return enter(Tag::context(number)); }
  std::optional<AsnReader> optionalEnter(AsnTag tag);
  std::optional<AsnReader> optionalContext(uint32_t number) { return optionalEnter(Tag::context(number)); }

  // A reader of the DER that a string holds: `in.nested(in.octets())`.
  AsnReader nested(ByteView der) const { return {der, m_depth + 1, m_error}; }

  // The content of a primitive item.
  ByteView primitive(AsnTag tag);

  void null() { primitive(Tag::Null); }
  bool boolean(AsnTag tag = Tag::Boolean);

  // An INTEGER as it is stored, in two's complement.
  ByteView integerBytes(AsnTag tag = Tag::Integer);

  // An INTEGER without its leading zeros. Keys exist whose writers forgot the sign octet, so a top bit
  // that is set does not make it negative.
  ByteView unsignedInteger(AsnTag tag = Tag::Integer);

  // These fail for a number that does not fit.
  int64_t integer(AsnTag tag = Tag::Integer);
  uint32_t u32(AsnTag tag = Tag::Integer);

  // The dotted text.
  std::string oid(AsnTag tag = Tag::Oid);

  // An OCTET STRING in one piece, and one that may also come in segments.
  ByteView octets(AsnTag tag = Tag::OctetString) { return primitive(tag); }
  DataBuffer joinedOctets(AsnTag tag = Tag::OctetString);

  // The bytes of a BIT STRING, without the count of unused bits.
  ByteView bitString(AsnTag tag = Tag::BitString);

  // A character string of any type, as UTF-8.
  std::string text();

  // A UTCTime (1950 to 2049) or a GeneralizedTime, in seconds since 1970.
  int64_t time();

private:
  AsnReader(ByteView items, unsigned depth, std::shared_ptr<AsnError> error);

  void appendSegments(const AsnItem& item, DataBuffer& out);

  ByteView m_rest;
  unsigned m_depth = 0;
  std::shared_ptr<AsnError> m_error;
};

// A big-endian number without the zeros in front of it.
ByteView withoutLeadingZeros(ByteView number);

}  // namespace quorvan
