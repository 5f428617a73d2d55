/*
 * Keeps keys, certificates, requests and revocation lists in memory, one list per kind, so that an
 * item is found by its kind and index. The loads and adds fill the lists, and the counts are read
 * from them. The counts take the object's lock themselves, while the lower-case methods offered to
 * other containers leave locking to the caller. AppendMode decides whether a load starts from
 * empty lists or adds to what is there.
 */
#pragma once

#include "pki/keystores/certificate_holder.h"
#include "pki/keystores/pem_writer.h"
#include "runtime/cls_base.h"

namespace quorvan {

class ClsCert;
class ClsCertChain;
class ClsJavaKeyStore;
class ClsPfx;
class ClsPrivateKey;
class ClsPublicKey;
class ProgressMonitor;
struct PemBlock;

// `Pem`: the keys, certificates, requests and revocation lists of PEM text, each kind in the order read.
class ClsPem final : public ClsBase {
public:
  bool get_AppendMode() const { return m_appendMode; }
  void put_AppendMode(bool append) { m_appendMode = append; }
  std::string get_PrivateKeyFormat() const;
  void put_PrivateKeyFormat(std::string_view format);
  std::string get_PublicKeyFormat() const;
  void put_PublicKeyFormat(std::string_view format);
  int get_NumCerts() const { return countOf(m_items.certs); }
  int get_NumCrls() const { return countOf(m_items.crls); }
  int get_NumCsrs() const { return countOf(m_items.csrs); }
  int get_NumPrivateKeys() const { return countOf(m_items.privateKeys); }
  int get_NumPublicKeys() const { return countOf(m_items.publicKeys); }

  // Forgets what was loaded, unless AppendMode keeps it, as every load does first.
  void startLoad();
  // cls_pem_loading.cpp. A bad block fails the load, but the other blocks are kept.
  bool LoadPem(std::string_view text, std::string_view password, ProgressEvent* events);
  bool LoadPemFile(std::string_view path, std::string_view password, ProgressEvent* events);
  bool LoadP7b(ByteView der, ProgressEvent* events);
  bool LoadP7bFile(std::string_view path, ProgressEvent* events);
  bool AddItem(std::string_view itemType, std::string_view encoding, std::string_view itemData);

  bool AddCert(const ClsCert& cert, bool includeChain);
  bool AddPrivateKey(const ClsPrivateKey& key);
  bool AddPrivateKey2(const ClsPrivateKey& key, const ClsCertChain& chain);
  bool AddPublicKey(const ClsPublicKey& key);
  bool RemoveCert(int index);
  bool RemovePrivateKey(int index);
  bool Clear();

  Ref<ClsCert> GetCert(int index);
  Ref<ClsPrivateKey> GetPrivateKey(int index);
  Ref<ClsPublicKey> GetPublicKey(int index);
  std::optional<std::string> GetEncodedItem(std::string_view itemType, std::string_view itemSubType,
                                            std::string_view encoding, int index);

  std::optional<std::string> ToPem();
  std::optional<std::string> ToPemEx(bool extendedAttrs, bool noKeys, bool noCerts, bool noCaCerts,
                                     std::string_view encryptAlg, std::string_view password);
  Ref<ClsPfx> ToPfx();
  Ref<ClsJavaKeyStore> ToJks(std::string_view alias, std::string_view password);

  // For the other containers, which hold this object's lock or have it to themselves.
  [[nodiscard]] bool loadPem(std::string_view text, std::string_view password, ProgressMonitor* monitor,
                             LogBase& log);
  void addPrivateKey2(const _qvPublicKey& key, const CertList& chain);
  // Makes no check for duplicates: adding the same certificate twice gives two entries, and
  // NumCerts counts both.
  void addCertificate(const Certificate& cert) { m_items.certs.emplace_back(cert); }
  // A reference to the live list, so a later load, add or clear can invalidate what was taken from
  // it. Finish with it before changing this object.
  const std::vector<UnshroudedKey2>& privateKeys() const { return m_items.privateKeys; }

  // Those that parse.
  CertList certificates(LogBase& log) const;
  std::optional<CertList> getPrivateKeyChain(const _qvPublicKey& key, LogBase& log) const;

private:
  // Grouped in one struct so that startLoad can empty all the lists with a single assignment. A
  // list added here is cleared with the others.
  struct Items {
    std::vector<UnshroudedKey2> privateKeys;
    std::vector<_qvPublicKey> publicKeys;
    std::vector<CertificateHolder> certs;
    std::vector<std::string> csrs;  // In Base64, as they were read.
    // Base64 too. AddItem is given other encodings and converts them first, so both routes leave
    // the same form.
    std::vector<std::string> crls;
  };

  // Takes the list by reference and reads its size only once the lock is held, so a count does not
  // catch a list halfway through a change made under that lock.
  template <class List>
  int countOf(const List& list) const {
    CritSecExitor lock{*this};
    return static_cast<int>(list.size());
  }

  bool addPemItem(const PemBlock& block, std::string_view password, LogBase& log);
  bool addKeyDer(ByteView der, std::optional<KeyWanted> wanted, LogBase& log);
  bool loadP7b(ByteView der, ProgressMonitor* monitor, LogBase& log);
  std::optional<DataBuffer> itemDer(std::string_view type, std::string_view subType, int index,
                                    LogBase& log) const;
  std::optional<std::string> toPem(const PemWriter& writer, LogBase& log) const;

  Items m_items;
  // Atomic because its getter and setter take no lock, unlike the counts.
  std::atomic<bool> m_appendMode = false;
  std::string m_privateKeyFormat = "pkcs8";
  std::string m_publicKeyFormat = "pkcs8";
};

}  // namespace quorvan
