# Imported targets for the dependencies that scripts/setup cross-built into KORVALE_DEPS.
set(deps "${KORVALE_DEPS}")

# Header-only libraries: only these folders reach the compiler.
add_library(korvale_headers INTERFACE)
target_include_directories(korvale_headers SYSTEM INTERFACE "${deps}/include")
target_compile_definitions(korvale_headers INTERFACE SPDLOG_HEADER_ONLY)
# fmt compiled once: header-only, every file that formats carries its own copy of the number formatting.
add_library(korvale_fmt STATIC "${deps}/fmt-src/format.cc")
target_include_directories(korvale_fmt SYSTEM PUBLIC "${deps}/include")
target_link_libraries(korvale_headers INTERFACE korvale_fmt)

add_library(korvale_zlib STATIC IMPORTED)
set_target_properties(korvale_zlib PROPERTIES IMPORTED_LOCATION /usr/x86_64-w64-mingw32/lib/libz.a)

add_library(korvale_curl STATIC IMPORTED)
set_target_properties(korvale_curl PROPERTIES IMPORTED_LOCATION "${deps}/lib/libcurl.a")
target_include_directories(korvale_curl SYSTEM INTERFACE "${deps}/include")
target_compile_definitions(korvale_curl INTERFACE CURL_STATICLIB)
target_link_libraries(korvale_curl INTERFACE korvale_zlib korvale_delay_ws2_32 korvale_delay_crypt32
                                           korvale_delay_bcrypt advapi32)

add_library(korvale_zip STATIC IMPORTED)
set_target_properties(korvale_zip PROPERTIES IMPORTED_LOCATION "${deps}/lib/libzip.a")
target_include_directories(korvale_zip SYSTEM INTERFACE "${deps}/include")
target_link_libraries(korvale_zip INTERFACE korvale_zlib advapi32 korvale_delay_shell32)

set(imgui "${deps}/imgui")
add_library(korvale_imgui STATIC
    ${imgui}/imgui.cpp ${imgui}/imgui_draw.cpp ${imgui}/imgui_tables.cpp ${imgui}/imgui_widgets.cpp
    ${imgui}/backends/imgui_impl_win32.cpp ${imgui}/backends/imgui_impl_opengl3.cpp)
target_include_directories(korvale_imgui SYSTEM PUBLIC ${imgui} ${imgui}/backends)
target_link_libraries(korvale_imgui PUBLIC korvale_delay_opengl32 korvale_delay_gdi32 korvale_delay_dwmapi
                                            korvale_delay_user32)
# The window takes no gamepad input; without this the backend loads XInput and the HID stack at start.
target_compile_definitions(korvale_imgui PRIVATE IMGUI_IMPL_WIN32_DISABLE_GAMEPAD)
set_target_properties(korvale_imgui PROPERTIES CXX_STANDARD 17)
