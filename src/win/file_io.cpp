/*
 * Wraps the Win32 file calls so that failures come back as results, or as false in the small
 * helpers at the end. Reads and writes loop until all bytes have passed, and write_file_atomically
 * builds on write_file by filling a neighbouring file first. create_folders works upwards to the
 * first existing folder and creates on the way back, while remove_tree works downwards and deletes
 * a folder after its entries. Handles close on every return path through UniqueHandle.
 */
#include "win/file_io.h"

#include <windows.h>

#include <optional>
#include <vector>

#include "win/directory_listing.h"
#include "win/handle.h"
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

// Deletes a junction or symbolic link itself through a handle to the link, never to what it points to
// (RemoveDirectoryW under Wine follows a symbolic link to a folder).
core::Result<void> remove_link(const std::filesystem::path& link) {
    // DELETE access is what setting the disposition needs, and FILE_FLAG_BACKUP_SEMANTICS is
    // required to open a folder, which a junction is.
    UniqueHandle handle(CreateFileW(link.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle) return std::unexpected(last_error());
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (!SetFileInformationByHandle(handle.get(), FileDispositionInfo, &disposition, sizeof(disposition))) {
        return std::unexpected(last_error());
    }
    // The disposition only marks the link; it goes when the handle closes, so the check below must
    // come after this.
    handle.reset();
    // Wine accepts the deletion of a Unix symbolic link to a folder but keeps the link: say so.
    if (GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES) {
        return core::fail("the link could not be removed");
    }
    return {};
}

bool is_link(DWORD attributes) {
    // INVALID_FILE_ATTRIBUTES has all bits set and would pass the reparse-point test by itself.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace

core::Result<void> remove_tree(const std::filesystem::path& folder) {
    // What a link points to is not ours to delete, also when the folder itself is the link.
    if (is_link(GetFileAttributesW(folder.c_str()))) return remove_link(folder);
    std::optional<core::Error> first;
    // Each failure names the entry it is about: the caller names only the folder it asked for.
    const auto note = [&first](core::Error error, const std::filesystem::path& entry) {
        if (!first) first = std::move(error).context(narrow(entry.native()));
    };
    // A folder that cannot be listed still gets its removal tried, which says why it stays.
    const auto listed = list_directory(folder);
    for (const auto& entry : listed ? *listed : std::vector<DirectoryEntry>{}) {
        const auto child = folder / entry.name;
        test_hooks::pause_point("remove-entry");
        if (entry.is_link) {
            if (auto removed = remove_link(child); !removed) note(std::move(removed.error()), child);
            continue;
        }
        if (entry.is_folder) {
            // The nested call has already put the failing entry's path into its error, so it
            // bypasses note, which would add a second path.
            if (auto removed = remove_tree(child); !removed && !first) first = std::move(removed.error());
            continue;
        }
        if (entry.read_only) {
            // DeleteFileW refuses a read-only file; only that bit is cleared and the other
            // attributes stay.
            SetFileAttributesW(child.c_str(), GetFileAttributesW(child.c_str()) & ~DWORD{FILE_ATTRIBUTE_READONLY});
        }
        if (!DeleteFileW(child.c_str())) note(last_error(), child);
    }
    // This fails too when an entry could not be deleted, but note then keeps the earlier error,
    // which names the cause.
    if (!RemoveDirectoryW(folder.c_str())) note(last_error(), folder);
    if (first) return std::unexpected(std::move(*first));
    return {};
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
