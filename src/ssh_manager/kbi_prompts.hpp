// The page's form of a keyboard-interactive prompt list.
#pragma once

#include <string>

#include "lib/json_types.hpp"

namespace tessaline::ssh {

// One JSON object per prompt, in the server's order: {"echo": bool, "prompt": text}. `Prompts` is
// any range of elements with a `prompt` text and an `echo` flag (the SSH layer's prompt type).
template <class Prompts>
Json kbi_prompts_to_json(const Prompts& prompts) {
  Json list = Json::array();
  for (const auto& p : prompts) {
    // A plain object keeps its members sorted, which puts "echo" before "prompt".
    list.push_back(Json{{"prompt", std::string(p.prompt)}, {"echo", static_cast<bool>(p.echo)}});
  }
  return list;
}

}  // namespace tessaline::ssh
