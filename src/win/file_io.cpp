#include "win/file_io.h"

#include <windows.h>

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "win/directory_listing.h"
#include "win/handle.h"
#include "win/path_resolution.h"
#include "win/system_error.h"
#include "win/test_hooks.h"
#include "win/text.h"

namespace korvale::win {

core::Result<std::string> read_file(const std::filesystem::path& file) {
    // Full sharing lets the file be read while others hold it open for writing or deletion; it can
    // therefore change between two reads.
    UniqueHandle handle(CreateFileW(file.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) return std::unexpected(last_error());
    std::string content;
    char buffer[8192];
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(handle.get(), buffer, sizeof(buffer), &read, nullptr))
            return std::unexpected(last_error());
        // A successful read of zero bytes marks the end of the file. A file of 10000 bytes arrives
        // as 8192, then 1808, then 0.
        if (read == 0) return content;
        content.append(buffer, read);
    }
}

core::Result<void> write_file(const std::filesystem::path& file, std::string_view bytes) {
    UniqueHandle handle(
        CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) return std::unexpected(last_error());
    while (!bytes.empty()) {
        // WriteFile takes a 32-bit count, so larger data goes in pieces of at most 1 GiB: 2.5 GiB
        // becomes 1, 1 and 0.5.
        const DWORD chunk = bytes.size() > (1U << 30) ? (1U << 30) : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(handle.get(), bytes.data(), chunk, &written, nullptr))
            return std::unexpected(last_error());
        bytes.remove_prefix(written);
    }
    return {};
}

core::Result<void> write_file_atomically(const std::filesystem::path& file, std::string_view bytes) {
    std::filesystem::path temp = file;
    // The suffix follows the whole name, "a.json" becoming "a.json.tmp". Staying in the same
    // folder matters because the move below does not allow a copy to another volume.
    temp += L".tmp";
    if (auto written = write_file(temp, bytes); !written) return written;
    test_hooks::pause_point("atomic-write");
    if (!MoveFileExW(temp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        // Taken before DeleteFileW, which can overwrite the thread's last error.
        auto error = last_error();
        DeleteFileW(temp.c_str());
        return std::unexpected(std::move(error));
    }
    return {};
}

core::Result<void> create_folders(const std::filesystem::path& folder) {
    // This ends the recursion: an existing folder needs nothing, and the parent of a relative path
    // such as "a" is empty.
    if (folder.empty() || is_folder(folder)) return {};
    const auto parent = folder.parent_path();
    // A root is its own parent; without this test a missing drive would recurse without end.
    if (parent != folder) {
        if (auto made = create_folders(parent); !made) return made;
    }
    if (!CreateDirectoryW(folder.c_str(), nullptr)) {
        const DWORD error = GetLastError();
        // Another process may create the folder after the check above. That counts as success, but
        // a plain file of the same name does not.
        if (error != ERROR_ALREADY_EXISTS || !is_folder(folder)) return std::unexpected(system_error(error));
    }
    return {};
}

namespace {

// An entry opened without following a link, where the system allows that.
UniqueHandle open_unfollowed(const std::filesystem::path& entry, DWORD access) {
    return UniqueHandle(
        CreateFileW(entry.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

core::Result<std::wstring> final_path(HANDLE handle) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                                       FILE_NAME_NORMALIZED);
        if (length == 0) return std::unexpected(last_error());
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(length);
    }
}

bool same_path(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
}

core::Result<void> delete_by_handle(HANDLE handle) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (!SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof(disposition)))
        return std::unexpected(last_error());
    return {};
}

// One removal of a tree: what failed first, and the links it kept.
class TreeRemoval {
public:
    // Removes the entry, which is named so in the folder whose final path is given.
    void remove(const std::filesystem::path& entry, const std::wstring& parent_final) {
        const std::wstring own = parent_final + L"\\" + entry.filename().native();
        FILE_BASIC_INFO basic{};
        {
            // Read access only while a folder's entries go: a handle that may delete it keeps it from being
            // listed.
            const UniqueHandle handle = open_unfollowed(entry, FILE_READ_ATTRIBUTES);
            if (!handle) return note(last_error(), entry);
            if (!holds_itself(handle.get(), own, entry)) return;
            if (!GetFileInformationByHandleEx(handle.get(), FileBasicInfo, &basic, sizeof(basic)))
                return note(last_error(), entry);
        }
        const bool is_link = (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        if ((basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !is_link) {
            // A folder that cannot be listed still gets its removal tried, which says why it stays.
            const auto listed = list_directory(entry);
            for (const auto& child : listed ? *listed : std::vector<DirectoryEntry>{}) {
                test_hooks::pause_point("remove-entry");
                remove(entry / child.name, own);
            }
        }
        const UniqueHandle handle =
            open_unfollowed(entry, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
        if (!handle) return note(last_error(), entry);
        // Checked again on the handle that deletes: the entry may have been replaced by a link meanwhile.
        if (!holds_itself(handle.get(), own, entry)) return;
        if ((basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
            basic.FileAttributes &= ~DWORD{FILE_ATTRIBUTE_READONLY};
            (void)SetFileInformationByHandle(handle.get(), FileBasicInfo, &basic, sizeof(basic));
        }
        if (auto deleted = delete_by_handle(handle.get()); !deleted) note(std::move(deleted.error()), entry);
    }

    core::Result<void> result() && {
        if (kept_links_.empty() && !first_) return {};
        std::string links;
        for (const auto& link : kept_links_) links += (links.empty() ? "" : ", ") + narrow(link.native());
        if (!links.empty()) {
            links =
                kept_links_.size() == 1
                    ? fmt::format("kept the link {}: removing it here would remove what it points to", links)
                    : fmt::format("kept the links {}: removing them here would remove what they point to",
                                  links);
        }
        if (!first_) return core::fail(std::move(links));
        if (links.empty()) return std::unexpected(std::move(*first_));
        return core::fail(fmt::format("{}; {}", links, first_->text()));
    }

private:
    // Opened without following, a link is the link itself, whose final path is its own place. Where the
    // system follows it anyway (Wine: a link to a file lists as a plain file, and a link to a folder opens as
    // that folder), the handle holds what it points to, and deleting through it would delete that: it is
    // kept.
    bool holds_itself(HANDLE handle, const std::wstring& own, const std::filesystem::path& entry) {
        auto found = final_path(handle);
        if (!found) {
            note(std::move(found.error()).context("finding what it is"), entry);
            return false;
        }
        if (same_path(*found, own)) return true;
        if (std::ranges::find(kept_links_, entry) == kept_links_.end()) kept_links_.push_back(entry);
        return false;
    }

    // Each failure names the entry it is about: the caller names only the folder it asked for.
    void note(core::Error error, const std::filesystem::path& entry) {
        if (!first_) first_ = std::move(error).context(narrow(entry.native()));
    }

    std::optional<core::Error> first_;
    std::vector<std::filesystem::path> kept_links_;
};

}  // namespace

core::Result<void> remove_tree(const std::filesystem::path& folder) {
    TreeRemoval removal;
    // The folder itself is checked like every entry below it: against the final path of its parent.
    auto full = full_path(folder.native());
    if (!full) return std::unexpected(std::move(full.error()).context(narrow(folder.native())));
    std::filesystem::path absolute(*full);
    if (!absolute.has_filename()) absolute = absolute.parent_path();
    UniqueHandle parent(CreateFileW(absolute.parent_path().c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!parent) return std::unexpected(last_error().context(narrow(absolute.parent_path().native())));
    auto parent_final = final_path(parent.get());
    if (!parent_final) {
        return std::unexpected(
            std::move(parent_final.error()).context(narrow(absolute.parent_path().native())));
    }
    parent.reset();
    removal.remove(absolute, *parent_final);
    return std::move(removal).result();
}

bool remove_file(const std::filesystem::path& file) {
    return DeleteFileW(file.c_str()) != 0;
}

bool path_exists(const std::filesystem::path& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool is_folder(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace korvale::win
