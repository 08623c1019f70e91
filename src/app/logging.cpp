#include "app/logging.h"

#include "core/log.h"
#include "win/environment.h"

namespace korvale::app {

void configure_logging_from_environment() {
    const auto filter = win::environment_text(L"KORVALE_LOG").value_or("info");
    const auto style = win::environment_text(L"KORVALE_LOG_STYLE").value_or("auto");
    log::configure(core::parse_log_filter(filter), core::parse_log_style(style));
}

}  // namespace korvale::app
