#include "libs/storage/sqlite_db.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "testing/temp_folder/temp_folder.h"

namespace tyvo::storage::sqlite {
namespace {

using namespace std::chrono_literals;

class SqliteDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::close(::open(path_.c_str(), O_RDWR | O_CREAT, 0600));
    auto opened = Connection::Open(path_, 0ms);
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    db_ = std::move(*opened);
    ASSERT_TRUE(db_->Exec("CREATE TABLE t (n INTEGER)").ok());
    for (std::int64_t n : {1, 2, 3}) ASSERT_TRUE(db_->Prepare("INSERT INTO t VALUES (?)").Bind(n).Run().ok());
  }

  std::int64_t Count() {
    auto count = db_->Prepare("SELECT count(*) FROM t");
    EXPECT_TRUE(*count.Step());
    return count.Int(0);
  }

  tyvo::testing::TempFolder dir_;
  std::string path_ = dir_ / "db";
  std::unique_ptr<Connection> db_;
};

// The same text in use twice at once: each use steps its own rows.
TEST_F(SqliteDbTest, SameTextUsedTwiceAtOnce) {
  const char* sql = "SELECT n FROM t ORDER BY n";
  auto outer = db_->Prepare(sql);
  ASSERT_TRUE(*outer.Step());
  EXPECT_EQ(outer.Int(0), 1);
  {
    auto inner = db_->Prepare(sql);
    for (std::int64_t want : {1, 2, 3}) {
      ASSERT_TRUE(*inner.Step());
      EXPECT_EQ(inner.Int(0), want);
    }
  }
  ASSERT_TRUE(*outer.Step());
  EXPECT_EQ(outer.Int(0), 2);
}

// A statement dropped after one row of several holds no read lock: another connection can write
// at once. Its next use starts again at the first row, with fresh parameters.
TEST_F(SqliteDbTest, DroppedStatementIsResetForItsNextUse) {
  const char* sql = "SELECT n FROM t WHERE n >= ? ORDER BY n";
  {
    auto first = db_->Prepare(sql);
    ASSERT_TRUE(*first.Bind(std::int64_t{2}).Step());
    EXPECT_EQ(first.Int(0), 2);
  }
  auto other = Connection::Open(path_, 0ms);
  ASSERT_TRUE(other.ok()) << other.error().message();
  EXPECT_TRUE((*other)->Exec("INSERT INTO t VALUES (4)").ok()) << (*other)->LastError().message();
  EXPECT_EQ(Count(), 4);

  auto again = db_->Prepare(sql);
  ASSERT_TRUE(*again.Bind(std::int64_t{1}).Step());
  EXPECT_EQ(again.Int(0), 1);
}

TEST_F(SqliteDbTest, BadTextFailsEveryUse) {
  for (int use = 0; use < 2; ++use) {
    auto bad = db_->Prepare("SELEC n FROM t");
    auto row = bad.Step();
    ASSERT_FALSE(row.ok());
    EXPECT_NE(row.error().message().find("syntax error"), std::string::npos) << row.error().message();
  }
}

}  // namespace
}  // namespace tyvo::storage::sqlite
