#include "runtime/log/logger.h"
#include "support/test_support.h"

#include <regex>

namespace quorvan {
namespace {

// One call: the method's context, with something logged in it or not.
struct Call {
  std::string_view method;
  _qvErrorLog::Preamble preamble;
  std::string_view logged;
  bool verbose = false;
};

// A method's frame ends its context with `leaveMethod`; other callers with `leaveContext`. A call that
// logs into a nested context of its own opens the one that it took over before it.
void make(_qvLogger& log, const Call& call, bool asFrame) {
  log.setVerbose(call.verbose);
  log.enterMethod(call.method, call.preamble);
  if (call.logged == "nested") {
    log.enterContext("inner");
    log.logData("tag", "value");
    log.leaveContext();
  } else if (!call.logged.empty()) {
    log.logInfo(call.logged);
  }
  if (asFrame) {
    log.leaveMethod();
  } else {
    log.leaveContext();
  }
}

// A context's time shows once it took a millisecond, which a slow machine may take for any call; the
// comparisons below are of what was logged, so they read the logs without it.
std::string untimed(const std::string& log) {
  static const std::regex time{R"(\(\d+ms\)| ms="\d+")"};
  return std::regex_replace(log, time, "");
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
      {{"GetCell", VersionOnly, ""}, {"GetCell", VersionOnly, "nested"}, {"GetCell", VersionOnly, ""}},
  };
  for (const bool asFrame : {false, true}) {
    for (const auto& calls : sequences) {
      _qvLogger repeated;
      _qvLogger fresh;
      for (const Call& call : calls) {
        make(repeated, call, asFrame);
        fresh.clearLog();
        make(fresh, call, asFrame);
        EXPECT_EQ(untimed(repeated.getErrorText()), untimed(fresh.getErrorText()))
            << call.method << " " << call.logged;
        EXPECT_EQ(untimed(repeated.getErrorXml()), untimed(fresh.getErrorXml()))
            << call.method << " " << call.logged;
      }
      // What is logged after the last call comes after its context, as it does in a fresh log.
      repeated.logError("After.");
      fresh.logError("After.");
      EXPECT_EQ(untimed(repeated.getErrorText()), untimed(fresh.getErrorText())) << calls[2].method;
    }
  }
}

// A context full of entries drops what comes after, but not the error that ends the call, nor one logged in a
// context entered after it filled.
TEST(Logger, AFullContextKeepsTheErrorThatEndsTheCall) {
  for (const bool nested : {false, true}) {
    _qvLogger log;
    log.enterMethod("CopyMail", _qvErrorLog::Preamble::VersionOnly);
    for (int i = 0; i < 10'050; ++i) log.logData("msgNum", std::to_string(i));
    if (nested) log.enterContext("fetchSingleFull");
    log.logInfo("Dropped.");
    log.logError("The server closed the connection.");
    if (nested) log.leaveContext();
    log.leaveMethod();
    const std::string text = log.getErrorText();
    EXPECT_NE(text.find("The server closed the connection."), std::string::npos) << nested;
    EXPECT_EQ(text.find("Dropped."), std::string::npos) << nested;
    EXPECT_EQ(text.find("msgNum: 10049"), std::string::npos) << nested;
  }
}

}  // namespace
}  // namespace quorvan
