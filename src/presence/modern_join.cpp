#include "presence/modern_join.h"

#include <string>
#include <thread>
#include <vector>

#include "core/client_contract.h"
#include "core/log.h"
#include "core/modern_join.h"
#include "presence/client_log_probe.h"
#include "win/system_folder.h"

namespace korvale::presence {
namespace {

class WatcherJoinPorts final : public core::JoinPorts {
public:
    WatcherJoinPorts(const win::Process& client, const std::filesystem::path& client_path,
                     std::string_view place_id, std::uint64_t since)
        : client_(client),
          client_path_(client_path),
          deeplink_(std::string(core::contract::deeplink_prefix) + std::string(place_id)),
          since_(since) {}

    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    void sleep_one_second() override { std::this_thread::sleep_for(std::chrono::seconds(1)); }
    std::optional<std::filesystem::path> logs_dir() override { return client_logs_dir(); }
    bool log_contains(const std::filesystem::path& logs_dir, std::string_view marker) override {
        return client_log_contains(logs_dir, since_, marker);
    }
    core::Result<std::optional<core::ClientExit>> poll_client() override {
        auto polled = win::poll_exit(client_);
        if (!polled) return std::unexpected(std::move(polled.error()));
        if (!*polled) return std::optional<core::ClientExit>();
        return core::ClientExit{(*polled)->code};
    }

    // A plain start, like the first one in its environment and folder: no launch-log line, no branding.
    core::Result<void> open_through_client() override {
        win::ProcessOptions options;
        if (client_path_.has_parent_path()) options.working_directory = client_path_.parent_path().native();
        options.environment = win::EnvironmentChanges{core::contract::handed_over_variables, {}};
        const std::vector<std::string> arguments{deeplink_};
        auto started = win::start_process(client_path_.native(), arguments, options);
        if (!started) return std::unexpected(std::move(started.error()));
        return {};
    }

    // The shell by its full path in the system folder: a bare "cmd.exe" would be looked up through the
    // search path, where a program of that name in the client's or the watcher's folder would win.
    core::Result<void> open_through_shell() override {
        auto system = win::system_folder();
        if (!system) return std::unexpected(std::move(system.error()));
        win::ProcessOptions options;
        options.creation_flags = CREATE_NO_WINDOW;
        // Whatever the shell opens (normally the client) gets the handed-over secrets no more than the client
        // did.
        options.environment = win::EnvironmentChanges{core::contract::handed_over_variables, {}};
        // An empty title, so that start takes the deeplink as what to open.
        const std::vector<std::string> arguments{"/C", "start", "", deeplink_};
        auto started = win::start_process((*system / L"cmd.exe").native(), arguments, options);
        if (!started) return std::unexpected(std::move(started.error()));
        return {};
    }

    void record(core::JoinRecordLevel level, std::string text) override {
        auto& logger = log::get(log::rpc);
        switch (level) {
            case core::JoinRecordLevel::info:
                logger.info("{}", text);
                break;
            case core::JoinRecordLevel::warn:
                logger.warn("{}", text);
                break;
            case core::JoinRecordLevel::error:
                logger.error("{}", text);
                break;
        }
    }

private:
    const win::Process& client_;
    const std::filesystem::path& client_path_;
    std::string deeplink_;
    std::uint64_t since_;
};

}  // namespace

void forward_modern_join(const win::Process& client, const std::filesystem::path& client_path,
                         std::string_view place_id, std::uint64_t since) {
    WatcherJoinPorts ports(client, client_path, place_id, since);
    (void)core::forward_modern_join(ports, place_id);
}

}  // namespace korvale::presence
