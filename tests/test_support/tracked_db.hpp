// A fresh profile database with change tracking registered on it, and small queries for tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sync/sync.hpp"
#include "vault/schema.hpp"

namespace tessaline::sync {

struct TrackedDb {
  TrackedDb() : db(std::move(*vault::Database::open_memory())) {
    EXPECT_TRUE(vault::create_fresh_schema(db).has_value());
    clock = new_hlc_clock("dev", 0);
    EXPECT_TRUE(register_sync_functions(db, clock).has_value());
  }
  // The first column of the first row as text: "NULL" for NULL, "<none>" for no row.
  std::string one(const std::string& sql) {
    auto st = db.prepare(sql);
    EXPECT_TRUE(st.has_value()) << (st ? "" : st.error());
    if (!st || !*st->step()) return "<none>";
    const unsigned char* t = sqlite3_column_text(st->handle(), 0);
    return t ? reinterpret_cast<const char*>(t) : "NULL";
  }
  void exec(const std::string& sql) {
    auto r = db.exec(sql);
    ASSERT_TRUE(r.has_value()) << r.error();
  }
  vault::Database db;
  std::shared_ptr<HlcClock> clock;
};

}  // namespace tessaline::sync
