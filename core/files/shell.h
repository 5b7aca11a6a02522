// How a host runs commands: `sh -c` texts on this computer (device_shell.h)
// or as the command of an SSH session (ssh_shell.h).
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "core/files/io.h"

namespace norvo::files {

// A started command.
class Running {
 public:
  virtual ~Running() = default;
  // Ends the command now; safe from any thread, also once it has ended.
  virtual void stop() = 0;
  // Waits for the end, and for the output and error writers to have been
  // given everything; an error unless the command exited with status 0.
  [[nodiscard]] virtual base::Status wait() = 0;
};

struct Started {
  std::unique_ptr<Running> running;
  // With a pipe wanted: the command's input; closing it ends the input.
  std::unique_ptr<InputPipe> input;
};

class Shell {
 public:
  virtual ~Shell() = default;
  // Starts `command`. Its input is a pipe when `pipe` is set, else `input`
  // (none: empty). `input`, `output` and `error` must outlive wait(), and
  // are used by the shell's own threads meanwhile.
  [[nodiscard]] virtual base::Result<Started> start(const std::string& command, Reader* input, Writer& output,
                                                    Writer& error, bool pipe) = 0;
};

}  // namespace norvo::files
