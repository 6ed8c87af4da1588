// The Direct3D 9 back end's interface holder and its one check of failed
// calls: references counted on a counting stand-in interface, and the fatal
// report of a failure code with the caller's unit and line.
#include "runtime/gpu/dx9/dx9comptr.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "runtime/gpu/dx9/dx9check.h"
#include "runtime/log.h"
#include "tests/support/testing.h"

namespace {

using vireo::ComPtr;

// An interface that counts its references and notes when it is freed.
struct Counted {
  explicit Counted(std::vector<const Counted*>* freed) : freed(freed) {}
  unsigned long AddRef() { return ++references; }
  unsigned long Release() {
    if (--references == 0) freed->push_back(this);
    return references;
  }
  unsigned long references = 1;  // the creator's
  std::vector<const Counted*>* freed;
};

TEST(DX9ComPtr, HoldsExactlyOneReference) {
  std::vector<const Counted*> freed;
  Counted a(&freed);
  Counted b(&freed);
  {
    ComPtr<Counted> adopted(&a);  // takes over the creator's reference
    EXPECT_EQ(a.references, 1u);
    ComPtr<Counted> shared = ComPtr<Counted>::share(&b);
    EXPECT_EQ(b.references, 2u);
    EXPECT_EQ(shared.get(), &b);

    ComPtr<Counted> moved(std::move(adopted));
    EXPECT_FALSE(adopted);
    EXPECT_EQ(moved.get(), &a);
    EXPECT_EQ(a.references, 1u);

    moved = std::move(shared);  // releases a, holds b's second reference
    EXPECT_EQ(freed, std::vector<const Counted*>({&a}));
    EXPECT_EQ(b.references, 2u);
  }
  EXPECT_EQ(b.references, 1u);
  EXPECT_EQ(freed, std::vector<const Counted*>({&a}));
  EXPECT_FALSE(ComPtr<Counted>::share(nullptr));
}

TEST(DX9ComPtr, PutEmptiesTheHolderForACreatingCall) {
  std::vector<const Counted*> freed;
  Counted old(&freed);
  Counted made(&freed);
  ComPtr<Counted> holder(&old);
  Counted** out = holder.put();
  EXPECT_EQ(freed, std::vector<const Counted*>({&old}));
  EXPECT_EQ(*out, nullptr);
  *out = &made;  // what a creating call does
  EXPECT_EQ(holder.get(), &made);
  holder.reset();
  EXPECT_EQ(freed, std::vector<const Counted*>({&old, &made}));
  EXPECT_FALSE(holder);
}

TEST(DX9CheckHRESULT, SuccessReturnsAndFailureIsFatalWithTheCallersUnitAndLine) {
  vireo::checkHRESULT(D3D_OK, "dx9runtime", 7, "SetTexture failed");
  EXPECT_FATAL(vireo::checkHRESULT(E_FAIL, "dx9runtime", 1234, "SetTexture failed"), "dx9runtime",
               "SetTexture failed");
  EXPECT_DEATH(vireo::checkHRESULT(E_FAIL, "dx9texture", 1234, "LockRect failed"),
               "dx9texture\\(1234\\): LockRect failed");
}

// The macro passes the calling scope's kSourceUnit and the line of the call.
TEST(DX9CheckHRESULT, TheMacroReportsTheCallersUnitAndLine) {
  static constexpr char kSourceUnit[] = "dx9texture";
  VXR_CHECK_HRESULT(D3D_OK, "LockRect failed");
  const int line = __LINE__ + 1;
  EXPECT_FATAL_AT(VXR_CHECK_HRESULT(E_FAIL, "LockRect failed"), "dx9texture", line,
                  "LockRect failed");
}

// With logging on, the failed code is logged by name and value before the
// report (whose text stays the caller's message).
TEST(DX9CheckHRESULT, FailureIsLoggedWithTheCodesNameAndValue) {
  struct Case {
    HRESULT code;
    const char* logged;
  } const cases[] = {
      {D3DERR_INVALIDCALL, "GPU - SetTexture failed: D3DERR_INVALIDCALL \\(0x8876086C\\)"},
      {E_OUTOFMEMORY, "GPU - SetTexture failed: E_OUTOFMEMORY \\(0x8007000E\\)"},
      {static_cast<HRESULT>(0x80001234u), "GPU - SetTexture failed: HRESULT \\(0x80001234\\)"},
  };
  for (const Case& c : cases) {
    EXPECT_DEATH(
        {
          vireo::Log::instance().setLevel(0);
          vireo::checkHRESULT(c.code, "dx9runtime", 12, "SetTexture failed");
        },
        std::string(c.logged) + "\n(.|\n)*dx9runtime\\(12\\): SetTexture failed");
  }
  EXPECT_STREQ(vireo::hresultName(D3D_OK), "S_OK");
  EXPECT_EQ(vireo::hresultName(static_cast<HRESULT>(0x80001234u)), nullptr);
}

}  // namespace
