#include "core/files/thumbnails.h"

#include <array>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "core/files/file_system.h"
#include "core/files/host.h"
#include "core/files/names.h"

namespace norvo::files {
namespace {

constexpr unsigned thumbBit(ThumbKind kind) { return 1u << static_cast<unsigned>(kind); }
constexpr unsigned kThumbImage = thumbBit(ThumbKind::kImage);
constexpr unsigned kThumbPdf = thumbBit(ThumbKind::kPdf);
constexpr unsigned kThumbVideo = thumbBit(ThumbKind::kVideo);

// vips picks its loader from the content; the loader it would use must be
// the one the extension names ($3). For images the loaders vips marks
// untrusted (ImageMagick, SVG, PDF...) are blocked outright, so the file
// cannot change under the check to reach one; a PDF needs poppler's.
constexpr const char* kVipsScript =
    "[ \"$3\" = pdfload ] || export VIPS_BLOCK_UNTRUSTED=1; "
    "l=$(vipsheader -f vips-loader \"$1\" 2>/dev/null) || exit 1; "
    "[ \"$l\" = \"$3\" ] || exit 1; "
    "t=$(mktemp -d) || exit 1; vipsthumbnail \"$1\" --size \"$2x$2\" -o \"$t/t.jpg[Q=80]\" >/dev/null 2>&1 && "
    "cat \"$t/t.jpg\"; s=$?; rm -rf \"$t\"; exit $s";
// The coder prefix ($3:) keeps ImageMagick from choosing one by the content.
constexpr const char* kMagickScript =
    "exec magick \"$3:$1[0]\" -auto-orient -thumbnail \"$2x$2>\" -quality 80 jpg:- 2>/dev/null";
constexpr const char* kConvertScript =
    "exec convert \"$3:$1[0]\" -auto-orient -thumbnail \"$2x$2>\" -quality 80 jpg:- 2>/dev/null";
// The demuxer is named ($3) and only local files may be opened, so no
// playlist or reference inside the file leads ffmpeg elsewhere.
constexpr const char* kFfmpegImageScript =
    "exec ffmpeg -nostdin -v error -protocol_whitelist file -f \"$3\" -pattern_type none -i \"file:$1\" "
    "-frames:v 1 -vf \"scale=w=$2:h=$2:force_original_aspect_ratio=decrease\" -f image2pipe -c:v mjpeg -q:v 4 - "
    "2>/dev/null";
constexpr const char* kFfmpegVideoScript =
    "exec ffmpeg -nostdin -v error -protocol_whitelist file -f \"$3\" -i \"file:$1\" -frames:v 1 "
    "-vf \"thumbnail,scale=w=$2:h=$2:force_original_aspect_ratio=decrease\" -f image2pipe -c:v mjpeg -q:v 4 - "
    "2>/dev/null";
constexpr const char* kSipsScript =
    "t=$(mktemp -d) || exit 1; sips -s format jpeg -Z \"$2\" \"$1\" --out \"$t/t.jpg\" >/dev/null 2>&1 && "
    "cat \"$t/t.jpg\"; s=$?; rm -rf \"$t\"; exit $s";
constexpr const char* kPdftoppmScript =
    "t=$(mktemp -d) || exit 1; pdftoppm -jpeg -f 1 -l 1 -scale-to \"$2\" -singlefile \"$1\" \"$t/t\" 2>/dev/null && "
    "cat \"$t/t.jpg\"; s=$?; rm -rf \"$t\"; exit $s";

// Runs a row's script ($1) with its arguments after the time it may take
// ($2, in seconds); when that time is up the script's processes are ended,
// deepest first, on the host itself, whatever became of the channel. A stop
// from the core ends the command's whole group with SIGTERM, which the
// watch traps to do the same. A row ended so has no turn to remove its
// temporary folder: the row and its tool make theirs inside one of the
// watch's (TMPDIR), which the watch removes however the row ended. The watch's own stderr goes nowhere: the
// shell reports a killed row there, and once the core has closed the
// channel that write would end the watch by SIGPIPE before it tidies up.
constexpr const char* kThumbWatchScript =
    "s=$1; t=$2; shift 2\n"
    "exec 3>&2 2>/dev/null\n"
    "d=$(mktemp -d) && export TMPDIR=\"$d\"\n"
    "sh -c \"$s\" sh \"$@\" </dev/null 2>&3 3>&- & c=$!\n"
    "k() { n=$(ps -A -o pid= -o ppid= 2>/dev/null | awk -v q=\"$1\" '$2 == q { print $1 }'); "
    "for p in $n; do k \"$p\"; done; kill -9 \"$1\" 2>/dev/null; }\n"
    "trap 'k \"$c\"; [ -z \"$d\" ] || rm -rf \"$d\"; exit 143' TERM\n"
    "(sleep \"$t\"; k \"$c\") >/dev/null 2>&1 3>&- </dev/null & w=$!\n"
    "wait \"$c\"; r=$?\n"
    "k \"$w\"\n"
    "[ -z \"$d\" ] || rm -rf \"$d\"\n"
    "exit \"$r\"";

// In order of preference.
constexpr std::array kThumbTools = {
    ThumbTool{"vipsthumbnail", kThumbImage | kThumbPdf, kVipsScript},
    ThumbTool{"magick", kThumbImage | kThumbPdf, kMagickScript},
    ThumbTool{"convert", kThumbImage | kThumbPdf, kConvertScript},
    ThumbTool{"ffmpeg", kThumbImage, kFfmpegImageScript},
    ThumbTool{"ffmpeg", kThumbVideo, kFfmpegVideoScript},
    ThumbTool{"sips", kThumbImage | kThumbPdf, kSipsScript},
    ThumbTool{"pdftoppm", kThumbPdf, kPdftoppmScript},
};

struct ThumbExtension {
  std::string_view extension;
  ThumbKind kind;
  std::string_view vips;    // the loader vips must pick; empty: vips does not serve it
  std::string_view magick;  // ImageMagick's coder
  std::string_view ffmpeg;  // ffmpeg's demuxer; empty: ffmpeg does not serve it
};

constexpr std::array kThumbExtensions = {
    ThumbExtension{"png", ThumbKind::kImage, "pngload", "png", "image2"},
    ThumbExtension{"jpg", ThumbKind::kImage, "jpegload", "jpeg", "image2"},
    ThumbExtension{"jpeg", ThumbKind::kImage, "jpegload", "jpeg", "image2"},
    ThumbExtension{"gif", ThumbKind::kImage, "gifload", "gif", "image2"},
    ThumbExtension{"bmp", ThumbKind::kImage, "", "bmp", "image2"},
    ThumbExtension{"tif", ThumbKind::kImage, "tiffload", "tiff", "image2"},
    ThumbExtension{"tiff", ThumbKind::kImage, "tiffload", "tiff", "image2"},
    ThumbExtension{"webp", ThumbKind::kImage, "webpload", "webp", "image2"},
    ThumbExtension{"heic", ThumbKind::kImage, "heifload", "heic", ""},
    ThumbExtension{"heif", ThumbKind::kImage, "heifload", "heic", ""},
    ThumbExtension{"avif", ThumbKind::kImage, "heifload", "avif", ""},
    ThumbExtension{"pdf", ThumbKind::kPdf, "pdfload", "pdf", ""},
    ThumbExtension{"mov", ThumbKind::kVideo, "", "", "mov"},
    ThumbExtension{"mp4", ThumbKind::kVideo, "", "", "mov"},
    ThumbExtension{"m4v", ThumbKind::kVideo, "", "", "mov"},
    ThumbExtension{"mkv", ThumbKind::kVideo, "", "", "matroska"},
    ThumbExtension{"avi", ThumbKind::kVideo, "", "", "avi"},
    ThumbExtension{"webm", ThumbKind::kVideo, "", "", "matroska"},
};

std::string thumbExtensionOf(std::string_view path) {
  const auto slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = last.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(last.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

const ThumbExtension* thumbExtension(std::string_view extension) {
  for (const auto& e : kThumbExtensions)
    if (e.extension == extension) return &e;
  return nullptr;
}

// The command of a row's script; held to what is left of the context's time.
std::string thumbCommand(const base::Context& ctx, const char* script, std::vector<std::string> args) {
  const auto deadline = ctx.deadline();
  if (!deadline) return scriptCommand(script, args);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - base::Clock::now());
  args.insert(args.begin(), {script, fmt::format("{}.{:03}", left.count() / 1000, std::max<long>(0, left.count() % 1000))});
  return scriptCommand(kThumbWatchScript, args);
}

// The whole file, when it is small enough to send.
base::Result<Thumb> wholeFile(const base::Context& ctx, FileSystem& fs, const std::string& path) {
  auto st = fs.stat(path);
  if (!st) return std::unexpected(describe(st.error(), path));
  if (st->size > kWholeFileLimit) return base::fail(kNoThumbnail);
  auto file = fs.open(path);
  if (!file) return std::unexpected(describe(file.error(), path));
  Thumb out{.data = {}, .wholeFile = true};
  constexpr std::size_t kChunk = 256 * 1024;
  auto buf = std::make_unique_for_overwrite<char[]>(kChunk);
  for (;;) {
    if (auto why = ctx.err()) return std::unexpected(*why);
    const std::size_t room = static_cast<std::size_t>(kWholeFileLimit) + 1 - out.data.size();
    auto n = (*file)->read(buf.get(), std::min(kChunk, room));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    out.data.append(buf.get(), *n);
    if (out.data.size() > static_cast<std::size_t>(kWholeFileLimit)) return base::fail(kNoThumbnail);
  }
  (void)(*file)->close();
  return out;
}

}  // namespace

ThumbKind thumbKindOf(std::string_view path) {
  const auto* e = thumbExtension(thumbExtensionOf(path));
  return e ? e->kind : ThumbKind::kNone;
}

std::string thumbDecoder(std::string_view tool, ThumbKind kind, std::string_view extension) {
  const auto* e = thumbExtension(extension);
  if (!e || e->kind != kind) return {};
  if (tool == "vipsthumbnail") return std::string(e->vips);
  if (tool == "magick" || tool == "convert") return std::string(e->magick);
  if (tool == "ffmpeg") return std::string(e->ffmpeg);
  return "-";  // sips and pdftoppm read one format each or none
}

base::Status LimitWriter::write(std::string_view bytes) {
  if (bytes.size() > left_) {
    over_ = true;
    return base::fail(kTooLargeForThumbnail);
  }
  bytes_.append(bytes);
  left_ -= bytes.size();
  return {};
}

base::Status thumbnailAsk(std::string_view path, std::uint32_t pixels) {
  if (thumbKindOf(path) == ThumbKind::kNone) return base::fail(kNoThumbnail);
  if (pixels < kThumbMinPixels || pixels > kThumbMaxPixels)
    return base::fail(fmt::format("{} pixels is not a thumbnail's size", pixels));
  return {};
}

base::Result<Thumb> makeThumbnail(const base::Context& ctx, Host& host, const std::string& asked,
                                  std::uint32_t pixels) {
  const std::string path = host.expand(asked);
  NORVO_TRY(thumbnailAsk(path, pixels));
  const std::string extension = thumbExtensionOf(path);
  const ThumbKind kind = thumbKindOf(path);
  for (const auto& row : kThumbTools) {
    if (!(row.kinds & thumbBit(kind)) || !host.has(row.tool)) continue;
    const std::string decoder = thumbDecoder(row.tool, kind, extension);
    if (decoder.empty()) continue;
    if (auto why = ctx.err()) return std::unexpected(*why);
    LimitWriter out(kThumbOutputLimit);
    auto ran = host.runIO(ctx, nullptr, out, thumbCommand(ctx, row.script, {path, std::to_string(pixels), decoder}));
    if (auto why = ctx.err()) return std::unexpected(*why);
    if (!ran || out.over() || out.bytes().empty()) continue;
    return Thumb{.data = std::move(out.bytes()), .wholeFile = false};
  }
  if (kind != ThumbKind::kVideo && host.fs() != nullptr) return wholeFile(ctx, *host.fs(), path);
  return base::fail(kNoThumbnail);
}

}  // namespace norvo::files
