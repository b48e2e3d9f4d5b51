# ksm7100_add_test(<name> SOURCES <files...> LIBRARIES <libs...>)
# A GoogleTest program whose main gives every test process a fresh simulated
# instrument in a temporary directory, so no test touches the host. Each of its test
# cases is a CTest test of its own, each with the program's time limit (from the table
# below).
#
# ksm7100_add_script_test(<name> COMMAND <command...>)
# A test program outside GoogleTest (the Python client tests, a CppUnit runner), with its
# time limit (from the table below) for the whole program. It finds its limit in
# KSM7100_TEST_TIMEOUT, so that it can show where it waits shortly before CTest stops it;
# KSM7100_SANITIZED=1 tells it the build is sanitized.
#
# Every test finds the build's time scale in KSM7100_TEST_TIME_SCALE: the client tests
# multiply each of their waits by it (connection_test_support.patience).

# The one knob for a slower machine: every limit below and every wait of the client
# tests is multiplied by it (a whole number).
set(KSM7100_TEST_TIME_SCALE 1 CACHE STRING "Factor of every test's time limit and of the client tests' waits")
# The limit of a test that the table does not name.
set(KSM7100_TEST_TIMEOUT 60 CACHE STRING "Time limit in seconds of a test that the table does not name")

# How long each test takes at most, in seconds, in the sanitizer build (scripts/test.sh's
# asan step: as many CTest jobs as cores) on a machine that other work keeps busy; a
# GoogleTest program's figure is that of its slowest case. A test's time limit is three
# times its figure, and never below KSM7100_TEST_TIMEOUT; a test the table does not name
# takes under a third of that. A GoogleTest program's limit holds for each of its cases,
# a script test's for the whole script. CTest starts the long script tests first (their
# figure is their COST), so that none of them is left for the end of the run.
# Measured in two runs with other builds and busy loops keeping the machine over-full (a
# load of 30 to 40 on 15 cores); the newest tests' figures are their authors' runs under
# the sanitizers on that machine.
set(KSM7100_TEST_FIGURES
    firmware_generator_commands                         250
    # The groups on the whole simulated instrument: resets and self-tests of every module,
    # with their relay pacing and delay calibrations.
    firmware_core_tests                                 245
    firmware_fairness                                   205
    firmware_loopback                                   195
    firmware_sequencer_commands                         155
    firmware_service_commands                           140
    firmware_capture_commands                           105
    firmware_tcp_idle_clients                           100
    firmware_analyzer_trigger_commands                   95
    firmware_clock_commands                              85
    firmware_second_frame                                85
    firmware_signal_path                                140
    firmware_slow_clients                                80
    firmware_vxi11_silent_peer                           80
    firmware_tcp_clients                                 80
    common_tests                                         65
    firmware_relay_commands                              60
    firmware_solid_state_switch_commands                 55
    firmware_serial_clients                              55
    firmware_vxi11_clients_FirmwareVxi11Test             50
    firmware_compound_headers                            40
    firmware_tests                                       30
    ksm7100model_tests                                   30
    firmware_bad_input_tests                             30
    # The server without a portmapper is given up to a minute to end by itself.
    connection_vxi11_clients_NoPortmapperTest            62
)

# ksm7100_test_limit(<name> <limit variable> <cost variable>): the name's time limit
# (three times its figure, at least the default, times the scale) and its CTest cost.
function(ksm7100_test_limit name limit_variable cost_variable)
    list(FIND KSM7100_TEST_FIGURES ${name} at)
    set(limit ${KSM7100_TEST_TIMEOUT})
    set(cost 0)
    if(NOT at EQUAL -1)
        math(EXPR at "${at} + 1")
        list(GET KSM7100_TEST_FIGURES ${at} cost)
        math(EXPR limit "3 * ${cost}")
        if(limit LESS KSM7100_TEST_TIMEOUT)
            set(limit ${KSM7100_TEST_TIMEOUT})
        endif()
    endif()
    math(EXPR limit "${limit} * ${KSM7100_TEST_TIME_SCALE}")
    set(${limit_variable} ${limit} PARENT_SCOPE)
    set(${cost_variable} ${cost} PARENT_SCOPE)
endfunction()

if(KSM7100_TESTS)
    enable_testing()
    find_package(GTest REQUIRED)
    include(GoogleTest)
endif()

function(ksm7100_add_test name)
    if(NOT KSM7100_TESTS)
        return()
    endif()
    cmake_parse_arguments(T "" "" "SOURCES;LIBRARIES" ${ARGN})
    if(T_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "${name}: unknown arguments ${T_UNPARSED_ARGUMENTS} (time limits live in KSM7100_TEST_FIGURES)")
    endif()
    ksm7100_test_limit(${name} limit cost)
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ksm7100testsupport ${T_LIBRARIES})
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120
        PROPERTIES TIMEOUT ${limit} ENVIRONMENT "KSM7100_TEST_TIME_SCALE=${KSM7100_TEST_TIME_SCALE}")
endfunction()

function(ksm7100_add_script_test name)
    if(NOT KSM7100_TESTS)
        return()
    endif()
    cmake_parse_arguments(T "" "" "COMMAND" ${ARGN})
    if(T_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "${name}: unknown arguments ${T_UNPARSED_ARGUMENTS} (time limits live in KSM7100_TEST_FIGURES)")
    endif()
    ksm7100_test_limit(${name} limit cost)
    add_test(NAME ${name} COMMAND ${T_COMMAND})
    set(environment KSM7100_TEST_TIMEOUT=${limit} KSM7100_TEST_TIME_SCALE=${KSM7100_TEST_TIME_SCALE})
    if(KSM7100_SANITIZE OR KSM7100_TSAN)
        list(APPEND environment KSM7100_SANITIZED=1)
    endif()
    set_tests_properties(${name} PROPERTIES TIMEOUT ${limit} COST ${cost} ENVIRONMENT "${environment}")
endfunction()
