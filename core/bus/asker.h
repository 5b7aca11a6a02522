// The core's side of the SSH layer's questions and progress: an Asker sends
// each question to the app as a Question with an identifier of its own and
// waits for the Answer that Core::onAnswer hands over, or for the end of the
// question's context (then the question is withdrawn). Progress lines go to
// the app as ConnectProgress for the terminal whose connection they concern;
// an Asker without a terminal (background work) sends none.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/sshc/prompter.h"
#include "norvo/core/v1/core.pb.h"

namespace norvo::bus {

class Core;

// The text a failed open shows for a declined question.
inline constexpr const char* kLoginCancelled = "the login was cancelled";

class Asker final : public sshc::Prompter, public sshc::Tracer {
 public:
  // `terminal` 0: background work, no progress lines, questions for no terminal.
  Asker(std::shared_ptr<Core> core, std::uint64_t terminal);

  std::uint64_t terminal() const { return terminal_; }

  // The SSH layer's stages 1..3 become the reaching, host-key and login stages.
  void trace(int stage, const std::string& line) override;
  // A line at `stage` (0: the stage of the line before, reaching at first).
  void progress(int stage, const std::string& line);
  // A line at the shell stage.
  void shell(const std::string& line);
  // "Could not connect: " and the open-failure text, unless the attempt was cancelled.
  void failed(const base::Error& error);

  // Sends one question and waits for its answer; ErrCancelled for a cancel
  // answer; the context's error (and QuestionWithdrawn) when it ends first.
  base::Result<core::v1::Answer> ask(const base::Context& ctx, const std::string& host, core::v1::Question question);

  base::Result<std::string> secret(const base::Context& ctx, const std::string& host,
                                   const sshc::Secret& secret) override;
  base::Result<std::string> signForwarded(const base::Context& ctx, const std::string& host, const std::string& data,
                                          const std::string& purpose) override;
  base::Result<std::string> signWithDeviceKey(const base::Context& ctx, const std::string& host,
                                              const std::string& data) override;
  base::Result<bool> trustHostKey(const base::Context& ctx, const sshc::KeyQuestion& question) override;
  // Sends HostKeyChanged for this asker's terminal; nothing without one.
  void hostKeyChanged(const sshc::HostKeyChanged& changed) override;

 private:
  std::shared_ptr<Core> core_;
  const std::uint64_t terminal_;
  const std::chrono::steady_clock::time_point began_ = std::chrono::steady_clock::now();
  std::mutex mu_;
  int stage_ = 0;      // mu_: the last stage reported
  bool sent_ = false;  // mu_: a line was sent
};

// The open-failure text of an error: "the login was cancelled" for a
// declined question, else the error's text.
std::string openFailureText(const base::Error& error);

}  // namespace norvo::bus
