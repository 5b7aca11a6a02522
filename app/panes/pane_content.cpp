/*
 * Puts one shell's terminal in a pane, with an attention border, a dimming cover and a connecting
 * view laid over it and a stack of lines below. The shared handle is the source of what is shown:
 * its changes queue a refresh, which updates the overlays and rebuilds the lines if their content
 * differs. Settings, focus and covering travel to the terminal as one complete set of inputs made
 * by terminalInputs. Back from the terminal come hooks for input, links, path questions, app keys
 * and drops, which go on to the session or to the window's own hooks.
 */
#include "app/panes/pane_content.h"

#include <QAction>
#include <QBuffer>
#include <QDialog>
#include <QDir>
#include <QDragEnterEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <map>

#include "app/connect/connect_log_view.h"
#include "app/connect/connecting_view.h"
#include "app/kit/appearance.h"
#include "app/kit/colours.h"
#include "app/panes/file_text_kind.h"
#include "app/panes/files_clipboard_qt.h"
#include "app/panes/host_file_window.h"
#include "app/panes/pane_text.h"
#include "app/textviewer/file_text_opener.h"
#include "app/textviewer/file_text_view.h"
#include "app/panes/pane_lines.h"
#include "app/terminal/terminal_pane_view.h"
#include "app/terminal/terminal_view.h"
#include "app/kit/desktop_open.h"
#include "terminalkit/terminal_drop.h"
#include "terminalkit/terminal_hooks.h"
#include "terminalkit/terminal_links.h"
#include "desks/pane_requests.h"
#include "filebrowser/file_transfers.h"
#include "filebrowser/staging_folder.h"
#include "kit/palette.h"
#include "platform/defaults.h"
#include "session/start_message.h"

namespace norvo::app_panes {

using desks::PaneState;
using session::TerminalHandle;

namespace {

constexpr const char* kUriList = "text/uri-list";

// What a shell on a host takes: files, and data that is not text. A drag
// names its data by MIME type, so "data" is the kinds desktops drag:
// images, documents and archives.
std::vector<std::string> hostDropTypes() {
  return {kUriList,          "image/png",       "image/jpeg",      "image/gif",
          "image/webp",      "image/tiff",      "image/bmp",       "image/svg+xml",
          "image/heic",      "application/pdf", "application/zip", "application/gzip",
          "application/x-tar", "application/octet-stream"};
}

// The attention border: a 2-point line inside the pane's edge.
class AttentionBorder : public QWidget {
 public:
  // The border spans the whole terminal area and lies on top of it, so without this attribute it
  // would take the clicks meant for the terminal.
  explicit AttentionBorder(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }
  void setTrouble(bool trouble) {
    trouble_ = trouble;
    update();
  }
  bool trouble() const { return trouble_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QPen pen(app_kit::resolved(trouble_ ? colours::red() : colours::amber()), 2);
    pen.setJoinStyle(Qt::MiterJoin);
    pen.setMiterLimit(10);
    p.setPen(pen);
    // The pen is centred on its line, so a 2-point pen needs an inset of 1 to stay inside. In a
    // pane 100 wide the lines run at 1 and 99 and paint from 0 to 2 and from 98 to 100.
    p.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
  }

 private:
  bool trouble_ = false;
};

// The cover over a terminal that cannot be used; below full strength the
// terminal still takes the clicks.
class DimLayer : public QWidget {
 public:
  explicit DimLayer(QWidget* parent) : QWidget(parent) {}
  void setDim(double dim) {
    dim_ = dim;
    // At 0.4 a press falls through to the terminal below; from 1 upwards this widget receives it
    // and mousePressEvent ends it there.
    setAttribute(Qt::WA_TransparentForMouseEvents, dim < 1);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setOpacity(std::clamp(dim_, 0.0, 1.0));
    p.fillRect(rect(), app_kit::resolved(kit::palette().paneBackground));
  }
  // A full cover swallows every press; it never reaches the terminal.
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }

 private:
  double dim_ = 0;
};

unsigned paneMods(std::uint32_t bits) {
  // Modifier bits other than these three are dropped, so a key held with one of them compares as
  // if it were not held.
  unsigned mods = desks::PaneKey::kNone;
  if (bits & ::terminal::v1::TERMINAL_MODIFIER_CONTROL) mods |= desks::PaneKey::kControl;
  if (bits & ::terminal::v1::TERMINAL_MODIFIER_SHIFT) mods |= desks::PaneKey::kShift;
  if (bits & ::terminal::v1::TERMINAL_MODIFIER_ALT) mods |= desks::PaneKey::kAlt;
  return mods;
}

// The key a shifted punctuation key stands on, as US keyboards place them,
// so Ctrl+Shift+comma is found though the key arrives as "<"; and Tab for
// the Backtab that X11 gives with Shift.
int unshifted(int key) {
  static const std::map<int, int> keys = {
      {Qt::Key_Less, Qt::Key_Comma},       {Qt::Key_Greater, Qt::Key_Period},     {Qt::Key_Question, Qt::Key_Slash},
      {Qt::Key_Colon, Qt::Key_Semicolon},  {Qt::Key_QuoteDbl, Qt::Key_Apostrophe}, {Qt::Key_BraceLeft, Qt::Key_BracketLeft},
      {Qt::Key_BraceRight, Qt::Key_BracketRight}, {Qt::Key_Bar, Qt::Key_Backslash}, {Qt::Key_Plus, Qt::Key_Equal},
      {Qt::Key_Underscore, Qt::Key_Minus}, {Qt::Key_AsciiTilde, Qt::Key_QuoteLeft}, {Qt::Key_Exclam, Qt::Key_1},
      {Qt::Key_At, Qt::Key_2},             {Qt::Key_NumberSign, Qt::Key_3},       {Qt::Key_Dollar, Qt::Key_4},
      {Qt::Key_Percent, Qt::Key_5},        {Qt::Key_AsciiCircum, Qt::Key_6},      {Qt::Key_Ampersand, Qt::Key_7},
      {Qt::Key_Asterisk, Qt::Key_8},       {Qt::Key_ParenLeft, Qt::Key_9},        {Qt::Key_ParenRight, Qt::Key_0},
      {Qt::Key_Backtab, Qt::Key_Tab}};
  auto it = keys.find(key);
  return it == keys.end() ? key : it->second;
}

// Whether an action of the window (its menu bar's items), other than those
// of `except`, is bound to the key.
bool windowBinds(QWidget* window, const QKeyEvent& event, const QObject* except = nullptr) {
  if (window == nullptr) return false;
  // Qt marks keys of the number pad with a modifier that a menu's shortcut normally lacks, and the
  // comparison below would fail on it.
  const Qt::KeyboardModifiers mods = event.modifiers() & ~Qt::KeypadModifier;
  const QKeySequence given(QKeyCombination(mods, Qt::Key(event.key())));
  // Both readings are tried with the same modifiers. A key that arrives as Ctrl+Shift+"<" is
  // matched as that and as Ctrl+Shift+comma, so a shortcut written either way is found.
  const QKeySequence plain(QKeyCombination(mods, Qt::Key(unshifted(event.key()))));
  // Whether an action is enabled is not asked. The key press branch of eventFilter depends on
  // that: a disabled item still keeps its key from the shell.
  for (const QAction* action : window->findChildren<QAction*>()) {
    if (except != nullptr && action->parent() == except) continue;
    for (const QKeySequence& shortcut : action->shortcuts()) {
      if (shortcut.matches(given) == QKeySequence::ExactMatch || shortcut.matches(plain) == QKeySequence::ExactMatch)
        return true;
    }
  }
  return false;
}

}  // namespace

// ---- Free helpers

QString hostFilePath(const QString& text) {
  if (text.startsWith(QStringLiteral("file:"), Qt::CaseInsensitive)) return QUrl(text).path();
  const auto pieces = text.split(QLatin1Char('#'), Qt::SkipEmptyParts);
  // Cuts off a position after "#": "src/a.c#L20" gives "src/a.c". Empty text, or "#" alone, gives
  // an empty path, which openLink ignores.
  return pieces.isEmpty() ? QString() : pieces.first();
}

std::optional<std::pair<int, std::string>> localPageAddress(const QUrl& url) {
  // https is left out even for a loopback host, so such an address takes the ordinary web route in
  // openLink.
  if (url.scheme().toLower() != QStringLiteral("http")) return std::nullopt;
  const QString host = url.host().toLower();
  static const QStringList loopback = {QStringLiteral("localhost"), QStringLiteral("127.0.0.1"),
                                       QStringLiteral("0.0.0.0"), QStringLiteral("::1"), QStringLiteral("[::1]")};
  if (!loopback.contains(host)) return std::nullopt;
  const int port = url.port(80);
  if (port < 1 || port > 65535) return std::nullopt;
  // The parts stay percent-encoded because they are joined into one string again: a decoded "%3F"
  // in the path would read as the start of the query.
  QString path = url.path(QUrl::FullyEncoded);
  if (path.isEmpty()) path = QStringLiteral("/");
  if (url.hasQuery()) path += QLatin1Char('?') + url.query(QUrl::FullyEncoded);
  if (url.hasFragment()) path += QLatin1Char('#') + url.fragment(QUrl::FullyEncoded);
  return std::pair{port, path.toStdString()};
}

desks::PaneKey paneKey(QKeyCombination combination) {
  desks::PaneKey key;
  const Qt::KeyboardModifiers m = combination.keyboardModifiers();
  if (m & Qt::ControlModifier) key.mods |= desks::PaneKey::kControl;
  if (m & Qt::AltModifier) key.mods |= desks::PaneKey::kAlt;
  if (m & Qt::ShiftModifier) key.mods |= desks::PaneKey::kShift;
  if (m & Qt::MetaModifier) key.mods |= desks::PaneKey::kSuper;
  if (m & Qt::GroupSwitchModifier) key.mods |= desks::PaneKey::kAltGr;
  const int k = combination.key();
  // Keys without a character go by name, so a menu's key and a typed one
  // read alike whatever text the keyboard gives with Control held.
  switch (k) {
    case Qt::Key_Return:
    case Qt::Key_Enter: key.key = "return"; return key;
    case Qt::Key_Tab: key.key = "tab"; return key;
    // X11 gives Shift+Tab as Backtab, which Qt's shortcuts match as Shift+Tab.
    case Qt::Key_Backtab:
      key.key = "tab";
      key.mods |= desks::PaneKey::kShift;
      return key;
    case Qt::Key_PageUp: key.key = "pageup"; return key;
    case Qt::Key_PageDown: key.key = "pagedown"; return key;
    case Qt::Key_Up: key.key = "up"; return key;
    case Qt::Key_Down: key.key = "down"; return key;
    case Qt::Key_Left: key.key = "left"; return key;
    case Qt::Key_Right: key.key = "right"; return key;
    case Qt::Key_Home: key.key = "home"; return key;
    case Qt::Key_End: key.key = "end"; return key;
    default: break;
  }
  // In this range Qt's key codes equal ASCII, with letters in upper case, so Key_A (0x41) becomes
  // "a". Outside it the name stays empty, which the overload for key events takes as its cue to
  // use the typed text.
  if (k >= Qt::Key_Space && k <= Qt::Key_AsciiTilde)
    key.key = std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(k))));
  return key;
}

desks::PaneKey paneKey(const QKeyEvent& event) {
  desks::PaneKey key = paneKey(QKeyCombination(event.modifiers(), Qt::Key(event.key())));
  // Covers keys with no ASCII code, such as letters of other scripts. The named keys keep the
  // names given above, since their text would be a control character or nothing.
  if (key.key.empty()) key.key = event.text().toLower().toStdString();
  return key;
}

// ---- PaneContent

PaneContent::PaneContent(std::shared_ptr<TerminalHandle> handle, std::shared_ptr<session::TerminalSession> session,
                         Hooks hooks, Options options, QWidget* parent)
    : QWidget(parent), handle_(std::move(handle)), session_(std::move(session)), hooks_(std::move(hooks)),
      options_(std::move(options)) {
  // From here on openURL and confirmOpen are set, and openLink calls them without a test. The
  // other hooks may stay empty and are tested before a call or passed on as they are.
  if (!hooks_.openURL) hooks_.openURL = [this](const QUrl& url) { app_kit::openOnDesktop(url, this); };
  if (!hooks_.confirmOpen) {
    hooks_.confirmOpen = [this](const QUrl& url) {
      const auto answer =
          url.isLocalFile()
              ? QMessageBox::question(
                    this, QStringLiteral("Open this file?"),
                    QStringLiteral("“%1” was printed in the shell. Open it with the program this computer uses for "
                                   "such files?")
                        .arg(url.toLocalFile()))
              : QMessageBox::question(
                    this, QStringLiteral("Open this address?"),
                    QStringLiteral("“%1” is a “%2:” address. Open it with the program this computer uses for those?")
                        .arg(url.toDisplayString(), url.scheme()));
      return answer == QMessageBox::Yes;
    };
  }
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // The lines get a widget of their own below this one, so they take height from the terminal and
  // do not cover its last rows. The overlays are children of the upper area and so leave the lines
  // free.
  area_ = new QWidget(this);
  column->addWidget(area_, 1);
  auto* bottom = new QWidget(this);
  bottom_ = new QVBoxLayout(bottom);
  bottom_->setContentsMargins(0, 0, 0, 0);
  bottom_->setSpacing(0);
  column->addWidget(bottom);

  // The terminal draws the side of its theme that the app shows, as do the
  // colours the core reports to programs, and follows each change at once,
  // from the Appearance setting or the desktop.
  paneView_ = new app_terminal::TerminalPaneView(terminalInputs(), area_);
  connect(&app_kit::Appearance::instance(), &app_kit::Appearance::changed, this,
          [this] { paneView_->update(terminalInputs()); });
  terminal_ = paneView_->view();
  // Lets eventFilter see the terminal's keys before the terminal does.
  terminal_->installEventFilter(this);
  border_ = new AttentionBorder(area_);
  dim_ = new DimLayer(area_);
  watch_ = handle_->subscribe([this] { scheduleRefresh(); });
  // Run directly and not queued, so the overlays and lines match the handle by the time the
  // constructor returns.
  refresh();
}

PaneContent::~PaneContent() = default;

app_connect::ConnectingView* PaneContent::connecting() const { return connecting_; }
HostFileWindow* PaneContent::shownFile() const { return shownFile_; }

QString PaneContent::screenText() const {
  QString text;
  // A newline follows each row, the last one included, so a screen of 24 rows gives 24 newlines.
  for (const auto& line : handle_->model().screen()) {
    for (const auto& run : line.runs) text += QString::fromStdString(run.text);
    text += QLatin1Char('\n');
  }
  return text;
}

std::string PaneContent::name() const { return options_.hostName.empty() ? handle_->hostLabel() : options_.hostName; }
std::string PaneContent::placeText() const { return desks::placeText(*handle_, name()); }
// No value means there is nothing to report in place of the usual lines: refresh then removes the
// cover, and rebuildLines shows transfers, the typing hint and the status.
std::optional<PaneState> PaneContent::state() const { return PaneState::derive(*handle_, name(), options_.facts); }

bool PaneContent::remoteOpening() const {
  return handle_->isRemote() && std::holds_alternative<TerminalHandle::Opening>(handle_->state());
}

terminalkit::TerminalHooks PaneContent::terminalHooks() {
  terminalkit::TerminalHooks hooks;
  // The view stores these hooks, so a strong pointer here would keep the session alive as long as
  // the view. Input and resizes that come after the session has gone are dropped.
  std::weak_ptr<session::TerminalSession> weak = session_;
  hooks.send = [weak](const ::terminal::v1::TerminalInput& input) {
    if (auto s = weak.lock()) desks::sendInput(*s, input);
  };
  hooks.resize = [weak](const ::terminal::v1::TerminalResize& resize) {
    if (auto s = weak.lock()) desks::sendResize(*s, resize);
  };
  // The view may outlive a hook's last call by a turn; each checks the pane.
  QPointer<PaneContent> self = this;
  hooks.focusChanged = [self](bool focused) {
    if (self && self->hooks_.focusChanged) self->hooks_.focusChanged(focused);
  };
  hooks.openLink = [self](const terminalkit::TerminalLinkTarget& target) {
    if (!self) return;
    LinkTarget link;
    if (target.kind == terminalkit::TerminalLinkTarget::Kind::hostFile) {
      link.kind = LinkTarget::Kind::kHostFile;
      link.text = q(target.url);
    } else {
      link.url = QUrl(q(target.url));
    }
    self->openLink(link);
  };
  hooks.askPaths = [self](const std::string& folder, const std::vector<std::string>& paths,
                          terminalkit::TerminalHooks::PathsAnswer answer) {
    // Even without a pane the question gets an answer, so the asker is not left waiting for one.
    if (!self) return answer(std::nullopt);
    self->askPaths(folder, paths, [answer](const std::vector<std::string>& found) {
      if (answer) answer(found);
    });
  };
  hooks.isAppShortcut = [self](std::string_view characters, std::uint32_t bits) {
    return self && self->isAppShortcut(desks::PaneKey{paneMods(bits), std::string(characters)});
  };
  terminalkit::TerminalDropHandler drop;
  // The accepted types and the handler are chosen by the same test. A local shell takes file lists
  // alone, since dropOnLocal pastes paths and has no use for other data.
  drop.types = handle_->isRemote() ? hostDropTypes() : std::vector<std::string>{kUriList};
  drop.perform = [self, remote = handle_->isRemote()](const std::vector<terminalkit::TerminalDropItem>& items) {
    return self && (remote ? self->dropOnHost(items) : self->dropOnLocal(items));
  };
  hooks.drop = std::move(drop);
  return hooks;
}

app_terminal::TerminalPaneView::Inputs PaneContent::terminalInputs() {
  app_terminal::TerminalPaneView::Inputs inputs;
  // This pointer leads to the model but shares ownership of the handle that contains it, so the
  // model cannot vanish while the view holds it.
  inputs.model = std::shared_ptr<terminalkit::TerminalModel>(handle_, &handle_->model());
  inputs.settings = options_.settings;
  inputs.find = options_.find;
  inputs.focusRequest = focusRequest_;
  inputs.covered = covered_;
  inputs.watching = handle_->heldElsewhere();
  inputs.hooks = terminalHooks();
  return inputs;
}

void PaneContent::setFocusRequest(int request) {
  // The number is an event counter for the view: a new value asks for the focus, and repeating the
  // old one must not ask again.
  if (request == focusRequest_) return;
  focusRequest_ = request;
  paneView_->update(terminalInputs());
}

void PaneContent::setCovered(bool covered) {
  if (covered == covered_) return;
  covered_ = covered;
  paneView_->update(terminalInputs());
}

void PaneContent::setSettings(const terminalkit::TerminalSettings& settings, bool showStatusLine) {
  if (!(settings == options_.settings)) {
    options_.settings = settings;
    paneView_->update(terminalInputs());
  }
  if (showStatusLine != options_.showStatusLine) {
    options_.showStatusLine = showStatusLine;
    rebuildLines();
  }
}

void PaneContent::scheduleRefresh() {
  // Many changes in one turn of the event loop end in one refresh. The flag is cleared before
  // refresh runs, so a change that arises during it queues another. The timer is bound to this
  // pane and does not fire once the pane is gone.
  if (refreshQueued_) return;
  refreshQueued_ = true;
  QTimer::singleShot(0, this, [this] {
    refreshQueued_ = false;
    refresh();
  });
}

void PaneContent::refresh() {
  // The other inputs are sent by their setters when they change. Who holds the shell is known from
  // the handle alone, so it is compared here, and the view is spared an update on each refresh.
  if (paneView_->inputs().watching != handle_->heldElsewhere()) paneView_->update(terminalInputs());
  const auto state = this->state();
  const bool opening = remoteOpening();
  auto* border = static_cast<AttentionBorder*>(border_);
  border->setTrouble(handle_->isInTrouble());
  border->setVisible(desks::isWaiting(handle_->attention()));
  auto* dim = static_cast<DimLayer*>(dim_);
  dim->setDim(state ? state->dim : 0);
  dim->setVisible(state && state->dim > 0);
  // Built once when a remote opening starts and kept through later refreshes, so progress reports
  // do not restart it. The pointer is cleared as soon as the opening ends, and a later opening
  // gets a new view.
  if (opening && !connecting_) {
    connecting_ = new app_connect::ConnectingView(handle_, q(name()), options_.look, std::chrono::milliseconds(400),
                                                  [this] { showLog(); }, area_);
    connecting_->show();
  } else if (!opening && connecting_) {
    connecting_->hide();
    connecting_->deleteLater();
    connecting_ = nullptr;
  }
  rebuildLines();
  // Comes last because a connecting view made above has neither its size nor its place in the
  // stack yet.
  placeOverlays();
}

void PaneContent::rebuildLines() {
  const auto state = this->state();
  const bool opening = remoteOpening();
  // An empty status text hides the line even when the setting asks for it.
  const bool status = options_.showStatusLine && !handle_->statusText().empty();
  // The key names everything the lines show; an equal key keeps them.
  std::string key = opening ? "opening" : "";
  if (state && !opening) {
    // A state line stands alone, so transfers, the typing hint and the status stay out of its key:
    // a change in them then rebuilds nothing.
    key += "state|" + state->title + "|" + state->detail + "|" + state->icon;
    for (auto action : state->actions) key += std::to_string(static_cast<int>(action)) + ",";
  } else if (!opening) {
    for (const auto& t : handle_->transfers()) {
      // The id and whether the transfer failed are all that counts: 3 running and 4 failed gives
      // "t3,t4f,". Progress is not in the key, since rebuilding on each step would replace the
      // buttons under the pointer.
      key += "t" + std::to_string(t->id()) + (std::holds_alternative<session::FileTransfer::Failed>(t->state()) ? "f" : "") + ",";
    }
    if (const auto& korean = handle_->typedInKorean()) key += "k|" + korean->typed + "|" + korean->meant;
    if (status) {
      // The serialized info stands for all of its set fields at once, so whatever the status line
      // reads from it, a change there rebuilds the line.
      key += "s|" + placeText() + "|" + handle_->statusText() + "|" + handle_->directory() + "|" + handle_->info().SerializeAsString();
      key += "|" + std::to_string(handle_->size().columns) + "x" + std::to_string(handle_->size().rows);
      key += "|" + std::to_string(static_cast<int>(desks::statusDot(*handle_))) +
             (desks::isWaiting(handle_->attention()) ? "w" : "");
    }
  }
  // While a connection opens, the key is "opening" and no line exists, so this does not return;
  // the code below then runs again and adds nothing.
  if (key == linesKey_ && (stateLine_ || statusLine_ || transfersLine_ || koreanLine_ || key.empty())) return;
  linesKey_ = key;
  for (QWidget* line : std::initializer_list<QWidget*>{stateLine_, statusLine_, transfersLine_, koreanLine_}) {
    if (!line) continue;
    // Later, not now: a line's own button may be what changed the handle.
    line->hide();
    line->deleteLater();
  }
  // The old widgets live until the event loop deletes them. Clearing the pointers now keeps the
  // next call from hiding and deleting them a second time.
  stateLine_ = nullptr;
  statusLine_ = nullptr;
  transfersLine_ = nullptr;
  koreanLine_ = nullptr;
  if (opening) return;
  QWidget* bottom = bottom_->parentWidget();
  if (state) {
    stateLine_ = new StateLine(*state, [this](PaneState::Action action) { runAction(action); }, bottom);
    bottom_->addWidget(stateLine_);
    return;
  }
  if (!handle_->transfers().empty()) {
    transfersLine_ = new TransfersLine(handle_, *session_, bottom);
    bottom_->addWidget(transfersLine_);
  }
  if (handle_->typedInKorean()) {
    koreanLine_ = new KoreanLine(handle_, *session_, bottom);
    bottom_->addWidget(koreanLine_);
  }
  if (status) {
    StatusLine::Actions actions;
    actions.open = [this](const std::string& address) {
      const QUrl url(q(address));
      if (url.isValid()) hooks_.openURL(url);
    };
    actions.forward = [this](const tv1::TerminalPort& port) {
      if (hooks_.forwardPort) hooks_.forwardPort(port);
    };
    // Without the window's hook the action stays empty, so the status line is not given one that
    // does nothing.
    if (hooks_.openPage) {
      actions.openPage = [this](const tv1::TerminalPort& port) {
        if (hooks_.openPage) hooks_.openPage(static_cast<int>(port.port()), "/");
      };
    }
    statusLine_ = new StatusLine(*handle_, placeText(), options_.facts.home, std::move(actions), bottom);
    bottom_->addWidget(statusLine_);
  }
}

void PaneContent::placeOverlays() {
  const QRect all = area_->rect();
  paneView_->setGeometry(all);
  border_->setGeometry(all);
  dim_->setGeometry(all);
  if (connecting_) connecting_->setGeometry(all);
  // The order of raising is the order of the stack: the cover over the terminal, the border over
  // the cover so that it keeps its full colour on a dimmed pane, and the connecting view above
  // both.
  dim_->raise();
  border_->raise();
  if (connecting_) connecting_->raise();
}

void PaneContent::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The second pass, one turn later, picks up a size that the layout gives the area after this
  // event.
  QTimer::singleShot(0, this, [this] { placeOverlays(); });
  placeOverlays();
}

bool PaneContent::eventFilter(QObject* watched, QEvent* event) {
  // Qt sends this event before it looks for a shortcut, and accepting it claims the key as
  // ordinary typing. Returning true with the event ignored keeps the terminal from claiming it and
  // leaves the key to the menus.
  if (watched == terminal_ && event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(event);
    // The app's own keys go to its menus, not to the shell.
    if (isAppShortcut(paneKey(*key)) || windowBinds(window(), *key)) {
      key->ignore();
      return true;
    }
  }
  // An app key that reaches the terminal as a key press found its item
  // disabled: it does nothing, and above all types nothing into the shell.
  // The terminal's own actions dispatch their keys themselves.
  if (watched == terminal_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Actions whose parent is the terminal are left out here, unlike in the branch above, because
    // their key presses must still reach it.
    if (isAppShortcut(paneKey(*key)) || windowBinds(window(), *key, terminal_)) {
      key->accept();
      return true;
    }
  }
  if (watched == terminal_ && event->type() == QEvent::Resize) QTimer::singleShot(0, this, [this] { placeOverlays(); });
  return QWidget::eventFilter(watched, event);
}

bool PaneContent::isAppShortcut(const desks::PaneKey& key) const { return desks::isAppShortcut(key, options_.menuKeys); }

void PaneContent::runAction(PaneState::Action action) {
  desks::PaneActions actions;
  actions.takeBack = hooks_.takeBack;
  actions.watch = hooks_.watch;
  // Taking the keyboard and showing the log are done by the pane itself. The other actions are the
  // window's hooks, handed over as they are, empty ones included.
  actions.takeKeyboard = [this] { session_->take(*handle_); };
  actions.reopen = hooks_.reopen;
  actions.forgetHostKey = hooks_.forgetHostKey;
  actions.showLog = [this] { showLog(); };
  desks::runPaneAction(action, actions);
}

void PaneContent::showLog() {
  // A second request while the log is up does nothing, so there is one sheet to a pane.
  if (logSheet_) return;
  auto* sheet = new QDialog(this);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->setWindowModality(Qt::WindowModal);
  sheet->setObjectName(QStringLiteral("pane.log"));
  auto* column = new QVBoxLayout(sheet);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(new app_connect::ConnectLogView(handle_, q(name()), [sheet] { sheet->close(); }, sheet));
  sheet->resize(560, 420);
  logSheet_ = sheet;
  sheet->show();
}

// ---- Links

void PaneContent::openLink(const LinkTarget& target) {
  if (target.kind == LinkTarget::Kind::kHostFile) {
    const QString path = hostFilePath(target.text);
    if (path.isEmpty()) return;
    // A host's file goes to the text viewer or the preview window and starts no other program, so
    // the question asked below is not needed here.
    if (handle_->isRemote()) return openHostFile(path.toStdString());
    // A relative mention is the shell's own folder's.
    const QString folder = q(handle_->info().directory().empty() ? handle_->directory() : handle_->info().directory());
    // With the folder /home/u/src, a mention of "main.c" becomes /home/u/src/main.c. An absolute
    // path stays as it is, as does a relative one when the folder is unknown.
    const QString full = QDir::isAbsolutePath(path) || folder.isEmpty() ? path : QDir(folder).filePath(path);
    // A program's output chose the path: the user says yes before any
    // program is started on it, as for a remote one.
    const QUrl file = QUrl::fromLocalFile(full);
    if (!hooks_.confirmOpen(file)) return;
    return hooks_.openURL(file);
  }
  const QUrl& url = target.url;
  if (!url.isValid()) return;
  const QString scheme = url.scheme().toLower();
  // Tested before the general web route, because "localhost" in a shell's output means the machine
  // the shell runs on. Without an openPage hook such an address skips openWeb as well and goes to
  // openURL at the end.
  if (auto page = localPageAddress(url)) {
    if (hooks_.openPage) return hooks_.openPage(page->first, page->second);
  } else if (hooks_.openWeb && (scheme == QStringLiteral("http") || scheme == QStringLiteral("https"))) {
    // False means the hook declined the address, which then falls through to the desktop.
    if (hooks_.openWeb(url)) return;
  }
  const bool usual = scheme == QStringLiteral("http") || scheme == QStringLiteral("https") ||
                     scheme == QStringLiteral("mailto");
  // Web and mail addresses open without a question. Other schemes, such as "ssh:", may start a
  // program of any kind, so the user is asked first.
  if (!usual && !hooks_.confirmOpen(url)) return;
  hooks_.openURL(url);
}

void PaneContent::askPaths(const std::string& folder, const std::vector<std::string>& paths,
                           std::function<void(const std::vector<std::string>&)> answer) {
  desks::askPaths(*session_, *handle_, folder, paths, answer, options_.facts.home);
}

// ---- Host files

void PaneContent::download(const std::string& remotePath, std::function<void(const QString&)> done) {
  // The local file is created before the transfer starts. If its folder or the file itself cannot
  // be made, the function returns without a transfer and done is not called.
  const auto folder = filebrowser::newStagingSubfolder("Downloads");
  if (!folder) return;
  const auto local = filebrowser::createInside(*folder, remotePath);
  if (!local) return;
  QPointer<PaneContent> self = this;
  session_->downloadFromTerminal(remotePath, handle_, *local, filebrowser::whenDone([self, done](const std::string& path) {
    // A transfer can outlast the pane. The test also guards the callback from previewHostFile,
    // which holds a plain pointer to this pane.
    if (self) done(q(path));
  }, *local));
}

void PaneContent::showFile(const QString& localPath, const std::string& remotePath) {
  // "/srv/app/a.txt" gives "/srv/app", and a path without a slash gives an empty folder.
  const std::string folder = std::string(remotePath.substr(0, remotePath.rfind('/') == std::string::npos ? 0 : remotePath.rfind('/')));
  const std::string home = handle_->isRemote() ? handle_->hostHome() : options_.facts.home;
  // The pane keeps track of one preview window, so the earlier one is closed before the pointer
  // moves to the new one.
  if (shownFile_) shownFile_->close();
  // Text files open in the text viewer; this window is their preview.
  auto* window = new HostFileWindow(localPath, HostFileWindow::kindOf(localPath), q(session::tildePath(folder, home)),
                                    viewerTextSize(), {}, this);
  window->setAttribute(Qt::WA_DeleteOnClose);
  shownFile_ = window;
  window->show();
}

double PaneContent::viewerTextSize() const {
  constexpr double kUnset = 13;
  const auto& defaults = session_->defaults();
  const double size = defaults ? defaults->getDouble(kViewerTextSizeKey).value_or(kUnset) : kUnset;
  // A stored size of zero or less is treated like a missing one and gives 13, as a font needs a
  // positive size.
  return size > 0 ? size : kUnset;
}

void PaneContent::previewHostFile(const std::string& path) {
  download(path, [this, path](const QString& local) { showFile(local, path); });
}

void PaneContent::openHostFile(const std::string& path) {
  // viewHostFile reads the destination without a test, so a handle that has none must go to the
  // preview here.
  if (!handle_->destination()) return previewHostFile(path);
  filebrowser::FileItem file;
  file.path = path;
  file.name = desks::previewFileName(path);
  // An undecided name, such as "somefile", goes to the viewer too, which can still fall back to
  // the preview through the callback it is given. "photo.jpg" is known not to be text and skips
  // the viewer.
  if (textKind(file) == FileTextKind::notText) return previewHostFile(path);
  viewHostFile(path);
}

void PaneContent::viewHostFile(const std::string& path) {
  if (textView_) textView_->close();
  const auto slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
  const std::string home = handle_->isRemote() ? handle_->hostHome() : options_.facts.home;
  QPointer<PaneContent> self = this;
  app_textviewer::FileTextOpening opening;
  opening.path = path;
  // Requires a handle with a destination, which openHostFile has checked before it calls this.
  opening.destination = *handle_->destination();
  opening.session = session_;
  opening.location = session::tildePath(folder, home);
  // A file the core finds is not text goes to the in-app preview instead.
  opening.preview = [self, path] {
    if (self) self->previewHostFile(path);
  };
  opening.themes = options_.settings.themes;
  opening.font = options_.settings.font;
  textView_ = app_textviewer::openFileText(std::move(opening), window());
}

app_textviewer::FileTextView* PaneContent::textView() const { return textView_; }

// ---- Drops

bool PaneContent::dropOnLocal(const std::vector<terminalkit::TerminalDropItem>& items) {
  std::vector<std::string> paths;
  for (const auto& item : items) {
    if (item.type != kUriList) continue;
    for (auto& path : localFilesOfUriList(QByteArray::fromStdString(item.data))) paths.push_back(std::move(path));
  }
  // False reports the drop as not taken, and nothing is sent to the shell.
  if (paths.empty()) return false;
  ::terminal::v1::TerminalInput input;
  input.set_terminal_id(handle_->id());
  // Paths from several lists are joined into a single paste, so the shell receives them together
  // and in the order of the drop.
  input.set_paste(terminalkit::TerminalDrop::escapedPaths(paths));
  desks::sendInput(*session_, input);
  return true;
}

bool PaneContent::dropOnHost(const std::vector<terminalkit::TerminalDropItem>& items) {
  // Dropped files win over other data here: a drop of a file list and an image uploads the files
  // alone. Providers are staged as local files first, and the upload then reads those.
  const auto providers = dropProviders(items);
  if (providers.empty()) return false;
  filebrowser::uploadStaged(filebrowser::StagedFile::stageProviders(providers), handle_, *session_);
  // True means the drop was accepted; it does not say that the uploads succeed.
  return true;
}

}  // namespace norvo::app_panes

#include "moc_pane_content.cpp"
