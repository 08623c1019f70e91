// A stand-in for the Discord desktop client's IPC side: serves "\\.\pipe\discord-ipc-N", answers the
// handshake with one frame and records every frame it receives, one JSON object per line:
//   {"event":"ready"}                                            the pipe exists
//   {"event":"connected","connection":1}
//   {"event":"frame","connection":1,"opcode":0,"length":45,"payload_hex":"7b22...","time":...}
//   {"event":"closed","connection":1}                            the client end went away
//   {"event":"restart","connection":1}                           dropped on request
// Usage: discord_peer.exe RECORD-FILE [--pipe N] [--reply MODE] [--control FOLDER]
// Reply modes: ok (default), invalid-json, invalid-utf8, short (a header promising more than is sent,
// then the pipe is dropped), huge (a header announcing about 4 GiB), silent (no reply at all).
// In the control folder, a file "restart" makes the peer drop the client and serve a new pipe (it
// deletes the file); a file "stop" ends the peer.

#include <windows.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "win/handle.h"
#include "win/process_command_line.h"
#include "win/text.h"

namespace {

using korvale::win::UniqueHandle;

// The command line's settings. Without a control folder, control_file answers false at once and
// the peer can be neither restarted nor stopped through files.
struct Options {
    std::wstring record;
    int pipe = 0;
    std::string reply = "ok";
    std::optional<std::wstring> control;
};

class Recorder {
public:
    // Opens for appending, so records from an earlier run in the same file are kept.
    explicit Recorder(const std::wstring& path)
        : file_(std::filesystem::path(path), std::ios::binary | std::ios::app) {}
    // Takes the entry by value because it adds the time before writing. The flush after each line
    // lets a test read an event while the peer is still running.
    void write(nlohmann::json entry) {
        entry["time"] =
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        file_ << entry.dump() << "\n";
        file_.flush();
    }

private:
    std::ofstream file_;
};

std::string hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    // The bytes must be unsigned: a negative char would give a negative index into digits. 0x7b
    // becomes "7b".
    for (const unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Builds an eight-byte header, opcode then length, each least significant byte first, followed by
// the payload. The length is a separate argument so that a reply can announce a size it does not
// have. A length of 45 is sent as 2D 00 00 00.
std::string frame(std::uint32_t opcode, std::uint32_t length, std::string_view payload) {
    std::string out;
    for (const std::uint32_t value : {opcode, length}) {
        for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
    }
    out += payload;
    return out;
}

// Tells whether a control file is there, deleting it when asked. "restart" is removed and so acts
// once; "stop" is left in place, so later waits see it too.
bool control_file(const Options& options, const wchar_t* name, bool remove) {
    if (!options.control) return false;
    const std::wstring path = *options.control + L"\\" + name;
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
    if (remove) DeleteFileW(path.c_str());
    return true;
}

// How a wait ended: done and failed speak of the pipe operation itself, restart and stop of a
// control file that interrupted it.
enum class Wait { done, failed, restart, stop };

// Waits for an overlapped operation while watching the control folder.
Wait wait_for(HANDLE pipe, OVERLAPPED& operation, const Options& options, DWORD& transferred) {
    for (;;) {
        // The 50 ms limit is also the polling interval of the control folder: a pending operation
        // is looked at again after each check.
        if (WaitForSingleObject(operation.hEvent, 50) == WAIT_OBJECT_0) {
            return GetOverlappedResult(pipe, &operation, &transferred, FALSE) ? Wait::done : Wait::failed;
        }
        // Stop is checked first and wins when both files exist; the restart file is then not even
        // looked for.
        const bool stop = control_file(options, L"stop", false);
        if (stop || control_file(options, L"restart", true)) {
            CancelIoEx(pipe, &operation);
            // Waits until the cancelled operation has really ended, because the system may write
            // to the OVERLAPPED and the read buffer until then, and both belong to the callers.
            GetOverlappedResult(pipe, &operation, &transferred, TRUE);
            return stop ? Wait::stop : Wait::restart;
        }
    }
}

// Fills out with exactly count bytes, however the client split its writes: if 3 of 8 bytes arrive
// first, the next turn asks for the other 5. A count of 0 is done without reading, which is how a
// frame with no payload passes.
Wait read_exact(HANDLE pipe, HANDLE event, const Options& options, std::string& out, std::size_t count) {
    out.assign(count, '\0');
    std::size_t done = 0;
    while (done < count) {
        OVERLAPPED operation{};
        operation.hEvent = event;
        ResetEvent(event);
        DWORD got = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count - done, 1 << 20));
        // A read that finishes at once also signals the event, so it takes the same path through
        // wait_for as a pending one.
        if (!ReadFile(pipe, out.data() + done, chunk, nullptr, &operation) &&
            GetLastError() != ERROR_IO_PENDING)
            return Wait::failed;
        const Wait waited = wait_for(pipe, operation, options, got);
        if (waited != Wait::done) return waited;
        // Zero bytes would never advance the loop, so this counts as the end of the connection.
        if (got == 0) return Wait::failed;
        done += got;
    }
    return Wait::done;
}

bool write_all(HANDLE pipe, HANDLE event, std::string_view bytes) {
    OVERLAPPED operation{};
    operation.hEvent = event;
    ResetEvent(event);
    DWORD written = 0;
    if (!WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &operation) &&
        GetLastError() != ERROR_IO_PENDING)
        return false;
    return WaitForSingleObject(event, 5000) == WAIT_OBJECT_0 &&
           GetOverlappedResult(pipe, &operation, &written, FALSE) && written == bytes.size();
}

// Chooses the single reply to a handshake; an unknown mode gets the normal READY message. The
// lengths in the invalid-json and invalid-utf8 replies are true (9 and 4 bytes), so only the
// content is wrong there. In "short", 100 bytes are announced and 7 sent; in "huge", 2 bytes
// follow the header.
std::string handshake_reply(const std::string& mode) {
    if (mode == "invalid-json") return frame(1, 9, "{not json");
    if (mode == "invalid-utf8") return frame(1, 4, "\"\xff\xfe\"");
    if (mode == "short") return frame(1, 100, "{\"cmd\":");
    if (mode == "huge") return frame(1, 0xFFFFFFF0U, "{}");
    const std::string ready =
        R"({"cmd":"DISPATCH","data":{"config":{"api_endpoint":"//discord.invalid/api"},"user":{"id":"1","username":"stand-in"},"v":1},"evt":"READY","nonce":null})";
    return frame(1, static_cast<std::uint32_t>(ready.size()), ready);
}

// Serves one client on a new pipe instance; returns false when the peer is to stop.
bool serve_one(const Options& options, Recorder& recorder, int connection) {
    const std::wstring name = L"\\\\.\\pipe\\discord-ipc-" + std::to_wstring(options.pipe);
    UniqueHandle pipe(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                       PIPE_UNLIMITED_INSTANCES, 65536, 65536, 0, nullptr));
    if (!pipe) {
        recorder.write({{"event", "error"}, {"error", GetLastError()}});
        return false;
    }
    // A manual-reset event shared by the connect, the reads and the writes of this client;
    // read_exact and write_all reset it before each operation.
    UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    // Written for the first pipe only: a pipe made after a restart or a closed client is not
    // announced.
    if (connection == 1) recorder.write({{"event", "ready"}});

    OVERLAPPED operation{};
    operation.hEvent = event.get();
    DWORD unused = 0;
    if (!ConnectNamedPipe(pipe.get(), &operation)) {
        const DWORD error = GetLastError();
        if (error == ERROR_IO_PENDING) {
            const Wait waited = wait_for(pipe.get(), operation, options, unused);
            if (waited == Wait::stop) return false;
            // A restart or a failure before any client came still uses up a connection number: if
            // the first pipe is restarted while waiting, the next client is recorded as connection
            // 2.
            if (waited != Wait::done) return true;
        } else if (error != ERROR_PIPE_CONNECTED) {
            // ERROR_PIPE_CONNECTED means the client arrived between creating the pipe and this
            // call, which is a success; other errors move on to a new pipe.
            return true;
        }
    }
    recorder.write({{"event", "connected"}, {"connection", connection}});

    bool answered = false;
    for (;;) {
        std::string header;
        std::string payload;
        Wait waited = read_exact(pipe.get(), event.get(), options, header, 8);
        std::uint32_t opcode = 0;
        std::uint32_t length = 0;
        if (waited == Wait::done) {
            // Walks from the highest byte down to undo the little-endian order: 2D 00 00 00 in
            // header bytes 4 to 7 gives a length of 45.
            for (int i = 3; i >= 0; --i) {
                opcode = (opcode << 8) | static_cast<unsigned char>(header[static_cast<std::size_t>(i)]);
                length = (length << 8) | static_cast<unsigned char>(header[static_cast<std::size_t>(i) + 4]);
            }
            waited = read_exact(pipe.get(), event.get(), options, payload, length);
        }
        // Checked after both reads at once: if the header read did not finish, the payload read
        // was skipped and its result stands here.
        if (waited == Wait::stop) return false;
        if (waited == Wait::restart) {
            recorder.write({{"event", "restart"}, {"connection", connection}});
            DisconnectNamedPipe(pipe.get());
            return true;
        }
        if (waited == Wait::failed) {
            recorder.write({{"event", "closed"}, {"connection", connection}});
            DisconnectNamedPipe(pipe.get());
            return true;
        }
        recorder.write({{"event", "frame"},
                        {"connection", connection},
                        {"opcode", opcode},
                        {"length", length},
                        {"payload_hex", hex(payload)}});
        // Only the first opcode 0 frame of a connection is answered; later frames are recorded and
        // get no reply.
        if (opcode == 0 && !answered && options.reply != "silent") {
            answered = true;
            write_all(pipe.get(), event.get(), handshake_reply(options.reply));
            if (options.reply == "short") {
                // Waits until the client has read the partial frame, because disconnecting
                // discards whatever is still unread in the pipe.
                FlushFileBuffers(pipe.get());
                DisconnectNamedPipe(pipe.get());
                recorder.write({{"event", "restart"}, {"connection", connection}});
                return true;
            }
        }
    }
}

}  // namespace

int main() {
    const auto args = korvale::win::process_arguments();
    if (args.empty()) {
        std::fputs("usage: discord_peer.exe RECORD-FILE [--pipe N] [--reply MODE] [--control FOLDER]\n",
                   stderr);
        return 2;
    }
    Options options;
    options.record = korvale::win::widen(args[0]);
    // Options are read in pairs: a last option without a value is ignored, and an unknown one is
    // skipped together with its value.
    for (std::size_t i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--pipe") options.pipe = std::stoi(args[i + 1]);
        if (args[i] == "--reply") options.reply = args[i + 1];
        if (args[i] == "--control") options.control = korvale::win::widen(args[i + 1]);
    }
    Recorder recorder(options.record);
    // Clients are served one at a time, each on a fresh pipe; the previous handle is closed when
    // serve_one returns.
    for (int connection = 1; serve_one(options, recorder, connection); ++connection) {
    }
    // Also reached when the pipe could not be created; an "error" entry then comes just before
    // this one.
    recorder.write({{"event", "stopped"}});
    return 0;
}
