/*
 * Starts the opener with the address as its one argument and turns a failure into a message box.
 * openOnDesktop doesn't wait: its two handlers report later through tell and dispose of the
 * process. They hold a guarded window pointer, as the window may be gone by then.
 */
#include "app/kit/desktop_open.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QWidget>

namespace norvo::app_kit {
namespace {

constexpr int kMissingFile = 2;
constexpr int kNoProgram = 3;

QString& opener() {
  static QString program = QStringLiteral("xdg-open");
  return program;
}

void tell(const QPointer<QWidget>& near, const QString& text) {
  // With no active window either, the box has no parent.
  QWidget* parent = near ? near->window() : QApplication::activeWindow();
  auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Nothing opened it"), text, QMessageBox::Ok, parent);
  box->setObjectName(QStringLiteral("desktop.openFailed"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

}  // namespace

QString desktopOpenFailure(const QUrl& url, int exitCode) {
  if (url.isLocalFile()) {
    const QString name = QFileInfo(url.toLocalFile()).fileName();
    // Only this code has its own wording, and only for files; other codes share the text for the
    // kind of address.
    if (exitCode == kMissingFile) return QStringLiteral("“%1” is not there.").arg(url.toLocalFile());
    return QStringLiteral("No program on this computer opens files like “%1”.").arg(name);
  }
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
    return QStringLiteral("No web browser on this computer opens “%1”.").arg(url.toDisplayString());
  // One arg call fills both places, so percent signs in the address aren't taken for markers.
  return QStringLiteral("No program on this computer opens “%1:” links such as “%2”.")
      .arg(scheme, url.toDisplayString());
}

void openOnDesktop(const QUrl& url, QWidget* near) {
  // Not parented: a browser the opener waits on outlives the app's quit,
  // as with QDesktopServices, instead of being ended with the process object.
  auto* process = new QProcess();
  process->setStandardOutputFile(QProcess::nullDevice());
  process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  QPointer<QWidget> window(near);
  QObject::connect(process, &QProcess::finished, process, [process, url, window](int code, QProcess::ExitStatus status) {
    if (status == QProcess::NormalExit && code != 0) tell(window, desktopOpenFailure(url, code));
    process->deleteLater();
  });
  QObject::connect(process, &QProcess::errorOccurred, process, [process, url, window](QProcess::ProcessError error) {
    // A process that failed to start never emits finished, so message and deletion happen here.
    // After a crash finished still comes and deletes the process, without a message.
    if (error != QProcess::FailedToStart) return;
    tell(window, desktopOpenFailure(url, kNoProgram));
    process->deleteLater();
  });
  // A file goes as its plain path, such as "/tmp/a b.txt"; other addresses stay percent-encoded.
  process->start(opener(), {url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded)});
}

void setDesktopOpener(QString program) { opener() = std::move(program); }

}  // namespace norvo::app_kit
