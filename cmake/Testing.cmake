include(GoogleTest)

# Windows test programs run under Wine, in the prefix and on the X server that
# scripts/test-win prepares; the DLLs they load sit beside them (cmake/WindowsRuntime.cmake).
if(WIN32 AND CMAKE_CROSSCOMPILING)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/tests/platform/win/run-under-wine)
endif()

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

# Every test program with the label "concurrency", so that the ThreadSanitizer build can build
# just those.
add_custom_target(talvo_concurrency_tests)

# talvo_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s] [ENV ...] [PLAIN_MAIN])
# One GoogleTest program; each of its cases becomes a ctest test with the given labels
# ("unit" when none are given; "concurrency" ones also run under ThreadSanitizer).
function(talvo_add_test name)
  cmake_parse_arguments(T "PLAIN_MAIN" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  # The test programs end as the program does, stopping and joining its workers
  # (tests/support/test_main.cpp); PLAIN_MAIN for one built without the program's libraries.
  if(T_PLAIN_MAIN OR WIN32)
    set(_main GTest::gtest_main)
  else()
    set(_main talvo_test_main)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} ${_main} GTest::gtest GTest::gmock Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  # gtest_discover_tests loses the separators of list-valued properties, so the labels and the
  # environment are set by a file of our own that ctest reads after the discovered tests.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_LIST ${name}_TESTS)
  set(_env ${TALVO_TEST_ENV} ${T_ENV})
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    math(EXPR _wine_timeout "${T_TIMEOUT} - 5")
    list(APPEND _env "WINE_TEST_TIMEOUT=${_wine_timeout}")
  endif()
  set(_props ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
  file(WRITE ${_props}
"foreach(_t IN LISTS ${name}_TESTS)
  set_tests_properties(\"\${_t}\" PROPERTIES TIMEOUT ${T_TIMEOUT}
    LABELS [==[${T_LABELS}]==] ENVIRONMENT [==[${_env}]==])
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_props})
  if("concurrency" IN_LIST T_LABELS)
    add_dependencies(talvo_concurrency_tests ${name})
  endif()
endfunction()
