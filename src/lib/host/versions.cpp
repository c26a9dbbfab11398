/*
 * Parses a version text into three numeric parts plus an optional prerelease tag and orders two
 * such texts. parse drops a leading v or V and any +build suffix, then needs exactly three
 * dot-separated numbers. compareVersions compares the numbers first and then ranks a release above
 * any prerelease with the same numbers.
 */
#include "lib/host/versions.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <string_view>

namespace mirevo::host {

namespace {

struct Version {
  std::array<std::uint64_t, 3> core{};
  std::string_view pre;  // empty: a release
};

std::optional<Version> parse(std::string_view text) {
  if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
  if (auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  Version v;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = text.substr(dash + 1);
    if (v.pre.empty()) return std::nullopt;
    text = text.substr(0, dash);
  }
  for (std::size_t i = 0; i < 3; ++i) {
    auto dot = text.find('.');
    std::string_view part = i < 2 ? text.substr(0, dot) : text;
    // Only the first two parts need a following dot, so "1.2" fails at i = 1 and "1..3" fails on
    // its empty middle part.
    if (part.empty() || (i < 2 && dot == std::string_view::npos)) return std::nullopt;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v.core[i]);
    if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    if (i < 2) text.remove_prefix(dot + 1);
  }
  return v;
}

}  // namespace

std::optional<int> compareVersions(std::string_view a, std::string_view b) {
  auto va = parse(a);
  auto vb = parse(b);
  if (!va || !vb) return std::nullopt;
  if (va->core != vb->core) return va->core < vb->core ? -1 : 1;
  if (va->pre == vb->pre) return 0;
  if (va->pre.empty()) return 1;
  if (vb->pre.empty()) return -1;
  // Prerelease tags compare as plain text, so "beta" < "rc" but also "10" < "9".
  return va->pre < vb->pre ? -1 : 1;
}

}  // namespace mirevo::host
