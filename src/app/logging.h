#pragma once

#include "core/log_files.h"

namespace korvale::app {

// Configures every logger from KORVALE_LOG (filter) and KORVALE_LOG_STYLE (colour).
void configure_logging_from_environment();

// Opens this process's log file in the install root's log folder and keeps the newest files only; a crash of
// the process then leaves a dump of the same name there. Without one
// (a folder or file that cannot be made), one warning on standard error and the records go there alone.
void start_log_file(core::LogRole role);

}  // namespace korvale::app
