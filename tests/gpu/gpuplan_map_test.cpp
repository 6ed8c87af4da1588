// The map planner against hand-worked cases and a plain host model of its
// decisions: which technique runs, over which domain of the output's
// texture, with which translation entries, and which inputs are read from a
// copy resampled at the output's size. A plan is compared as one line of
// text, so a wrong decision is one failing row naming the shapes.
#include <algorithm>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/gpu/gpubase.h"
#include "runtime/gpu/gpuplan_map.h"
#include "tests/gpu/planstreams.h"

namespace {

using testing_support::describe;
using testing_support::streamOf;
using vireo::float4;
using vireo::MapPlan;
using vireo::MapRequest;
using vireo::MapTechnique;
using vireo::PlanDomain;
using vireo::PlanStream;

constexpr char kRanksDiffer[] = "input and output stream ranks do not match";
constexpr char kNoTechnique[] = "No appropriate map technique found";

using View = testing_support::StreamView;

// Techniques as letters, in order: 'p' plain, 't' translating, 'F' both
// flags, 'f' the full flag alone.
std::vector<MapTechnique> techniquesOf(const std::string& letters) {
  std::vector<MapTechnique> t;
  for (char c : letters) t.push_back(MapTechnique{c == 't' || c == 'F', c == 'F' || c == 'f'});
  return t;
}

struct MapCase {
  View output;
  std::vector<View> inputs, gathers;
  std::string techniques;
  unsigned limit = 2048;
};

MapRequest requestOf(const MapCase& c) {
  MapRequest r;
  r.output = streamOf(c.output, c.limit);
  for (const View& v : c.inputs) r.inputs.push_back(streamOf(v, c.limit));
  for (const View& v : c.gathers) r.gathers.push_back(streamOf(v, c.limit));
  r.techniques = techniquesOf(c.techniques);
  return r;
}

std::string text(const MapCase& c) {
  std::ostringstream out;
  out << "output " << describe(c.output);
  for (const View& v : c.inputs) out << ", input " << describe(v);
  for (const View& v : c.gathers) out << ", gather " << describe(v);
  out << ", techniques \"" << c.techniques << "\", limit " << c.limit;
  return out.str();
}

std::string text(const PlanDomain& d) {
  std::ostringstream out;
  out << "rank " << d.rank << " [";
  for (unsigned i = 0; i < d.rank; ++i) out << (i ? ", " : "") << d.domainMin[i];
  out << "]-[";
  for (unsigned i = 0; i < d.rank; ++i) out << (i ? ", " : "") << d.domainMax[i];
  out << "]";
  return out.str();
}

// The plan's decisions in one line; the translation constants apart.
std::string text(const MapPlan& p, const MapRequest& r) {
  if (p.refusal != nullptr) return std::string("refused: ") + p.refusal;
  if (p.drawsNothing) return "draws nothing";
  std::ostringstream out;
  out << "technique " << p.technique
      << (p.translate ? (p.full ? " full" : " translated") : " plain")
      << (p.outputIsSubdomain ? ", subdomain" : "") << ", region " << text(p.region) << " drawn "
      << p.drawnWidth << "x" << p.drawnHeight << ", output " << p.outputDomainExtent[0] << " x "
      << p.outputDomainExtent[1] << " x " << p.outputDomainExtent[2] << " x "
      << p.outputDomainExtent[3];
  if (p.translate) {
    const vireo::MapTranslation& t = p.translation;
    out << ", coordinates " << text(t.coordinates) << ", positions (" << t.start.x << ", "
        << t.start.y << ")-(" << t.end.x << ", " << t.end.y << ")";
  }
  for (const vireo::MapResample& copy : p.resampled) {
    out << ", input " << copy.input << " from a copy of [";
    for (unsigned d = 0; d < r.inputs.at(copy.input).rank; ++d)
      out << (d ? " x " : "") << copy.extents[d];
    out << "]";
  }
  return out.str();
}

std::string constantsText(const MapPlan& p) {
  std::ostringstream out;
  for (const float4& c : p.translation.constants)
    out << "(" << c.x << ", " << c.y << ", " << c.z << ", " << c.w << ")";
  return out.str();
}

// ---------------------------------------------------------------------------
// Hand-worked cases

struct TableCase {
  const char* name;
  MapCase map;
  const char* plan;
};

const View kFlat{{4, 8}, {}, {}};
const View kCube{{2, 3, 4}, {}, {}};  // translated: 24 elements in a 4 x 8 texture
const View kCubeHalf{{2, 3, 4}, {0, 0, 0}, {1, 3, 4}};

const TableCase kCases[] = {
    {"the benchmark's 512 x 512 copy",
     {{{512, 512}, {}, {}}, {{{512, 512}, {}, {}}}, {}, "p"},
     "technique 0 plain, region rank 2 [0, 0]-[512, 512] drawn 512x512, output 512 x 512 x 1 x 1"},
    {"the benchmark's 1024 x 1024 copy",
     {{{1024, 1024}, {}, {}}, {{{1024, 1024}, {}, {}}}, {}, "p"},
     "technique 0 plain, region rank 2 [0, 0]-[1024, 1024] drawn 1024x1024, "
     "output 1024 x 1024 x 1 x 1"},
    {"output rows 1 to 3 of 4 x 8: a mismatch alone stays plain",
     {{{4, 8}, {1, 0}, {3, 8}}, {kFlat}, {}, "Fp"},
     "technique 1 plain, subdomain, region rank 2 [1, 0]-[3, 8] drawn 8x2, output 8 x 2 x 1 x 1"},
    {"1-D output view",
     {{{10}, {2}, {7}}, {{{5}, {}, {}}}, {}, "p"},
     "technique 0 plain, subdomain, region rank 1 [2]-[7] drawn 5x1, output 5 x 1 x 1 x 1"},
    {"4 x 8 read over 8 x 16 picks its elements exactly",
     {{{8, 16}, {}, {}}, {kFlat}, {}, "p"},
     "technique 0 plain, region rank 2 [0, 0]-[8, 16] drawn 16x8, output 16 x 8 x 1 x 1"},
    {"2048 read over 1999 does not: a copy of 1999",
     {{{1999}, {}, {}}, {{{2048}, {}, {}}}, {}, "p"},
     "technique 0 plain, region rank 1 [0]-[1999] drawn 1999x1, output 1999 x 1 x 1 x 1, "
     "input 0 from a copy of [1999]"},
    {"only the input of another size is copied",
     {{{6, 1999}, {}, {}}, {{{6, 1999}, {}, {}}, {{6, 2048}, {}, {}}}, {}, "p"},
     "technique 0 plain, region rank 2 [0, 0]-[6, 1999] drawn 1999x6, output 1999 x 6 x 1 x 1, "
     "input 1 from a copy of [6 x 1999]"},
    {"rank 3, same domains",
     {kCube, {kCube}, {}, "pt"},
     "technique 1 translated, region rank 2 [0, 0]-[8, 4] drawn 4x8, output 4 x 3 x 2 x 1, "
     "coordinates rank 2 [0, 0]-[8, 4], positions (0.5, 0.5)-(4.5, 8.5)"},
    {"rank 3, an input over other domains",
     {kCube, {kCubeHalf}, {}, "ptF"},
     "technique 2 full, region rank 2 [0, 0]-[8, 4] drawn 4x8, output 4 x 3 x 2 x 1, "
     "coordinates rank 2 [0, 0]-[8, 4], positions (0.5, 0.5)-(4.5, 8.5)"},
    {"the full flag alone makes a technique translating",
     {kCube, {kCubeHalf}, {}, "pf"},
     "technique 1 full, region rank 2 [0, 0]-[8, 4] drawn 4x8, output 4 x 3 x 2 x 1, "
     "coordinates rank 2 [0, 0]-[8, 4], positions (0.5, 0.5)-(4.5, 8.5)"},
    {"rank 4 view: 48 elements in an 8 x 8 texture",
     {{{2, 2, 3, 4}, {0, 1, 0, 1}, {2, 2, 3, 3}}, {}, {}, "t"},
     "technique 0 translated, subdomain, region rank 2 [0, 0]-[8, 8] drawn 8x8, "
     "output 2 x 3 x 1 x 2, coordinates rank 2 [0, 0]-[8, 8], positions (0.5, 0.5)-(8.5, 8.5)"},
    {"1-D too long for a row of 16",
     {{{40}, {}, {}}, {{{40}, {}, {}}}, {}, "pt", 16},
     "technique 1 translated, region rank 2 [0, 0]-[8, 8] drawn 8x8, output 40 x 1 x 1 x 1, "
     "coordinates rank 2 [0, 0]-[8, 8], positions (0.5, 0.5)-(8.5, 8.5)"},
    {"a translated gather over a direct output view",
     {{{4, 8}, {1, 0}, {3, 8}}, {}, {kCube}, "pt"},
     "technique 1 translated, subdomain, region rank 2 [1, 0]-[3, 8] drawn 8x2, "
     "output 8 x 2 x 1 x 1, coordinates rank 2 [1, 0]-[3, 8], positions (0.5, 1.5)-(8.5, 3.5)"},
    {"a translated gather and an input over other domains",
     {kFlat, {{{4, 8}, {1, 0}, {3, 8}}}, {kCube}, "ptF"},
     "technique 2 full, region rank 2 [0, 0]-[4, 8] drawn 8x4, output 8 x 4 x 1 x 1, "
     "coordinates rank 2 [0, 0]-[4, 8], positions (0.5, 0.5)-(8.5, 4.5)"},
    {"an empty output draws nothing and refuses nothing",
     {{{4, 8}, {1, 0}, {1, 8}}, {{{8}, {}, {}}}, {}, ""},
     "draws nothing"},
    {"a rank 1 input into a rank 2 output",
     {kFlat, {{{8}, {}, {}}}, {}, "p"},
     "refused: input and output stream ranks do not match"},
    {"the rank refusal comes before the technique's",
     {kCube, {kFlat}, {}, ""},
     "refused: input and output stream ranks do not match"},
    {"rank 3 with a plain technique only",
     {kCube, {kCube}, {}, "p"},
     "refused: No appropriate map technique found"},
    {"translation without a mismatch and full techniques only",
     {kCube, {kCube}, {}, "Ff"},
     "refused: No appropriate map technique found"},
    {"a mismatch under translation without a full technique",
     {kCube, {kCubeHalf}, {}, "pt"},
     "refused: No appropriate map technique found"},
    {"no technique at all",
     {kFlat, {kFlat}, {}, ""},
     "refused: No appropriate map technique found"},
};

TEST(PlanMap, TableCases) {
  for (const TableCase& c : kCases) {
    const MapRequest r = requestOf(c.map);
    EXPECT_EQ(text(vireo::planMap(r), r), c.plan) << c.name;
  }
}

// The eight translation constants of ranks 3 and 4, worked by hand: E the
// output stream's extents and dmin, dmax its view, fastest first.
TEST(PlanMap, TranslationConstants) {
  struct Case {
    const char* name;
    View output;
    float4 constants[8];
  } const cases[] = {
      // E (5, 3, 2) in a 4 x 8 texture; view x 1..4, y 0..2, z 1..2.
      {"rank 3",
       {{2, 3, 5}, {1, 0, 1}, {2, 2, 4}},
       {float4(1, 4, 0, 0), float4(5, 15, 30, 0), float4(1.0f / 5, 1.0f / 15, 1.0f / 30, 0),
        float4(1, 1.0f / 5, 1.0f / 15, 0), float4(1, 0, 1, 0), float4(2.5f, 1.5f, 0.5f, 0.5f),
        float4(1.0f / 5, 1.0f / 3, 1.0f / 2, 0), float4(1, 1, 1, 1)}},
      // E (4, 3, 2, 2) in an 8 x 8 texture; view x 1..3, y 0..3, z 1..2,
      // w 0..2.
      {"rank 4",
       {{2, 2, 3, 4}, {0, 1, 0, 1}, {2, 2, 3, 3}},
       {float4(1, 8, 0, 0), float4(4, 12, 24, 48),
        float4(1.0f / 4, 1.0f / 12, 1.0f / 24, 1.0f / 48),
        float4(1, 1.0f / 4, 1.0f / 12, 1.0f / 24), float4(1, 0, 1, 0),
        float4(1.5f, 2.5f, 0.5f, 1.5f), float4(1.0f / 4, 1.0f / 3, 1.0f / 2, 1.0f / 2),
        float4(1, 1, 1, 1)}},
  };
  for (const Case& c : cases) {
    const MapRequest r = requestOf({c.output, {}, {}, "t"});
    const MapPlan plan = vireo::planMap(r);
    ASSERT_EQ(plan.refusal, nullptr) << c.name;
    MapPlan expected;
    for (unsigned i = 0; i < 8; ++i) expected.translation.constants[i] = c.constants[i];
    EXPECT_EQ(constantsText(plan), constantsText(expected)) << c.name;
    // Text rounds: the bits must match too.
    for (unsigned i = 0; i < 8; ++i) {
      const float4 &a = plan.translation.constants[i], &b = c.constants[i];
      EXPECT_TRUE(a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w)
          << c.name << " constant " << i;
    }
  }
}

// An argument's size ratio and reciprocal upscale against the output view.
TEST(PlanMap, SizeRatios) {
  const unsigned outputExtent[4] = {8, 4, 1, 1};  // 8 wide, 4 high
  struct Case {
    unsigned rank;
    int lo[2], hi[2];
    float4 ratio, upscale;
  } const cases[] = {
      {2, {0, 0}, {4, 8}, float4(1, 1, 0, 0), float4(1, 1, 0, 0)},
      {2, {2, 1}, {10, 3}, float4(1, 2, 0, 0), float4(0.25f, 1, 0, 0)},  // 2 wide, 8 high
      {2, {0, 0}, {12, 24}, float4(3, 3, 0, 0), float4(1, 1, 0, 0)},
      {2, {0, 0}, {3, 5}, float4(1, 1, 0, 0), float4(1, 1, 0, 0)},      // 8 / 5 and 4 / 3: 1
      {1, {0, 0}, {2, 0}, float4(1, 0, 0, 0), float4(0.25f, 0, 0, 0)},  // 2 over 8
      {2, {1, 1}, {1, 1}, float4(1, 1, 0, 0), float4(1, 1, 0, 0)},      // empty: harmless 1
  };
  for (const Case& c : cases) {
    MapPlan got, want;
    got.translation.constants[0] = vireo::sizeRatio(c.rank, c.lo, c.hi, outputExtent);
    got.translation.constants[1] = vireo::reciprocalUpscale(c.rank, c.lo, c.hi, outputExtent);
    want.translation.constants[0] = c.ratio;
    want.translation.constants[1] = c.upscale;
    EXPECT_EQ(constantsText(got), constantsText(want))
        << "rank " << c.rank << " [" << c.lo[0] << ", " << c.lo[1] << "]-[" << c.hi[0] << ", "
        << c.hi[1] << "]";
  }
}

// ---------------------------------------------------------------------------
// Seeded random shapes against a plain model

// The model's rectangle of a view drawn directly: x over the fastest
// dimension, y over the one before it (row 0 for rank 1).
struct Rect {
  long long x0, y0, x1, y1;
};

Rect directRect(const PlanStream& s) {
  if (s.rank == 1) return {s.domainMin[0], 0, s.domainMax[0], 1};
  return {s.domainMin[1], s.domainMin[0], s.domainMax[1], s.domainMax[0]};
}

// The translation constants from whole products, as the address arithmetic
// of a translating program defines them.
void modelConstants(const PlanStream& out, MapPlan* m) {
  float4* c = m->translation.constants;
  float v[8][4] = {{1, static_cast<float>(out.textureWidth), 0, 0},
                   {},
                   {},
                   {},
                   {},
                   {0.5f, 0.5f, 0.5f, 0.5f},
                   {},
                   {1, 1, 1, 1}};
  std::uint64_t product = 1;
  for (unsigned i = 0; i < out.rank; ++i) {
    const unsigned d = out.rank - 1 - i;
    v[3][i] = 1.0f / static_cast<float>(product);
    product *= out.extents[d];
    v[1][i] = static_cast<float>(product);
    v[2][i] = 1.0f / static_cast<float>(product);
    v[4][i] = static_cast<float>(out.domainMin[d]);
    v[5][i] = static_cast<float>(out.domainMax[d] - out.domainMin[d]) - 0.5f;
    v[6][i] = 1.0f / static_cast<float>(out.extents[d]);
  }
  for (unsigned k = 0; k < 8; ++k) c[k] = float4(v[k][0], v[k][1], v[k][2], v[k][3]);
}

// A directly stored input is copied unless interpolated coordinates pick
// its elements on every axis; whether they can is the precision rule of
// texelReadsResolve (span and count of the axis, the input's texture
// extent along it, the far edge of the rectangle drawn along it).
void modelResamples(const MapRequest& r, const Rect& drawn, MapPlan* m) {
  for (unsigned i = 0; i < r.inputs.size(); ++i) {
    const PlanStream& in = r.inputs[i];
    bool resolves = true;
    for (unsigned d = 0; d < in.rank; ++d) {
      const bool x = d + 1 == in.rank;
      const long long span = in.domainMax[d] - in.domainMin[d];
      const long long count = r.output.domainMax[d] - r.output.domainMin[d];
      resolves =
          resolves && vireo::texelReadsResolve(span, static_cast<unsigned>(count),
                                               x ? in.textureWidth : in.textureHeight,
                                               static_cast<unsigned>(x ? drawn.x1 : drawn.y1));
    }
    if (resolves) continue;
    vireo::MapResample copy{i, {1, 1, 1, 1}};
    for (unsigned d = 0; d < in.rank; ++d)
      copy.extents[d] = static_cast<unsigned>(r.output.domainMax[d] - r.output.domainMin[d]);
    m->resampled.push_back(copy);
  }
}

MapPlan model(const MapRequest& r) {
  MapPlan m;
  const PlanStream& out = r.output;
  for (unsigned d = 0; d < out.rank; ++d) m.drawsNothing |= out.domainMin[d] == out.domainMax[d];
  if (m.drawsNothing) return m;
  bool mismatch = false;
  m.translate = out.addressTranslated;
  for (const PlanStream& in : r.inputs) {
    if (in.rank != out.rank) {
      m.refusal = kRanksDiffer;
      return m;
    }
    m.translate |= in.addressTranslated;
    for (unsigned d = 0; d < out.rank; ++d)
      mismatch |= in.domainMin[d] != out.domainMin[d] || in.domainMax[d] != out.domainMax[d];
  }
  for (const PlanStream& g : r.gathers) m.translate |= g.addressTranslated;
  m.full = m.translate && mismatch;
  m.refusal = kNoTechnique;
  for (unsigned t = 0; t < r.techniques.size() && m.refusal != nullptr; ++t) {
    const MapTechnique& k = r.techniques[t];
    if ((k.addressTranslation || k.fullAddressTranslation) == m.translate &&
        k.fullAddressTranslation == m.full) {
      m.technique = t;
      m.refusal = nullptr;
    }
  }
  if (m.refusal != nullptr) return m;

  const Rect drawn =
      out.addressTranslated ? Rect{0, 0, out.textureWidth, out.textureHeight} : directRect(out);
  m.region.rank = out.addressTranslated ? 2 : out.rank;
  for (unsigned d = 0; d < m.region.rank; ++d) {
    const bool x = d + 1 == m.region.rank;
    m.region.domainMin[d] = static_cast<int>(x ? drawn.x0 : drawn.y0);
    m.region.domainMax[d] = static_cast<int>(x ? drawn.x1 : drawn.y1);
  }
  m.drawnWidth = static_cast<unsigned>(drawn.x1 - drawn.x0);
  m.drawnHeight = static_cast<unsigned>(drawn.y1 - drawn.y0);
  for (unsigned i = 0; i < out.rank; ++i) {
    const unsigned d = out.rank - 1 - i;
    m.outputDomainExtent[i] = static_cast<unsigned>(out.domainMax[d] - out.domainMin[d]);
    m.outputIsSubdomain |= m.outputDomainExtent[i] != out.extents[d];
  }
  if (!m.translate) {
    modelResamples(r, drawn, &m);
    return m;
  }
  m.translation.coordinates.rank = 2;
  m.translation.coordinates.domainMin[0] = static_cast<int>(drawn.y0);
  m.translation.coordinates.domainMin[1] = static_cast<int>(drawn.x0);
  m.translation.coordinates.domainMax[0] = static_cast<int>(drawn.y1);
  m.translation.coordinates.domainMax[1] = static_cast<int>(drawn.x1);
  m.translation.start = vireo::float2(drawn.x0 + 0.5f, drawn.y0 + 0.5f);
  m.translation.end = vireo::float2(drawn.x1 + 0.5f, drawn.y1 + 0.5f);
  modelConstants(out, &m);
  return m;
}

// Random views: ranks 1 to 4, extents from small to sizes of no common
// factor (2048 and 1999, which interpolation cannot pick exactly), limits
// down to 8 (1-D and 2-D streams then translated too), whole streams,
// views, empty views; inputs mostly of the output's rank, some over the
// output's own domain, some whole streams of other sizes; gathers of any
// rank; up to four techniques. One case in six is a plain map of 1-D or
// 2-D streams of other sizes, where copies are made.
class RandomMaps {
 public:
  explicit RandomMaps(std::uint32_t seed) : rng_(seed) {}

  MapCase next() {
    if (pick(6) == 0) return otherSizes();
    MapCase c;
    const unsigned kLimits[] = {8, 64, 2048, 2048};
    c.limit = kLimits[pick(4)];
    const unsigned rank = 1 + pick(4);
    c.output = rank <= 2 && pick(3) == 0 ? otherSize(rank) : view(rank);
    const unsigned inputs = pick(4);
    for (unsigned i = 0; i < inputs; ++i) {
      const unsigned kind = pick(8);
      if (kind == 0) {
        c.inputs.push_back(view(1 + pick(4)));
      } else if (kind <= 2) {
        c.inputs.push_back(overDomainOf(c.output, c.limit));
      } else if (kind <= 4 && rank <= 2) {
        c.inputs.push_back(otherSize(rank));
      } else {
        c.inputs.push_back(view(rank));
      }
    }
    const unsigned gathers = pick(3) == 0 ? 1 + pick(2) : 0;
    for (unsigned i = 0; i < gathers; ++i) c.gathers.push_back(view(1 + pick(4)));
    if (pick(2) == 0) {
      c.techniques = "ptF";
    } else {
      const unsigned techniques = pick(5);
      for (unsigned i = 0; i < techniques; ++i) c.techniques += "ptFf"[pick(4)];
    }
    return c;
  }

 private:
  unsigned pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng_); }

  // A plain map of streams of other sizes, where inputs may need copies.
  MapCase otherSizes() {
    MapCase c;
    const unsigned rank = 1 + pick(2);
    c.output = otherSize(rank);
    const unsigned inputs = 1 + pick(3);
    for (unsigned i = 0; i < inputs; ++i) c.inputs.push_back(otherSize(rank));
    c.techniques = "pt";
    return c;
  }

  // A whole stream of large or odd extents, to be read over the output.
  View otherSize(unsigned rank) {
    const unsigned kExtents[] = {6, 7, 1000, 1024, 1999, 2048};
    View v;
    for (unsigned i = 0; i < rank; ++i) v.extents.push_back(kExtents[pick(6)]);
    return v;
  }

  // A view over the output's own domain, of a stream of other extents.
  View overDomainOf(const View& output, unsigned limit) {
    const PlanStream o = streamOf(output, limit);
    View v;
    for (unsigned d = 0; d < o.rank; ++d) {
      v.lo.push_back(o.domainMin[d]);
      v.hi.push_back(o.domainMax[d]);
      v.extents.push_back(static_cast<unsigned>(std::max(o.domainMax[d], 1)) + pick(3));
    }
    return v;
  }

  View view(unsigned rank) {
    const unsigned kExtents[] = {1, 2, 3, 4, 5, 7, 8, 12, 16, 17, 31, 64, 97, 1999, 2048};
    View v;
    for (unsigned i = 0; i < rank; ++i) {
      // Large extents in ranks 1 and 2 only: a rank-4 stream of them would
      // fit no texture.
      v.extents.push_back(kExtents[pick(rank <= 2 ? 15 : 13)]);
    }
    if (pick(3) == 0) return v;  // the whole stream
    for (unsigned i = 0; i < rank; ++i) {
      const unsigned lo = pick(v.extents[i]);
      const unsigned hi = pick(12) == 0 ? lo : lo + 1 + pick(v.extents[i] - lo);
      v.lo.push_back(static_cast<int>(lo));
      v.hi.push_back(static_cast<int>(hi));
    }
    return v;
  }

  std::mt19937 rng_;
};

TEST(PlanMap, RandomShapesAgainstTheModel) {
  const std::uint32_t seed = 2202;
  RandomMaps maps(seed);
  int planned = 0;
  for (int n = 0; n < 3000; ++n) {
    const MapCase c = maps.next();
    const MapRequest r = requestOf(c);
    // Streams no texture of the limit holds cannot be made.
    bool made = r.output.textureWidth != 0;
    for (const PlanStream& s : r.inputs) made = made && s.textureWidth != 0;
    for (const PlanStream& s : r.gathers) made = made && s.textureWidth != 0;
    if (!made) continue;
    ++planned;
    const MapPlan plan = vireo::planMap(r);
    const MapPlan expected = model(r);
    const std::string row =
        "seed " + std::to_string(seed) + " case " + std::to_string(n) + ": " + text(c);
    EXPECT_EQ(text(plan, r), text(expected, r)) << row;
    if (plan.refusal == nullptr && !plan.drawsNothing && plan.translate) {
      EXPECT_EQ(constantsText(plan), constantsText(expected)) << row;
    }
  }
  EXPECT_GT(planned, 1500) << "seed " << seed << ": most shapes drawn could not be made";
}

}  // namespace
