// The session's remaining requests: keeper push commands, serial ports and
// the hosts of SSH configuration files.
#include "session/terminal_session.h"

namespace norvo::session {

void TerminalSession::pushCommand(const std::optional<cv1::Destination>& destination, const std::string& command,
                                  const std::vector<std::string>& args, const std::string& input,
                                  ReplyTable<cv1::PushCommandDone>::Completion resume) {
  request(pushRequests, std::move(resume), [&](cv1::AppToCore& m, std::uint64_t id) {
    auto* push = m.mutable_push_command();
    push->set_request_id(id);
    if (destination) *push->mutable_destination() = *destination;
    push->set_here(!destination);
    push->set_command(command);
    for (const auto& arg : args) push->add_args(arg);
    push->set_input(input);
  });
}

void TerminalSession::listSerialPorts(const cv1::Destination& destination,
                                      ReplyTable<cv1::SerialPorts>::Completion completion) {
  request(serialPortRequests, std::move(completion), [&](cv1::AppToCore& m, std::uint64_t id) {
    m.mutable_list_serial_ports()->set_request_id(id);
    *m.mutable_list_serial_ports()->mutable_destination() = destination;
  });
}

void TerminalSession::readSSHConfig(const std::string& path, ReplyTable<cv1::Hosts>::Completion completion) {
  request(configReads, std::move(completion), [&](cv1::AppToCore& m, std::uint64_t id) {
    m.mutable_list_hosts()->set_path(path);
    m.mutable_list_hosts()->set_request_id(id);
  });
}

void TerminalSession::rereadSSHConfig() {
  cv1::AppToCore m;
  m.mutable_list_hosts();
  send(m);
}

}  // namespace norvo::session
