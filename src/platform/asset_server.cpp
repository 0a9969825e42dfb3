#include "platform/asset_server.hpp"

#include <brotli/decode.h>

#include "platform/security_policy.hpp"

namespace tessaline::platform {

AssetSource::AssetSource(const std::vector<EmbeddedFile>& files, std::vector<std::string> script_digests)
    : files_(files), digests_(std::move(script_digests)) {}

const AssetSource& AssetSource::builtin() {
  static const AssetSource source(embedded_files(), embedded_script_digests());
  return source;
}

const EmbeddedFile* AssetSource::lookup(std::string_view path) const {
  for (const auto& f : files_) {
    if (path == f.path) return &f;
  }
  return nullptr;
}

std::optional<AssetResponse> AssetSource::serve(std::string_view request_path) const {
  std::string p(request_path);
  const EmbeddedFile* hit = lookup(p);
  if (!hit) hit = lookup(p + ".html");
  if (!hit) hit = lookup((p.ends_with("/") ? p.substr(0, p.size() - 1) : p) + "/index.html");
  if (!hit) hit = lookup("/index.html");
  if (!hit) return std::nullopt;
  auto body = brotli_decompress(hit->data, hit->size, hit->raw_size);
  if (!body) return std::nullopt;
  AssetResponse r{hit->path, content_type_for(hit->path), std::move(*body), std::nullopt};
  if (r.path.ends_with(".html")) r.content_security_policy = content_security_policy(digests_);
  return r;
}

std::vector<std::string> AssetSource::paths() const {
  std::vector<std::string> out;
  for (const auto& f : files_) out.emplace_back(f.path);
  return out;
}

std::string content_type_for(std::string_view path) {
  auto dot = path.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  if (ext == "html" || ext == "htm") return "text/html";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "png") return "image/png";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "ico") return "image/vnd.microsoft.icon";
  if (ext == "json") return "application/json";
  if (ext == "woff2") return "font/woff2";
  if (ext == "woff") return "font/woff";
  if (ext == "txt") return "text/plain";
  return "application/octet-stream";
}

std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size, std::size_t size_hint) {
  std::string out;
  out.resize(size_hint);
  std::size_t out_size = size_hint;
  if (size_hint > 0 &&
      BrotliDecoderDecompress(size, data, &out_size, reinterpret_cast<uint8_t*>(out.data())) ==
          BROTLI_DECODER_RESULT_SUCCESS &&
      out_size == size_hint) {
    return out;
  }
  // Size unknown or wrong: stream it.
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  out.clear();
  std::size_t avail_in = size;
  const uint8_t* next_in = data;
  BrotliDecoderResult res;
  do {
    uint8_t buf[65536];
    std::size_t avail_out = sizeof buf;
    uint8_t* next_out = buf;
    res = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
  } while (res == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(st);
  if (res != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

std::string normalize_request_path(std::string_view raw) {
  auto cut = raw.find_first_of("?#");
  if (cut != std::string_view::npos) raw = raw.substr(0, cut);
  std::string p(raw);
  if (p.empty() || p[0] != '/') p.insert(p.begin(), '/');
  return p;
}

}  // namespace tessaline::platform
