// Tests only: the real `tovrel-keeper push` run on this computer, as a
// host's keeper runs it (the push folder comes from TOVREL_PUSH_DIR).
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/error.h"

extern char** environ;

namespace norvo::push::testing {

inline const std::string kKeeperPushProgram = NORVO_BINARY_DIR "/engine/cmd/tovrel-keeper/tovrel-keeper";

// `tovrel-keeper push <args>` with `input`: what it printed, or its trimmed error.
inline base::Result<std::string> keeperPush(const std::vector<std::string>& args, const std::string& input) {
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
    return base::fail("pipes");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<std::string> all{kKeeperPushProgram, "push"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, kKeeperPushProgram.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  for (int fd : {in[0], out[1], err[1]}) ::close(fd);
  if (spawned == 0) (void)!::write(in[1], input.data(), input.size());  // requests are far below a pipe's size
  ::close(in[1]);
  const auto drain = [](int fd) {
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
  };
  const std::string printed = drain(out[0]);
  std::string said = drain(err[0]);
  if (spawned != 0) return base::fail("the keeper did not start");
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return printed;
  while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
  return base::fail(said);
}

}  // namespace norvo::push::testing
