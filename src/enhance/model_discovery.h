// Finding the upscale models at start-up: the first existing file of each slot in the models folder
// is test-loaded, and the paths that load become the process's model paths.
#pragma once

#include <filesystem>
#include <iosfwd>

namespace qpx::app {

// Looks for the models in models_dir, test-loads the first file of each slot, stores the paths that
// loaded and reports every step on err. Never fails.
void discover_upscale_models(const std::filesystem::path& models_dir, std::ostream& err);

// The same for "models" in the working directory, reporting on standard error.
void discover_upscale_models();

}  // namespace qpx::app
