// Where a batch writes the output of one input file.
#pragma once

#include <filesystem>

namespace qpx::app {

// The output path of `input`:
//
//   same_as_source  add_suffix  output
//   true            false       the input's folder / "{stem}.qpx"
//   true            true        the input's folder / "{stem}_qpx.qpx"
//   false           false       output_dir / "{stem}.qpx"
//   false           true        output_dir / "{stem}_qpx.qpx"
//
// The stem is the file name without its last extension ("photo.final.png" gives "photo.final"; a
// name without a dot, or whose only dot leads it, is its own stem; no file name gives ""). It keeps
// the name's bytes as they are, valid UTF-8 or not, so the output sits beside its source under the
// same stem. An empty folder gives the bare file name (resolved against the working directory).
std::filesystem::path output_path_for(const std::filesystem::path& input, bool same_as_source,
                                      bool add_suffix, const std::filesystem::path& output_dir);

}  // namespace qpx::app
