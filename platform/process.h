// The process and its files: the executable's path and the current directory.
#pragma once

#include <optional>
#include <string>

namespace snarkwobble::platform {

std::optional<std::string> executable_path();    // /proc/self/exe, GetModuleFileName
std::optional<std::string> current_directory();  // nullopt when it cannot be read consistently
bool change_directory(const std::string& path);

}  // namespace snarkwobble::platform
