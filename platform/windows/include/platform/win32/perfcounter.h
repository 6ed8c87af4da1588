// On Windows: QueryPerformanceFrequency and QueryPerformanceCounter are the
// system's.
#ifndef KESTREL_PLATFORM_WIN32_PERFCOUNTER_H
#define KESTREL_PLATFORM_WIN32_PERFCOUNTER_H

#include "platform/win32/win32.h"

#endif  // KESTREL_PLATFORM_WIN32_PERFCOUNTER_H
