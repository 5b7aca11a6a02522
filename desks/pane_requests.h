// What a terminal pane asks of the session for its terminal: input and
// sizes, path questions, taking a transfer off its list, and the local
// answers (paths that exist here, preview names). Main thread only. Its
// uploads and downloads go through the file browser's transfers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "session/terminal_session.h"

namespace norvo::desks {

namespace cv1 = ::norvo::core::v1;
namespace tv1 = ::terminal::v1;

// The terminal view's input and size changes, sent as they are.
void sendInput(session::TerminalSession& session, const tv1::TerminalInput& input);
void sendResize(session::TerminalSession& session, const tv1::TerminalResize& resize);

// Takes a transfer (a failed one, read) off its terminal.
void dropTransfer(const std::shared_ptr<session::FileTransfer>& transfer, session::TerminalHandle& handle);

using PathsAnswer = std::function<void(const std::vector<std::string>&)>;
// Which of the mentioned paths exist, one answer per mention (the path, or
// empty): a remote shell asks the core about `folder` (empty: the shell's
// folder) unless it has logged in elsewhere, when every answer is empty and
// nothing is sent; a shell here is answered at once from this computer.
void askPaths(session::TerminalSession& session, const session::TerminalHandle& handle, const std::string& folder,
              const std::vector<std::string>& paths, const PathsAnswer& answer, const std::string& home);

// The standard absolute path of the first candidate of a printed path that
// exists here (a dangling link counts), else empty. The candidates: the path,
// and without "a/" or "b/" when it begins so; "~" and "~/" read from `home`,
// "/" as written, any other below `base` (skipped when `base` is empty, so
// nothing is looked up). ".." is resolved as written.
std::string resolvePrintedPath(const std::string& printed, const std::string& base, const std::string& home);
// resolvePrintedPath of each path, below `folder`, or `currentDirectory`
// when `folder` is empty.
std::vector<std::string> resolvePrintedPaths(const std::vector<std::string>& printed, const std::string& folder,
                                             const std::string& currentDirectory, const std::string& home);

// The name a preview copy of `remotePath` gets: its last component, or
// "file" when that is empty, "." or "..".
std::string previewFileName(std::string_view remotePath);

}  // namespace norvo::desks
