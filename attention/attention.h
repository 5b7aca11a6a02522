// Attention: which panes need the user, and how the user hears of them.
//
// Fed by the session with every terminal's events (bells, programs' own
// notifications, trigger matches, ended connections, status changes,
// finished commands) and by the windows with what the user looks at, the
// tracker marks a pane's PaneAttention, keeps the notices of the run, asks
// for a user notification at most once per kNoteSpacing per pane (what comes
// in between is held and reduced to the latest), and keeps the count of
// panes that need the user on the launcher's icon.
//
// A pane needs the user while it is unread, or while its program waits
// ("blocked") and the user has not seen that wait yet.
//
// It knows nothing of windows, hosts or settings: what it needs of them comes
// through the slots below, which the app's start-up fills. Main thread only;
// its timers run on the main queue and its clock is injectable.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/hooks.h"
#include "attention/notices.h"
#include "base/observable.h"
#include "hosts/push.h"
#include "platform/launcher_count.h"
#include "platform/main_queue.h"
#include "platform/notifications.h"
#include "session/attention.h"
#include "session/terminal_handle.h"

namespace norvo::attention {

namespace tv1 = ::terminal::v1;
using session::PaneAttention;
using session::TerminalHandle;

class Attention final : public session::Attention {
 public:
  // One notification a host's keeper pushed, as the notices take it in.
  using Pushed = attention::Pushed;
  // The one question of a run: may the app notify (does a notification
  // server answer)? Asked at the first notification, never again.
  enum class Allowed { notAsked, yes, no };

  // A pane is told of at most once in this time; what comes sooner is held.
  static constexpr std::chrono::seconds kNoteSpacing{10};
  // The category of the tracker's lines in the system log.
  static constexpr std::string_view kLogCategory = "attention";
  // The place of a shell of this device, while no start-up names it.
  static constexpr std::string_view kThisDevice = "This device";

  struct Texts {
    std::string title;
    std::string body;
    bool operator==(const Texts&) const = default;
  };

  struct Options {
    // Where the held notifications' release and the launcher recount run.
    std::shared_ptr<platform::MainQueue> queue = platform::mainQueue();
    std::function<TimePoint()> now = [] { return Clock::now(); };
    // Where the count goes; none: it is kept but shown nowhere.
    std::shared_ptr<platform::LauncherCount> launcher;
    // The desktop's notification centre; none: nothing is posted, withdrawn
    // or clicked, and a withdrawal only marks the notices read.
    std::shared_ptr<platform::Notifications> notifications;
  };

  explicit Attention(Options options);
  ~Attention() override;
  Attention(const Attention&) = delete;
  Attention& operator=(const Attention&) = delete;

  // ---- Slots, filled by the app's start-up.
  // Whether the user sees the pane now: the app active, its window in front
  // and showing it as the focused pane of its shown desk.
  std::function<bool(const TerminalHandle&)> isInView = [](const TerminalHandle&) { return false; };
  // The facts behind isInView, for the log.
  std::function<std::string(const TerminalHandle&)> whyInView = [](const TerminalHandle&) { return std::string(); };
  // Brings the pane to the front.
  std::function<void(TerminalHandle&)> show = [](TerminalHandle&) {};
  // Every terminal of the windows, window by window, desk by desk.
  std::function<std::vector<std::shared_ptr<TerminalHandle>>()> handles = [] {
    return std::vector<std::shared_ptr<TerminalHandle>>();
  };
  std::function<std::string(const TerminalHandle&)> nameOf = [](const TerminalHandle& h) { return h.title(); };
  std::function<hosts::PushRules()> rules = [] { return hosts::PushRules::defaults(); };
  // Posts a user notification for the pane.
  std::function<void(const std::string& title, const std::string& body, TerminalHandle&)> deliver =
      [this](const std::string& title, const std::string& body, TerminalHandle& handle) { post(title, body, handle); };
  std::function<std::string(const TerminalHandle&)> placeOf = [](const TerminalHandle& h) {
    return h.isRemote() ? h.hostLabel() : std::string(kThisDevice);
  };
  // Whether the host's keeper sends this pane's notices to the user's devices.
  std::function<bool(const TerminalHandle&)> leftToKeeper = [](const TerminalHandle&) { return false; };
  // Asks for fresh listings of kept shells.
  std::function<void()> refreshShells = [] {};
  // Opens the kept shell `keeper` of the host `hostRef` in a pane.
  std::function<void(const std::string& hostRef, const std::string& keeper)> openKept =
      [](const std::string&, const std::string&) {};
  // Every slot above, for the start-up test; a new slot joins this list.
  base::Hooks hooks() const {
    return {base::hookOf("isInView", isInView),         base::hookOf("whyInView", whyInView),
            base::hookOf("show", show),                 base::hookOf("handles", handles),
            base::hookOf("nameOf", nameOf),             base::hookOf("rules", rules),
            base::hookOf("deliver", deliver),           base::hookOf("placeOf", placeOf),
            base::hookOf("leftToKeeper", leftToKeeper), base::hookOf("refreshShells", refreshShells),
            base::hookOf("openKept", openKept)};
  }

  Notices& notices() { return notices_; }
  const Notices& notices() const { return notices_; }

  // ---- The app.
  // Starts counting for the launcher; again whenever the panes of the
  // windows change (a window opens or closes, a desk or pane comes or goes).
  void start();
  void updateBadge() { start(); }
  // "Go to Next Waiting": shows the pane that began needing the user last.
  void goToNextWaiting();
  // The user picked a notice.
  void goTo(const Notice& notice);
  // The count last put on the launcher; -1 before the first.
  std::int64_t badgeShown() const { return badgeShown_; }

  // ---- The notification centre.
  // Posts a notification for the pane: "keeper-<keeper>" replaces the
  // shell's last one; a shell without keeper gets a new identifier each time.
  void post(const std::string& title, const std::string& body, TerminalHandle& handle);
  // Takes the keeper's delivered notifications (only its "blocked" ones when
  // `onlyWaiting`) out of the centre, their pushes into the notices, and marks
  // the keeper's notices read, also when the centre held none.
  void withdraw(const std::string& keeper, bool onlyWaiting);
  // Takes the pushes among the delivered notifications into the notices; the
  // app calls it when it becomes active.
  void refresh();
  // A notification arriving while the app runs (a local one, or a push that
  // the opener hands over): a push becomes a notice, and one for a shell in
  // view is not shown and marks that shell's notices read.
  void present(platform::Notifications::Request request);
  // The user clicked a delivered notification.
  void clicked(const platform::Notifications::Delivered& delivered);
  // A delivered notification's push, or none when it came from no host.
  static std::optional<Pushed> pushedFrom(const platform::Notifications::Request& request, TimePoint at);
  Allowed allowed() const { return allowed_; }
  platform::Notifications* notificationCentre() const { return options_.notifications.get(); }

  // ---- The windows: the user now looks at this pane.
  void seen(TerminalHandle& handle);

  // ---- The session's events.
  void bell(TerminalHandle& handle) override;
  void programNotification(const tv1::TerminalNotification& notification, TerminalHandle& handle) override;
  void triggered(const std::string& title, const std::string& line, TerminalHandle& handle) override;
  void connectionEnded(TerminalHandle& handle, const std::string& message, bool failed) override;
  void statusChanged(const tv1::TerminalStatus& status, TerminalHandle& handle) override;
  void commandFinished(const tv1::TerminalCommandFinished& command, TerminalHandle& handle) override;
  void keptListed(const std::vector<tv1::KeptTerminal>& kept, const std::optional<std::string>& host) override;

  // ---- Texts of the notes the tracker words itself.
  static Texts statusTexts(const tv1::TerminalStatus& status);
  static Texts commandTexts(const tv1::TerminalCommandFinished& command);
  // "45 s", "1 min 5 s", "2 h 3 min": seconds rounded, no seconds from an hour on.
  static std::string durationText(double seconds);
  // The longest command shown whole as a title, in user-perceived characters.
  static constexpr std::size_t kTitleCharacters = 80;

  static bool needsUser(const PaneAttention& attention);

 private:
  void note(TerminalHandle& handle, std::string title, std::string body, bool immediate, Notice::Kind kind,
            bool notify);
  void markUnread(TerminalHandle& handle, std::string_view reason);
  void scheduleHeld();
  void releaseHeld();
  void passed(const std::string& keeper);
  void deliverAllowed(platform::Notifications::Request request);
  void log(const std::string& line) const;
  void track(std::uint64_t chain);
  void recountSoon();
  // Asks for a recount on the way out of an event, whichever way it returns.
  struct RecountSoon {
    Attention& tracker;
    ~RecountSoon() { tracker.recountSoon(); }
  };

  Options options_;
  Notices notices_;
  // Handles with a held notification, weakly: a pane may close (its kept
  // shell let go) before its notification is due.
  std::vector<std::weak_ptr<TerminalHandle>> holding_;
  std::uint64_t heldTimer_ = 0;  // the pending release's number; a later one cancels it
  std::uint64_t badgeChain_ = 0;
  std::int64_t badgeShown_ = -1;
  bool recountPosted_ = false;
  Allowed allowed_ = Allowed::notAsked;
  // Requests that wait for the answer to the one question of the run.
  std::vector<platform::Notifications::Request> asking_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace norvo::attention
