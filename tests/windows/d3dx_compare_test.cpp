// Kestrel's Direct3D 9 assembler against the system's D3DXAssembleShader
// (d3dx9_43.dll), for every shader text the project contains: the
// benchmark's kernels in every Direct3D target, the Direct3D 9 context's
// passthrough shaders, the example's kernels and the test suites' kernels.
// Kestrel's tokens must equal the system's, comment tokens aside, and the
// device must accept them. Windows only (under Wine in CI).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bench/descriptors.h"
#include "bench/shadertexts.h"
#include "examples/scaleadd.h"
#include "examples/sum.h"
#include "platform/d3d9/d3dx9.h"
#include "runtime/gpu/dx9/dx9runtime.h"
#include "tests/gpu/conformance_kernels.h"
#include "tests/gpu/differential_kernels.h"
#include "tests/gpu/testkernels.h"
#include "vireo/gpudescriptor.h"

namespace {

using Tokens = std::vector<std::uint32_t>;

constexpr std::uint32_t kCommentOpcode = 0xFFFE;
constexpr std::uint32_t kEndToken = 0x0000FFFF;

bool isDirect3D(const std::string& target) { return target.rfind("ps", 0) == 0; }

void collect(const vireo::GPUKernelDescriptor& descriptor, std::set<std::string>& texts) {
  for (const vireo::GPUTechnique& technique : descriptor.techniques) {
    for (const vireo::GPUPass& pass : technique.passes) texts.insert(pass.shaderText);
  }
}

// The Direct3D texts of a target table: (name, form) pairs ended by a null
// name; the "ps" forms are descriptors.
void collect(vireo::KernelTargetTable table, std::set<std::string>& texts) {
  for (const void* const* entry = table; entry[0] != nullptr; entry += 2) {
    if (!isDirect3D(static_cast<const char*>(entry[0]))) continue;
    collect(*static_cast<const vireo::GPUKernelDescriptor*>(entry[1]), texts);
  }
}

std::set<std::string> projectTexts() {
  std::set<std::string> texts = {vireo::kDX9PassthroughVertexShader,
                                 vireo::kDX9PassthroughPixelShader};
  for (int k = 0; k < kestrel::kKernelCount; ++k) {
    for (int t = 0; t < kestrel::kGPUTargetCount; ++t) {
      if (!isDirect3D(kestrel::kGPUTargets[t])) continue;
      collect(kestrel::kernelDescriptor(static_cast<kestrel::KernelId>(k), t), texts);
    }
  }
  collect(example::scaleAddTable(), texts);
  collect(example::sumTable(), texts);
  // A reduction's texts depend on its operation and folding factors (2 to
  // the largest) only; the iterator pair kernels come in 1 and 2 components.
  for (char op : {'+', 'm'}) collect(testkernels::reductionTable(op, 1, 8).data(), texts);
  for (int c = 1; c <= 2; ++c) collect(conformance::iteratorPairTable(c).data(), texts);
  for (int c = 1; c <= 4; ++c) {
    collect(conformance::iteratorCopyTable(c).data(), texts);
    collect(differential::copyTable(c).data(), texts);
    collect(differential::mad2Table(c).data(), texts);
    collect(differential::mad3Table(c).data(), texts);
    for (int rank = 1; rank <= 2; ++rank) collect(differential::gatherTable(c, rank).data(), texts);
  }
  return texts;
}

struct Assembly {
  HRESULT result = E_FAIL;
  Tokens tokens;
  std::string errors;
};

Assembly assemble(kestrel_platform::D3DXAssembleShaderFunction assembler, const std::string& text) {
  Assembly out;
  ID3DXBuffer* shader = nullptr;
  ID3DXBuffer* errors = nullptr;
  out.result = assembler(text.c_str(), static_cast<UINT>(text.size()), nullptr, nullptr, 0,
                         &shader, &errors);
  if (shader != nullptr) {
    out.tokens.resize(shader->GetBufferSize() / 4);
    std::memcpy(out.tokens.data(), shader->GetBufferPointer(), out.tokens.size() * 4);
    shader->Release();
  }
  if (errors != nullptr) {
    out.errors = static_cast<const char*>(errors->GetBufferPointer());
    errors->Release();
  }
  return out;
}

// The tokens without their comment blocks (a comment token carries the
// number of tokens after it that belong to it in bits 30-16).
Tokens withoutComments(const Tokens& tokens) {
  Tokens out;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (i > 0 && tokens[i] != kEndToken && (tokens[i] & 0xFFFF) == kCommentOpcode) {
      i += (tokens[i] >> 16) & 0x7FFF;
      continue;
    }
    out.push_back(tokens[i]);
  }
  return out;
}

std::string hex(const Tokens& tokens) {
  std::string out;
  char word[12];
  for (std::uint32_t t : tokens) {
    std::snprintf(word, sizeof word, "%08X ", static_cast<unsigned>(t));
    out += word;
  }
  return out;
}

TEST(D3DXCompare, KestrelsTokensAreTheSystemAssemblers) {
  const kestrel_platform::D3DXAssembleShaderFunction system =
      kestrel_platform::systemD3DXAssembleShader();
  if (system == nullptr) GTEST_SKIP() << "d3dx9_43.dll is missing";
  std::unique_ptr<vireo::GPURuntimeDX9> runtime(vireo::GPURuntimeDX9::create(nullptr));
  ASSERT_NE(runtime, nullptr);
  IDirect3DDevice9* device =
      static_cast<vireo::GPUContextDX9*>(runtime->getContext())->getDevice();

  const std::set<std::string> texts = projectTexts();
  int byteEqual = 0;
  int equalButComments = 0;
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const Assembly theirs = assemble(system, text);
    const Assembly ours = assemble(&kestrel_platform::kestrelAssembleShader, text);
    ASSERT_EQ(theirs.result, D3D_OK) << theirs.errors;
    ASSERT_EQ(ours.result, D3D_OK) << ours.errors;
    if (ours.tokens == theirs.tokens) {
      ++byteEqual;
    } else {
      EXPECT_EQ(hex(ours.tokens), hex(withoutComments(theirs.tokens)))
          << "system: " << hex(theirs.tokens);
      if (ours.tokens == withoutComments(theirs.tokens)) ++equalButComments;
    }
    // The device takes Kestrel's tokens.
    const bool vertex = (ours.tokens[0] >> 16) == 0xFFFE;
    if (vertex) {
      IDirect3DVertexShader9* shader = nullptr;
      EXPECT_EQ(device->CreateVertexShader(reinterpret_cast<const DWORD*>(ours.tokens.data()),
                                           &shader),
                D3D_OK);
      if (shader != nullptr) shader->Release();
    } else {
      IDirect3DPixelShader9* shader = nullptr;
      EXPECT_EQ(device->CreatePixelShader(reinterpret_cast<const DWORD*>(ours.tokens.data()),
                                          &shader),
                D3D_OK);
      if (shader != nullptr) shader->Release();
    }
  }
  std::cout << texts.size() << " shader texts: " << byteEqual << " byte for byte, "
            << equalButComments << " equal but for comment tokens\n";
  RecordProperty("texts", static_cast<int>(texts.size()));
  RecordProperty("byte_equal", byteEqual);
  EXPECT_GT(texts.size(), 40u);
}

}  // namespace
