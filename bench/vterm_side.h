// libvterm as the benchmarks' peer: the bytes of a recorded output parsed
// into a screen of the same size, in 4 KiB pieces as reads from a
// pseudo-terminal arrive, keeping as many history lines as Norvo does
// through a ring that copies each line it pushes, as a terminal built on it
// would.
#pragma once

#include <vterm.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace norvo::bench {

inline constexpr std::size_t kReadSize = 4096;

class VtermSide {
 public:
  VtermSide(int cols, int rows, std::int64_t historyLines) : historyLines_(static_cast<std::size_t>(historyLines)) {
    vt_ = vterm_new(rows, cols);
    vterm_set_utf8(vt_, 1);
    VTermScreen* screen = vterm_obtain_screen(vt_);
    callbacks_.sb_pushline = &VtermSide::push;
    vterm_screen_set_callbacks(screen, &callbacks_, this);
    vterm_screen_reset(screen, 1);
  }
  ~VtermSide() { vterm_free(vt_); }
  VtermSide(const VtermSide&) = delete;
  VtermSide& operator=(const VtermSide&) = delete;

  void write(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); i += kReadSize) {
      const std::string_view piece = bytes.substr(i, kReadSize);
      vterm_input_write(vt_, piece.data(), piece.size());
    }
  }

 private:
  static int push(int cols, const VTermScreenCell* cells, void* user) {
    auto& self = *static_cast<VtermSide*>(user);
    if (self.lines_.size() < self.historyLines_) self.lines_.emplace_back();
    std::vector<VTermScreenCell>& line = self.lines_[self.next_];
    self.next_ = (self.next_ + 1) % self.historyLines_;
    line.assign(cells, cells + cols);
    return 1;
  }

  VTerm* vt_ = nullptr;
  VTermScreenCallbacks callbacks_{};
  std::size_t historyLines_;
  std::vector<std::vector<VTermScreenCell>> lines_;
  std::size_t next_ = 0;
};

}  // namespace norvo::bench
