// PaneContent: the view of one terminal pane. The terminal pane view of the
// handle's model fills it; over it lie the attention border, the dimming
// layer while the shell cannot be used and the connecting view while a
// remote shell opens; under it the state line, or the transfers, Korean-input
// and status lines. It also shows on demand a host file as text or in the
// preview window, and the connection log. Everything it changes goes through
// the closures it is given, the handle and the session. Main thread only.
#pragma once

#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/observable.h"
#include "desks/pane_state.h"
#include "kit/tile.h"
#include "app/terminal/terminal_pane_view.h"
#include "session/terminal_session.h"
#include "terminalkit/terminal_hooks.h"

class QVBoxLayout;

namespace norvo::app_terminal {
class TerminalView;
}
namespace norvo::app_connect {
class ConnectingView;
}

namespace norvo::app_textviewer {
class FileTextView;
}

namespace norvo::app_panes {

class StateLine;
class StatusLine;
class TransfersLine;
class KoreanLine;
class HostFileWindow;

namespace tv1 = ::terminal::v1;

// A link clicked in the terminal's output: a web address, or the text of a
// path the output mentions.
struct LinkTarget {
  enum class Kind { kWeb, kHostFile };
  Kind kind = Kind::kWeb;
  QUrl url;      // kWeb
  QString text;  // kHostFile
};

class PaneContent : public QWidget {
  Q_OBJECT

 public:
  struct Hooks {
    std::function<void(bool)> focusChanged;
    std::function<void()> takeBack;
    std::function<void()> watch;
    std::function<void()> forgetHostKey;
    std::function<void()> reopen;
    std::function<void(const tv1::TerminalPort&)> forwardPort;
    // Unset: no page beside the shell.
    std::function<void(int port, const std::string& path)> openPage;
    // Answers whether it took the address; one it leaves goes to the desktop.
    std::function<bool(const QUrl&)> openWeb;
    // The desktop's handler of an address (QDesktopServices by default).
    std::function<void(const QUrl&)> openURL;
    // Asked before an address of another scheme than http, https or mailto
    // goes to the desktop (a dialog naming it by default).
    std::function<bool(const QUrl&)> confirmOpen;
  };
  struct Options {
    std::string hostName;  // empty: the handle's own label
    kit::TileLook look;
    desks::PaneFacts facts;
    bool showStatusLine = true;
    terminalkit::TerminalSettings settings;
    // The window's find session; none: no find bar.
    std::shared_ptr<terminalkit::TerminalFind> find;
    // The keys the menu bar binds, which the terminal leaves to the app.
    std::vector<desks::PaneKey> menuKeys;
  };

  PaneContent(std::shared_ptr<session::TerminalHandle> handle, std::shared_ptr<session::TerminalSession> session,
              Hooks hooks, Options options, QWidget* parent = nullptr);
  ~PaneContent() override;

  session::TerminalHandle& handle() const { return *handle_; }
  const std::shared_ptr<session::TerminalHandle>& sharedHandle() const { return handle_; }
  app_terminal::TerminalView* terminal() const { return terminal_; }
  app_terminal::TerminalPaneView* terminalPane() const { return paneView_; }

  // A changed request takes the keyboard.
  void setFocusRequest(int request);
  // Something covers the pane (a sheet, a drag): the terminal gives up the keyboard.
  void setCovered(bool covered);
  // The settings changed: the terminal is drawn again with them.
  void setSettings(const terminalkit::TerminalSettings& settings, bool showStatusLine);

  // The pane's texts: how the far end is named and the place text.
  std::string name() const;
  std::string placeText() const;
  std::optional<desks::PaneState> state() const;
  bool remoteOpening() const;

  // What lies over and under the terminal now (null when absent).
  StateLine* stateLine() const { return stateLine_; }
  StatusLine* statusLine() const { return statusLine_; }
  TransfersLine* transfersLine() const { return transfersLine_; }
  KoreanLine* koreanLine() const { return koreanLine_; }
  QWidget* dimLayer() const { return dim_; }
  QWidget* attentionBorder() const { return border_; }
  app_connect::ConnectingView* connecting() const;
  QWidget* logSheet() const { return logSheet_; }
  HostFileWindow* shownFile() const;
  // The text viewer on screen, or null.
  app_textviewer::FileTextView* textView() const;
  // The user default that sizes the text viewer's text, in points.
  static constexpr std::string_view kViewerTextSizeKey = "files.viewerTextSize";
  // The screen's text, one line per row.
  QString screenText() const;
  // Rebuilds what the handle's change altered now, not on the next turn.
  void refresh();

  // The terminal's hooks.
  void openLink(const LinkTarget& target);
  void askPaths(const std::string& folder, const std::vector<std::string>& paths,
                std::function<void(const std::vector<std::string>&)> answer);
  bool isAppShortcut(const desks::PaneKey& key) const;
  // Drops: a shell here takes file addresses (pasted as escaped paths); a
  // shell on a host takes files and data that is not text (staged, uploaded).
  bool dropOnLocal(const std::vector<terminalkit::TerminalDropItem>& items);
  bool dropOnHost(const std::vector<terminalkit::TerminalDropItem>& items);
  // A file of the host: as text when it looks like text, else previewed.
  void openHostFile(const std::string& path);
  void previewHostFile(const std::string& path);
  // Reads the host's file into the text viewer.
  void viewHostFile(const std::string& path);
  // Runs a state-line action.
  void runAction(desks::PaneState::Action action);
  void showLog();

  // The folders the pane stages uploads in and downloads previews to.

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void scheduleRefresh();
  void placeOverlays();
  void rebuildLines();
  void showFile(const QString& localPath, const std::string& remotePath);
  double viewerTextSize() const;
  void download(const std::string& remotePath, std::function<void(const QString&)> done);
  terminalkit::TerminalHooks terminalHooks();
  app_terminal::TerminalPaneView::Inputs terminalInputs();

  std::shared_ptr<session::TerminalHandle> handle_;
  std::shared_ptr<session::TerminalSession> session_;
  Hooks hooks_;
  Options options_;
  base::Observable::Subscription watch_;
  bool refreshQueued_ = false;
  int focusRequest_ = 0;
  bool covered_ = false;

  QWidget* area_;
  app_terminal::TerminalPaneView* paneView_;
  app_terminal::TerminalView* terminal_;
  QWidget* border_;
  QWidget* dim_;
  QVBoxLayout* bottom_;
  QPointer<app_connect::ConnectingView> connecting_;
  StateLine* stateLine_ = nullptr;
  StatusLine* statusLine_ = nullptr;
  TransfersLine* transfersLine_ = nullptr;
  KoreanLine* koreanLine_ = nullptr;
  QPointer<QWidget> logSheet_;
  QPointer<HostFileWindow> shownFile_;
  QPointer<app_textviewer::FileTextView> textView_;
  // What the lines were last built from, so a change elsewhere keeps them.
  std::string linesKey_;
};

// The text of a clicked path mention read as a path: a "file:" address
// gives its path; any other text is the path as written before its first
// "#" (spaces and percent signs kept). Empty when nothing is left.
QString hostFilePath(const QString& text);
// A page of this computer: an "http" address on a loopback host with a port
// from 1 to 65535 (80 when none) gives the port and the path with its query
// and fragment.
std::optional<std::pair<int, std::string>> localPageAddress(const QUrl& url);
// The Qt key as the pane reads it: letters, digits and other ASCII keys as
// their lower-case character, keys without one by name ("return", "pageup").
desks::PaneKey paneKey(QKeyCombination combination);
desks::PaneKey paneKey(const QKeyEvent& event);

}  // namespace norvo::app_panes
