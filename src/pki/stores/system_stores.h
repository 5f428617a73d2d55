#pragma once

// Reading the named stores of the user and the machine. Each is indexed once for the process, when first
// needed, and again after it has changed. Certificates that come from here are shared by all threads: clone
// one before handing it out.

#include <span>

#include "pki/stores/store_paths.h"
#include "pki/x509/cert_repository.h"

namespace quorvan {

using StoreSnapshot = std::shared_ptr<const CertRepository>;
using StoreNames = std::span<const std::string_view>;

namespace SystemStores {

// In the order in which they are searched; for each name the user's store comes before the machine's.
inline constexpr std::string_view all[] = {
    "MY",
    "ADDRESSBOOK",
    "CA",
    "ROOT",
    "CertificationAuthority",
    "AuthRoot",
    "TrustedPeople",
    "TrustedPublisher",
};
inline constexpr std::string_view people[] = {"MY", "ADDRESSBOOK", "TrustedPeople"};
inline constexpr std::string_view addressBooks[] = {"MY", "ADDRESSBOOK"};
inline constexpr std::string_view roots[] = {"ROOT"};

// The certificates of one folder, and of the system's bundle. What is missing is empty.
StoreSnapshot readFolder(const std::string& path);
StoreSnapshot readSystemBundle();

// The first match, preferring within each store one that is in date.
Ref<Certificate> find(StoreNames names, const CertTest& test);
CertList withSubject(StoreNames names, const std::string& matchKey);

// The key location that some store records for this very certificate.
std::optional<MsKeyProvInfo> findKeyLocation(const QuorvanX509& cert);

}  // namespace SystemStores

// The text of stores: each certificate as PEM, after the lines that say where its key lies. Reading passes
// over what is damaged, and then returns false.
std::string formatStoreEntry(const Certificate& cert);
bool readStoreEntries(std::string_view text, CertRepository& into);
void readStoreFile(const std::string& path, CertRepository& into);

}  // namespace quorvan
