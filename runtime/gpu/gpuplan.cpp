#include "runtime/gpu/gpuplan.h"

#include <algorithm>
#include <cstdint>

#include "runtime/gpu/gpulayout.h"

namespace vireo {

bool operator==(const PlanTexture& a, const PlanTexture& b) {
  return a.role == b.role && a.index == b.index;
}

namespace {

constexpr char kEmpty[] = "Reductions to or from empty streams are not supported.";
constexpr char kWidthNotDivisor[] =
    "Reduction output width is not an integer divisor of input width";
constexpr char kHeightNotDivisor[] =
    "Reduction output height is not an integer divisor of input height";
constexpr char kNoTechniques[] = "Reduction kernel has no reduction techniques";
constexpr char kFactorTooSmall[] = "Attempt to reduce by a factor of less than 2";
constexpr char kFactorTooLarge[] = "Attempt to reduce by too large of a factor";
constexpr char kRanksDiffer[] = "Reductions between streams of different ranks are not supported";
constexpr char kTooLarge[] = "Reduction input view too large to lay out in blocks";

PlanTexture texture(PlanTexture::Role role, unsigned index = 0) {
  PlanTexture t;
  t.role = role;
  t.index = index;
  return t;
}

PlanStep stepOf(PlanStep::Kind kind) {
  PlanStep s;
  s.kind = kind;
  return s;
}

// One texture fold: the rectangle of `from` at (fromX, fromY), width x
// height, into the targetWidth x targetHeight rectangle of `to` at (toX, toY).
struct Fold {
  PlanTexture from;
  unsigned fromX, fromY, width, height;
  PlanTexture to;
  unsigned toX, toY, targetWidth, targetHeight;
};

// The texture reduction: along the axis with more to fold first (x on a
// tie), then the other; per step the technique of the largest factor that
// divides what is left, else the largest that leaves at most one element per
// block or takes the block in one draw. Elements left over (the slop) are
// folded aside into scratch texture 2 and combined back at the end of the
// axis; partial results ping-pong between scratch textures 0 and 1.
class FoldPlanner {
 public:
  FoldPlanner(const std::vector<int>& factors, ReductionPlan& plan)
      : factors_(factors), plan_(plan) {}

  // Appends the fold's steps, one batch; false after setting the refusal.
  bool add(const Fold& fold);

 private:
  bool step();
  // Folds the last `slop` elements of every block of q (along the axis,
  // in `src` before the step's main draw) into scratch texture 2.
  bool sideDraw(PlanTexture src, unsigned q, unsigned slop);
  bool finishAxis();
  void finalCopy();
  bool chooseTechnique(unsigned q, unsigned* chosen);
  // The technique of factor f (index f - 2) for a side draw.
  bool byFactor(unsigned f, unsigned* technique);
  bool refuse(const char* why) {
    plan_.refusal = why;
    return false;
  }
  PlanTexture current() const {
    return current_ < 0 ? fold_.from : texture(PlanTexture::Scratch, static_cast<unsigned>(current_));
  }
  void acquire(unsigned index, unsigned width, unsigned height);
  // Coordinates reading [from, to) along `axis` and [0, across) across it
  // while an outAlong x outAcross rectangle (oriented alike) is drawn; reads
  // of the folded texture are shifted to its rectangle.
  PlanRead read(PlanTexture t, unsigned outAlong, unsigned outAcross, unsigned from, unsigned to,
                unsigned across) const;
  PlanRect rect(PlanTexture t, unsigned from, unsigned to, unsigned across) const;
  PlanStep& foldStep(unsigned technique, PlanTexture s0, PlanTexture s1, bool clearsModes);

  const std::vector<int>& factors_;
  ReductionPlan& plan_;
  Fold fold_{};
  int current_ = -1;  // scratch texture holding the partial result; -1: fold_.from
  bool acquired_[3] = {false, false, false};
  unsigned axis_ = 0;
  unsigned size_[2] = {0, 0};
  unsigned target_[2] = {0, 0};
  unsigned pendingSlop_ = 0;
};

void FoldPlanner::acquire(unsigned index, unsigned width, unsigned height) {
  if (acquired_[index]) return;
  acquired_[index] = true;
  PlanStep s = stepOf(PlanStep::AcquireScratch);
  s.region.texture = texture(PlanTexture::Scratch, index);
  s.width = width;
  s.height = height;
  plan_.steps.push_back(s);
}

PlanRead FoldPlanner::read(PlanTexture t, unsigned outAlong, unsigned outAcross, unsigned from,
                           unsigned to, unsigned across) const {
  PlanRead r{t, outAlong, outAcross, from, to, 0, across};
  if (axis_ == 1) r = PlanRead{t, outAcross, outAlong, 0, across, from, to};
  if (t == fold_.from) {
    r.x0 += fold_.fromX;
    r.x1 += fold_.fromX;
    r.y0 += fold_.fromY;
    r.y1 += fold_.fromY;
  }
  return r;
}

PlanRect FoldPlanner::rect(PlanTexture t, unsigned from, unsigned to, unsigned across) const {
  if (axis_ == 0) return PlanRect{t, from, to, 0, across};
  return PlanRect{t, 0, across, from, to};
}

PlanStep& FoldPlanner::foldStep(unsigned technique, PlanTexture s0, PlanTexture s1,
                                bool clearsModes) {
  PlanStep s = stepOf(PlanStep::Fold);
  s.technique = technique;
  s.clearsModes = clearsModes;
  s.samplers[0] = s0;
  s.samplers[1] = s1;
  plan_.steps.push_back(s);
  return plan_.steps.back();
}

bool FoldPlanner::chooseTechnique(unsigned q, unsigned* chosen) {
  if (factors_.empty()) return refuse(kNoTechniques);
  // A factor below 2 cannot fold anything and is passed over; it is refused
  // below should it be the only one left.
  *chosen = 0;
  bool haveCandidate = false;
  for (std::size_t i = factors_.size(); i-- > 0;) {
    const int f = factors_[i];
    if (f < 2) continue;
    const unsigned d = q / static_cast<unsigned>(f);
    const unsigned r = q % static_cast<unsigned>(f);
    if (d == 0) continue;
    if (r == 0) {
      *chosen = static_cast<unsigned>(i);
      return true;
    }
    if ((d == 1 || r == 1) && !haveCandidate) {
      *chosen = static_cast<unsigned>(i);
      haveCandidate = true;
    }
  }
  // A factor below 2 would leave the size unchanged, one above q would
  // shrink the axis to nothing: either way the fold would never end.
  if (factors_[*chosen] < 2) return refuse(kFactorTooSmall);
  if (static_cast<unsigned>(factors_[*chosen]) > q) return refuse(kFactorTooLarge);
  return true;
}

bool FoldPlanner::byFactor(unsigned f, unsigned* technique) {
  if (f < 2) return refuse(kFactorTooSmall);
  if (f - 2 >= factors_.size()) return refuse(kFactorTooLarge);
  *technique = f - 2;
  return true;
}

bool FoldPlanner::add(const Fold& fold) {
  if (fold.width == 0 || fold.height == 0 || fold.targetWidth == 0 || fold.targetHeight == 0)
    return refuse(kEmpty);
  if (fold.width % fold.targetWidth != 0) return refuse(kWidthNotDivisor);
  if (fold.height % fold.targetHeight != 0) return refuse(kHeightNotDivisor);
  fold_ = fold;
  current_ = -1;
  std::fill(std::begin(acquired_), std::end(acquired_), false);
  pendingSlop_ = 0;
  size_[0] = fold.width;
  size_[1] = fold.height;
  target_[0] = fold.targetWidth;
  target_[1] = fold.targetHeight;
  const unsigned firstAxis = fold.height / fold.targetHeight > fold.width / fold.targetWidth;

  plan_.steps.push_back(stepOf(PlanStep::OpenBatch));
  for (unsigned a : {firstAxis, 1 - firstAxis}) {
    axis_ = a;
    while (size_[a] != target_[a]) {
      if (!step()) return false;
    }
    if (!finishAxis()) return false;
  }
  finalCopy();
  return true;
}

bool FoldPlanner::step() {
  const unsigned a = axis_;
  const unsigned cur = size_[a];
  const unsigned tgt = target_[a];
  const unsigned q = cur / tgt;  // elements still folding into one target element
  const unsigned other = size_[1 - a];
  unsigned chosen = 0;
  if (!chooseTechnique(q, &chosen)) return false;
  const unsigned factor = static_cast<unsigned>(factors_[chosen]);
  const unsigned slop = q % factor;

  unsigned newSize[2] = {size_[0], size_[1]};
  newSize[a] = (q / factor) * tgt;
  const PlanTexture src = current();
  const unsigned dstIndex = static_cast<unsigned>((current_ + 1) % 2);
  acquire(dstIndex, newSize[0], newSize[1]);
  const PlanTexture dst = texture(PlanTexture::Scratch, dstIndex);

  // Main draw: output element k along the axis combines elements j of the
  // k-th group of `factor` elements. Groups lie at one pitch along the whole
  // axis when there is no slop or one group per block, and one draw reads
  // them exactly. Otherwise each block leaves its last `slop` elements to the
  // side draw, and one draw per block keeps the pitch exact: a single draw
  // stretched over the blocks would drift up to (groups - 1) / groups of a
  // texel within a block, and the back end's sampling nudge on top of that
  // reads the next texel once blocks hold many groups.
  const unsigned groups = q / factor;
  const bool onePitch = slop == 0 || groups == 1;
  const unsigned blocks = onePitch ? 1 : tgt;
  const unsigned outputsPerDraw = newSize[a] / blocks;
  const unsigned readPerDraw = onePitch ? cur : groups * factor;
  for (unsigned b = 0; b < blocks; ++b) {
    const unsigned first = b * q;
    PlanStep& s = foldStep(chosen, src, src, false);
    s.startsStep = b == 0;
    s.slop = slop;
    for (unsigned j = 0; j < factor; ++j)
      s.reads.push_back(read(src, outputsPerDraw, other, first + j, first + readPerDraw + j, other));
    s.region = rect(dst, b * outputsPerDraw, (b + 1) * outputsPerDraw, other);
  }
  size_[a] = newSize[a];

  if (slop != 0 && !sideDraw(src, q, slop)) return false;
  current_ = static_cast<int>(dstIndex);
  return true;
}

bool FoldPlanner::sideDraw(PlanTexture src, unsigned q, unsigned slop) {
  const unsigned a = axis_;
  const unsigned tgt = target_[a];
  const unsigned cur = q * tgt;
  const unsigned other = size_[1 - a];
  // The last `slop` elements of every block, which the main draw did not
  // read, go into scratch texture 2: one texel per target element.
  acquire(2, a == 0 ? tgt : other, a == 0 ? other : tgt);
  const PlanTexture side = texture(PlanTexture::Scratch, 2);
  if (pendingSlop_ == 0 && slop == 1) {
    // Copy: target element t takes element t q + q - 1.
    PlanStep s = stepOf(PlanStep::Copy);
    s.readsBeforeTarget = true;
    s.reads.push_back(read(src, tgt, other, q - 1, cur + q - 1, other));
    s.region = rect(side, 0, tgt, other);
    plan_.steps.push_back(s);
  } else {
    // Fold the leftovers, and after an earlier side draw on this axis also
    // the side texture's own value (sampled while drawn into).
    const bool accumulate = pendingSlop_ != 0;
    unsigned technique = 0;
    if (!byFactor(accumulate ? slop + 1 : slop, &technique)) return false;
    PlanStep& s = foldStep(technique, src, accumulate ? side : src, true);
    for (unsigned i = 0; i < slop; ++i) {
      const unsigned k = q - slop + i;  // target element t reads element t q + k
      s.reads.push_back(read(src, tgt, other, k, cur + k, other));
    }
    if (accumulate) s.reads.push_back(read(side, tgt, other, 0, tgt, other));
    s.region = rect(side, 0, tgt, other);
  }
  ++pendingSlop_;
  return true;
}

bool FoldPlanner::finishAxis() {
  if (pendingSlop_ == 0) return true;
  unsigned technique = 0;
  if (!byFactor(2, &technique)) return false;
  const PlanTexture result = current();
  const PlanTexture side = texture(PlanTexture::Scratch, 2);
  const unsigned c = size_[axis_];
  const unsigned d = size_[1 - axis_];
  PlanStep& s = foldStep(technique, result, side, true);
  s.reads.push_back(read(result, c, d, 0, c, d));
  s.reads.push_back(read(side, c, d, 0, c, d));
  s.region = rect(result, 0, c, d);
  pendingSlop_ = 0;
  return true;
}

void FoldPlanner::finalCopy() {
  const PlanTexture result = current();
  const unsigned w = target_[0];
  const unsigned h = target_[1];
  PlanStep s = stepOf(PlanStep::Copy);
  PlanRead r{result, w, h, 0, w, 0, h};
  if (result == fold_.from) r = PlanRead{result, w, h, fold_.fromX, fold_.fromX + w,
                                         fold_.fromY, fold_.fromY + h};
  s.reads.push_back(r);
  s.region = PlanRect{fold_.to, fold_.toX, fold_.toX + w, fold_.toY, fold_.toY + h};
  plan_.steps.push_back(s);
  plan_.steps.push_back(stepOf(PlanStep::CloseBatch));
}

// ---------------------------------------------------------------------------
// Views and translated layouts: staging tiles

bool isWhole(const PlanStream& s) {
  for (unsigned i = 0; i < s.rank; ++i) {
    if (s.domainMin[i] != 0 || s.domainMax[i] != static_cast<int>(s.extents[i])) return false;
  }
  return true;
}

unsigned span(const PlanStream& s, unsigned i) {
  return static_cast<unsigned>(s.domainMax[i] - s.domainMin[i]);
}

// How the blocks lie in the staging texture: `across` x `rows` tiles, each
// the first w x h elements of its block (row-major), the last r in a second
// texture of r x 1 tiles. `straight`: the folded tiles are already the
// target view's texels, at (toX, toY) of the target texture.
struct Layout {
  unsigned across = 0, rows = 0, w = 0, h = 0, r = 0;
  bool straight = false;
  unsigned toX = 0, toY = 0;
  double cost = 0;
};

// The arithmetic of the blocks: view extents e, target extents t, block
// extents b (slowest first) and their products.
struct Blocks {
  unsigned rank;
  unsigned e[4], t[4], b[4];
  std::uint64_t blockSize, targets;
};

// The layout of `across` tiles per row, or false when none fits textures of
// `limit`. A tile row of exactly one block row (w = b[last]) keeps every row
// of the view in one piece across the blocks it passes; otherwise the widest
// tile that holds the block exactly, else the widest with a remainder.
bool layoutFor(const Blocks& k, unsigned across, unsigned limit, Layout* out) {
  const std::uint64_t rows = (k.targets + across - 1) / across;
  if (across == 0 || across > limit || rows > limit) return false;
  const std::uint64_t wMax = std::min<std::uint64_t>(k.blockSize, limit / across);
  const std::uint64_t hMax = limit / rows;
  if (wMax == 0) return false;
  const std::uint64_t bLast = k.b[k.rank - 1];
  std::uint64_t w = 0;
  if (bLast <= wMax && k.blockSize / bLast <= hMax) {
    w = bLast;
  } else {
    for (std::uint64_t d = wMax; d >= 1 && w == 0; --d) {
      if (k.blockSize % d == 0 && k.blockSize / d <= hMax) w = d;
    }
  }
  if (w == 0) w = wMax;
  const std::uint64_t h = k.blockSize / w;
  if (h > hMax) return false;
  out->across = across;
  out->rows = static_cast<unsigned>(rows);
  out->w = static_cast<unsigned>(w);
  out->h = static_cast<unsigned>(h);
  out->r = static_cast<unsigned>(k.blockSize % w);

  // Draws the copies take, roughly: a view row is one piece where tiles
  // continue each other, else one per block row or tile row.
  const double elements = static_cast<double>(k.blockSize) * static_cast<double>(k.targets);
  const unsigned tLast = k.t[k.rank - 1];
  double run = static_cast<double>(std::min<std::uint64_t>(w, bLast));
  if (w == bLast && out->r == 0 && (across % tLast == 0 || across >= k.targets))
    run = k.e[k.rank - 1];
  out->cost = elements / run + elements / (static_cast<double>(across) * w);
  return true;
}

class ReductionPlanner {
 public:
  ReductionPlanner(const ReductionRequest& request, ReductionPlan& plan)
      : request_(request), plan_(plan), folds_(request.factors, plan) {}
  void run();

 private:
  bool refuse(const char* why) {
    plan_.refusal = why;
    return false;
  }
  bool blocks();
  void directFold();
  bool chooseLayout(Layout* layout);
  bool straightLayout(Layout* layout);
  bool staged();
  void gather(const Layout& layout, unsigned staging, unsigned rest);
  void scatter(const Layout& layout, unsigned result);
  unsigned ownTexture(unsigned width, unsigned height) {
    plan_.textures.push_back(PlanSize{width, height});
    return static_cast<unsigned>(plan_.textures.size() - 1);
  }
  void addCopy(PlanTexture from, unsigned sx, unsigned sy, PlanTexture to, unsigned dx,
               unsigned dy, unsigned length);

  const ReductionRequest& request_;
  ReductionPlan& plan_;
  FoldPlanner folds_;
  Blocks k_{};
};

void ReductionPlanner::run() {
  const PlanStream& in = request_.input;
  const PlanStream& out = request_.target;
  if (!request_.scalarTarget && out.rank != in.rank) {
    // Whole directly stored streams fold texture into texture, whatever
    // their ranks; anything else has no block structure to follow.
    if (!isWhole(in) || !isWhole(out) || in.addressTranslated || out.addressTranslated) {
      refuse(kRanksDiffer);
      return;
    }
    folds_.add(Fold{texture(PlanTexture::Source), 0, 0, in.textureWidth, in.textureHeight,
                    texture(PlanTexture::Target), 0, 0, out.textureWidth, out.textureHeight});
    return;
  }
  if (!blocks()) return;
  if (!in.addressTranslated && (request_.scalarTarget || !out.addressTranslated)) {
    directFold();
  } else {
    staged();
  }
}

bool ReductionPlanner::blocks() {
  const PlanStream& in = request_.input;
  k_.rank = in.rank;
  k_.blockSize = 1;
  k_.targets = 1;
  for (unsigned i = 0; i < in.rank; ++i) {
    k_.e[i] = span(in, i);
    k_.t[i] = request_.scalarTarget ? 1 : span(request_.target, i);
    if (k_.e[i] == 0 || k_.t[i] == 0) return refuse(kEmpty);
  }
  for (unsigned i = 0; i < in.rank; ++i) {
    if (k_.e[i] % k_.t[i] != 0) return refuse(i + 1 == in.rank ? kWidthNotDivisor : kHeightNotDivisor);
    k_.b[i] = k_.e[i] / k_.t[i];
    k_.blockSize *= k_.b[i];
    k_.targets *= k_.t[i];
  }
  return true;
}

// A directly stored view's blocks are rectangles of its texture: fold the
// view's rectangle into the target view's.
void ReductionPlanner::directFold() {
  const PlanStream& in = request_.input;
  const PlanStream& out = request_.target;
  const bool two = in.rank == 2;
  const unsigned x = in.rank - 1;
  Fold f{};
  f.from = texture(PlanTexture::Source);
  f.fromX = static_cast<unsigned>(in.domainMin[x]);
  f.fromY = two ? static_cast<unsigned>(in.domainMin[0]) : 0;
  f.width = k_.e[x];
  f.height = two ? k_.e[0] : 1;
  f.to = texture(PlanTexture::Target);
  f.targetWidth = k_.t[x];
  f.targetHeight = two ? k_.t[0] : 1;
  if (!request_.scalarTarget) {
    f.toX = static_cast<unsigned>(out.domainMin[x]);
    f.toY = two ? static_cast<unsigned>(out.domainMin[0]) : 0;
  }
  folds_.add(f);
}

// The layout whose folded tiles are the target's texels as they lie: a host
// value; a directly stored target view (tiles across its width); a whole
// translated target (tiles across its texture's width, as its elements run).
bool ReductionPlanner::straightLayout(Layout* layout) {
  const PlanStream& out = request_.target;
  unsigned across = 1;
  unsigned toX = 0, toY = 0;
  if (!request_.scalarTarget) {
    if (!out.addressTranslated) {
      const unsigned x = out.rank - 1;
      across = k_.t[x];
      toX = static_cast<unsigned>(out.domainMin[x]);
      toY = out.rank == 2 ? static_cast<unsigned>(out.domainMin[0]) : 0;
    } else if (isWhole(out)) {
      across = out.textureWidth;
    } else {
      return false;
    }
  }
  if (!layoutFor(k_, across, request_.maxTextureExtent, layout)) return false;
  layout->straight = true;
  layout->toX = toX;
  layout->toY = toY;
  return true;
}

// The cheapest layout by the copies it takes: the straight one, or tiles of
// another width whose results are then copied into the target run by run.
bool ReductionPlanner::chooseLayout(Layout* layout) {
  if (request_.scalarTarget) return straightLayout(layout);
  straightLayout(layout);
  const unsigned limit = request_.maxTextureExtent;
  const unsigned tLast = k_.t[k_.rank - 1];
  const double targetRows = static_cast<double>(k_.targets) / tLast;
  for (unsigned base : {1u, tLast}) {
    for (std::uint64_t across = base; across <= limit; across *= 2) {
      Layout other;
      if (!layoutFor(k_, static_cast<unsigned>(across), limit, &other)) continue;
      other.cost += static_cast<double>(k_.targets) / static_cast<double>(across) + targetRows;
      if (layout->across == 0 || other.cost < layout->cost) *layout = other;
    }
  }
  return layout->across != 0;
}

// Input elements copied into tiles, tiles folded, folded tiles into the
// target.
bool ReductionPlanner::staged() {
  Layout layout;
  if (!chooseLayout(&layout)) return refuse(kTooLarge);
  const unsigned across = layout.across;
  const unsigned rows = layout.rows;
  const unsigned staging = ownTexture(across * layout.w, rows * layout.h);
  const unsigned rest = layout.r == 0 ? 0 : ownTexture(across * layout.r, rows);
  gather(layout, staging, rest);

  const unsigned result = layout.straight ? 0 : ownTexture(across, rows);
  const PlanTexture to =
      layout.straight ? texture(PlanTexture::Target) : texture(PlanTexture::Own, result);
  const unsigned toX = layout.toX, toY = layout.toY;
  if (layout.r == 0) {
    if (!folds_.add(Fold{texture(PlanTexture::Own, staging), 0, 0, across * layout.w,
                         rows * layout.h, to, toX, toY, across, rows})) {
      return false;
    }
  } else {
    // The block's rectangle and its remainder fold apart, then combine by 2.
    const unsigned first = ownTexture(across, rows);
    if (!folds_.add(Fold{texture(PlanTexture::Own, staging), 0, 0, across * layout.w,
                         rows * layout.h, texture(PlanTexture::Own, first), 0, 0, across, rows})) {
      return false;
    }
    unsigned second = rest;
    if (layout.r > 1) {
      second = ownTexture(across, rows);
      if (!folds_.add(Fold{texture(PlanTexture::Own, rest), 0, 0, across * layout.r, rows,
                           texture(PlanTexture::Own, second), 0, 0, across, rows})) {
        return false;
      }
    }
    if (request_.factors.empty()) return refuse(kFactorTooLarge);
    PlanStep open = stepOf(PlanStep::OpenBatch);
    open.clearsModes = true;
    plan_.steps.push_back(open);
    PlanStep s = stepOf(PlanStep::Fold);
    s.technique = 0;
    s.clearsModes = true;
    s.samplers[0] = texture(PlanTexture::Own, first);
    s.samplers[1] = texture(PlanTexture::Own, second);
    s.reads.push_back(PlanRead{s.samplers[0], across, rows, 0, across, 0, rows});
    s.reads.push_back(PlanRead{s.samplers[1], across, rows, 0, across, 0, rows});
    s.region = PlanRect{to, toX, toX + across, toY, toY + rows};
    plan_.steps.push_back(s);
    plan_.steps.push_back(stepOf(PlanStep::CloseBatch));
  }
  if (!layout.straight) scatter(layout, result);
  return true;
}

// A copy of `length` texels of one row, joined to the copy before it where
// both its source and its destination continue that copy's.
void ReductionPlanner::addCopy(PlanTexture from, unsigned sx, unsigned sy, PlanTexture to,
                               unsigned dx, unsigned dy, unsigned length) {
  if (!plan_.steps.empty()) {
    PlanStep& last = plan_.steps.back();
    if (last.kind == PlanStep::Copy && last.bindsVertexProgram) {
      PlanRead& r = last.reads[0];
      if (r.texture == from && r.y0 == sy && r.x1 == sx && last.region.texture == to &&
          last.region.y0 == dy && last.region.x1 == dx) {
        r.x1 += length;
        r.outWidth += length;
        last.region.x1 += length;
        return;
      }
    }
  }
  PlanStep s = stepOf(PlanStep::Copy);
  s.bindsVertexProgram = true;
  s.reads.push_back(PlanRead{from, length, 1, sx, sx + length, sy, sy + 1});
  s.region = PlanRect{to, dx, dx + length, dy, dy + 1};
  plan_.steps.push_back(s);
}

void ReductionPlanner::gather(const Layout& layout, unsigned staging, unsigned rest) {
  const PlanStream& in = request_.input;
  const unsigned rank = k_.rank;
  const unsigned last = rank - 1;
  const std::uint64_t inRect = static_cast<std::uint64_t>(layout.w) * layout.h;
  PlanStep open = stepOf(PlanStep::OpenBatch);
  open.clearsModes = true;
  plan_.steps.push_back(open);
  const StreamDomain domain{rank, in.domainMin, in.domainMax, in.extents, in.addressTranslated};
  forEachTexelRun(in.textureWidth, domain, [&](const TexelRun& run) {
    std::uint64_t h = static_cast<std::uint64_t>(run.hostIndex);
    std::uint64_t x = static_cast<std::uint64_t>(run.x);
    for (std::uint64_t n = static_cast<std::uint64_t>(run.count); n > 0;) {
      // Element h of the view (row-major): its target element (tile) and
      // its place in the block, both row-major.
      std::uint64_t left = h, tile = 0, offset = 0, tileStride = 1, offsetStride = 1;
      unsigned inner = 0;
      for (unsigned i = rank; i-- > 0;) {
        const unsigned at = static_cast<unsigned>(left % k_.e[i]);
        left /= k_.e[i];
        if (i == last) inner = at;
        tile += (at / k_.b[i]) * tileStride;
        offset += (at % k_.b[i]) * offsetStride;
        tileStride *= k_.t[i];
        offsetStride *= k_.b[i];
      }
      std::uint64_t length = std::min<std::uint64_t>(n, k_.b[last] - inner % k_.b[last]);
      const unsigned tx = static_cast<unsigned>(tile % layout.across);
      const unsigned ty = static_cast<unsigned>(tile / layout.across);
      if (offset < inRect) {
        length = std::min<std::uint64_t>(length, layout.w - offset % layout.w);
        length = std::min<std::uint64_t>(length, inRect - offset);
        addCopy(texture(PlanTexture::Source), static_cast<unsigned>(x),
                static_cast<unsigned>(run.y), texture(PlanTexture::Own, staging),
                static_cast<unsigned>(tx * layout.w + offset % layout.w),
                static_cast<unsigned>(ty * layout.h + offset / layout.w),
                static_cast<unsigned>(length));
      } else {
        const std::uint64_t at = offset - inRect;
        length = std::min<std::uint64_t>(length, layout.r - at);
        addCopy(texture(PlanTexture::Source), static_cast<unsigned>(x),
                static_cast<unsigned>(run.y), texture(PlanTexture::Own, rest),
                static_cast<unsigned>(tx * layout.r + at), ty, static_cast<unsigned>(length));
      }
      h += length;
      x += length;
      n -= length;
    }
  });
  plan_.steps.push_back(stepOf(PlanStep::CloseBatch));
}

void ReductionPlanner::scatter(const Layout& layout, unsigned result) {
  const PlanStream& out = request_.target;
  PlanStep open = stepOf(PlanStep::OpenBatch);
  open.clearsModes = true;
  plan_.steps.push_back(open);
  const StreamDomain domain{out.rank, out.domainMin, out.domainMax, out.extents,
                            out.addressTranslated};
  forEachTexelRun(out.textureWidth, domain, [&](const TexelRun& run) {
    std::uint64_t n = static_cast<std::uint64_t>(run.count);
    std::uint64_t tile = static_cast<std::uint64_t>(run.hostIndex);
    std::uint64_t x = static_cast<std::uint64_t>(run.x);
    while (n > 0) {
      const unsigned tx = static_cast<unsigned>(tile % layout.across);
      const unsigned ty = static_cast<unsigned>(tile / layout.across);
      const std::uint64_t length = std::min<std::uint64_t>(n, layout.across - tx);
      addCopy(texture(PlanTexture::Own, result), tx, ty, texture(PlanTexture::Target),
              static_cast<unsigned>(x), static_cast<unsigned>(run.y),
              static_cast<unsigned>(length));
      tile += length;
      x += length;
      n -= length;
    }
  });
  plan_.steps.push_back(stepOf(PlanStep::CloseBatch));
}

}  // namespace

ReductionPlan planReduction(const ReductionRequest& request) {
  ReductionPlan plan;
  ReductionPlanner(request, plan).run();
  if (plan.refusal != nullptr) {
    plan.steps.clear();
    plan.textures.clear();
  }
  return plan;
}

}  // namespace vireo
