#include "app/windows/window_context.h"

#include <QDesktopServices>
#include <QUrl>

namespace norvo::app_windows {

void MacContext::openPort(std::uint32_t port, const std::string& process, const session::TerminalHandle& handle,
                          QWidget* window) {
  if (const auto& destination = handle.destination()) {
    cv1::Destination plain = *destination;
    plain.set_keeper(false);
    forwardPort(plain, port, process);
    show(desks::SidebarDestination::kForwarding, window);
    return;
  }
  const QUrl url(QStringLiteral("http://localhost:%1").arg(port));
  if (url.isValid()) QDesktopServices::openUrl(url);
}

}  // namespace norvo::app_windows
