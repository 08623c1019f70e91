# Import libraries that load their DLL on the first call into it rather than before main.
#
# Under Wine every DLL loaded at start costs the path to the window's first frame several milliseconds,
# and shell32, ole32, crypt32, ws2_32, bcrypt, winhttp and wintrust are only needed by the work behind the window. lld
# builds the delay-load tables itself (--delayload), but only from short import libraries such as
# llvm-dlltool writes, not from the toolchain's GNU-style ones; so llvm-dlltool rebuilds the import library
# from the functions the toolchain's own lists. mingw-w64's delayimp holds the loader the stubs call on
# first use. Only functions can be delay-loaded: a use of these DLLs' data would fail to link.

set(KORVALE_DELAY_IMPORT_DIR "${CMAKE_BINARY_DIR}/delay-imports")
find_program(KORVALE_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)

# Defines the imported target korvale_delay_<name> for lib<name>.a of the toolchain.
function(korvale_delay_import name)
    set(target korvale_delay_${name})
    if(TARGET ${target})
        return()
    endif()
    find_library(KORVALE_IMPORT_LIB_${name} NAMES lib${name}.a REQUIRED)
    set(import_lib "${KORVALE_IMPORT_LIB_${name}}")
    set(def "${KORVALE_DELAY_IMPORT_DIR}/${name}.def")
    set(delay_lib "${KORVALE_DELAY_IMPORT_DIR}/lib${name}_short.a")
    if(NOT EXISTS "${delay_lib}" OR "${import_lib}" IS_NEWER_THAN "${delay_lib}")
        execute_process(COMMAND "${CMAKE_NM}" -g --defined-only "${import_lib}"
                        OUTPUT_VARIABLE symbols ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
        # Each function's stub is a text symbol of its own name ("... T name").
        string(REGEX MATCHALL "[0-9a-f]+ T [^\n]+" stubs "${symbols}")
        list(TRANSFORM stubs REPLACE "^[0-9a-f]+ T " "")
        list(REMOVE_DUPLICATES stubs)
        list(SORT stubs)
        if(NOT stubs)
            message(FATAL_ERROR "no functions found in ${import_lib}")
        endif()
        list(JOIN stubs "\n    " exports)
        file(WRITE "${def}" "LIBRARY ${name}.dll\nEXPORTS\n    ${exports}\n")
        execute_process(COMMAND "${KORVALE_LLVM_DLLTOOL}" -m i386:x86-64 -d "${def}" -l "${delay_lib}"
                        COMMAND_ERROR_IS_FATAL ANY)
    endif()
    add_library(${target} STATIC IMPORTED GLOBAL)
    set_target_properties(${target} PROPERTIES IMPORTED_LOCATION "${delay_lib}"
                                               INTERFACE_LINK_LIBRARIES delayimp
                                               INTERFACE_LINK_OPTIONS "LINKER:--delayload=${name}.dll")
endfunction()

foreach(name shell32 ole32 crypt32 ws2_32 bcrypt winhttp user32 gdi32 opengl32 dwmapi wintrust)
    korvale_delay_import(${name})
endforeach()
