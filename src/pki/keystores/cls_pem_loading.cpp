/*
 * Turns PEM text, PKCS#7 data and single encoded items into entries of the object's lists. PEM
 * text is split into blocks, and the label of each block picks the decoder and the list; a PKCS7
 * block goes through the same routine as a P7B file. Text without a block is tried as the bare
 * Base64 of one key. The loads clear the old items first unless AppendMode is on, while AddItem
 * just adds. Items stored before a failure or an abort stay, so a false result does not mean that
 * the object is empty.
 */
#include "core/ascii.h"
#include "pki/asn1/asn_reader.h"
#include "pki/asn1/pem_coder.h"
#include "pki/keys/key_files.h"
#include "pki/keystores/cls_pem.h"
#include "runtime/method_frame.h"
#include "text/codecs/cls_encode.h"
#include "text/codecs/content_coding.h"

namespace quorvan {
namespace {

// A null monitor means that nobody can abort, and the result is true.
bool checkNotAborted(ProgressMonitor* monitor, LogBase& log) {
  return !monitor || !monitor->abortCheck(log) || log.fail("Aborted by application.");
}

}  // namespace

bool ClsPem::LoadPem(std::string_view text, std::string_view password, ProgressEvent* events) {
  MethodFrame call{*this, "LoadPem", events};
  return call.finish(loadPem(text, password, call.monitor(), call.log()));
}

bool ClsPem::LoadPemFile(std::string_view path, std::string_view password, ProgressEvent* events) {
  MethodFrame call{*this, "LoadPemFile", events};
  // Runs before the file is read, so that an unreadable file leaves no items from an earlier load.
  // loadPem clears again, which changes nothing, as nothing was added in between.
  startLoad();
  const std::optional<DataBuffer> text = readKeyFile(path, call.log());
  if (!text) return call.fail("Failed to load PEM file.");
  return call.finish(loadPem(text->text(), password, call.monitor(), call.log()));
}

bool ClsPem::LoadP7b(ByteView der, ProgressEvent* events) {
  MethodFrame call{*this, "LoadP7b", events};
  // loadP7b does not clear the lists itself, since it also serves PKCS7 blocks inside PEM text,
  // where clearing would drop the blocks already read.
  startLoad();
  return call.finish(loadP7b(der, call.monitor(), call.log()));
}

bool ClsPem::LoadP7bFile(std::string_view path, ProgressEvent* events) {
  MethodFrame call{*this, "LoadP7bFile", events};
  startLoad();
  const std::optional<DataBuffer> der = readKeyFile(path, call.log());
  if (!der) return call.fail();

  return call.finish(loadP7b(*der, call.monitor(), call.log()));
}

bool ClsPem::AddItem(std::string_view itemType, std::string_view encoding, std::string_view itemData) {
  MethodFrame call{*this, "AddItem"};
  LogBase& log = call.log();
  // The decoded item may be a private key, hence the secure buffer.
  DataBuffer der = DataBuffer::secure();
  if (!_clsEncode{encoding}.decode(itemData, der, log)) return call.fail();

  if (equalsIgnoreCase(itemType, "publicKey")) return call.finish(addKeyDer(der, KeyWanted::Public, log));
  if (equalsIgnoreCase(itemType, "privateKey")) return call.finish(addKeyDer(der, KeyWanted::Private, log));

  // A prefix match, so "cert" and "certificate" both land here. The parse serves only to refuse
  // bad data; the entry is made from the DER.
  if (beginsWithIgnoreCase(itemType, "cert")) {
    if (!Certificate::createFromDer(der, log)) return call.fail("Failed to create cert from DER.");
    m_items.certs.emplace_back(der);
  } else if (equalsIgnoreCase(itemType, "csr")) {
    m_items.csrs.push_back(ContentCoding::encodeBase64(der));
  } else if (equalsIgnoreCase(itemType, "crl")) {
    m_items.crls.push_back(ContentCoding::encodeBase64(der));
  } else {
    return call.fail("Unrecognized item type");
  }
  return call.finish(true);
}

void ClsPem::startLoad() {
  if (!m_appendMode) m_items = {};
}

bool ClsPem::loadPem(std::string_view text, std::string_view password, ProgressMonitor* monitor,
                     LogBase& log) {
  LogContextExitor context{log, "loadPem"};
  startLoad();
  if (!PemCoder::containsBlock(text))
    return addKeyDer(PemBlock{.base64 = text}.decodeBody(), std::nullopt, log);

  // A bad block clears this flag and the loop goes on: with a good, a bad and a good block, two
  // items are stored and the result is false. An abort returns at once instead.
  bool allAdded = true;
  PemCoder pem{text};
  while (const std::optional<PemBlock> block = pem.next(log)) {
    log.logData("itemType", block->label);
    if (!addPemItem(*block, password, log)) allAdded = log.fail("Failed to add PEM item.");
    if (!checkNotAborted(monitor, log)) return false;
  }
  return allAdded && pem.ok();
}

// A block of any other kind is passed over.
bool ClsPem::addPemItem(const PemBlock& block, std::string_view password, LogBase& log) {
  const auto isLabelled = [&](std::string_view label) { return equalsIgnoreCase(block.label, label); };

  // The substring match takes in "RSA PRIVATE KEY" and "ENCRYPTED PRIVATE KEY" as well as the
  // plain label. The loaded key must then prove to be private, whatever the label says.
  if (containsSubstringNoCase(block.label, "PRIVATE KEY")) {
    _qvPublicKey key;
    if (!key.loadPemBlock(block, password, log) || !key.isPrivateKey())
      return log.fail("Failed to load private key...");
    m_items.privateKeys.push_back({std::move(key), parsePemBagAttributes(block.preamble, log)});
  } else if (isLabelled("CERTIFICATE")) {
    // A block that holds no certificate is no item: it fails the load, and the blocks around it stay.
    const DataBuffer der = ContentCoding::decodeBase64(block.base64);
    if (!Certificate::createFromDer(der, log)) return log.fail("Failed to create cert from DER.");
    m_items.certs.emplace_back(der, parsePemBagAttributes(block.preamble, log));
  } else if (isLabelled("CERTIFICATE REQUEST")) {
    m_items.csrs.emplace_back(trimmed(block.base64));
  } else if (isLabelled("X509 CRL")) {
    m_items.crls.emplace_back(trimmed(block.base64));
  } else if (isLabelled("PKCS7")) {
    // No monitor is passed, so an abort during this block is noticed only when loadPem checks
    // after it.
    return loadP7b(block.decodeBody(), nullptr, log);
  } else if (isLabelled("PUBLIC KEY") || isLabelled("RSA PUBLIC KEY")) {
    return addKeyDer(block.decodeBody(), KeyWanted::Public, log) || log.fail("Failed to load public key");
  }
  // Unknown labels count as success, so that an "EC PARAMETERS" block in front of a key does not
  // fail the load.
  return true;
}

// Unless one kind is wanted, the content decides.
bool ClsPem::addKeyDer(ByteView der, std::optional<KeyWanted> wanted, LogBase& log) {
  _qvPublicKey key;
  if (!key.loadAnyDer(der, log)) return false;
  if (wanted == KeyWanted::Private && !key.isPrivateKey()) return log.fail("Failed to load private key...");

  // When a public key is wanted, a private one is accepted too, but only its public part is
  // stored.
  if (wanted != KeyWanted::Public && key.isPrivateKey()) {
    m_items.privateKeys.push_back({std::move(key)});
  } else {
    m_items.publicKeys.push_back(key.publicPart());
  }
  return true;
}

// Walks from ContentInfo into SignedData and skips fields up to the one tagged [0], where PKCS#7
// keeps the certificates. The first bad certificate ends the walk, unlike a bad block in loadPem,
// and those before it stay.
bool ClsPem::loadP7b(ByteView der, ProgressMonitor* monitor, LogBase& log) {
  LogContextExitor context{log, "loadP7b"};
  AsnReader contentInfo = AsnReader{der}.sequence();
  contentInfo.oid();
  AsnReader signedData = contentInfo.context(0).sequence();
  while (!signedData.atEnd() && !signedData.nextIs(Tag::context(0))) signedData.skip();

  AsnReader certs = signedData.context(0);
  while (!certs.atEnd()) {
    const ByteView cert = certs.item().encoding;
    if (!Certificate::createFromDer(cert, log)) return log.fail("Failed to create cert from DER.");
    m_items.certs.emplace_back(cert);
    if (!checkNotAborted(monitor, log)) return false;
  }
  return certs.check(log) || log.fail("ASN.1 does not seem to be PKCS7 (p7b).");
}

}  // namespace quorvan
