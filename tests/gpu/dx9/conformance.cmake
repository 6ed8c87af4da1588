# The Direct3D 9 back end against the CPU back end on the machine's driver,
# through the Direct3D 9 stand-in: the shared conformance suite (the
# function is defined with the OpenGL one in tests/CMakeLists.txt), and the
# benchmark kernels in each Direct3D profile's texts; against both runtime
# builds.
kestrel_conformance_tests(dx9 ${CMAKE_CURRENT_SOURCE_DIR}/gpu/dx9/conformance_profiles_test.cpp)
