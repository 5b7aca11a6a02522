// The app's side of uploads to a terminal's host: a batch of staged files
// goes up as one transfer each, shown on the terminal's pane, and once the
// last of them ended the terminal receives one paste holding the remote
// paths of those that arrived, in the batch's order, quoted for the shell.
// Main thread only; the batch's completions share their state without locks.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "filebrowser/staged_file.h"
#include "session/file_transfer.h"
#include "session/terminal_handle.h"
#include "session/terminal_session.h"

namespace norvo::filebrowser {

// Starts one upload per file into the Downloads folder of the terminal's
// host; staged copies are removed as each upload ends.
void uploadStaged(const std::vector<StagedFile>& files, const std::shared_ptr<session::TerminalHandle>& handle,
                  session::TerminalSession& session);

// An end handler that runs `action` with `localPath` when the transfer ended done.
std::function<void(session::FileTransfer&)> whenDone(std::function<void(const std::string&)> action,
                                                     std::string localPath);

}  // namespace norvo::filebrowser
