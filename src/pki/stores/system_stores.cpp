#include "pki/stores/system_stores.h"

#include <mutex>

#include "core/ascii.h"
#include "files/fs/file_sys.h"
#include "pki/asn1/pem_coder.h"
#include "platform/user_state.h"

namespace quorvan {
namespace {

constexpr std::string_view containerHeader = "KeyContainer";
constexpr std::string_view providerHeader = "Provider";
constexpr std::string_view keySpecHeader = "KeySpec";
constexpr std::string_view machineHeader = "Machine";

std::optional<MsKeyProvInfo> readKeyLocation(std::string_view preamble) {
  auto container = findStoreHeader(preamble, containerHeader);
  if (!container || container->empty()) return std::nullopt;

  const auto header = [&](std::string_view name) { return findStoreHeader(preamble, name).value_or(""); };
  const std::string machine = toLowerAscii(header(machineHeader));
  const bool isMachine = machine == "yes" || machine == "true" || machine == "1";
  return MsKeyProvInfo{std::move(*container), header(providerHeader),
                       isMachine ? StoreLocation::LocalMachine : StoreLocation::CurrentUser,
                       header(keySpecHeader) == "2" ? KeySpec::Signature : KeySpec::KeyExchange};
}

void readStoreFolder(const std::string& path, CertRepository& into) {
  for (const std::string& file : listStoreFiles(path)) readStoreFile(file, into);
}

// The snapshots of the process, by path.
class StoreCache {
public:
  using Reader = void (*)(const std::string& path, CertRepository& into);

  // Never destroyed, since a task may still be running when the process exits.
  static StoreCache& instance() {
    static auto* const cache = new StoreCache;
    return *cache;
  }

  StoreSnapshot get(const std::string& path, Reader read) {
    const auto status = FileSys::getStatus(path);
    if (!status) return m_empty;

    const std::lock_guard lock{m_mutex};
    Entry& entry = m_entries[path];
    if (!entry.isCurrent(*status)) {
      const int64_t readAt = QuorvanFileTime::getCurrentGmt().unixTime;
      auto certs = std::make_shared<CertRepository>();
      read(path, *certs);
      entry = {std::move(certs), *status, readAt};
    }
    return entry.certs;
  }

private:
  struct Entry {
    StoreSnapshot certs;
    platform::FileStatus status;
    int64_t readAt = 0;

    // File times are whole seconds, so what was read about when it was last changed may have changed again.
    bool isCurrent(const platform::FileStatus& now) const {
      return certs && now.isSameFile(status) && now.size == status.size && now.modified == status.modified &&
             std::abs(readAt - now.modified) > 1;
    }
  };

  std::mutex m_mutex;
  std::unordered_map<std::string, Entry> m_entries;
  const StoreSnapshot m_empty = std::make_shared<CertRepository>();
};

enum class Bundle { Include, Skip };

// Visits the stores in search order until `visit` returns true.
void forEachStore(StoreNames names, Bundle bundle, const std::function<bool(const CertRepository&)>& visit) {
  for (const std::string_view name : names) {
    for (const StoreLocation location : {StoreLocation::CurrentUser, StoreLocation::LocalMachine}) {
      if (visit(*SystemStores::readFolder(certStorePath(location, name)))) return;
    }
    if (name == "ROOT" && bundle == Bundle::Include && visit(*SystemStores::readSystemBundle())) return;
  }
}

}  // namespace

StoreSnapshot SystemStores::readFolder(const std::string& path) {
  return StoreCache::instance().get(path, readStoreFolder);
}

StoreSnapshot SystemStores::readSystemBundle() {
  return StoreCache::instance().get(platform::systemCaBundlePath(), readStoreFile);
}

Ref<Certificate> SystemStores::find(StoreNames names, const CertTest& test) {
  Ref<Certificate> found;
  forEachStore(names, Bundle::Include, [&](const CertRepository& store) {
    found = store.findPreferringValid(test);
    return static_cast<bool>(found);
  });
  return found;
}

CertList SystemStores::withSubject(StoreNames names, const std::string& matchKey) {
  CertList found;
  forEachStore(names, Bundle::Include, [&](const CertRepository& store) {
    appendCerts(found, store.withSubject(matchKey));
    return false;
  });
  return found;
}

std::optional<MsKeyProvInfo> SystemStores::findKeyLocation(const QuorvanX509& cert) {
  std::optional<MsKeyProvInfo> location;
  forEachStore(all, Bundle::Skip, [&](const CertRepository& store) {
    if (const auto stored = store.findSame(cert)) location = stored->getKeyProvInfo();
    return location.has_value();
  });
  return location;
}

void readStoreFile(const std::string& path, CertRepository& into) {
  std::string text;
  if (!platform::readStateFile(path, text)) readStoreEntries(text, into);
}

std::string formatStoreEntry(const Certificate& cert) {
  std::string text;
  if (const auto key = cert.getKeyProvInfo()) {
    text += storeHeaderLine(containerHeader, key->keyContainer);
    if (!key->provider.empty()) text += storeHeaderLine(providerHeader, key->provider);
    text += storeHeaderLine(keySpecHeader, key->keySpec == KeySpec::Signature ? "2" : "1");
    if (key->location == StoreLocation::LocalMachine) text += storeHeaderLine(machineHeader, "yes");
  }
  return text + cert.toPem();
}

bool readStoreEntries(std::string_view text, CertRepository& into) {
  LogNull quiet;
  PemCoder pem{text};
  bool isSound = true;
  while (const auto block = pem.next(quiet)) {
    const auto cert =
        block->label == "CERTIFICATE" ? Certificate::createFromDer(block->decodeBody(), quiet) : nullptr;
    if (!cert) {
      isSound = false;
      continue;
    }
    if (auto location = readKeyLocation(block->preamble)) cert->setKeyProvInfo(std::move(*location));
    into.add(cert);
  }
  return isSound && pem.ok();
}

}  // namespace quorvan
