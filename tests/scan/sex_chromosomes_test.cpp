/*
 * Checks how sex-chromosome scans treat people: a chromosome's name gives its ploidy, males are
 * taken out of the case/control groups, and sexes are read from text into a vector parallel to the
 * sample names.
 */
#include "people/sex_chromosomes.h"

#include <gtest/gtest.h>

#include <sstream>

#include "common/scan_common.h"

namespace tesmora_scan {
namespace {

TEST(SexChromosomes, PloidyByChromosomeName) {
  struct Case {
    const char *name;
    Ploidy ploidy;
  };
  // Codes 23 to 26 match X, Y, XY and MT; XY and unrecognised names such as scaffold_7 count as
  // diploid.
  const Case cases[] = {
      {"1", Ploidy::kDiploid},       {"22", Ploidy::kDiploid},      {"23", Ploidy::kMalesHaploid},
      {"X", Ploidy::kMalesHaploid},  {"chrX", Ploidy::kMalesHaploid}, {"24", Ploidy::kHaploid},
      {"chrY", Ploidy::kHaploid},    {"26", Ploidy::kHaploid},      {"chrM", Ploidy::kHaploid},
      {"MT", Ploidy::kHaploid},      {"25", Ploidy::kDiploid},      {"XY", Ploidy::kDiploid},
      {"scaffold_7", Ploidy::kDiploid},
  };
  PloidyOf ploidy_of;
  for (int round = 0; round < 2; ++round)  // the second time from the remembered answer
    for (const Case &c : cases) EXPECT_EQ(ploidy_of(c.name), c.ploidy) << c.name;
}

TEST(SexChromosomes, MalesLeaveTheGroupsForX) {
  const std::vector<Group> groups = {kCase, kCase, kControl, kControl, kNoPhenotype, kCase};
  const std::vector<Sex> sexes = {kMale, kFemale, kMale, kUnknownSex, kMale, kUnknownSex};
  // Only kMale entries are cleared; unknown sex keeps its group.
  EXPECT_EQ(groups_without_males(groups, sexes),
            (std::vector<Group>{kNoPhenotype, kCase, kNoPhenotype, kControl, kNoPhenotype, kCase}));
  // Three males, but the one at index 4 has no phenotype, so 2.
  EXPECT_EQ(males_with_phenotype(groups, sexes), 2);
}

TEST(SexChromosomes, SexFileInPlinkUpdateSexOrFamForm) {
  const std::vector<std::string> names = {"s1", "s2", "s3", "s4"};
  // Sex is field 3 of a three-field line but field 5 of a .fam line, so s3 reads 2, female, not
  // the trailing 1.
  std::istringstream in("#FID IID SEX\n0 s1 1\n0 s2 F\n0 s9 2\ns3 s3 0 0 2 1\n");
  // Starts at -1 so a count left unwritten fails the check.
  int64_t not_in_file = -1;
  std::vector<Sex> sexes(4, kUnknownSex);
  sexes[3] = kMale;  // not in the file: stays
  apply_sex_file(in, "sex.txt", names, true, sexes, not_in_file);
  EXPECT_EQ(sexes, (std::vector<Sex>{kMale, kFemale, kFemale, kMale}));
  EXPECT_EQ(not_in_file, 1);

  const char *bad[][2] = {
      {"0 s1 1\n0 s1 2\n", "sex.txt:2: duplicate sample ID 's1' (first on line 1)"},
      {"0 s1\n", "sex.txt:1: expected FID IID SEX (or a .fam line), found 2 fields"},
  };
  for (const auto &b : bad) {
    std::istringstream text(b[0]);
    try {
      apply_sex_file(text, "sex.txt", names, true, sexes, not_in_file);
      // Reached only when nothing was thrown; without it, accepted bad input would pass.
      ADD_FAILURE() << "no error for " << b[0];
    } catch (const ScanError &e) {
      EXPECT_EQ(std::string(e.what()), b[1]);
    }
  }
}

}  // namespace
}  // namespace tesmora_scan
