// Lines go out in the order they were made, one thread writing at a time. A line that finds the
// log idle is written at once; the daemon's own lines (PrintWithoutWaiting) are written without
// blocking, through a non-blocking opening of the log's pipe, and whatever the pipe does not take
// waits in memory for the log thread, which writes it with blocking writes. Every line made
// meanwhile goes behind it, so the bytes are those of plain writes whenever the log is read.
#include "support/logging/logging.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "support/fsys/fsys.h"

namespace logging {
namespace {

// Lines waiting for the log thread past this many bytes are dropped (and counted) rather than
// kept: the log is not being read.
constexpr size_t kMaxWaitingBytes = 1 << 20;

void WriteAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report a failing log
    }
    s.remove_prefix(static_cast<size_t>(n));
  }
}

std::string Line(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  size_t n = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line;
  line.reserve(n + message.size() + 1);
  line.append(stamp, n);
  line.append(message);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  return line;
}

std::string DroppedNote(size_t dropped) {
  return Line(std::to_string(dropped) + " log lines dropped: standard error was not being read");
}

// Room kept for the note of a drop when lines are taken again after it.
constexpr size_t kDroppedNoteRoom = 128;

class Log {
 public:
  // Writes line and returns once it is written (or its write failed).
  void Write(std::string line) {
    std::unique_lock lock(mu_);
    queued_ += line.size();
    const uint64_t end = queued_;
    if (writing_) {
      MarkGapLocked();
      waiting_.append(line);
      done_cv_.wait(lock, [&] { return written_ >= end; });
      return;
    }
    writing_ = true;
    const int fd = fd_;
    lock.unlock();
    WriteAll(fd, line);
    lock.lock();
    written_ += line.size();
    DrainLocked(lock);
  }

  // Writes what the log takes of line without blocking; the rest waits for the log thread.
  void Post(std::string line) {
    std::unique_lock lock(mu_);
    if (writing_) {
      if (waiting_.size() + line.size() + (dropped_ > 0 ? kDroppedNoteRoom : 0) > kMaxWaitingBytes) {
        ++dropped_;
        return;
      }
      MarkGapLocked();
      queued_ += line.size();
      waiting_.append(line);
      return;
    }
    queued_ += line.size();
    writing_ = true;
    const int fd = NonBlockingFdLocked();
    const int blocking_fd = fd_;
    lock.unlock();
    size_t taken = 0;
    if (fd < 0) {
      // Not a pipe: a file or a terminal, which take a line without keeping us waiting.
      WriteAll(blocking_fd, line);
      taken = line.size();
    } else {
      while (taken < line.size()) {
        ssize_t n = ::write(fd, line.data() + taken, line.size() - taken);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n < 0) {
          taken = line.size();  // lost, as a failed blocking write loses it
          break;
        }
        taken += static_cast<size_t>(n);
      }
    }
    lock.lock();
    written_ += taken;
    if (taken < line.size()) waiting_.insert(0, line, taken);
    if (waiting_.empty()) {
      writing_ = false;
      done_cv_.notify_all();
      return;
    }
    HandToThreadLocked(lock);
  }

  bool Flush(std::chrono::milliseconds wait) {
    std::unique_lock lock(mu_);
    return done_cv_.wait_for(lock, wait, [&] { return !writing_; });
  }

  void SetFd(int fd) {
    std::lock_guard lock(mu_);
    fd_ = fd;
    if (nonblocking_fd_ >= 0) ::close(nonblocking_fd_);
    nonblocking_fd_ = -1;
    nonblocking_checked_ = false;
  }

 private:
  // The log's pipe opened a second time, non-blocking, or -1 when it is no pipe (or cannot be
  // opened again).
  int NonBlockingFdLocked() {
    if (nonblocking_checked_) return nonblocking_fd_;
    nonblocking_checked_ = true;
    nonblocking_fd_ = fsys::ReopenPipeNonBlocking(fd_);
    return nonblocking_fd_;
  }

  // Entered as the writer, with the lock held: writes what waits, then gives up the role.
  void DrainLocked(std::unique_lock<std::mutex>& lock) {
    for (;;) {
      if (!waiting_.empty()) {
        std::string batch;
        batch.swap(waiting_);
        const int fd = fd_;
        lock.unlock();
        WriteAll(fd, batch);
        lock.lock();
        written_ += batch.size();
        done_cv_.notify_all();
        continue;
      }
      if (dropped_ > 0) {
        std::string note = DroppedNote(dropped_);
        dropped_ = 0;
        const int fd = fd_;
        lock.unlock();
        WriteAll(fd, note);
        lock.lock();
        continue;
      }
      break;
    }
    writing_ = false;
    done_cv_.notify_all();
  }

  // Lines were dropped and a line is taken again: the note of the drop goes first, so that it
  // stands where the lines are missing.
  void MarkGapLocked() {
    if (dropped_ == 0) return;
    std::string note = DroppedNote(dropped_);
    dropped_ = 0;
    queued_ += note.size();
    waiting_.append(note);
  }

  // The writer's role, with the lines that wait, goes to the log thread.
  void HandToThreadLocked(std::unique_lock<std::mutex>& lock) {
    if (!thread_started_) {
      try {
        std::thread([this] { ThreadLoop(); }).detach();  // lives as long as the process
        thread_started_ = true;
      } catch (const std::system_error&) {
        DrainLocked(lock);  // no thread to be had: this once, the caller waits
        return;
      }
    }
    drain_wanted_ = true;
    thread_cv_.notify_one();
  }

  void ThreadLoop() {
    std::unique_lock lock(mu_);
    for (;;) {
      thread_cv_.wait(lock, [&] { return drain_wanted_; });
      drain_wanted_ = false;
      DrainLocked(lock);
    }
  }

  std::mutex mu_;
  std::condition_variable done_cv_;    // signalled as lines are written and the writer's role is given up
  std::condition_variable thread_cv_;  // signalled when drain_wanted_ is set
  int fd_ = 2;
  int nonblocking_fd_ = -1;
  bool nonblocking_checked_ = false;
  std::string waiting_;   // whole lines (the first possibly begun) that the writer writes next
  uint64_t queued_ = 0;   // bytes ever accepted
  uint64_t written_ = 0;  // bytes ever handed to write
  size_t dropped_ = 0;    // lines dropped since the last note of it
  bool writing_ = false;  // a thread is the writer; only it writes
  bool drain_wanted_ = false;
  bool thread_started_ = false;
};

Log& TheLog() {
  // Never destroyed: the log thread and threads still running at exit may use it.
  static Log* const log = new Log();
  return *log;
}

}  // namespace

void Print(std::string_view message) { TheLog().Write(Line(message)); }

void PrintWithoutWaiting(std::string_view message) { TheLog().Post(Line(message)); }

bool Flush(std::chrono::milliseconds wait) { return TheLog().Flush(wait); }

void Fatal(std::string_view message) {
  Print(message);
  std::_Exit(1);
}

void SetOutputForTesting(int fd) { TheLog().SetFd(fd < 0 ? 2 : fd); }

}  // namespace logging
