// Drives the real HTTPS client for the end-to-end tests and prints one JSON object with the outcome:
//   http_probe fetch URL TIMEOUT            TIMEOUT in seconds, or "presence" for the presence client
//   http_probe fetch-each TIMEOUT URL...    one client per URL, one after the other, as the stages do
//   http_probe download URL FILE TIMEOUT
//   http_probe starts-with FILE SIGNATURE
//   http_probe post URL TIMEOUT [NAME:VALUE ...]   the request body comes from standard input
// The exit code is 0 whatever the outcome, 2 for a bad command line. Log records (KORVALE_LOG) go to
// standard error.

#include <fcntl.h>
#include <io.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "net/file_download.h"
#include "net/http_client.h"
#include "win/environment.h"
#include "win/process_command_line.h"
#include "win/text.h"

namespace {

using korvale::net::HttpClient;
using nlohmann::json;

constexpr std::size_t progress_kept = 8;  // calls kept from each end of the list

korvale::core::Result<HttpClient> client_for(const std::string& timeout) {
    if (timeout == "presence") return korvale::net::make_presence_client();
    return korvale::net::make_http_client(std::stoi(timeout));
}

std::filesystem::path file_path(const std::string& text) {
    return korvale::win::widen(text);
}

template <class T>
json outcome(const korvale::core::Result<T>& result) {
    return {{"ok", result.has_value()}, {"error", result ? std::string() : result.error().text()}};
}

json fetch(const std::vector<std::string>& args) {
    auto client = client_for(args.at(2));
    if (!client) return outcome(client);
    const auto text = korvale::net::fetch_text(*client, args.at(1));
    json out = outcome(text);
    if (text) out["text"] = *text;
    return out;
}

json fetch_each(const std::vector<std::string>& args) {
    json texts = json::array();
    for (std::size_t i = 2; i < args.size(); ++i) {
        auto client = client_for(args.at(1));
        if (!client) return outcome(client);
        const auto text = korvale::net::fetch_text(*client, args[i]);
        if (!text) return outcome(text);
        texts.push_back(*text);
    }
    return {{"ok", true}, {"error", ""}, {"texts", texts}};
}

json download(const std::vector<std::string>& args) {
    auto client = client_for(args.at(3));
    if (!client) return outcome(client);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> first, last;
    std::uint64_t count = 0;
    const auto progress = [&](std::uint64_t received, std::uint64_t total) {
        ++count;
        if (first.size() < progress_kept) {
            first.emplace_back(received, total);
            return;
        }
        if (last.size() == progress_kept) last.erase(last.begin());
        last.emplace_back(received, total);
    };
    json out =
        outcome(korvale::net::download_to_file(*client, args.at(1), file_path(args.at(2)), progress));
    out["progress"] = {{"count", count}, {"first", first}, {"last", last}};
    return out;
}

json starts_with(const std::vector<std::string>& args) {
    return {{"ok", true},
            {"result", korvale::net::file_starts_with(file_path(args.at(1)), args.at(2))}};
}

json post(const std::vector<std::string>& args) {
    auto client = client_for(args.at(2));
    if (!client) return outcome(client);
    std::vector<std::pair<std::string, std::string>> headers;
    for (std::size_t i = 3; i < args.size(); ++i) {
        const auto colon = args[i].find(':');
        headers.emplace_back(args[i].substr(0, colon),
                             colon == std::string::npos ? "" : args[i].substr(colon + 1));
    }
    _setmode(_fileno(stdin), _O_BINARY);
    const std::string body(std::istreambuf_iterator<char>(std::cin), {});
    const auto response = korvale::net::post(*client, args.at(1), headers, body);
    json out = outcome(response);
    if (response) {
        out["status"] = response->status;
        out["headers"] = response->headers;
        out["body"] = response->body;
    }
    return out;
}

}  // namespace

int main() {
    struct Command {
        std::string_view name;
        std::size_t least_arguments;
        json (*run)(const std::vector<std::string>&);
    };
    constexpr Command commands[] = {
        {"fetch", 3, fetch},           {"fetch-each", 3, fetch_each}, {"download", 4, download},
        {"starts-with", 3, starts_with}, {"post", 3, post}};
    // Records go to standard error, as the launcher's do; the JSON outcome alone goes to standard output.
    korvale::log::configure(
        korvale::core::parse_log_filter(korvale::win::environment_text(L"KORVALE_LOG").value_or("info")),
        korvale::core::LogStyle::never);
    const auto args = korvale::win::process_arguments();
    for (const auto& command : commands) {
        if (args.empty() || args[0] != command.name || args.size() < command.least_arguments) continue;
        const auto started = std::chrono::steady_clock::now();
        json out = command.run(args);
        out["seconds"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const std::string text = out.dump(-1, ' ', false, json::error_handler_t::replace);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputs("\n", stdout);
        return 0;
    }
    std::fputs("usage: http_probe fetch|fetch-each|download|starts-with|post ARGS...\n", stderr);
    return 2;
}
