// The benchmark's operating-system services on Windows: CreateProcessW with
// a command line quoted from an argument vector, the registry and
// RtlGetVersion, the temporary-files folder, the console, and the
// Direct3D 9 adapters.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "bench/system.h"
#include "platform/d3d9/d3d9.h"
#include "platform/win32/comptr.h"

namespace kestrel {
namespace {

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// One argument as the C runtime's command-line parser (CommandLineToArgvW)
// reads it back: quoted when it is empty or holds white space or a quote;
// inside quotes, backslashes are doubled before a quote and at the end.
void appendQuoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(2 * backslashes, L'\\');
  line += L'"';
}

HANDLE inheritable(DWORD which) {
  const HANDLE handle = GetStdHandle(which);
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
    SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  return handle;
}

}  // namespace

void prepareStandardStreams() {
  // The progress line redraws itself with ANSI sequences: a console that
  // cannot follow them is not treated as a terminal.
  const HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (GetConsoleMode(console, &mode))
    SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

int runSelf(const std::vector<std::string>& args, bool quietErrors) {
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (length == 0 || length == MAX_PATH) {
    std::fprintf(stderr, "kestrel: cannot find its own program (error %lu)\n", GetLastError());
    return 1;
  }
  std::wstring line;
  appendQuoted(line, self);
  for (const std::string& arg : args) {
    line += L' ';
    appendQuoted(line, wide(arg));
  }
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE discard = quietErrors ? CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &inherit,
                                             OPEN_EXISTING, 0, nullptr)
                               : INVALID_HANDLE_VALUE;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inheritable(STD_INPUT_HANDLE);
  startup.hStdOutput = inheritable(STD_OUTPUT_HANDLE);
  startup.hStdError = quietErrors ? discard : inheritable(STD_ERROR_HANDLE);
  // Everything printed so far reaches the output before the child's lines.
  std::fflush(stdout);
  std::fflush(stderr);
  PROCESS_INFORMATION process = {};
  const BOOL started = CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &process);
  const DWORD startError = GetLastError();
  if (discard != INVALID_HANDLE_VALUE) CloseHandle(discard);
  if (!started) {
    std::fprintf(stderr, "kestrel: cannot start itself (error %lu)\n", startError);
    return 1;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // Exception codes (0xC0000005 and the like) are how a Windows process
  // ends abnormally.
  if (status >= 0xC0000000u) {
    std::fprintf(stderr, "kestrel: a child ended by exception 0x%08lX\n", status);
    return 1;
  }
  return static_cast<int>(status);
}

MachineInfo describeMachine() {
  MachineInfo m;
  char name[256] = {};
  DWORD size = sizeof name;
  if (RegGetValueA(HKEY_LOCAL_MACHINE, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                   "ProcessorNameString", RRF_RT_REG_SZ, nullptr, name, &size) == ERROR_SUCCESS) {
    m.cpuModel = name;
    m.cpuModel.erase(0, m.cpuModel.find_first_not_of(' '));
  }
  m.cores = std::thread::hardware_concurrency();
  // GetVersionEx answers what the program's manifest allows; the kernel's
  // own RtlGetVersion tells the truth. Under Wine, ntdll also names Wine.
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  using RtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  using WineGetVersion = const char*(CDECL*)();
  OSVERSIONINFOW version = {};
  version.dwOSVersionInfoSize = sizeof version;
  const auto getVersion = reinterpret_cast<RtlGetVersion>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
  if (getVersion != nullptr && getVersion(&version) == 0) {
    m.os = "Windows " + std::to_string(version.dwMajorVersion) + "." +
           std::to_string(version.dwMinorVersion) + "." + std::to_string(version.dwBuildNumber) +
           " x86_64";
  }
  const auto wine = reinterpret_cast<WineGetVersion>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")));
  if (wine != nullptr) m.os += std::string(" (Wine ") + wine() + ")";
  return m;
}

std::string currentDate() {
  const std::time_t now = std::time(nullptr);
  const std::tm* utc = std::gmtime(&now);  // one thread asks
  char text[32] = "";
  if (utc != nullptr) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", utc);
  return text;
}

std::string makeTempDir() {
  char base[MAX_PATH + 1];
  const DWORD length = GetTempPathA(sizeof base, base);
  if (length == 0 || length > MAX_PATH) {
    std::fprintf(stderr, "kestrel: cannot make a temporary directory: no temporary folder\n");
    return "";
  }
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::string dir = std::string(base) + "kestrel-all-" +
                            std::to_string(GetCurrentProcessId()) + "-" + std::to_string(attempt);
    if (CreateDirectoryA(dir.c_str(), nullptr)) return dir;
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  std::fprintf(stderr, "kestrel: cannot make a temporary directory (error %lu)\n", GetLastError());
  return "";
}

void removeTempDir(const std::string& dir) { RemoveDirectoryA(dir.c_str()); }

bool standardErrorIsTerminal() {
  DWORD mode = 0;
  return _isatty(_fileno(stderr)) != 0 &&
         GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) &&
         (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

void setEnvironment(const std::string& name, const std::string& value) {
  // _putenv changes the C runtime's copy and the process's, which children
  // inherit.
  _putenv((name + "=" + value).c_str());
}

GraphicsDevices graphicsDevices() {
  GraphicsDevices devices;
  devices.kind = "Direct3D 9 adapter";
  const kestrel_platform::ComPtr<IDirect3D9> direct3d(Direct3DCreate9(D3D_SDK_VERSION));
  if (!direct3d) {
    devices.failure = "Direct3D 9 is not available";
    return devices;
  }
  devices.known = true;
  for (UINT i = 0; i < direct3d->GetAdapterCount(); ++i) {
    D3DADAPTER_IDENTIFIER9 id = {};
    if (SUCCEEDED(direct3d->GetAdapterIdentifier(i, 0, &id))) {
      devices.names.push_back(std::string(id.Description) + " (driver " +
                              kestrel_platform::driverVersion(id) + ")");
    } else {
      devices.names.push_back("(no identifier)");
    }
  }
  return devices;
}

const char* deviceOptionHelp() {
  return "Direct3D 9 adapter for dx9 (as VXR_DEVICE); ogl draws where WGL puts its window";
}

std::string gpuUnavailableReason() { return ""; }

std::string gpuStartFailureReason() { return ""; }

}  // namespace kestrel
