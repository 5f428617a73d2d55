#include "basics/cls_bin_data.h"
#include "basics/cls_string_builder.h"
#include "js/frame/module.h"
#include "net/http/cls_http_request.h"

namespace quorvan::js {
namespace {

using C = ClsHttpRequest;

void addRequestLine(ClassBuilder<C>& request) {
  request.topic("The request line")
      .property(exact("HttpVerb"), &C::get_HttpVerb, &C::put_HttpVerb)
      .doc(
          "The method, such as \"POST\", without the blanks around it; \"GET\" by default, and when set "
          "empty or blank. A request with one that is not a token fails before anything is sent.")
      .property(kept("Path"), &C::get_Path, &C::put_Path)
      .doc(
          "The path, with any query, that the request asks for; \"/\" by default. A missing leading \"/\" is "
          "added, and a path that starts with a backslash has each backslash turned into \"/\". A blank or a "
          "character outside ASCII goes percent-encoded; a path that holds CR, LF or NUL fails the request "
          "before anything is sent.")
      .property(exact("HttpVersion"), &C::get_HttpVersion, &C::put_HttpVersion)
      .doc("The version in the request line; \"1.1\" by default.")
      .none("SetFromUrl", &C::SetFromUrl, {kept("url")})
      .doc(
          "Takes the path of `url`, and its query as the parameters, in place of every parameter and part "
          "there was. The host is not kept: the `Http` method that sends the request names the server. A CR, "
          "LF or NUL anywhere in `url`, or another control character but TAB, makes it no URL and keeps "
          "nothing of it: `Path` is \"/\", there are no parameters, and the request fails before anything "
          "is sent, until another `url` is set. So does a `url` that is neither a path (starting with a "
          "single '/') "
          "nor starts with a scheme (a letter, then letters, digits, '+', '-' or '.') and \"://\".");
}

void addHeaderFields(ClassBuilder<C>& request) {
  request.topic("Header fields")
      .none("AddHeader", &C::AddHeader, {kept("name"), kept("value")})
      .doc(
          "Sets the field `name` to `value`, replacing the first of that name, or adds it. \"Host\" names "
          "another host for the Host field, \"Content-Type\" sets `ContentType`, and \"Content-Length\" is "
          "ignored, as it is always computed.")
      .none("RemoveHeader", &C::RemoveHeader, {"name"})
      .doc("Removes every field `name` that `AddHeader` added; the content type stays.")
      .text("GetHeaderField", &C::GetHeaderField, {"name"})
      .doc(
          "The value of the field `name`, \"Host\" and \"Content-Type\" included; null when it is empty or "
          "absent.")
      .text("GetHeaderName", &C::GetHeaderName, {"index"})
      .doc("The name of the field at `index`, from 0; null when there is none there.")
      .text("GetHeaderValue", &C::GetHeaderValue, {"index"})
      .doc("The value of the field at `index`, from 0; null when there is none there.")
      .property("NumHeaderFields", &C::get_NumHeaderFields)
      .doc("How many fields `AddHeader` added, not counting Host and Content-Type.")
      .property(noNul("EntireHeader"), &C::get_EntireHeader, &C::put_EntireHeader)
      .doc(
          "The fields as text, with Content-Type, without the request line and Host. Setting it replaces the "
          "fields that `AddHeader` added, but not the content type. Where the boundary is refused, the "
          "Content-Type is shown as given, with no boundary added, as nothing would be sent.")
      .property(exact("ContentType"), &C::get_ContentType, &C::put_ContentType)
      .doc(
          "The Content-Type, read without its parameters. Empty by default, which sends none, or "
          "multipart/form-data with a boundary when there are parts to upload: set "
          "\"application/x-www-form-urlencoded\" to send parameters as a form. Once set, it is sent even "
          "without a body.")
      .property("Charset", &C::get_Charset, &C::put_Charset)
      .doc(
          "The charset in which parameters, their names and the file names of parts are encoded; "
          "\"windows-1252\" by default. An empty `Charset` encodes parameters and names in UTF-8 and the "
          "text "
          "values of parts in windows-1252. A request whose text has characters that it lacks fails, naming "
          "it; \"utf-8\" holds every character.")
      .property("SendCharset", &C::get_SendCharset, &C::put_SendCharset)
      .doc(
          "Set true to add \"; charset=\" and `Charset` to a Content-Type that is not multipart; false by "
          "default.");
}

void addParameters(ClassBuilder<C>& request) {
  request.topic("Parameters")
      .none("AddParam", &C::AddParam, {kept("name"), kept("value")})
      .doc(
          "Adds a parameter, even when one of that name exists; blanks and tabs are removed from `name`, and "
          "a "
          "CR or LF stays in it, percent-encoded in the query, the form and the name of a part. With GET "
          "or HEAD the parameters make the query; with other verbs the body, percent-encoded, or as parts "
          "when there are parts to upload.")
      .none("RemoveParam", &C::RemoveParam, {"name"})
      .doc("Removes the first parameter called `name`, in the same letter case.")
      .none("RemoveAllParams", &C::RemoveAllParams)
      .doc("Removes every parameter and every part to upload.")
      .text("GetParam", &C::GetParam, {"name"})
      .doc("The value of the first parameter called `name`, in any letter case; null when there is none.")
      .text("GetParamName", &C::GetParamName, {"index"})
      .doc("The name of the parameter or part at `index`, from 0; null when there is none there.")
      .text("GetParamValue", &C::GetParamValue, {"index"})
      .doc(
          "The value of the parameter or part at `index`, from 0, reading a file part now; null when there "
          "is none there or the file cannot be read.")
      .property("NumParams", &C::get_NumParams)
      .doc("How many parameters and parts to upload the request has.")
      .text("GetUrlEncodedParams", &C::GetUrlEncodedParams)
      .doc(
          "The parameters as a query, such as \"a=1&b=x%20y\", percent-encoded in `Charset`; empty for none, "
          "null when `Charset` lacks a character of them.")
      .status("AddMwsSignature", &C::AddMwsSignature, {"domain", "secretKey"})
      .doc(
          "Signs the request for Amazon MWS: adds a Timestamp parameter of now, and a Signature parameter, "
          "the HMAC-SHA256 with `secretKey` of the verb, `domain`, path and sorted parameters, replacing "
          "those there were. "
          "Always true.");
}

void addUploads(ClassBuilder<C>& request) {
  request.topic("Parts to upload")
      .status("AddFileForUpload", &C::AddFileForUpload, {"name", "path"})
      .doc(
          "Adds the file at `path` as a part of a multipart/form-data body, read when the request is sent; "
          "the part names the file without its folder, and takes its content type from the extension. "
          "Always true: a missing file fails the sending, and so does a file whose size changed, or that is "
          "written while it is sent, before the body is complete.")
      .status("AddFileForUpload2", &C::AddFileForUpload2, {"name", "path", "contentType"})
      .doc("`AddFileForUpload` with the part's content type.")
      .status("AddBytesForUpload", &C::AddBytesForUpload, {"name", "remoteFileName", "data"})
      .doc(
          "Adds `data` as a part of a multipart/form-data body, named as the file `remoteFileName` with the "
          "content type of its extension. Always true.")
      .status("AddBytesForUpload2", &C::AddBytesForUpload2, {"name", "remoteFileName", "data", "contentType"})
      .doc("`AddBytesForUpload` with the part's content type.")
      .status("AddBdForUpload", &C::AddBdForUpload, {"name", "remoteFileName", "binData", "contentType"})
      .doc(
          "`AddBytesForUpload2` with the bytes of `binData`; an empty `contentType` takes that of the "
          "extension.")
      .status("AddStringForUpload", &C::AddStringForUpload,
              {"name", "remoteFileName", content("text"), "charset"})
      .doc(
          "`AddBytesForUpload` with `text` encoded in `charset`; false when `charset` lacks a character of "
          "it. A text type of the part (that of the file name's extension) names that charset, UTF-16 and "
          "UTF-32 without a byte-order mark by their byte order; a part without a file name is labelled "
          "`text/plain` with it unless the text is UTF-8 or US-ASCII.")
      .status("AddStringForUpload2", &C::AddStringForUpload2,
              {"name", "remoteFileName", content("text"), "charset", "contentType"})
      .doc(
          "`AddStringForUpload` with the part's content type, which names the charset where it is a text "
          "type "
          "that names none.")
      .status("AddSubHeader", &C::AddSubHeader, {"index", kept("name"), kept("value")})
      .doc(
          "Sets the field `name` of the part at `index`, from 0, counting parameters; false when there is no "
          "such part.")
      .property("Boundary", &C::get_Boundary, &C::put_Boundary)
      .doc(
          "The boundary between the parts; empty, the default, for a new random one each time. One that is "
          "no token (a blank inside, say), or that holds a `'`, `*` or `%`, is written quoted; one that ends "
          "in a blank or holds a quote or a "
          "backslash, which no reader takes, fails each request that would send parts, as does such a "
          "boundary or an empty one given in `ContentType`. There it is read as the mail readers read it, "
          "the extended form (`boundary*=''abc`, `boundary*0=...`) decoded, and the parts go under it; "
          "one whose decoded form holds a CR, LF or NUL, a `ContentType` that names the boundary twice "
          "with values of their own, or one that is no plain `boundary=` and a token or quoted string with "
          "only blanks after it up to its \";\" (a comment beside it, `b1 (c)`, `(c)b1`; a special "
          "character unquoted, `b1/x`; other text, `b1 x`; an extended piece that is no token, "
          "`boundary*=''b1 x`; a `'`, `*` or `%` unquoted, `b1'x`), a `ContentType` that holds a "
          "backslash or a quote inside a comment (`x=\"a\\\\\"`, `x=y (a\")`), whether it names the "
          "boundary, hides one that some reader finds there, or is given one here, a piece led by a "
          "vertical tab, a form feed or one of 0x1C to 0x1F, which some readers strip as blanks, or "
          "extended pieces that are not numbered from 0 on without a gap, spelt alike, without blanks "
          "around the `*` and the `=`, only the first naming a charset (`boundary*0=a; boundary*2=b`), "
          "which readers end or join at different places, fails too. However it is given, "
          "the boundary is 1 to 70 of the boundary characters (letters, digits, `'()+_,-./:=?` and the "
          "blank), else the request fails.");
}

void addBody(ClassBuilder<C>& request) {
  request.topic("The body")
      .status("LoadBodyFromBytes", &C::LoadBodyFromBytes, {"data"})
      .failureReleases(&C::releaseBody)
      .doc(
          "Makes `data` the body in place of the bytes or the file to stream set before, and empty `data` "
          "leaves none; parameters then go in the query, and parts to upload are sent in its place. Always "
          "true; refused, for something that is not a Buffer, it leaves no body.")
      .status("LoadBodyFromBd", &C::LoadBodyFromBd, {"binData"})
      .failureReleases(&C::releaseBody)
      .doc("`LoadBodyFromBytes` with the bytes of `binData`.")
      .status("LoadBodyFromString", &C::LoadBodyFromString, {content("text"), "charset"})
      .failureReleases(&C::releaseBody)
      .doc(
          "`LoadBodyFromBytes` with `text` encoded in `charset`; false when `charset` lacks a character of "
          "it, or is refused for a NUL, and then the request has no body: neither the one loaded before "
          "nor a file to stream.")
      .status("LoadBodyFromSb", &C::LoadBodyFromSb, {"sb", "charset"})
      .failureReleases(&C::releaseBody)
      .doc(
          "`LoadBodyFromBytes` with the text of `sb` encoded in `charset`; a failure leaves no body, as "
          "`LoadBodyFromString`'s does.")
      .status("LoadBodyFromFile", &C::LoadBodyFromFile, {"path"})
      .doc(
          "Reads the file at `path` now and makes it the body, as `LoadBodyFromBytes` does; false when it "
          "cannot be read, and then the body is the one it was: check the result before sending.")
      .status("StreamBodyFromFile", &C::StreamBodyFromFile, {"path"})
      .doc(
          "Sends the file at `path` as the body, read as it goes out, in place of the bytes or the file set "
          "before. Always true: the file is not opened until then. A file whose size changed, or that is "
          "written while it is sent, fails the sending before the body's last bytes go.")
      .status("StreamChunkFromFile", &C::StreamChunkFromFile,
              {"path", decimal("offset"), decimal("numBytes")})
      .doc(
          "`StreamBodyFromFile` with `numBytes` bytes of the file (0 for the rest) from `offset`, both given "
          "as decimal text; false when `numBytes` is 4 GB or more, or either is no whole decimal number, "
          "and then the request is as it was.");
}

}  // namespace

void defineHttpRequest(Module& module) {
  auto request = module.plainClass<C>("HttpRequest").talksToServer();
  request.doc(
      "A request to compose, with its verb, path, fields, parameters and body or parts to upload, for "
      "`Http.SynchronousRequest`, `Http.PostUrlEncoded` and the like. It names no server, and can be sent "
      "many times.");
  request.logProperties();
  addRequestLine(request);
  addHeaderFields(request);
  addParameters(request);
  addUploads(request);
  addBody(request);

  request.topic("The whole request")
      .text("GenerateRequestText", &C::GenerateRequestText)
      .doc(
          "The request as it would be sent, to the host \"DOMAIN\" and without the settings of an `Http`, "
          "with each NUL shown as a space; null when a file to send cannot be read, or when `HttpVerb` is "
          "not "
          "a token.")
      .status("GenerateRequestFile", &C::GenerateRequestFile, {"path"})
      .doc(
          "Writes the request that `GenerateRequestText` shows to the file at `path`, in the bytes that "
          "would "
          "be sent, NULs kept; false on failure.");
}

}  // namespace quorvan::js
