# The Direct3D 9 back end's context, runtime and textures on the platform's
# Direct3D 9 stand-in and the machine's OpenGL driver; one program per unit,
# each against both runtime builds.
foreach(variant IN ITEMS checked unchecked)
  if(variant STREQUAL "checked")
    set(runtime_lib vireo_checked)
  else()
    set(runtime_lib vireo)
  endif()
  foreach(unit IN ITEMS dx9runtime dx9texture dx9comptr)
    add_executable(${unit}_tests_${variant} ${CMAKE_CURRENT_SOURCE_DIR}/gpu/dx9/${unit}_test.cpp)
    target_link_libraries(${unit}_tests_${variant} PRIVATE
      ${runtime_lib} kestrel_test_support GTest::gtest_main)
    gtest_discover_tests(${unit}_tests_${variant} TEST_PREFIX "${variant}."
      DISCOVERY_TIMEOUT 60)
  endforeach()
endforeach()
