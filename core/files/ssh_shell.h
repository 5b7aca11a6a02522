// Commands on an SSH host: each in a session of its own on the pooled
// connection. The command text never meets the user's login shell (which
// may be fish or tcsh, whose quoting differs from sh's): the session runs
// the fixed bootstrap of sshc/remote.h, which hands the text to /bin/sh
// byte for byte, and the command's input follows it. A login shell's
// start-up files still run first and may print: the command prints marker
// lines around its own output, and only what lies between them is read.
#pragma once

#include <memory>

#include "core/files/shell.h"
#include "core/sshc/client.h"

namespace norvo::files {

class SshShell final : public Shell {
 public:
  explicit SshShell(std::shared_ptr<sshc::Client> conn) : conn_(std::move(conn)) {}
  base::Result<Started> start(const std::string& command, Reader* input, Writer& output, Writer& error,
                              bool pipe) override;

 private:
  std::shared_ptr<sshc::Client> conn_;
};

}  // namespace norvo::files
