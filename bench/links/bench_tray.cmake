# The tray benchmark runs under Xvfb with trayer and shares the tray tests' fixtures.
find_package(GTest REQUIRED)
target_link_libraries(${name} PRIVATE zub_tray zub_qt_xvfb GTest::gtest)
add_dependencies(${name} ZUBapp)
target_compile_definitions(${name} PRIVATE ZUB_APP_PATH="$<TARGET_FILE:ZUBapp>")
