// The daemon's one logger: standard error, each line "YYYY/MM/DD HH:MM:SS message" in local
// time, no levels. Standard output belongs to the JSON-RPC connection, so nothing else may log.
#pragma once

#include <string_view>

#include <fmt/format.h>

namespace logging {

// Writes one line (a line feed is added) in a single write, safe from any thread.
void Print(std::string_view message);

template <class... Args>
void Printf(fmt::format_string<Args...> f, Args&&... args) {
  Print(fmt::format(f, std::forward<Args>(args)...));
}

// Logs the message and ends the process with exit status 1.
[[noreturn]] void Fatal(std::string_view message);

// Redirects the log to another descriptor (tests); -1 restores standard error.
void SetOutputForTesting(int fd);

}  // namespace logging
