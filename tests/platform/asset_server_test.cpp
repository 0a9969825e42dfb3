#include "platform/asset_server.hpp"
#include "platform/security_policy.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

namespace tessaline::platform {
namespace {

std::string compress(const std::string& s) {
  std::string out(BrotliEncoderMaxCompressedSize(s.size()), '\0');
  std::size_t n = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, s.size(),
                                    reinterpret_cast<const uint8_t*>(s.data()), &n, reinterpret_cast<uint8_t*>(out.data())));
  out.resize(n);
  return out;
}

struct Fixture {
  std::vector<std::string> blobs;
  std::vector<EmbeddedFile> files;
  Fixture(std::vector<std::pair<std::string, std::string>> content) {
    blobs.reserve(content.size() * 2);
    for (auto& [path, body] : content) {
      blobs.push_back(path);
      blobs.push_back(compress(body));
    }
    for (std::size_t i = 0; i < content.size(); ++i) {
      const auto& p = blobs[2 * i];
      const auto& b = blobs[2 * i + 1];
      files.push_back({p.c_str(), reinterpret_cast<const unsigned char*>(b.data()), b.size(), content[i].second.size()});
    }
  }
};

TEST(AssetServer, LookupChainFallsBackToTheEntryPage) {
  Fixture f({{"/index.html", "<p>entry</p>"},
             {"/assets/index-abc.js", "console.log(1)"},
             {"/docs.html", "<p>docs</p>"},
             {"/guide/index.html", "<p>guide</p>"},
             {"/assets/logo-x.png", "PNG"},
             {"/assets/index-def.css", "body{}"}});
  AssetSource src(f.files, {"'sha256-abc='"});
  struct Case {
    std::string request, served, type;
  };
  for (const auto& c : std::vector<Case>{{"/", "/index.html", "text/html"},
                                         {"/index.html", "/index.html", "text/html"},
                                         {"/assets/index-abc.js", "/assets/index-abc.js", "text/javascript"},
                                         {"/assets/index-def.css", "/assets/index-def.css", "text/css"},
                                         {"/assets/logo-x.png", "/assets/logo-x.png", "image/png"},
                                         {"/docs", "/docs.html", "text/html"},
                                         {"/guide", "/guide/index.html", "text/html"},
                                         {"/guide/", "/guide/index.html", "text/html"},
                                         {"/no/such/file", "/index.html", "text/html"},
                                         {"/servers/42", "/index.html", "text/html"}}) {
    auto r = src.serve(c.request);
    ASSERT_TRUE(r) << c.request;
    EXPECT_EQ(r->path, c.served) << c.request;
    EXPECT_EQ(r->content_type, c.type) << c.request;
    EXPECT_EQ(r->content_security_policy.has_value(), c.served.ends_with(".html")) << c.request;
  }
  EXPECT_EQ(src.serve("/assets/index-abc.js")->body, "console.log(1)");
  EXPECT_EQ(src.serve("/")->body, "<p>entry</p>");
}

TEST(AssetServer, RequestPathsDropQueryAndFragment) {
  EXPECT_EQ(normalize_request_path("/index.html?x=1#y"), "/index.html");
  EXPECT_EQ(normalize_request_path(""), "/");
  EXPECT_EQ(normalize_request_path("assets/a.js"), "/assets/a.js");
}

TEST(AssetServer, BuiltinFilesServeThePageWithItsScriptDigest) {
  const auto& src = AssetSource::builtin();
  auto page = src.serve("/");
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("<div id=\"root\"></div>"), std::string::npos);
  EXPECT_EQ(page->body.find("<script>"), std::string::npos) << "no inline script in the entry page";
  ASSERT_EQ(src.script_digests().size(), 1u);
  const auto& digest = src.script_digests()[0];
  EXPECT_TRUE(digest.starts_with("'sha256-") && digest.ends_with("='")) << digest;
  EXPECT_NE(page->content_security_policy->find("script-src 'self' " + digest + ";"), std::string::npos);
  EXPECT_EQ(page->content_security_policy->find("nonce"), std::string::npos);
  // The page names its script and style sheet under the paths they are stored at.
  for (const auto& p : src.paths()) {
    if (p == "/index.html") continue;
    if (p.ends_with(".js") || p.ends_with(".css")) {
      EXPECT_NE(page->body.find("\"" + p + "\""), std::string::npos) << p;
    }
  }
}

TEST(SecurityPolicy, ConfiguredTextIsExact) {
  EXPECT_EQ(configured_policy(),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: asset: https://asset.localhost; font-src 'self' data:; "
            "connect-src 'self' ipc: https://ipc.localhost https://cloud.tessaline.app; frame-src 'none'; "
            "object-src 'none'; base-uri 'self'");
  EXPECT_EQ(content_security_policy({"'sha256-Zm9v'"}).substr(0, 48), "default-src 'self'; script-src 'self' 'sha256-Zm");
}

}  // namespace
}  // namespace tessaline::platform
