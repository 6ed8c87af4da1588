// The stream texture layout shared by the GPU back ends: transfer
// rectangles from tables of hand-worked cases, and the texel runs and
// element copies against a plain host model (element index -> texel) over
// seeded random streams of ranks 1 to 4, whole and through views, directly
// stored and address-translated.
#include "runtime/gpu/gpulayout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace {

using vireo::StreamDomain;
using vireo::TexelRun;
using vireo::TransferRect;

// ---------------------------------------------------------------------------
// Rectangles and domains

TEST(GPULayoutTransferRect, FromTheDomain) {
  struct Case {
    const char* name;
    unsigned textureWidth;
    std::vector<int> min, max;
    std::vector<unsigned> extents;
    bool translated;
    std::vector<std::int64_t> rect;  // x0, y0, x1, y1
    bool whole;
  };
  const int row3 = 3 * 128;
  const Case cases[] = {
      {"1-D direct part", 10, {2}, {5}, {10}, false, {2, 0, 5, 1}, false},
      {"1-D direct whole", 10, {0}, {10}, {10}, false, {0, 0, 10, 1}, true},
      {"2-D direct part", 8, {1, 2}, {3, 6}, {4, 8}, false, {2, 1, 6, 3}, false},
      {"2-D direct whole", 8, {0, 0}, {4, 8}, {4, 8}, false, {0, 0, 8, 4}, true},
      // 5000 - 1 = 39 x 128 + 7: rows 0 to 39, whole rows.
      {"5000 whole", 128, {0}, {5000}, {5000}, true, {0, 0, 128, 40}, true},
      {"5000 inside row 3", 128, {row3 + 5}, {row3 + 20}, {5000}, true, {5, 3, 20, 4}, false},
      {"5000 a whole row", 128, {row3}, {row3 + 128}, {5000}, true, {0, 3, 128, 4}, false},
      {"5000 rows 3 to 4", 128, {row3 + 100}, {row3 + 138}, {5000}, true, {0, 3, 128, 5}, false},
      // 2999 = 46 x 64 + 55: whole rows 0 to 46.
      {"3000 whole", 64, {0}, {3000}, {3000}, true, {0, 0, 64, 47}, true},
      {"3000 inside row 1", 64, {70}, {80}, {3000}, true, {6, 1, 16, 2}, false},
      {"3000 across rows", 64, {60}, {200}, {3000}, true, {0, 0, 64, 4}, false},
      {"3000 the last element", 64, {2999}, {3000}, {3000}, true, {55, 46, 56, 47}, false},
      // Element (z, y, x) of 16 x 16 x 16 is 256 z + 16 y + x.
      {"rank 3 one row", 64, {1, 2, 0}, {2, 3, 16}, {16, 16, 16}, true, {32, 4, 48, 5}, false},
      {"rank 3 two planes", 64, {1, 0, 0}, {3, 16, 16}, {16, 16, 16}, true, {0, 4, 64, 12}, false},
      {"rank 3 whole", 64, {0, 0, 0}, {16, 16, 16}, {16, 16, 16}, true, {0, 0, 64, 64}, true},
      {"[1, 4096] translated", 64, {0, 0}, {1, 4096}, {1, 4096}, true, {0, 0, 64, 64}, true},
      // Outside the stream: rectangles outside the texture, never wrapped in.
      {"1-D direct past the end", 100, {90}, {110}, {100}, false, {90, 0, 110, 1}, false},
      {"translated before the start", 64, {-10}, {100}, {3000}, true, {0, -1, 64, 2}, false},
  };
  for (const Case& c : cases) {
    const StreamDomain domain{static_cast<unsigned>(c.extents.size()), c.min.data(), c.max.data(),
                              c.extents.data(), c.translated};
    const TransferRect r = vireo::getTransferRect(c.textureWidth, domain);
    EXPECT_EQ(std::vector<std::int64_t>({r.x0, r.y0, r.x1, r.y1}), c.rect) << c.name;
    EXPECT_EQ(r.wholeStream, c.whole) << c.name;
  }
}

TEST(GPULayoutDomains, InsideEmptyCountAndRegion) {
  const unsigned extents[2] = {4, 8};
  struct Case {
    int min[2], max[2];
    bool inside, empty;
    std::uint64_t count;
  };
  const Case cases[] = {
      {{0, 0}, {4, 8}, true, false, 32},  {{1, 2}, {1, 2}, true, true, 0},
      {{1, 2}, {3, 5}, true, false, 6},   {{0, 0}, {4, 9}, false, false, 36},
      {{-1, 0}, {2, 2}, false, false, 6}, {{2, 0}, {1, 8}, false, true, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vireo::domainInsideExtents(2, c.min, c.max, extents), c.inside);
    EXPECT_EQ(vireo::domainIsEmpty(2, c.min, c.max), c.empty);
    if (!c.empty) {
      EXPECT_EQ(vireo::domainElementCount(2, c.min, c.max), c.count);
    }
  }

  vireo::GPURegion region{};
  const int min2[2] = {1, 2};
  const int max2[2] = {3, 6};
  vireo::setDomainRect(2, min2, max2, &region);
  EXPECT_EQ(std::vector<std::uint32_t>({region.minX, region.minY, region.maxX, region.maxY}),
            std::vector<std::uint32_t>({2, 1, 6, 3}));
  const int min1[1] = {5};
  const int max1[1] = {9};
  vireo::setDomainRect(1, min1, max1, &region);
  EXPECT_EQ(std::vector<std::uint32_t>({region.minX, region.minY, region.maxX, region.maxY}),
            std::vector<std::uint32_t>({5, 0, 9, 1}));
}

// ---------------------------------------------------------------------------
// Runs and copies against a host model

struct Texel {
  std::int64_t x, y;
  bool operator==(const Texel& o) const { return x == o.x && y == o.y; }
};

// A random stream and domain: ranks 1 to 4 (direct storage only for 1 and
// 2, on a texture as wide as the fastest extent), a whole stream or a view.
struct RandomLayout {
  std::vector<unsigned> extents;
  std::vector<int> min, max;
  bool translated;
  unsigned textureWidth;

  StreamDomain domain() const {
    return {static_cast<unsigned>(extents.size()), min.data(), max.data(), extents.data(),
            translated};
  }
};

RandomLayout randomLayout(std::mt19937& random) {
  auto pick = [&](unsigned lo, unsigned hi) {
    return std::uniform_int_distribution<unsigned>(lo, hi)(random);
  };
  RandomLayout l;
  const unsigned rank = pick(1, 4);
  l.translated = rank > 2 || pick(0, 1) == 1;
  const bool whole = pick(0, 3) == 0;
  for (unsigned d = 0; d < rank; ++d) {
    const unsigned extent = pick(1, rank == 1 ? 300 : 12);
    l.extents.push_back(extent);
    // Views sometimes span a dimension whole, so that runs join.
    const bool span = whole || pick(0, 2) == 0;
    const unsigned lo = span ? 0 : pick(0, extent - 1);
    const unsigned hi = span ? extent : pick(lo + 1, extent);
    l.min.push_back(static_cast<int>(lo));
    l.max.push_back(static_cast<int>(hi));
  }
  l.textureWidth = l.translated ? pick(1, 70) : l.extents.back();
  return l;
}

// The model: the texel of each domain element in the domain's row-major
// order, from the layout's formulas one element at a time.
std::vector<Texel> modelTexels(const RandomLayout& l) {
  const std::size_t rank = l.extents.size();
  std::vector<std::vector<int>> indices = {{}};
  for (std::size_t d = 0; d < rank; ++d) {
    std::vector<std::vector<int>> next;
    for (const std::vector<int>& prefix : indices) {
      for (int i = l.min[d]; i < l.max[d]; ++i) {
        next.push_back(prefix);
        next.back().push_back(i);
      }
    }
    indices = std::move(next);
  }
  std::vector<Texel> texels;
  for (const std::vector<int>& index : indices) {
    if (!l.translated) {
      texels.push_back(rank == 1 ? Texel{index[0], 0} : Texel{index[1], index[0]});
      continue;
    }
    std::int64_t linear = 0;
    for (std::size_t d = 0; d < rank; ++d) linear = linear * l.extents[d] + index[d];
    texels.push_back({linear % l.textureWidth, linear / l.textureWidth});
  }
  return texels;
}

constexpr unsigned kRandomCases = 400;

// Calls check(layout, model, rect, random) for kRandomCases random layouts
// of a freshly seeded generator; failures name the seed and the case.
template <typename Check>
void forRandomLayouts(Check check) {
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  for (unsigned n = 0; n < kRandomCases && !::testing::Test::HasFatalFailure(); ++n) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed << ", case " << n);
    const RandomLayout l = randomLayout(random);
    check(l, modelTexels(l), vireo::getTransferRect(l.textureWidth, l.domain()), random);
  }
}

TEST(GPULayoutRuns, MatchTheHostModelOnRandomStreams) {
  forRandomLayouts([](const RandomLayout& l, const std::vector<Texel>& model,
                      const TransferRect& rect, std::mt19937&) {
    std::vector<Texel> walked;
    bool inOneRow = true;
    bool inRect = true;
    bool inOrder = true;
    vireo::forEachTexelRun(l.textureWidth, l.domain(), [&](const TexelRun& run) {
      inOrder =
          inOrder && run.hostIndex == static_cast<std::int64_t>(walked.size()) && run.count > 0;
      inOneRow = inOneRow && run.x + run.count <= rect.x1;
      inRect = inRect && run.x >= rect.x0 && run.y >= rect.y0 && run.y < rect.y1;
      for (std::int64_t i = 0; i < run.count; ++i) walked.push_back({run.x + i, run.y});
    });
    ASSERT_TRUE(walked == model);
    ASSERT_TRUE(inOrder && inOneRow && inRect);
  });
}

TEST(GPULayoutCopies, WriteAndReadElementsThroughATexelImage) {
  forRandomLayouts([](const RandomLayout& l, const std::vector<Texel>& model,
                      const TransferRect& rect, std::mt19937& random) {
    const unsigned components = std::uniform_int_distribution<unsigned>(1, 4)(random);
    // Host elements carry one float more than the field; texels have four
    // channels and rows a spare texel, so that every step is checked.
    const unsigned hostFloats = components + 1;
    const std::int64_t pitchFloats = 4 * (rect.x1 - rect.x0 + 1);
    std::vector<float> host(model.size() * hostFloats);
    for (std::size_t i = 0; i < host.size(); ++i) host[i] = static_cast<float>(i + 1);
    std::vector<float> image(static_cast<std::size_t>(pitchFloats * (rect.y1 - rect.y0)), -1);
    const vireo::TexelImage texels{reinterpret_cast<char*>(image.data()),
                                   pitchFloats * static_cast<std::int64_t>(sizeof(float)),
                                   4 * sizeof(float), &rect};

    vireo::writeElements(l.domain(), l.textureWidth, components,
                         reinterpret_cast<const char*>(host.data()), hostFloats * sizeof(float),
                         texels);
    std::vector<float> expected(image.size(), -1);
    for (std::size_t e = 0; e < model.size(); ++e) {
      const std::size_t at = static_cast<std::size_t>((model[e].y - rect.y0) * pitchFloats +
                                                      (model[e].x - rect.x0) * 4);
      for (unsigned c = 0; c < components; ++c) expected[at + c] = host[e * hostFloats + c];
    }
    ASSERT_EQ(image, expected);

    std::vector<float> back(host.size(), 0);
    vireo::readElements(l.domain(), l.textureWidth, components,
                        reinterpret_cast<char*>(back.data()), hostFloats * sizeof(float), texels);
    for (std::size_t e = 0; e < model.size(); ++e) host[e * hostFloats + components] = 0;
    ASSERT_EQ(back, host);
  });
}

TEST(GPULayoutCopies, CopyElementsMovesTheComponentsOnly) {
  // Three elements of three components, 16 bytes apart, into packed and
  // into spread destinations.
  const std::vector<float> src = {1, 2, 3, 9, 4, 5, 6, 9, 7, 8, 9, 9};
  for (unsigned components = 1; components <= 4; ++components) {
    for (std::size_t dstFloats : {std::size_t{components}, std::size_t{5}}) {
      std::vector<float> dst(3 * dstFloats, -1);
      vireo::copyElements(components, reinterpret_cast<const char*>(src.data()), 16,
                          reinterpret_cast<char*>(dst.data()), dstFloats * sizeof(float), 3);
      std::vector<float> expected(3 * dstFloats, -1);
      for (unsigned e = 0; e < 3; ++e) {
        for (unsigned c = 0; c < components; ++c) expected[e * dstFloats + c] = src[e * 4 + c];
      }
      EXPECT_EQ(dst, expected) << components << " components, " << dstFloats << " floats apart";
    }
  }
}

// The ScatterAndGather case of the OpenGL back end, worked by hand: extents
// 2 x 3 x 5, the domain z 1, y 0..1, x 1..3 holds linear indices 16, 17, 18,
// 21, 22, 23; on a texture 8 wide they lie in row 2, columns 0 to 7.
TEST(GPULayoutCopies, AHandWorkedTranslatedView) {
  const int min[3] = {1, 0, 1};
  const int max[3] = {2, 2, 4};
  const unsigned extents[3] = {2, 3, 5};
  const StreamDomain domain{3, min, max, extents, true};
  const TransferRect rect = vireo::getTransferRect(8, domain);
  EXPECT_EQ(std::vector<std::int64_t>({rect.x0, rect.y0, rect.x1, rect.y1}),
            std::vector<std::int64_t>({0, 2, 8, 3}));
  // Host elements of 12 bytes: a float2 field, then another float; texels
  // of four channels.
  const std::vector<float> host = {1, 2, 0, 3, 4, 0, 5, 6, 0, 7, 8, 0, 9, 10, 0, 11, 12, 0};
  std::vector<float> image(8 * 4, -1);
  const vireo::TexelImage texels{reinterpret_cast<char*>(image.data()), 8 * 16, 16, &rect};
  vireo::writeElements(domain, 8, 2, reinterpret_cast<const char*>(host.data()), 12, texels);
  const std::vector<float> expected = {1,  2,  -1, -1, 3, 4, -1, -1, 5, 6,  -1, -1, -1, -1, -1, -1,
                                       -1, -1, -1, -1, 7, 8, -1, -1, 9, 10, -1, -1, 11, 12, -1, -1};
  EXPECT_EQ(image, expected);
  std::vector<float> back(18, 0);
  vireo::readElements(domain, 8, 2, reinterpret_cast<char*>(back.data()), 12, texels);
  EXPECT_EQ(back, host);
}

}  // namespace
