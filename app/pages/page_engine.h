// What the app knows of pages without the web engine itself. Qt WebEngine's
// libraries make up a fifth of the app's resident memory and a good part of
// its start-up when merely linked, while most sessions never open a page; so
// the engine's views and stores live in a module beside the program
// ("lib/norvo/norvo-page-engine.so" next to "bin/norvo"), loaded when the
// first page is made. The module resolves everything else against the
// program, which exports its symbols to it.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "desks/web_page.h"

class QWidget;

namespace norvo::app_pages {

// The resource "<name>.js" of the app, read as UTF-8; empty when missing.
std::string pageScript(const QString& name);
// "PageConsole.js" and "PageAgent.js", each read once.
const std::string& consoleScript();
const std::string& agentScript();

// A page view that has a widget to show in a pane: the engine's view, or a
// test's stand-in.
class ShownView {
 public:
  virtual ~ShownView() = default;
  virtual QWidget* shownWidget() const = 0;
};

// The engine's part of the registry: the view of a new page, in its store's
// profile, and the store of a key.
struct PageEngine {
  std::shared_ptr<desks::PageWebView> (*makeView)(const std::shared_ptr<desks::WebPage>& page) = nullptr;
  std::shared_ptr<desks::PageStore> (*store)(const std::string& key) = nullptr;
};

// The module's one entry point, which fills in its engine.
inline constexpr const char* kPageEngineEntry = "norvo_page_engine";
extern "C" {
using PageEngineEntry = void (*)(PageEngine*);
}

// The drawing context the engine and every page's view share, made once
// the first page needs it. The application is not asked for it at start
// (Qt::AA_ShareOpenGLContexts before QApplication), as Qt would then make it
// there and then: on X that loads the whole OpenGL stack, with Mesa's
// software rasteriser and LLVM some 55 MB, into every session, though
// terminals draw no OpenGL. Called before the engine's module loads, on the
// main thread; nothing is done where a context is shared already.
void preparePageDrawing();

// The module where this program's installation keeps it.
std::string pageEngineModule();
// Loads the module at `path` (once per path: a loaded module stays) and
// asks it for its engine.
base::Result<PageEngine> loadPageEngine(const std::string& path);

// Where the registry gets its engine: the first call loads it.
using PageEngineSource = std::function<const base::Result<PageEngine>&()>;
// This program's module, loaded on first use and kept; refused, without
// loading it, where engineRefusal() says the engine may not start.
const base::Result<PageEngine>& programPageEngine();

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

// A page's view when the engine cannot serve it (refused, or its module not
// loaded): it never touches the engine, and each load, script and picture
// answers `refusal`, which the page shows as its problem. Scripts and
// pictures answer later, never inside the call.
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

// Gives the registry its views and stores from `engine`, asked only when a
// page is first made (a page whose engine cannot be loaded says why in its
// problem view and keeps nothing); the question before an address leaves for
// another application ("Open this mailto: address in another application?",
// the address below it) and the desktop that opens it.
void wirePages(desks::WebPages& pages, PageEngineSource engine = programPageEngine);

// Takes away every way into the pages' engine from outside the app: the
// environment's remote-debugging port and the command line's
// "--remote-debugging-port" (any local user could drive the pages through
// it). Call before the application object exists.
void refuseRemoteDebugging(int& argc, char** argv);

}  // namespace norvo::app_pages
