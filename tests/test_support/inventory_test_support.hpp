// An app with one freshly created, open profile, and small helpers for the inventory tests.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "test_support/vault_test_support.hpp"

namespace tessaline::test {

inline Json obj(std::initializer_list<std::pair<const std::string, Json>> m) {
  return Json(std::map<std::string, Json>(m));
}

struct InventoryApp {
  explicit InventoryApp(const std::string& label, bool open = true) : v(label) {
    if (open) {
      auto r = v.call("create_profile", obj({{"name", "inv"}, {"password", "correct horse battery"}}));
      EXPECT_TRUE(r.has_value()) << r.error();
    }
  }
  // The answer text, or "ERR:" and the error text.
  std::string call(const std::string& name, Json args = Json::object()) {
    auto r = v.call(name, std::move(args));
    return r ? *r : "ERR:" + r.error();
  }
  Json json(const std::string& name, Json args = Json::object()) {
    auto r = v.call(name, std::move(args));
    EXPECT_TRUE(r.has_value()) << name << ": " << (r ? "" : r.error());
    return r ? Json::parse(*r) : Json();
  }
  std::vector<std::string> column(const std::string& sql) { return v.column(sql); }
  std::string one(const std::string& sql) {
    auto c = column(sql);
    return c.empty() ? "<none>" : c[0];
  }
  void exec(const std::string& sql) { v.exec(sql); }
  // A server with the editor's usual fields, answering its id.
  std::int64_t add_server(Json extra = Json::object()) {
    Json a = obj({{"name", "web"},
                  {"host", "10.0.0.1"},
                  {"port", 22},
                  {"proxyType", "none"},
                  {"proxyHost", ""},
                  {"proxyPort", 1080},
                  {"tunnels", Json::array()},
                  {"authType", "custom_pass"}});
    for (auto& [k, val] : extra.items()) a[k] = val;
    auto r = call("add_server", a);
    EXPECT_FALSE(r.starts_with("ERR:")) << r;
    return r.starts_with("ERR:") ? -1 : std::stoll(r);
  }
  VaultApp v;
};

}  // namespace tessaline::test
