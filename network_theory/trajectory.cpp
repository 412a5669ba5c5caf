// The stages of one trajectory: the theory at the current weights, the
// coefficients of every synapse, the paths over one interval, the
// statistics at a requested time.
#include "trajectory.h"

#include <cmath>
#include <complex>
#include <algorithm>
#include <cstdio>
#include <new>
#include <vector>

#include "grid_coefficients.h"
#include "host_services.h"
#include "single_neuron_cache.h"
#include "theory_validity.h"

namespace network_theory {

namespace {

// ---------------------------------------------------------------------------
// Random numbers of the paths: one splitmix64 stream per path, so that a
// path's numbers do not depend on how the others are visited.

std::uint64_t nextBits(std::uint64_t& state) {
  state += 0x9E3779B97F4A7C15ull;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Uniform on (0, 1), never 0 or 1.
double uniform(std::uint64_t& state) { return (static_cast<double>(nextBits(state) >> 11) + 0.5) * 0x1.0p-53; }

const double kTwoPi = 6.283185307179586;

double gaussian(std::uint64_t& state) {
  const double u = uniform(state), v = uniform(state);
  return std::sqrt(-2.0 * std::log(u)) * std::cos(kTwoPi * v);
}

double exponential(std::uint64_t& state) { return -std::log(uniform(state)); }

// ---------------------------------------------------------------------------
// The synapses and their coefficients

struct Synapse {
  std::int32_t post, pre, cls;
  PairOrder order;
};

int classOf(std::int32_t post, std::int32_t pre, std::int32_t nA) { return (pre < nA ? 0 : 2) + (post < nA ? 0 : 1); }

PairOrder orderOf(std::int32_t post, std::int32_t pre) {
  if (pre == post) return PairOrder::self;
  return pre < post ? PairOrder::preBelowPost : PairOrder::preAbovePost;
}

// What moves one synapse's paths over an interval.
struct Coefficients {
  double drift = 0.0, diffusion = 0.0;
  double meanWeight = 0.0;                // the weight the theory was given (mean delivered weight)
  double ownSlope = 0.0;                  // d drift / d own weight, through the synapse's own coupling
  double rateUp = 0.0, jumpUp = 0.0;      // leaving the floor: post spikes, etaPlus r_pre tauPlus
  double rateDown = 0.0, jumpDown = 0.0;  // leaving the cap: pre spikes, etaMinus r_post tauMinus
  double shortStep = 0.0;                 // half the mean interval between the synapse's events
};


// |K(f)|^2 times the integral weight, for each pair order, and the kernel
// K(f) itself times the weight.
struct KernelPower {
  std::vector<double> weighted[3];
  std::vector<std::complex<double>> weightedKernel[3];
  std::vector<std::complex<double>> weightedSquare[3];  // the weight times K(f)^2
};

KernelPower kernelPower(const sims::SimParameters& p, const double* freqs, std::int32_t nFreq) {
  const std::vector<double> w = integralWeights(freqs, nFreq);
  KernelPower k;
  for (PairOrder order : {PairOrder::preBelowPost, PairOrder::preAbovePost, PairOrder::self}) {
    std::vector<double>& column = k.weighted[static_cast<int>(order)];
    std::vector<std::complex<double>>& kernels = k.weightedKernel[static_cast<int>(order)];
    std::vector<std::complex<double>>& squares = k.weightedSquare[static_cast<int>(order)];
    column.resize(nFreq);
    kernels.resize(nFreq);
    squares.resize(nFreq);
    for (std::int32_t f = 0; f < nFreq; ++f) {
      const std::complex<double> kernel = stdpKernel(p, order, freqs[f]);
      column[f] = w[f] * std::norm(kernel);
      kernels[f] = w[f] * kernel;
      squares[f] = w[f] * (kernel * kernel);
    }
  }
  return k;
}

double ruleArea(const sims::SimParameters& p, PairOrder order) {
  if (order != PairOrder::self) return p.etaPlus * p.tauPlus + p.etaMinus * p.tauMinus;
  const double rhoPlus = 1.0 - p.dt / p.tauPlus, rhoMinus = 1.0 - p.dt / p.tauMinus;
  return p.etaPlus * rhoPlus * p.tauPlus + p.etaMinus * rhoMinus * p.tauMinus;
}

// The pair's cross-spectrum C_ij on the grid, or none (independent trains).
struct PairSpectrum {
  const double* re = nullptr;
  const double* im = nullptr;
  std::size_t stride = 1;
};

double diffusionWith(const sims::SimParameters& p, PairOrder order, double ri, double rj, const double* si,
                     const double* sj, const KernelPower& kernel, std::int32_t nFreq, const PairSpectrum& cross) {
  const double area = ruleArea(p, order);
  const double* weightedPower = kernel.weighted[static_cast<int>(order)].data();
  double b = stepRuleSquareSum(p, order) * (ri * rj);
  if (order == PairOrder::self) b += ri * ((p.etaPlus + p.etaMinus) * (p.etaPlus + p.etaMinus));
  const bool paired = cross.re != nullptr && order != PairOrder::self;
  if (nFreq > 0) {
    const double counts = (ri * ri) * sj[0] + (rj * rj) * si[0] + (paired ? 2.0 * (ri * rj) * cross.re[0] : 0.0);
    b += (area * area) * counts;
  }
  double correction = 0.0;
  for (std::int32_t f = 0; f < nFreq; ++f) correction += weightedPower[f] * (si[f] * sj[f] - ri * rj);
  if (paired) {
    const std::complex<double>* weightedSquare = kernel.weightedSquare[static_cast<int>(order)].data();
    for (std::int32_t f = 0; f < nFreq; ++f) {
      const std::complex<double> c(cross.re[f * cross.stride], cross.im[f * cross.stride]);
      correction += (weightedSquare[f] * (c * c)).real();
    }
  }
  return b + correction;
}

// The synapse's own share of its drift's dependence on its weight: to first
// order the coupling adds W_ij A_i J_i S_j to C_ij (i responds to j's
// spikes through this synapse), J_i = q_i/(1 + i omega tauSyn_i), so
// d drift/d W_ij = integral K(f) A_i J_i S_j df, on the theory's grid.
double ownSlopeOf(const sims::SimParameters& p, const double* freqs, std::int32_t nFreq,
                  const std::complex<double>* weightedKernel, double tauSynPost, const double* suscRePost,
                  const double* suscImPost, const double* spectrumPre) {
  const double charge = tauSynPost - p.dt;
  double slope = 0.0;
  for (std::int32_t f = 0; f < nFreq; ++f) {
    const std::complex<double> synapse =
        charge / std::complex<double>(1.0, solvers::angularFrequency(freqs[f]) * tauSynPost);
    const std::complex<double> response(suscRePost[f], suscImPost[f]);
    slope += (response * synapse * spectrumPre[f] * weightedKernel[f]).real();
  }
  return slope;
}

// ---------------------------------------------------------------------------
// The theory at the current weights

// The theory is asked for every neuron's own pair (i, i), whose
// cross-spectrum is the network's auto-spectrum C_ii (common input and
// coupling included), and for every synapse's pair (i, j): the variance
// rate needs both; the single-neuron S_i serves the synapse's own coupling.
// The lag axis is cut to one column of one step, so that the pairs cost one
// transform each.
struct TheoryState {
  std::vector<double> weights;  // what the theory is given: mask kept, coupling = mean delivered weight
  std::vector<double> rates, muEff, noiseEff, spectrum, suscRe, suscIm, synapseDrift;
  std::int32_t nPairs;                        // K = N + synapses
  std::vector<std::int32_t> pairs;            // K by 2: (i, i) for every neuron, then (post, pre) of every synapse
  std::vector<double> crossRe, crossIm;       // K by F
  double lags[1];
  std::vector<double> pairCovariance, pairCorrelogram;  // K by 1
  std::vector<double> spectrumByNeuron;       // F by N: neuron i's S_i at i * F
  std::vector<double> networkSpectrumByNeuron;  // F by N: C_ii
  std::vector<double> suscReByNeuron, suscImByNeuron;  // F by N likewise
  double classDrift[4], classRate[4], classCommon[4], classCoupling[4], classCount[4], iterations;
  TheoryReport report;         // stability and states of the last call
  SingleNeuronCache singleNeuronCache;  // the single-neuron stage's nodes, kept from call to call
  bool fullCheck = false;      // the last call ran the full checks
  double checkedStates = 0.0;  // states the last full check found
  double checkedMeans[4] = {}; // the class means at the last full check
  WarmRadius warmRadius;       // the grid radius between full checks
  std::vector<double> deliveredWeights, charge, tauSyn;  // K(f) of the last call
  std::vector<Complex> susceptibility;                   // N by F
  std::vector<double> start;   // the last call's rates, where the next fixed point starts; empty at first
  sims::SimSizes oneColumn;
  TheoryState(const sims::SimSizes& sizes, std::int32_t nFreq, const std::vector<Synapse>& synapses)
      : weights(static_cast<std::size_t>(sizes.nNeurons) * sizes.nNeurons),
        rates(sizes.nNeurons),
        muEff(sizes.nNeurons),
        noiseEff(sizes.nNeurons),
        spectrum(static_cast<std::size_t>(sizes.nNeurons) * nFreq),
        suscRe(spectrum.size()),
        suscIm(spectrum.size()),
        synapseDrift(weights.size()),
        nPairs(sizes.nNeurons + static_cast<std::int32_t>(synapses.size())),
        pairs(2 * static_cast<std::size_t>(nPairs)),
        crossRe(static_cast<std::size_t>(nPairs) * nFreq),
        crossIm(crossRe.size()),
        pairCovariance(nPairs),
        pairCorrelogram(nPairs),
        spectrumByNeuron(spectrum.size()),
        networkSpectrumByNeuron(spectrum.size()),
        suscReByNeuron(spectrum.size()),
        suscImByNeuron(spectrum.size()),
        oneColumn(sizes) {
    for (std::int32_t i = 0; i < sizes.nNeurons; ++i) pairs[i] = pairs[i + nPairs] = i;
    for (std::size_t s = 0; s < synapses.size(); ++s) {
      pairs[sizes.nNeurons + s] = synapses[s].post;
      pairs[sizes.nNeurons + s + nPairs] = synapses[s].pre;
    }
    oneColumn.nBins = 0;
    oneColumn.stepsPerBin = 1;
    oneColumn.ringLength = 2;
  }
};

Status theoryAt(const TrajectoryInputs& in, const TheorySettings& settings, bool warmStart, TheoryState& state) {
  TheoryOutputs out{};
  out.rates = state.rates.data();
  out.muEff = state.muEff.data();
  out.noiseEff = state.noiseEff.data();
  out.spectrum = state.spectrum.data();
  out.suscRe = state.suscRe.data();
  out.suscIm = state.suscIm.data();
  out.crossRe = state.crossRe.data();
  out.crossIm = state.crossIm.data();
  out.lags = state.lags;
  out.covariance = state.pairCovariance.data();
  out.correlogram = state.pairCorrelogram.data();
  out.synapseDrift = state.synapseDrift.data();
  out.classDrift = state.classDrift;
  out.classRate = state.classRate;
  out.classCommon = state.classCommon;
  out.classCoupling = state.classCoupling;
  out.classCount = state.classCount;
  out.iterations = &state.iterations;
  out.report = &state.report;
  TheorySettings warm = settings;
  if (!state.start.empty()) warm.startRates = state.start.data();
  warm.singleNeuronCache = &state.singleNeuronCache;
  const std::int32_t n = in.sizes->nNeurons;
  const TheoryInputs theoryIn{in.params, &state.oneColumn, in.bias,          in.noiseD, state.weights.data(),
                              in.freqs,  in.nFreq,         state.pairs.data(), state.nPairs};
  const Status status = runNetworkTheory(theoryIn, warm, out);
  if (status != Status::ok) return status;
  if (warmStart) state.start = state.rates;
  for (std::int32_t f = 0; f < in.nFreq; ++f)
    for (std::int32_t i = 0; i < n; ++i) {
      const std::size_t from = i + static_cast<std::size_t>(n) * f, to = static_cast<std::size_t>(i) * in.nFreq + f;
      state.spectrumByNeuron[to] = state.spectrum[from];
      state.networkSpectrumByNeuron[to] = state.crossRe[i + static_cast<std::size_t>(state.nPairs) * f];
      state.suscReByNeuron[to] = state.suscRe[from];
      state.suscImByNeuron[to] = state.suscIm[from];
    }
  return Status::ok;
}

// The radius over the grid from the last call's eigenvectors (WarmRadius),
// at every call so that they stay warm.
Status warmRadiusAt(const TrajectoryInputs& in, int threads, TheoryState& state, RadiusAt& radius) {
  const sims::SimParameters& p = *in.params;
  const std::int32_t n = in.sizes->nNeurons;
  if (state.charge.empty())
    for (std::int32_t i = 0; i < n; ++i) {
      state.tauSyn.push_back(i < p.nA ? p.tauSynA : p.tauSynB);
      state.charge.push_back(state.tauSyn.back() - p.dt);
    }
  state.deliveredWeights.resize(state.weights.size());
  for (std::size_t e = 0; e < state.weights.size(); ++e)
    state.deliveredWeights[e] = state.weights[e] > 0.0 ? state.weights[e] : 0.0;
  state.susceptibility.resize(state.suscRe.size());
  for (std::size_t e = 0; e < state.suscRe.size(); ++e) state.susceptibility[e] = Complex(state.suscRe[e], state.suscIm[e]);
  const LinearisedNetwork net{n, state.deliveredWeights.data(), state.charge.data(), state.tauSyn.data()};
  return state.warmRadius.at(net, in.freqs, in.nFreq, state.susceptibility.data(), threads, radius);
}

// The fixed point starts from the last call's rates (from zero at the
// first): the weights move little between calls, and so do the rates. On some weights
// the rates' relative change stalls between 1e-9 and 1e-8, the noise of the
// map itself, above a tolerance asked for; where it is not met, the call is
// retried with 100 times the tolerance (at most 1e-6), then once more with
// half the damping and four times the iterations.
Status theoryWithRetries(const TrajectoryInputs& in, const TheorySettings& settings, bool warmStart,
                         TheoryState& theory, std::int32_t& calls) {
  TheorySettings tried = settings;
  for (int attempt = 0;; ++attempt) {
    const Status status = theoryAt(in, tried, warmStart, theory);
    ++calls;
    if (status != Status::noFixedPoint || attempt == 2) return status;
    tried.tolerance = std::fmax(tried.tolerance, std::fmin(100.0 * tried.tolerance, 1e-6));
    if (attempt == 1) {
      tried.damping = 0.5 * tried.damping;
      tried.maxIterations = tried.maxIterations > 250000 ? 1000000 : 4 * tried.maxIterations;
    }
  }
}

// ---------------------------------------------------------------------------
// The paths

struct Ensemble {
  std::int32_t replicas = 0;
  std::vector<Synapse> synapses;
  std::vector<double> weight;        // synapses by replicas: path r of synapse s at s * replicas + r
  std::vector<std::uint64_t> stream;
  std::vector<Coefficients> coefficients;
};

std::uint64_t seedBits(double seed) {
  const std::int64_t whole = static_cast<std::int64_t>(seed);
  std::uint64_t state = static_cast<std::uint64_t>(whole) ^ 0x5DEECE66Dull;
  return nextBits(state);
}

Ensemble makeEnsemble(const TrajectoryInputs& in, const TrajectorySettings& s) {
  Ensemble e;
  e.replicas = s.replicas;
  const std::int64_t n = in.sizes->nNeurons;
  for (std::int64_t j = 0; j < n; ++j)
    for (std::int64_t i = 0; i < n; ++i)
      if (in.w0[i + n * j] != 0.0) {
        const std::int32_t post = static_cast<std::int32_t>(i), pre = static_cast<std::int32_t>(j);
        e.synapses.push_back({post, pre, classOf(post, pre, in.params->nA), orderOf(post, pre)});
      }
  const std::size_t paths = e.synapses.size() * static_cast<std::size_t>(e.replicas);
  e.weight.resize(paths);
  e.stream.resize(paths);
  const std::uint64_t base = seedBits(s.seed);
  for (std::size_t s2 = 0; s2 < e.synapses.size(); ++s2) {
    const double w = in.w0[e.synapses[s2].post + n * e.synapses[s2].pre];
    for (std::int32_t r = 0; r < e.replicas; ++r) {
      const std::size_t k = s2 * e.replicas + r;
      e.weight[k] = w;
      std::uint64_t mix = base + 0xD1B54A32D192ED03ull * (k + 1);
      e.stream[k] = nextBits(mix);
    }
  }
  e.coefficients.resize(e.synapses.size());
  return e;
}

// The theory's input: the mask of w0, each synapse at its paths' mean
// delivered weight, or at -1 (in the mask, delivering nothing) when every
// path sits on the floor.
void weightsForTheory(const TrajectoryInputs& in, const Ensemble& e, std::vector<double>& weights) {
  const std::int64_t n = in.sizes->nNeurons;
  std::fill(weights.begin(), weights.end(), 0.0);
  for (std::size_t s = 0; s < e.synapses.size(); ++s) {
    double sum = 0.0;
    for (std::int32_t r = 0; r < e.replicas; ++r) {
      const double w = e.weight[s * e.replicas + r];
      sum += w > 0.0 ? w : 0.0;
    }
    const double mean = sum / e.replicas;
    weights[e.synapses[s].post + n * e.synapses[s].pre] = mean > 0.0 ? mean : -1.0;
  }
}

// The step rule's trace of a Poisson train of rate r at a random step:
// mean r dt/(1 - rho) = r tau, variance r dt/(1 - rho^2).
struct Trace {
  double mean, variance;
};

Trace traceOf(double rate, double tau, double dt) {
  const double rho = 1.0 - dt / tau;
  return {rate * tau, rate * (dt / (1.0 - rho * rho))};
}

// Mean distance by which the last of a run of jumps eta*x overshoots the
// bound it crosses, in units of eta: E[x^2]/(2 E[x]) (renewal theory).
double meanUndershoot(const Trace& x) {
  return x.mean > 0.0 ? (x.variance + x.mean * x.mean) / (2.0 * x.mean) : 0.0;
}

void coefficientsAt(const TrajectoryInputs& in, const TheoryState& theory, const KernelPower& kernel,
                    bool coupled, Ensemble& e) {
  const sims::SimParameters& p = *in.params;
  const std::int64_t n = in.sizes->nNeurons;
  for (std::size_t s = 0; s < e.synapses.size(); ++s) {
    const Synapse& syn = e.synapses[s];
    const double ri = theory.rates[syn.post], rj = theory.rates[syn.pre];
    Coefficients& c = e.coefficients[s];
    c.drift = theory.synapseDrift[syn.post + n * syn.pre];
    const double given = theory.weights[syn.post + n * syn.pre];
    c.meanWeight = given > 0.0 ? given : 0.0;
    const std::size_t post = static_cast<std::size_t>(syn.post) * in.nFreq;
    const double tauSynPost = syn.post < p.nA ? p.tauSynA : p.tauSynB;
    c.ownSlope = !coupled || syn.order == PairOrder::self
                     ? 0.0
                     : ownSlopeOf(p, in.freqs, in.nFreq, kernel.weightedKernel[static_cast<int>(syn.order)].data(),
                                  tauSynPost, theory.suscReByNeuron.data() + post,
                                  theory.suscImByNeuron.data() + post,
                                  theory.spectrumByNeuron.data() + static_cast<std::size_t>(syn.pre) * in.nFreq);
    c.diffusion = diffusionWith(p, syn.order, ri, rj,
                                theory.networkSpectrumByNeuron.data() + static_cast<std::size_t>(syn.post) * in.nFreq,
                                theory.networkSpectrumByNeuron.data() + static_cast<std::size_t>(syn.pre) * in.nFreq,
                                kernel, in.nFreq,
                                {theory.crossRe.data() + n + s, theory.crossIm.data() + n + s,
                                 static_cast<std::size_t>(theory.nPairs)});
    if (!(c.diffusion > 0.0)) c.diffusion = 0.0;
    const Trace plusOfPre = traceOf(rj, p.tauPlus, p.dt), minusOfPost = traceOf(ri, p.tauMinus, p.dt);
    c.rateUp = ri;
    c.jumpUp = p.etaPlus * plusOfPre.mean - p.etaMinus * meanUndershoot(minusOfPost);
    c.rateDown = rj;
    c.jumpDown = p.etaMinus * minusOfPost.mean - p.etaPlus * meanUndershoot(plusOfPre);
    const double events = ri + rj;
    c.shortStep = events > 0.0 ? 0.5 / events : HUGE_VAL;
  }
}

// Step length for a path at distance `gap` from the nearer bound: short
// enough that drift and four standard deviations stay within the gap, never
// shorter than the synapse's short step.
double stepFor(const Coefficients& c, double drift, double gap, double remaining) {
  double h = remaining;
  if (drift != 0.0) h = std::fmin(h, 0.5 * gap / std::fabs(drift));
  if (c.ownSlope != 0.0) h = std::fmin(h, 0.05 / std::fabs(c.ownSlope));
  if (c.diffusion > 0.0) h = std::fmin(h, (gap * gap) / (64.0 * c.diffusion));
  return std::fmin(remaining, std::fmax(h, c.shortStep));
}

// Whether a Brownian bridge touched a bound, given the log of the
// probability; far from it (below e^-40) no number is drawn.
bool touched(double logProbability, std::uint64_t& stream) {
  if (!(logProbability > -40.0)) return false;
  return uniform(stream) < std::exp(logProbability);
}

// One path over an interval of `span` ms with fixed coefficients.
void advancePath(const Coefficients& c, double wMax, double span, double& w, std::uint64_t& stream) {
  double elapsed = 0.0;
  while (elapsed < span) {
    const double remaining = span - elapsed;
    if (w <= 0.0) {  // on the floor: wait for a potentiation
      if (!(c.rateUp > 0.0)) return;
      const double wait = exponential(stream) / c.rateUp;
      if (wait >= remaining) return;
      elapsed += wait;
      w = std::fmin(w + c.jumpUp, wMax);
      continue;
    }
    if (w >= wMax) {  // on the cap: wait for a depression
      if (!(c.rateDown > 0.0)) return;
      const double wait = exponential(stream) / c.rateDown;
      if (wait >= remaining) return;
      elapsed += wait;
      w = std::fmax(w + c.jumpDown, 0.0);
      continue;
    }
    const double gap = std::fmin(w, wMax - w);
    const double drift = c.drift + c.ownSlope * (w - c.meanWeight);
    const double h = stepFor(c, drift, gap, remaining);
    const double spread = c.diffusion * h;
    const double next = w + drift * h + std::sqrt(spread) * gaussian(stream);
    elapsed += h;
    if (next <= 0.0) {
      w = 0.0;
    } else if (next >= wMax) {
      w = wMax;
    } else if (touched(-2.0 * w * next / spread, stream)) {
      w = 0.0;  // the bridge between the two ends touched the floor
    } else if (touched(-2.0 * (wMax - w) * (wMax - next) / spread, stream)) {
      w = wMax;
    } else {
      w = next;
    }
  }
}

Status advanceEnsemble(Ensemble& e, double wMax, double span) {
  const std::size_t block = 256;
  for (std::size_t s = 0; s < e.synapses.size(); ++s) {
    if (s % block == 0 && host::interruptPending()) return Status::interrupted;
    const Coefficients& c = e.coefficients[s];
    for (std::int32_t r = 0; r < e.replicas; ++r) {
      const std::size_t k = s * e.replicas + r;
      advancePath(c, wMax, span, e.weight[k], e.stream[k]);
    }
  }
  return Status::ok;
}

// ---------------------------------------------------------------------------
// Recording

void recordTime(const TrajectoryInputs& in, const Ensemble& e, const TheoryState* theory, std::int32_t k,
                const TrajectoryOutputs& out) {
  const sims::SimParameters& p = *in.params;
  const std::int64_t n = in.sizes->nNeurons;
  double count[4] = {}, sum[4] = {}, square[4] = {}, zero[4] = {}, top[4] = {}, diffusion[4] = {};
  for (std::size_t s = 0; s < e.synapses.size(); ++s) {
    const int cls = e.synapses[s].cls;
    double mean = 0.0;
    for (std::int32_t r = 0; r < e.replicas; ++r) mean += e.weight[s * e.replicas + r];
    mean /= e.replicas;
    double variance = 0.0;
    for (std::int32_t r = 0; r < e.replicas; ++r) {
      const double w = e.weight[s * e.replicas + r];
      variance += (w - mean) * (w - mean);
      sum[cls] += w;
      square[cls] += w * w;
      zero[cls] += w <= 0.0 ? 1.0 : 0.0;
      top[cls] += w >= p.wMax ? 1.0 : 0.0;
    }
    count[cls] += e.replicas;
    diffusion[cls] += e.coefficients[s].diffusion;
    const std::size_t at = e.synapses[s].post + n * e.synapses[s].pre + static_cast<std::size_t>(n * n) * k;
    if (out.synapseMean) out.synapseMean[at] = mean;
    if (out.synapseVariance) out.synapseVariance[at] = e.replicas > 1 ? variance / (e.replicas - 1) : 0.0;
  }
  for (int c = 0; c < 4; ++c) {
    const std::size_t at = c + 4 * static_cast<std::size_t>(k);
    const double mean = sum[c] / count[c];
    out.classMean[at] = mean;
    out.classStd[at] = std::sqrt(std::fmax(square[c] / count[c] - mean * mean, 0.0));
    out.classAtZero[at] = zero[c] / count[c];
    out.classAtMax[at] = top[c] / count[c];
    out.classDrift[at] = theory->classDrift[c];
    out.classDiffusion[at] = diffusion[c] / (count[c] / e.replicas);
  }
  for (std::int64_t i = 0; i < n; ++i) out.rates[i + n * k] = theory->rates[i];
  if (out.radius) out.radius[k] = theory->report.radius;
  if (out.states) out.states[k] = theory->checkedStates;
  if (out.fullCheck) out.fullCheck[k] = theory->fullCheck ? 1.0 : 0.0;
}

void recordStopped(const TrajectoryInputs& in, std::int32_t from, const TrajectoryOutputs& out) {
  const std::int64_t n = in.sizes->nNeurons;
  const double nan = std::nan("");
  for (std::int32_t k = from; k < in.nTimes; ++k) {
    for (int c = 0; c < 4; ++c) {
      const std::size_t at = c + 4 * static_cast<std::size_t>(k);
      out.classMean[at] = out.classStd[at] = out.classAtZero[at] = out.classAtMax[at] = nan;
      out.classDrift[at] = out.classDiffusion[at] = nan;
    }
    for (std::int64_t i = 0; i < n; ++i) out.rates[i + n * k] = nan;
    if (out.radius) out.radius[k] = nan;
    if (out.states) out.states[k] = nan;
    if (out.fullCheck) out.fullCheck[k] = nan;
    const std::size_t block = static_cast<std::size_t>(n * n);
    for (std::size_t e = 0; e < block; ++e) {
      if (out.synapseMean) out.synapseMean[e + block * k] = nan;
      if (out.synapseVariance) out.synapseVariance[e + block * k] = nan;
    }
  }
}

// The paths' class means now.
void classMeans(const Ensemble& e, double means[4]) {
  double sum[4] = {}, count[4] = {};
  for (std::size_t s = 0; s < e.synapses.size(); ++s)
    for (std::int32_t r = 0; r < e.replicas; ++r) {
      sum[e.synapses[s].cls] += e.weight[s * e.replicas + r];
      count[e.synapses[s].cls] += 1.0;
    }
  for (int c = 0; c < 4; ++c) means[c] = count[c] > 0.0 ? sum[c] / count[c] : 0.0;
}

// Whether the next call runs the full checks (see kNearlyUnstable).
bool fullCheckDue(const TrajectorySettings& settings, const sims::SimParameters& p, const Ensemble& e,
                  const TheoryState& theory, std::int32_t calls) {
  if (calls == 0 || !(settings.checkStep > 0.0)) return true;
  if (!(theory.report.radius < kNearlyUnstable) || theory.checkedStates > 1.0) return true;
  double means[4];
  classMeans(e, means);
  for (int c = 0; c < 4; ++c)
    if (!(std::fabs(means[c] - theory.checkedMeans[c]) < settings.checkStep * p.wMax)) return true;
  return false;
}

// Mean |drift| of the fastest class.
double fastestClassDrift(const Ensemble& e) {
  double sum[4] = {}, count[4] = {};
  for (std::size_t s = 0; s < e.synapses.size(); ++s) {
    sum[e.synapses[s].cls] += std::fabs(e.coefficients[s].drift);
    count[e.synapses[s].cls] += 1.0;
  }
  double fastest = 0.0;
  for (int c = 0; c < 4; ++c)
    if (count[c] > 0.0) fastest = std::fmax(fastest, sum[c] / count[c]);
  return fastest;
}

void reportProgress(const TrajectoryInputs& in, std::int32_t k, std::int32_t calls) {
  char line[160];
  std::snprintf(line, sizeof line, "plastnet_trajectory: t = %g ms (%d of %d), %d theory calls\n", in.times[k],
                static_cast<int>(k + 1), static_cast<int>(in.nTimes), static_cast<int>(calls));
  host::print(line);
}

Status runStages(const TrajectoryInputs& in, const TrajectorySettings& settings, const TrajectoryOutputs& out) {
  const sims::SimParameters& p = *in.params;
  const std::int64_t n = in.sizes->nNeurons;
  Ensemble e = makeEnsemble(in, settings);
  for (int c = 0; c < 4; ++c) out.classCount[c] = 0.0;
  for (const Synapse& s : e.synapses) out.classCount[s.cls] += 1.0;
  // Entries off the mask stay 0 in every snapshot.
  const std::size_t snapshotValues = static_cast<std::size_t>(n * n) * static_cast<std::size_t>(in.nTimes);
  if (out.synapseMean) std::fill(out.synapseMean, out.synapseMean + snapshotValues, 0.0);
  if (out.synapseVariance) std::fill(out.synapseVariance, out.synapseVariance + snapshotValues, 0.0);
  *out.stopTime = std::nan("");
  *out.theoryCalls = 0.0;
  double unstableTime = std::nan(""), severalStatesTime = std::nan("");
  if (out.unstableTime) *out.unstableTime = unstableTime;
  if (out.severalStatesTime) *out.severalStatesTime = severalStatesTime;

  const KernelPower kernel = kernelPower(p, in.freqs, in.nFreq);
  TheoryState theory(*in.sizes, in.nFreq, e.synapses);
  std::int32_t calls = 0;
  bool current = false;  // the theory and coefficients describe the paths of this interval
  double now = p.tBurn;  // plasticity acts from tBurn on
  double intervalEnd = now;
  for (std::int32_t k = 0; k < in.nTimes; ++k) {
    for (;;) {
      if (!current) {
        weightsForTheory(in, e, theory.weights);
        TheorySettings call = settings.theory;
        call.searchStates = fullCheckDue(settings, p, e, theory, calls);
        call.radius = call.searchStates ? RadiusCheck::refined : RadiusCheck::none;
        const Status status = theoryWithRetries(in, call, settings.warmStart, theory, calls);
        *out.theoryCalls = calls;
        if (status == Status::noFixedPoint) {
          *out.stopTime = now > in.times[k] ? in.times[k] : now;
          recordStopped(in, k, out);
          return Status::ok;
        }
        if (status != Status::ok) return status;
        theory.fullCheck = call.searchStates;
        RadiusAt warm;
        const Status radiusStatus = warmRadiusAt(in, settings.theory.threads, theory, warm);
        if (radiusStatus != Status::ok) return radiusStatus;
        if (theory.fullCheck) {
          theory.checkedStates = static_cast<double>(theory.report.states.size());
          classMeans(e, theory.checkedMeans);
        } else {
          theory.report.radius = warm.radius;
          theory.report.frequency = warm.frequency;
          theory.report.stable = warm.radius < 1.0;
        }
        if (!theory.report.stable && std::isnan(unstableTime)) unstableTime = now;
        if (theory.report.states.size() > 1 && std::isnan(severalStatesTime)) severalStatesTime = now;
        if (out.unstableTime) *out.unstableTime = unstableTime;
        if (out.severalStatesTime) *out.severalStatesTime = severalStatesTime;
        coefficientsAt(in, theory, kernel, settings.theory.coupling, e);
        double span = settings.maxStep;
        const double fastest = fastestClassDrift(e);
        if (fastest > 0.0 && p.wMax > 0.0) span = std::fmin(span, settings.weightStep * p.wMax / fastest);
        intervalEnd = now + span;
        current = true;
      }
      if (in.times[k] <= now) break;
      // A requested time inside the interval splits it; the coefficients go on.
      const double to = in.times[k] < intervalEnd ? in.times[k] : intervalEnd;
      const Status status = advanceEnsemble(e, p.wMax, to - now);
      if (status != Status::ok) return status;
      now = to;
      current = now < intervalEnd;
    }
    recordTime(in, e, &theory, k, out);
    if (settings.progress) reportProgress(in, k, calls);
    if (host::interruptPending()) return Status::interrupted;
  }
  return Status::ok;
}

}  // namespace

double stepRuleSquareSum(const sims::SimParameters& p, PairOrder order) {
  const double rhoPlus = 1.0 - p.dt / p.tauPlus, rhoMinus = 1.0 - p.dt / p.tauMinus;
  if (order != PairOrder::self)
    return (p.etaPlus * p.etaPlus) * (p.dt / (1.0 - rhoPlus * rhoPlus)) +
           (p.etaMinus * p.etaMinus) * (p.dt / (1.0 - rhoMinus * rhoMinus));
  // Lags d >= 1 of a neuron with itself: (etaPlus rho+^d + etaMinus rho-^d)^2.
  const double cross = rhoPlus * rhoMinus;
  return (p.etaPlus * p.etaPlus) * (p.dt * (rhoPlus * rhoPlus) / (1.0 - rhoPlus * rhoPlus)) +
         (p.etaMinus * p.etaMinus) * (p.dt * (rhoMinus * rhoMinus) / (1.0 - rhoMinus * rhoMinus)) +
         2.0 * (p.etaPlus * p.etaMinus) * (p.dt * cross / (1.0 - cross));
}

double weightDiffusion(const sims::SimParameters& p, PairOrder order, double ratePost, double ratePre,
                       const double* spectrumPost, const double* spectrumPre, const double* freqs,
                       std::int32_t nFreq) {
  const KernelPower kernel = kernelPower(p, freqs, nFreq);
  return diffusionWith(p, order, ratePost, ratePre, spectrumPost, spectrumPre, kernel, nFreq, PairSpectrum());
}

std::int32_t trajectoryFrequencies(double dt, double* freqs) { return bandedFrequencies(dt, 2.0, freqs); }

Status runTrajectory(const TrajectoryInputs& in, const TrajectorySettings& settings, const TrajectoryOutputs& out) {
  try {
    return runStages(in, settings, out);
  } catch (const std::bad_alloc&) {
    return Status::outOfMemory;
  }
}

}  // namespace network_theory
