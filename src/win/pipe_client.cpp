/*
 * Moves bytes over a named pipe with overlapped calls, each awaited against a deadline. write_all
 * and read_exact repeat the same cycle: reset the event, start an operation on the rest, and let
 * finish wait for it or cancel it. The single event is shared by all operations, so a client can
 * run only one at a time. drain peeks first and reads through read_exact only what has already
 * arrived.
 */
#include "win/pipe_client.h"

#include <fmt/format.h>

#include <algorithm>

#include "win/system_error.h"

namespace korvale::win {
namespace {

using Clock = std::chrono::steady_clock;

DWORD milliseconds_left(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // A deadline already past gives 0, which still picks up a finished operation. The upper bound
    // stays below INFINITE, so no limit turns into an endless wait.
    return static_cast<DWORD>(std::clamp<long long>(left, 0, 0x7FFFFFFF));
}

DWORD chunk_size(std::size_t left) {
    return static_cast<DWORD>(std::min<std::size_t>(left, 1U << 20));
}

}  // namespace

core::Result<PipeClient> PipeClient::open(const std::wstring& name, DWORD access, DWORD share) {
    // Whoever serves the pipe may only learn who we are, never act as us.
    constexpr DWORD flags = FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;
    UniqueHandle pipe(CreateFileW(name.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr));
    if (!pipe) return std::unexpected(last_error());
    // Manual reset, so the signal lasts until the next cycle clears it.
    UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) return std::unexpected(last_error());
    return PipeClient(std::move(pipe), std::move(event));
}

core::Result<DWORD> PipeClient::finish(BOOL started, OVERLAPPED& operation, Clock::time_point deadline) {
    // ERROR_IO_PENDING is the normal answer of an overlapped call still running. The last error
    // must come straight from that call, so nothing may run between starting it and calling
    // finish.
    if (!started && GetLastError() != ERROR_IO_PENDING) return std::unexpected(last_error());
    DWORD transferred = 0;
    if (WaitForSingleObject(event_.get(), milliseconds_left(deadline)) != WAIT_OBJECT_0) {
        CancelIoEx(pipe_.get(), &operation);
        // The buffer stays in use until the cancelled operation is done with it.
        GetOverlappedResult(pipe_.get(), &operation, &transferred, TRUE);
        return core::fail("the pipe's peer did not respond in time");
    }
    if (!GetOverlappedResult(pipe_.get(), &operation, &transferred, FALSE))
        return std::unexpected(last_error());
    return transferred;
}

core::Result<void> PipeClient::write_all(std::string_view bytes, std::chrono::milliseconds limit) {
    // Fixed once, before the loop: the limit covers the whole transfer and does not start afresh
    // with each piece.
    const auto deadline = Clock::now() + limit;
    while (!bytes.empty()) {
        OVERLAPPED operation{};
        operation.hEvent = event_.get();
        ResetEvent(event_.get());
        const BOOL started =
            WriteFile(pipe_.get(), bytes.data(), chunk_size(bytes.size()), nullptr, &operation);
        auto written = finish(started, operation, deadline);
        if (!written) return std::unexpected(std::move(written.error()));
        if (*written == 0) return core::fail("the pipe accepted no data");
        bytes.remove_prefix(*written);
    }
    return {};
}

core::Result<std::string> PipeClient::read_exact(std::size_t count, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::string bytes(count, '\0');
    std::size_t done = 0;
    while (done < count) {
        OVERLAPPED operation{};
        operation.hEvent = event_.get();
        ResetEvent(event_.get());
        const BOOL started =
            ReadFile(pipe_.get(), bytes.data() + done, chunk_size(count - done), nullptr, &operation);
        auto read = finish(started, operation, deadline);
        if (!read) return std::unexpected(std::move(read.error()));
        if (*read == 0) return core::fail(fmt::format("the pipe ended after {} of {} bytes", done, count));
        // A read may bring less than asked for; the next one continues behind the bytes already
        // stored.
        done += *read;
    }
    return bytes;
}

core::Result<void> PipeClient::drain() {
    // Enough for any backlog of small replies; a peer that writes without end is left for the next call.
    constexpr DWORD most_per_call = 1U << 20;
    for (DWORD drained = 0; drained < most_per_call;) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe_.get(), nullptr, 0, nullptr, &available, nullptr))
            return std::unexpected(last_error());
        if (available == 0) return {};
        // With 1.5 MiB waiting, one call drops 1 MiB and returns success, leaving the rest in the
        // pipe.
        const DWORD count = std::min(available, most_per_call - drained);
        auto read = read_exact(count, std::chrono::seconds(1));
        if (!read) return std::unexpected(std::move(read.error()));
        drained += count;
    }
    return {};
}

}  // namespace korvale::win
