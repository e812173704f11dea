// Child processes: start one program, wait for it, and hand back its exit status with what it
// wrote. The daemon's standard input and output are its JSON-RPC connection, so a child must
// never see them: it reads /dev/null, writes into two pipes of ours, and inherits no other
// descriptor of the daemon (every descriptor of ours is close-on-exec, and the child closes
// everything from 3 up before it runs the program). Both pipes are drained together with poll,
// so a child that fills one while we wait on the other cannot deadlock us.
//
// No child outlives the daemon: the kernel kills it when the daemon dies, however that happens,
// and a child still running when the daemon's stop token is triggered is killed at once.
//
// Thread-safe: each Run owns its pipes and buffers; several may run at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/errors/errors.h"
#include "support/stop/stop.h"

namespace proc {

// How a child ended: a normal exit with a status, or a signal.
struct ExitStatus {
  bool exited = true;  // false: ended by a signal
  int code = 0;        // exit status when exited
  int signal = 0;      // signal number when not exited

  bool Success() const { return exited && code == 0; }
  bool ExitedWith(int c) const { return exited && code == c; }
  // "exit status 2" or "signal: killed" (the signal's description, lower-cased).
  std::string String() const;
  bool operator==(const ExitStatus&) const = default;
};

// Receives output as it arrives; chunks split lines anywhere. A sink that throws ends Run by that
// exception, once the child has been killed and reaped.
using Sink = std::function<void(std::string_view chunk)>;

struct Command {
  // The program: a path with a '/' is used as it is; a bare name is looked up by LookPath.
  std::string Path;
  // Arguments after the program name (argv[0] is Path).
  std::vector<std::string> Args;
  // When set, standard output (standard error) goes to the sink instead of being collected.
  Sink Stdout;
  Sink Stderr;
  // The child is killed when this is triggered, and none is started once it has been. Null:
  // nothing stops the wait but the child's own end.
  const stop::Token* Stop = &stop::Daemon();
};

struct Completed {
  ExitStatus Status;
  std::string Stdout;  // empty when Command::Stdout was set
  std::string Stderr;  // empty when Command::Stderr was set
};

// Starts the program with the daemon's working directory and environment, waits until it has
// ended and its output is drained. An error means it could not be started (not found, not
// executable, out of resources), or that the stop token ended it (stop::Stopped(), whatever it
// had written by then already handed to the sinks); how it ended otherwise is in
// Completed::Status, never an error.
//
// The child is bound to the calling thread: the kernel's "kill me when my parent dies" follows
// the thread that started it, which Run keeps busy until the child has ended.
errors::Result<Completed> Run(const Command& cmd);

// Waits until every child started by Run has ended and been reaped, or until wait has passed;
// true when none is left.
bool WaitForChildren(std::chrono::milliseconds wait);

// The program a bare name stands for: the first executable regular file named so in an
// absolute entry of PATH. Relative and empty entries are passed over, so a program in the
// daemon's working directory is never chosen by accident. A name with a '/' is returned as it is.
errors::Result<std::string> LookPath(std::string_view name);

}  // namespace proc
