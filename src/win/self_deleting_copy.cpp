#include "win/self_deleting_copy.h"

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "win/handle.h"
#include "win/process.h"
#include "win/running_image.h"
#include "win/system_error.h"
#include "win/temporary_folder.h"
#include "win/text.h"

namespace korvale::win {

core::Result<StartedCopy> start_self_deleting_copy(std::wstring_view file_name, std::string_view mode,
                                                   std::span<const std::string> rest,
                                                   std::span<const HANDLE> also_inherited) {
    auto self = running_image_path();
    if (!self) return std::unexpected(std::move(self.error()).context("finding this program's file"));
    auto folder = temporary_folder();
    if (!folder) return std::unexpected(std::move(folder.error()));
    const std::filesystem::path copy = *folder / file_name;
    if (!CopyFileW(self->c_str(), copy.c_str(), FALSE)) {
        return std::unexpected(last_error().context("copying the launcher to " + narrow(copy.native())));
    }
    // Read and delete access only, sharing read and delete: the system's own opening of the image to start
    // it must still succeed. The file goes when the last handle of this open closes, which the copy holds.
    SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
    UniqueHandle delete_on_close(CreateFileW(copy.c_str(), GENERIC_READ | DELETE,
                                             FILE_SHARE_READ | FILE_SHARE_DELETE, &inheritable, OPEN_EXISTING,
                                             FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (!delete_on_close) {
        auto error = last_error().context("opening the copy for deletion on close");
        DeleteFileW(copy.c_str());
        return std::unexpected(std::move(error));
    }
    HANDLE raw_self = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &raw_self,
                         SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, TRUE, 0)) {
        return std::unexpected(last_error().context("making a handle of this process for the copy"));
    }
    const UniqueHandle self_handle(raw_self);

    std::vector<std::string> args{std::string(mode),
                                  std::to_string(reinterpret_cast<std::uintptr_t>(self_handle.get()))};
    args.insert(args.end(), rest.begin(), rest.end());
    ProcessOptions options;
    options.working_directory = folder->native();
    options.inherit = {delete_on_close.get(), self_handle.get()};
    // Inheritable duplicates, closed here once the copy has its own.
    std::vector<UniqueHandle> duplicates;
    for (const HANDLE handle : also_inherited) {
        HANDLE duplicate = nullptr;
        if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &duplicate, 0, TRUE,
                             DUPLICATE_SAME_ACCESS)) {
            return std::unexpected(last_error().context("making a handle for the copy"));
        }
        options.inherit.push_back(duplicates.emplace_back(duplicate).get());
    }
    // Outside a job of this process where the job allows it, so that the copy outlives a job that ends with
    // this process; a job that does not allow it refuses the start, which is then made inside it.
    BOOL in_job = FALSE;
    std::optional<core::Result<Process>> started;
    if (IsProcessInJob(GetCurrentProcess(), nullptr, &in_job) && in_job) {
        options.creation_flags = CREATE_BREAKAWAY_FROM_JOB;
        started = start_process(copy.native(), args, options);
        if (!*started) started.reset();
        options.creation_flags = 0;
    }
    if (!started) started = start_process(copy.native(), args, options);
    if (!*started)
        return std::unexpected(std::move(started->error()).context("starting " + narrow(copy.native())));
    // This process's handles close now; the copy's inherited one keeps the file until the copy ends.
    return StartedCopy{copy.native(), (*started)->id};
}

core::Result<Starter> starter_process(std::string_view handle_argument) {
    std::uintptr_t value = 0;
    const auto [end, error] =
        std::from_chars(handle_argument.data(), handle_argument.data() + handle_argument.size(), value);
    if (error != std::errc() || end != handle_argument.data() + handle_argument.size() || value == 0) {
        return core::fail("not a handle of the starting process");
    }
    // -1 names this process and -2 its thread without being handles at all; the rest below them name tokens.
    if (value >= static_cast<std::uintptr_t>(-16))
        return core::fail("a pseudo-handle is no starting process");
    const auto raw = reinterpret_cast<HANDLE>(value);
    const DWORD id = GetProcessId(raw);
    // Whatever it is, a handle that is no process handle is not this code's to close.
    if (id == 0) return core::fail("not a handle of the starting process");
    if (id == GetCurrentProcessId()) return core::fail("a handle of this process is no starting process");
    Starter starter{UniqueHandle(raw), id, {}};
    std::wstring image(32768, L'\0');
    auto length = static_cast<DWORD>(image.size());
    if (!QueryFullProcessImageNameW(starter.handle.get(), 0, image.data(), &length)) {
        (void)starter.handle.release();
        return std::unexpected(last_error().context("reading the starting process's program"));
    }
    image.resize(length);
    starter.image = std::move(image);
    return starter;
}

core::Result<bool> wait_for_starter(const Starter& starter, DWORD milliseconds) {
    const DWORD waited = WaitForSingleObject(starter.handle.get(), milliseconds);
    if (waited == WAIT_FAILED)
        return std::unexpected(last_error().context("waiting for the starting process"));
    return waited == WAIT_OBJECT_0;
}

}  // namespace korvale::win
