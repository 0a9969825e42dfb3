// The program's version, its links, the external-link opener and the version comparison.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "about/about_records.hpp"
#include "cloud/cloud_records.hpp"
#include "lib/app.hpp"
#include "lib/dispatch.hpp"

namespace tessaline::about {

inline constexpr const char* kRepositoryPath = "tessaline/tessaline";
inline constexpr const char* kWebBaseUrl = "https://github.com";
inline constexpr const char* kWebsiteUrl = "https://tessaline.app";

struct AppInfo {
  std::string version;
  std::string github_repo_url;
  std::string github_releases_url;
  std::string website_url;
};

AppInfo app_info();
std::string encode_app_info(const AppInfo& info);

// Hands an http(s) link to the system's opener.
std::expected<void, std::string> open_external_url(App& app, const std::string& url);

// True when `candidate` is strictly newer than `reference`.
bool is_newer_version(std::string_view candidate, std::string_view reference);

// The newest release that is neither a draft nor a pre-release (the first of equal versions),
// compared with `current`.
UpdateCheckResult choose_update(const std::vector<cloud::GhRelease>& releases, std::string_view current);
// Asks the release feed at `endpoints.release_api_base_url` over a client of its own.
asio::awaitable<std::expected<UpdateCheckResult, std::string>> ask_release_feed(Endpoints endpoints);
asio::awaitable<CommandResult> check_for_updates(App& app, Args args);

void register_commands(CommandTable& t);

}  // namespace tessaline::about
