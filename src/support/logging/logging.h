// The daemon's one logger: standard error, each line "YYYY/MM/DD HH:MM:SS message" in local
// time, no levels. Standard output belongs to the JSON-RPC connection, so nothing else may log.
#pragma once

#include <chrono>
#include <string_view>

#include <fmt/format.h>

namespace logging {

// Writes one line (a line feed is added) and returns once it is written, safe from any thread.
void Print(std::string_view message);

// Print for the daemon's own lines, which must never wait for a host that does not read its
// standard error (the read loop logs every unreadable input line): what the log does not take
// at once is written later by a thread of the log's own, in order. Past 1 MiB waiting, lines
// are dropped, and a line saying how many follows once the log takes lines again.
void PrintWithoutWaiting(std::string_view message);

// Waits until every line made so far is written, or until wait has passed; true when none waits.
bool Flush(std::chrono::milliseconds wait);

template <class... Args>
void Printf(fmt::format_string<Args...> f, Args&&... args) {
  Print(fmt::format(f, std::forward<Args>(args)...));
}

// Logs the message and ends the process with exit status 1.
[[noreturn]] void Fatal(std::string_view message);

// Redirects the log to another descriptor (tests); -1 restores standard error.
void SetOutputForTesting(int fd);

}  // namespace logging
