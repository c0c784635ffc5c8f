#pragma once
#include <filesystem>

namespace velmaris {

// The folder that holds everything the program keeps between runs:
// `velmaris` inside LOCALAPPDATA, else APPDATA, else XDG_DATA_HOME, else
// ~/.local/share, else the working folder. It is not created here.
std::filesystem::path data_folder();

} // namespace velmaris
