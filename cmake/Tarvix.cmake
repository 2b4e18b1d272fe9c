# Shared build rules: warnings (as errors with TARVIX_WERROR), sanitizers on request.

set(TARVIX_WARNINGS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
# Our scripts and CI turn warnings into errors; a packager's build with another compiler
# version is not stopped by a warning that compiler has newly learnt.
if(TARVIX_WERROR)
    list(APPEND TARVIX_WARNINGS -Werror)
endif()
# GCC 12 reports -Wrestrict inside std::string assignments at -O2 where no overlap exists.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND TARVIX_WARNINGS -Wno-restrict)
endif()

if(TARVIX_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()
if(TARVIX_TSAN)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()
# A fuzzing build instruments every library for coverage, so a fuzz target links the
# subsystem libraries as they are; only the targets themselves link libFuzzer's main.
if(TARVIX_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "TARVIX_FUZZ needs clang (CXX=clang++)")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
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
        target_compile_definitions(${name} PRIVATE QT_NO_KEYWORDS)
        if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
            tarvix_toolkit_pch()
            target_precompile_headers(${name} REUSE_FROM tarvix_toolkit_pch)
        endif()
    endif()
endfunction()

# The toolkit's headers are most of a window's compile: the window libraries share one
# precompiled copy of the common ones, made by the first library that needs it.
function(tarvix_toolkit_pch)
    if(TARGET tarvix_toolkit_pch)
        return()
    endif()
    add_library(tarvix_toolkit_pch STATIC ${CMAKE_SOURCE_DIR}/cmake/ToolkitPch.cpp)
    target_compile_options(tarvix_toolkit_pch PRIVATE ${TARVIX_WARNINGS})
    target_compile_definitions(tarvix_toolkit_pch PRIVATE QT_NO_KEYWORDS)
    target_link_libraries(tarvix_toolkit_pch PUBLIC Qt6::Widgets Qt6::PrintSupport)
    target_precompile_headers(tarvix_toolkit_pch PRIVATE
        <QApplication> <QDialog> <QLabel> <QLineEdit> <QPushButton> <QTimer> <QPointer>
        <QPainter> <QVBoxLayout> <QHBoxLayout> <QKeyEvent> <QMenuBar> <QAction> <QString>
        <functional> <memory> <string> <vector>)
endfunction()

# The test framework's headers (and for a window test the toolkit's) are most of a test
# file's compile: one precompiled copy serves every test of a kind, made by the first test
# that needs it. Two kinds, since a toolkit test is built position-independent for a library.
function(tarvix_test_pch kind)
    if(TARGET tarvix_test_pch_${kind})
        return()
    endif()
    # An executable, so that it is built with the tests' own code model.
    add_executable(tarvix_test_pch_${kind} ${CMAKE_SOURCE_DIR}/tests/support/TestPch.cpp)
    target_compile_options(tarvix_test_pch_${kind} PRIVATE ${TARVIX_WARNINGS} $<$<CONFIG:Release>:-O1>)
    target_link_libraries(tarvix_test_pch_${kind} PRIVATE GTest::gtest GTest::gmock)
    set(headers <gtest/gtest.h> <gmock/gmock.h> <cstdint> <functional> <map> <memory> <optional>
                <string> <string_view> <vector>)
    if(kind STREQUAL "qt")
        target_link_libraries(tarvix_test_pch_${kind} PRIVATE Qt6::Widgets)
        target_compile_definitions(tarvix_test_pch_${kind} PRIVATE QT_NO_KEYWORDS)
        list(APPEND headers <QApplication> <QCoreApplication> <QObject> <QString> <QWidget>
                            <QDialog> <QMainWindow> <QLabel> <QLineEdit> <QPushButton> <QTimer>
                            <QPainter> <QImage>)
    endif()
    target_precompile_headers(tarvix_test_pch_${kind} PRIVATE ${headers})
endfunction()

# tarvix_test(NAME SOURCES ... [DEPS ...] [LABELS ...] [QT])
#   A GoogleTest executable registered with ctest; Qt tests run on the offscreen platform.
#   LABELS threads: the test runs real threads and is also run under ThreadSanitizer
#   (scripts/test.sh --tsan builds and runs only the tests so labelled; a test's name must
#   be its executable's target name).
function(tarvix_test name)
    cmake_parse_arguments(ARG "QT" "" "SOURCES;DEPS;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE ${TARVIX_WARNINGS})
    # The code under test keeps the release optimisation; the tests' own bodies (the
    # expansion of the test macros) gain nothing from it and would take twice the build.
    target_compile_options(${name} PRIVATE $<$<CONFIG:Release>:-O1>)
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} tarvix_test_support GTest::gtest GTest::gmock)
    if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
        set(kind plain)
        if(ARG_QT)
            set(kind qt)
        endif()
        tarvix_test_pch(${kind})
        target_precompile_headers(${name} REUSE_FROM tarvix_test_pch_${kind})
    endif()
    if(ARG_QT)
        set_target_properties(${name} PROPERTIES AUTOMOC ON)
        target_link_libraries(${name} PRIVATE Qt6::Widgets Qt6::Test)
        # As the windows' own libraries; it also lets every window test share one header.
        target_compile_definitions(${name} PRIVATE QT_NO_KEYWORDS)
    endif()
    add_test(NAME ${name} COMMAND ${name})
    set(env "QT_QPA_PLATFORM=offscreen;TARVIX_TEST_DATA=${CMAKE_SOURCE_DIR}/tests/data")
    if(ARG_QT)
        # Fontconfig keeps its caches for the life of the process: not a leak of ours.
        list(APPEND env "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/shell/ui/lsan.supp")
    endif()
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 300)
    if(ARG_LABELS)
        set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
    endif()
endfunction()

# tarvix_fuzz(NAME SOURCES ... DEPS ...)
#   A libFuzzer target (TARVIX_FUZZ builds only). Its seed corpus is kept in
#   fuzz/<folder>/corpus/; scripts/fuzz.sh runs every target on it briefly.
function(tarvix_fuzz name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE ${TARVIX_WARNINGS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${ARG_DEPS})
    set_property(GLOBAL APPEND PROPERTY TARVIX_FUZZ_TARGETS ${name})
    file(WRITE ${CMAKE_BINARY_DIR}/fuzz-targets/${name} "${CMAKE_CURRENT_SOURCE_DIR}/corpus\n")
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
