# Import libraries that load their DLL on the first call into it rather than before main.
#
# Under Wine every DLL loaded at start costs the path to the window's first frame several milliseconds,
# and shell32, ole32, crypt32, ws2_32 and bcrypt are only needed by the work behind the window. GNU ld has
# no /DELAYLOAD, so dlltool builds a delay-loading import library from the functions the toolchain's own
# import library lists. Only functions can be delay-loaded: a use of these DLLs' data would fail to link.

set(KORVALE_DELAY_IMPORT_DIR "${CMAKE_BINARY_DIR}/delay-imports")

# Defines the imported target korvale_delay_<name> for lib<name>.a of the toolchain.
function(korvale_delay_import name)
    set(target korvale_delay_${name})
    if(TARGET ${target})
        return()
    endif()
    find_library(KORVALE_IMPORT_LIB_${name} NAMES lib${name}.a REQUIRED)
    set(import_lib "${KORVALE_IMPORT_LIB_${name}}")
    set(def "${KORVALE_DELAY_IMPORT_DIR}/${name}.def")
    set(delay_lib "${KORVALE_DELAY_IMPORT_DIR}/lib${name}_delay.a")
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
        execute_process(COMMAND "${CMAKE_DLLTOOL}" --input-def "${def}" --dllname ${name}.dll
                                --output-delaylib "${delay_lib}"
                        COMMAND_ERROR_IS_FATAL ANY)
    endif()
    add_library(${target} STATIC IMPORTED GLOBAL)
    # delayimp holds the loader the stubs call on first use.
    set_target_properties(${target} PROPERTIES IMPORTED_LOCATION "${delay_lib}"
                                               INTERFACE_LINK_LIBRARIES delayimp)
endfunction()

foreach(name shell32 ole32 crypt32 ws2_32 bcrypt)
    korvale_delay_import(${name})
endforeach()
