#pragma once

#include "core/data_buffer.h"
#include "pki/asn1/asn_tag.h"

namespace quorvan {

class AsnReader;

// Builds a message from the inside out round content that may be large, which is moved once at the end and
// not for each item that encloses it.
class ContentFrame {
public:
  // No content at all.
  ContentFrame() = default;

  // An OCTET STRING under `tag`: primitive, or constructed of short segments.
  ContentFrame(DataBuffer content, AsnTag tag, bool segmented);

  // Puts what there is into a constructed item, between other items.
  ContentFrame& enclose(AsnTag tag, ByteView before = {}, ByteView after = {});

  // Ends with the ContentInfo.
  DataBuffer takeContentInfo(std::string_view contentType);

private:
  void prependHeader(AsnTag tag, bool constructed);

  DataBuffer m_head;
  DataBuffer m_content;
  DataBuffer m_tail;
};

// The other way: an OCTET STRING that is borrowed from the message unless it comes in segments.
class ContentOctets {
public:
  ContentOctets() = default;
  explicit ContentOctets(ByteView borrowed) : m_borrowed{borrowed} {}
  static ContentOctets read(AsnReader& in, AsnTag tag = Tag::OctetString);

  ByteView view() const { return m_joined ? m_joined->view() : m_borrowed; }
  bool isSegmented() const { return m_joined.has_value(); }
  DataBuffer take() { return m_joined ? std::move(*m_joined) : DataBuffer{m_borrowed}; }

private:
  ByteView m_borrowed;
  std::optional<DataBuffer> m_joined;
};

}  // namespace quorvan
