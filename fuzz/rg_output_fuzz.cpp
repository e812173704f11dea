// Arbitrary bytes as rg's output through the reader that turns it into hits. Nothing may crash;
// the hits may not depend on how the output was cut into pieces; and every hit must be one the
// completion accepts and the host can act on: under the root, with no NUL in its preview, and
// with no negative line, column or length.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "support/paths/paths.h"
#include "services/search/rg/ripgrep.h"

namespace {

constexpr std::string_view kRoot = "/w";

void Feed(search::RgOutputReader& reader, std::string_view out, size_t piece) {
  for (size_t i = 0; i < out.size(); i += piece) reader.Feed(out.substr(i, piece));
  reader.Finish();
}

void CheckHits(const std::vector<search::Hit>& hits, size_t maxHits) {
  if (hits.size() > maxHits) std::abort();
  for (const search::Hit& h : hits) {
    if (!paths::IsWithin(kRoot, h.Path)) std::abort();
    if (h.Preview.find('\0') != std::string::npos) std::abort();
    if (h.Line0 < 0 || h.Char0 < 0 || h.Len < 0) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t piece = 1 + data[0] % 17;
  const bool fold = (data[1] & 1) != 0;
  const int maxHits = 1 + (data[1] >> 1) % 24;
  std::string_view out(reinterpret_cast<const char*>(data) + 2, size - 2);

  search::RgOutputReader whole(kRoot, "ok", maxHits, fold);
  Feed(whole, out, out.size() + 1);
  search::RgOutputReader cut(kRoot, "ok", maxHits, fold);
  Feed(cut, out, piece);
  if (whole.Hits() != cut.Hits() || whole.SawStrayLine() != cut.SawStrayLine()) std::abort();
  CheckHits(whole.Hits(), static_cast<size_t>(maxHits));

  const std::vector<search::RgWant> wants = {{"ok", false}, {"ok", true}, {"\u212A", true}, {"a:1:", false}};
  search::RgOutputReader formsWhole(kRoot, wants, maxHits);
  Feed(formsWhole, out, out.size() + 1);
  search::RgOutputReader formsCut(kRoot, wants, maxHits);
  Feed(formsCut, out, piece);
  if (formsWhole.AllHits() != formsCut.AllHits()) std::abort();
  for (size_t w = 0; w < wants.size(); ++w) {
    if (formsWhole.Held(w) != formsCut.Held(w)) std::abort();
    CheckHits(formsWhole.AllHits()[w], static_cast<size_t>(maxHits));
  }
  return 0;
}
