#pragma once

#include <atomic>
#include <memory>

#include "pki/x509/cert_repository.h"

namespace quorvan {

// Whom the process trusts: the roots that a script has activated, and those of the system.
struct TrustedRoots {
  static inline std::atomic<bool> trustSystemCaRoots = true;
  static inline std::atomic<bool> rejectSelfSignedCerts = false;

  // Replaces the list. Activating an empty one ends implicit trust for the life of the process.
  static void activate(const CertRepository& roots);
  static void deactivate();

  // The list as it is now. Its certificates are shared by all threads: clone one before handing it out.
  static std::shared_ptr<const CertRepository> getActivated();

  // While no list is in force, checks that look only at signatures accept any self-signed root.
  static bool isTrustImplicit();

  // The activated roots and, while they are trusted, those of the ROOT stores, that have this subject.
  static CertList withSubject(const std::string& matchKey);

  // Whether one of those has this certificate's name and key. Implicit trust does not count.
  static bool isTrustedRoot(const QuorvanX509& cert);
};

}  // namespace quorvan
