#pragma once

#include "pki/x509/certificate.h"

namespace quorvan {

// A certificate of a container, parsed when it is first used. A large bundle thus loads quickly, and a
// damaged certificate does not keep the others from loading.
class CertificateHolder {
public:
  explicit CertificateHolder(ByteView der, SafeBagAttributes attributes = {})
      : m_der{der}, m_attributes{std::move(attributes)} {}

  // The private key stays behind.
  explicit CertificateHolder(const Certificate& cert)
      : CertificateHolder{cert.getDer(), cert.getBagAttributes()} {}

  // An object of the caller's own; null if the bytes are no certificate.
  Ref<Certificate> getCertPtr(LogBase& log) const {
    Ref<Certificate> cert = Certificate::createFromDer(m_der, log);
    if (cert) cert->setBagAttributes(m_attributes);
    return cert;
  }

  ByteView der() const { return m_der; }

private:
  DataBuffer m_der;
  SafeBagAttributes m_attributes;
};

// The element at an index that came from a script, or null.
template <class List>
auto* elementAt(List& list, int index) {
  return static_cast<size_t>(index) < list.size() ? &list[index] : nullptr;
}

template <class List>
bool removeAt(List& list, int index) {
  if (!elementAt(list, index)) return false;
  list.erase(list.begin() + index);
  return true;
}

}  // namespace quorvan
