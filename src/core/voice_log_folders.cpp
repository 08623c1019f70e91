#include "core/voice_log_folders.h"

namespace korvale::core {

std::vector<std::filesystem::path> voice_log_folders(const std::filesystem::path& client_folder) {
    std::vector<std::filesystem::path> folders;
    std::filesystem::path folder = client_folder;
    while (folders.size() < 4 && !folder.empty()) {
        folders.push_back(folder / "logs");
        std::filesystem::path parent = folder.parent_path();
        // A root is its own parent.
        if (parent == folder) break;
        folder = std::move(parent);
    }
    return folders;
}

}  // namespace korvale::core
