# The Direct3D 9 stand-in's translation of shader programs into ARB
# programs: the text of small programs, and every instruction against
# Direct3D 9's definition on the machine's real OpenGL driver.
add_executable(d3d9translate_tests ${CMAKE_CURRENT_SOURCE_DIR}/platform/d3d9translate_test.cpp)
target_link_libraries(d3d9translate_tests PRIVATE kestrel_platform_gl GTest::gtest_main)
gtest_discover_tests(d3d9translate_tests DISCOVERY_TIMEOUT 60)
