// Preconditions and the error exits shared by the runtime's units.
//
// Each .cpp that reports names its source unit once:
//   namespace { constexpr char kSourceUnit[] = "cpustream"; }
// and the reporting macros (VXR_PRECONDITION and VXR_CHECK here, VXR_FATAL in
// runtime/gpu/gpubase.h, VXR_CHECK_HRESULT in runtime/gpu/dx9/dx9check.h,
// VXR_CHECK_GL in runtime/gpu/ogl/oglcheckgl.h) write that name and the line
// of the call themselves. A call that spans lines reports the line of the
// macro's name.
//
// Most units are named by their file. These report under another unit's name:
//   unit         file (what reports under that name)
//   cpuiter      runtime/cpu/cpuruntime.cpp (iterator creation)
//   dx9runtime   runtime/gpu/dx9/dx9context.cpp, runtime/gpu/dx9/dx9passes.cpp
//   gpukernel    runtime/gpu/gpukernel_reduce.cpp, runtime/gpu/gpukernel_resample.cpp
//   nvcontext    runtime/gpu/ogl/oglfunc.cpp (the NVIDIA capability probes)
//   oglkernel    runtime/gpu/ogl/oglcontext.cpp (binding and drawing: kKernelUnit)
//   vxr          runtime/vxrhandles.cpp, runtime/vxrstream.cpp, runtime/vxrutil.cpp
// A file that reports under two names keeps the second in a constant of its
// own and passes it to the _AS form of the macro (VXR_FATAL_AS, VXR_CHECK_GL_AS).
#ifndef VIREO_RUNTIME_CHECK_H
#define VIREO_RUNTIME_CHECK_H

namespace vireo {

// Writes "<unit>(<line>): precondition failed: <condition>" on standard error
// and aborts the process.
[[noreturn]] void preconditionFailed(const char* condition, const char* unit,
                                     int line);

// Checks that hold in both builds (memory safety, bad input): writes
// "Vireo Runtime - <unit>(<line>): <message>" on standard error and ends the
// process with exit status 1.
[[noreturn]] void reportError(const char* unit, int line, const char* message);

// What every back end reports when a kernel argument's view reaches outside
// its stream's data.
constexpr char kInputOutsideData[] = "kernel input's domain lies outside the stream's data";
constexpr char kOutputOutsideData[] = "kernel output's domain lies outside the stream's data";
// A reduction of an input view with no element (every back end refuses it).
constexpr char kEmptyReductionInput[] = "reduction of an empty input domain";

// Flushes every output stream and ends the process with `status` at once,
// without running destructors. Of threads that end the process at the same
// time (through any of these three), the first reports and ends it; the
// others wait for the end, so that one report is written.
[[noreturn]] void exitProcess(int status);

}  // namespace vireo

// Checked only in the checking build; the other build skips the check (the
// condition is not evaluated).
#ifdef VXR_CHECKED
#define VXR_PRECONDITION(cond) \
  ((cond) ? (void)0 : ::vireo::preconditionFailed(#cond, kSourceUnit, __LINE__))
#else
#define VXR_PRECONDITION(cond) ((void)sizeof(!(cond)))
#endif

// Checked in both builds.
#define VXR_CHECK(cond, message) \
  ((cond) ? (void)0 : ::vireo::reportError(kSourceUnit, __LINE__, message))

#endif  // VIREO_RUNTIME_CHECK_H
