#pragma once
// QbxStart's log: "QbxStart.log" in the service's state folder (else beside the program),
// the previous run's kept as "QbxStart.bak". Each line also goes to standard error and to the debugger output.
#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

namespace qbx::startsvc {

constexpr char kLogFileName[] = "QbxStart.log";
constexpr char kBackupFileName[] = "QbxStart.bak";
constexpr char kLogMutexName[] = "QBXSTART_MUTEX_LOG";
constexpr std::size_t kMaxLogLine = 4096;  // stamp, message and CR LF together

enum class Disposition {
  CreateAlways,  // start empty
  OpenAlways,    // keep what is there and append
};

// The log's path in the given program folder.
std::string log_path_in(const std::string& folder);
// The log's path in the state folder (systemd's STATE_DIRECTORY), else beside the program.
std::string program_log_path();

// Opens the log (the previous one becomes the backup); 0, or -1 when logging stays off.
int dbglog_init(const std::string& path, Disposition disposition);
// One line: "YY:MM:DD:hh:mm:ss " in UTC, the message as given, CR LF.
void LogMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
void dbglog_close();

// The line for a message at the given UTC time, cut to kMaxLogLine bytes in all.
std::string format_log_line(const std::tm& utc, std::string_view message);

}  // namespace qbx::startsvc
