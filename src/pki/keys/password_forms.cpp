/*
 * Turns a password into the byte strings that keys are derived from. Where writers differ, the
 * result is a list of forms, each in a secure buffer. Strings made on the way are wiped by hand,
 * since std::string does not do it.
 */
#include "pki/keys/password_forms.h"

#include "core/byte_writer.h"
#include "core/utf8.h"
#include "core/windows1252.h"

namespace quorvan {
namespace {

constexpr std::string_view noTruncateSuffix = ".NO_TRUNCATE_64";
constexpr size_t truncatedSize = 64;

DataBuffer secureCopy(ByteView bytes) {
  DataBuffer copy = DataBuffer::secure();
  copy.append(bytes);
  return copy;
}

std::string_view withoutSuffix(std::string_view password) {
  if (password.ends_with(noTruncateSuffix)) password.remove_suffix(noTruncateSuffix.size());
  return password;
}

}  // namespace

PasswordForms eightBitPasswordForms(std::string_view password) {
  PasswordForms forms;
  forms.push_back(secureCopy(asBytes(password)));

  // A form that has lost characters would open files that were made with another password.
  std::string ansi = utf8ToAnsi(password);
  // Code page 1252 has one byte per character, so a size below the UTF-16 count shows a loss. "é"
  // is two bytes in UTF-8 but one byte and one unit here, and gets a second form; plain ASCII is
  // unchanged and does not.
  if (ansi != password && ansi.size() == countUtf16Units(password))
    forms.push_back(secureCopy(asBytes(ansi)));
  secureWipe(ansi.data(), ansi.size());
  return forms;
}

PasswordForms pkcs12PasswordForms(std::string_view password) {
  const std::string_view text = withoutSuffix(password);
  // One empty buffer, without even the terminator; an empty password gives two zero bytes instead.
  if (text == nullPassword) return PasswordForms(1);

  PasswordForms forms;
  forms.push_back(utf16BePassword(text));
  forms.front().appendCharN(0, sizeof(char16_t));
  // 32 ASCII characters make 66 bytes with the terminator, so a second form of 64 is added; 31
  // make exactly 64 and need none. Equal sizes mean that no suffix was removed.
  if (text.size() == password.size() && forms.front().size() > truncatedSize) {
    forms.push_back(secureCopy(forms.front().view().first(truncatedSize)));
  }
  return forms;
}

std::string_view withoutPasswordMarkers(std::string_view password) {
  password = withoutSuffix(password);
  return password == nullPassword ? std::string_view{} : password;
}

DataBuffer utf16BePassword(std::string_view password) {
  std::u16string units = utf8ToUtf16(password);
  DataBuffer bytes = DataBuffer::secure();
  ByteWriter out{bytes};
  for (const char16_t unit : units) out.u16(unit);

  secureWipe(units.data(), units.size() * sizeof(char16_t));
  return bytes;
}

}  // namespace quorvan
