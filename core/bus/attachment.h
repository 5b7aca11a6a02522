// What an open handler hands to Core::attach once its link to a shell is
// open: the link itself, what it reported, and what the terminal should
// start with.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/term/trigger.h"
#include "engine/termhost/link.h"

namespace norvo::sshc {
class Client;
}

namespace norvo::bus {

struct Remote;

// Facts about the host a shell runs on; all empty on this device.
struct HostFacts {
  std::string name;
  std::string system;
  std::string home;
  std::string platform;
  std::string os;
  std::string machine;
  std::string user;
};

struct Attachment {
  std::unique_ptr<termhost::Link> link;
  termhost::LinkInfo info;
  std::string keeperID;  // the keeper that holds the shell; empty when none does
  std::string hostBoot;  // empty on this device
  std::vector<term::Trigger> triggers;
  std::string restorationID;
  HostFacts host;
  bool watch = false;  // watch a shell another client holds
  std::shared_ptr<Remote> remote;          // a kept terminal on a host
  std::shared_ptr<sshc::Client> client;    // the SSH connection of a kept terminal
};

}  // namespace norvo::bus
