// The in-memory connection: two byte queues under one lock.
#include "support/memory_transport.h"

#include <algorithm>
#include <cstring>

namespace testsupport {

// Blocks until there is input, the input is closed, or an error is pending. Buffered bytes win
// over an error, so a FailNextRead queued behind unread input fires only after that input is
// drained. The error is reset, so it fails one Read only. Returning 0 after close means end of
// input.
errors::Result<size_t> MemoryTransport::Read(char* buf, size_t n) {
  std::unique_lock lock(mu_);
  in_cv_.wait(lock, [&] { return !input_.empty() || input_closed_ || read_error_; });
  if (!input_.empty()) {
    size_t take = std::min(n, input_.size());
    std::memcpy(buf, input_.data(), take);
    input_.erase(0, take);
    bytes_read_ += take;
    // Wakes WaitForBytesRead, which waits on the running total.
    read_cv_.notify_all();
    return take;
  }
  if (read_error_) {
    std::string message = std::move(*read_error_);
    read_error_.reset();
    return errors::Fail(std::move(message));
  }
  return size_t{0};
}

// Blocks while writes are held and checks the error only afterwards, so a FailWrites made during a
// hold applies on release. Each call is kept whole in writes_, and output_ is where ReadLine
// splits lines.
errors::Status MemoryTransport::Write(std::string_view message) {
  {
    std::unique_lock lock(mu_);
    held_cv_.wait(lock, [&] { return !writes_held_; });
    if (write_error_) return errors::Fail(*write_error_);
    writes_.emplace_back(message);
    output_.append(message);
  }
  out_cv_.notify_all();
  return {};
}

errors::Result<size_t> MemoryTransport::TryWrite(std::string_view bytes) {
  {
    std::lock_guard lock(mu_);
    if (write_error_) return errors::Fail(*write_error_);
    // Held or empty writes take 0 bytes and record nothing, so empty TryWrite calls never appear
    // in Writes().
    if (writes_held_ || bytes.empty()) return size_t{0};
    writes_.emplace_back(bytes);
    output_.append(bytes);
  }
  out_cv_.notify_all();
  return bytes.size();
}

void MemoryTransport::HoldWrites() {
  std::lock_guard lock(mu_);
  writes_held_ = true;
}

void MemoryTransport::ReleaseWrites() {
  {
    std::lock_guard lock(mu_);
    writes_held_ = false;
  }
  held_cv_.notify_all();
}

bool MemoryTransport::SendBytes(std::string_view bytes) {
  {
    std::lock_guard lock(mu_);
    if (input_closed_) return false;
    input_.append(bytes);
  }
  in_cv_.notify_all();
  return true;
}

void MemoryTransport::CloseInput() {
  {
    std::lock_guard lock(mu_);
    input_closed_ = true;
  }
  in_cv_.notify_all();
}

std::optional<std::string> MemoryTransport::ReadLine(std::chrono::milliseconds wait) {
  std::unique_lock lock(mu_);
  // On timeout a partial line stays buffered for the next call.
  if (!out_cv_.wait_for(lock, wait, [&] { return output_.find('\n') != std::string::npos; })) {
    return std::nullopt;
  }
  size_t nl = output_.find('\n');
  std::string line = output_.substr(0, nl);
  output_.erase(0, nl + 1);
  return line;
}

void MemoryTransport::FailWrites(std::string message) {
  std::lock_guard lock(mu_);
  write_error_ = std::move(message);
}

void MemoryTransport::FailNextRead(std::string message) {
  {
    std::lock_guard lock(mu_);
    read_error_ = std::move(message);
  }
  in_cv_.notify_all();
}

std::vector<std::string> MemoryTransport::Writes() const {
  std::lock_guard lock(mu_);
  return writes_;
}

size_t MemoryTransport::BytesRead() const {
  std::lock_guard lock(mu_);
  return bytes_read_;
}

bool MemoryTransport::WaitForBytesRead(size_t n, std::chrono::milliseconds wait) {
  std::unique_lock lock(mu_);
  return read_cv_.wait_for(lock, wait, [&] { return bytes_read_ >= n; });
}

}  // namespace testsupport
