// The files a keeper leaves in the keepers folder, all named after its
// socket path: the base name is the socket path without a final ".sock".
//
//   base.sock  holder socket      base.join  join socket
//   base.json  description        base.log   event log
//   base.end   End record         base.agent / base.agentlock  agent pointer
//
// Every file is private (0600) and JSON files are replaced by rename, so a
// reader in another process sees either the old or the new one whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "engine/keeper/records.h"

namespace norvo::keeper {

// The holder socket of keeper `id` in `folder`: folder/id.sock.
std::string socketPath(std::string_view folder, std::string_view id);
// Whether `id` is a keeper identifier: exactly 16 hexadecimal digits, either case.
bool validId(std::string_view id);

std::string basePath(std::string_view socket);
std::string joinPath(std::string_view socket);
std::string descriptionPath(std::string_view socket);
std::string eventsPath(std::string_view socket);
std::string endPath(std::string_view socket);
std::string agentPath(std::string_view socket);
std::string agentLockPath(std::string_view socket);

// A live keeper's state, read by listings without connecting.
struct Description {
  std::int64_t version = 1;
  std::string keeperId;
  std::int64_t keeperPid = 0;
  std::int64_t pid = 0;
  std::int64_t started = 0;
  std::string bootId;          // the keeper process's boot; omitted when empty
  std::int64_t startTicks = 0;   // its start, in clock ticks after boot; omitted when 0
  Meta meta;
  bool exited = false;
  std::string build;                 // omitted when empty
  bool attached = false;             // omitted when false
  std::optional<Exit> exit;          // omitted when absent
  std::vector<std::string> preview;  // omitted when empty
  bool fullScreen = false;           // omitted when false
  std::string screenTitle;           // omitted when empty
  std::string status;                // omitted when empty
  std::string statusKind;            // omitted when empty
  std::vector<Who> watchers;         // omitted when empty
  bool push = false;                 // omitted when false
};

// How a keeper ended.
struct End {
  std::int64_t version = 1;
  std::string keeperId;
  std::int64_t ended = 0;
  std::string how;                  // "signalled", "closed", "stopped", "expired" or "lost"
  std::optional<Who> by;            // who hung up
  std::optional<Exit> exit;         // when the program had ended
  std::string signal;               // the signal that ended the keeper
  std::vector<std::string> events;  // for "lost": the last lines of the event log
};

base::OrderedJson toJson(const Description& v);
base::OrderedJson toJson(const End& v);
// Fail unless the text is an object whose known keys hold the right types.
[[nodiscard]] base::Result<Description> parseDescription(std::string_view text);
[[nodiscard]] base::Result<End> parseEnd(std::string_view text);

// The content of a state file that a keeper of this user left: a regular
// file owned by the user. Anything else in its place (a FIFO, a device, a
// link, another user's file) is refused without being waited on.
[[nodiscard]] base::Result<std::string> readStateFile(const std::string& path);

// Writes the description by rename; errors are ignored, a failed rename leaves the old file.
void writeDescription(const std::string& path, const Description& d);
// Writes an End record by rename; with replace false an existing record is kept. Errors are ignored.
void writeEnd(const std::string& path, const End& end, bool replace);

}  // namespace norvo::keeper
