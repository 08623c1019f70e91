#pragma once
// A downloaded program held open so that no one else can write, rename or delete it: what is checked is what
// is moved into place and started.

#include <filesystem>
#include <string_view>

#include "core/error.h"
#include "win/handle.h"

namespace korvale::win {

class SealedFile {
public:
    // Opens an existing file for reading and for moving it, sharing reading only.
    static core::Result<SealedFile> open(const std::filesystem::path& file);

    const std::filesystem::path& path() const { return path_; }
    HANDLE handle() const { return handle_.get(); }

    // True when the file's first bytes are the signature.
    bool starts_with(std::string_view signature) const;
    // True when both files hold the same bytes.
    bool same_content(const SealedFile& other) const;
    // Renames the file through the held handle; a file at the target is replaced only when asked.
    core::Result<void> rename_to(const std::filesystem::path& target, bool replace);
    // Deletes the file when the handle closes (at once, here).
    void remove() &&;

private:
    SealedFile(UniqueHandle handle, std::filesystem::path path)
        : handle_(std::move(handle)), path_(std::move(path)) {}

    UniqueHandle handle_;
    std::filesystem::path path_;
};

}  // namespace korvale::win
