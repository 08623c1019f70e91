#pragma once
// Whether an install still holds what its entry record says it wrote, judged from one directory listing per
// folder: cheap enough for every launch, and reading no file but the record.

#include <cstddef>
#include <string_view>

#include "core/client_kind.h"

namespace korvale::installer {

struct InstallCheck {
    std::size_t recorded = 0;  // files the record names
    std::size_t differing = 0;  // of those, missing or with another size or last-write time than recorded
};

// The check of one kind and year; a missing or damaged record names no file.
InstallCheck check_recorded_files(core::ClientKind kind, std::string_view client_year);

}  // namespace korvale::installer
