// DeskSharing: desks continued on the user's other devices. After every
// layout save each desk of two or more kept shells is described as a shared
// arrangement and its JSON text handed to the core for the desk's shells,
// which stores it with them in their keepers; another device finds it in
// its listing of kept shells and opens the desk there with the same splits,
// tabs and names, fitted to its window.
//
// Only shells this device started and this app holds are given the text: a
// device never writes into a keeper another device started, and a watcher
// does not speak for the holder. Made once by the window set and kept as
// long as it. Main thread only.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "desks/window_model.h"
#include "layout/desk_fit.h"
#include "layout/shared_desks.h"
#include "session/running_shells.h"

namespace norvo::desks {

class DeskSharing {
 public:
  // Milliseconds since 1970.
  using Clock = std::function<double()>;
  static double wallClock();

  // `session` gives the app's session (none before it exists).
  explicit DeskSharing(std::function<session::TerminalSession*()> session, Clock now = wallClock);

  // Sends each desk's arrangement to its qualifying shells. Unchanged desks
  // keep their time; desks not seen in this pass are forgotten.
  void publish(const std::vector<const WindowModel*>& windows);
  // This device's desks as arrangements, unstamped; nothing is sent.
  std::vector<layout::SharedArrangement> arrangedDesks(const std::vector<const WindowModel*>& windows) const;
  // Joins the arranged desk's members that run and are not open here, and
  // makes a selected desk of them in `window`, fitted into `room`.
  void openDesk(const layout::ArrangedDesk& desk, const std::map<std::string, session::RunningShell>& shells,
                const std::optional<layout::DeskRoom>& room, WindowModel& window);

 private:
  std::optional<layout::SharedArrangement> arrangementOf(const WindowTab& desk) const;

  std::function<session::TerminalSession*()> session_;
  Clock now_;
  layout::ArrangementClock clock_;
};

}  // namespace norvo::desks
