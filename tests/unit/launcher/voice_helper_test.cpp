/*
 * Tests the start of the voice helper, the wait for the WebView2 installer, the lookup of the
 * WebView2 runtime and the removal of Wine's GrabPointer value. Outside effects are replaced by
 * callbacks: watched_ports records in a Calls object what start_voice_helper asks for, while the
 * installer wait and the runtime lookup get lambdas of their own. The GrabPointer tests work on
 * the real registry, so WineDriverKey saves the value and puts it back. LauncherRecords collects
 * the log lines the tests compare.
 */
#include "launcher/voice_helper.h"

#include <gtest/gtest.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/installer_wait.h"
#include "core/log.h"
#include "core/voice_log_folders.h"
#include "launcher/webview2_runtime.h"
#include "launcher/wine_support.h"
#include "win/environment.h"
#include "win/registry.h"
#include "win/system_error.h"
#include "win/text.h"

namespace korvale::launcher {
namespace {

namespace fs = std::filesystem;

// The launcher target's records while it lives, as "level message" lines.
class LauncherRecords {
public:
    LauncherRecords() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(text_)) {
        // The level's full name and the message, with no time. The "\n" replaces the Windows line
        // ending spdlog would add.
        sink_->set_formatter(
            std::make_unique<spdlog::pattern_formatter>("%l %v", spdlog::pattern_time_type::utc, "\n"));
        log::get(log::launcher).sinks().push_back(sink_);
    }
    // The logger outlives this object, so the sink has to be taken out before text_ goes; a later
    // record would be written into a dead stream.
    ~LauncherRecords() {
        auto& sinks = log::get(log::launcher).sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    }
    LauncherRecords(const LauncherRecords&) = delete;
    LauncherRecords& operator=(const LauncherRecords&) = delete;
    std::string text() const { return text_.str(); }

private:
    // Declared before sink_, which writes into it by reference, so it is built first and destroyed
    // last.
    std::ostringstream text_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

TEST(VoiceLogFolders, NearestFirstAtMostFourAsFarAsTheRoot) {
    using Folders = std::vector<fs::path>;
    // The folder itself comes first. The limit of four cuts off C:\logs here and C:\a\logs as well
    // in the next case; only the short C:\x gets as far as the root.
    EXPECT_EQ(core::voice_log_folders(L"C:\\a\\b\\c\\d"),
              (Folders{L"C:\\a\\b\\c\\d\\logs", L"C:\\a\\b\\c\\logs", L"C:\\a\\b\\logs", L"C:\\a\\logs"}));
    EXPECT_EQ(core::voice_log_folders(L"C:\\a\\b\\c\\d\\e"),
              (Folders{L"C:\\a\\b\\c\\d\\e\\logs", L"C:\\a\\b\\c\\d\\logs", L"C:\\a\\b\\c\\logs",
                       L"C:\\a\\b\\logs"}));
    EXPECT_EQ(core::voice_log_folders(L"C:\\x"), (Folders{L"C:\\x\\logs", L"C:\\logs"}));
}

TEST(InstallerWait, ExitCodesAndRounds) {
    struct Case {
        int running_rounds;  // polls that find the installer still running before it exits
        std::optional<std::uint32_t> exit_code;  // none: it never exits
        std::string want;                        // "" for success
        int want_polls;
        int want_sleeps;
    };
    // The first poll comes before any sleep and no sleep follows the last one, so n running rounds
    // take n + 1 polls and n sleeps. The limit is 300 polls: an exit seen on the last one still
    // counts, and an installer that never exits times out after 299 sleeps. Exit code 0x7fffffff
    // is still shown in decimal, the one with the top bit set in hexadecimal.
    const std::vector<Case> cases = {
        {0, 0, "", 1, 0},
        {4, 0, "", 5, 4},
        {0, 1, "WebView2 installer exited with exit code: 1", 1, 0},
        {2, 0x7fffffffU, "WebView2 installer exited with exit code: 2147483647", 3, 2},
        {0, 0x80070643U, "WebView2 installer exited with exit code: 0x80070643", 1, 0},
        {299, 0, "", 300, 299},
        {0, std::nullopt, "WebView2 installer timed out", 300, 299},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want + " after " + std::to_string(c.running_rounds));
        int polls = 0;
        int sleeps = 0;
        const auto result = core::wait_for_installer({
            .poll = [&]() -> core::Result<std::optional<std::uint32_t>> {
                ++polls;
                // An empty optional inside a successful result means still running.
                if (!c.exit_code || polls <= c.running_rounds) return std::optional<std::uint32_t>();
                return c.exit_code;
            },
            .sleep_one_second = [&] { ++sleeps; },
        });
        EXPECT_EQ(result ? std::string() : result.error().text(), c.want);
        EXPECT_EQ(polls, c.want_polls);
        EXPECT_EQ(sleeps, c.want_sleeps);
    }
}

// An error from poll is passed on word for word after a single poll, without another try.
TEST(InstallerWait, FailingStatusQueryEndsTheWait) {
    int polls = 0;
    const auto result = core::wait_for_installer({
        .poll = [&]() -> core::Result<std::optional<std::uint32_t>> {
            ++polls;
            return core::fail("Access is denied.");
        },
        .sleep_one_second = [] {},
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "Access is denied.");
    EXPECT_EQ(polls, 1);
}

// The test below compares these keys as exact text, so their spelling must match what
// webview2_runtime_present asks for, down to the case of Software.
constexpr std::wstring_view kWow =
    L"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr std::wstring_view kMachine =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr std::wstring_view kUser =
    L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

TEST(WebView2Runtime, PresentWhenAnyPlaceNamesARealVersion) {
    // Per place: none for a key or text value that is not there.
    struct Case {
        std::optional<std::wstring> wow, machine, user;
        bool want;
    };
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, std::nullopt, false},
        {L"0.0.0.0", std::nullopt, L"120.0.2210.91", true},
        {L"120.0.2210.91", std::nullopt, std::nullopt, true},
        {std::nullopt, L"121.0.1", std::nullopt, true},
        {L"", L"0.0.0.0", L"", false},
        {L"0.0.0.0 ", std::nullopt, std::nullopt, true},  // only the exact text means "not installed"
    };
    for (const auto& c : cases) {
        std::vector<std::pair<HKEY, std::wstring>> asked;
        const bool present = webview2_runtime_present([&](HKEY root, std::wstring_view sub_key) {
            asked.emplace_back(root, std::wstring(sub_key));
            if (root == HKEY_LOCAL_MACHINE && sub_key == kWow) return c.wow;
            if (root == HKEY_LOCAL_MACHINE && sub_key == kMachine) return c.machine;
            if (root == HKEY_CURRENT_USER && sub_key == kUser) return c.user;
            ADD_FAILURE() << "unexpected place";
            return std::optional<std::wstring>();
        });
        EXPECT_EQ(present, c.want);
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(asked.front().second, kWow);  // the places in their order, up to the first that answers
        // A "no" is only allowed after all three places were asked.
        if (!c.want) {
            EXPECT_EQ(asked.size(), 3U);
        }
    }
}

// A client folder of its own in the temporary folder, with or without a helper.
struct ClientFolder {
    // The name depends on the process id alone, so two of these must not live at once in one
    // process: they would share the folder, and the first to go would delete it.
    explicit ClientFolder(bool with_helper) {
        folder = fs::temp_directory_path() / ("korvale-voice-" + std::to_string(GetCurrentProcessId()));
        fs::create_directories(folder);
        // Two bytes are enough: the file has to exist, but the start port is replaced and nothing
        // runs it.
        if (with_helper) std::ofstream(folder / L"KorvaleVoice.exe") << "MZ";
    }
    ~ClientFolder() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    ClientFolder(const ClientFolder&) = delete;
    ClientFolder& operator=(const ClientFolder&) = delete;
    fs::path client() const { return folder / L"VantorPlayer.exe"; }
    fs::path folder;
};

// What the ports from watched_ports were asked to do. It must outlive them, since they hold a
// reference to it.
struct Calls {
    int runtime_checks = 0;
    int installs = 0;
    int starts = 0;
    std::wstring program;
    std::vector<std::string> arguments;
    win::ProcessOptions options;
};

// Ports that start and install nothing. The answers for wine and present are fixed, so present
// stays false even after an install, and start_error makes the start fail with that system error.
VoiceHelperPorts watched_ports(Calls& calls, bool wine, bool present,
                               std::optional<DWORD> start_error = std::nullopt) {
    return {
        .is_wine = [wine] { return wine; },
        .runtime_present =
            [&calls, present] {
                ++calls.runtime_checks;
                return present;
            },
        .install_runtime = [&calls](const fs::path&) { ++calls.installs; },
        .start = [&calls, start_error](const std::wstring& program, std::span<const std::string> arguments,
                                       const win::ProcessOptions& options) -> core::Result<win::Process> {
            ++calls.starts;
            calls.program = program;
            // Copied, because the span only refers to the caller's strings.
            calls.arguments.assign(arguments.begin(), arguments.end());
            calls.options = options;
            if (start_error) return std::unexpected(win::system_error(*start_error));
            return win::Process{};
        },
    };
}

TEST(VoiceHelper, NoHelperMeansOneRecordAndNothingElse) {
    const ClientFolder client(false);
    Calls calls;
    const LauncherRecords records;
    // Off Wine and without a runtime, a check and an install would follow if the helper were
    // there, so zero calls show that the missing file ends the work first.
    start_voice_helper(client.client(), 77, "voice_unit_ticket_0123456789",
                       watched_ports(calls, false, false));
    EXPECT_EQ(calls.runtime_checks + calls.installs + calls.starts, 0);
    EXPECT_EQ(records.text(),
              "info no voice helper in " + client.folder.string() + ", voice chat unavailable\n");
}

TEST(VoiceHelper, RuntimeCheckedAndInstalledOnlyOffWine) {
    struct Case {
        bool wine, present;
        int want_checks, want_installs;
    };
    // Under Wine the missing runtime is not even looked for; elsewhere it is checked once and
    // installed only when absent.
    for (const auto& c : std::vector<Case>{{true, false, 0, 0}, {false, true, 1, 0}, {false, false, 1, 1}}) {
        const ClientFolder client(true);
        Calls calls;
        const LauncherRecords records;
        start_voice_helper(client.client(), 4242, "voice_unit_ticket_0123456789",
                           watched_ports(calls, c.wine, c.present));
        EXPECT_EQ(calls.runtime_checks, c.want_checks);
        EXPECT_EQ(calls.installs, c.want_installs);
        ASSERT_EQ(calls.starts, 1);  // started whatever the runtime's state
        EXPECT_EQ(calls.program, (client.folder / L"KorvaleVoice.exe").native());
        // More arguments may follow these four. ASSERT ends the test before the indexing below
        // could run past the end.
        ASSERT_GE(calls.arguments.size(), 4U);
        EXPECT_EQ(calls.arguments[0], "--pid");
        EXPECT_EQ(calls.arguments[1], "4242");
        EXPECT_EQ(calls.arguments[2], "--logs");
        EXPECT_EQ(calls.arguments[3], (client.folder / L"logs").string());
        EXPECT_EQ(calls.options.creation_flags, static_cast<DWORD>(DETACHED_PROCESS));
        EXPECT_EQ(calls.options.working_directory, client.folder.native());
        ASSERT_TRUE(calls.options.environment);
        // The helper must not inherit these two variables from the launcher.
        for (const auto* name : {L"KORVALE_RPC_TOKEN", L"KORVALE_MODERN_JOIN_PLACE_ID"})
            EXPECT_NE(std::ranges::find(calls.options.environment->remove, name),
                      calls.options.environment->remove.end())
                << win::narrow(name);
        // The ticket is handed over in the environment, and as the whole list is compared, nothing
        // else may be set.
        EXPECT_EQ(calls.options.environment->set,
                  (std::vector<std::pair<std::wstring, std::wstring>>{
                      {L"KORVALE_VOICE_TICKET", L"voice_unit_ticket_0123456789"}}));
        EXPECT_EQ(records.text(), "info voice helper started for client pid 4242\n");
        // Follows from the line above, but keeps the rule that the ticket stays out of the log
        // even if that text is changed.
        EXPECT_EQ(records.text().find("voice_unit_ticket"), std::string::npos);
    }
}

TEST(VoiceHelper, FailedStartIsAWarningWithTheSystemError) {
    const ClientFolder client(true);
    Calls calls;
    const LauncherRecords records;
    start_voice_helper(client.client(), 5, "voice_unit_ticket_0123456789",
                       watched_ports(calls, true, true, ERROR_ACCESS_DENIED));
    EXPECT_EQ(records.text(),
              "warning voice helper failed to start: " + win::system_message(ERROR_ACCESS_DENIED) + "\n");
}

TEST(VoiceHelper, PathWithoutFolderIsSilent) {
    Calls calls;
    const LauncherRecords records;
    // Without a folder there is nowhere to look for the helper, and unlike a missing helper this
    // leaves no record.
    start_voice_helper(L"VantorPlayer.exe", 5, "voice_unit_ticket_0123456789",
                       watched_ports(calls, false, false));
    EXPECT_EQ(calls.runtime_checks + calls.installs + calls.starts, 0);
    EXPECT_EQ(records.text(), "");
}

// The unit tests' own prefix's Wine key, with "GrabPointer" as the case stores it; put back afterwards.
class WineDriverKey : public ::testing::Test {
protected:
    static constexpr std::wstring_view kKey = L"Software\\Wine\\X11 Driver";
    // Creates the key if it is missing, so the tests can count on it, and keeps the type and bytes
    // of a value already there.
    void SetUp() override {
        auto key = win::create_registry_key(HKEY_CURRENT_USER, kKey);
        ASSERT_TRUE(key);
        DWORD type = 0;
        DWORD size = sizeof(saved_);
        if (RegQueryValueExW(key->get(), L"GrabPointer", nullptr, &type, saved_, &size) == ERROR_SUCCESS) {
            saved_type_ = type;
            saved_size_ = size;
        }
    }
    void TearDown() override {
        SetEnvironmentVariableW(L"KORVALE_GRABPOINTER_OFF", nullptr);
        // Creates the key again if needed, since MissingKeyIsSilent deletes it.
        auto key = win::create_registry_key(HKEY_CURRENT_USER, kKey);
        ASSERT_TRUE(key);
        // Deleted first, so that a test's own value is gone even when there was none to put back.
        RegDeleteValueW(key->get(), L"GrabPointer");
        if (saved_type_) RegSetValueExW(key->get(), L"GrabPointer", 0, *saved_type_, saved_, saved_size_);
    }
    static void store(DWORD type) {
        auto key = win::create_registry_key(HKEY_CURRENT_USER, kKey);
        ASSERT_TRUE(key);
        if (type == REG_DWORD) {
            const DWORD value = 0;
            RegSetValueExW(key->get(), L"GrabPointer", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                           sizeof(value));
        } else {
            const wchar_t text[] = L"N\0";  // a multi-string's two NULs serve a plain one as well
            RegSetValueExW(key->get(), L"GrabPointer", 0, type, reinterpret_cast<const BYTE*>(text),
                           sizeof(text));
        }
    }
    // None when the key or the value is missing. The key is only opened, not created, so looking
    // changes nothing.
    static std::optional<DWORD> stored_type() {
        auto key = win::open_registry_key(HKEY_CURRENT_USER, kKey, KEY_QUERY_VALUE);
        if (!key) return std::nullopt;
        DWORD type = 0;
        if (RegQueryValueExW(key->get(), L"GrabPointer", nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS)
            return std::nullopt;
        return type;
    }

private:
    std::optional<DWORD> saved_type_;
    BYTE saved_[256] = {};
    DWORD saved_size_ = 0;
};

TEST_F(WineDriverKey, TextValueRemovedUnlessOptedOut) {
    struct Case {
        DWORD type;
        const wchar_t* opt_out;  // null: KORVALE_GRABPOINTER_OFF unset
        bool want_removed;
        std::string want_records;
    };
    // The three text types are removed and a REG_DWORD is left alone. The opt-out counts as soon
    // as the variable exists, even empty, and leaves the value in place without a record.
    const std::vector<Case> cases = {
        {REG_SZ, nullptr, true, "info Wine GrabPointer override removed\n"},
        {REG_EXPAND_SZ, nullptr, true, "info Wine GrabPointer override removed\n"},
        {REG_MULTI_SZ, nullptr, true, "info Wine GrabPointer override removed\n"},
        {REG_SZ, L"", false, ""},
        {REG_SZ, L"1", false, ""},
        {REG_DWORD, nullptr, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + (c.opt_out ? " opted out" : ""));
        store(c.type);
        // A null pointer deletes the variable and an empty text sets it to empty, so each round
        // replaces the state of the one before.
        SetEnvironmentVariableW(L"KORVALE_GRABPOINTER_OFF", c.opt_out);
        const LauncherRecords records;
        remove_wine_grab_pointer_override();
        EXPECT_EQ(stored_type(), c.want_removed ? std::nullopt : std::optional<DWORD>(c.type));
        EXPECT_EQ(records.text(), c.want_records);
    }
}

TEST_F(WineDriverKey, FailedDeletionWarnsWithTheSystemError) {
    store(REG_SZ);
    const LauncherRecords records;
    // Replaces the deletion with one that fails, so the value must still be there afterwards and
    // the log must carry the system's error text.
    remove_wine_grab_pointer_override([](const win::RegistryKey&, std::wstring_view) -> core::Result<void> {
        return std::unexpected(win::system_error(ERROR_ACCESS_DENIED));
    });
    EXPECT_EQ(stored_type(), std::optional<DWORD>(REG_SZ));
    EXPECT_EQ(records.text(), "warning could not remove Wine GrabPointer override: " +
                                  win::system_message(ERROR_ACCESS_DENIED) + "\n");
}

TEST_F(WineDriverKey, MissingKeyIsSilent) {
    // SetUp has made sure the key exists, so it is deleted here with all below it. The copy is
    // needed because the call wants a NUL-terminated string, which a string view does not promise.
    RegDeleteTreeW(HKEY_CURRENT_USER, std::wstring(kKey).c_str());
    const LauncherRecords records;
    remove_wine_grab_pointer_override();
    EXPECT_EQ(records.text(), "");
}

}  // namespace
}  // namespace korvale::launcher
