// MacWindows: every window of the app. It makes windows, finds the window an
// action is meant for, remembers which window was last in front (Qt cannot
// tell the stacking order, so the set keeps its own order of activation),
// forgets windows that close, answers what the user can see, and keeps the
// window layout: a save 0.3 s after the last change, and the restore when
// the core is ready. It is the window models' WindowServices.
#pragma once

#include <QString>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "attention/attention.h"
#include "desks/desk_sharing.h"
#include "desks/window_parts.h"
#include "desks/web_page.h"
#include "desks/window_services.h"
#include "layout/layout_store.h"
#include "platform/main_queue.h"
#include "session/terminal_session.h"

namespace norvo::app_windows {

namespace cv1 = ::norvo::core::v1;
namespace tv1 = ::terminal::v1;

class MacContext;
class MacWindowController;

class MacWindows : public desks::WindowServices {
 public:
  static constexpr std::chrono::milliseconds kSaveDelay{300};
  // Between the windows a restore rebuilds after the front one.
  static constexpr std::chrono::milliseconds kRebuildPause{1};

  // The answers to the question after a restart.
  enum class ReopenAnswer { kReopen, kDontReopen, kNotNow };

  struct Options {
    std::string layoutPath;
    std::shared_ptr<platform::MainQueue> queue = platform::mainQueue();
    // This computer's boot identifier; empty when it cannot be read.
    std::function<std::string()> bootID = [] { return MacWindows::bootID(); };
    std::function<bool()> appActive;
    // Asks after a restart; the default is a modal question.
    std::function<ReopenAnswer(const QString& text)> askReopen;
    // Wayland lets a window choose its size only.
    bool placesWindows = true;
  };

  MacWindows(MacContext& context, Options options);
  ~MacWindows() override;
  MacWindows(const MacWindows&) = delete;
  MacWindows& operator=(const MacWindows&) = delete;

  // WindowServices.
  session::TerminalSession* session() override;
  desks::ConnectModel& connect() override;
  desks::WebPages& pages() override;
  desks::AttentionTracker* attention() override { return tracker_ ? &*tracker_ : nullptr; }
  // The app's attention tracker, told what the user looks at; none in tests
  // that leave it out.
  void setAttention(attention::Attention* tracker);
  attention::Attention* attentionModel() const { return tracker_ ? &tracker_->model : nullptr; }
  void scheduleSave() override;
  desks::WindowModel* model(std::string_view id) override;
  // The question names the programs, over the window; "Don't ask again"
  // turns the setting off.
  void askBeforeEnding(desks::WindowModel& window, std::vector<std::string> programs,
                       std::function<void()> proceed) override;

  MacContext& context() const { return context_; }
  // Told of every window made, before it is placed: the menu bar goes on it.
  std::function<void(MacWindowController&)> onNewWindow;
  // Told once a window has gone.
  std::function<void(MacWindowController&)> onWindowClosed;
  const std::vector<MacWindowController*>& controllers() const { return controllers_; }
  // The controller whose window was last in front, while it is open.
  MacWindowController* lastFront() const;

  // A new window with a fresh identifier, neither placed nor shown.
  MacWindowController& newWindow();
  // "New Window": a window with a new desk around a new local shell, centred and in front.
  MacWindowController& newWindowWithShell();
  // A new window showing its hosts page, centred and in front.
  MacWindowController& newWindowOnHosts();
  // The window for an action from `window` (null: the key window, else the
  // last in front, else a new centred window, not shown).
  MacWindowController& controller(QWidget* window = nullptr);
  MacWindowController* controllerHolding(const session::TerminalHandle& handle) const;
  void showPage(desks::SidebarDestination page, QWidget* window = nullptr);
  // Shows the terminal's pane in the window holding it and takes its kept
  // shell back there, or only watches it when `joins`; nothing when no
  // window holds it.
  void reopenShown(const session::TerminalHandle& handle, bool joins);
  // A page's wish for another port of its host, shown in the page's desk.
  void openLocalPage(desks::WebPage& page, const desks::LocalPage& local);
  // The first desk, windows in order, whose shells hold the terminal.
  std::optional<std::pair<desks::WindowModel*, desks::WindowTab*>> place(std::uint64_t terminalID) const;
  // Lets a completion that may outlive the set find out whether it still lives.
  std::weak_ptr<int> lifetime() const { return alive_; }
  session::TerminalHandle* paneInUse() const;
  // Every terminal of the windows: window by window, desk by desk.
  std::vector<std::shared_ptr<session::TerminalHandle>> allHandles() const;
  bool isInView(const session::TerminalHandle& handle) const;
  std::string whyInView(const session::TerminalHandle& handle) const;

  // From the window controllers.
  void windowClosed(MacWindowController& controller);
  void becameKey(MacWindowController& controller);

  // The layout.
  void save();
  void cancelPendingSave();
  bool savePending() const { return pendingSave_ != 0; }
  // Rebuilds the front window at once and the windows behind it one per
  // turn of the main queue, farthest back first, each shown behind the front.
  void restore(const std::vector<tv1::KeptTerminal>& kept);
  // Builds, before the restore, the window it will bring to the front: its
  // sidebar and its hosts page need nothing of the core, and the start builds
  // them while the core gets ready. The restore takes it for its front window;
  // a restore that never comes, or needs none, drops it.
  void prepareFrontWindow();
  void dropPreparedWindow();
  bool restored() const { return restored_; }
  // Saved windows the restore has yet to rebuild; a save writes them back.
  std::size_t rebuildsLeft() const { return later_.size(); }
  const std::vector<layout::SavedWindow>& pending() const { return pending_; }
  // Writes of the layout file so far.
  int writes() const { return writes_; }
  layout::LayoutStore& store() { return store_; }
  // Hands every desk's arrangement to its shells after each save.
  desks::DeskSharing& sharing() { return sharing_; }

  // Set once the app quits: windows close without asking and touch no shell.
  bool isQuitting() const { return quitting_; }
  void setQuitting() { quitting_ = true; }

  // The text of the question after a restart.
  static QString reopenQuestion(std::size_t windows, std::size_t shells, std::size_t agents);
  // /proc/sys/kernel/random/boot_id, trimmed; empty when unreadable.
  static std::string bootID();

  void bringToFront(MacWindowController& controller);

 private:
  // A saved window to rebuild with the kept shells it takes: which window
  // takes which shell is settled before any is built, in the saved order.
  struct Rebuild {
    layout::SavedWindow window;
    std::set<std::string> keepers;
    std::set<std::string> watched;  // of those, the ones another client holds
  };

  void askToReopen();
  // Rebuilds a saved window through `open`; null when no desk came back.
  // With `onHosts`, the window shows its hosts page from the start, its
  // selected desk behind it.
  MacWindowController* rebuildWindow(const layout::SavedWindow& saved, const std::function<std::shared_ptr<session::TerminalHandle>(const layout::SavedPane&)>& open, bool onHosts = false);
  MacWindowController* rebuild(Rebuild& saved, bool onHosts = false);
  void rebuildNextLater();
  void showBehindFront(MacWindowController& controller);
  void place(MacWindowController& controller, const std::optional<std::vector<double>>& frame);
  void centre(MacWindowController& controller);

  MacContext& context_;
  Options options_;
  layout::LayoutStore store_;
  std::vector<MacWindowController*> controllers_;
  // The front window built ahead, until the restore takes it; newWindow()
  // hands it out only while takesPrepared_.
  std::unique_ptr<MacWindowController> prepared_;
  bool takesPrepared_ = false;
  // Front first: the order in which the windows last came to the front.
  std::vector<MacWindowController*> order_;
  std::vector<layout::SavedWindow> pending_;
  // The restore's windows still to rebuild, front first; built from the back.
  std::vector<Rebuild> later_;
  std::uint64_t pendingSave_ = 0;
  std::uint64_t saveGeneration_ = 0;
  int writes_ = 0;
  bool restored_ = false;
  bool quitting_ = false;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  // The window models tell the tracker through their own interface, so the
  // attention model needs nothing of theirs.
  struct Tracker final : desks::AttentionTracker {
    explicit Tracker(attention::Attention& m) : model(m) {}
    void seen(session::TerminalHandle& handle) override { model.seen(handle); }
    attention::Attention& model;
  };
  std::optional<Tracker> tracker_;
  desks::DeskSharing sharing_{[this] { return session(); }};
};

}  // namespace norvo::app_windows
