# zub_add_test(NAME <name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>] [TIMEOUT <s>])
#
# One GoogleTest executable registered with ctest. Tests run with the stores moved into the build
# tree's own temp folder, so no test ever touches /var/lib/zub, /run/zub or a real home.
function(zub_add_test)
    if(NOT ZUB_BUILD_TESTS)
        return()
    endif()
    cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} zub_testsupport GTest::gtest GTest::gmock
                          GTest::gtest_main)
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
endfunction()

# zub_glob_tests(PREFIX <prefix> LIBS <targets...> [LABELS <labels...>])
#
# Every tests/*_test.cpp of the calling folder becomes one test executable <prefix>_<file>, and
# every tests/helpers/*.cpp one helper program of that name (tests run them through
# $<TARGET_FILE:...>, passed in the ZUB_HELPER_DIR environment variable).
function(zub_glob_tests)
    if(NOT ZUB_BUILD_TESTS)
        return()
    endif()
    cmake_parse_arguments(G "" "PREFIX" "LIBS;LABELS" ${ARGN})
    set(dir ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    file(GLOB helpers CONFIGURE_DEPENDS ${dir}/helpers/*.cpp)
    set(helper_targets)
    foreach(src ${helpers})
        get_filename_component(name ${src} NAME_WE)
        add_executable(${name} ${src})
        target_link_libraries(${name} PRIVATE ${G_LIBS} zub_testsupport)
        list(APPEND helper_targets ${name})
    endforeach()
    file(GLOB tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
    foreach(src ${tests})
        get_filename_component(name ${src} NAME_WE)
        zub_add_test(NAME ${G_PREFIX}_${name} SOURCES ${src} LIBS ${G_LIBS} LABELS ${G_LABELS})
        if(helper_targets)
            add_dependencies(${G_PREFIX}_${name} ${helper_targets})
        endif()
        set_property(TEST ${G_PREFIX}_${name} APPEND PROPERTY ENVIRONMENT
                     "ZUB_HELPER_DIR=${CMAKE_CURRENT_BINARY_DIR}")
    endforeach()
endfunction()
