#include "engine/keeper/idle_pages.h"

#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace norvo::keeper {
namespace {

int dropReadOnly(dl_phdr_info* info, std::size_t, void* self) {
  // The program itself comes first; the rest (the vDSO) is not ours.
  const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || (ph.p_flags & PF_W) != 0) continue;
    const std::uintptr_t from = (info->dlpi_addr + ph.p_vaddr) & ~(page - 1);
    const std::uintptr_t to = (info->dlpi_addr + ph.p_vaddr + ph.p_memsz + page - 1) & ~(page - 1);
    ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
  }
  (void)self;
  return 1;
}

}  // namespace

void releaseProgramPages() { ::dl_iterate_phdr(dropReadOnly, nullptr); }

}  // namespace norvo::keeper
