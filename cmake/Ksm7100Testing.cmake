# ksm7100_add_test(<name> SOURCES <files...> LIBRARIES <libs...>)
# A GoogleTest program whose main gives every test process a fresh simulated
# instrument in a temporary directory, so no test touches the host.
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
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ksm7100testsupport ${T_LIBRARIES})
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 300)
endfunction()
