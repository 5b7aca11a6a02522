/*
 * Puts a web page on screen through Qt WebEngine and carries requests and events between the two.
 * The engine's calls and signals (navigations, dialogs, console lines, load results, downloads)
 * become calls on the web page, while loads, scripts and pictures asked for by the page side go
 * into the engine. Callbacks hold the web page weakly, lock it first and drop out when it has
 * gone. Script calls are asynchronous: one step starts the script, a second polls for its answer,
 * and a picture is taken after such a call. All of it relies on a running Qt event loop.
 */
#include "app/pages/engine/page_web_view.h"

#include <QApplication>
#include <QBuffer>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QWebEngineDownloadRequest>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineScriptCollection>

#include <algorithm>
#include <cctype>

#include "app/pages/engine/page_dialogs.h"
#include "app/pages/engine/page_store.h"

namespace norvo::app_pages {

namespace {

// How often, and how long, a script's answer is looked for.
constexpr int kScriptPollMs = 10;
// 60000 / 10 gives 6000 polls. That is a minute of pauses alone; the engine's round trip for each
// poll comes on top, so the real limit is somewhat longer.
constexpr int kScriptPolls = 60'000 / kScriptPollMs;
// Chromium's code for a load aborted on purpose (a cancelled navigation, or
// one that became a download): nothing for the user to see.
constexpr int kAbortedLoad = -3;

// Fully encoded, so that a path such as "/a b" goes out as "/a%20b" and the text parses back to
// the same address.
std::string engineAddress(const QUrl& url) { return url.toString(QUrl::FullyEncoded).toStdString(); }

// What a failed load tells the user, or nothing when the page itself shows
// what happened: a server that answered with an error status sends its own
// page (a development server's 404 or its stack trace), which is the page to
// see. The engine's own texts are codes ("net::ERR_CONNECTION_REFUSED").
std::optional<std::string> loadProblem(const QWebEngineLoadingInfo& info) {
  using Info = QWebEngineLoadingInfo;
  const int code = info.errorCode();
  // Comes first because in this domain the code is an HTTP status such as 404, not one of the
  // negative network numbers compared below.
  if (info.errorDomain() == Info::HttpStatusCodeDomain) return std::nullopt;
  // Either the domain or the code is enough to tell.
  if (info.errorDomain() == Info::DnsErrorDomain || code == -105 || code == -137)
    return "No server of that name was found.";
  // The range takes in -200 down to -299; -300 is left for the switch, where it has its own text.
  if (info.errorDomain() == Info::CertificateErrorDomain || (code <= -200 && code > -300))
    return "The server's certificate is not valid, so the page was not shown.";
  // The engine's network error numbers.
  switch (code) {
    case -102: return "Nothing answers at this address. Is the server running?";
    case -7:
    case -118: return "The server took too long to answer.";
    case -100:
    case -101:
    case -103: return "The connection was lost before the page came.";
    case -104:
    case -109: return "The server cannot be reached from here.";
    case -106: return "This computer is not connected to a network.";
    case -107: return "A secure connection to the server could not be made.";
    case -300: return "This address is not valid.";
    case -301:
    case -302: return "Addresses of this kind cannot be shown here.";
    case -310: return "The page sends the browser round in a loop of redirects.";
    case -312: return "Web pages may not use this port: it belongs to another kind of service.";
    case -320: return "The server's answer is not a web page.";
    case -324: return "The server closed the connection without answering.";
    default: break;
  }
  std::string text = info.errorString().toStdString();
  // Turns an engine code into words: "net::ERR_ACCESS_DENIED" loses its prefix, becomes "access
  // denied" and is shown as "The page could not be loaded (access denied).".
  if (const std::string_view engine = "net::ERR_"; text.starts_with(engine)) {
    text.erase(0, engine.size());
    // The cast to unsigned char is needed because std::tolower is undefined for negative char
    // values.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c == '_' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return "The page could not be loaded (" + text + ").";
  }
  // A text without the engine's prefix is passed on as it is.
  return text.empty() ? std::string("The page could not be loaded.") : text;
}

// Only describes a script; it takes effect once it is inserted into a page's script collection.
// The world decides whose globals it shares: MainWorld those of the page's own scripts, another id
// a separate set over the same document.
QWebEngineScript pageUserScript(const char* name, const std::string& source, QWebEngineScript::InjectionPoint at,
                                bool everyFrame, quint32 world) {
  QWebEngineScript script;
  script.setName(QString::fromUtf8(name));
  script.setSourceCode(QString::fromStdString(source));
  script.setInjectionPoint(at);
  script.setRunsOnSubFrames(everyFrame);
  script.setWorldId(world);
  return script;
}

// Catches the address of a window the page's script opens: the engine asks
// for a page, loads the address into it, and this one hands it to the web
// page instead and goes away.
class NewWindowCatcher : public QWebEnginePage {
 public:
  // The parent is the page that opened the window, so a catcher that is never given an address is
  // still deleted along with it.
  NewWindowCatcher(QWebEngineProfile* profile, std::weak_ptr<desks::WebPage> page, QObject* parent)
      : QWebEnginePage(profile, parent), page_(std::move(page)) {}

 protected:
  // Refuses every navigation, since the address is all that is wanted. An empty address is passed
  // on as none, and the web page then still opens a window.
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
    if (auto page = page_.lock())
      page->openNewWindow(url.isEmpty() ? std::nullopt : std::optional(engineAddress(url)));
    // Deletion comes later, from the event loop. Without the page pointer, a second request in the
    // meantime opens no second window.
    page_.reset();
    // The engine is still inside a call on this object, so it cannot be deleted on the spot.
    deleteLater();
    return false;
  }

 private:
  std::weak_ptr<desks::WebPage> page_;
};

}  // namespace

PageWebView::PageWebView(QWidget* parent) : QWebEngineView(parent) {
  // The engine's own widget inside the view takes the focus, not the view.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    // The signal covers the whole application, and `now` is null when the focus goes to no widget.
    // A move between the view and a widget inside it is reported again.
    if (now != nullptr && (now == this || isAncestorOf(now))) tookFocus();
  });
}

EnginePage::EnginePage(QWebEngineProfile* profile, std::weak_ptr<desks::WebPage> page, QObject* parent)
    : QWebEnginePage(profile, parent), page_(std::move(page)) {}

// Two checks must both pass: the web page's own decision, then the store's guard. Once the web
// page has gone, every navigation is refused.
bool EnginePage::acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) {
  auto page = page_.lock();
  if (!page) return false;
  const auto address = url.isEmpty() ? std::nullopt : std::optional(engineAddress(url));
  if (page->decideNavigation(address, isMainFrame) != desks::NavigationPolicy::kAllow) return false;
  // Asked before a frame's navigation or its redirect is made, so a host's
  // page never loads another service of this computer into a frame.
  auto* store = dynamic_cast<EngineStore*>(page->store().get());
  // The guard is asked for the main frame and for inner frames alike. A store of another type has
  // no guard, and the page's decision stands alone.
  return store == nullptr || !store->guard().refuses(url);
}

void EnginePage::javaScriptAlert(const QUrl&, const QString& message) {
  auto page = page_.lock();
  if (!page) return;
  // The answer is dropped, but waiting for it matters: the page's script must stand still until
  // the alert is closed. The locked pointer keeps the web page alive during the wait.
  awaitAnswer<int>([&](std::function<void(int)> done) { page->askInAlert(message.toStdString(), {"OK"}, done); });
}

// The answer is the index of the pressed button: 0 for OK, 1 for Cancel. Anything but 0 counts as
// a refusal, as does a web page that has gone.
bool EnginePage::javaScriptConfirm(const QUrl&, const QString& message) {
  auto page = page_.lock();
  if (!page) return false;
  return awaitAnswer<int>([&](std::function<void(int)> done) {
           page->askInAlert(message.toStdString(), {"OK", "Cancel"}, done);
         }) == 0;
}

bool EnginePage::javaScriptPrompt(const QUrl&, const QString& message, const QString& text, QString* result) {
  auto page = page_.lock();
  if (!page) return false;
  const auto typed = awaitAnswer<std::optional<std::string>>([&](std::function<void(std::optional<std::string>)> done) {
    page->askForText(message.toStdString(), text.toStdString(), done);
  });
  // No value means the prompt was cancelled. An empty string is a real answer and returns true, so
  // the script gets "" and not null.
  if (!typed) return false;
  if (result != nullptr) *result = QString::fromStdString(*typed);
  return true;
}

QStringList EnginePage::chooseFiles(FileSelectionMode mode, const QStringList&, const QStringList&) {
  auto page = page_.lock();
  if (!page) return {};
  // The first flag asks for several files, the second for a folder; any other mode leaves both
  // false.
  const desks::WebPage::FilePicking picking{mode == FileSelectOpenMultiple, mode == FileSelectUploadFolder};
  using Chosen = std::optional<std::vector<std::string>>;
  const auto chosen = awaitAnswer<Chosen>(
      [&](std::function<void(Chosen)> done) { page->pickFiles(picking, done); });
  // Stays empty when the user cancels, which tells the engine that nothing was chosen.
  QStringList files;
  if (chosen)
    for (const auto& file : *chosen) files << QString::fromStdString(file);
  return files;
}

// The engine loads the new window's address into the returned page, and the catcher's
// acceptNavigationRequest picks it up there. Using the same profile keeps the request in this
// page's session.
QWebEnginePage* EnginePage::createWindow(WebWindowType) { return new NewWindowCatcher(profile(), page_, this); }

void EnginePage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                          const QString& source) {
  // Tested before the pointer is locked or any text converted, so a switched-off channel costs
  // almost nothing per message.
  if (!consoleOn_) return;
  auto page = page_.lock();
  if (!page) return;
  // Made here, not through a script's message object: a page can log
  // thousands of lines a second, all on the main thread.
  desks::PageConsoleLine consoleLine;
  // Levels other than warning and error become "log".
  consoleLine.level = level == WarningMessageLevel ? "warn" : level == ErrorMessageLevel ? "error" : "log";
  consoleLine.text = message.toStdString();
  // Source and line are joined, as in "app.js:12"; a message without a source keeps the field as
  // it was made.
  if (!source.isEmpty()) consoleLine.source = source.toStdString() + ":" + std::to_string(line);
  consoleLine.time = std::chrono::system_clock::now();
  page->addConsoleLine(std::move(consoleLine));
}

// The members are initialised in the order the class declares them: the store first, then the
// widget, then the engine page, which needs the widget as its parent and is deleted with it.
EngineView::EngineView(const std::shared_ptr<desks::WebPage>& page)
    : store_(page->store()),
      view_(new app_pages::PageWebView()),
      engine_(new EnginePage(profileOf(*page), page, view_)) {
  // Both scripts go in before anything is loaded, because an inserted script reaches only
  // documents made after it.
  auto& scripts = engine_->scripts();
  scripts.insert(pageUserScript("norvo-console", consoleScript(), QWebEngineScript::DocumentCreation, true,
                                 QWebEngineScript::MainWorld));
  scripts.insert(
      pageUserScript("norvo-agent", agentScript(), QWebEngineScript::DocumentReady, false, kAgentWorldID));
  view_->setPage(engine_);
  // Held weakly, since a strong pointer here would let the widget keep its web page alive.
  view_->tookFocus = [weak = std::weak_ptr(page)] {
    if (auto held = weak.lock()) held->tookFocus();
  };
  auto* inspect = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_I), view_);
  // The focus sits on the engine's widget inside the view, so children must count. Limiting the
  // shortcut to this view also keeps two pages in one window from both claiming the keys.
  inspect->setContext(Qt::WidgetWithChildrenShortcut);
  QObject::connect(inspect, &QShortcut::activated, guard_.get(), [this] { showDevTools(); });
  observe(page);
  saveDownloads(page);
  // The web page keeps the three functions below and can outlive the widget. A QPointer turns null
  // when the widget is deleted, where a plain pointer would dangle.
  const QPointer<QWidget> shown = view_.data();
  page->askInAlert = askInAlertOver(shown);
  page->askForText = askForTextOver(shown);
  page->pickFiles = pickFilesOver(shown);
}

EngineView::~EngineView() {
  // The tools window has no parent, so nothing else would delete it.
  if (devTools_) devTools_->deleteLater();
  // A widget placed in a window belongs to that window and is left to it. Deferred deletion allows
  // this destructor to run while one of the widget's own signals is being handled.
  if (view_ && view_->parent() == nullptr) view_->deleteLater();
}

void EngineView::observe(const std::shared_ptr<desks::WebPage>& page) {
  const std::weak_ptr<desks::WebPage> weak = page;
  // Reads both history flags afresh. It is shared by the address and loading handlers, as either
  // event can change what back and forward can do.
  auto history = [this, weak] {
    auto held = weak.lock();
    if (!held || !engine_) return;
    held->setCanGoBack(engine_->history()->canGoBack());
    held->setCanGoForward(engine_->history()->canGoForward());
  };
  QObject::connect(engine_, &QWebEnginePage::titleChanged, guard_.get(), [weak](const QString& title) {
    if (auto held = weak.lock()) held->setTitle(title.toStdString());
  });
  QObject::connect(engine_, &QWebEnginePage::urlChanged, guard_.get(), [weak, history](const QUrl& url) {
    auto held = weak.lock();
    if (!held) return;
    held->showUrl(url.isEmpty() ? std::nullopt : std::optional(engineAddress(url)));
    history();
  });
  QObject::connect(engine_, &QWebEnginePage::loadingChanged, guard_.get(),
                   [this, weak, history](const QWebEngineLoadingInfo& info) {
                     auto held = weak.lock();
                     if (!held) return;
                     // With load B asked for while A is still loading, A's end finds
                     // awaitingStart_ set and leaves loading_ true. B's start clears
                     // awaitingStart_, and B's end then sets loading_ to false.
                     if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) {
                       awaitingStart_ = false;
                       loading_ = true;
                     } else if (!awaitingStart_) {
                       loading_ = false;
                     }
                     // Passed on before the finish or failure is reported, so whoever reacts to
                     // those already sees the new loading state.
                     held->setLoading(loading_);
                     history();
                     if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus) held->navigationFinished();
                     // Only a real failure goes further. An aborted load is reported as neither
                     // finished nor failed.
                     if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus || info.errorCode() == kAbortedLoad)
                       return;
                     // A server's error page gives no problem text and so counts as a finished
                     // navigation.
                     if (auto problem = loadProblem(info)) held->navigationFailed(std::move(*problem));
                     else held->navigationFinished();
                   });
}

// The profile tells every view of its pages about each download; this view
// takes its own page's. The engine needs the destination before the signal
// returns, so a question is awaited there.
void EngineView::saveDownloads(const std::shared_ptr<desks::WebPage>& page) {
  const std::weak_ptr<desks::WebPage> weak = page;
  QObject::connect(engine_->profile(), &QWebEngineProfile::downloadRequested, guard_.get(),
                   [this, weak](QWebEngineDownloadRequest* download) {
                     auto held = weak.lock();
                     // Another page's download is left untouched, neither accepted nor cancelled,
                     // because that page's own view handles it.
                     if (!held || download->page() != engine_) return;
                     const auto id = static_cast<std::uint64_t>(download->id());
                     const auto destination = awaitAnswer<std::optional<std::string>>(
                         [&](std::function<void(std::optional<std::string>)> done) {
                           held->decideDestination(id, download->suggestedFileName().toStdString(), done);
                         });
                     // No destination means the download was declined.
                     if (!destination) return download->cancel();
                     const QString path = QString::fromStdString(*destination);
                     // "/tmp/in/plan.pdf" splits into the directory "/tmp/in" and the file name
                     // "plan.pdf". Both must be set before accept, after which the engine no
                     // longer takes changes.
                     download->setDownloadDirectory(path.section('/', 0, -2));
                     download->setDownloadFileName(path.section('/', -1));
                     // Connected before accept, so that even a download that ends at once is
                     // reported.
                     QObject::connect(download, &QWebEngineDownloadRequest::isFinishedChanged, guard_.get(),
                                      [weak, download, id] {
                                        auto finished = weak.lock();
                                        if (!finished || !download->isFinished()) return;
                                        // Any end other than completion, a cancelled download
                                        // included, is reported as a failure with the engine's
                                        // reason.
                                        if (download->state() == QWebEngineDownloadRequest::DownloadCompleted)
                                          finished->downloadFinished(id);
                                        else
                                          finished->downloadFailed(id, download->interruptReasonString().toStdString());
                                      });
                     download->accept();
                   });
}

void EngineView::showDevTools() {
  if (!engine_) return;
  // Made on first use and kept: closing the window only hides it, and the next call shows the same
  // one again.
  if (!devTools_) {
    devTools_ = new QWebEngineView();
    devTools_->setWindowTitle(QStringLiteral("Developer Tools"));
    devTools_->resize(900, 600);
    engine_->setDevToolsPage(devTools_->page());
  }
  devTools_->show();
  devTools_->raise();
}

// A page that has loaded nothing yet has an empty address, reported as none.
std::optional<std::string> EngineView::url() const {
  if (!engine_ || engine_->url().isEmpty()) return std::nullopt;
  return engineAddress(engine_->url());
}

std::string EngineView::title() const { return engine_ ? engine_->title().toStdString() : std::string(); }
// This is the view's own flag, which load sets before the engine reports anything.
bool EngineView::isLoading() const { return loading_; }

// The origin is the view's own corner, not its place in the window, which matches the coordinates
// grabPicture takes.
EngineView::Rect EngineView::bounds() const {
  if (!view_) return {};
  return {0, 0, static_cast<double>(view_->width()), static_cast<double>(view_->height())};
}

// Back, forward and reload leave the loading flags to the engine's start signal; load sets them
// itself.
void EngineView::goBack() {
  if (engine_) engine_->triggerAction(QWebEnginePage::Back);
}
void EngineView::goForward() {
  if (engine_) engine_->triggerAction(QWebEnginePage::Forward);
}
void EngineView::reload() {
  if (engine_) engine_->triggerAction(QWebEnginePage::Reload);
}
// The engine tells of a load's start a moment after it is asked for, and
// may meanwhile end the one before: the view counts as loading from the ask
// on, so whoever waits for this load sees the new document, not the old.
void EngineView::load(const std::string& address) {
  if (!engine_) return;
  // Both flags are set before the engine is asked, so an end signalled during that call is already
  // taken for the earlier load's.
  loading_ = true;
  awaitingStart_ = true;
  engine_->load(QUrl(QString::fromStdString(address)));
}
void EngineView::stop() {
  // The load asked for may now never start, and a flag left set would make later ends be ignored.
  awaitingStart_ = false;
  loading_ = false;
  if (engine_) engine_->triggerAction(QWebEnginePage::Stop);
}

// The engine gives back no promise's value, so the call leaves its answer in
// a table of its world and is asked for it until it is there.
void EngineView::callScript(const std::string& body, const nlohmann::json& arguments, World world,
                            std::function<void(ScriptResult)> done) {
  // Each call has its own number as its key in the script's table, so calls running at the same
  // time do not take each other's answers.
  const int call = ++calls_;
  const quint32 worldID = world == World::kAgent ? kAgentWorldID : quint32{QWebEngineScript::MainWorld};
  // Parameter names and values are built in step: {"x": 1, "y": "a"} gives "x,y" and "1,\"a\"".
  // Each name has to be a valid JavaScript identifier, as the body uses it as a parameter.
  // Arguments that are not an object give an empty list.
  std::ostringstream names, values;
  if (arguments.is_object()) {
    bool first = true;
    for (const auto& [name, value] : arguments.items()) {
      names << (first ? "" : ",") << name;
      values << (first ? "" : ",") << value.dump();
      first = false;
    }
  }
  // The body becomes an async function, so it may use await and return. The newlines around it
  // keep a closing // comment from swallowing the wrapper. An undefined result is stored as null
  // because JSON.stringify would drop the "ok" field. The outer function returns at once, before
  // the body's promise settles.
  const std::string source = "(() => { const calls = (globalThis.__norvoCalls = globalThis.__norvoCalls || {});\n(async (" +
                             names.str() + ") => {\n" + body + "\n})(" + values.str() + ").then(v => { calls[" +
                             std::to_string(call) + "] = {ok: v === undefined ? null : v}; }, e => { calls[" +
                             std::to_string(call) +
                             "] = {error: String(e && e.message ? e.message : e)}; });\nreturn null; })()";
  if (!engine_) {
    // Deferred so that `done` is not called from inside callScript, the same as on the normal
    // path.
    QTimer::singleShot(0, [done] { done(std::unexpected("the page is closed")); });
    return;
  }
  // The value handed back here is ignored; it only shows that the script was started. If the guard
  // has gone by then, `this` must not be touched and `done` is not called.
  engine_->runJavaScript(QString::fromStdString(source), worldID,
                         [this, alive = QPointer(guard_.get()), call, worldID, done](const QVariant&) {
                           if (alive) awaitCall(call, worldID, 0, done);
                         });
}

// One round of polling: ask for the answer, and if there is none, schedule the next round with the
// count raised by one.
void EngineView::awaitCall(int call, quint32 world, int polls, std::function<void(ScriptResult)> done) {
  if (!engine_) return done(std::unexpected("the page is closed"));
  // A promise that never settles ends here, as does a call whose document was replaced, since the
  // new document has no table to hold its answer.
  if (polls >= kScriptPolls) return done(std::unexpected("the script gave no answer"));
  // Reading the answer also deletes it, so the table does not grow with each call. The test of `c`
  // covers a document in which no call has been made.
  const QString ask = QStringLiteral(
                          "(() => { const c = globalThis.__norvoCalls; const r = c && c[%1]; if (!r) return null; "
                          "delete c[%1]; return JSON.stringify(r); })()")
                          .arg(call);
  engine_->runJavaScript(ask, world, [this, alive = QPointer(guard_.get()), call, world, polls, done](const QVariant& answer) {
    if (!alive) return;
    // A waiting call gives null, while a finished one gives JSON text, so the type alone tells
    // them apart.
    if (answer.typeId() != QMetaType::QString) {
      QTimer::singleShot(kScriptPollMs, guard_.get(), [this, call, world, polls, done] { awaitCall(call, world, polls + 1, done); });
      return;
    }
    // The last argument turns exceptions off; bad text comes back as a discarded value.
    const auto parsed = nlohmann::json::parse(answer.toString().toStdString(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return done(std::unexpected("the script's answer is unreadable"));
    if (parsed.contains("error")) return done(std::unexpected(parsed["error"].get<std::string>()));
    // A body of "return 2;" arrives as {"ok":2} and passes on 2; a body that returns nothing
    // passes on null.
    done(parsed.value("ok", nlohmann::json()));
  });
}

// The picture is taken once the page has drawn a frame after the call (two
// animation frames), so a scroll or a click just made shows in it.
void EngineView::snapshot(std::optional<Rect> rect, double width, std::function<void(Snapshot)> done) {
  // An animation callback runs before its frame is painted, so it takes the second one to know
  // that a frame was drawn. The script's result is ignored, and the picture is tried even after a
  // failure.
  callScript("await new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(drawn)));", nlohmann::json::object(),
             World::kAgent, [this, alive = QPointer(guard_.get()), rect, width, done](const ScriptResult&) {
               if (alive) grabPicture(rect, width, done);
             });
}

void EngineView::grabPicture(std::optional<Rect> rect, double width, std::function<void(Snapshot)> done) {
  // Taken from the event loop, not from inside the engine's script callback, and dropped if the
  // view is destroyed first.
  QTimer::singleShot(0, guard_.get(), [this, rect, width, done] {
    if (!view_ || !view_->isVisible()) return done(std::unexpected("the page is not shown"));
    // The casts cut off fractions: 10.9 becomes 10. Without a rectangle the whole view is taken.
    const QRect area = rect ? QRect(static_cast<int>(rect->x), static_cast<int>(rect->y),
                                    static_cast<int>(rect->width), static_cast<int>(rect->height))
                            : view_->rect();
    QImage picture = view_->grab(area).toImage();
    // A width of 0 or less keeps the grabbed size. Otherwise the height follows in proportion:
    // 1024×640 at width 512 becomes 512×320.
    if (width > 0) picture = picture.scaledToWidth(static_cast<int>(width), Qt::SmoothTransformation);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!picture.save(&buffer, "PNG")) return done(std::unexpected("the picture could not be made"));
    // The string holds raw PNG bytes, zero bytes included, so its size must be used and not a
    // terminator.
    done(bytes.toStdString());
  });
}

std::shared_ptr<desks::PageWebView> makePageView(const std::shared_ptr<desks::WebPage>& page) {
  return std::make_shared<EngineView>(page);
}

}  // namespace norvo::app_pages

// The module's entry: what the app asks of the engine once it has loaded it.
extern "C" __attribute__((visibility("default"))) void norvo_page_engine(norvo::app_pages::PageEngine* engine) {
  // C linkage keeps the symbol's name plain, so it can be looked up by name. No view is made here;
  // the caller gets the function that makes one.
  engine->makeView = norvo::app_pages::makePageView;
  engine->store = norvo::app_pages::defaultStore;
}

#include "moc_page_web_view.cpp"
