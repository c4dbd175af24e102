// Strata (--strata): people are exchangeable between cases and controls only
// within their stratum (an ancestry cluster, a batch), so each variant's calls
// are counted stratum by stratum, and on X each stratum's males apart from
// its females, haploid.  The passes below say which people each count takes.
#ifndef TESMORA_SCAN_STRATA_H
#define TESMORA_SCAN_STRATA_H

#include <stddef.h>
#include <stdint.h>

#include <istream>
#include <string>
#include <vector>

#include "people/samples.h"

namespace tesmora_scan {

// One count of a variant's calls: the cases and controls of `groups` (the
// others kNoPhenotype), into stratum `stratum`'s counts, as its diploid
// people or (`males`) as its males' alleles.
struct CountingPass {
  std::vector<Group> groups;
  size_t stratum = 0;
  bool males = false;
};

// The passes of a scan: one for the autosomes without strata (the groups
// themselves), and on X as the sexes and --x-females-only say.
struct CountingPasses {
  size_t strata = 1;
  std::vector<CountingPass> autosomes, x;
  bool males_on_x() const {
    for (const CountingPass &pass : x)
      if (pass.males) return true;
    return false;
  }
};

// From the samples and `groups` (samples.groups, or for a scan of several
// traits the people any trait tests): per stratum (Samples::strata), and on
// X, with the sexes known, the females and people of unknown sex diploid
// and, unless samples.x_females_only, the males haploid in a pass of their
// own.  Without the sexes X is counted as an autosome.
// Whether X is counted with its males: sexes known, a male with a
// phenotype, and not --x-females-only.
bool males_on_x(const Samples &samples);

CountingPasses counting_passes(const Samples &samples, const std::vector<Group> &groups);

// Reads each person's stratum from `in`: lines `FID IID STRATUM` (an
// optional header `FID IID ...` or `#FID IID ...`), or with a header `#IID
// STRATUM` / `IID STRATUM` (IID only); with `column` non-empty the header's
// column of that name (a phenotype file, --strata-name).  With
// match_iid_only the IID is matched against the keys (VCF sample names).  A
// stratum is any non-empty word.  Sets samples.strata, strata_names (in the
// order first seen) and strata_not_in_file; people the file does not list
// get no stratum (-1).  A short line, a person listed twice or a column
// that is not there is a ScanError naming FILE (and LINE).
void apply_strata_file(Samples &samples, std::istream &in, const std::string &name, bool match_iid_only,
                       const std::string &column);

// Leaves the people without a stratum out (kNoPhenotype, in every trait
// too), counting those who had a phenotype in samples.without_stratum.
void leave_out_unstratified(Samples &samples);

}  // namespace tesmora_scan

#endif
