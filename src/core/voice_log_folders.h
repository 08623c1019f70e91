#pragma once
// The log folders the voice helper is pointed at, from the client's folder upwards.

#include <filesystem>
#include <vector>

namespace korvale::core {

// "logs" in the client folder and in each of its next three ancestors, nearest first, as far as the path
// has ancestors: at most four folders, whether or not they exist.
std::vector<std::filesystem::path> voice_log_folders(const std::filesystem::path& client_folder);

}  // namespace korvale::core
