// What a window model asks of the app: the window set implements it and
// outlives every window model, which holds it without owning it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace norvo::session {
class TerminalHandle;
class TerminalSession;
}  // namespace norvo::session

namespace norvo::connect {
class ConnectModel;
}  // namespace norvo::connect

namespace norvo::desks {

using ConnectModel = connect::ConnectModel;
class WebPages;
class WindowModel;

// The attention model as a window sees it: the user now looks at a pane.
class AttentionTracker {
 public:
  virtual ~AttentionTracker() = default;
  virtual void seen(session::TerminalHandle& handle) = 0;
};

class WindowServices {
 public:
  virtual ~WindowServices() = default;

  // The app's session with the core; none before it is made.
  virtual session::TerminalSession* session() = 0;
  // The window context's connect model and page registry.
  virtual ConnectModel& connect() = 0;
  virtual WebPages& pages() = 0;
  // The attention tracker, when there is one.
  virtual AttentionTracker* attention() = 0;
  // Asks for a layout save; the window set coalesces requests.
  virtual void scheduleSave() = 0;
  // The model of the window with `id`, if it is open.
  virtual WindowModel* model(std::string_view id) = 0;
  // Closing in `window` would end shells that run `programs`: asks the user
  // (unless told not to ask again), and runs `proceed` on a yes.
  virtual void askBeforeEnding(WindowModel& window, std::vector<std::string> programs,
                               std::function<void()> proceed) = 0;
};

}  // namespace norvo::desks
