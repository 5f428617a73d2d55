#pragma once

#include <atomic>
#include <memory>

#include "pki/x509/certificate.h"

namespace quorvan {

class ProgressMonitor;

// The way to a time-stamp authority. HTTP lies on a higher floor, which implements this.
class TimestampTransport {
public:
  struct Login {
    std::string_view username;
    std::string_view password;
  };

  struct Query {
    std::string_view url;
    ByteView request;
    std::optional<Login> login;  // For this request alone: the client's own login is put back afterwards.
  };

  // Makes the transport of a signer that was given none. Set when the module loads.
  using Factory = std::shared_ptr<TimestampTransport> (*)();
  static inline std::atomic<Factory> defaultFactory = nullptr;

  virtual ~TimestampTransport() = default;

  // Posts the request as "application/timestamp-query" and gives the body of the response. A status of 400 or
  // more is a failure. The monitor may be null.
  virtual std::optional<DataBuffer> post(const Query& query, ProgressMonitor* monitor, LogBase& log) = 0;

  // The client's repository, where the authority's certificate is sought if its token does not carry it.
  virtual CertList getCertificates() const = 0;
};

}  // namespace quorvan
