/*
 * Supplies the app's version and project links as JSON, hands web links to the platform to open,
 * and compares dotted version strings. The command handlers at the end are thin wrappers: they
 * read arguments, call the functions above and turn an error text into a failed result. No state
 * is kept here between calls.
 */
#include "about/about.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

#include "lib/dispatch.hpp"
#include "lib/startup.hpp"

namespace tessaline::about {

AppInfo app_info() {
  std::string repo;
  repo.append(kWebBaseUrl).append("/").append(kRepositoryPath);
  return AppInfo{kAppVersion, repo, repo + "/releases", kWebsiteUrl};
}

std::string encode_app_info(const AppInfo& info) {
  nlohmann::ordered_json j;
  j["version"] = info.version;
  j["github_repo_url"] = info.github_repo_url;
  j["github_releases_url"] = info.github_releases_url;
  j["website_url"] = info.website_url;
  // The replace handler swaps invalid UTF-8 for U+FFFD, where the default one would throw.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::expected<void, std::string> open_external_url(App& app, const std::string& url) {
  std::string lower = url;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : static_cast<char>(c);
  });
  if (!lower.starts_with("http://") && !lower.starts_with("https://")) {
    return std::unexpected("[OPEN] only http(s) urls are allowed");
  }
  auto r = app.platform().open_url(url);
  if (!r) return std::unexpected("[OPEN] " + r.error());
  return {};
}

namespace {

// Drops everything from the first '-' or '+', then splits on dots: "1.10.0-rc.2" gives {1, 10, 0}.
// An empty, non-numeric or overflowing part counts as 0, so the result has at least one element.
std::vector<std::uint64_t> version_components(std::string_view v) {
  auto cut = v.find_first_of("-+");
  if (cut != std::string_view::npos) v = v.substr(0, cut);
  std::vector<std::uint64_t> out;
  std::size_t start = 0;
  while (true) {
    auto dot = v.find('.', start);
    std::string_view part = v.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    std::uint64_t n = 0;
    bool digits = !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits) {
      auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
      if (ec != std::errc()) n = 0;
    }
    out.push_back(n);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

}  // namespace

// Compares numerically from the left, padding the shorter side with zeros: 1.10 beats 1.9, while
// 1.2 and 1.2.0 are equal and give false.
bool is_newer_version(std::string_view candidate, std::string_view reference) {
  auto a = version_components(candidate);
  auto b = version_components(reference);
  std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t x = i < a.size() ? a[i] : 0;
    std::uint64_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

void register_commands(CommandTable& t) {
  t.add_sync("app_info", [](App&, const Args&) -> CommandResult { return encode_app_info(app_info()); });
  t.add_spawned("check_for_updates", check_for_updates);
  t.add_sync("open_external_url", [](App& app, const Args& args) -> CommandResult {
    auto url = args.get<std::string>("url");
    if (!url) return fail(url.error());
    auto r = open_external_url(app, *url);
    if (!r) return fail(r.error());
    return ok_null();
  });
}

}  // namespace tessaline::about
