// The pieces of a keeper's View that do not need the keeper: who counts as
// looking at the shell, and the name of the program in front.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <sys/types.h>
#include <vector>

#include "engine/keeper/records.h"

namespace norvo::keeper {

// A connected client as `looking` sees it.
struct Looker {
  Who who;
  bool holder = false;
  std::chrono::system_clock::time_point leaseUntil;  // the zero time: no lease
};

// Whether a client in front is one of `owners`. Only clients whose lease
// runs past `now` count; a client's identity is its own client_id, and a
// holder that gave none takes `metaClientId`. With no owners any counting
// client is enough.
bool lookingAt(std::span<const Looker> clients, const std::string& metaClientId,
               const std::vector<std::string>& owners, std::chrono::system_clock::time_point now);

// The name of the program in front of the shell `program` (reported folder
// `directory`), read afresh: the last path element of the first word of its
// program text; empty when it cannot be read.
std::string frontProgramName(pid_t program, const std::string& directory);

}  // namespace norvo::keeper
