#include "win/crash_dump.h"

#include <windows.h>
#include <dbghelp.h>

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/log_files.h"
#include "win/directory_listing.h"
#include "win/file_io.h"
#include "win/handle.h"
#include "win/process.h"
#include "win/running_image.h"
#include "win/system_error.h"
#include "win/text.h"

namespace korvale::win {
namespace {

using WriteDump = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE, PMINIDUMP_EXCEPTION_INFORMATION,
                                PMINIDUMP_USER_STREAM_INFORMATION, PMINIDUMP_CALLBACK_INFORMATION);

// The stacks filtered down to what a stack walk needs: a dump must not carry the bytes of a launch ticket or
// a cookie that a frame happened to hold. No heap, no process parameters (the command line). Wine's writer
// ignores the filter.
constexpr auto dump_type = static_cast<MINIDUMP_TYPE>(MiniDumpFilterMemory);
// How long the dump's writer may take: Wine's takes seconds where Windows' takes a fraction of one.
constexpr DWORD dump_writer_timeout_ms = 60'000;
// How long the crashing thread waits for the dump and its record: a lock that the crash left held must not
// keep a dead process around.
constexpr DWORD crash_work_timeout_ms = dump_writer_timeout_ms + 10'000;

// Fixed when the handler is set up.
std::wstring g_dump_path;
std::atomic<bool> g_crashing{false};

struct Crash {
    EXCEPTION_POINTERS* exception = nullptr;  // none for a C++ terminate
    DWORD thread = 0;
};

// "KorvalePlayerLauncher.exe+0x1a2b" for an address inside a loaded module, else the bare address.
std::string where(const void* address) {
    HMODULE module = nullptr;
    std::array<wchar_t, MAX_PATH> name{};
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCWSTR>(address), &module) &&
        GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size())) != 0) {
        const std::wstring path(name.data());
        const auto slash = path.find_last_of(L"\\/");
        return fmt::format("{}+0x{:x}", narrow(slash == std::wstring::npos ? path : path.substr(slash + 1)),
                           reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(module));
    }
    return fmt::format("0x{:x}", reinterpret_cast<std::uintptr_t>(address));
}

std::string what_happened(const Crash& crash) {
    if (crash.exception == nullptr || crash.exception->ExceptionRecord == nullptr)
        return "C++ failure that ends the process (terminate)";
    const EXCEPTION_RECORD& record = *crash.exception->ExceptionRecord;
    return fmt::format("unhandled exception 0x{:08X} at {}", static_cast<std::uint32_t>(record.ExceptionCode),
                       where(record.ExceptionAddress));
}

// Written by a copy of this program: dbghelp's writer suspends the threads it reads, and a thread of this very
// process suspended while it holds the heap's lock would stop a writer that allocates.
core::Result<void> write_dump(const std::wstring& path, const Crash& crash) {
    const std::vector<std::string> arguments = {
        std::string(crash_dump_mode), std::to_string(GetCurrentProcessId()), std::to_string(crash.thread),
        std::to_string(reinterpret_cast<std::uintptr_t>(crash.exception)), narrow(path)};
    // Asked for only now: finding the file through its handle is a trip to the system's mount manager, too
    // dear for every start.
    auto program = running_image_path();
    if (!program) return std::unexpected(std::move(program.error()).context("finding this program's file"));
    auto writer = start_process(*program, arguments, {.creation_flags = CREATE_NO_WINDOW});
    if (!writer) return std::unexpected(std::move(writer.error()).context("starting the dump's writer"));
    if (!wait_for_exit_within(*writer, dump_writer_timeout_ms)) {
        (void)TerminateProcess(writer->process.get(), 1);
        return core::fail("the dump's writer did not finish in time");
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(writer->process.get(), &code)) return std::unexpected(last_error());
    if (code != 0) return std::unexpected(system_error(code).context("writing the dump"));
    return {};
}

void remove_old_dumps(const std::filesystem::path& dump) {
    const auto listed = list_directory(dump.parent_path());
    if (!listed) return;
    std::vector<core::LogFileEntry> entries;
    for (const auto& entry : *listed) {
        if (!entry.is_folder) entries.push_back({narrow(entry.name), entry.last_write});
    }
    for (const auto& name : core::crash_dumps_to_remove(entries, narrow(dump.filename().native())))
        remove_file(dump.parent_path() / widen(name));
}

// The dump, the pruning and the record, on a thread of their own where one can be had: the crashed thread's
// own stack is what the dump shows, and a lock it holds cannot hold this up past the crashing thread's wait.
DWORD WINAPI crash_work(void* parameter) {
    const Crash& crash = *static_cast<const Crash*>(parameter);
    const std::wstring& path = g_dump_path;
    auto written = write_dump(path, crash);
    if (written) remove_old_dumps(path);
    auto& log = log::get(log::bootstrapper);
    if (written) {
        log.error("{}; crash dump {}", what_happened(crash), narrow(path));
    } else {
        log.error("{}; no crash dump ({}: {})", what_happened(crash), narrow(path),
                  written.error().text());
    }
    // The record stays the file's last, whatever the other threads log before the process ends.
    log::close_file();
    return 0;
}

void handle_crash(EXCEPTION_POINTERS* exception) {
    // A second thread crashing meanwhile waits for the first one's dump; the process ends with it.
    if (g_crashing.exchange(true)) {
        for (;;) Sleep(INFINITE);
    }
    Crash crash{exception, GetCurrentThreadId()};
    const UniqueHandle worker(CreateThread(nullptr, 0, crash_work, &crash, 0, nullptr));
    if (worker) {
        (void)WaitForSingleObject(worker.get(), crash_work_timeout_ms);
    } else {
        (void)crash_work(&crash);
    }
}

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* exception) {
    handle_crash(exception);
    // Ends the process with the exception's code, without the system's crash dialog.
    return EXCEPTION_EXECUTE_HANDLER;
}

std::terminate_handler g_next_terminate = nullptr;

[[noreturn]] void on_terminate() {
    handle_crash(nullptr);
    if (g_next_terminate != nullptr) g_next_terminate();
    std::abort();
}

}  // namespace

void write_crash_dumps_to(const std::filesystem::path& dump) {
    g_dump_path = dump.native();
    SetUnhandledExceptionFilter(on_unhandled_exception);
    g_next_terminate = std::set_terminate(on_terminate);
}

}  // namespace korvale::win

namespace korvale::win {

int write_crash_dump_of(std::span<const std::string> args) {
    const auto number = [](const std::string& text) -> std::optional<std::uint64_t> {
        std::uint64_t value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
        return value;
    };
    if (args.size() != 4) return ERROR_INVALID_PARAMETER;
    const auto pid = number(args[0]);
    const auto thread = number(args[1]);
    const auto exception = number(args[2]);
    if (!pid || !thread || !exception) return ERROR_INVALID_PARAMETER;
    const UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | PROCESS_DUP_HANDLE, FALSE,
                                           static_cast<DWORD>(*pid)));
    if (!process) return static_cast<int>(GetLastError());
    // From System32 only, as every DLL of this program: never a dbghelp.dll that lies beside it.
    HMODULE dbghelp = LoadLibraryExW(L"dbghelp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (dbghelp == nullptr) return static_cast<int>(GetLastError());
    // Stays loaded: this process ends right after.
    const auto write = reinterpret_cast<WriteDump>(
        reinterpret_cast<void*>(GetProcAddress(dbghelp, "MiniDumpWriteDump")));
    if (write == nullptr) return static_cast<int>(GetLastError());
    const std::wstring path = widen(args[3]);
    const UniqueHandle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return static_cast<int>(GetLastError());
    // The exception's record is read from the crashed process's memory.
    MINIDUMP_EXCEPTION_INFORMATION info{static_cast<DWORD>(*thread),
                                        reinterpret_cast<EXCEPTION_POINTERS*>(static_cast<std::uintptr_t>(*exception)),
                                        TRUE};
    if (!write(process.get(), static_cast<DWORD>(*pid), file.get(), dump_type, *exception != 0 ? &info : nullptr,
               nullptr, nullptr)) {
        const DWORD code = GetLastError();
        (void)DeleteFileW(path.c_str());
        return code != 0 ? static_cast<int>(code) : 1;
    }
    return 0;
}

}  // namespace korvale::win
