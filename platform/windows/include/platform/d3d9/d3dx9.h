// On Windows: D3DXAssembleShader as <d3dx9shader.h> declares it. Kestrel
// does not link d3dx9: platform/windows/d3dx9.cpp defines the function,
// which calls the one in d3dx9_43.dll when the DirectX end-user runtime is
// installed and Kestrel's own assembler otherwise.
#ifndef KESTREL_PLATFORM_D3D9_D3DX9_H
#define KESTREL_PLATFORM_D3D9_D3DX9_H

#include "platform/d3d9/d3d9.h"

#include <d3dx9shader.h>

namespace kestrel_platform {

using D3DXAssembleShaderFunction = HRESULT(WINAPI*)(const char* text, UINT length,
                                                    const D3DXMACRO* defines,
                                                    ID3DXInclude* include, DWORD flags,
                                                    ID3DXBuffer** shader, ID3DXBuffer** errors);

// D3DXAssembleShader of d3dx9_43.dll, loaded on the first call; null where
// the DLL (part of the DirectX end-user runtime, not of Windows) is missing.
D3DXAssembleShaderFunction systemD3DXAssembleShader();

// Kestrel's own assembler with D3DXAssembleShader's contract: on success
// *shader holds Direct3D 9 shader tokens; on failure *shader is null and
// *errors (when not null) holds the NUL-terminated "line N: message" text,
// and the result is D3DERR_INVALIDCALL. Macros, include handlers and flags
// are not supported (an error).
HRESULT WINAPI kestrelAssembleShader(const char* text, UINT length, const D3DXMACRO* defines,
                                     ID3DXInclude* include, DWORD flags, ID3DXBuffer** shader,
                                     ID3DXBuffer** errors);

// Which assembler D3DXAssembleShader runs, for the back end's log:
// "d3dx9_43.dll", or "Kestrel's own assembler (no d3dx9_43.dll)".
const char* shaderAssemblerName();

}  // namespace kestrel_platform

#endif  // KESTREL_PLATFORM_D3D9_D3DX9_H
