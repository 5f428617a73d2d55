#include "net/socket/dns_cache.h"

#include <mutex>
#include <unordered_map>

#include "platform/clock.h"
#include "runtime/settings.h"

namespace quorvan {
namespace {

constexpr size_t insertionsPerGeneration = 800;

struct DnsCacheRecord {
  platform::IpAddress address;
  uint64_t insertedMs;
};

using Generation = std::unordered_map<std::string, DnsCacheRecord>;

struct Contents {
  unsigned clearCount = 0;
  size_t insertions = 0;
  Generation current;
  Generation previous;
};

std::mutex mutex;

// For the holder of the mutex. Never destroyed, because a task may still resolve while the process exits.
Contents& contents() {
  static Contents& instance = *new Contents;
  if (const unsigned clearCount = QvSettings::dnsCacheGeneration; clearCount != instance.clearCount) {
    instance = {clearCount};
  }
  return instance;
}

bool hasExpired(const DnsCacheRecord& record) {
  const auto timeToLive = static_cast<uint32_t>(QvSettings::dnsTimeToLive.load());
  return timeToLive != 0 && platform::monotonicMs() - record.insertedMs > timeToLive;
}

}  // namespace

void DnsCache::dnsCacheInsert(const std::string& hostname, const platform::IpAddress& address) {
  if (!QvSettings::enableDnsCaching) return;

  const std::lock_guard lock{mutex};
  Contents& cache = contents();
  if (cache.insertions == insertionsPerGeneration) {
    cache.previous = std::move(cache.current);
    cache.current.clear();
    cache.insertions = 0;
  }
  cache.current[hostname] = {address, platform::monotonicMs()};
  ++cache.insertions;
}

std::optional<platform::IpAddress> DnsCache::dnsCacheLookup(const std::string& hostname) {
  if (!QvSettings::enableDnsCaching) return std::nullopt;

  const std::lock_guard lock{mutex};
  Contents& cache = contents();
  for (Generation* generation : {&cache.current, &cache.previous}) {
    const auto found = generation->find(hostname);
    if (found == generation->end()) continue;
    if (!hasExpired(found->second)) return found->second.address;

    generation->erase(found);
  }
  return std::nullopt;
}

void DnsCache::dnsCacheClear() {
  ++QvSettings::dnsCacheGeneration;
}

}  // namespace quorvan
