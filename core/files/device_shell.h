// Commands on this computer: `/bin/sh -c <text>` in a process group of its
// own, with the default action for every signal and an empty signal mask,
// stopped by SIGKILL to the whole group.
#pragma once

#include "core/files/shell.h"

namespace norvo::files {

class DeviceShell final : public Shell {
 public:
  base::Result<Started> start(const std::string& command, Reader* input, Writer& output, Writer& error,
                              bool pipe) override;
};

}  // namespace norvo::files
