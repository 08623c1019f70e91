// Drives the client sign-in for the end-to-end tests:
//   signin_probe sign-in FOLDER|-  the ticket comes from KORVALE_PROBE_TICKET; prints one JSON object.
//                                  FOLDER becomes LOCALAPPDATA, "-" removes it (Wine sets its own otherwise)
//   signin_probe protect [ENTROPY] standard input protected for the current user, the blob on standard output
//   signin_probe unprotect         a blob on standard input, its plain bytes on standard output
// protect and unprotect call the data protection API directly, so the tests check the store independently.
// The exit code is 0 for any sign-in outcome, 1 when protect or unprotect fails, 2 for a bad command line.

#include <windows.h>

#include <dpapi.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "signin/sign_in.h"
#include "win/environment.h"
#include "win/process_command_line.h"
#include "win/text.h"

namespace {

std::string read_stdin() {
    _setmode(_fileno(stdin), _O_BINARY);
    return {std::istreambuf_iterator<char>(std::cin), {}};
}

void write_stdout(const BYTE* data, DWORD size) {
    _setmode(_fileno(stdout), _O_BINARY);
    std::fwrite(data, 1, size, stdout);
}

DATA_BLOB blob_of(std::string& bytes) {
    return {static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(bytes.data())};
}

int sign_in(const std::string& local_app_data) {
    const auto ticket = korvale::win::environment_text(L"KORVALE_PROBE_TICKET");
    if (!ticket) return 2;
    const std::wstring folder = korvale::win::widen(local_app_data);
    SetEnvironmentVariableW(L"LOCALAPPDATA", local_app_data == "-" ? nullptr : folder.c_str());
    const auto result = korvale::signin::sign_in_client(*ticket);
    const nlohmann::json out = {{"ok", result.has_value()},
                                {"error", result ? std::string() : result.error().text()},
                                {"chain", result ? std::vector<std::string>() : result.error().chain()}};
    std::puts(out.dump().c_str());
    return 0;
}

int protect(std::string entropy) {
    std::string plain = read_stdin();
    DATA_BLOB in = blob_of(plain);
    DATA_BLOB extra = blob_of(entropy);
    DATA_BLOB out{};
    if (!CryptProtectData(&in, nullptr, entropy.empty() ? nullptr : &extra, nullptr, nullptr,
                          CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        return 1;
    }
    write_stdout(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return 0;
}

int unprotect() {
    std::string blob = read_stdin();
    DATA_BLOB in = blob_of(blob);
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return 1;
    write_stdout(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return 0;
}

}  // namespace

int main() {
    const auto args = korvale::win::process_arguments();
    if (args.size() == 2 && args[0] == "sign-in") return sign_in(args[1]);
    if (!args.empty() && args.size() <= 2 && args[0] == "protect")
        return protect(args.size() == 2 ? args[1] : "");
    if (args.size() == 1 && args[0] == "unprotect") return unprotect();
    std::fputs("usage: signin_probe sign-in FOLDER|- | protect [ENTROPY] | unprotect\n", stderr);
    return 2;
}
