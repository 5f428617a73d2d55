/*
 * Formats pool log entries and appends them to the file that the settings name. `record` puts a
 * label before an entry's text and passes it to `writeLine`, which adds the time and the source
 * and writes the line. The only state is the thread number, so nothing is kept open here between
 * lines.
 */
#include "runtime/tasks/thread_pool_log.h"

#include <chrono>

#include "platform/clock.h"
#include "platform/log_file.h"
#include "runtime/formatter.h"
#include "runtime/settings.h"

namespace quorvan {
namespace {

// Local time, without its zone.
std::string timeStamp() {
  using namespace std::chrono;
  const microseconds utc{platform::unixTimeMicroseconds()};
  // The offset is asked for this very instant, so it follows summer time. The sum is local time,
  // though its type says system time.
  const sys_time<milliseconds> now{floor<milliseconds>(utc) +
                                   seconds{platform::localUtcOffset(floor<seconds>(utc).count())}};
  const year_month_day date{floor<days>(now)};
  const hh_mm_ss time{now - floor<days>(now)};
  return fmtPrintf("%04d-%02d-%02dT%02d:%02d:%02d.%03d", int{date.year()}, unsigned{date.month()},
                   unsigned{date.day()}, time.hours().count(), time.minutes().count(), time.seconds().count(),
                   time.subseconds().count());
}

}  // namespace

void _qvThreadPoolLogFile::writeLine(std::string_view text, std::string_view detail) const {
  // Read anew for each line, so a changed path counts from the next entry on.
  const std::string path = QvSettings::getThreadPoolLogPath();
  if (path.empty()) return;

  const std::string source = m_threadNumber == 0 ? "ThreadPool" : fmtPrintf("Thread %d", m_threadNumber);
  const std::string ending = detail.empty() ? "" : fmtPrintf(" (%s)", detail);
  platform::appendToLogFile(path, fmtPrintf("%s %s: %s%s\r\n", timeStamp(), source, text, ending));
}

// Only `Data` uses `name`; entering and leaving a context writes no line.
void _qvThreadPoolLogFile::record(Kind kind, std::string_view name, std::string_view text) {
  switch (kind) {
    case Kind::Error: return writeLine(fmtPrintf("Error: %s", text));
    case Kind::Info: return writeLine(fmtPrintf("Info: %s", text));
    case Kind::Raw: return writeLine(fmtPrintf("Xml: %s", text));
    case Kind::Data: return writeLine(fmtPrintf("%s: %s", name, text));
    case Kind::Enter:
    case Kind::Leave: return;
  }
}

}  // namespace quorvan
