/*
 * A path with a bgzip name other than "-" goes to the compressing writer; everything else, plain
 * or in place, becomes an OutputFile.
 */
#include "output/open_output.h"

#include "output/bgzf_output.h"

namespace tesmora_scan {

std::unique_ptr<RowOutput> open_output(const std::string &path, const OutputOptions &options) {
  if (path != "-" && is_bgzf_name(path)) return open_bgzf_output(path, options.threads, options.index_by_position);
  return std::unique_ptr<RowOutput>(new OutputFile(path));
}

}  // namespace tesmora_scan
