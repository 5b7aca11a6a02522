// A ledger's journal is read at every start after whatever a crash or a
// damaged disk left in it: any bytes must give whole records or stop there,
// never a crash, and never read past what they hold. The input is read
// twice: raw after the journal's header, and cut at each "\n\n" into
// payloads framed as the store frames its records (length, checksum), so
// that what a record holds is explored, not only its frame.
#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sync/sync_ledger_store.h"

namespace {

constexpr std::string_view kID = "0123456789abcdef";

std::string framed(std::string_view payload) {
  std::string out;
  const auto length = static_cast<std::uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((length >> (8 * i)) & 0xff));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(payload.data(), payload.size(), digest, &size, EVP_sha256(), nullptr);
  out.append(reinterpret_cast<const char*>(digest), 8);
  out.append(payload);
  return out;
}

void read(const std::string& journal) {
  norvo::sync::SyncLedger ledger;
  if (norvo::sync::SyncLedgerStore::replay(journal, kID, ledger) > journal.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string header = "norvo ledger journal 1 " + std::string(kID) + "\n";
  read(header + std::string(input));
  std::string records = header;
  for (std::size_t at = 0; at <= input.size();) {
    const std::size_t end = std::min(input.find("\n\n", at), input.size());
    records += framed(input.substr(at, end - at));
    at = end + 2;
  }
  read(records);
  return 0;
}
