# Shared build rules: warnings as errors everywhere, sanitizers on request.

set(TARVIX_WARNINGS -Wall -Wextra -Wpedantic -Werror -Wno-missing-field-initializers)
# GCC 12 reports -Wrestrict inside std::string assignments at -O2 where no overlap exists.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND TARVIX_WARNINGS -Wno-restrict)
endif()

option(TARVIX_TSAN "Build with the thread sanitizer (the tests labelled threads)" OFF)
if(TARVIX_TSAN)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()

if(TARVIX_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

# tarvix_library(NAME SOURCES ... [DEPS ...] [QT])
#   A static library for one subsystem; the include root is src/, so headers are named
#   by their subsystem path ("platform/Clock.h", "ecu/link/EcuLink.h").
function(tarvix_library name)
    cmake_parse_arguments(ARG "QT" "" "SOURCES;DEPS" ${ARGN})
    if(NOT ARG_SOURCES)
        # A subsystem that has only headers so far.
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
        target_link_libraries(${name} INTERFACE ${ARG_DEPS} Threads::Threads)
        return()
    endif()
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
    target_compile_options(${name} PRIVATE ${TARVIX_WARNINGS})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)
    if(ARG_QT)
        set_target_properties(${name} PROPERTIES AUTOMOC ON AUTORCC ON)
        target_link_libraries(${name} PUBLIC Qt6::Widgets Qt6::PrintSupport)
    endif()
endfunction()

# tarvix_test(NAME SOURCES ... [DEPS ...] [QT])
#   A GoogleTest executable registered with ctest; Qt tests run on the offscreen platform.
function(tarvix_test name)
    cmake_parse_arguments(ARG "QT" "" "SOURCES;DEPS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE ${TARVIX_WARNINGS})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} tarvix_test_support GTest::gtest GTest::gmock)
    if(ARG_QT)
        set_target_properties(${name} PROPERTIES AUTOMOC ON)
        target_link_libraries(${name} PRIVATE Qt6::Widgets Qt6::Test)
    endif()
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TARVIX_TEST_DATA=${CMAKE_SOURCE_DIR}/tests/data"
        TIMEOUT 300)
endfunction()

# tarvix_app(NAME SOURCES ... [DEPS ...] [QT])
function(tarvix_app name)
    cmake_parse_arguments(ARG "QT" "" "SOURCES;DEPS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE ${TARVIX_WARNINGS})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
    if(ARG_QT)
        set_target_properties(${name} PROPERTIES AUTOMOC ON AUTORCC ON)
        target_link_libraries(${name} PRIVATE Qt6::Widgets Qt6::PrintSupport)
    endif()
endfunction()
