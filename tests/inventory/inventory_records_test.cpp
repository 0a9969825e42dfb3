/*
 * Checks the exact JSON text written for an imported SSH host, and that a row reader collects an
 * id column into 32-bit integers in row order.
 */
#include "inventory/inventory_records.hpp"

#include <gtest/gtest.h>

#include "inventory/inventory_row_readers.hpp"
#include "test_support/row_table.hpp"

namespace tessaline::inventory {
namespace {

TEST(InventoryRecordWriters, GoldenForms) {
  EXPECT_EQ(record_json(SshConfigHost{"web", "10.0.0.1", 65535, "root", "~/.ssh/id", std::nullopt}),
            R"({"host_alias":"web","hostname":"10.0.0.1","port":65535,"user":"root","identity_file":"~/.ssh/id",)"
            R"("proxy_jump":null})");
}

TEST(InventoryRowReaders, IdCollectorSkipsRowsOutOfRange) {
  test::RowTable d;
  auto st = d.prepare("SELECT id FROM t ORDER BY rowid");
  // The value -2147483648 is the smallest 32-bit integer and still counts as in range.
  EXPECT_EQ(collect_folder_server_ids(st.get()), (std::vector<std::int32_t>{1, -2147483648, 3}));
}

}  // namespace
}  // namespace tessaline::inventory
