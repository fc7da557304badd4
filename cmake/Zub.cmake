# zub_add_test(NAME <name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>] [TIMEOUT <s>]
#              [GUI])
#
# One GoogleTest executable registered with ctest. Tests run with the stores moved into the build
# tree's own temp folder, so no test ever touches /var/lib/zub, /run/zub or a real home. A GUI test
# gets a main() that makes the QApplication first, on Qt's offscreen platform unless the test run
# names another (testsupport/qt/QtTestMain.cpp).
function(zub_add_test)
    if(NOT ZUB_BUILD_TESTS)
        return()
    endif()
    cmake_parse_arguments(T "GUI" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES})
    if(T_GUI)
        set(main zub_qt_testmain)
    else()
        set(main GTest::gtest_main)
    endif()
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} zub_testsupport GTest::gtest GTest::gmock
                          ${main})
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
endfunction()

# zub_glob_tests(PREFIX <prefix> LIBS <targets...> [LABELS <labels...>] [GUI])
#
# Every tests/*_test.cpp of the calling folder becomes one test executable <prefix>_<file>, and
# every tests/helpers/*.cpp one helper program of that name (tests run them through
# $<TARGET_FILE:...>, passed in the ZUB_HELPER_DIR environment variable).
function(zub_glob_tests)
    if(NOT ZUB_BUILD_TESTS)
        return()
    endif()
    cmake_parse_arguments(G "GUI" "PREFIX" "LIBS;LABELS" ${ARGN})
    set(gui)
    if(G_GUI)
        set(gui GUI)
    endif()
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
        zub_add_test(NAME ${G_PREFIX}_${name} SOURCES ${src} LIBS ${G_LIBS} LABELS ${G_LABELS}
                     ${gui})
        if(helper_targets)
            add_dependencies(${G_PREFIX}_${name} ${helper_targets})
        endif()
        set_property(TEST ${G_PREFIX}_${name} APPEND PROPERTY ENVIRONMENT
                     "ZUB_HELPER_DIR=${CMAKE_CURRENT_BINARY_DIR}")
    endforeach()
endfunction()

# zub_install_for_prefix(<template> <installed name> <destination> [COMPONENT <component>])
#
# Installs a file that names an installed program by its full path (a desktop entry, a polkit
# action). It is written when installing, so that @ZUB_INSTALL_BINDIR@ is the program folder of
# that install's prefix, whatever prefix the build was configured with. A destination below etc/
# lands in /etc for the prefix /usr, as GNUInstallDirs places configuration.
function(zub_install_for_prefix template name destination)
    cmake_parse_arguments(I "" "COMPONENT" "" ${ARGN})
    set(component)
    if(I_COMPONENT)
        set(component COMPONENT ${I_COMPONENT})
    endif()
    include(GNUInstallDirs)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
        set(bindir "${CMAKE_INSTALL_BINDIR}")
    else()
        set(bindir "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}")
    endif()
    install(CODE "
        set(ZUB_INSTALL_BINDIR \"${bindir}\")
        set(destination \"\${CMAKE_INSTALL_PREFIX}/${destination}\")
        if(\"${destination}\" MATCHES \"^etc/\" AND \"\${CMAKE_INSTALL_PREFIX}\" STREQUAL \"/usr\")
            set(destination \"/${destination}\")
        endif()
        # One generated copy per prefix: installs into two prefixes at once do not meet.
        string(MD5 prefix_id \"\${CMAKE_INSTALL_PREFIX}\")
        set(generated \"${CMAKE_CURRENT_BINARY_DIR}/installed/\${prefix_id}/${name}\")
        configure_file(\"${template}\" \"\${generated}\" @ONLY)
        file(INSTALL \"\${generated}\" DESTINATION \"\${destination}\")
    " ${component})
endfunction()
