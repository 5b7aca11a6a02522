/*
 * Carries a terminal pane's messages to its session and finds out which printed paths exist. Input
 * and sizes are wrapped and sent without waiting for a reply. A path question takes one of three
 * routes in askPaths: looked up on this computer and answered inside the call, answered with empty
 * strings, or sent to the core and answered when its reply comes. The functions keep no state of
 * their own; what changes lives in the session and the handle.
 */
#include "desks/pane_requests.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace norvo::desks {

namespace fs = std::filesystem;
using session::FileTransfer;
using session::TerminalHandle;
using session::TerminalSession;

void sendInput(TerminalSession& session, const tv1::TerminalInput& input) {
  cv1::AppToCore m;
  *m.mutable_input() = input;
  session.send(m);
}

void sendResize(TerminalSession& session, const tv1::TerminalResize& resize) {
  cv1::AppToCore m;
  *m.mutable_resize() = resize;
  session.send(m);
}

// `list` is a copy, so the handle's own list changes only through setTransfers. Transfers are
// matched by pointer, and one that is not listed changes nothing.
void dropTransfer(const std::shared_ptr<FileTransfer>& transfer, TerminalHandle& handle) {
  auto list = handle.transfers();
  std::erase(list, transfer);
  handle.setTransfers(std::move(list));
}

namespace {

std::string lastComponent(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

void askPaths(TerminalSession& session, const TerminalHandle& handle, const std::string& folder,
              const std::vector<std::string>& paths, const PathsAnswer& answer, const std::string& home) {
  if (!handle.isRemote()) return answer(resolvePrintedPaths(paths, folder, handle.directory(), home));
  // A shell logged in to yet another machine: its paths are not the host's.
  if (!handle.info().remote().empty()) return answer(std::vector<std::string>(paths.size()));
  const std::string directory = folder.empty() ? handle.directory() : folder;
  // The reply can come after this call has returned, so its callback holds a copy of `answer`. The
  // filler borrows the locals by reference and must run before askPaths returns.
  session.request(
      session.pathRequests,
      [answer](const cv1::RemotePaths& reply) {
        answer(std::vector<std::string>(reply.paths().begin(), reply.paths().end()));
      },
      [&](cv1::AppToCore& m, std::uint64_t id) {
        auto* find = m.mutable_find_remote_paths();
        find->set_request_id(id);
        find->set_terminal_id(handle.id());
        find->set_directory(directory);
        for (const auto& path : paths) find->add_paths(path);
      });
}

std::string resolvePrintedPath(const std::string& printed, const std::string& base, const std::string& home) {
  auto candidate = [&](const std::string& text) -> std::optional<fs::path> {
    if (text == "~") return fs::path(home);
    if (text.starts_with("~/")) return fs::path(home) / text.substr(2);
    if (text.starts_with("/")) return fs::path(text);
    if (base.empty()) return std::nullopt;
    // An empty candidate (what "b/" leaves) names the base itself.
    return fs::path(base) / text;
  };
  // The whole printed path goes first: where a folder "a" holds "x", "a/x" means that file, and
  // "x" beside the folder is tried only when it is missing.
  std::vector<std::string> texts = {printed};
  // Diff tools print the two sides of a change as "a/..." and "b/...".
  if (printed.starts_with("a/") || printed.starts_with("b/")) texts.push_back(printed.substr(2));
  for (const auto& text : texts) {
    const auto path = candidate(text);
    if (!path) continue;
    // ".." is taken as written, not through the links on the way.
    std::string standard = path->lexically_normal().string();
    // Normalising keeps a final slash, which would make the lookup follow a link. "src/" becomes
    // "src", while the root "/" stays.
    if (standard.size() > 1 && standard.ends_with('/')) standard.pop_back();
    // The item itself: a link that leads nowhere is still something printed.
    std::error_code error;
    // A lookup that fails, as in a folder that may not be searched, counts as missing and the next
    // candidate is tried.
    if (fs::symlink_status(standard, error).type() != fs::file_type::not_found && !error) return standard;
  }
  return {};
}

std::vector<std::string> resolvePrintedPaths(const std::vector<std::string>& printed, const std::string& folder,
                                             const std::string& currentDirectory, const std::string& home) {
  const std::string& base = folder.empty() ? currentDirectory : folder;
  std::vector<std::string> found;
  found.reserve(printed.size());
  for (const std::string& path : printed) found.push_back(resolvePrintedPath(path, base, home));
  return found;
}

std::string previewFileName(std::string_view remotePath) {
  std::string name = lastComponent(remotePath);
  // "/srv/" leaves an empty component, and "." and ".." name folders, so none of them can name a
  // copy.
  if (name.empty() || name == "." || name == "..") return "file";
  return name;
}

}  // namespace norvo::desks
