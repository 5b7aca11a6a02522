#include "engine/keeper/idle_pages.h"

#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "engine/keeper/unique_fd.h"

namespace norvo::keeper {
namespace {

struct Range {
  std::uintptr_t from = 0, to = 0;
};

// Drops the mappings of the pages in `r` that still show the file: those
// that relocation wrote before they were made read-only are the process's
// own copies, and their contents would go with them.
void dropFilePages(Range r, std::uintptr_t page) {
  UniqueFd map(::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC));
  if (!map) return;
  constexpr std::uint64_t kPresent = std::uint64_t{1} << 63, kFile = std::uint64_t{1} << 61;
  std::uintptr_t run = 0;  // the start of the pages to drop so far; 0: none
  auto drop = [&](std::uintptr_t end) {
    if (run != 0) ::madvise(reinterpret_cast<void*>(run), end - run, MADV_DONTNEED);
    run = 0;
  };
  std::uint64_t entries[64];
  std::uintptr_t at = r.from;
  while (at < r.to) {
    const std::size_t n = std::min<std::size_t>(std::size(entries), (r.to - at) / page);
    const ssize_t got = ::pread(map.get(), entries, n * sizeof entries[0], static_cast<off_t>(at / page * sizeof entries[0]));
    if (got != static_cast<ssize_t>(n * sizeof entries[0])) break;
    for (std::size_t i = 0; i < n; ++i, at += page) {
      if ((entries[i] & (kPresent | kFile)) == (kPresent | kFile)) {
        if (run == 0) run = at;
      } else {
        drop(at);
      }
    }
  }
  drop(at);
}

int dropReadOnly(dl_phdr_info* info, std::size_t, void*) {
  // The program itself comes first; the rest (the vDSO) is not ours.
  const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  auto pages = [&](const ElfW(Phdr)& ph, bool whole) {
    const std::uintptr_t start = info->dlpi_addr + ph.p_vaddr, end = start + ph.p_memsz;
    // The part made read-only after relocation covers only its whole pages.
    return whole ? Range{start & ~(page - 1), (end + page - 1) & ~(page - 1)}
                 : Range{start & ~(page - 1), end & ~(page - 1)};
  };
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type == PT_LOAD && (ph.p_flags & PF_W) == 0) {
      const Range r = pages(ph, true);
      ::madvise(reinterpret_cast<void*>(r.from), r.to - r.from, MADV_DONTNEED);
    } else if (ph.p_type == PT_GNU_RELRO) {
      dropFilePages(pages(ph, false), page);
    }
  }
  return 1;
}

}  // namespace

void releaseProgramPages() { ::dl_iterate_phdr(dropReadOnly, nullptr); }

}  // namespace norvo::keeper
