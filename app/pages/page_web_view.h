// A web page's view on Qt WebEngine. `PageWebView` is the widget (a web
// engine view that reports when it takes the keyboard focus); `EnginePage`
// is its engine page, which answers each navigation and new-window request
// through the plain page's routes and reads the console; `EngineView` is
// what the plain page and the page commands drive (desks::PageWebView).
//
// Scripts: "PageConsole.js" runs in every frame at document creation in the
// page's own world; "PageAgent.js" in the main frame at document ready, in
// the agent world. The console channel is the engine's console messages
// (which also carry uncaught errors), read as the page's console lines.
#pragma once

#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desks/web_page.h"

class QWebEngineProfile;

namespace norvo::app_pages {

// The script world of the agent script ("norvo-agent"), one id for every
// page; the page's own scripts cannot see into it.
inline constexpr quint32 kAgentWorldID = QWebEngineScript::UserWorld;

// The resource "<name>.js" of the app, read as UTF-8; empty when missing.
std::string pageScript(const QString& name);
// "PageConsole.js" and "PageAgent.js", each read once.
const std::string& consoleScript();
const std::string& agentScript();

class PageWebView : public QWebEngineView {
  Q_OBJECT

 public:
  explicit PageWebView(QWidget* parent = nullptr);

  // Called each time the view, or the engine's widget inside it, takes the
  // keyboard focus; does nothing until the page's host sets it.
  std::function<void()> tookFocus = [] {};
};

class EnginePage : public QWebEnginePage {
  Q_OBJECT

 public:
  EnginePage(QWebEngineProfile* profile, std::weak_ptr<desks::WebPage> page, QObject* parent);

  // Whether console messages become the page's console lines; on unless a
  // measurement turns it off.
  void setConsoleChannel(bool on) { consoleOn_ = on; }
  std::weak_ptr<desks::WebPage> page() const { return page_; }

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
  // The page's own dialogs, asked through the web page and awaited with
  // the event loop running.
  void javaScriptAlert(const QUrl& origin, const QString& message) override;
  bool javaScriptConfirm(const QUrl& origin, const QString& message) override;
  bool javaScriptPrompt(const QUrl& origin, const QString& message, const QString& text, QString* result) override;
  QStringList chooseFiles(FileSelectionMode mode, const QStringList& oldFiles, const QStringList& types) override;
  QWebEnginePage* createWindow(WebWindowType type) override;
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                const QString& source) override;

 private:
  std::weak_ptr<desks::WebPage> page_;
  bool consoleOn_ = true;
};

// A page view that has a widget to show in a pane: the engine's view, or a
// test's stand-in.
class ShownView {
 public:
  virtual ~ShownView() = default;
  virtual QWidget* shownWidget() const = 0;
};

class EngineView : public desks::PageWebView, public ShownView {
 public:
  // Made with its page, in the profile of the page's store; it gives the
  // page its dialogs and saves its downloads.
  explicit EngineView(const std::shared_ptr<desks::WebPage>& page);
  ~EngineView() override;
  EngineView(const EngineView&) = delete;
  EngineView& operator=(const EngineView&) = delete;

  app_pages::PageWebView* widget() const { return view_; }
  QWidget* shownWidget() const override { return view_; }
  EnginePage* enginePage() const { return engine_; }
  // The engine's developer tools, in a window of the app: never a port
  // another process could reach.
  void showDevTools();

  std::optional<std::string> url() const override;
  std::string title() const override;
  bool isLoading() const override;
  Rect bounds() const override;
  void goBack() override;
  void goForward() override;
  void reload() override;
  void load(const std::string& address) override;
  void stop() override;
  void callScript(const std::string& body, const nlohmann::json& arguments, World world,
                  std::function<void(ScriptResult)> done) override;
  void snapshot(std::optional<Rect> rect, double width, std::function<void(Snapshot)> done) override;

 private:
  void observe(const std::shared_ptr<desks::WebPage>& page);
  void saveDownloads(const std::shared_ptr<desks::WebPage>& page);
  void awaitCall(int call, quint32 world, int polls, std::function<void(ScriptResult)> done);
  void grabPicture(std::optional<Rect> rect, double width, std::function<void(Snapshot)> done);

  // The context of every connection and timer that reaches this object, so
  // none outlives it while the widget waits for its deferred deletion.
  std::unique_ptr<QObject> guard_ = std::make_unique<QObject>();
  // Keeps the page's profile until the view's widget has gone.
  std::shared_ptr<desks::PageStore> store_;
  QPointer<app_pages::PageWebView> view_;
  QPointer<EnginePage> engine_;
  QPointer<QWebEngineView> devTools_;
  bool loading_ = false;
  int calls_ = 0;
};

// The view of a new page, in its store's profile.
std::shared_ptr<desks::PageWebView> makePageView(const std::shared_ptr<desks::WebPage>& page);

// The engine's sandbox refuses to start for root unless it is turned off
// (the variable QTWEBENGINE_DISABLE_SANDBOX set, or "--no-sandbox" among the
// engine's flags or the program's arguments), and then the engine ends the
// whole process at its first profile. Whether it may start here.
bool sandboxLetsEngineStart(bool root, bool sandboxTurnedOff, std::string_view engineFlags,
                            const QStringList& arguments);
// What pages show when the engine may not start in this process; none when
// it may.
std::optional<std::string> engineRefusal();
inline constexpr const char* kRootRefusal =
    "Pages cannot open while the app runs as root: the web engine's sandbox refuses to run as root. Start "
    "the app as another user, or with QTWEBENGINE_DISABLE_SANDBOX=1 to open pages without the sandbox.";

// A page's view when the engine may not start: it never touches the
// engine, and each load, script and picture answers `refusal`, which the
// page shows as its problem.
class RefusedView : public desks::PageWebView {
 public:
  RefusedView(const std::shared_ptr<desks::WebPage>& page, std::string refusal);

  std::optional<std::string> url() const override { return std::nullopt; }
  std::string title() const override { return {}; }
  bool isLoading() const override { return false; }
  Rect bounds() const override { return {}; }
  void goBack() override {}
  void goForward() override {}
  void reload() override { refuse(); }
  void load(const std::string&) override { refuse(); }
  void stop() override {}
  void callScript(const std::string& body, const nlohmann::json& arguments, World world,
                  std::function<void(ScriptResult)> done) override;
  void snapshot(std::optional<Rect> rect, double width, std::function<void(Snapshot)> done) override;

 private:
  void refuse();

  std::weak_ptr<desks::WebPage> page_;
  std::string refusal_;
};

// Gives the registry its stores and views (engine ones, or refused ones
// and plain stores when `refusal` says why the engine may not start), the
// question before an address leaves for another application ("Open this
// mailto: address in another application?", the address below it) and the
// desktop that opens it. The first form decides with engineRefusal().
void wirePages(desks::WebPages& pages);
void wirePages(desks::WebPages& pages, const std::optional<std::string>& refusal);

// Takes away every way into the pages' engine from outside the app: the
// environment's remote-debugging port and the command line's
// "--remote-debugging-port" (any local user could drive the pages through
// it). Call before the application object exists.
void refuseRemoteDebugging(int& argc, char** argv);

}  // namespace norvo::app_pages
