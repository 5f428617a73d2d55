/*
 * Publishes ClsCompression to scripts as the class `Compression`, tying each script name to a
 * native member function. The work happens in the native object, whose settings, such as the
 * algorithm and the charset, are read by the calls that come after. One-call methods need nothing
 * but those settings. The methods in pieces share a single operation held by the object, so Begin
 * must come first, then More as often as needed, then End, and a new Begin or a stream call drops
 * what was under way. Text passes through `Charset` on the uncompressed side and `EncodingMode` on
 * the compressed side.
 */
#include "basics/cls_bin_data.h"
#include "basics/cls_stream.h"
#include "basics/cls_string_builder.h"
#include "compress/cls_compression.h"
#include "js/frame/module.h"

namespace quorvan::js {

// Registers the class by its effect on `module`; the value of the chain is dropped, so nothing has
// to be kept by the caller. The alias makes every member pointer below name the same native class.
// The script name and the pointer are independent of each other: a misspelt string still compiles,
// and so does a pointer to another method of the same signature, such as decompressing under a
// compressing name. The names in braces are matched to the native parameters by position alone,
// which matters in `CompressSb` and `DecompressSb`, where the source comes first and the two
// orders are therefore opposite.
void defineCompression(Module& module) {
  using C = ClsCompression;
  // Each `.doc` belongs to the member just before it, and the first one to the class, so a member
  // and its text must move together. The kind of entry fixes how failure looks: `.bytes` gives an
  // empty Buffer, `.text` null, `.status` false. An empty Buffer from Begin or More can also mean
  // that no output is ready yet. ENC concerns the compressed side, which is why
  // `DecompressBytesENC` is a `.bytes` entry taking text. With base64 in pieces, 4 compressed
  // bytes give 4 characters for the first 3 and hold 1 back; 5 more then make 6, written as 8
  // characters.
  module.eventClass<C>("Compression")
      .doc(
          "Compression with an algorithm chosen by name: in one call, in pieces with Begin, More and End, or "
          "on a `Stream`. In the ENC methods, the compressed side is text in `EncodingMode`.")
      .logProperties()
      .heartbeatMs()
      .loadTaskCaller()
      .topic("Settings")
      .property("Algorithm", &C::get_Algorithm, &C::put_Algorithm)
      .doc(
          "The algorithm by name: \"deflate\" (raw), \"zlib\", \"bz2\", \"lzw\" or \"none\" (a copy). Names "
          "are matched loosely: one that contains \"zlib\", \"bz\", \"none\" or \"lz\" gives those (so "
          "\"lzma\" gives \"lzw\"), and any other gives \"ppmd\", the default, which fails every call.")
      .property("Charset", &C::get_Charset, &C::put_Charset)
      .doc(
          "The charset of the text that the String methods compress, and that they give back on "
          "decompressing; Windows-1252 by default. A name that is not known reads back as empty, and every "
          "call that compresses or gives back text fails, naming it, until a known name is set. Text that "
          "the "
          "charset cannot carry, and bytes that are not text in it, fail the call.")
      .property("DeflateLevel", &C::get_DeflateLevel, &C::put_DeflateLevel)
      .doc(
          "The deflate and zlib level from 0 (stored) to 9 (smallest and slowest); 6 by default, which a "
          "value outside also sets. The methods in pieces and on a `Stream` use 6 whatever it says.")
      .property("EncodingMode", &C::get_EncodingMode, &C::put_EncodingMode)
      .doc(
          "How the ENC methods write compressed bytes as text, such as \"base64\" (the default), \"hex\", "
          "\"base64url\" or \"base32\"; an unknown name changes nothing.")
      .topic("Compressing")
      .bytes("CompressBytes", &C::CompressBytes, {"data"}, withAsync)
      .doc("The compressed form of `data`; an empty Buffer on failure.")
      .text("CompressBytesENC", &C::CompressBytesENC, {"data"}, withAsync)
      .doc("The compressed form of `data`, as text in `EncodingMode`; null on failure.")
      .bytes("CompressString", &C::CompressString, {content("text")}, withAsync)
      .doc("The compressed form of `text` encoded in `Charset`; an empty Buffer on failure.")
      .text("CompressStringENC", &C::CompressStringENC, {content("text")}, withAsync)
      .doc("The compressed form of `text` encoded in `Charset`, as text in `EncodingMode`; null on failure.")
      .status("CompressBd", &C::CompressBd, {"binData"}, withAsync)
      .doc("Replaces the bytes of `binData` with their compressed form; on failure they stay as they were.")
      .status("CompressSb", &C::CompressSb, {"sb", "binData"}, withAsync)
      .doc("Adds the compressed form of the builder's text, encoded in `Charset`, to the end of `binData`.")
      .status("CompressFile", &C::CompressFile, {"inPath", "outPath"}, withAsync)
      .doc(
          "Compresses the file at `inPath` into the file at `outPath`, which appears only on success and is "
          "never the input.")
      .status("CompressStream", &C::CompressStream, {"stream"}, withAsync)
      .doc(
          "Compresses what the stream's source gives and writes it to its sink, until the source ends; false "
          "when either fails. An operation in pieces that was under way is forgotten.")
      .topic("Decompressing")
      .bytes("DecompressBytes", &C::DecompressBytes, {"data"}, withAsync)
      .doc(
          "What the compressed `data` holds; an empty Buffer when it is damaged, cut short or fails its "
          "checksum.")
      .bytes("DecompressBytesENC", &C::DecompressBytesENC, {"encodedData"}, withAsync)
      .doc(
          "What the compressed data in `encodedData`, text in `EncodingMode`, holds; an empty Buffer on "
          "failure.")
      .text("DecompressString", &C::DecompressString, {"data"}, withAsync)
      .doc(
          "What the compressed `data` holds, read as text in `Charset`, NULs included; null on failure, and "
          "when the bytes are not all text in the charset, with the charset named in `LastErrorText`.")
      .text("DecompressStringENC", &C::DecompressStringENC, {"encodedData"}, withAsync)
      .doc(
          "What the compressed data in `encodedData`, text in `EncodingMode`, holds, read as text in "
          "`Charset`, NULs included; null on failure, and when the bytes are not all text in the charset, "
          "with the charset named in `LastErrorText`.")
      .status("DecompressBd", &C::DecompressBd, {"binData"}, withAsync)
      .doc(
          "Replaces the compressed bytes of `binData` with what they hold; on failure they stay as they "
          "were.")
      .status("DecompressSb", &C::DecompressSb, {"binData", "sb"}, withAsync)
      .doc(
          "Adds what the compressed bytes of `binData` hold, read as text in `Charset`, NULs included, to "
          "the end of `sb`; false, adding nothing, when they are not all text in the charset.")
      .status("DecompressFile", &C::DecompressFile, {"inPath", "outPath"}, withAsync)
      .doc(
          "Decompresses the file at `inPath` into the file at `outPath`, which appears only on success and "
          "is never the input.")
      .status("DecompressStream", &C::DecompressStream, {"stream"}, withAsync)
      .doc("As `CompressStream`, decompressing; false also when the data is damaged.")
      .topic("Compressing in pieces")
      .bytes("BeginCompressBytes", &C::BeginCompressBytes, {"data"}, withAsync)
      .doc(
          "Starts compressing data given in pieces, forgetting any operation under way, and returns the "
          "first compressed bytes, which may be none. An empty Buffer on failure, such as for \"lzw\" or "
          "\"ppmd\".")
      .text("BeginCompressBytesENC", &C::BeginCompressBytesENC, {"data"}, withAsync)
      .doc(
          "As `BeginCompressBytes`, with the compressed bytes as text in `EncodingMode`; null on failure. "
          "With base64 and its relatives, a group cut at the end of a piece is carried over, so that the "
          "texts of Begin, More and End join into one; other encodings take each piece by itself.")
      .bytes("BeginCompressString", &C::BeginCompressString, {content("text")}, withAsync)
      .doc(
          "As `BeginCompressBytes`, for `text` encoded in `Charset`, with the charset's byte-order mark if "
          "it wants one.")
      .text("BeginCompressStringENC", &C::BeginCompressStringENC, {content("text")}, withAsync)
      .doc("As `BeginCompressBytesENC`, for `text` encoded in `Charset`.")
      .bytes("MoreCompressBytes", &C::MoreCompressBytes, {"data"}, withAsync)
      .doc(
          "Compresses the next piece, and returns the compressed bytes that are ready; an empty Buffer when "
          "nothing was begun. With \"zlib\", all that was given so far can then be decoded.")
      .text("MoreCompressBytesENC", &C::MoreCompressBytesENC, {"data"}, withAsync)
      .doc("As `MoreCompressBytes`, with the compressed bytes as text in `EncodingMode`; null on failure.")
      .bytes("MoreCompressString", &C::MoreCompressString, {content("text")}, withAsync)
      .doc("As `MoreCompressBytes`, for `text` encoded in `Charset`.")
      .text("MoreCompressStringENC", &C::MoreCompressStringENC, {content("text")}, withAsync)
      .doc("As `MoreCompressBytesENC`, for `text` encoded in `Charset`.")
      .bytes("EndCompressBytes", &C::EndCompressBytes, {}, withAsync)
      .doc("Ends the compression begun, and returns its last bytes; an empty Buffer when nothing was begun.")
      .text("EndCompressBytesENC", &C::EndCompressBytesENC, {}, withAsync)
      .doc(
          "As `EndCompressBytes`, with the last bytes as text in `EncodingMode`; null when nothing was "
          "begun.")
      .bytes("EndCompressString", &C::EndCompressString, {}, withAsync)
      .doc("The same as `EndCompressBytes`.")
      .text("EndCompressStringENC", &C::EndCompressStringENC, {}, withAsync)
      .doc("The same as `EndCompressBytesENC`.")
      .topic("Decompressing in pieces")
      .bytes("BeginDecompressBytes", &C::BeginDecompressBytes, {"data"}, withAsync)
      .doc(
          "Starts decompressing data given in pieces, forgetting any operation under way, and returns what "
          "the first piece holds, which may be nothing yet. An empty Buffer on failure.")
      .bytes("BeginDecompressBytesENC", &C::BeginDecompressBytesENC, {"encodedData"}, withAsync)
      .doc(
          "As `BeginDecompressBytes`, for compressed data as text in `EncodingMode`; with base64, a piece "
          "may end inside a group.")
      .text("BeginDecompressString", &C::BeginDecompressString, {"data"}, withAsync)
      .doc(
          "As `BeginDecompressBytes`, with the result read as text in `Charset`, NULs included; a character "
          "cut by the piece's end waits for the next piece. Null on failure, and when the bytes are not all "
          "text in `Charset`, which ends the operation.")
      .text("BeginDecompressStringENC", &C::BeginDecompressStringENC, {"encodedData"}, withAsync)
      .doc("As `BeginDecompressString`, for compressed data as text in `EncodingMode`.")
      .bytes("MoreDecompressBytes", &C::MoreDecompressBytes, {"data"}, withAsync)
      .doc(
          "Decompresses the next piece, and returns what is ready; an empty Buffer when the data is damaged, "
          "which ends the operation, or nothing was begun.")
      .bytes("MoreDecompressBytesENC", &C::MoreDecompressBytesENC, {"encodedData"}, withAsync)
      .doc("As `MoreDecompressBytes`, for a piece of text in `EncodingMode`.")
      .text("MoreDecompressString", &C::MoreDecompressString, {"data"}, withAsync)
      .doc(
          "As `MoreDecompressBytes`, with the result read as text in `Charset`, NULs included; null on "
          "failure, and when the bytes are not all text in `Charset`, which ends the operation.")
      .text("MoreDecompressStringENC", &C::MoreDecompressStringENC, {"encodedData"}, withAsync)
      .doc("As `MoreDecompressString`, for a piece of text in `EncodingMode`.")
      .bytes("EndDecompressBytes", &C::EndDecompressBytes, {}, withAsync)
      .doc(
          "Ends the decompression begun and returns the rest; an empty Buffer, with `LastMethodSuccess` "
          "false, when the data was cut short or fails its checksum. Only End can tell that it was complete.")
      .bytes("EndDecompressBytesENC", &C::EndDecompressBytesENC, {}, withAsync)
      .doc("As `EndDecompressBytes`, after the last of the text in `EncodingMode`.")
      .text("EndDecompressString", &C::EndDecompressString, {}, withAsync)
      .doc(
          "As `EndDecompressBytes`, with the rest read as text in `Charset`, NULs included; null on failure, "
          "and when the bytes are not all text in `Charset`, a character cut at their end included.")
      .text("EndDecompressStringENC", &C::EndDecompressStringENC, {}, withAsync)
      .doc("The same as `EndDecompressString`.");
}

}  // namespace quorvan::js
