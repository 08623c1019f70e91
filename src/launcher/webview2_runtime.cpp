#include "launcher/webview2_runtime.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <thread>
#include <utility>

#include "core/client_contract.h"
#include "core/installer_wait.h"
#include "core/log.h"
#include "installer/install_layout.h"
#include "net/endpoints.h"
#include "net/file_download.h"
#include "net/http_client.h"
#include "settings.h"
#include "win/code_signature.h"
#include "win/file_io.h"
#include "win/process.h"
#include "win/registry.h"
#include "win/sealed_file.h"
#include "win/test_hooks.h"

namespace korvale::launcher {
namespace {

constexpr std::wstring_view kClientKey =
    L"Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr int kDownloadTimeoutSeconds = 120;

struct Place {
    HKEY root;
    std::wstring_view prefix;
};
// The 32-bit view first: that is where the runtime's own installer registers a machine-wide install.
const std::array<Place, 3> kPlaces = {{{HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\"},
                                       {HKEY_LOCAL_MACHINE, L"SOFTWARE\\"},
                                       {HKEY_CURRENT_USER, L"Software\\"}}};

std::optional<std::wstring> read_runtime_version(HKEY root, std::wstring_view sub_key) {
    const auto key = win::open_registry_key(root, sub_key, KEY_READ);
    if (!key) return std::nullopt;
    return win::read_text_value(*key, L"pv");
}

// The installer runs from a folder that holds nothing but it: a program's own folder is where Windows looks
// for the DLLs it loads, and the client folder is full of the bundle's.
core::Result<std::filesystem::path> installer_file() {
    auto root = installer::install_root();
    if (!root) return std::unexpected(std::move(root.error()));
    return *root / L"WebView2Setup" / L"MicrosoftEdgeWebview2Setup.exe";
}

// The download, held sealed from its checks until the installer has been started from it.
core::Result<win::SealedFile> download_installer(const std::filesystem::path& file) {
    if (auto made = win::create_folders(file.parent_path()); !made) return std::unexpected(std::move(made.error()));
    auto client = net::make_http_client(kDownloadTimeoutSeconds);
    if (!client) return std::unexpected(std::move(client.error()));
    if (auto downloaded = net::download_to_file(*client, net::webview2_installer_url(), file);
        !downloaded) {
        return std::unexpected(std::move(downloaded.error()));
    }
    auto sealed = win::SealedFile::open(file);
    if (!sealed) return std::unexpected(std::move(sealed.error()));
    if (!sealed->starts_with("MZ")) return core::fail("downloaded WebView2 installer is not an executable");
    // A program from the network runs only with its maker's valid signature on it.
    if (auto trusted = win::require_signer(*sealed, "WebView2 installer", settings::webview2_signer,
                                              settings::webview2_signer_keys);
        !trusted)
        return std::unexpected(std::move(trusted.error()));
    return sealed;
}

core::Result<void> run_installer(const win::SealedFile& file) {
    win::test_hooks::pause_point("webview2-checked");
    const std::array<std::string, 2> arguments = {"/silent", "/install"};
    // The installer is not ours: the secrets handed to this process stay out of its environment.
    win::ProcessOptions options{
        .creation_flags = CREATE_NO_WINDOW,
        .environment = win::EnvironmentChanges{.remove = core::contract::handed_over_variables}};
    auto installer = win::start_process(file.path().native(), arguments, options);
    if (!installer) return std::unexpected(std::move(installer.error()));
    // The handles close on return, before the file is deleted; an installer that timed out runs on.
    return core::wait_for_installer({
        .poll = [&]() -> core::Result<std::optional<std::uint32_t>> {
            auto exited = win::poll_exit(*installer);
            if (!exited) return std::unexpected(std::move(exited.error()));
            if (!*exited) return std::nullopt;
            if (!(*exited)->code) return core::fail("the installer ended without an exit code to read");
            return std::optional<std::uint32_t>(*(*exited)->code);
        },
        .sleep_one_second = [] { std::this_thread::sleep_for(std::chrono::seconds(1)); },
    });
}

core::Result<void> download_and_run(const std::filesystem::path& file) {
    auto sealed = download_installer(file);
    if (!sealed) return std::unexpected(std::move(sealed.error()));
    return run_installer(*sealed);
}

}  // namespace

bool webview2_runtime_present(const RuntimeVersionReader& read) {
    for (const auto& place : kPlaces) {
        std::wstring sub_key(place.prefix);
        sub_key += kClientKey;
        const auto version = read(place.root, sub_key);
        if (version && !version->empty() && *version != L"0.0.0.0") return true;
    }
    return false;
}

bool webview2_runtime_present() {
    return webview2_runtime_present(read_runtime_version);
}

void install_webview2_runtime(const std::filesystem::path&) {
    auto& logger = log::get(log::launcher);
    logger.warn("WebView2 Runtime missing, installing it for voice chat");
    const auto file = installer_file();
    if (!file) {
        logger.warn("WebView2 Runtime install failed: {}", file.error().text());
        return;
    }
    // One left by an earlier run that was cut off goes first.
    (void)win::remove_file(*file);
    const auto installed = download_and_run(*file);
    (void)win::remove_file(*file);
    if (!installed) {
        logger.warn("WebView2 Runtime install failed: {}", installed.error().text());
    } else if (webview2_runtime_present()) {
        logger.info("WebView2 Runtime installed");
    } else {
        logger.warn("WebView2 installer finished but the runtime was not detected");
    }
}

void remove_webview2_installer_leftover() {
    if (const auto file = installer_file()) (void)win::remove_file(*file);
}

}  // namespace korvale::launcher
