# Warnings for the project's own code; errors unless KORVALE_WERROR is switched off.
option(KORVALE_WERROR "Treat warnings as errors" ON)
set(KORVALE_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
    -Woverloaded-virtual -Wimplicit-fallthrough)
if(KORVALE_WERROR)
    list(APPEND KORVALE_WARNINGS -Werror)
endif()

function(korvale_warnings target)
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${KORVALE_WARNINGS}>)
endfunction()
