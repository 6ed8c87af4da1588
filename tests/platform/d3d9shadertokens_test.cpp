// Kestrel's assembler writing real Direct3D 9 shader tokens, against
// tokens worked out by hand from the shader code format (version,
// instruction, parameter and declaration tokens).
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/d3d9/shader/d3d9shadercode.h"

namespace {

using kestrel_platform::shadercode::assembleProgram;
using kestrel_platform::shadercode::encodeTokens;
using kestrel_platform::shadercode::Program;

std::vector<std::uint32_t> tokens(const std::string& text) {
  Program program;
  const std::string error = assembleProgram(text.data(), text.size(), &program);
  EXPECT_EQ(error, "") << text;
  return encodeTokens(program);
}

TEST(ShaderTokensTest, PixelShaderOfShaderModelTwo) {
  const std::vector<std::uint32_t> expected = {
      0xFFFF0200,                                      // ps_2_0
      0x0200001F, 0x80000000, 0xB0030000,              // dcl t0.xy
      0x0200001F, 0x90000000, 0xA00F0800,              // dcl_2d s0
      0x03000042, 0x800F0000, 0xB0E40000, 0xA0E40800,  // texld r0, t0, s0
      0x02000001, 0x800F0800, 0x80E40000,              // mov oC0, r0
      0x0000FFFF};
  EXPECT_EQ(tokens("ps_2_0\ndcl t0.xy\ndcl_2d s0\ntexld r0, t0, s0\nmov oC0, r0\n"), expected);
}

TEST(ShaderTokensTest, VertexShaderOfShaderModelOneHasNoLengths) {
  const std::vector<std::uint32_t> expected = {
      0xFFFE0101,                          // vs_1_1
      0x0000001F, 0x80000000, 0x900F0000,  // dcl_position v0
      0x0000001F, 0x80020005, 0x900F0003,  // dcl_texcoord2 v3
      0x00000001, 0xC00F0000, 0x90E40000,  // mov oPos, v0
      0x00000001, 0xE0030002, 0x90E40003,  // mov oT2.xy, v3
      0x0000FFFF};
  EXPECT_EQ(tokens("vs.1.1\ndcl_position v0\ndcl_texcoord2 v3\nmov oPos, v0\nmov oT2.xy, v3\n"),
            expected);
}

TEST(ShaderTokensTest, ModifiersDefinitionsAndShaderModelThree) {
  const std::vector<std::uint32_t> expected = {
      0xFFFF0300,                          // ps_3_0
      0x0200001F, 0x80020005, 0x90630003,  // dcl_texcoord2_centroid_pp v3.xy
      // As D3DX writes shader model 3: inputs, definitions, samplers.
      0x05000051, 0xA00F0001, 0xBFC00000, 0, 0x40000000, 0x3F800000,  // def c1, -1.5, 0, 2, 1
      0x0200001F, 0x98000000, 0xA00F0802,  // dcl_cube s2
      0x02000001, 0x80350000, 0xACC90001,  // mov_sat_pp r0.xz, -c1_abs.yzxw
      0x03000042, 0x800F0001, 0x90010003, 0xA0E40802,  // texld r1, v3.yx, s2
      0x02000001, 0x800F0800, 0x80E40001,              // mov oC0, r1
      0x0000FFFF};
  EXPECT_EQ(tokens("ps_3_0\ndef c1, -1.5, 0, 2, 1\ndcl_texcoord2_centroid_pp v3.xy\n"
                   "dcl_cube s2\nmov_sat_pp r0.xz, -c1_abs.yzxw\ntexld r1, v3.yx, s2\n"
                   "mov oC0, r1\n"),
            expected);
}

TEST(ShaderTokensTest, ShaderModelTwoPutsDefinitionsAfterTheSamplers) {
  const std::vector<std::uint32_t> expected = {
      0xFFFF0201,                                                     // ps_2_x
      0x0200001F, 0x80000000, 0xB0030000,                             // dcl t0.xy
      0x0200001F, 0x90000000, 0xA00F0800,                             // dcl_2d s0
      0x05000051, 0xA00F0002, 0x3F800000, 0, 0, 0,                    // def c2, 1, 0, 0, 0
      0x03000042, 0x800F0000, 0xB0E40000, 0xA0E40800,                 // texld r0, t0, s0
      0x03000005, 0x800F0000, 0x80000000, 0xA0540002,                 // mul r0, r0.x, c2.xyyy
      0x02000001, 0x800F0800, 0x80E40000,                             // mov oC0, r0
      0x0000FFFF};
  EXPECT_EQ(tokens("ps_2_x\ndef c2, 1, 0, 0, 0\ndcl t0.xy\ndcl_2d s0\ntexld r0, t0, s0\n"
                   "mul r0, r0.x, c2.xyyy\nmov oC0, r0\n"),
            expected);
}

TEST(ShaderTokensTest, TexkillNamesItsRegisterAsADestination) {
  const std::vector<std::uint32_t> expected = {
      0xFFFF0200,                          // ps_2_0
      0x0200001F, 0x80000000, 0xB00F0000,  // dcl t0
      0x02000001, 0x800F0000, 0xB0E40000,  // mov r0, t0
      0x01000041, 0x800F0000,              // texkill r0
      0x02000001, 0x800F0800, 0x80E40000,  // mov oC0, r0
      0x0000FFFF};
  EXPECT_EQ(tokens("ps_2_0\ndcl t0\nmov r0, t0\ntexkill r0\nmov oC0, r0\n"), expected);
}

}  // namespace
