# The Direct3D 9 stand-in's assembler and shader encoding: the benchmark's
# own texts, tables of accepted and rejected programs per profile, the
# encoding word by word, and randomized mutations of valid texts and
# encodings. Pure code: no display, no GL. The benchmark library (for its
# shader texts) calls into the runtime, so it comes first.
foreach(name IN ITEMS d3dxasm d3dxasm_fuzz)
  add_executable(${name}_tests ${CMAKE_CURRENT_SOURCE_DIR}/platform/${name}_test.cpp)
  target_link_libraries(${name}_tests PRIVATE
    kestrel_platform_d3dshader kestrel_bench vireo_checked GTest::gtest_main)
  gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60)
endforeach()
