// Giving back what a keeper that has gone quiet no longer needs resident.
#pragma once

namespace norvo::keeper {

// Drops this process's mappings of the program file's read-only pages (its
// code and constants). Start-up and a burst of output run code and read
// tables that an idle keeper never touches again, and the kernel maps up to
// 64 KiB of the file around every page touched; each such page counts
// against every keeper that maps it. The pages stay in the page cache, so
// what runs next maps them again with a minor fault. Writable pages are
// left as they are, and so are the pages made read-only after relocation
// that relocation wrote.
void releaseProgramPages();

}  // namespace norvo::keeper
