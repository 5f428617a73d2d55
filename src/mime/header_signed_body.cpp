#include "mime/header_signed_body.h"

#include "core/ascii.h"
#include "core/string_ops.h"
#include "mime/mime_header.h"

namespace quorvan {

bool signsWholeBody(const MimeHeader& header) {
  return header.hasField("DKIM-Signature") || header.hasField("DomainKey-Signature");
}

std::string headerSignedBodyFields(const MimeHeader& header) {
  std::string fields;
  for (const std::string_view name : {"Content-Type", "Content-Transfer-Encoding"}) {
    const std::optional<std::string_view> value = header.getMimeFieldUtf8(name);
    fields += value ? "+" : "-";
    fields += value.value_or("");
    fields += '\0';
  }
  return fields;
}

bool holdsContentFields(const MimeHeader& header, std::span<const MimeField> fields) {
  size_t at = 0;
  for (const MimeField& field : header.fields()) {
    if (!beginsWithIgnoreCase(field.name(), "Content-")) continue;
    if (at == fields.size() || field.name() != fields[at].name() || field.value() != fields[at].value())
      return false;
    ++at;
  }
  return at == fields.size();
}

bool headerSignedBodyStands(const MimeHeader& header, const DataBuffer& kept, bool fieldsStand,
                            bool textResult, const std::function<bool()>& treeStands) {
  if (kept.empty() || !fieldsStand || !signsWholeBody(header)) return false;
  if (textResult && !is7bit(kept.text())) return false;
  return treeStands();
}

bool linesEndInCrLf(std::string_view text) {
  const size_t lineEnd = text.find('\n');
  return lineEnd != std::string_view::npos && lineEnd > 0 && text[lineEnd - 1] == '\r';
}

std::string withCrlf(std::string_view text) {
  std::string lines{text};
  toCRLF(lines);
  return lines;
}

}  // namespace quorvan
