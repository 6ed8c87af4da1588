// The case generator and the cases' descriptions.
#include "tests/gpu/differential_cases.h"

#include <algorithm>
#include <random>
#include <sstream>

namespace differential {
namespace {

using Rng = std::mt19937;

unsigned pick(Rng& rng, unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng); }
bool chance(Rng& rng, unsigned percent) { return pick(rng, 100) < percent; }

// Extents of the table: 1, odd, powers of two, the largest directly stored
// extent (2048) and extents that force address translation (above 2048).
const unsigned kLineExtents[] = {1, 2, 3, 5, 7, 8, 16, 31, 64, 100, 127, 255, 256, 2048, 2049,
                                 3000, 4096};
const unsigned kGridExtents[] = {1, 2, 3, 5, 7, 8, 16, 31, 64, 100, 127, 255, 256, 2048};
const unsigned kBoxExtents[] = {1, 2, 3, 5, 7, 8, 16, 31};

std::size_t product(const std::vector<unsigned>& e) {
  std::size_t n = 1;
  for (unsigned v : e) n *= v;
  return n;
}

// Stored directly on the GPU back ends: rank 1 or 2 with every extent up to
// 2048.
bool direct(const std::vector<unsigned>& e) {
  if (e.size() > 2) return false;
  return std::all_of(e.begin(), e.end(), [](unsigned v) { return v <= 2048; });
}

// A shape of `rank` of at most `cap` elements; translated shapes only when
// `translated` allows them.
std::vector<unsigned> shape(Rng& rng, unsigned rank, bool translated, std::size_t cap) {
  for (;;) {
    std::vector<unsigned> e;
    for (unsigned i = 0; i < rank; ++i) {
      if (rank == 1) {
        e.push_back(kLineExtents[pick(rng, std::size(kLineExtents))]);
      } else if (rank == 2) {
        // [1, 4096] is translated although it has rank 2.
        e.push_back(translated && chance(rng, 5) ? 4096
                                                 : kGridExtents[pick(rng, std::size(kGridExtents))]);
      } else {
        e.push_back(kBoxExtents[pick(rng, std::size(kBoxExtents))]);
      }
    }
    if (product(e) <= cap && (translated || direct(e))) return e;
  }
}

// Nested views (up to two) inside a shape; each keeps its start inside the
// stream. Empty ranges only when `empty` allows them.
void views(Rng& rng, StreamSpec& s, bool empty) {
  const unsigned n = pick(rng, 3);
  std::vector<long long> size(s.extents.begin(), s.extents.end());
  for (unsigned v = 0; v < n; ++v) {
    Index start, end;
    for (std::size_t i = 0; i < size.size(); ++i) {
      const long long lo = static_cast<long long>(pick(rng, static_cast<unsigned>(size[i])));
      long long hi = lo + 1 + static_cast<long long>(pick(rng, static_cast<unsigned>(size[i] - lo)));
      if (empty && chance(rng, 3)) hi = lo;
      start.push_back(lo);
      end.push_back(hi);
      size[i] = hi - lo;
      if (size[i] == 0) size[i] = 1;  // a view inside an empty one starts at its start
    }
    // A view inside an empty range would have to be empty too.
    bool anyEmpty = false;
    for (std::size_t i = 0; i < start.size(); ++i) anyEmpty |= start[i] == end[i];
    s.viewStarts.push_back(start);
    s.viewEnds.push_back(end);
    if (anyEmpty) break;
  }
}

// Extents that divide `e` (a random divisor per dimension).
std::vector<unsigned> divisors(Rng& rng, const std::vector<unsigned>& e) {
  std::vector<unsigned> t;
  for (unsigned v : e) {
    std::vector<unsigned> d;
    for (unsigned k = 1; k <= v; ++k)
      if (v % k == 0) d.push_back(k);
    t.push_back(d[pick(rng, static_cast<unsigned>(d.size()))]);
  }
  return t;
}

// Blocks of a large prime length along the fastest dimension (more than a
// texture row of 2048 holds), or a long 1-D stream: the shapes whose blocks
// no small rectangle of texels holds.
StreamSpec primeBlocks(Rng& rng, unsigned rank) {
  static const unsigned kPrimes[] = {2053, 2741, 4093, 8191};
  StreamSpec s;
  if (chance(rng, 15)) {
    s.extents = {static_cast<unsigned>(1000000 + pick(rng, 4200000))};
    return s;
  }
  for (unsigned i = 0; i + 1 < rank; ++i) s.extents.push_back(1 + pick(rng, 3));
  s.extents.push_back(kPrimes[pick(rng, std::size(kPrimes))] * (1 + pick(rng, 4)));
  if (chance(rng, 30)) views(rng, s, false);
  return s;
}

// Makes a target of extents t a view, or a view of a view, of a larger
// stream with the same box size.
void targetViews(Rng& rng, StreamSpec& target) {
  const std::vector<unsigned> t = target.extents;
  const bool twice = chance(rng, 50);
  Index outerStart, outerEnd, innerStart, innerEnd;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const unsigned extent = t[i] + pick(rng, 4);
    target.extents[i] = extent;
    const long long lo = pick(rng, extent - t[i] + 1);
    const long long size = t[i] + pick(rng, static_cast<unsigned>(extent - lo - t[i] + 1));
    const long long inner = pick(rng, static_cast<unsigned>(size - t[i] + 1));
    outerStart.push_back(lo);
    outerEnd.push_back(twice ? lo + size : lo + t[i]);
    innerStart.push_back(inner);
    innerEnd.push_back(inner + t[i]);
  }
  target.viewStarts.push_back(outerStart);
  target.viewEnds.push_back(outerEnd);
  if (twice) {
    target.viewStarts.push_back(innerStart);
    target.viewEnds.push_back(innerEnd);
  }
}

void describeStream(std::ostream& out, const char* what, const StreamSpec& s) {
  out << what << " float" << s.components << " [";
  for (std::size_t i = 0; i < s.extents.size(); ++i) out << (i ? " x " : "") << s.extents[i];
  out << "]";
  for (std::size_t v = 0; v < s.viewStarts.size(); ++v) {
    out << " view(";
    for (std::size_t i = 0; i < s.viewStarts[v].size(); ++i)
      out << (i ? ", " : "") << s.viewStarts[v][i] << ".." << s.viewEnds[v][i];
    out << ")";
  }
  out << "; ";
}

}  // namespace

std::string Case::describe() const {
  static const char* const kNames[] = {"transfer", "copy", "mad2", "mad3", "gather", "reduce"};
  std::ostringstream out;
  out << "seed " << seed << ": " << kNames[static_cast<int>(op)] << ": ";
  for (const StreamSpec& s : inputs) describeStream(out, "in", s);
  if (op == Op::Reduce) {
    out << (reduceOp == '+' ? "sum" : "min") << " factors 2.." << maxFactor << " into ";
    if (scalarTarget) {
      out << "a host float" << inputs[0].components;
    } else {
      describeStream(out, "stream", output);
    }
  } else if (op != Op::Transfer) {
    describeStream(out, "out", output);
  }
  if (op == Op::Mad2 || op == Op::Mad3) out << " k (" << k.x << ", " << k.y << ")";
  return out.str();
}

Case generateCase(std::uint32_t seed) {
  Rng rng(seed);
  Case c;
  c.seed = seed;
  c.op = static_cast<Op>(pick(rng, 6));
  const int components = static_cast<int>(1 + pick(rng, 4));
  // Mostly small streams; now and then one of up to a million elements.
  const std::size_t cap = chance(rng, 5) ? (std::size_t{1} << 20) : (std::size_t{1} << 14);
  const unsigned rank = 1 + pick(rng, 4);

  auto stream = [&](unsigned r, bool translated, bool empty, int comps) {
    StreamSpec s;
    s.components = comps;
    s.extents = shape(rng, r, translated, cap);
    views(rng, s, empty);
    return s;
  };

  switch (c.op) {
    case Op::Transfer:
      c.inputs.push_back(stream(rank, true, true, components));
      break;
    case Op::Copy: {
      c.output = stream(rank, true, true, components);
      StreamSpec in = stream(rank, true, true, components);
      if (chance(rng, 40)) {
        // The output's shape and views: the same domain, no mismatch.
        in.extents = c.output.extents;
        in.viewStarts = c.output.viewStarts;
        in.viewEnds = c.output.viewEnds;
      }
      // The translating test program scales indices in single precision:
      // keep in x out per dimension within its exact range.
      const std::vector<unsigned> a = in.box().extents();
      const std::vector<unsigned> b = c.output.box().extents();
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (static_cast<unsigned long long>(a[i]) * b[i] > (1u << 21)) return generateCase(seed ^ 0x9e3779b9u);
      }
      c.inputs.push_back(in);
      break;
    }
    case Op::Mad2:
    case Op::Mad3: {
      const unsigned r = 1 + pick(rng, 2);
      c.output = stream(r, false, true, components);
      const int n = c.op == Op::Mad2 ? 2 : 3;
      for (int i = 0; i < n; ++i) c.inputs.push_back(stream(r, false, true, components));
      const float scales[] = {1, -1, 2, 0.5f, -0.5f, 4};
      c.k = vireo::float4(scales[pick(rng, 6)], scales[pick(rng, 6)], 0, 0);
      break;
    }
    case Op::Gather: {
      const unsigned r = 1 + pick(rng, 2);
      const unsigned gatherRank = 1 + pick(rng, 2);
      c.output = stream(r, false, true, components);
      c.inputs.push_back(stream(r, false, true, static_cast<int>(gatherRank)));
      c.inputs.push_back(stream(gatherRank, false, false, components));
      break;
    }
    case Op::Reduce: {
      StreamSpec in = chance(rng, 15) ? primeBlocks(rng, rank) : stream(rank, true, false, components);
      in.components = components;
      c.inputs.push_back(in);
      c.reduceOp = chance(rng, 50) ? '+' : 'm';
      c.maxFactor = static_cast<int>(2 + pick(rng, 7));
      c.scalarTarget = chance(rng, 30);
      if (!c.scalarTarget) {
        c.output.components = components;
        c.output.extents = divisors(rng, in.box().extents());
        if (chance(rng, 40)) targetViews(rng, c.output);
      }
      break;
    }
  }
  return c;
}

}  // namespace differential
