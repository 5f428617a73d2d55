// The members of the string classes that decode HTML references.
#include "basics/cls_string_builder.h"
#include "basics/native/qv_string.h"
#include "core/html_entities.h"
#include "docmodel/html/html_help.h"
#include "text/convert/code_page.h"

namespace quorvan {
namespace {

// First the references of code page 1252, then the numeric ones beyond it.
void decodeHtmlEntities(XString& text) {
  LogNull log;
  decodeHtmlEntitiesToUtf8(text.getUtf8Sb_rw());
  // The text is already the builder's own: a U+FEFF that begins it, or that a reference made, is a character.
  text.setVerbatim(_qvHtmlHelp::htmlEntityDecodeToBytes(text, codepage::kUtf8, log).text());
}

}  // namespace

bool ClsStringBuilder::EntityDecode() {
  CritSecExitor lock{*this};
  decodeHtmlEntities(text());
  return true;
}

void QvString::entityDecode() {
  decodeHtmlEntities(m_text);
}

}  // namespace quorvan
