#include "auth/sspi.h"

#include "auth/security_package.h"
#include "core/log_base.h"
#include "core/url_object.h"

namespace quorvan {
namespace {

// No mechanism in use needs more than four.
constexpr int kMaxRounds = 10;

}  // namespace

QuorvanSSPI::QuorvanSSPI() = default;
QuorvanSSPI::~QuorvanSSPI() = default;

std::optional<DataBuffer> QuorvanSSPI::sspiBegin(std::string_view packageName, std::string_view target,
                                                 const Credentials& credentials, LogBase& log) {
  const LogContextExitor context{log, "sspiBegin"};
  m_rounds = 0;
  m_package = SecurityPackage::open(packageName, target, credentials, log);
  if (!m_package || log.isVerbose()) {
    log.logData("sspi_domain", credentials.domain);
    log.logData("sspi_username", withLoginPasswordMasked(credentials.userName));
  }
  if (!m_package) return log.fail("QuorvanSSPI.sspiBegin: cannot acquire alternate credentials");

  std::optional<SspiStep> step = prepareOutboundPackage({}, log);
  if (!step) return std::nullopt;
  return std::move(step->token);
}

std::optional<SspiStep> QuorvanSSPI::sspiNext(ByteView serverToken, LogBase& log) {
  const LogContextExitor context{log, "sspiNext"};
  if (!m_package) return log.fail("No SSPI package is selected.");
  return prepareOutboundPackage(serverToken, log);
}

bool QuorvanSSPI::authenticate(std::string_view packageName, std::string_view target,
                               const Credentials& credentials, PackageExchange3& exchange, LogBase& log) {
  std::optional<DataBuffer> token = sspiBegin(packageName, target, credentials, log);
  if (!token) return log.fail("QuorvanSSPI.authenticate: failed to prepare 1st outbound package");

  while (const std::optional<DataBuffer> serverToken = exchange.exchangePackage(*token, log)) {
    std::optional<SspiStep> step = sspiNext(*serverToken, log);
    if (!step) return log.fail("QuorvanSSPI.authenticate: failed to prepare next package");
    if (step->finished) return exchange.sendFinal(step->token, log);
    token = std::move(step->token);
  }
  return log.fail("QuorvanSSPI.authenticate: exchange failed");
}

std::optional<SspiStep> QuorvanSSPI::prepareOutboundPackage(ByteView serverToken, LogBase& log) {
  const LogContextExitor context{log, "prepareOutboundPackage"};
  std::optional<SspiStep> step;
  if (++m_rounds <= kMaxRounds) {
    step = m_package->step(serverToken, log);
  } else {
    log.logError("The server keeps the exchange going for too many rounds.");
  }

  if (!step || step->finished) m_package.reset();
  if (!step) return log.fail("Finished and NOT authenticated");

  log.logInfo(step->finished ? "SSPI finished." : "SSPI not finished yet...");
  return step;
}

}  // namespace quorvan
