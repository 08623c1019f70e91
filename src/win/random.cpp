/*
 * Fills a caller's buffer with random bytes from the system, turning a failing status into an
 * error.
 */
#include "win/random.h"

#include <windows.h>

#include <bcrypt.h>
#include <fmt/format.h>

namespace korvale::win {

core::Result<void> fill_random(std::span<std::uint8_t> bytes) {
    // The null algorithm handle is valid only together with this flag.
    const NTSTATUS status = BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status))
        return core::fail(fmt::format("no random bytes (status {:#x})", static_cast<unsigned long>(status)));
    return {};
}

}  // namespace korvale::win
