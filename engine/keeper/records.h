// The JSON records carried in keeper frames and kept in its state files.
//
// Writers put keys in the order below and leave out the ones marked
// "omitted when empty". Readers ignore keys they do not know and leave absent
// keys at their zero value; a payload that is not a JSON object, or whose
// known keys hold the wrong type, does not parse, and the frame is ignored.
// Times are whole seconds since 1970-01-01 UTC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace norvo::keeper {

// A client's identity. Both fields empty is the empty Who.
struct Who {
  std::string client;    // omitted when empty
  std::string clientId;  // "client_id", omitted when empty
  bool empty() const { return client.empty() && clientId.empty(); }
  friend bool operator==(const Who&, const Who&) = default;
};

// A page server the client runs beside the shell.
struct Server {
  std::int64_t port = 0;
  std::string token;
  friend bool operator==(const Server&, const Server&) = default;
};

// A kept shell's metadata, set by the client and stored whole by the keeper.
struct Meta {
  std::string owner;
  bool persist = false;
  std::string title;
  std::string directory;
  std::string restorationId;     // omitted when empty
  std::optional<Server> server;  // omitted when absent
  std::string client;            // omitted when empty
  std::string clientId;          // omitted when empty
  std::string origin;            // omitted when empty
  std::string arrangement;       // omitted when empty
  std::optional<Who> startedBy;  // omitted when absent; frameMeta cannot change it
  friend bool operator==(const Meta&, const Meta&) = default;
};

// How the program ended: its status and no signal, or code -1 and the
// signal's name, or -1 and no signal when the wait failed.
struct Exit {
  std::int64_t code = 0;
  std::string signal;
  friend bool operator==(const Exit&, const Exit&) = default;
};

// The first frame of every connection.
struct Hello {
  std::int64_t version = 0;
  std::string keeperId;
  std::int64_t pid = 0;
  std::int64_t columns = 0;
  std::int64_t rows = 0;
  std::int64_t started = 0;
  Meta meta;
  bool exited = false;
  bool push = false;  // omitted when empty
};

struct InfoPort {
  std::int64_t port = 0;
  bool everywhere = false;  // omitted when empty
  std::string process;      // omitted when empty
  friend bool operator==(const InfoPort&, const InfoPort&) = default;
};

// What runs in the kept shell.
struct Info {
  std::string program;
  std::int64_t programPid = 0;
  std::string directory;
  std::string branch;           // omitted when empty
  std::vector<InfoPort> ports;  // omitted when empty
  std::string remote;           // omitted when empty
  std::string resume;           // omitted when empty
  friend bool operator==(const Info&, const Info&) = default;
};

// Who is connected; `holding` is true in the holder's own copy.
struct Present {
  bool holding = false;
  std::optional<Who> holder;  // omitted when absent
  std::vector<Who> watchers;  // in join order; omitted when empty
};

// A client's in-front lease: seconds, 0 clears it.
struct FrontLease {
  std::int64_t seconds = 0;  // "for"
};

// The most bytes of one text a client sets (a name, a title, a folder, an
// identifier) that the keeper keeps. Capped where the keeper receives them,
// so that Hello, Present and the description always fit in a frame, and so
// that the event log keeps more than one client's name.
inline constexpr std::size_t kMaxField = 4096;
// Names, titles and folders are cut on a character boundary; identifiers and
// the other texts, which mean nothing cut, are dropped whole when too long.
void capFields(Who& who);
void capFields(Meta& meta);

base::OrderedJson toJson(const Who& v);
base::OrderedJson toJson(const Server& v);
base::OrderedJson toJson(const Meta& v);
base::OrderedJson toJson(const Exit& v);
base::OrderedJson toJson(const Hello& v);
base::OrderedJson toJson(const InfoPort& v);
base::OrderedJson toJson(const Info& v);
base::OrderedJson toJson(const Present& v);
base::OrderedJson toJson(const FrontLease& v);

// From a parsed value; fails unless it is an object whose known keys hold the right types.
[[nodiscard]] base::Result<Who> whoFrom(const base::Json& j);
[[nodiscard]] base::Result<Meta> metaFrom(const base::Json& j);
[[nodiscard]] base::Result<Exit> exitFrom(const base::Json& j);

// From a frame payload.
template <class T>
[[nodiscard]] base::Result<T> parseRecord(std::string_view payload);
template <> base::Result<Who> parseRecord<Who>(std::string_view payload);
template <> base::Result<Meta> parseRecord<Meta>(std::string_view payload);
template <> base::Result<Exit> parseRecord<Exit>(std::string_view payload);
template <> base::Result<Hello> parseRecord<Hello>(std::string_view payload);
template <> base::Result<Info> parseRecord<Info>(std::string_view payload);
template <> base::Result<Present> parseRecord<Present>(std::string_view payload);
template <> base::Result<FrontLease> parseRecord<FrontLease>(std::string_view payload);

}  // namespace norvo::keeper
