/*
 * Routes each record of a named logger to two sinks: standard error, filtered per target, and one
 * shared file sink that gathers records in memory. The registry owns the filter, the sinks and the
 * loggers under its own mutex, and the file sink has a second mutex. A failed file write takes the
 * registry mutex while holding the file's, so code that holds the registry mutex must not call a
 * file method that locks. File records wait in memory until attach_file supplies an output or
 * forgo_file drops them.
 */
#include "core/log.h"

#include <spdlog/formatter.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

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
        // The copy changes only which text the record points at, so the escaped string must live
        // until the inner formatter returns.
        spdlog::details::log_msg copy = msg;
        copy.payload = spdlog::string_view_t(escaped.data(), escaped.size());
        inner_->format(copy, dest);
    }

    // The clone is wrapped again; a bare inner clone would lose the escaping.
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

// The patterns end their time with a literal Z, which is true only because the formatter is told
// to use UTC.
std::unique_ptr<spdlog::formatter> record_formatter(std::string_view pattern) {
    return std::make_unique<EscapingFormatter>(
        std::make_unique<spdlog::pattern_formatter>(std::string(pattern), spdlog::pattern_time_type::utc));
}

// Standard error as one target's filter lets through: each logger has its own, all writing to one sink.
class FilteredSink final : public spdlog::sinks::sink {
public:
    // The level set on this wrapper is tested by the logger before it calls log, so log itself
    // passes everything on. Pattern and formatter changes are ignored because the inner sink is
    // shared: one logger's change would alter the output of all.
    explicit FilteredSink(spdlog::sink_ptr inner) : inner_(std::move(inner)) {}
    void log(const spdlog::details::log_msg& msg) override { inner_->log(msg); }
    void flush() override { inner_->flush(); }
    void set_pattern(const std::string&) override {}
    void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

private:
    spdlog::sink_ptr inner_;
};

void warn_on_standard_error(const std::string& text);

// The log file: records are gathered in memory and written in few large writes, so a launch does not wait
// on the disk record by record.
class FileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    FileSink() { set_formatter_(record_formatter("[%Y-%m-%dT%H:%M:%SZ %l %n] %v")); }

    // After forgo or close the output is dropped unused. The state must be attached before
    // write_out runs, since write_out does nothing in any other state; this call puts the records
    // kept so far into the file.
    void attach(std::unique_ptr<LogFileOutput> output, std::string path) {
        const std::lock_guard lock(mutex_);
        if (state_ == State::off) return;
        output_ = std::move(output);
        path_ = std::move(path);
        state_ = State::attached;
        write_out();
    }
    void forgo() {
        const std::lock_guard lock(mutex_);
        end();
    }
    // What waits is written before end clears the buffer. If that write fails, end has already
    // run, and running it again changes nothing.
    void close() {
        const std::lock_guard lock(mutex_);
        write_out();
        end();
    }
    void drain() {
        const std::lock_guard lock(mutex_);
        write_out();
    }
    // On the way down after a failure: never waits for a lock that this very failure may hold.
    void drain_if_free() {
        const std::unique_lock lock(mutex_, std::try_to_lock);
        if (lock.owns_lock()) write_out();
    }

protected:
    // The base class calls this with the mutex held, so write_out needs no lock of its own.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        if (state_ == State::off) return;
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        // Before the file is known, a launch's records stay within reason, whatever happens.
        if (state_ == State::pending && buffer_.size() + formatted.size() > pending_limit) return;
        buffer_.append(formatted.data(), formatted.size());
        if (state_ != State::attached) return;
        // With nothing else logged, a debug record 100 ms after the last write stays in memory,
        // and one at 260 ms writes out both. No timer runs, so a quiet process keeps its last
        // debug records until drain or close.
        const auto now = std::chrono::steady_clock::now();
        if (msg.level >= spdlog::level::info || buffer_.size() >= batch_size ||
            now - last_write_ >= batch_age)
            write_out();
    }
    // Standard error is flushed after every record; the file keeps its own pace.
    void flush_() override {}

private:
    // Starts as pending, may become attached, and ends as off. Nothing leads back from off.
    enum class State { pending, attached, off };
    static constexpr std::size_t pending_limit = 1 << 20;
    static constexpr std::size_t batch_size = 16 * 1024;
    static constexpr auto batch_age = std::chrono::milliseconds(250);

    // Needs the mutex held. The time is taken even when there is nothing to write, so the batch
    // age counts from the last attempt.
    void write_out() {
        last_write_ = std::chrono::steady_clock::now();
        if (state_ != State::attached || buffer_.empty()) return;
        auto written = output_->write(buffer_);
        buffer_.clear();
        if (written) return;
        const std::string text =
            fmt::format("could not write the log file {}: {}; logging to standard error only", path_,
                        written.error().text());
        // The sink is off before the warning goes out. The warning must not pass through a logger:
        // that would come back to this sink and wait for the mutex this thread already holds.
        end();
        warn_on_standard_error(text);
    }
    void end() {
        state_ = State::off;
        output_.reset();
        buffer_.clear();
        buffer_.shrink_to_fit();
    }

    State state_ = State::pending;
    std::unique_ptr<LogFileOutput> output_;
    std::string path_;
    std::string buffer_;
    std::chrono::steady_clock::time_point last_write_ = std::chrono::steady_clock::now();
};

struct Registry {
    std::mutex mutex;
    core::LogFilter filter = core::parse_log_filter("");
    spdlog::sink_ptr sink;
    std::shared_ptr<FileSink> file = std::make_shared<FileSink>();
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;

    void make_sink(core::LogStyle style) {
        sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(to_color_mode(style));
        sink->set_formatter(record_formatter("[%Y-%m-%dT%H:%M:%SZ %^%l%$ %n] %v"));
    }
    // Gives a logger its two sinks. The logger's own level is the lower of the shown level and
    // debug, or debug records would be stopped before they reach the file: with warn shown, the
    // logger passes debug, standard error takes warn and above, and the file takes debug and
    // above. With trace shown, the logger passes trace but the file still starts at debug.
    void apply(spdlog::logger& logger) const {
        const auto shown = to_spdlog(filter.level_for(logger.name()));
        auto to_stderr = std::make_shared<FilteredSink>(sink);
        to_stderr->set_level(shown);
        file->set_level(spdlog::level::debug);
        logger.sinks() = {std::move(to_stderr), file};
        logger.set_level(std::min(shown, spdlog::level::debug));
        logger.flush_on(spdlog::level::trace);
    }
};

Registry& registry() {
    static Registry instance;
    return instance;
}

// Written past the file sink, which is the one that failed; held to the entry target's filter like any
// record.
void warn_on_standard_error(const std::string& text) {
    auto& r = registry();
    spdlog::sink_ptr sink;
    {
        // The lock covers the filter check and the copy of the sink pointer; the write itself
        // happens after it is released.
        const std::lock_guard lock(r.mutex);
        if (r.filter.level_for(bootstrapper) > core::LogLevel::warn) return;
        if (!r.sink) r.make_sink(core::LogStyle::auto_);
        sink = r.sink;
    }
    const spdlog::details::log_msg msg(spdlog::string_view_t(bootstrapper.data(), bootstrapper.size()),
                                       spdlog::level::warn, spdlog::string_view_t(text.data(), text.size()));
    sink->log(msg);
    sink->flush();
}

}  // namespace

// Existing loggers are changed in place, not replaced, so references handed out by get stay valid.
void configure(const core::LogFilter& filter, core::LogStyle style) {
    auto& r = registry();
    const std::lock_guard lock(r.mutex);
    r.filter = filter;
    r.make_sink(style);
    for (auto& [name, logger] : r.loggers) r.apply(*logger);
}

// The map owns the loggers and nothing removes them, so the reference lasts as long as the
// registry. A call before configure makes a sink with automatic colour.
spdlog::logger& get(std::string_view target) {
    auto& r = registry();
    const std::lock_guard lock(r.mutex);
    if (auto it = r.loggers.find(target); it != r.loggers.end()) return *it->second;
    if (!r.sink) r.make_sink(core::LogStyle::auto_);
    auto logger = std::make_shared<spdlog::logger>(std::string(target));
    r.apply(*logger);
    return *r.loggers.emplace(std::string(target), std::move(logger)).first->second;
}

void attach_file(std::unique_ptr<LogFileOutput> output, std::string path) {
    std::shared_ptr<FileSink> file;
    {
        // The registry lock ends with this block. A failing first write in attach warns through
        // the registry, and would wait for this same mutex if it were still held.
        auto& r = registry();
        const std::lock_guard lock(r.mutex);
        file = r.file;
    }
    file->attach(std::move(output), std::move(path));
    // A failure that ends the process still leaves its last records in the file.
    static const std::terminate_handler next = std::set_terminate([] {
        // The handler is installed once, by the initialiser of a static; a second installation
        // would make it its own successor. The earlier handler runs after the file is written, and
        // abort covers one that is missing or returns.
        registry().file->drain_if_free();
        if (next != nullptr) next();
        std::abort();
    });
}

void forgo_file() {
    registry().file->forgo();
}

void flush() {
    registry().file->drain();
}

void close_file() {
    registry().file->close();
}

void stage_done(std::string_view stage, std::chrono::milliseconds since_start) {
    get(bootstrapper).debug("stage {} done {} ms after start", stage, since_start.count());
}

}  // namespace korvale::log
