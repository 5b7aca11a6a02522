// Drops from other programs on the desktop: "text/uri-list" read as local
// files, and drag data turned into item providers for staging.
#pragma once

#include <QMimeData>

#include <memory>
#include <string>
#include <vector>

#include "filebrowser/staged_file.h"
#include "terminalkit/terminal_hooks.h"

namespace norvo::app_panes {

// The local files of a "text/uri-list" text, in its order.
std::vector<std::string> localFilesOfUriList(const QByteArray& list);
// A drop's items as providers: one per local file; else one that offers the
// data of every other type, in the order given.
std::vector<std::shared_ptr<filebrowser::ItemProvider>> dropProviders(
    const std::vector<terminalkit::TerminalDropItem>& items);

}  // namespace norvo::app_panes
