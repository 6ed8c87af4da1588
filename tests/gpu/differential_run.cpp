// Running one differential case on a runtime and on the host model.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <tuple>

#include "tests/gpu/differential.h"
#include "tests/gpu/differential_cases.h"
#include "tests/gpu/differential_kernels.h"
#include "tests/gpu/testkernels.h"

namespace differential {
namespace {

using Rng = std::mt19937;

// Comparing these patterns instead of the floats tells 0.0f from -0.0f, which == calls equal.
std::uint32_t bitsOf(float v) {
  std::uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}
float floatOf(std::uint32_t b) {
  float v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

// Values of every kind, denormals, zeros of both signs and extremes
// included: for data that only moves.
float anyValue(Rng& rng) {
  static const float kSpecial[] = {1.0f, -1.0f, 0.0f, -0.0f, 1e-30f, 3e38f, -3e38f,
                                   floatOf(0x00000001u), floatOf(0x807fffffu), 1e-40f,
                                   floatOf(0x00800000u), 65504.0f};
  const std::uint32_t r = rng();
  // The low three bits decide whether to take a special value, one draw in eight; the bits above
  // them choose which, so the two choices don't depend on each other.
  if (r % 8 == 0) return kSpecial[(r >> 3) % std::size(kSpecial)];
  // Any finite pattern.
  std::uint32_t b = rng();
  // An exponent of all ones means infinity or NaN. Clearing its top bit leaves 0x7f, a finite
  // value with magnitude from 1 up to but not including 2.
  if (((b >> 23) & 0xffu) == 0xffu) b &= ~(1u << 30);
  return floatOf(b);
}

// Zero, one, and m 2^e for integers 1 <= m < 1024 and -4 <= e <= 4: the
// kernels' products with power-of-two factors and the sums of up to three of
// them need at most 23 significant bits, so they are exact in any order the
// driver may add in, and far from denormals and overflow.
float normalValue(Rng& rng) {
  const std::uint32_t r = rng();
  if (r % 16 == 0) return 0.0f;
  if (r % 16 == 1) return (r & 32) ? 1.0f : -1.0f;
  // Magnitudes run from 1 / 16 to 1023 * 16 = 16368. Mantissa and exponent are drawn in separate
  // statements, which fixes their order; as arguments of one call they could be drawn either way
  // round and a seed would not fix the data.
  const float mantissa = static_cast<float>(1 + rng() % 1023u);
  const int exponent = static_cast<int>(rng() % 9u) - 4;
  return std::ldexp((r & 64) ? -mantissa : mantissa, exponent);
}

// Small integers: sums of up to a million of them are exact in any order.
float smallInteger(Rng& rng) { return static_cast<float>(static_cast<int>(rng() % 17u) - 8); }

// Non-zero normal values: a minimum is then the same whatever the order.
float nonZeroValue(Rng& rng) {
  float v = 0;
  while (v == 0) v = normalValue(rng);
  return v;
}

// A stream on the runtime and its model, with the runtime's views.
struct Live {
  // The model covers the whole stream, not just the view, and box places the innermost view in it
  // by absolute indices.
  HostStream model;
  StreamPtr whole;
  std::vector<StreamPtr> views;
  Box box;
  // The innermost view, or the whole stream if there are none. The pointer is borrowed from this
  // Live, so a caller that hands it to another owner must add a reference first.
  vireo::Stream* view() const { return views.empty() ? whole.get() : views.back().get(); }
};

// Fills the entire stream, elements outside the views included, so that a stray write there shows
// up when the whole stream is compared. Values come from rng in storage order; changing the number
// or order of draws changes the data that a seed stands for.
template <class F>
Live makeLive(vireo::Runtime* runtime, const StreamSpec& wanted, Rng& rng, F value) {
  Live s;
  s.model.components = wanted.components;
  s.model.extents = wanted.extents;
  s.model.data.resize(s.model.count() * static_cast<std::size_t>(wanted.components));
  for (float& v : s.model.data) v = value(rng);
  const int type = wanted.components;
  s.whole.reset(runtime->newStream(1, &type, static_cast<unsigned>(wanted.extents.size()),
                                   wanted.extents.data()));
  s.whole->writeFromHost(s.model.data.data());
  for (std::size_t v = 0; v < wanted.viewStarts.size(); ++v) {
    std::vector<int> start(wanted.viewStarts[v].begin(), wanted.viewStarts[v].end());
    std::vector<int> end(wanted.viewEnds[v].begin(), wanted.viewEnds[v].end());
    // Each start and end is relative to the view before it, so the views have to be made as a
    // chain, not all from the whole stream.
    vireo::Stream* parent = v == 0 ? s.whole.get() : s.views.back().get();
    s.views.push_back(makeView(parent, start, end));
  }
  s.box = wanted.box();
  return s;
}

std::vector<float> readWhole(Live& s) {
  // The extra float keeps data() pointing at real storage for a stream with no elements, where an
  // empty vector may give null. It is dropped again before the comparison.
  std::vector<float> data(s.model.data.size() + 1);
  s.whole->readToHost(data.data());
  data.pop_back();
  return data;
}

// The first differences between the model's floats and the runtime's.
std::string differences(const char* what, const std::vector<float>& expected,
                        const std::vector<float>& actual, bool flushesDenormals) {
  // Walks by the expected size, so actual must be at least as long. Every difference is counted
  // but just the first six are printed, which keeps the report of a wholly wrong stream readable.
  std::ostringstream out;
  std::size_t total = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const float e = expected[i];
    const float a = actual[i];
    if (bitsOf(e) == bitsOf(a)) continue;
    // A flushed result is accepted beside the exact one: for an expected -1e-40f both that value
    // and -0.0f pass, but 0.0f does not.
    if (flushesDenormals && bitsOf(flushed(e)) == bitsOf(a)) continue;
    if (total++ < 6) {
      char line[160];
      std::snprintf(line, sizeof line, "  %s float %zu: expected %.9g (0x%08x), got %.9g (0x%08x)\n",
                    what, i, static_cast<double>(e), bitsOf(e), static_cast<double>(a),
                    bitsOf(a));
      out << line;
    }
  }
  if (total > 6) out << "  ... " << total << " floats differ in " << what << "\n";
  return out.str();
}

// Kernels are made once per table and kept: a GPU kernel compiles its
// programs when it is made.
vireo::Kernel* kernelFor(vireo::Runtime* runtime, const std::string& key,
                         const std::vector<const void*>& table) {
  // The key must name everything that shapes the table, or a case would run another case's kernel.
  // It leaves out the runtime, so the cache serves callers that share one runtime.
  static std::map<std::string, KernelPtr> kernels;
  KernelPtr& k = kernels[key];
  if (!k) k.reset(runtime->newKernel(table.data()));
  return k.get();
}

void addConstant(vireo::Kernel* k, const float* v) {
  const vireo::float4 value(v[0], v[1], v[2], v[3]);
  k->addConstantArg(&value);
}

}  // namespace

// Runs the case on the runtime, repeats it with the model and compares the bits. The result is
// empty on agreement, otherwise the case's description followed by the differences. All data come
// from a generator seeded by the case alone, so a reported case can be run again with the same
// values.
std::string runCase(vireo::Runtime* runtime, const Case& c, bool flushesDenormals) {
  Rng rng(c.seed * 2654435761u + 12345u);
  std::string diff;
  // A gather's first input holds indices, so the width of the elements being moved comes from the
  // second.
  const int comps = c.op == Op::Gather ? c.inputs[1].components : c.inputs[0].components;
  const std::string suffix = std::to_string(comps);

  switch (c.op) {
    case Op::Transfer: {
      Live s = makeLive(runtime, c.inputs[0], rng, anyValue);
      std::vector<float> got(s.box.count() * static_cast<std::size_t>(comps) + 1);
      s.view()->readToHost(got.data());
      got.pop_back();
      diff += differences("view read", readBox(s.model, s.box), got, false);
      std::vector<float> fresh(s.box.count() * static_cast<std::size_t>(comps));
      for (float& v : fresh) v = anyValue(rng);
      fresh.push_back(0);
      s.view()->writeFromHost(fresh.data());
      fresh.pop_back();
      writeBox(s.model, s.box, fresh);
      // Reading back the whole stream checks both that the view's elements arrived and that the
      // write left its surroundings alone.
      diff += differences("stream after view write", s.model.data, readWhole(s), false);
      break;
    }
    case Op::Copy: {
      Live in = makeLive(runtime, c.inputs[0], rng, anyValue);
      Live out = makeLive(runtime, c.output, rng, anyValue);
      float inExtent[4], half[4], outReciprocal[4];
      // The constants are made from the view extents, not the whole streams', to match the boxes
      // scaledSource works with below.
      translationConstants(in.box.extents(), out.box.extents(), inExtent, half, outReciprocal);
      vireo::Kernel* k = kernelFor(runtime, "copy" + suffix, copyTable(comps));
      k->addStreamArg(in.view());
      k->addOutputArg(out.view());
      addConstant(k, inExtent);
      addConstant(k, half);
      addConstant(k, outReciprocal);
      k->runMap();
      const std::vector<unsigned> oe = out.box.extents();
      // r is relative to the output view. With 20 input elements drawn into elements 5..26, r = 20
      // writes element 25 from input element 20 * 20 / 21 = 19.
      forEachIndex(oe, [&](const Index& r) {
        Index at(r.size());
        for (std::size_t i = 0; i < r.size(); ++i) at[i] = out.box.min[i] + r[i];
        const float* src = in.model.at(scaledSource(in.box, oe, r));
        // Copying bytes keeps denormals and the signs of zeros exactly, as the comparison below
        // demands.
        std::memcpy(out.model.at(at), src, sizeof(float) * static_cast<std::size_t>(comps));
      });
      diff += differences("output stream", out.model.data, readWhole(out), false);
      break;
    }
    case Op::Mad2:
    case Op::Mad3: {
      std::vector<Live> ins;
      for (const StreamSpec& s : c.inputs) ins.push_back(makeLive(runtime, s, rng, normalValue));
      Live out = makeLive(runtime, c.output, rng, normalValue);
      const bool three = c.op == Op::Mad3;
      vireo::Kernel* k = kernelFor(runtime, (three ? "mad3_" : "mad2_") + suffix,
                                   three ? mad3Table(comps) : mad2Table(comps));
      for (Live& s : ins) k->addStreamArg(s.view());
      // The constant goes before the output here, while a copy takes its output before its
      // constants; each follows the argument numbers of its table.
      k->addConstantArg(&c.k);
      k->addOutputArg(out.view());
      k->runMap();
      const std::vector<unsigned> oe = out.box.extents();
      forEachIndex(oe, [&](const Index& r) {
        Index at(r.size());
        for (std::size_t i = 0; i < r.size(); ++i) at[i] = out.box.min[i] + r[i];
        // Each input is scaled by its own box, so inputs may differ in size from the output and
        // from one another.
        const float* a = ins[0].model.at(scaledSource(ins[0].box, oe, r));
        const float* b = ins[1].model.at(scaledSource(ins[1].box, oe, r));
        float* o = out.model.at(at);
        for (int j = 0; j < comps; ++j) {
          if (!three) {
            o[j] = a[j] * c.k.x + b[j];
          } else {
            const float* cc = ins[2].model.at(scaledSource(ins[2].box, oe, r));
            const float t = a[j] * c.k.x;
            // With normalValue's data and power-of-two factors every step is exact, so this order
            // of adding gives the same sum as the kernel's.
            o[j] = (b[j] * c.k.y + t) + cc[j];
          }
        }
      });
      // The arithmetic kernels alone pass on the caller's allowance for flushed denormals; the
      // other cases must match bit for bit.
      diff += differences("output stream", out.model.data, readWhole(out), flushesDenormals);
      break;
    }
    case Op::Gather: {
      // Made before the index stream, because the indices are drawn to fit this view's extents.
      Live gather = makeLive(runtime, c.inputs[1], rng, anyValue);
      const std::vector<unsigned> ge = gather.box.extents();
      const int gatherRank = static_cast<int>(ge.size());
      // Index (x, y) of a gather view element, x over its last dimension.
      Live index = makeLive(runtime, c.inputs[0], rng, [&](Rng&) { return 0.0f; });
      for (std::size_t e = 0; e < index.model.count(); ++e) {
        // The index stream must have as many components as the gather view has dimensions, since
        // this steps by gatherRank floats per element.
        float* v = &index.model.data[e * static_cast<std::size_t>(gatherRank)];
        // The modulus keeps x inside the view's last dimension, and y below inside its first;
        // neither extent may be zero.
        v[0] = static_cast<float>(rng() % ge[ge.size() - 1]);
        if (gatherRank == 2) v[1] = static_cast<float>(rng() % ge[0]);
      }
      // makeLive uploaded zeros. Without this second write the runtime would gather by those while
      // the model used the new indices.
      index.whole->writeFromHost(index.model.data.data());
      Live out = makeLive(runtime, c.output, rng, anyValue);
      vireo::Kernel* k =
          kernelFor(runtime, "gather" + std::to_string(gatherRank) + "_" + suffix,
                    gatherTable(comps, gatherRank));
      k->addStreamArg(index.view());
      k->addGatherArg(gather.view());
      k->addOutputArg(out.view());
      k->runMap();
      const std::vector<unsigned> oe = out.box.extents();
      forEachIndex(oe, [&](const Index& r) {
        Index at(r.size());
        for (std::size_t i = 0; i < r.size(); ++i) at[i] = out.box.min[i] + r[i];
        const float* idx = index.model.at(scaledSource(index.box, oe, r));
        // Indices are relative to the gather view: with its min at (2, 3), the index x = 4, y = 1
        // reads element (3, 7).
        Index g = gather.box.min;
        g[g.size() - 1] += static_cast<long long>(idx[0]);
        if (gatherRank == 2) g[0] += static_cast<long long>(idx[1]);
        std::memcpy(out.model.at(at), gather.model.at(g),
                    sizeof(float) * static_cast<std::size_t>(comps));
      });
      diff += differences("output stream", out.model.data, readWhole(out), false);
      break;
    }
    case Op::Reduce: {
      const bool sum = c.reduceOp == '+';
      Live in = makeLive(runtime, c.inputs[0], rng, sum ? smallInteger : nonZeroValue);
      auto op = [sum](float a, float b) { return sum ? a + b : (b < a ? b : a); };
      // maxFactor is part of the key because the table is built from it; kernels for the same
      // operation and width differ by it.
      vireo::Kernel* k = kernelFor(
          runtime, std::string(sum ? "sum" : "min") + suffix + "_" + std::to_string(c.maxFactor),
          testkernels::reductionTable(c.reduceOp, comps, c.maxFactor));
      if (c.scalarTarget) {
        // A component the kernel leaves unwritten is then compared as -7 and not as an
        // indeterminate value.
        float value[4] = {-7, -7, -7, -7};
        k->addStreamArg(in.view());
        k->addReduceArg(value, comps);
        k->runReduce();
        // An empty target makes reduceBox fold the whole input box into one element.
        const std::vector<float> expected = reduceBox(in.model, in.box, {}, op);
        diff += differences("host value", expected,
                            std::vector<float>(value, value + comps), false);
      } else {
        // The target may be a view (of a view): only its box changes.
        Live target = makeLive(runtime, c.output, rng, anyValue);
        // The handle adopts a reference of its own while target keeps the one it holds; without
        // addRef both would give up the same one.
        target.view()->addRef();
        vireo::StreamHandle handle = vireo::StreamHandle::adopt(target.view());
        k->addStreamArg(in.view());
        k->addReduceArg(&handle, 0);
        k->runReduce();
        // The model changes inside the target's box alone, so the comparison of the whole stream
        // also catches results written outside the view.
        writeBox(target.model, target.box, reduceBox(in.model, in.box, target.box.extents(), op));
        diff += differences("target stream", target.model.data, readWhole(target), false);
      }
      break;
    }
  }
  if (diff.empty()) return diff;
  return c.describe() + "\n" + diff;
}

}  // namespace differential
