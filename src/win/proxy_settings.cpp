#include "win/proxy_settings.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "win/system_error.h"
#include "win/text.h"

namespace korvale::win {
namespace {

struct InternetCloser {
    void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using UniqueInternet = std::unique_ptr<void, InternetCloser>;

// WinHTTP hands out its strings from the global heap; the caller frees them.
struct GlobalFreer {
    void operator()(wchar_t* text) const { GlobalFree(text); }
};
using GlobalText = std::unique_ptr<wchar_t, GlobalFreer>;

std::string take_text(wchar_t* text) {
    const GlobalText owner(text);
    return owner ? narrow(owner.get()) : std::string();
}

// WinHTTP's messages live in winhttp.dll's own table, which Wine's build does not carry: the errors that
// proxy resolution gives have texts here too.
core::Error winhttp_error(DWORD code) {
    if (code < WINHTTP_ERROR_BASE || code > WINHTTP_ERROR_LAST) return system_error(code);
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
        GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length ? std::wstring(buffer, length) : std::wstring();
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
        text.pop_back();
    if (!text.empty()) return core::Error(narrow(text));
    switch (code) {
        case ERROR_WINHTTP_AUTODETECTION_FAILED:
            return core::Error("no proxy configuration was found on the network");
        case ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT:
            return core::Error("the proxy configuration script could not be downloaded");
        case ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT:
            return core::Error("the proxy configuration script could not be run");
        case ERROR_WINHTTP_TIMEOUT:
            return core::Error("the operation timed out");
        case ERROR_WINHTTP_LOGIN_FAILURE:
            return core::Error("the proxy configuration script's server refused the logon");
        default:
            return core::Error("WinHTTP error " + std::to_string(code));
    }
}

// The detection asks the network adapters and DHCP through libraries that WinHTTP loads by name when it first
// needs them, which Wine looks for beside the program too (a downloads folder): loaded from System32 first,
// they are the ones found. Kept loaded for the process.
void load_detection_libraries() {
    static const std::array<HMODULE, 2> kept = [] {
        std::array<HMODULE, 2> modules{};
        modules[0] = LoadLibraryExW(L"iphlpapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        modules[1] = LoadLibraryExW(L"dhcpcsvc.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        return modules;
    }();
    (void)kept;
}

}  // namespace

core::Result<UserProxySettings> user_proxy_settings() {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config))
        return std::unexpected(winhttp_error(GetLastError()));
    UserProxySettings settings;
    settings.auto_detect = config.fAutoDetect != FALSE;
    settings.auto_config_url = take_text(config.lpszAutoConfigUrl);
    settings.proxy = take_text(config.lpszProxy);
    settings.bypass = take_text(config.lpszProxyBypass);
    return settings;
}

core::Result<std::string> detect_proxy_script() {
    load_detection_libraries();
    wchar_t* url = nullptr;
    if (!WinHttpDetectAutoProxyConfigUrl(WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A, &url))
        return std::unexpected(winhttp_error(GetLastError()));
    std::string found = take_text(url);
    if (found.empty()) return std::unexpected(winhttp_error(ERROR_WINHTTP_AUTODETECTION_FAILED));
    return found;
}

core::Result<ResolvedProxy> resolve_proxy(const UserProxySettings& settings, std::string_view url,
                                          std::chrono::milliseconds time_out) {
    UniqueInternet session(WinHttpOpen(L"KorvaleBootstrapper", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return std::unexpected(winhttp_error(GetLastError()));
    const int limit =
        static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(time_out.count(), 1, 60000));
    // Bounds finding and fetching the script, so a silent script server cannot hold the request up.
    WinHttpSetTimeouts(session.get(), limit, limit, limit, limit);

    const std::wstring wide_url = widen(url);
    const std::wstring script = widen(settings.auto_config_url);
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (settings.auto_detect) {
        load_detection_libraries();
        options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    if (!script.empty()) {
        options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = script.c_str();
    }
    if (options.dwFlags == 0) return core::fail("no automatic proxy configuration is set");

    WINHTTP_PROXY_INFO info{};
    BOOL found = WinHttpGetProxyForUrl(session.get(), wide_url.c_str(), &options, &info);
    if (!found && GetLastError() == ERROR_WINHTTP_LOGIN_FAILURE) {
        // The script's server asked who we are: ask again, offering the user's logon.
        options.fAutoLogonIfChallenged = TRUE;
        found = WinHttpGetProxyForUrl(session.get(), wide_url.c_str(), &options, &info);
    }
    if (!found) return std::unexpected(winhttp_error(GetLastError()));
    ResolvedProxy resolved;
    resolved.proxy = take_text(info.lpszProxy);
    resolved.bypass = take_text(info.lpszProxyBypass);
    if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NO_PROXY) resolved.proxy.clear();
    return resolved;
}

}  // namespace korvale::win
