// Randomized mutations, from fixed seeds, of valid shader texts and of
// their encodings. Whatever the input, the assembler either succeeds (and
// its encoding decodes to a program that encodes back to the same words
// and translates into an ARB program) or fails with a "line N: ..."
// message; the decoder either rejects the words or reads exactly what
// encode would write. Every input is handed over in a heap block of
// exactly its size, so that a read past it shows under the address
// sanitizer.
#include "platform/d3d9/d3dx9.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/shadertexts.h"
#include "platform/d3d9/shader/d3d9shadercode.h"

namespace {

using kestrel_platform::shadercode::decode;
using kestrel_platform::shadercode::encode;
using kestrel_platform::shadercode::Program;
using kestrel_platform::shadercode::translateToARB;
using kestrel_platform::shadercode::validateProgram;

// The benchmark's Direct3D texts and the device's passthrough shaders.
std::vector<std::string> validTexts() {
  std::vector<std::string> texts = {
      "vs.1.1\ndcl_position v0\ndcl_texcoord0 v1\ndcl_texcoord1 v2\ndcl_texcoord2 v3\n"
      "dcl_texcoord3 v4\ndcl_texcoord4 v5\ndcl_texcoord5 v6\ndcl_texcoord6 v7\n"
      "dcl_texcoord7 v8\nmov oPos, v0\nmov oT0, v1\nmov oT1, v2\nmov oT2, v3\nmov oT3, v4\n"
      "mov oT4, v5\nmov oT5, v6\nmov oT6, v7\nmov oT7, v8\n",
      "ps_2_0\ndcl t0.xy\ndcl_2d s0\ntexld r0, t0, s0\nmov oC0, r0\n",
  };
  for (int k = 0; k < kestrel::kKernelCount; ++k) {
    for (const char* target : {"ps20", "ps2b", "ps2a", "ps30"}) {
      texts.push_back(kestrel::shaderText(static_cast<kestrel::KernelId>(k), target));
    }
  }
  return texts;
}

// Pieces of assembly that mutations put into texts.
const char* const kTokens[] = {
    "r0",   "r1.w",   "r31",     "c0",      "c255",   "v0",      "v9",     "t0",    "t8",
    "s0",   "s1",     "oC0",     "oC3",     "oDepth", "oPos",    "oT0",    ".x",    ".xyyy",
    ".yx",  ".rgba",  "_sat",    "_pp",     "_abs",   "_centroid", "-",    ",",     ", ",
    " ",    "\n",     ";",       "//",      "\t",     "1e39",    "nan",    "-0.5",  "3",
    "mov ", "texld ", "texkill ", "dcl ",   "dcl_2d ", "dcl_texcoord ", "def c1, 1, 2, 3, 4\n",
    "rcp ", "lrp ",   "cmp ",    "pow ",    "ps_2_0\n", "ps_3_0\n", "vs_1_1\n", "\r", "\0",
};

// One random change of `text`.
void mutate(std::string& text, std::mt19937& random) {
  auto below = [&random](std::size_t n) {
    return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  switch (below(7)) {
    case 0:  // a byte changed to any value
      if (!text.empty()) text[below(text.size())] = static_cast<char>(below(256));
      break;
    case 1:  // a token inserted
    {
      const char* token = kTokens[below(std::size(kTokens))];
      // "\0" inserts one NUL byte.
      const std::size_t length = std::max<std::size_t>(1, std::strlen(token));
      text.insert(below(text.size() + 1), std::string(token, length));
      break;
    }
    case 2:  // a run of bytes deleted
      if (!text.empty()) {
        const std::size_t at = below(text.size());
        text.erase(at, 1 + below(8));
      }
      break;
    case 3: {  // two lines swapped
      std::vector<std::string> lines;
      std::size_t start = 0;
      for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end + 1 - start));
      }
      lines.push_back(text.substr(start));
      std::swap(lines[below(lines.size())], lines[below(lines.size())]);
      text.clear();
      for (const std::string& line : lines) text += line;
      break;
    }
    case 4: {  // a token (a run without spaces or commas) duplicated
      if (text.empty()) break;
      std::size_t begin = below(text.size());
      const auto separator = [](char c) { return c == ' ' || c == ',' || c == '\n'; };
      while (begin > 0 && !separator(text[begin - 1])) --begin;
      std::size_t end = begin;
      while (end < text.size() && !separator(text[end])) ++end;
      text.insert(end, (below(2) ? ", " : " ") + text.substr(begin, end - begin));
      break;
    }
    case 5: {  // a number changed
      std::vector<std::size_t> digits;
      for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] >= '0' && text[i] <= '9') digits.push_back(i);
      }
      if (digits.empty()) break;
      const std::size_t at = digits[below(digits.size())];
      std::size_t end = at;
      while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
      const std::size_t values[] = {0,  1,  2,  7,  8,  9,  10,  11,  12,
                                    15, 16, 31, 32, 95, 96, 223, 224, 65536};
      text.replace(at, end - at, std::to_string(values[below(std::size(values))]));
      break;
    }
    default: {  // a bit flipped
      if (!text.empty()) text[below(text.size())] ^= static_cast<char>(1 << below(8));
      break;
    }
  }
}

// The mutations per test: KESTREL_FUZZ_COUNT when set (a positive integer,
// e.g. 1000000 for a long run), else 6000. A value that is not one fails
// the test that asks, rather than running some other count.
int mutationCount() {
  constexpr int kDefault = 6000;
  const char* text = std::getenv("KESTREL_FUZZ_COUNT");
  if (text == nullptr) return kDefault;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno == ERANGE || value < 1 || value > INT_MAX) {
    ADD_FAILURE() << "KESTREL_FUZZ_COUNT must be a positive integer, not \"" << text << '"';
    return 0;
  }
  return static_cast<int>(value);
}

struct Outcome {
  bool assembled = false;
  std::vector<std::uint32_t> words;
};

// Assembles `text` from a heap block of exactly its bytes and checks the
// contract of either outcome.
Outcome assembleChecked(const std::string& text) {
  const std::unique_ptr<char[]> bytes(new char[std::max<std::size_t>(1, text.size())]);
  std::memcpy(bytes.get(), text.data(), text.size());
  ID3DXBuffer* shader = nullptr;
  ID3DXBuffer* errors = nullptr;
  const HRESULT result = D3DXAssembleShader(bytes.get(), static_cast<UINT>(text.size()), nullptr,
                                            nullptr, 0, &shader, &errors);
  Outcome outcome;
  if (result == D3D_OK) {
    EXPECT_NE(shader, nullptr);
    EXPECT_EQ(errors, nullptr);
    if (shader == nullptr) return outcome;
    EXPECT_EQ(shader->GetBufferSize() % 4, 0u);
    outcome.words.resize(shader->GetBufferSize() / 4);
    std::memcpy(outcome.words.data(), shader->GetBufferPointer(), shader->GetBufferSize());
    shader->Release();
    outcome.assembled = true;
    return outcome;
  }
  EXPECT_EQ(result, D3DERR_INVALIDCALL);
  EXPECT_EQ(shader, nullptr);
  EXPECT_NE(errors, nullptr);
  if (errors == nullptr) return outcome;
  const char* message = static_cast<const char*>(errors->GetBufferPointer());
  const DWORD size = errors->GetBufferSize();
  EXPECT_GT(size, 0u);
  EXPECT_EQ(std::strlen(message) + 1, size);
  EXPECT_EQ(std::string(message).rfind("line ", 0), 0u) << message;
  errors->Release();
  return outcome;
}

// Decodes a heap copy of exactly `available` words of `words`; on success
// the program re-encodes to the words read and translates.
bool decodeChecked(const std::vector<std::uint32_t>& words, std::size_t available) {
  const std::unique_ptr<std::uint32_t[]> block(
      new std::uint32_t[std::max<std::size_t>(1, available)]);
  std::copy(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(available), block.get());
  Program program;
  std::string error;
  if (!decode(block.get(), available, &program, &error)) {
    EXPECT_FALSE(error.empty());
    return false;
  }
  const std::vector<std::uint32_t> again = encode(program);
  EXPECT_LE(again.size(), available);
  if (again.size() <= available) {
    EXPECT_TRUE(std::equal(again.begin(), again.end(), words.begin()));
  }
  EXPECT_EQ(validateProgram(program), "");
  EXPECT_FALSE(translateToARB(program).empty());
  return true;
}

TEST(D3DXAssembleShaderFuzzTest, MutatedTextsAssembleOrFailWithALineMessage) {
  const std::vector<std::string> texts = validTexts();
  const int mutations = mutationCount();
  if (mutations == 0) return;
  int assembled = 0;
  for (unsigned seed = 1; seed <= 3; ++seed) {
    std::mt19937 random(seed);
    // The three seeds share the count; the first takes what does not divide.
    const int share = mutations / 3 + (seed == 1 ? mutations % 3 : 0);
    for (int i = 0; i < share; ++i) {
      std::string text = texts[random() % texts.size()];
      const int changes = 1 + static_cast<int>(random() % 3);
      for (int c = 0; c < changes; ++c) mutate(text, random);
      SCOPED_TRACE(testing::Message() << "seed " << seed << " mutation " << i << ":\n" << text);
      const Outcome outcome = assembleChecked(text);
      if (!outcome.assembled) continue;
      ++assembled;
      EXPECT_TRUE(decodeChecked(outcome.words, outcome.words.size()));
      if (HasFailure()) return;
    }
  }
  // Both outcomes are exercised: many mutations keep a valid program.
  RecordProperty("assembled", assembled);
  EXPECT_GT(assembled, mutations / 20);
  EXPECT_LT(assembled, mutations - mutations / 20);
}

TEST(D3DXAssembleShaderFuzzTest, MutatedEncodingsDecodeExactlyOrNotAtAll) {
  std::vector<std::vector<std::uint32_t>> encodings;
  for (const std::string& text : validTexts()) encodings.push_back(assembleChecked(text).words);
  std::mt19937 random(7);
  const int mutations = mutationCount();
  if (mutations == 0) return;
  int decoded = 0;
  for (int i = 0; i < mutations; ++i) {
    std::vector<std::uint32_t> words = encodings[random() % encodings.size()];
    std::size_t available = words.size();
    const std::size_t at = random() % words.size();
    const auto position = words.begin() + static_cast<std::ptrdiff_t>(at);
    switch (random() % 6) {
      case 0: words[at] = static_cast<std::uint32_t>(random()); break;  // any value
      case 1: words[at] ^= 1u << (random() % 32); break;                 // a bit flipped
      case 2: words[at] = static_cast<std::uint32_t>(random() % 16); break;  // a small value
      case 3:  // a word removed
        words.erase(position);
        available = words.size();
        break;
      case 4:  // a word inserted, the total perhaps counting it
        words.insert(position, static_cast<std::uint32_t>(random() % 8));
        words[2] += random() % 2;
        available = words.size();
        break;
      default: available = random() % (words.size() + 1); break;  // cut short
    }
    SCOPED_TRACE(testing::Message() << "mutation " << i);
    decoded += decodeChecked(words, available);
    if (HasFailure()) return;
  }
  RecordProperty("decoded", decoded);
  EXPECT_GT(decoded, 0);
}

}  // namespace
