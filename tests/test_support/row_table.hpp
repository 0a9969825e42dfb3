// An in-memory database for the row reader tests, holding table t(id, a, b, c) with ids of every
// kind: in and out of the signed 32-bit range, NULL and text.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>

namespace tessaline::test {

struct RowTable {
  RowTable() {
    EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    exec(
        "CREATE TABLE t(id, a, b, c);"
        "INSERT INTO t VALUES (1, 'x', NULL, 2.5), (2147483648, 'y', 7, -3.0), (NULL, 'z', 1, 1), ('4', 'w', 1, 1),"
        "(-2147483648, X'ff41', 0.1, 1e20), (3, 'v', 1, 1);");
  }
  ~RowTable() { sqlite3_close(db); }
  void exec(const char* sql) { ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql; }
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> prepare(const char* sql) {
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK) << sql;
    return {st, sqlite3_finalize};
  }
  sqlite3* db = nullptr;
};

}  // namespace tessaline::test
