#include "desks/desk_sharing.h"

#include <algorithm>
#include <chrono>
#include <set>

#include "desks/layout_capture.h"

namespace norvo::desks {

double DeskSharing::wallClock() {
  using namespace std::chrono;
  return static_cast<double>(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) / 1000.0;
}

DeskSharing::DeskSharing(std::function<session::TerminalSession*()> session, Clock now)
    : session_(std::move(session)), now_(std::move(now)) {}

std::optional<layout::SharedArrangement> DeskSharing::arrangementOf(const WindowTab& desk) const {
  session::TerminalSession* session = session_();
  if (session == nullptr) return std::nullopt;
  auto saved = savedTabOfDesk(desk);
  if (!saved) return std::nullopt;
  return layout::SharedArrangement::make(*saved, desk.id().text(), session->deviceName().name());
}

void DeskSharing::publish(const std::vector<const WindowModel*>& windows) {
  session::TerminalSession* session = session_();
  if (session == nullptr) return;
  const double now = now_();
  const std::string device = session->deviceID();
  std::set<std::string> published;
  for (const WindowModel* window : windows) {
    for (const auto& desk : window->tabs()) {
      auto arrangement = arrangementOf(*desk);
      if (!arrangement) continue;
      published.insert(arrangement->id);
      const layout::SharedArrangement stamped = clock_.stamp(std::move(*arrangement), now);
      const std::string text = stamped.json();
      const std::vector<std::string> keepers = stamped.keepers();
      for (const auto& [id, handle] : desk->handles()) {
        if (!handle || !handle->startedHere(device) || handle->heldElsewhere()) continue;
        if (std::find(keepers.begin(), keepers.end(), handle->keeperID()) == keepers.end()) continue;
        cv1::AppToCore message;
        message.mutable_set_arrangement()->set_terminal_id(handle->id());
        message.mutable_set_arrangement()->set_arrangement(text);
        session->send(message);
      }
    }
  }
  clock_.keepOnly(published);
}

std::vector<layout::SharedArrangement> DeskSharing::arrangedDesks(const std::vector<const WindowModel*>& windows) const {
  std::vector<layout::SharedArrangement> out;
  for (const WindowModel* window : windows)
    for (const auto& desk : window->tabs())
      if (auto arrangement = arrangementOf(*desk)) out.push_back(std::move(*arrangement));
  return out;
}

void DeskSharing::openDesk(const layout::ArrangedDesk& arranged,
                           const std::map<std::string, session::RunningShell>& shells,
                           const std::optional<layout::DeskRoom>& room, WindowModel& window) {
  std::map<std::string, std::shared_ptr<session::TerminalHandle>> opened;
  for (const std::string& member : arranged.members) {
    auto it = shells.find(member);
    if (it == shells.end() || opened.contains(member)) continue;
    const session::RunningShell& shell = it->second;
    if (shell.handle || !shell.kept || std::holds_alternative<session::RunningShell::Ended>(shell.state)) continue;
    std::shared_ptr<session::TerminalHandle> handle;
    if (shell.destination) {
      cv1::Destination destination = *shell.destination;
      destination.set_keeper(true);
      handle = window.openHostShell(destination, *shell.kept, shell.hostBoot, false);
    } else {
      handle = window.openLocalShell(*shell.kept, false);
    }
    if (handle) opened.emplace(member, std::move(handle));
  }
  if (opened.empty()) return;
  auto desk = rebuildDesk(
      arranged.arrangement.tab,
      [&](const layout::SavedPane& pane) {
        auto it = opened.find(pane.keeper);
        return it == opened.end() ? nullptr : it->second;
      },
      room);
  if (desk) window.addDesk(std::move(desk), true);
}

}  // namespace norvo::desks
