#pragma once
// The client end of a named pipe, with every read and write bounded in time.

#include <windows.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"
#include "win/handle.h"

namespace korvale::win {

class PipeClient {
public:
    // Opens an existing pipe with exactly this access and share mode. The handle is opened for
    // overlapped I/O only so that a silent peer cannot hold a read or write for ever, and at the
    // identification level only, so that the pipe's server cannot impersonate this process.
    static core::Result<PipeClient> open(const std::wstring& name, DWORD access, DWORD share);

    core::Result<void> write_all(std::string_view bytes, std::chrono::milliseconds limit);
    // Exactly `count` bytes; fewer before the peer closes is an error.
    core::Result<std::string> read_exact(std::size_t count, std::chrono::milliseconds limit);
    // Reads and drops what the peer sent and nobody asked for, so that it never waits on a full pipe; an
    // error when the peer has closed its end.
    core::Result<void> drain();

private:
    PipeClient(UniqueHandle pipe, UniqueHandle event) : pipe_(std::move(pipe)), event_(std::move(event)) {}
    // Waits for an operation started on the pipe; cancels it when the time is up.
    core::Result<DWORD> finish(BOOL started, OVERLAPPED& operation,
                               std::chrono::steady_clock::time_point deadline);

    UniqueHandle pipe_;
    UniqueHandle event_;
};

}  // namespace korvale::win
