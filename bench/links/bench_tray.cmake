# The tray benchmark runs under Xvfb with trayer and shares the tray tests' fixtures.
find_package(GTest REQUIRED)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
target_link_libraries(${name} PRIVATE zub_tray PkgConfig::XCB GTest::gtest)
add_dependencies(${name} ZUBapp)
target_compile_definitions(${name} PRIVATE ZUB_APP_PATH="$<TARGET_FILE:ZUBapp>")
