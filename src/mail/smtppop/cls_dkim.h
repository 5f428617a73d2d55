/*
 * Keeps two parallel sets of signing settings, one private key for each scheme, and a single table
 * of public keys. Script calls take the message as a ClsBinData and the C++ calls take a ByteView;
 * the private helpers below serve both schemes, told apart by a Kind. Domain, selector, header
 * list and private key are state of the object, not arguments of a signing call, so they have to
 * be set before it. Verifying works from the message and public keys instead, and needs no private
 * key.
 */
#pragma once

#include "mail/smtppop/dkim.h"
#include "runtime/cls_base.h"
#include "runtime/refusal.h"

namespace quorvan {

class ClsBinData;
class ClsPrivateKey;

// The script's `Dkim`: signs and verifies whole messages with DKIM and DomainKeys signatures, and keeps the
// public keys given in advance.
class ClsDkim final : public ClsBase {
public:
  XString get_DkimAlg() { return read(m_dkimAlg); }
  // Only the names of the algorithms that it signs with: a name that merely contains one used to sign with
  // whatever it contained, "sha1" winning.
  Refusal put_DkimAlg(const XString& value);
  XString get_DkimCanon() { return read(m_dkimCanon); }
  void put_DkimCanon(const XString& value);
  XString get_DkimDomain() { return read(m_dkimDomain); }
  void put_DkimDomain(const XString& value) { write(m_dkimDomain, value); }
  XString get_DkimHeaders() { return read(m_dkimHeaders); }
  void put_DkimHeaders(const XString& value) { write(m_dkimHeaders, value); }
  XString get_DkimSelector() { return read(m_dkimSelector); }
  void put_DkimSelector(const XString& value) { write(m_dkimSelector, value); }
  // Bypasses read() and write(), which handle XString fields only; the atomic makes each single
  // load or store whole by itself.
  int get_DkimBodyLengthCount() { return m_dkimBodyLengthCount; }
  void put_DkimBodyLengthCount(int count) { m_dkimBodyLengthCount = count; }

  // DomainKeys signs with SHA-1 only.
  XString get_DomainKeyAlg() const { return "rsa-sha1"; }
  // Accepts an assignment and drops it: after putting "rsa-sha256" the getter still returns
  // "rsa-sha1".
  void put_DomainKeyAlg(const XString&) {}
  XString get_DomainKeyCanon() { return read(m_domainKeyCanon); }
  void put_DomainKeyCanon(const XString& value) { write(m_domainKeyCanon, value); }
  XString get_DomainKeyDomain() { return read(m_domainKeyDomain); }
  void put_DomainKeyDomain(const XString& value) { write(m_domainKeyDomain, value); }
  XString get_DomainKeyHeaders() { return read(m_domainKeyHeaders); }
  void put_DomainKeyHeaders(const XString& value) { write(m_domainKeyHeaders, value); }
  XString get_DomainKeySelector() { return read(m_domainKeySelector); }
  void put_DomainKeySelector(const XString& value) { write(m_domainKeySelector, value); }

  XString get_VerifyInfo() { return read(m_verifyInfo); }

  bool DkimSign(ClsBinData& message);
  bool DomainKeySign(ClsBinData& message);
  // The index picks one signature, as a message can carry several; NumDkimSigs gives their count.
  bool DkimVerify(int index, ClsBinData& message, ProgressEvent* events);
  bool DomainKeyVerify(int index, ClsBinData& message, ProgressEvent* events);
  int NumDkimSigs(ClsBinData& message);
  int NumDomainKeySigs(ClsBinData& message);

  // Selector and domain together name a key, since a domain can publish several keys at once under
  // different selectors.
  bool LoadPublicKey(const XString& selector, const XString& domain, const XString& keyText);
  bool LoadPublicKeyFile(const XString& selector, const XString& domain, const XString& path);
  bool PrefetchPublicKey(const XString& selector, const XString& domain, ProgressEvent* events);
  bool SetDkimPrivateKey(const ClsPrivateKey& key);
  bool SetDomainKeyPrivateKey(const ClsPrivateKey& key);
  // What a failed or refused SetDkimPrivateKey and SetDomainKeyPrivateKey leave: no key of that kind.
  void dropDkimKey();
  void dropDomainKeyKey();
  // What a refused LoadPublicKey, LoadPublicKeyFile and PrefetchPublicKey leave: no key loaded ahead.
  void dropPublicKeys();

  // For callers in C++, which hold the message as bytes.
  bool AddDkimSignature(ByteView message, DataBuffer& out);
  bool AddDomainKeySignature(ByteView message, DataBuffer& out);
  bool VerifyDkimSignature(int index, ByteView message, ProgressEvent* events);
  bool VerifyDomainKeySignature(int index, ByteView message, ProgressEvent* events);
  int NumDkimSignatures(ByteView message);
  int NumDomainKeySignatures(ByteView message);
  // "Pk" is the private key here, hence the password; public keys come in through LoadPublicKey
  // and its siblings.
  bool LoadDkimPk(const XString& keyText, const XString& password);
  bool LoadDkimPkBytes(ByteView key, const XString& password);
  bool LoadDkimPkFile(const XString& path, const XString& password);
  bool LoadDomainKeyPk(const XString& keyText, const XString& password);
  bool LoadDomainKeyPkBytes(ByteView key, const XString& password);
  bool LoadDomainKeyPkFile(const XString& path, const XString& password);

private:
  // Tells the shared helpers which scheme a call is for, so that each is written once rather than
  // twice.
  enum class Kind { Dkim, DomainKey };

  XString read(const XString& field);
  void write(XString& field, const XString& value);

  // The message to sign is all that is passed in; an empty optional is distinct from a buffer of
  // no bytes.
  std::optional<DataBuffer> sign(Kind kind, std::string_view method, ByteView message);
  bool verify(Kind kind, std::string_view method, int index, ByteView message, ProgressEvent* events);
  int count(Kind kind, std::string_view method, ByteView message);
  // Storing and looking up must both build the name in this one way, or a key loaded ahead would
  // not be found.
  static DkimKeyTable::key_type keyNameOf(std::string_view selector, std::string_view domain);
  // Takes no Kind, so an entry is not tied to DKIM or to DomainKeys.
  bool addPublicKey(std::string_view selector, std::string_view domain, KeyContent content,
                    std::optional<ByteView> keyBytes, LogBase& log);
  // Static, so it reaches no field but the `target` it is handed: the caller decides which of the
  // two private keys is replaced.
  static bool takePrivateKey(_qvPublicKey& target, const _qvPublicKey& key, LogBase& log);
  bool loadPrivateKey(Kind kind, std::string_view method, KeyContent content, ByteView key,
                      std::string_view password);
  bool loadPrivateKeyFile(Kind kind, std::string_view method, std::string_view path,
                          std::string_view password);
  bool setPrivateKey(Kind kind, std::string_view method, const ClsPrivateKey& key);

  XString m_verifyInfo;
  // The two schemes name their canonicalizations differently: "relaxed" belongs to DKIM, "nofws"
  // to DomainKeys, so the defaults can't be swapped.
  XString m_dkimCanon = "relaxed";
  XString m_domainKeyCanon = "nofws";
  XString m_dkimAlg = "rsa-sha256";
  // Field names separated by colons, the form that a signature's own h= tag uses.
  XString m_dkimHeaders = "mime-version:date:message-id:subject:from:to:content-type";
  XString m_domainKeyHeaders = "mime-version:date:message-id:subject:from:to:content-type";
  XString m_dkimDomain;
  XString m_domainKeyDomain;
  XString m_dkimSelector;
  XString m_domainKeySelector;
  std::atomic<int> m_dkimBodyLengthCount = 0;
  // Holds the private signing key, despite the name of its type; dropDkimKey clears this one and
  // leaves m_domainKeyKey alone.
  _qvPublicKey m_dkimKey;
  _qvPublicKey m_domainKeyKey;
  DkimKeyTable m_publicKeys;
};

}  // namespace quorvan
