// A scan's input, whatever its file: the people and their groups, and the
// variants.  The scan runs the same way for a PLINK fileset, a VCF/BCF or a
// counts file (open_input.h chooses the reader).
#ifndef TESMORA_SCAN_GENOTYPE_INPUT_H
#define TESMORA_SCAN_GENOTYPE_INPUT_H

#include "input/variant_source.h"
#include "people/samples.h"

namespace tesmora_scan {

// Genotype files (a fileset, a VCF/BCF) have people, whose calls the scan
// counts; a counts file has the counts alone.
enum class InputKind { kGenotypes, kCounts };

class GenotypeInput {
 public:
  virtual ~GenotypeInput() = default;
  virtual InputKind kind() const = 0;
  virtual VariantSource &variants() = 0;
  // The people and their groups; null for a counts file.
  virtual const Samples *samples() const = 0;
  // A scan of several traits, once their counter has taken their groups:
  // frees each trait's groups (a byte a person and trait), which the
  // readers do not use (they read Samples::groups).
  void release_trait_groups() {
    if (Samples *own = own_samples())
      for (Trait &trait : own->traits) std::vector<Group>().swap(trait.groups);
  }

 protected:
  virtual Samples *own_samples() { return nullptr; }
};

}  // namespace tesmora_scan

#endif
