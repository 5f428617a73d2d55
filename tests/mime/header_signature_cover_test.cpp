#include "mime/header_signed_body.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/ascii.h"
#include "core/split.h"
#include "mime/mime_header.h"
#include "mime/signed_bytes.h"
#include "support/test_support.h"

namespace quorvan {
namespace {

// The rule stated field by field, one pass over the header for each: a signature whose h= lists the name
// covers the field wherever it stands; a DomainKey signature without h= covers itself and what follows it.
// A field that is not the header's own stands where its twin of its rank in `written` stands.
bool coveredOneByOne(const MimeHeader& header, const MimeField& field, const MimeHeader* written) {
  const std::span<const MimeField> fields = header.fields();
  const auto twin = [&](const MimeField& each) {
    return each.name() == field.name() && each.value() == field.value();
  };
  auto at = std::ranges::find_if(fields, [&](const MimeField& each) { return &each == &field; });
  if (at == fields.end()) {
    size_t rank = 0;
    if (written) {
      const auto self =
          std::ranges::find_if(written->fields(), [&](const MimeField& each) { return &each == &field; });
      rank = static_cast<size_t>(std::count_if(written->fields().begin(), self, twin));
    }
    for (at = fields.begin(); at != fields.end(); ++at) {
      if (twin(*at) && rank-- == 0) break;
    }
  }
  bool passed = false;
  for (auto each = fields.begin(); each != fields.end(); ++each) {
    const bool dkim = equalsIgnoreCase(each->name(), "DKIM-Signature");
    if (dkim || equalsIgnoreCase(each->name(), "DomainKey-Signature")) {
      const std::optional<std::string> listed = signed_bytes::dkimTag(each->value(), "h");
      if (listed && std::ranges::any_of(split(*listed, ':'), [&](std::string_view name) {
            return equalsIgnoreCase(name, field.name());
          }))
        return true;
      if (!listed && !dkim && !passed) return true;
    }
    if (each == at) passed = true;
  }
  return false;
}

constexpr std::string_view kDomainKey =
    "DomainKey-Signature: a=rsa-sha1; c=nofws; d=example.com; s=sel; b=AA";
std::string domainKeyListing(std::string_view names) {
  return "DomainKey-Signature: a=rsa-sha1; c=nofws; d=example.com; s=sel; h=" + std::string{names} + "; b=AA";
}
std::string dkimListing(std::string_view names) {
  return "DKIM-Signature: v=1; a=rsa-sha256; d=example.com; s=sel; h=" + std::string{names} + "; bh=AA; b=AA";
}

// Every field of each shape, in the header itself and in a copy of it being written (where twins of the same
// name and value are told apart by their rank), is judged as the rule field by field judges it.
TEST(HeaderSignatureCoverTest, AnswersAsTheRuleFieldByField) {
  const std::string to = "To: a@example.org", twin = "to: a@example.org", other = "To: b@example.org";
  const std::vector<std::vector<std::string>> shapes = {
      {to, other},
      {std::string{kDomainKey}, to, twin},
      {to, std::string{kDomainKey}, twin},
      {to, twin, std::string{kDomainKey}},
      {to, to, std::string{kDomainKey}, to, other},
      {to, other, domainKeyListing("from:to:cc:bcc")},
      {domainKeyListing("from"), to, std::string{kDomainKey}, other},
      {dkimListing("from : To : Cc"), to, other},
      {dkimListing("From:TO"), to, twin},
      {"DKIM-Signature: v=1; a=rsa-sha256; d=example.com; s=sel; bh=AA; b=AA", to, twin},
      {"X-Foo: 1", "X-Foo: 1", std::string{kDomainKey}, "X-Foo: 1", std::string{kDomainKey}, "X-Foo: 1"},
      {"Cc: c@example.org", dkimListing("cc"), "Cc: c@example.org", domainKeyListing("to")},
  };
  test::TestLog log;
  for (const std::vector<std::string>& shape : shapes) {
    MimeHeader header{{.m_emailMode = true}};
    header.loadMimeHeaderText(join(shape, "\r\n") + "\r\n\r\nbody\r\n", {}, log);
    ASSERT_EQ(header.getNumFields(), shape.size());
    const HeaderSignatureCover cover{header};
    const MimeHeader copy{header};
    const HeaderSignatureOverScope over{header};
    const HeaderFieldsWrittenScope writing{copy};
    for (size_t at = 0; at < shape.size(); ++at) {
      const MimeField& own = header.fields()[at];
      const MimeField& copied = copy.fields()[at];
      const bool expected = coveredOneByOne(header, own, nullptr);
      EXPECT_EQ(cover.covers(own), expected) << join(shape, " | ") << " field " << at;
      EXPECT_EQ(signsField(header, own), expected) << join(shape, " | ") << " field " << at;
      EXPECT_EQ(HeaderSignatureOverScope::signsFieldWritten(copied), coveredOneByOne(header, copied, &copy))
          << join(shape, " | ") << " copied field " << at;
      EXPECT_EQ(cover.coversOneNamed(own.name()), std::ranges::any_of(header.fields(),
                                                                      [&](const MimeField& each) {
                                                                        return each.isNamed(own.name()) &&
                                                                               coveredOneByOne(header, each,
                                                                                               nullptr);
                                                                      }))
          << join(shape, " | ") << " name of field " << at;
    }
    // A header being written that differs from the one judged: a field replaced, one added above, one
    // dropped, a twin added above, or every place shifted.
    const std::vector<std::vector<std::string>> writtenShapes = [&] {
      std::vector<std::vector<std::string>> made(5, shape);
      made[0][0] = "X-New: 1";
      made[1].insert(made[1].begin(), "X-New: 1");
      made[2].pop_back();
      made[3].insert(made[3].begin(), shape.back());
      for (int pad = 0; pad < 20; ++pad) made[4].insert(made[4].begin(), "X-Pad: " + std::to_string(pad));
      return made;
    }();
    for (const std::vector<std::string>& other : writtenShapes) {
      MimeHeader written{{.m_emailMode = true}};
      written.loadMimeHeaderText(join(other, "\r\n") + "\r\n\r\nbody\r\n", {}, log);
      const HeaderFieldsWrittenScope writingOther{written};
      for (const MimeField& field : written.fields()) {
        EXPECT_EQ(HeaderSignatureOverScope::signsFieldWritten(field),
                  coveredOneByOne(header, field, &written))
            << join(shape, " | ") << " written as " << join(other, " | ") << " field " << field.name();
      }
    }
    // Names of no field here are looked up in the lists too, more than a few of them.
    for (const std::string_view name : {"Subject", "FROM", "cc", "Bcc", "x-new", "TO", "Date", "from"}) {
      bool listed = false;
      for (const MimeField& each : header.fields()) {
        const std::optional<std::string> list = signed_bytes::dkimTag(each.value(), "h");
        listed = listed || ((each.isNamed("DKIM-Signature") || each.isNamed("DomainKey-Signature")) && list &&
                            std::ranges::any_of(split(*list, ':'), [&](std::string_view one) {
                              return equalsIgnoreCase(one, name);
                            }));
      }
      EXPECT_EQ(cover.lists(name), listed) << join(shape, " | ") << " name " << name;
    }
  }
}

}  // namespace
}  // namespace quorvan
