# ksm7100_add_test(<name> SOURCES <files...> LIBRARIES <libs...> [TIMEOUT <seconds>])
# A GoogleTest program whose main gives every test process a fresh simulated
# instrument in a temporary directory, so no test touches the host. Each of its test
# cases is a CTest test of its own, stopped after TIMEOUT seconds (default below).
#
# ksm7100_add_script_test(<name> [TIMEOUT <seconds>] COMMAND <command...>)
# A test program outside GoogleTest (the Python client tests, a CppUnit runner), stopped
# after TIMEOUT seconds (default below). It finds its limit in KSM7100_TEST_TIMEOUT, so
# that it can show where it waits shortly before CTest stops it; KSM7100_SANITIZED=1
# tells it the build is sanitized.
#
# The default limit is several times what the slowest test takes in the sanitizer build
# on a loaded machine (about 11 s; scripts/test.sh runs the tests with as many jobs as
# there are cores): a hang costs about a minute and CTest names the test.
set(KSM7100_TEST_TIMEOUT 60 CACHE STRING "Time limit in seconds of a test that names none")

if(KSM7100_TESTS)
    enable_testing()
    find_package(GTest REQUIRED)
    include(GoogleTest)
endif()

# The arguments of the two functions below into T_..., TIMEOUT defaulted.
macro(ksm7100_test_arguments lists)
    cmake_parse_arguments(T "" "TIMEOUT" "${lists}" ${ARGN})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT ${KSM7100_TEST_TIMEOUT})
    endif()
endmacro()

function(ksm7100_add_test name)
    if(NOT KSM7100_TESTS)
        return()
    endif()
    ksm7100_test_arguments("SOURCES;LIBRARIES" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ksm7100testsupport ${T_LIBRARIES})
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT ${T_TIMEOUT})
endfunction()

function(ksm7100_add_script_test name)
    if(NOT KSM7100_TESTS)
        return()
    endif()
    ksm7100_test_arguments(COMMAND ${ARGN})
    add_test(NAME ${name} COMMAND ${T_COMMAND})
    set(environment KSM7100_TEST_TIMEOUT=${T_TIMEOUT})
    if(KSM7100_SANITIZE)
        list(APPEND environment KSM7100_SANITIZED=1)
    endif()
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${environment}")
endfunction()
