#pragma once

namespace korvale::app {

// Configures every logger from KORVALE_LOG (filter) and KORVALE_LOG_STYLE (colour).
void configure_logging_from_environment();

}  // namespace korvale::app
