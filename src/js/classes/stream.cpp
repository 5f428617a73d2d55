#include "basics/cls_bin_data.h"
#include "basics/cls_stream.h"
#include "basics/cls_string_builder.h"
#include "js/frame/module.h"

namespace quorvan::js {

void defineStream(Module& module) {
  using C = ClsStream;
  module.eventClass<C>("Stream")
      .doc(
          "A pipe from a source (a file, bytes, text or another stream) to a sink (a file or another "
          "stream), "
          "which the application reads and writes, and which other classes compress, encrypt, upload and "
          "download through. Normally reads take the source and writes go to the sink; while `RunStream` or "
          "an engine pumps the stream, writes feed the pump and reads take what it gives. One thread may "
          "read while another writes.")
      .logProperties()
      .abortCurrent()
      .loadTaskCaller()
      .topic("The source")
      .property("SourceFile", &C::get_SourceFile, &C::put_SourceFile)
      .doc(
          "The path of the file that the source reads, opened at the first read; empty by default. When set, "
          "it is read instead of what `SetSourceBytes` or `SetSourceString` gave.")
      .property("SourceFilePart", &C::get_SourceFilePart, &C::put_SourceFilePart)
      .doc(
          "Which part of `SourceFile`, counted from 0, the source reads when `SourceFilePartSize` is set; 0 "
          "by default. A negative value changes nothing.")
      .property("SourceFilePartSize", &C::get_SourceFilePartSize, &C::put_SourceFilePartSize)
      .doc(
          "The size in bytes of the parts of `SourceFile`; 0, the default, reads the whole file. A negative "
          "value changes nothing.")
      .status("SetSourceBytes", &C::SetSourceBytes, {"bytes"})
      .doc("Adds a copy of `bytes` to the source, which then ends.")
      .status("SetSourceString", &C::SetSourceString, {content("text"), "charset"})
      .doc(
          "Adds `text`, encoded in `charset` such as \"utf-8\", to the source, which then ends; with "
          "`StringBom`, the charset's byte-order mark comes first. False when it cannot be encoded.")
      .status("SetSourceStream", &C::SetSourceStream, {"stream"})
      .doc("Makes what is written to the sink of `stream` the source of this one.")
      .property("Length", &C::get_Length, &C::put_Length)
      .doc(
          "The number of bytes that are left to read of `SourceFile`; without one, the length that was set, "
          "or -1 when it is not known, the default. Progress, and engines that read the stream, take it as "
          "its "
          "size.")
      .property("Length32", &C::get_Length32, &C::put_Length32)
      .doc("`Length` as a 32-bit number; 0 when it is 2 GiB or more.")
      .topic("The sink")
      .property("SinkFile", &C::get_SinkFile, &C::put_SinkFile)
      .doc(
          "The path of the file that the sink writes, created at the first write; empty by default. The "
          "application's own writes go straight into the file; a pump's output replaces an earlier file "
          "only when the pump completes.")
      .property("SinkFileAppend", &C::get_SinkFileAppend, &C::put_SinkFileAppend)
      .doc("When true, writes to `SinkFile` are added to the end of what it holds; false by default.")
      .status("SetSinkStream", &C::SetSinkStream, {"stream"})
      .doc("Makes what is written to this stream's sink the source of `stream`.")
      .topic("Reading")
      .property("DataAvailable", &C::get_DataAvailable)
      .doc("Whether there are bytes that a read can take without waiting.")
      .property("EndOfStream", &C::get_EndOfStream)
      .doc(
          "Whether all has been read: the source has ended, or the sink that reads take from has closed. A "
          "source that a failed pump fills ends only after a read has failed for it.")
      .bytes("ReadBytes", &C::ReadBytes, {}, withAsync)
      .doc(
          "The bytes that are ready, waiting up to `ReadTimeoutMs` for some; at most `DefaultChunkSize` "
          "from the source. An empty Buffer at the end, with `LastMethodSuccess` true, "
          "and on failure, with it false.")
      .status("ReadBd", &C::ReadBd, {"binData"}, withAsync)
      .doc(
          "Adds the bytes that `ReadBytes` would give to the end of `binData`; true, adding nothing, at the "
          "end.")
      .text("ReadBytesENC", &C::ReadBytesENC, {"encoding"}, withAsync)
      .doc("The bytes that `ReadBytes` would give, as text in `encoding`, such as \"base64\" or \"hex\".")
      .bytes("ReadNBytes", &C::ReadNBytes, {"numBytes"}, withAsync)
      .doc(
          "The next `numBytes` bytes. When the stream ends or the wait times out before they are all there, "
          "it returns those that came, with `LastMethodSuccess` false. Text read after them reads as if they "
          "had been decoded: a shift, or a character, that they cut goes with them.")
      .text("ReadNBytesENC", &C::ReadNBytesENC, {"numBytes", "encoding"}, withAsync)
      .doc(
          "The next `numBytes` bytes as text in `encoding`; null when they do not all come, and then those "
          "that did stay in the stream for the next read.")
      .text("ReadString", &C::ReadString, {}, withAsync)
      .doc(
          "The text that is ready, read in `StringCharset` and at least one whole character, waiting as "
          "`ReadBytes` does; an empty string at the end, and null on failure, also where the stream ends "
          "inside a character that a byte read cut.")
      .status("ReadSb", &C::ReadSb, {"builder"}, withAsync)
      .doc("Adds the text that `ReadString` would give to the end of `builder`.")
      .text("ReadToCRLF", &C::ReadToCRLF, {}, withAsync)
      .doc(
          "The text up to and including the next CR LF, read in `StringCharset`; the rest when the stream "
          "ends without one. Null when nothing is left, or on failure. The CR LF is looked for in the "
          "charset's own units, so that in UTF-16 and UTF-32 the bytes 0D 0A inside a character end no "
          "line.")
      .text("ReadUntilMatch", &C::ReadUntilMatch, {"match"}, withAsync)
      .doc(
          "The text up to and including the next `match`, which is looked for in `StringCharset`, under "
          "UTF-16 and UTF-32 and in charsets such as \"shift_jis\" at the start of a character, under UTF-16 "
          "and UTF-32 in the byte order of the text, in a charset that shifts state (\"iso-2022-jp\"...) "
          "among the characters as the stream decodes them; the rest when "
          "the stream ends without one. Null when nothing is left, `match` is empty, or on failure.")
      .topic("Writing")
      .status("WriteBytes", &C::WriteBytes, {"bytes"}, withAsync)
      .doc(
          "Writes `bytes` to the sink, or into the input of a running pump. A stream without a sink waits up "
          "to 5 seconds for one; false when none comes, the sink is closed, or its file cannot be written.")
      .status("WriteBd", &C::WriteBd, {"binData"}, withAsync)
      .doc("As `WriteBytes`, with the bytes of `binData`.")
      .status("WriteByte", &C::WriteByte, {"value"}, withAsync)
      .doc("As `WriteBytes`, with one byte: the low 8 bits of `value`.")
      .status("WriteBytesENC", &C::WriteBytesENC, {"encoded", "encoding"}, withAsync)
      .doc(
          "As `WriteBytes`, with the bytes that `encoded` holds in `encoding`, such as \"base64\" or "
          "\"hex\"; "
          "false when it does not decode.")
      .status("WriteString", &C::WriteString, {content("text")}, withAsync)
      .doc(
          "As `WriteBytes`, with `text` encoded in `StringCharset`; with `StringBom`, every call writes the "
          "byte-order mark first.")
      .status("WriteSb", &C::WriteSb, {"builder"}, withAsync)
      .doc("As `WriteString`, with the builder's text.")
      .status("WriteClose", &C::WriteClose)
      .doc(
          "Ends the writing: during a pump, its input ends; otherwise the sink closes and `SinkFile` is "
          "complete. False when the file cannot be completed.")
      .property("IsWriteClosed", &C::get_IsWriteClosed)
      .doc("Whether `WriteClose` was called since the stream was made or reset.")
      .topic("Pumping")
      .status("RunStream", &C::RunStream, {}, withAsync)
      .doc(
          "Moves everything from the source to the sink until the source ends, then closes the sink. While "
          "it runs, the application's writes feed it when there is no source, and its reads take its output "
          "when there is no sink. False when it is running already, no source appears within "
          "`ReadTimeoutMs`, a side fails, the `SourceFile` changed while it was read, or it is aborted; "
          "a stream that reads the sink is then told of the failure.")
      .none("Reset", &C::Reset)
      .doc(
          "Forgets the source and sink given by the Set methods, the bytes not yet read, the counts and the "
          "failure reasons; a stream that an engine has pumped reads and writes normally again. The "
          "properties "
          "stay as they are.")
      .topic("Text")
      .property("StringCharset", &C::get_StringCharset, &C::put_StringCharset)
      .doc(
          "The charset in which strings are written and read; \"utf-8\" by default. A text read that meets "
          "a malformed sequence fails, null or false, and takes the bytes up to its end as the decoder "
          "rejects it (`ReadString` and `ReadSb` first give the text before it, all that the decoder "
          "gives before the byte on which it finds the sequence malformed); what follows is read on "
          "in the state that the text had reached. Under \"utf-16\" and \"utf-32\" the first text read "
          "gives the byte order of all of it, until `Reset`. A change keeps the bytes not read: they read in "
          "the new charset from the character after one that a byte read cut, or the read fails and leaves "
          "them where that place is not known in it.")
      .property("StringBom", &C::get_StringBom, &C::put_StringBom)
      .doc(
          "When true, each string write and `SetSourceString` begins with the charset's byte-order mark; "
          "false by default.")
      .topic("Waiting and sizes")
      .property("ReadTimeoutMs", &C::get_ReadTimeoutMs, &C::put_ReadTimeoutMs)
      .doc(
          "How long a read waits for bytes, in milliseconds; 30000 by default. 0 does not wait for bytes, "
          "but a stream without a source still waits 250 ms for one.")
      .property("WriteTimeoutMs", &C::get_WriteTimeoutMs, &C::put_WriteTimeoutMs)
      .doc(
          "30000 by default, and changes nothing: a write waits up to 5 seconds for a sink, and up to 2 "
          "seconds for a reader that is more than 4 MiB behind.")
      .property("DefaultChunkSize", &C::get_DefaultChunkSize, &C::put_DefaultChunkSize)
      .doc(
          "The most bytes, 65536 by default, that a read or a pump takes from the source at a time; 0 stands "
          "for the default.")
      .topic("State")
      .property("CanRead", &C::get_CanRead)
      .doc("Always true.")
      .property("CanWrite", &C::get_CanWrite)
      .doc("Always true.")
      .property("NumReceived", &C::get_NumReceived)
      .doc(
          "The number of bytes that have come into the stream, from its source or from writes, since it was "
          "made or reset.")
      .property("NumSent", &C::get_NumSent)
      .doc(
          "The number of bytes that have left the stream, to its sink or to reads, since it was made or "
          "reset.")
      .property("ReadFailReason", &C::get_ReadFailReason)
      .doc(
          "Why the last read failed: 0 it did not, 1 timed out, 2 aborted, 3 the stream had ended, 4 another "
          "reason, 5 no source.")
      .property("WriteFailReason", &C::get_WriteFailReason)
      .doc(
          "Why the last write failed: 0 it did not, 2 aborted, 3 the sink or the writing was closed, 4 "
          "another "
          "reason, such as no sink.");
}

}  // namespace quorvan::js
