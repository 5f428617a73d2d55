/*
 * Wraps content in nested ASN.1 headers and reads such content back. Each header states the length
 * of all it holds, so a frame grows from the innermost item outward, with what goes before and
 * after the content kept in separate buffers. Taking the ContentInfo moves the content out, so it
 * comes last.
 */
#include "pki/cms/content_frame.h"

#include "pki/asn1/asn_reader.h"
#include "pki/asn1/der_writer.h"

namespace quorvan {
namespace {

// The size that CER prescribes (X.690, 9.2).
constexpr size_t segmentSize = 1000;

DataBuffer inSegments(ByteView content) {
  DataBuffer out;
  // For 2500 bytes this counts 3 segments; for 2000 it also counts 3, one too many, which only
  // reserves a little more.
  const size_t count = content.size() / segmentSize + 1;
  out.ensureBuffer(content.size() + count * DerWriter::headerSize(Tag::OctetString, segmentSize));

  while (!content.empty()) {
    const size_t size = std::min(content.size(), segmentSize);
    out.append(DerWriter{}.header(Tag::OctetString, false, size).bytes());
    out.append(content.first(size));
    content = content.subspan(size);
  }
  return out;
}

}  // namespace

ContentFrame::ContentFrame(DataBuffer content, AsnTag tag, bool segmented)
    : m_content{segmented ? inSegments(content) : std::move(content)} {
  prependHeader(tag, segmented);
}

ContentFrame& ContentFrame::enclose(AsnTag tag, ByteView before, ByteView after) {
  // Both neighbours go in first, so that the header's length counts them.
  m_head.prepend(before);
  m_tail.append(after);
  prependHeader(tag, true);
  return *this;
}

DataBuffer ContentFrame::takeContentInfo(std::string_view contentType) {
  enclose(Tag::context(0)).enclose(Tag::Sequence, DerWriter{}.oid(contentType).bytes());

  m_content.ensureBuffer(m_head.size() + m_content.size() + m_tail.size());
  m_content.prepend(m_head);
  m_content.append(m_tail);
  return std::move(m_content);
}

void ContentFrame::prependHeader(AsnTag tag, bool constructed) {
  const size_t length = m_head.size() + m_content.size() + m_tail.size();
  m_head.prepend(DerWriter{}.header(tag, constructed, length).bytes());
}

ContentOctets ContentOctets::read(AsnReader& in, AsnTag tag) {
  ContentOctets octets;
  // A copy looks ahead, so in still stands at the item.
  if (AsnReader{in}.item(tag).constructed) {
    octets.m_joined = in.joinedOctets(tag);
  } else {
    octets.m_borrowed = in.octets(tag);
  }
  return octets;
}

}  // namespace quorvan
