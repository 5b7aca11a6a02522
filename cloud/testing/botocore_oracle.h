// Tests only: botocore's SigV4Auth as a running helper process, asked for the
// Authorization header of one request at a time (cloud/testing/botocore_sign.py).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

namespace norvo::cloud::testing {

class BotocoreOracle {
 public:
  explicit BotocoreOracle(const std::string& script) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::execlp("python3", "python3", script.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
  }
  ~BotocoreOracle() {
    if (to_ != nullptr) std::fclose(to_);  // the helper ends at the end of its input
    if (from_ != nullptr) std::fclose(from_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  BotocoreOracle(const BotocoreOracle&) = delete;
  BotocoreOracle& operator=(const BotocoreOracle&) = delete;

  // The Authorization header botocore computes, or empty when it cannot.
  std::string authorization(const nlohmann::json& request) {
    std::lock_guard lock(mu_);
    if (to_ == nullptr || from_ == nullptr) return "";
    const std::string line = request.dump() + "\n";
    std::fwrite(line.data(), 1, line.size(), to_);
    std::fflush(to_);
    char buffer[1024];
    if (std::fgets(buffer, sizeof buffer, from_) == nullptr) return "";
    std::string answer(buffer);
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
    return answer;
  }

 private:
  std::mutex mu_;
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

}  // namespace norvo::cloud::testing
