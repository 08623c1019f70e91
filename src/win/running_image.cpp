#include "win/running_image.h"

#include <windows.h>

#include <mutex>
#include <optional>

#include "win/handle.h"
#include "win/path_resolution.h"
#include "win/system_error.h"

namespace korvale::win {
namespace {

struct RunningImage {
    std::mutex lock;
    bool captured = false;
    core::Result<std::wstring> started_as = std::unexpected(core::Error("not captured"));
    std::optional<std::wstring> moved_to;
    UniqueHandle file;
};

RunningImage& image() {
    static RunningImage instance;
    return instance;
}

core::Result<std::wstring> module_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return std::unexpected(last_error());
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::optional<std::wstring> final_name(HANDLE file) {
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetFinalPathNameByHandleW(file, name.data(), static_cast<DWORD>(name.size()), FILE_NAME_NORMALIZED);
        if (length == 0) return std::nullopt;
        if (length < name.size()) {
            name.resize(length);
            return name;
        }
        name.resize(length + 1);
    }
}

void capture_locked(RunningImage& state) {
    if (state.captured) return;
    state.captured = true;
    state.started_as = module_path();
    if (!state.started_as) return;
    // Neither reading nor writing: the handle only names the file, and every sharing is allowed so that
    // renaming the running program (the self-update does) still works.
    state.file.reset(CreateFileW(state.started_as->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, 0, nullptr));
}

}  // namespace

void capture_running_image() {
    auto& state = image();
    const std::lock_guard guard(state.lock);
    capture_locked(state);
}

core::Result<std::wstring> running_image_path() {
    auto& state = image();
    const std::lock_guard guard(state.lock);
    capture_locked(state);
    if (state.moved_to) return *state.moved_to;
    if (!state.started_as || !state.file) return state.started_as;
    // The path the process started as, in the form it was given, for as long as it still names the file.
    const auto now = final_name(state.file.get());
    if (!now) return state.started_as;
    const auto there = final_path(*state.started_as);
    if (there && there->native() == *now) return state.started_as;
    // The \\?\ form names the same file; the plain form is what the rest of the program uses.
    if (now->starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + now->substr(8);
    if (now->starts_with(L"\\\\?\\")) return now->substr(4);
    return *now;
}

void running_image_moved(const std::filesystem::path& to) {
    auto& state = image();
    const std::lock_guard guard(state.lock);
    capture_locked(state);
    state.moved_to = to.native();
}

}  // namespace korvale::win
