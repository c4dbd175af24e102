// The log-factorial table as hosts see it through the export.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "support/library_calls.h"
#include "support/stderr_capture.h"
#include "tesmora.h"

namespace {

using tesmora_test::refusal_message;

TEST(LogFactorialTable, EntriesAreRunningSumsOfLog) {
  const double *table = init_table_of_log_factorial(10, "test");
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table[0], 0.0);
  EXPECT_EQ(table[1], 0.0);
  // Exact equality holds because adding log(2) to 0.0 does not round; entry 3 then repeats the one
  // rounded addition of log(3).
  EXPECT_EQ(table[2], std::log(2.0));
  EXPECT_EQ(table[3], std::log(2.0) + std::log(3.0));
  // The whole table is built whatever n was asked for, each entry the same
  // chain of double additions.
  EXPECT_EQ(tesmora_test::first_entry_off_running_sum(table), -1);
  // ... which stays close to ln(k!) itself.
  EXPECT_NEAR(table[49999], std::lgamma(50000.0), 1e-6);
}

TEST(LogFactorialTable, LimitIsTheLastEntry) {
  tesmora_test::StderrCapture capture;
  EXPECT_NE(init_table_of_log_factorial(49999, "host"), nullptr);
  EXPECT_EQ(capture.text(), "");

  tesmora_test::StderrCapture refused;
  EXPECT_EQ(init_table_of_log_factorial(50000, "host"), nullptr);
  EXPECT_EQ(refused.text(), refusal_message("host", 50000));
}

// The refusal precedes the first build only in a process where no earlier test has asked for the
// table, as when this test runs by itself.
TEST(LogFactorialTable, RefusalBeforeFirstBuildStillAllowsTheBuild) {
  {
    tesmora_test::StderrCapture capture;
    EXPECT_EQ(init_table_of_log_factorial(INT32_MAX, "first"), nullptr);
    EXPECT_EQ(capture.text(), refusal_message("first", INT32_MAX));
  }
  const double *table = init_table_of_log_factorial(3, "second");
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table[3], std::log(2.0) + std::log(3.0));
  EXPECT_EQ(table[49999], init_table_of_log_factorial(0, "third")[49999]);
}

TEST(LogFactorialTable, SmallAndNegativeRequestsGetTheTable) {
  const double *table = init_table_of_log_factorial(0, "zero");
  ASSERT_NE(table, nullptr);
  // Negative requests are not refused: they return the same pointer as a request for 0, down to
  // INT32_MIN.
  EXPECT_EQ(init_table_of_log_factorial(-1, "negative"), table);
  EXPECT_EQ(init_table_of_log_factorial(INT32_MIN, "negative"), table);
}

TEST(LogFactorialTable, NullCallerIsPrintedAsNull) {
  tesmora_test::StderrCapture capture;
  // 70000 is over the limit, which forces the message that has to print the caller's name.
  EXPECT_EQ(init_table_of_log_factorial(70000, nullptr), nullptr);
  EXPECT_EQ(capture.text(), refusal_message("(null)", 70000));
}

// Once built, the table is never written again: with its pages made
// read-only, later requests, refusals and tests all still work (a write
// would fault).
TEST(LogFactorialTable, BuiltTableIsNeverWrittenAgain) {
  const double *table = init_table_of_log_factorial(100, "build");
  ASSERT_NE(table, nullptr);
  const double last = table[49999];

  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  // Protection works on whole pages, so the start is rounded up and the end down. With 4096-byte
  // pages, a table at 0x1010 is protected from 0x2000 on. Other data sharing the table's first or
  // last page stays writable, as do the table's own entries there.
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(table) + page - 1) & ~(page - 1);
  const uintptr_t end =
      reinterpret_cast<uintptr_t>(table + TABLE_OF_LOG_FACTORIALS_SIZE) & ~(page - 1);
  // A table that spans no whole page would leave nothing protected, and the test would prove
  // nothing.
  ASSERT_GT(end, begin);
  void *pages = reinterpret_cast<void *>(begin);
  ASSERT_EQ(mprotect(pages, end - begin, PROT_READ), 0);

  EXPECT_EQ(init_table_of_log_factorial(49999, "again"), table);
  {
    tesmora_test::StderrCapture capture;
    EXPECT_EQ(init_table_of_log_factorial(50000, "refused"), nullptr);
  }
  EXPECT_EQ(init_table_of_log_factorial(5, "after refusal"), table);
  EXPECT_NEAR(approximatePearsonAllelicExactTestOnGenotypicData(3, 1, 0, 0, 1, 3),
              2.0 / 35.0, 1e-13);
  // The last entry may lie past the protected range, where a write would not fault, so its value
  // is compared instead.
  EXPECT_EQ(table[49999], last);

  // The checks since the protection are EXPECTs, which carry on after a failure, so this line is
  // still reached and the pages become writable again for the rest of the process.
  ASSERT_EQ(mprotect(pages, end - begin, PROT_READ | PROT_WRITE), 0);
}

}  // namespace
