// Thumbnails made where the file lies: small JPEG pictures of images, PDF
// documents and videos, so that only the picture crosses the connection.
//
// A Host runs the first tool of kThumbTools that it has and that serves the
// item's kind; each script writes one JPEG to its output, which may hold at
// most kThumbOutputLimit bytes. A tool that fails, prints nothing or says
// too much is passed over for the next. When none gives a picture, an image
// or PDF of at most kWholeFileLimit bytes is sent whole for the app to draw.
//
// Every decoder is named from the file's extension, never picked from the
// file's content: thumbnails are made without any user action for whatever
// a pane shows, so a file must not steer a tool to a coder, delegate or
// protocol of its choosing (ImageMagick's MVG or its delegates behind a
// ".png", an HLS playlist behind a ".mp4" that names other files).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "core/files/io.h"

namespace norvo::files {

class Host;

enum class ThumbKind { kNone, kImage, kPdf, kVideo };

inline constexpr std::uint32_t kThumbMinPixels = 16;
inline constexpr std::uint32_t kThumbMaxPixels = 2048;
// The most a tool may print before it counts as failed.
inline constexpr std::size_t kThumbOutputLimit = 4 * 1024 * 1024;
// The largest file sent whole when no tool made a picture.
inline constexpr std::int64_t kWholeFileLimit = 16 * 1024 * 1024;

inline constexpr const char* kNoThumbnail = "no thumbnail";
inline constexpr const char* kTooLargeForThumbnail = "too large for a thumbnail";

// The kind of the item at `path` by the text after the last "." of its last
// element, lower-cased; kNone for every other name.
ThumbKind thumbKindOf(std::string_view path);

// One row of the tool table: the program probed on the host, the kinds it
// serves, and the script run with the path as $1, the pixel size as $2 and
// the decoder the extension names as $3.
struct ThumbTool {
  const char* tool;
  unsigned kinds;  // a bit per ThumbKind
  const char* script;
};

// The decoder a row's script is told to use for a file with `extension`
// (lower case) of `kind`: ImageMagick's coder, or ffmpeg's demuxer.
std::string thumbDecoder(std::string_view tool, ThumbKind kind, std::string_view extension);

// A writer over a buffer that takes at most `left` bytes in all. A write
// longer than what is left writes nothing, sets `over` and fails.
class LimitWriter final : public Writer {
 public:
  explicit LimitWriter(std::size_t left) : left_(left) {}
  base::Status write(std::string_view bytes) override;
  std::size_t left() const { return left_; }
  bool over() const { return over_; }
  std::string& bytes() { return bytes_; }

 private:
  std::string bytes_;
  std::size_t left_;
  bool over_ = false;
};

struct Thumb {
  std::string data;
  bool wholeFile = false;  // `data` is the file itself
};

// Whether a thumbnail of the item at `path` may be asked for at all: its
// kind ("no thumbnail"), then the size. Needs no host.
[[nodiscard]] base::Status thumbnailAsk(std::string_view path, std::uint32_t pixels);

// The thumbnail of the item at `path` on `host`, fitting in `pixels` ×
// `pixels`; "no thumbnail" when none can be had. Tools run under `ctx` and
// are stopped when it ends.
[[nodiscard]] base::Result<Thumb> makeThumbnail(const base::Context& ctx, Host& host, const std::string& path,
                                                std::uint32_t pixels);

}  // namespace norvo::files
