// Removing the S/MIME layers of a MIME tree in place (RFC 8551): enveloped parts are decrypted, opaque and
// detached signatures verified, and each layer is replaced by its content.
#pragma once

namespace quorvan {

class LogBase;
class MimeMessage2;
class SystemCerts;
struct UnwrapInfo;

// Every layer of the part and of its sub-parts. The results are added to `info`, whose counters and flags
// start afresh; a failed layer stays failed whatever later layers do. Keys and certificates are looked for
// in `certs` and in the stores. False when the layers nest deeper than is allowed.
bool unwrapSecurity(MimeMessage2& part, UnwrapInfo& info, SystemCerts& certs, LogBase& log);

// The outermost layer of the part alone, for verifying: a signature, or signed data inside enveloped data.
bool unwrapSignedNoRecursion(MimeMessage2& part, UnwrapInfo& info, SystemCerts& certs, LogBase& log);

// The outermost enveloped layer alone, leaving any signed layer inside it in place.
bool decryptOuterLayer(MimeMessage2& part, UnwrapInfo& info, SystemCerts& certs, LogBase& log);

}  // namespace quorvan
