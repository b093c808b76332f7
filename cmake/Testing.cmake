include(GoogleTest)

# Environment every test runs in: no D-Bus session, Qt without a screen unless a test starts
# its own X server, and the sanitizers' settings.
set(TALVO_TEST_ENV
    "QT_QPA_PLATFORM=offscreen"
    "DBUS_SESSION_BUS_ADDRESS=disabled:"
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0"
    "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
    "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp"
    "TALVO_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
    "TALVO_BINARY_DIR=${CMAKE_BINARY_DIR}")

# talvo_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s] [ENV ...])
# One GoogleTest program; each of its cases becomes a ctest test with the given labels
# ("unit" when none are given; "concurrency" ones also run under ThreadSanitizer).
function(talvo_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${TALVO_TEST_ENV};${T_ENV}")
endfunction()
