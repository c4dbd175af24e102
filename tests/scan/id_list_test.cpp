/*
 * Parses people and variant lists from in-memory streams, then queries them through lookups that
 * record hits in a separate IdFinds. Each IdFinds is built from its list first, and the lookup
 * points to both, so not_found() tells which entries no query has matched.
 */
#include "people/id_list.h"

#include <gtest/gtest.h>

#include <sstream>

#include "common/scan_common.h"

namespace tesmora_scan {
namespace {

TEST(IdList, PeopleByFamilyAndIndividualId) {
  std::istringstream in("#FID IID\nf1 a extra columns\n\nf2\tb\nf1 a\n");
  // Size is 2 because the header and blank line give no entry and the repeated f1 a counts once.
  const IdList people = IdList::read_people(in, "keep.txt", "--keep", false);
  EXPECT_EQ(people.size(), 2);
  IdFinds finds(people);
  const ListLookup lookup(&people, &finds);
  EXPECT_TRUE(lookup.find("f1 a"));
  EXPECT_FALSE(lookup.find("a"));
  EXPECT_FALSE(lookup.find("f2 a"));
  EXPECT_EQ(finds.not_found(), 1);  // f2 b
  EXPECT_TRUE(lookup.find("f2 b"));
  EXPECT_TRUE(lookup.find("f2 b"));
  EXPECT_EQ(finds.not_found(), 0);

  std::istringstream vcf_names("0 s1\n0 s2\n");
  // With true the individual ID alone is the key: "0 s2" is found as s2.
  const IdList names = IdList::read_people(vcf_names, "keep.txt", "--keep", true);
  EXPECT_GE(names.index_of("s2"), 0);
  EXPECT_EQ(names.index_of("0 s2"), -1);
}

TEST(IdList, OneWordLineNamesFileAndLine) {
  std::istringstream in("f1 a\nf2\n");
  try {
    IdList::read_people(in, "remove.txt", "--remove", false);
    FAIL() << "no error";
  } catch (const ScanError &e) {
    EXPECT_EQ(std::string(e.what()),
              "remove.txt:2: --remove expects a family ID and an individual ID on each line, found one word");
  }
}

TEST(IdList, VariantsAreEveryWord) {
  std::istringstream in("rs1\nrs2 rs3\r\n\n  rs1\n");
  const IdList variants = IdList::read_variants(in, "extract.txt", "--extract");
  EXPECT_EQ(variants.size(), 3);
  IdFinds finds(variants);
  const VariantLists lists(ListLookup(&variants, &finds), ListLookup());
  EXPECT_TRUE(lists.tested("rs3"));
  EXPECT_FALSE(lists.tested("rs3\r"));
  // rs1 and rs2 remain; the failed lookup with \r changes nothing.
  EXPECT_EQ(finds.not_found(), 2);

  std::istringstream empty("\n \n");
  EXPECT_TRUE(IdList::read_variants(empty, "x", "--exclude").empty());
  EXPECT_THROW(IdList::read_variants_file("/nonexistent/list.txt", "--extract"), ScanError);
}

}  // namespace
}  // namespace tesmora_scan
