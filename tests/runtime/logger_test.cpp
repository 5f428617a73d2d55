#include "runtime/log/logger.h"
#include "support/test_support.h"

namespace quorvan {
namespace {

// One call: the method's context, with something logged in it or not.
struct Call {
  std::string_view method;
  _qvErrorLog::Preamble preamble;
  std::string_view logged;
  bool verbose = false;
};

void make(_qvLogger& log, const Call& call) {
  log.setVerbose(call.verbose);
  log.enterMethod(call.method, call.preamble);
  if (!call.logged.empty()) log.logInfo(call.logged);
  log.leaveContext();
}

// A call that finds the log of one before it, which logged nothing but its preamble, takes it over; what
// it leaves must be what it would have left in a fresh log.
TEST(Logger, ACallMadeAgainLogsWhatItsFirstWould) {
  using enum _qvErrorLog::Preamble;
  const Call sequences[][3] = {
      {{"GetCell", VersionOnly, ""}, {"GetCell", VersionOnly, ""}, {"GetCell", VersionOnly, ""}},
      {{"GetNumCols", VersionOnly, ""}, {"GetCell", VersionOnly, ""}, {"GetNumCols", VersionOnly, ""}},
      {{"GetCell", VersionOnly, ""}, {"GetCell", VersionOnly, "Failed."}, {"GetCell", VersionOnly, ""}},
      {{"GetCell", VersionOnly, ""}, {"GetCell", VersionOnly, ""}, {"GetCell", VersionOnly, "Failed."}},
      {{"GetCell", VersionOnly, ""}, {"LoadFile", Full, ""}, {"GetCell", VersionOnly, ""}},
      {{"LoadFile", Full, ""}, {"LoadFile", Full, ""}, {"SaveFile", Full, ""}},
      {{"GetCell", VersionOnly, ""}, {"GetCell", VersionOnly, "", true}, {"GetCell", VersionOnly, ""}},
      {{"A", VersionOnly, ""},
       {"A much longer name than the first", VersionOnly, ""},
       {"B", VersionOnly, ""}},
  };
  for (const auto& calls : sequences) {
    _qvLogger repeated;
    for (const Call& call : calls) {
      make(repeated, call);
      _qvLogger fresh;
      make(fresh, call);
      EXPECT_EQ(repeated.getErrorText(), fresh.getErrorText()) << call.method;
      EXPECT_EQ(repeated.getErrorXml(), fresh.getErrorXml()) << call.method;
    }
  }
}

}  // namespace
}  // namespace quorvan
