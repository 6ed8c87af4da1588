// The window stand-in: class registration, window creation and the messages
// its procedure receives, device contexts and window pixel formats.
#include "platform/win32/win32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/gl/egldisplay.h"

namespace {

// What the recording window procedure received.
struct Message {
  // Stays comparable after the window is destroyed, because the tests compare the handle and never
  // use it through this record.
  HWND window;
  UINT message;
  // The copy is shallow: its string pointers still belong to the creator, so the two names are
  // also saved as strings below. It stays zeroed for messages other than WM_CREATE.
  CREATESTRUCTA creation;  // a copy, for WM_CREATE
  std::string className;
  std::string windowName;
};

// Global because a window procedure is a plain function with no route to the fixture. Messages
// stand in order of arrival.
std::vector<Message> gMessages;
// What the procedure answers to WM_CREATE; a test sets -1 to refuse the window.
LRESULT gCreateResult = 0;

// WM_CREATE is recorded and answered here without reaching DefWindowProcA, so gCreateResult alone
// decides the answer. Other messages are recorded and then get the default handling.
LRESULT recordingProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Message m{window, message, {}, "", ""};
  if (message == WM_CREATE) {
    m.creation = *reinterpret_cast<const CREATESTRUCTA*>(lParam);
    // The class is named as the creator named it: by a string or an atom.
    const auto classValue = reinterpret_cast<std::uintptr_t>(m.creation.lpszClass);
    // An atom is a 16-bit number passed in the pointer itself, so a value below 0x10000 must not
    // be read as a string. A pointer value of 0x0012, for example, is recorded as "atom 18".
    m.className =
        classValue < 0x10000 ? "atom " + std::to_string(classValue) : m.creation.lpszClass;
    // The name must not be null here, since a std::string is assigned from it; windows whose
    // creation reaches this line are given a title.
    m.windowName = m.creation.lpszName;
    gMessages.push_back(m);
    return gCreateResult;
  }
  gMessages.push_back(m);
  return DefWindowProcA(window, message, wParam, lParam);
}

// Resets the recorder before each test but unregisters no class. Classes outlive the test that
// registered them, so a reused name would make a later registration return 0.
class Win32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    gMessages.clear();
    gCreateResult = 0;
  }

  // Registers a class of the recording procedure under a name unique to the
  // test.
  ATOM registerClass(const char* name) {
    WNDCLASSA windowClass{};
    windowClass.style = CS_OWNDC;
    windowClass.lpfnWndProc = recordingProcedure;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.lpszClassName = name;
    return RegisterClassA(&windowClass);
  }

  // className may also be an atom cast to a pointer. The position 3, 4 and size 10 by 20 are all
  // different, so swapped fields would show up in the creation test.
  HWND createWindow(const char* className, void* param = nullptr) {
    return CreateWindowExA(0, className, "title", WS_POPUP | WS_CLIPSIBLINGS, 3, 4, 10, 20, nullptr,
                           nullptr, GetModuleHandleA(nullptr), param);
  }
};

TEST_F(Win32Test, RegistersEachClassNameOnce) {
  const ATOM first = registerClass("Kestrel Once");
  EXPECT_NE(first, 0);
  EXPECT_EQ(registerClass("Kestrel Once"), 0);
  EXPECT_EQ(registerClass("KESTREL ONCE"), 0) << "class names ignore case";
  const ATOM other = registerClass("Kestrel Other");
  EXPECT_NE(other, 0);
  EXPECT_NE(other, first);

  // Unregistering succeeds once and then frees the name: the second call finds nothing, and the
  // registration after it succeeds again.
  EXPECT_TRUE(UnregisterClassA("Kestrel Once", GetModuleHandleA(nullptr)));
  EXPECT_FALSE(UnregisterClassA("Kestrel Once", GetModuleHandleA(nullptr)));
  EXPECT_NE(registerClass("Kestrel Once"), 0);

  // A procedure without a class name is not enough to register, and a null description is refused
  // with 0 as well.
  WNDCLASSA noName{};
  noName.lpfnWndProc = recordingProcedure;
  EXPECT_EQ(RegisterClassA(&noName), 0);
  EXPECT_EQ(RegisterClassA(nullptr), 0);
}

TEST_F(Win32Test, CreationCallsTheProcedureWithTheCreationData) {
  ASSERT_NE(registerClass("Kestrel Create"), 0);
  int owner = 0;
  const HWND window = createWindow("Kestrel Create", &owner);
  ASSERT_NE(window, nullptr) << kestrel_platform::eglFailureReason();
  // Creation delivers exactly one message, and does so before CreateWindowExA returns.
  ASSERT_EQ(gMessages.size(), 1u);
  // This refers into gMessages, which DestroyWindow below makes grow. Growth can move the
  // elements, so m must not be read after that call.
  const Message& m = gMessages[0];
  EXPECT_EQ(m.window, window);
  EXPECT_EQ(m.message, WM_CREATE);
  // The parameter arrives as the same pointer; what it points to plays no part.
  EXPECT_EQ(m.creation.lpCreateParams, &owner);
  EXPECT_EQ(m.creation.hInstance, GetModuleHandleA(nullptr));
  EXPECT_EQ(m.creation.x, 3);
  EXPECT_EQ(m.creation.y, 4);
  EXPECT_EQ(m.creation.cx, 10);
  EXPECT_EQ(m.creation.cy, 20);
  EXPECT_EQ(m.creation.style, static_cast<LONG_PTR>(WS_POPUP | WS_CLIPSIBLINGS));
  EXPECT_EQ(m.className, "Kestrel Create");
  EXPECT_EQ(m.windowName, "title");

  // A class with windows stays registered.
  EXPECT_FALSE(UnregisterClassA("Kestrel Create", nullptr));
  // WM_DESTROY is delivered during the call, taking the count from 1 to 2. The second destroy
  // fails and sends nothing, and with its last window gone the class can be unregistered.
  EXPECT_TRUE(DestroyWindow(window));
  ASSERT_EQ(gMessages.size(), 2u);
  EXPECT_EQ(gMessages[1].message, WM_DESTROY);
  EXPECT_EQ(gMessages[1].window, window);
  EXPECT_FALSE(DestroyWindow(window));
  EXPECT_EQ(gMessages.size(), 2u);
  EXPECT_TRUE(UnregisterClassA("Kestrel Create", nullptr));
}

TEST_F(Win32Test, CreationFindsClassesByAtom) {
  const ATOM atom = registerClass("Kestrel Atom");
  ASSERT_NE(atom, 0);
  // The atom's number travels in the pointer argument, widened first so that the cast keeps its
  // value.
  const HWND window =
      createWindow(reinterpret_cast<const char*>(static_cast<std::uintptr_t>(atom)));
  ASSERT_NE(window, nullptr);
  ASSERT_EQ(gMessages.size(), 1u);
  EXPECT_EQ(gMessages[0].className, "atom " + std::to_string(atom));
  EXPECT_TRUE(DestroyWindow(window));
}

TEST_F(Win32Test, CreationFailsForUnknownClassesAndRefusingProcedures) {
  // With no class there is no procedure to call, so the failure leaves the record empty.
  EXPECT_EQ(createWindow("Kestrel Never Registered"), nullptr);
  EXPECT_TRUE(gMessages.empty());

  ASSERT_NE(registerClass("Kestrel Refused"), 0);
  // A WM_CREATE answer of -1 refuses the window. The procedure still gets WM_DESTROY afterwards,
  // so it can release what it set up, and the creator receives null.
  gCreateResult = -1;
  EXPECT_EQ(createWindow("Kestrel Refused"), nullptr);
  ASSERT_EQ(gMessages.size(), 2u);
  EXPECT_EQ(gMessages[0].message, WM_CREATE);
  EXPECT_EQ(gMessages[1].message, WM_DESTROY);
  EXPECT_TRUE(UnregisterClassA("Kestrel Refused", nullptr)) << "the window is gone";
}

TEST_F(Win32Test, AWindowKeepsOneDeviceContextWithOneOpenGLPixelFormat) {
  ASSERT_NE(registerClass("Kestrel DC"), 0);
  const HWND window = createWindow("Kestrel DC");
  ASSERT_NE(window, nullptr);
  const HDC dc = GetDC(window);
  ASSERT_NE(dc, nullptr);
  // Asking again yields the same handle, so a pixel format set through one is seen through the
  // other.
  EXPECT_EQ(GetDC(window), dc);

  PIXELFORMATDESCRIPTOR descriptor{};
  descriptor.nSize = sizeof descriptor;
  descriptor.nVersion = 1;
  descriptor.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  descriptor.iPixelType = PFD_TYPE_RGBA;
  descriptor.iLayerType = PFD_MAIN_PLANE;
  const int format = ChoosePixelFormat(dc, &descriptor);
  EXPECT_NE(format, 0);
  // The copy differs in its flags alone, which ties the refusal to the missing PFD_SUPPORT_OPENGL
  // and PFD_DOUBLEBUFFER.
  PIXELFORMATDESCRIPTOR noOpenGL = descriptor;
  noOpenGL.dwFlags = PFD_DRAW_TO_WINDOW;
  EXPECT_EQ(ChoosePixelFormat(dc, &noOpenGL), 0);
  EXPECT_EQ(ChoosePixelFormat(nullptr, &descriptor), 0);

  // This is tried before any format is set: the refusal must leave the context unset, or the valid
  // call that follows could not succeed.
  EXPECT_FALSE(SetPixelFormat(dc, format + 1, &descriptor));
  EXPECT_TRUE(SetPixelFormat(dc, format, &descriptor));
  EXPECT_TRUE(SetPixelFormat(dc, format, &descriptor)) << "the same format again";
  EXPECT_FALSE(SetPixelFormat(dc, format + 1, &descriptor)) << "set only once";

  EXPECT_EQ(ReleaseDC(window, dc), 1);
  EXPECT_EQ(ReleaseDC(window, nullptr), 0);
  EXPECT_TRUE(DestroyWindow(window));
  // Destroying the window ends its context too, so both stale handles must be refused with a plain
  // failure result.
  EXPECT_EQ(GetDC(window), nullptr);
  EXPECT_FALSE(SetPixelFormat(dc, format, &descriptor)) << "the device context died";
}

TEST_F(Win32Test, StockResourcesAndTheModuleExist) {
  EXPECT_NE(GetModuleHandleA(nullptr), nullptr);
  // The handle is stable between calls, so classes and windows can be matched by module.
  EXPECT_EQ(GetModuleHandleA(nullptr), GetModuleHandleA(nullptr));
  EXPECT_NE(LoadIconA(nullptr, IDI_APPLICATION), nullptr);
  EXPECT_NE(LoadCursorA(nullptr, IDC_ARROW), nullptr);
}

// A procedure that keeps its creation parameter in the window's user data,
// as the Direct3D 9 back end's window does.
LRESULT userDataProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The pointer is stored during creation, so it can already be read when CreateWindowExA returns.
  // WM_CREATE is not passed on, which means gMessages and gCreateResult play no part in it.
  if (message == WM_CREATE) {
    const auto* creation = reinterpret_cast<const CREATESTRUCTA*>(lParam);
    SetWindowLongPtrA(window, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
    return 0;
  }
  return recordingProcedure(window, message, wParam, lParam);
}

TEST_F(Win32Test, WindowsKeepUserData) {
  WNDCLASSA windowClass{};
  windowClass.style = CS_CLASSDC;
  windowClass.lpfnWndProc = userDataProcedure;
  windowClass.lpszClassName = "Kestrel User Data";
  ASSERT_NE(RegisterClassA(&windowClass), 0);
  int owner = 0;
  const HWND window = CreateWindowExA(0, "Kestrel User Data", "", WS_OVERLAPPEDWINDOW, 100, 100,
                                      512, 512, GetDesktopWindow(), nullptr,
                                      GetModuleHandleA(nullptr), &owner);
  ASSERT_NE(window, nullptr) << kestrel_platform::eglFailureReason();
  EXPECT_EQ(GetWindowLongPtrA(window, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(&owner));

  EXPECT_EQ(SetWindowLongPtrA(window, GWLP_USERDATA, 42), reinterpret_cast<LONG_PTR>(&owner))
      << "setting returns the previous value";
  EXPECT_EQ(GetWindowLongPtrA(window, GWLP_USERDATA), 42);
  // A refused index returns 0 and stores nothing: reading it back gives 0 rather than 7, and the
  // user data remains 42.
  EXPECT_EQ(SetWindowLongPtrA(window, -4, 7), 0) << "only the user data is kept";
  EXPECT_EQ(GetWindowLongPtrA(window, -4), 0);
  EXPECT_EQ(GetWindowLongPtrA(window, GWLP_USERDATA), 42);

  EXPECT_TRUE(DestroyWindow(window));
  // The last stored value was 42, so 0 shows that the data went with the window.
  EXPECT_EQ(GetWindowLongPtrA(window, GWLP_USERDATA), 0) << "the window is gone";
  EXPECT_EQ(SetWindowLongPtrA(window, GWLP_USERDATA, 1), 0);
  EXPECT_EQ(GetWindowLongPtrA(nullptr, GWLP_USERDATA), 0);
  EXPECT_TRUE(UnregisterClassA("Kestrel User Data", nullptr));
}

TEST_F(Win32Test, TheDesktopWindowIsAParentOnly) {
  const HWND desktop = GetDesktopWindow();
  ASSERT_NE(desktop, nullptr);
  EXPECT_EQ(GetDesktopWindow(), desktop);

  ASSERT_NE(registerClass("Kestrel Child"), 0);
  const HWND window = CreateWindowExA(0, "Kestrel Child", "child", WS_OVERLAPPEDWINDOW, 0, 0, 8, 8,
                                      desktop, nullptr, GetModuleHandleA(nullptr), nullptr);
  ASSERT_NE(window, nullptr);
  ASSERT_EQ(gMessages.size(), 1u);
  // The parent handle reaches the procedure unchanged, while the new window gets a handle of its
  // own.
  EXPECT_EQ(gMessages[0].creation.hwndParent, desktop);
  EXPECT_NE(window, desktop);
  EXPECT_TRUE(DestroyWindow(window));

  // It has no device context or user data of this layer and cannot be
  // destroyed.
  EXPECT_EQ(GetDC(desktop), nullptr);
  // Zero is also what a first successful write would return, so the read that follows is what
  // proves 5 was not stored.
  EXPECT_EQ(SetWindowLongPtrA(desktop, GWLP_USERDATA, 5), 0);
  EXPECT_EQ(GetWindowLongPtrA(desktop, GWLP_USERDATA), 0);
  EXPECT_FALSE(DestroyWindow(desktop));
  EXPECT_EQ(GetDesktopWindow(), desktop);
}

TEST_F(Win32Test, PostedQuitMessagesAreCollectedOnce) {
  // Drops any quit message left by earlier tests in this process. A null pointer is accepted and
  // discards the exit code.
  while (kestrel_platform::takeQuitMessage(nullptr)) {
  }
  int exitCode = -1;
  // With nothing pending the output is left alone, which the initial -1 makes visible; a posted
  // code of 0 can then be told apart.
  EXPECT_FALSE(kestrel_platform::takeQuitMessage(&exitCode));
  EXPECT_EQ(exitCode, -1);

  PostQuitMessage(0);
  EXPECT_TRUE(kestrel_platform::takeQuitMessage(&exitCode));
  EXPECT_EQ(exitCode, 0);
  EXPECT_FALSE(kestrel_platform::takeQuitMessage(&exitCode));

  // Pending quits do not queue: 7 replaces 3, and a single take empties the slot.
  PostQuitMessage(3);
  PostQuitMessage(7);
  EXPECT_TRUE(kestrel_platform::takeQuitMessage(&exitCode));
  EXPECT_EQ(exitCode, 7) << "the later exit code wins";
  EXPECT_FALSE(kestrel_platform::takeQuitMessage(nullptr));
}

// These constants must equal the Win32 ones. WS_OVERLAPPEDWINDOW, for example, combines
// 0x00C00000, 0x00080000, 0x00040000, 0x00020000 and 0x00010000 into 0x00CF0000.
TEST(Win32Values, PublishedValues) {
  EXPECT_EQ(CS_CLASSDC, 0x0040u);
  EXPECT_EQ(WS_OVERLAPPEDWINDOW, 0x00CF0000u);
  EXPECT_EQ(GWLP_USERDATA, -21);
}

}  // namespace
