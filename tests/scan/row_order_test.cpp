/*
 * Feeds batches of output rows to a RowOrder and compares its reason for refusing a tabix index
 * with the expected text, then checks which file names count as BGZF. The order carries over from
 * one add() to the next, so a break between two batches is still caught.
 */
#include "output/bgzf_output.h"
#include "output/row_order.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tesmora_scan {
namespace {

TEST(RowOrder, TellsWhetherTabixCanIndexTheRows) {
  struct Case {
    std::vector<std::string> writes;  // as the scan hands them over, a batch at a time
    const char *why_not;              // "" when indexable
  };
  // Positions 0 and 536870912 (2^29) are both refused, as is text that is not wholly digits.
  const Case cases[] = {
      {{"#CHROM\tPOS\tID\n", "1\t100\ta\n1\t100\tb\n1\t250\tc\n", "2\t5\td\nX\t1\te\n"}, ""},
      {{"10\t7\ta\n1\t3\tb\n"}, ""},  // chromosomes in any order, each in one run
      {{"1\t100\ta\n", "1\t99\tb\n"}, "rows not sorted by position (1:99 after 1:100)"},
      {{"1\t100\ta\n2\t1\tb\n", "1\t200\tc\n"}, "rows not sorted by chromosome (1 again after 2)"},
      {{"1\t0\ta\n"}, "a position a .tbi cannot hold (1:0)"},
      {{"1\t536870912\ta\n"}, "a position a .tbi cannot hold (1:536870912)"},
      {{"1\t12x\ta\n"}, "a position a .tbi cannot hold (1:12x)"},
      {{"rs1 1 2\n"}, "rows without a position"},
  };
  for (const Case &c : cases) {
    RowOrder order;
    for (const std::string &text : c.writes) order.add(text);
    EXPECT_EQ(order.why_not(), c.why_not) << c.writes[0];
    EXPECT_EQ(order.indexable(), std::string(c.why_not).empty());
  }
}

// The suffix needs a name before it, so ".gz" alone is refused.
TEST(BgzfName, GzAndBgzSuffixes) {
  EXPECT_TRUE(is_bgzf_name("out.tsv.gz"));
  EXPECT_TRUE(is_bgzf_name("out.bgz"));
  EXPECT_FALSE(is_bgzf_name(".gz"));
  EXPECT_FALSE(is_bgzf_name("out.tsv"));
  EXPECT_FALSE(is_bgzf_name("out.gzip"));
}

}  // namespace
}  // namespace tesmora_scan
