// norvo: the app. The demo environment is prepared before Qt or any thread
// exists (setenv is not thread-safe), then a second norvo on the same data
// folder hands over to the first, else the app starts.
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>

#include "app/defaults/qt_defaults.h"
#include "app/owner/owner_dialog.h"
#include "app/pages/page_engine.h"
#include "app/windows/app_controller.h"
#include "app/windows/desktop_identity.h"
#include "app/windows/qt_main_queue.h"
#include "app/windows/start_times.h"
#include "platform/app_folders.h"
#include "platform/secret_store.h"
#include "terminalkit/resources.h"

int main(int argc, char** argv) {
  using namespace norvo;
  app_windows::markStartStage("main");
  const base::Status demo = platform::prepareDemoEnvironment();

  app_pages::refuseRemoteDebugging(argc, argv);
  // Web pages share their drawing contexts with the windows; the shared
  // one is made with the first page (app_pages::preparePageDrawing), not
  // here, where it would load OpenGL into every session.
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("norvo"));
  QApplication::setApplicationDisplayName(QStringLiteral(NORVO_APP_DISPLAY_NAME));
  app_windows::takeDesktopIdentity();
  // Closing the last window quits: there is no dock to come back from.
  QApplication::setQuitOnLastWindowClosed(true);
  app_windows::markStartStage("qt");

  auto refuse = [](const std::string& text) {
    std::fprintf(stderr, "norvo: %s\n", text.c_str());
    QMessageBox::critical(nullptr, QStringLiteral(NORVO_APP_DISPLAY_NAME), QString::fromStdString(text));
    return 1;
  };
  if (!demo) return refuse(demo.error().text());
  // Found here rather than on first use, which would stop the program in the
  // middle of drawing: a broken installation says so and ends.
  if (!terminalkit::TerminalResources::find(terminalkit::TerminalResources::candidates()))
    return refuse("unable to find bundle named TerminalKit_TerminalKit");
  auto support = platform::supportFolder();
  if (!support) return refuse(support.error().text());
  auto defaultsPath = app_defaults::QtDefaults::defaultPath();
  if (!defaultsPath) return refuse(defaultsPath.error().text());

  // The desktop opens an invitation link ("norvo:…") with the link as the one
  // argument; the notification service starts the app on a clicked notice
  // with "--notice" and the notice's identifier.
  std::string link, notice;
  const QStringList arguments = QCoreApplication::arguments().mid(1);
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    if (arguments[i].startsWith(QStringLiteral("norvo:"))) link = arguments[i].toStdString();
    if (arguments[i] == QStringLiteral("--notice") && i + 1 < arguments.size()) notice = arguments[++i].toStdString();
  }
  if (app_windows::AppController::handOver(*support, link, notice)) return 0;

  platform::setMainQueue(std::make_shared<app_windows::QtMainQueue>());
  app_windows::AppController::Options options;
  options.supportFolder = *support;
  options.link = link;
  options.notice = notice;
  options.defaults = std::make_shared<app_defaults::QtDefaults>(*defaultsPath);
  options.session.queue = platform::mainQueue();
  // This device's keys sign logins only once the owner approves.
  options.ownerWindows = std::make_shared<app_owner::OwnerWindows>();
  options.session.keys = identity::KeychainIdentityStore::Backing{platform::openSecretStore(*support),
                                                                   app_owner::makeOwnerCheck(options.ownerWindows)};
  options.windows.queue = platform::mainQueue();
  options.windows.placesWindows = QGuiApplication::platformName() != QStringLiteral("wayland");
  app_windows::AppController controller(std::move(options));
  app_windows::markStartStage("controller");
  // A second norvo started at the same moment as the first finds its socket
  // live only now, and hands over in the same way.
  if (controller.listen() == app_windows::AppController::Listening::kHandedOver) return 0;
  controller.watchTerminationSignal();
  controller.launch();
  app_windows::markStartStage("launched");
  QTimer::singleShot(0, [] { app_windows::markStartStage("event loop"); });
  // The last window closed: the app ends as on Quit, without a question.
  QObject::connect(&app, &QGuiApplication::lastWindowClosed, &controller,
                   [&controller] { controller.quit(app_windows::AppController::QuitReason::kLogout); });
  const int code = QApplication::exec();
  if (!controller.quitting()) controller.quit(app_windows::AppController::QuitReason::kSignal);
  return code;
}
