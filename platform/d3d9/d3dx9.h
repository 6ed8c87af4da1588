// Stand-in for the D3DX 9 shader assembler.
//
// D3DXAssembleShader turns vs_1_1 ("vs.1.1" too), ps_2_0, ps_2_x and ps_3_0
// assembly text into this layer's own encoding of the program
// (platform/d3d9/shader/d3d9shadercode.h), checking every opcode, register file and
// number, write mask, swizzle and modifier against the profile the version
// line names. Any problem fills the error buffer with "line N: message"
// lines and the call fails; nothing is ever silently dropped or changed.
#ifndef KESTREL_PLATFORM_D3D9_D3DX9_H
#define KESTREL_PLATFORM_D3D9_D3DX9_H

#include "platform/d3d9/d3d9.h"

// A buffer of bytes the assembler hands out; the caller releases it.
class ID3DXBuffer : public IUnknown {
 public:
  virtual void* GetBufferPointer() = 0;
  virtual DWORD GetBufferSize() = 0;

 protected:
  ~ID3DXBuffer() = default;
};
using LPD3DXBUFFER = ID3DXBuffer*;

// Declared for the signature only: macros and include handlers are not
// supported, and must be null.
struct D3DXMACRO {
  const char* Name;
  const char* Definition;
};
class ID3DXInclude;

// Assembles `length` bytes of `text` (no terminator needed). On success
// *shader holds the encoding (its size a multiple of 4 bytes) and
// *errors stays null; on failure *shader is null, *errors holds the
// NUL-terminated "line N: message" text (when `errors` is not null), and the
// result is D3DERR_INVALIDCALL. Non-null macros or include handler, or
// flags other than 0, fail the same way.
HRESULT D3DXAssembleShader(const char* text, UINT length, const D3DXMACRO* defines,
                           ID3DXInclude* include, DWORD flags, LPD3DXBUFFER* shader,
                           LPD3DXBUFFER* errors);

namespace kestrel_platform {

// Which assembler D3DXAssembleShader runs, for the back end's log: here
// always "Kestrel's own assembler".
const char* shaderAssemblerName();

}  // namespace kestrel_platform

#endif  // KESTREL_PLATFORM_D3D9_D3DX9_H
