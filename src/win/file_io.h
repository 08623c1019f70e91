#pragma once
// Whole-file reads and writes, folders, deletion; errors carry the system's message.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace korvale::win {

core::Result<std::string> read_file(const std::filesystem::path& file);
// Creates or replaces the file with exactly these bytes.
core::Result<void> write_file(const std::filesystem::path& file, std::string_view bytes);
// Writes a temporary file beside the target, then renames it over the target, so readers see old or new.
core::Result<void> write_file_atomically(const std::filesystem::path& file, std::string_view bytes);
// Creates the folder and every missing parent.
core::Result<void> create_folders(const std::filesystem::path& folder);
// Deletes the folder and everything below it (or the file), going on past failures. Nothing outside it goes,
// whatever the links in it: each entry is opened without following it and deleted through that handle only
// when the handle holds the entry itself (its final path is its folder's final path and its name). A link the
// system would follow all the same (Wine's, which it lists as the file or folder it points to) is kept, the
// folder itself included. The error names the first failure and every kept link.
core::Result<void> remove_tree(const std::filesystem::path& folder);
// Deletes a file; false when it could not be deleted (also when it did not exist).
bool remove_file(const std::filesystem::path& file);
bool path_exists(const std::filesystem::path& path);
bool is_folder(const std::filesystem::path& path);

}  // namespace korvale::win
