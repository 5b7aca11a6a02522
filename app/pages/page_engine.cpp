#include "app/pages/page_engine.h"

#include <dlfcn.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QOpenGLContext>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>

#include "app/kit/desktop_open.h"

// The page scripts live in this library's resources, which a static library
// must register itself.
static void initPageScripts() { Q_INIT_RESOURCE(page_scripts); }

// QtGui's setter of the context every other shares with: exported, used by
// Qt's own modules, declared in no public header.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace norvo::app_pages {

std::string pageScript(const QString& name) {
  static const bool registered = (initPageScripts(), true);
  (void)registered;
  QFile file(":/pages/" + name + ".js");
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll().toStdString();
}

const std::string& consoleScript() {
  static const std::string script = pageScript("PageConsole");
  return script;
}

const std::string& agentScript() {
  static const std::string script = pageScript("PageAgent");
  return script;
}

std::string pageEngineModule() {
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return (program.parent_path().parent_path() / "lib" / "norvo" / "norvo-page-engine.so").string();
}

void preparePageDrawing() {
  if (QOpenGLContext::globalShareContext() != nullptr) return;
  // Kept to the end: the engine's threads and every page's view share it.
  auto* context = new QOpenGLContext;
  context->setFormat(QSurfaceFormat::defaultFormat());
  // Where it cannot be made (no OpenGL at all), the engine draws its pages
  // in software and says so, as it would have with the attribute.
  context->create();
  qt_gl_set_global_share_context(context);
  // The engine checks the attribute as its module loads; Qt warns that it
  // is set late, which here is the point, so that one warning is dropped.
  static QtMessageHandler passOn = nullptr;
  passOn = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& where, const QString& text) {
    if (passOn != nullptr && !text.contains(QLatin1String("AA_ShareOpenGLContexts"))) passOn(type, where, text);
  });
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  qInstallMessageHandler(passOn);
}

base::Result<PageEngine> loadPageEngine(const std::string& path) {
  static std::mutex mu;
  static std::map<std::string, void*> loaded;
  std::lock_guard lock(mu);
  void*& handle = loaded[path];
  if (handle == nullptr) {
    preparePageDrawing();
    // Everything at once: a symbol missing from the program fails here, not
    // in the middle of drawing a page. The module is never closed, as the
    // engine's threads and the views it made outlive any one page.
    handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = ::dlerror();
      loaded.erase(path);
      return base::fail("the web engine could not be loaded: " + std::string(why != nullptr ? why : path));
    }
  }
  auto entry = reinterpret_cast<PageEngineEntry>(::dlsym(handle, kPageEngineEntry));
  if (entry == nullptr) return base::fail("the web engine module " + path + " has no entry point");
  PageEngine engine;
  entry(&engine);
  if (engine.makeView == nullptr || engine.store == nullptr)
    return base::fail("the web engine module " + path + " gave no engine");
  return engine;
}

const base::Result<PageEngine>& programPageEngine() {
  static const base::Result<PageEngine> engine = []() -> base::Result<PageEngine> {
    if (auto refusal = engineRefusal()) return base::fail(*refusal);
    return loadPageEngine(pageEngineModule());
  }();
  return engine;
}

bool sandboxLetsEngineStart(bool root, bool sandboxTurnedOff, std::string_view engineFlags,
                            const QStringList& arguments) {
  if (!root || sandboxTurnedOff) return true;
  constexpr std::string_view kNoSandbox = "--no-sandbox";
  std::istringstream words{std::string(engineFlags)};
  std::string word;
  while (words >> word)
    if (word == kNoSandbox) return true;
  return arguments.contains(QLatin1String(kNoSandbox.data()));
}

std::optional<std::string> engineRefusal() {
  const char* flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
  if (sandboxLetsEngineStart(::geteuid() == 0, std::getenv("QTWEBENGINE_DISABLE_SANDBOX") != nullptr,
                             flags != nullptr ? flags : "", QCoreApplication::arguments()))
    return std::nullopt;
  return kRootRefusal;
}

RefusedView::RefusedView(const std::shared_ptr<desks::WebPage>& page, std::string refusal)
    : page_(page), refusal_(std::move(refusal)) {
  // A page that asks for its address shows why before anything loads.
  page->setProblem(refusal_);
}

void RefusedView::refuse() {
  if (auto page = page_.lock()) page->setProblem(refusal_);
}

void RefusedView::callScript(const std::string&, const nlohmann::json&, World,
                             std::function<void(ScriptResult)> done) {
  QTimer::singleShot(0, [done, refusal = refusal_] { done(std::unexpected(refusal)); });
}

void RefusedView::snapshot(std::optional<Rect>, double, std::function<void(Snapshot)> done) {
  QTimer::singleShot(0, [done, refusal = refusal_] { done(std::unexpected(refusal)); });
}

void wirePages(desks::WebPages& pages, PageEngineSource engine) {
  pages.store = [engine](const std::string& key) -> std::shared_ptr<desks::PageStore> {
    if (const auto& loaded = engine()) return loaded->store(key);
    return std::make_shared<desks::PlainPageStore>(desks::WebPages::storeIdentifier(key));
  };
  pages.makeView = [engine](const std::shared_ptr<desks::WebPage>& page) -> std::shared_ptr<desks::PageWebView> {
    const auto& loaded = engine();
    if (loaded) return loaded->makeView(page);
    return std::make_shared<RefusedView>(page, loaded.error().text());
  };
  pages.confirmOutside = [](const std::string& question, const std::string& address,
                            std::function<void(bool)> answer) {
    auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("Open in Another Application"),
                                QString::fromStdString(question), QMessageBox::Cancel, QApplication::activeWindow());
    box->setInformativeText(QString::fromStdString(address));
    QPushButton* open = box->addButton(QStringLiteral("Open"), QMessageBox::AcceptRole);
    box->setDefaultButton(QMessageBox::Cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished, box, [box, open, answer] { answer(box->clickedButton() == open); });
    box->open();
  };
  pages.openOutside = [](const std::string& address) {
    app_kit::openOnDesktop(QUrl(QString::fromStdString(address)), QApplication::activeWindow());
  };
}

void refuseRemoteDebugging(int& argc, char** argv) {
  ::unsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
  if (const char* flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS")) {
    std::istringstream words(flags);
    std::string word, kept;
    while (words >> word)
      if (!word.starts_with("--remote-debugging")) kept += (kept.empty() ? "" : " ") + word;
    ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", kept.c_str(), 1);
  }
  int out = 0;
  for (int in = 0; in < argc; ++in) {
    const std::string_view arg = argv[in];
    if (arg.starts_with("--remote-debugging")) {
      // "--remote-debugging-port 9222" takes the next word as its value.
      if (arg.find('=') == std::string_view::npos && in + 1 < argc && argv[in + 1][0] != '-') ++in;
      continue;
    }
    argv[out++] = argv[in];
  }
  argc = out;
  argv[argc] = nullptr;
}

}  // namespace norvo::app_pages
