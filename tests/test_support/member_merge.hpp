// A server record from another member of a shared profile, merged into the open profile the way a
// sync round merges what the service sends.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "sync/sync.hpp"
#include "vault/vault.hpp"

namespace tessaline::test {

// Merges server `server_id` as another member wrote it: its travelling columns as stored here,
// `changes` over them, the `edited_by` that member typed, and a stamp after every local change.
inline void merge_server_from_member(vault::DbState& state, std::int64_t server_id,
                                     const nlohmann::ordered_json& changes, const std::string& edited_by) {
  std::shared_ptr<sync::HlcClock> clock;
  {
    auto g = state.hlc.lock();
    ASSERT_TRUE(g && **g);
    clock = **g;
  }
  auto g = vault::lock_open_database(state);
  ASSERT_TRUE(g.has_value()) << g.error();
  vault::Database& db = ***g;
  auto st = db.prepare(
      "SELECT uuid, json_object('name',name,'host',host,'port',port,'username',username,'password',password,"
      "'proxy_type',proxy_type,'proxy_host',proxy_host,'proxy_port',proxy_port,'tunnels',tunnels,'auth_type',"
      "auth_type,'autostart',autostart,'mirrors',mirrors,'color',color,'notes',notes,'run_on_connect',"
      "run_on_connect,'position',position) FROM servers WHERE id=?1");
  ASSERT_TRUE(st.has_value()) << st.error();
  ASSERT_TRUE(st->bind(1, server_id).has_value());
  auto row = st->step();
  ASSERT_TRUE(row && *row) << "no server " << server_id;
  const std::string uuid = *st->column_text(0);
  auto payload = nlohmann::ordered_json::parse(*st->column_text(1));
  for (const auto& [k, v] : changes.items()) payload[k] = v;
  payload["edited_by"] = edited_by;
  auto dek = sync::get_or_create_dek(db);
  ASSERT_TRUE(dek.has_value()) << dek.error();
  const std::string text = payload.dump();
  auto blob =
      sync::encrypt_record_blob(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), dek->key);
  ASSERT_TRUE(blob.has_value()) << blob.error();
  const std::string stamp = sync::format_hlc_stamp(clock->packed() + (1ull << 16), "member-device");
  std::vector<sync::SyncRecord> batch{{uuid, "servers", stamp, false, *blob}};
  auto merged = sync::merge_remote_records(db, dek->key, batch, *clock);
  ASSERT_TRUE(merged.has_value()) << merged.error();
}

}  // namespace tessaline::test
