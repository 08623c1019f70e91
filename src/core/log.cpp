#include "core/log.h"

#include <spdlog/formatter.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/log_text.h"

namespace korvale::log {
namespace {

// Every record's message goes out with its control characters escaped, whoever supplied the values.
class EscapingFormatter final : public spdlog::formatter {
public:
    explicit EscapingFormatter(std::unique_ptr<spdlog::formatter> inner) : inner_(std::move(inner)) {}

    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
        const std::string_view payload(msg.payload.data(), msg.payload.size());
        if (!core::has_control_characters(payload)) return inner_->format(msg, dest);
        const std::string escaped = core::escape_control_characters(payload);
        spdlog::details::log_msg copy = msg;
        copy.payload = spdlog::string_view_t(escaped.data(), escaped.size());
        inner_->format(copy, dest);
    }

    std::unique_ptr<spdlog::formatter> clone() const override {
        return std::make_unique<EscapingFormatter>(inner_->clone());
    }

private:
    std::unique_ptr<spdlog::formatter> inner_;
};

spdlog::level::level_enum to_spdlog(core::LogLevel level) {
    switch (level) {
        case core::LogLevel::trace:
            return spdlog::level::trace;
        case core::LogLevel::debug:
            return spdlog::level::debug;
        case core::LogLevel::info:
            return spdlog::level::info;
        case core::LogLevel::warn:
            return spdlog::level::warn;
        case core::LogLevel::error:
            return spdlog::level::err;
        case core::LogLevel::off:
            return spdlog::level::off;
    }
    return spdlog::level::info;
}

spdlog::color_mode to_color_mode(core::LogStyle style) {
    switch (style) {
        case core::LogStyle::always:
            return spdlog::color_mode::always;
        case core::LogStyle::never:
            return spdlog::color_mode::never;
        case core::LogStyle::auto_:
            break;
    }
    return spdlog::color_mode::automatic;
}

struct Registry {
    std::mutex mutex;
    core::LogFilter filter = core::parse_log_filter("");
    spdlog::sink_ptr sink;
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;

    void make_sink(core::LogStyle style) {
        sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(to_color_mode(style));
        sink->set_formatter(std::make_unique<EscapingFormatter>(std::make_unique<spdlog::pattern_formatter>(
            "[%Y-%m-%dT%H:%M:%SZ %^%l%$ %n] %v", spdlog::pattern_time_type::utc)));
    }
    void apply(spdlog::logger& logger) const {
        const auto level = to_spdlog(filter.level_for(logger.name()));
        logger.set_level(level);
        logger.flush_on(spdlog::level::trace);
    }
};

Registry& registry() {
    static Registry instance;
    return instance;
}

}  // namespace

void configure(const core::LogFilter& filter, core::LogStyle style) {
    auto& r = registry();
    const std::lock_guard lock(r.mutex);
    r.filter = filter;
    r.make_sink(style);
    for (auto& [name, logger] : r.loggers) {
        logger->sinks().assign(1, r.sink);
        r.apply(*logger);
    }
}

spdlog::logger& get(std::string_view target) {
    auto& r = registry();
    const std::lock_guard lock(r.mutex);
    if (auto it = r.loggers.find(target); it != r.loggers.end()) return *it->second;
    if (!r.sink) r.make_sink(core::LogStyle::auto_);
    auto logger = std::make_shared<spdlog::logger>(std::string(target), r.sink);
    r.apply(*logger);
    return *r.loggers.emplace(std::string(target), std::move(logger)).first->second;
}

void stage_done(std::string_view stage, std::chrono::milliseconds since_start) {
    get(bootstrapper).debug("stage {} done {} ms after start", stage, since_start.count());
}

}  // namespace korvale::log
