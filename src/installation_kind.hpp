#pragma once
#include <filesystem>
#include <optional>

namespace velmaris {

// An installed copy runs from inside the folder its installer recorded; every
// other copy is portable. `forced` is whether VELMARIS_FORCE_PORTABLE is set.
bool is_portable_copy(bool forced, const std::optional<std::filesystem::path>& install_dir,
                      const std::optional<std::filesystem::path>& executable);

// Asked afresh each time. Linux has no recorded installation folder, so every
// Linux copy is portable (updates then open the download page).
bool installation_is_portable();

// True when `inner` is `outer` or lies below it, compared component by component.
bool path_is_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

} // namespace velmaris
