/*
 * Exposes ClsZipCrc to scripts as the class ZipCrc, through one chained declaration that ties
 * script names to member functions, parameter names and doc texts. Most of the members take whole
 * data and return its CRC in a single call. The stream members instead share a running value kept
 * in the object, so they belong in the order BeginStream, MoreData for each piece, EndStream.
 */
#include "archive/zip/cls_zip_crc.h"
#include "basics/cls_bin_data.h"
#include "basics/cls_string_builder.h"
#include "js/frame/module.h"

namespace quorvan::js {

// Computes nothing itself. Since results are signed, a CRC of 0xFFFFFFFF reaches the script as -1,
// and `-1 >>> 0` gives 4294967295.
void defineZipCrc(Module& module) {
  using C = ClsZipCrc;
  // The first doc describes the class, and each later one the member declared just before it.
  // Parameter names must follow the order of the C++ parameters, because a refused argument is
  // reported by the name at its index.
  module.eventClass<C>("ZipCrc")
      .doc(
          "The CRC-32 that ZIP, gzip and PNG use, of bytes, text, files or a stream given in pieces. Results "
          "are "
          "signed 32-bit numbers: use `>>> 0` for the unsigned value.")
      .logProperties()
      .loadTaskCaller()
      .topic("Whole data")
      .count("CalculateCrc", &C::CalculateCrc, {"data"})
      .doc("The CRC-32 of `data`.")
      .count("CrcBd", &C::CrcBd, {"data"})
      .doc("The CRC-32 of the bytes in `data`.")
      .count("CrcSb", &C::CrcSb, {"builder", "charset"})
      .doc(
          "The CRC-32 of the builder's text once encoded in `charset`, such as \"utf-8\"; 0, with "
          "`LastMethodSuccess` false and the charset named in `LastErrorText`, when the charset cannot carry "
          "the text.")
      .count("CrcString", &C::CrcString, {content("text"), "charset"})
      .doc(
          "The CRC-32 of `text` once encoded in `charset`, such as \"utf-8\"; 0, with `LastMethodSuccess` "
          "false and the charset named in `LastErrorText`, when the charset cannot carry the text.")
      .count("FileCrc", &C::FileCrc, {"path"}, withAsync)
      .doc(
          "The CRC-32 of the file at `path`, read in pieces; 0 when it cannot be read, with the reason in "
          "`LastErrorText`.")
      .text("ToHex", &C::ToHex, {"crc"})
      .doc("`crc` as eight upper-case hex digits, most significant first.")
      .topic("A stream in pieces")
      .none("BeginStream", &C::BeginStream)
      .doc("Starts a CRC over data given in pieces, forgetting any that was under way.")
      .none("MoreData", &C::MoreData, {"data"})
      .doc("Adds `data` to the CRC that `BeginStream` started.")
      .count("EndStream", &C::EndStream)
      .doc("The CRC-32 of all the pieces given since `BeginStream`.");
}

}  // namespace quorvan::js
