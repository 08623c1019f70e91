#pragma once
// Whether an install still holds what its entry record says it wrote, judged from one directory listing per
// folder: cheap enough for every launch, and reading no file but the record.

#include <chrono>
#include <cstddef>
#include <string_view>

#include "core/client_kind.h"

namespace korvale::installer {

struct InstallCheck {
    std::size_t recorded = 0;  // files the record names
    std::size_t differing = 0;  // of those, missing or with another size or last-write time than recorded
    std::chrono::microseconds took{0};
};

// The check of one kind and year; a missing or damaged record names no file.
InstallCheck check_recorded_files(core::ClientKind kind, std::string_view client_year);

// Starts the check of the kind and year a launch installs first on a thread of its own, beside the requests
// the launch makes ahead: the listings of thousands of files then cost the launch nothing.
void check_recorded_files_ahead(core::ClientKind kind, std::string_view client_year);
// The check begun ahead for exactly this kind and year, waiting for it when it is still under way; the check
// made now when none was begun. Each check begun ahead is taken once.
InstallCheck take_recorded_files_check(core::ClientKind kind, std::string_view client_year);

}  // namespace korvale::installer
