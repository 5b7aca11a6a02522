// One file between this computer and a host: an upload stores a local file
// in a host's folder, a download copies a host's file into a writer. Bytes
// stream through in blocks, counted as they go, and an upload gives its
// file the final name only once every byte arrived.
#include <fcntl.h>

#include <charconv>
#include <memory>

#include "core/files/host.h"
#include "core/files/names.h"

namespace norvo::files {
namespace {

constexpr std::size_t kTransferBlock = 256 * 1024;
// How many names an upload tries before it gives up.
constexpr int kNameTries = 999;
// How many temporary names a host without SFTP is offered at once.
constexpr int kShellTempNames = 20;

constexpr const char* kSizeScript =
    "if [ -d \"$1\" ]; then echo dir; elif [ -f \"$1\" ]; then wc -c < \"$1\"; else echo none; fi";
// Makes the first of "$@" that is free, never through an item already
// there (-C), prints its path and writes its input to it.
constexpr const char* kWriteNewScript =
    "set -C; umask 077\n"
    "for p do\n"
    "  if command exec 3>\"$p\"; then printf '%s\\n' \"$p\"; exec cat >&3; fi\n"
    "  [ -e \"$p\" ] || [ -L \"$p\" ] || exit 1\n"
    "done\n"
    "exit 1";
constexpr const char* kNoSuchFile = "no such file on the host";

base::Error whyStopped(const base::Context& ctx) { return ctx.err().value_or(base::Error(base::kContextCanceled)); }

// A reader that counts what passes and stops once its context is done.
class Counting final : public Reader {
 public:
  Counting(const base::Context& ctx, Reader& in, std::function<void(std::int64_t)> progress)
      : ctx_(ctx), in_(in), progress_(std::move(progress)) {}
  base::Result<std::size_t> read(char* buf, std::size_t n) override {
    if (ctx_.done()) return std::unexpected(whyStopped(ctx_));
    NORVO_ASSIGN_OR_RETURN(std::size_t got, in_.read(buf, n));
    n_ += static_cast<std::int64_t>(got);
    if (got > 0) progress_(n_);
    return got;
  }

 private:
  base::Context ctx_;
  Reader& in_;
  std::function<void(std::int64_t)> progress_;
  std::int64_t n_ = 0;
};

// The same for a writer.
class CountingWriter final : public Writer {
 public:
  CountingWriter(const base::Context& ctx, Writer& out, std::function<void(std::int64_t)> progress)
      : ctx_(ctx), out_(out), progress_(std::move(progress)) {}
  base::Status write(std::string_view bytes) override {
    if (ctx_.done()) return std::unexpected(whyStopped(ctx_));
    NORVO_TRY(out_.write(bytes));
    n_ += static_cast<std::int64_t>(bytes.size());
    if (!bytes.empty()) progress_(n_);
    return {};
  }

 private:
  base::Context ctx_;
  Writer& out_;
  std::function<void(std::int64_t)> progress_;
  std::int64_t n_ = 0;
};

// Everything `in` gives, into `out`.
base::Status copyStream(Reader& in, Writer& out) {
  auto buf = std::make_unique_for_overwrite<char[]>(kTransferBlock);
  for (;;) {
    NORVO_ASSIGN_OR_RETURN(std::size_t n, in.read(buf.get(), kTransferBlock));
    if (n == 0) return {};
    NORVO_TRY(out.write(std::string_view(buf.get(), n)));
  }
}

}  // namespace

base::Result<std::string> Host::upload(const base::Context& ctx, const std::string& folder, const std::string& name,
                                       Reader& input, const std::function<void(std::int64_t)>& progress,
                                       const PartNotes& notes) {
  const std::string clean = cleanName(name);
  if (auto made = mkdirAll(folder); !made) return base::fail("making " + folder, made.error());
  Counting counting(ctx, input, progress);
  std::string temp;
  auto wrote = writeFile(folder, "." + clean + ".norvo-part", counting, temp, notes);
  if (!wrote || ctx.done()) {
    // Only what this upload made goes: a name it found taken is another's.
    if (!temp.empty()) removePart(temp, notes);
    return std::unexpected(ctx.done() ? whyStopped(ctx) : wrote.error());
  }
  for (int i = 1; i <= kNameTries; ++i) {
    const std::string path = joinPath(folder, numbered(clean, i));
    if (exists(path)) continue;
    auto renamed = rename(temp, path);
    if (renamed) {
      if (notes.gone) notes.gone(temp);
      return path;
    }
    if (!exists(path)) {
      removePart(temp, notes);
      return std::unexpected(renamed.error());
    }
  }
  removePart(temp, notes);
  return base::fail(folder + " has too many files named " + clean);
}

namespace {

// Tells `made` of the first line written, as soon as it is whole.
class FirstLineWriter final : public Writer {
 public:
  explicit FirstLineWriter(std::function<void(const std::string&)> made) : made_(std::move(made)) {}
  base::Status write(std::string_view bytes) override {
    if (told_) return {};
    text_.append(bytes);
    if (const auto end = text_.find('\n'); end != std::string::npos) {
      told_ = true;
      text_.resize(end);
      if (made_) made_(text_);
    }
    return {};
  }
  // The line; empty until one came whole.
  std::string line() const { return told_ ? text_ : std::string(); }

 private:
  std::function<void(const std::string&)> made_;
  std::string text_;
  bool told_ = false;
};

}  // namespace

base::Status Host::writeFile(const std::string& folder, const std::string& name, Reader& input, std::string& made,
                             const PartNotes& notes) {
  if (!fs_) {
    std::vector<std::string> candidates;
    for (int i = 1; i <= kShellTempNames; ++i) candidates.push_back(joinPath(folder, numbered(name, i)));
    FirstLineWriter said(notes.made);
    auto ran = runIO(base::Context::background(), &input, said, scriptCommand(kWriteNewScript, candidates));
    made = said.line();
    if (!ran) return ran;
    if (made.empty()) return base::fail("no free name for " + name + " in " + folder);
    return {};
  }
  for (int tries = 0; tries < kNameTries; ++tries) {
    const std::string path = freeName(folder, name);
    auto opened = fs_->openFile(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW);
    if (!opened) {
      // Taken between the look and the creation: by another upload of the same name.
      if (exists(path)) continue;
      return std::unexpected(opened.error());
    }
    made = path;
    if (notes.made) notes.made(path);
    auto copied = copyStream(input, **opened);
    auto closed = (*opened)->close();
    if (!copied) return copied;
    return closed;
  }
  return base::fail(folder + " has too many files named " + name);
}

bool Host::removePart(const std::string& path, const PartNotes& notes) {
  bool removed = false;
  if (fs_) {
    auto gone = fs_->remove(path);
    removed = gone || gone.error().findCode(ENOENT) != nullptr;
  } else {
    removed = run(nullptr, "rm -f -- " + quote(path)).has_value();
  }
  if (removed && notes.gone) notes.gone(path);
  return removed;
}

base::Status Host::download(const base::Context& ctx, const std::string& path, Writer& output,
                            const std::function<void(std::int64_t, std::int64_t)>& progress) {
  NORVO_ASSIGN_OR_RETURN(const std::int64_t total, size(path));
  CountingWriter counting(ctx, output, [&](std::int64_t n) { progress(n, total); });
  if (fs_) {
    NORVO_ASSIGN_OR_RETURN(auto file, fs_->open(path));
    auto copied = copyStream(*file, counting);
    (void)file->close();
    NORVO_TRY(copied);
  } else {
    NORVO_TRY(runIO(ctx, nullptr, counting, "cat " + quote(path)));
  }
  if (ctx.done()) return std::unexpected(whyStopped(ctx));
  return {};
}

base::Result<std::int64_t> Host::size(const std::string& path) {
  if (fs_) {
    auto st = fs_->stat(path);
    if (!st) {
      if (st.error().findCode(ENOENT) != nullptr) return base::fail(kNoSuchFile);
      return std::unexpected(st.error());
    }
    if (st->isDir) return base::fail(path + " is a folder");
    return st->size;
  }
  NORVO_ASSIGN_OR_RETURN(std::string said, run(nullptr, scriptCommand(kSizeScript, {path})));
  const std::string_view text = trimSpace(said);
  if (text == "dir") return base::fail(path + " is a folder");
  if (text == "none") return base::fail(kNoSuchFile);
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty())
    return base::fail("the host told the size of " + path + " as " + std::string(text));
  return n;
}

}  // namespace norvo::files
