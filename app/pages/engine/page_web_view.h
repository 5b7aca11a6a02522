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

#include "app/pages/page_engine.h"
#include "desks/web_page.h"

class QWebEngineProfile;

namespace norvo::app_pages {

// The script world of the agent script ("norvo-agent"), one id for every
// page; the page's own scripts cannot see into it.
inline constexpr quint32 kAgentWorldID = QWebEngineScript::UserWorld;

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
  // A load asked for and not started yet: the end of a load before it is
  // not its end.
  bool awaitingStart_ = false;
  int calls_ = 0;
};

// The view of a new page, in its store's profile.
std::shared_ptr<desks::PageWebView> makePageView(const std::shared_ptr<desks::WebPage>& page);

}  // namespace norvo::app_pages
