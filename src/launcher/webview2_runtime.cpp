#include "launcher/webview2_runtime.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <thread>
#include <utility>

#include "core/installer_wait.h"
#include "core/log.h"
#include "installer/endpoints.h"
#include "installer/http_client.h"
#include "presence/handed_over.h"
#include "settings.h"
#include "win/code_signature.h"
#include "win/process.h"
#include "win/registry.h"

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

core::Result<void> download_installer(const std::filesystem::path& file) {
    auto client = installer::make_http_client(kDownloadTimeoutSeconds);
    if (!client) return std::unexpected(std::move(client.error()));
    if (auto downloaded = installer::download_to_file(*client, installer::webview2_installer_url(), file);
        !downloaded) {
        return downloaded;
    }
    if (!installer::file_starts_with(file, "MZ"))
        return core::fail("downloaded WebView2 installer is not an executable");
    // A program from the network runs only with its maker's valid signature on it.
    auto signer = win::verified_signer(file);
    if (!signer) {
        return std::unexpected(
            std::move(signer.error()).context("downloaded WebView2 installer has no valid signature"));
    }
    if (*signer != settings::webview2_signer) {
        return core::fail(fmt::format("downloaded WebView2 installer is signed by {}, not by {}", *signer,
                                      settings::webview2_signer));
    }
    return {};
}

core::Result<void> run_installer(const std::filesystem::path& file) {
    const std::array<std::string, 2> arguments = {"/silent", "/install"};
    // The installer is not ours: the secrets handed to this process stay out of its environment.
    win::ProcessOptions options{
        .creation_flags = CREATE_NO_WINDOW,
        .environment = win::EnvironmentChanges{.remove = presence::handed_over_variables}};
    auto installer = win::start_process(file.native(), arguments, options);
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
    if (auto downloaded = download_installer(file); !downloaded) return downloaded;
    return run_installer(file);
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

void install_webview2_runtime(const std::filesystem::path& client_folder) {
    auto& logger = log::get(log::launcher);
    logger.warn("WebView2 Runtime missing, installing it for voice chat");
    const std::filesystem::path file = client_folder / L"MicrosoftEdgeWebview2Setup.exe";
    const auto installed = download_and_run(file);
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    if (!installed) {
        logger.warn("WebView2 Runtime install failed: {}", installed.error().text());
    } else if (webview2_runtime_present()) {
        logger.info("WebView2 Runtime installed");
    } else {
        logger.warn("WebView2 installer finished but the runtime was not detected");
    }
}

}  // namespace korvale::launcher
