# The Direct3D 9 stand-in's objects on the machine's OpenGL driver: the
# Direct3D object, devices, textures, surfaces, vertex buffers,
# declarations, shaders, drawing and the call record.
add_executable(d3d9device_tests ${CMAKE_CURRENT_SOURCE_DIR}/platform/d3d9device_test.cpp)
target_link_libraries(d3d9device_tests PRIVATE kestrel_platform_gl GTest::gtest_main)
gtest_discover_tests(d3d9device_tests DISCOVERY_TIMEOUT 60)

