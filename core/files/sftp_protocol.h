// The SFTP version 3 protocol (draft-ietf-secsh-filexfer-02) as the client
// speaks it, with OpenSSH's "posix-rename@openssh.com" extension: packet
// kinds, flags, status codes and limits.
//
// Every packet is a uint32 length, then a kind byte; all but INIT and
// VERSION carry a uint32 request id next. Strings are a uint32 length and
// the bytes (RFC 4251).
#pragma once

#include <cstddef>
#include <cstdint>

namespace norvo::files::sftp {

inline constexpr std::uint32_t kVersion = 3;

// Client to server.
enum : std::uint8_t {
  kInit = 1,
  kOpen = 3,
  kClose = 4,
  kRead = 5,
  kWrite = 6,
  kLstat = 7,
  kFstat = 8,
  kSetstat = 9,
  kOpendir = 11,
  kReaddir = 12,
  kRemove = 13,
  kMkdir = 14,
  kRmdir = 15,
  kRealpath = 16,
  kStat = 17,
  kRename = 18,
  kReadlink = 19,
  kSymlink = 20,
  kExtended = 200,
};

// Server to client.
enum : std::uint8_t {
  kVersionReply = 2,
  kStatus = 101,
  kHandle = 102,
  kData = 103,
  kName = 104,
  kAttrs = 105,
  kExtendedReply = 201,
};

// Status codes.
enum : std::uint32_t {
  kOk = 0,
  kEof = 1,
  kNoSuchFile = 2,
  kPermissionDenied = 3,
  kFailure = 4,
  kBadMessage = 5,
  kNoConnection = 6,
  kConnectionLost = 7,
  kOpUnsupported = 8,
};

// Attribute flags.
enum : std::uint32_t {
  kAttrSize = 0x1,
  kAttrUidGid = 0x2,
  kAttrPermissions = 0x4,
  kAttrAcModTime = 0x8,
  kAttrExtended = 0x80000000,
};

// Open flags.
enum : std::uint32_t {
  kOpenRead = 0x1,
  kOpenWrite = 0x2,
  kOpenAppend = 0x4,
  kOpenCreate = 0x8,
  kOpenTruncate = 0x10,
  kOpenExclusive = 0x20,
};

inline constexpr const char* kPosixRename = "posix-rename@openssh.com";

// The most a server's packet may hold; a longer one ends the client.
// OpenSSH's server sends at most 256 KiB.
inline constexpr std::uint32_t kMaxPacket = 256 * 1024 + 1024;
// Bytes asked for by one read and sent by one write: what servers commonly
// take whole.
inline constexpr std::uint32_t kChunk = 32 * 1024;
// Reads and writes of one file in flight at once; with kChunk, at most
// 2 MiB per open file, whatever its size.
inline constexpr std::size_t kInFlight = 64;

}  // namespace norvo::files::sftp
