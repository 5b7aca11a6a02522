// The keeper's wire protocol: what travels between a keeper and its clients.
//
// Every connection (the holder socket, the join socket, or an SSH channel
// relayed by `attach`/`join`) is one ordered byte stream of frames, in both
// directions:
//
//   offset 0  4 bytes  N, big-endian: 1 + payload length (1 .. kMaxFrame)
//   offset 4  1 byte   kind
//   offset 5  N - 1    payload: raw bytes, a 4-byte size, or one JSON object
//
// A new connection receives Hello, then (from keepers that draw it) a Screen,
// then for each replay segment one Size and its Output frames, then
// ReplayEnd, then Exit when the program has ended, and after that live
// frames. A client sends nothing before it has read Hello. Readers skip
// kinds they do not handle, so clients that predate the Screen frame read
// the replay as before.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace norvo::keeper {

// Written in Hello; no reader checks it.
inline constexpr int kVersion = 1;

using FrameKind = std::uint8_t;

// Keeper to client: 1 .. 8.
inline constexpr FrameKind kFrameHello = 1;      // JSON Hello; first frame of every connection
inline constexpr FrameKind kFrameOutput = 2;     // raw program output
inline constexpr FrameKind kFrameReplayEnd = 3;  // empty; once, after the replay
inline constexpr FrameKind kFrameExit = 4;       // JSON Exit
inline constexpr FrameKind kFrameTakenOver = 5;  // empty; last frame to a replaced holder
inline constexpr FrameKind kFrameInfo = 6;       // JSON Info
inline constexpr FrameKind kFrameSize = 7;       // size; before each replay segment, and to watchers
inline constexpr FrameKind kFramePresent = 8;    // JSON Present

// 9 and 18 are not assigned.

// Keeper to client, added later: 19 ..
// The screen as the keeper's terminal shows it, drawn for a fresh terminal:
// a size payload, then escape sequences (screen_drawing.h). Right after
// Hello, so a client can show the screen before the replay is parsed; the
// replay stays the source of the screen and its history.
inline constexpr FrameKind kFrameScreen = 19;

// Client to keeper: 10 .. 17.
inline constexpr FrameKind kFrameInput = 10;   // raw bytes for the program's terminal
inline constexpr FrameKind kFrameResize = 11;  // size
inline constexpr FrameKind kFrameMeta = 12;    // JSON Meta
inline constexpr FrameKind kFrameHangup = 13;  // empty or JSON Who
inline constexpr FrameKind kFrameStop = 14;    // payload not read
inline constexpr FrameKind kFrameWho = 15;     // JSON Who
inline constexpr FrameKind kFrameTake = 16;    // payload not read
inline constexpr FrameKind kFrameFront = 17;   // JSON front lease

// Limits.
inline constexpr std::size_t kHeaderSize = 5;
inline constexpr std::size_t kMaxFrame = std::size_t{1} << 20;  // largest N: kind byte + payload
inline constexpr std::size_t kMaxPayload = kMaxFrame - 1;
inline constexpr std::size_t kSizePayloadLen = 4;  // columns, rows: two big-endian 16-bit numbers
inline constexpr int kLeaseLimitSeconds = 300;     // longer front leases count as this

// Read buffers of the two ends.
inline constexpr std::size_t kKeeperReadBuffer = 4096;
inline constexpr std::size_t kClientReadBuffer = 262144;

// A client gives up on a keeper that sends no Hello within this time.
inline constexpr std::chrono::seconds kHelloTimeout{5};
// A finishing keeper gives each client this long to receive its queued frames.
inline constexpr std::chrono::seconds kCloseWithin{1};

static_assert(kMaxPayload == 0xFFFFF, "a payload holds at most 1 MiB less one byte");
static_assert(kHeaderSize == sizeof(std::uint32_t) + sizeof(FrameKind), "length field then kind byte");
static_assert(kMaxFrame <= UINT32_MAX, "the length field is 32 bits");
static_assert(kFrameFront - kFrameInput == 7 && kFramePresent - kFrameHello == 7, "two numbered blocks of 8");

}  // namespace norvo::keeper
