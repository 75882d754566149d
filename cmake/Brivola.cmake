# Shared build settings: warnings, sanitizers, Windows flags, the gtest build and
# the helper that registers a test executable.

add_library(brivola_options INTERFACE)
target_compile_options(brivola_options INTERFACE -Wall -Wextra -Wpedantic -Werror)

if(BRIVOLA_WINDOWS)
    target_compile_definitions(brivola_options INTERFACE
        UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601 WINVER=0x0601)
    # Everything static: the program needs only the system's own DLLs.
    target_link_options(brivola_options INTERFACE -static -static-libgcc -static-libstdc++)
    # The program is the first thing a user downloads: its code is built for size, and
    # what nothing calls (ours or the libraries') is left out of the link. The tests
    # are built the same way, so that they test what ships.
    set(BRIVOLA_OPTIMIZE "-Os" CACHE STRING "Optimisation level of the Windows builds' own code")
    target_compile_options(brivola_options INTERFACE
        $<$<CONFIG:Release>:${BRIVOLA_OPTIMIZE}> -ffunction-sections -fdata-sections)
    target_link_options(brivola_options INTERFACE -Wl,--gc-sections)
elseif(BRIVOLA_SANITIZE)
    target_compile_options(brivola_options INTERFACE
        -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    target_link_options(brivola_options INTERFACE -fsanitize=address,undefined)
elseif(BRIVOLA_TSAN)
    target_compile_options(brivola_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(brivola_options INTERFACE -fsanitize=thread)
elseif(BRIVOLA_FUZZ)
    # Coverage for libFuzzer in every library; only the fuzz targets link its main.
    target_compile_options(brivola_options INTERFACE
        -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
        -fno-omit-frame-pointer)
    target_link_options(brivola_options INTERFACE -fsanitize=address,undefined)
endif()

# gtest from Debian's sources, built with whichever compiler this build uses.
set(BRIVOLA_GTEST_SOURCE /usr/src/googletest CACHE PATH "googletest sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory(${BRIVOLA_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
if(BRIVOLA_SANITIZE)
    foreach(t gtest gtest_main gmock gmock_main)
        target_compile_options(${t} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer)
    endforeach()
elseif(BRIVOLA_TSAN)
    foreach(t gtest gtest_main gmock gmock_main)
        target_compile_options(${t} PRIVATE -fsanitize=thread -fno-omit-frame-pointer)
    endforeach()
endif()
include(GoogleTest)

# brivola_add_test(NAME SOURCES ... LIBS ... [LABELS ...]): one gtest executable; its
# tests are listed at run time (under Wine for the Windows build). The label "tsan"
# marks the tests that the host-tsan preset builds and runs under ThreadSanitizer.
function(brivola_add_test name)
    cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} brivola_options GTest::gmock GTest::gtest_main)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    set(properties TIMEOUT 120)
    if(T_LABELS)
        list(APPEND properties LABELS "${T_LABELS}")
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
        PROPERTIES ${properties})
endfunction()

# brivola_split_debug(TARGET [LIBRARIES...]): crash addresses are read against debug
# information of our own code (docs/troubleshooting.md), which must not be downloaded
# with the file. The target and the libraries of ours it links are compiled with it;
# after linking it moves to symbols/NAME.debug in the target's build folder, and the
# file keeps neither it nor its symbol table, only the debug file's name and checksum
# (.gnu_debuglink), so that a debug file can be matched to the program it belongs to.
# Call it before brivola_sign_binary: the signature covers the stripped bytes.
function(brivola_split_debug target)
    foreach(t ${target} ${ARGN})
        target_compile_options(${t} PRIVATE -g)
    endforeach()
    set(debug_file "symbols/$<TARGET_FILE_BASE_NAME:${target}>.debug")
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E make_directory symbols
        COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE_NAME:${target}> ${debug_file}
        COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=${debug_file}
                $<TARGET_FILE_NAME:${target}>
        WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
        COMMENT "Moving the debug information of ${target} to ${debug_file}"
        VERBATIM)
endfunction()
