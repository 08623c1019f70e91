# Build-time settings of the service, collected into one generated header (settings.h).
set(KORVALE_SERVICE_DOMAIN "korvale.com" CACHE STRING "The service's bare domain")
set(KORVALE_API_HOST "api.korvale.com" CACHE STRING "Host of the setup files, bundles and ticket redemption")
set(KORVALE_WEBSITE_HOST "www.korvale.com" CACHE STRING "Host of the website and presence endpoints")
set(KORVALE_CLIENT_SETTINGS_HOST "clientsettings.korvale.com" CACHE STRING "Host the client is pointed at for its settings")
set(KORVALE_WEBVIEW2_HOST "go.microsoft.com" CACHE STRING "Host of the WebView2 runtime installer redirector")
set(KORVALE_DISCORD_APP_ID "1318412450297282560" CACHE STRING "Discord application id of the activity")
set(KORVALE_LAUNCHER_VERSION "33" CACHE STRING "Version of this launcher, compared with the service's launcher version")
set(KORVALE_EXTRA_ROOT_CERT "" CACHE FILEPATH "PEM file of certificates trusted besides the built-in roots (development only)")
option(KORVALE_TEST_HOOKS "Act on the test-only time-out and pause variables (the dev preset only)" OFF)
set(KORVALE_DEPS "" CACHE PATH "Prefix of the cross-built dependencies (made by scripts/setup)")

if(NOT KORVALE_DEPS OR NOT EXISTS "${KORVALE_DEPS}/mozilla-roots.pem")
    message(FATAL_ERROR "KORVALE_DEPS must name the dependency prefix made by scripts/setup")
endif()

set(KORVALE_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file(cmake/settings.h.in "${KORVALE_GENERATED_DIR}/settings.h" @ONLY)
configure_file(cmake/launcher_version.cpp.in "${KORVALE_GENERATED_DIR}/launcher_version.cpp" @ONLY)

# The trusted roots go into the program as one PEM text: Mozilla's set, then any extra development roots.
file(READ "${KORVALE_DEPS}/mozilla-roots.pem" korvale_roots_pem)
if(KORVALE_EXTRA_ROOT_CERT)
    file(READ "${KORVALE_EXTRA_ROOT_CERT}" korvale_extra_pem)
    string(APPEND korvale_roots_pem "\n${korvale_extra_pem}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${KORVALE_EXTRA_ROOT_CERT}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${KORVALE_DEPS}/mozilla-roots.pem")
configure_file(cmake/trusted_roots.cpp.in "${KORVALE_GENERATED_DIR}/trusted_roots.cpp" @ONLY)
