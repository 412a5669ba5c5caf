/*
 * Simulates the spiking network directly on dense N by N weight matrices. Set-up draws one deviate
 * per neuron from the seed; each step then draws one shared deviate and one per neuron, and sweeps
 * the neurons in increasing index, so a spike acts at once on neurons later in the sweep. After
 * the sweep come the snapshot, the coincidence counts and the ring advance, all reading what the
 * sweep left. Rates, correlograms and the spike log are written once, after the last step.
 */
#include "plastnet_reference.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host_services.h"
#include "network.h"
#include "random.h"

namespace sims {
namespace {

// Keeps references to the arguments, which must outlive it. Ring head, snapshot index and spike
// log are not reset by drawInitialState, so one object serves one run.
class ReferenceNetwork {
 public:
  ReferenceNetwork(const SimParameters& params, const SimSizes& sizes, const SimInputs& inputs,
                   const SimOutputs& outputs, const SimOptions& options)
      : p(params), z(sizes), in(inputs), out(outputs), n(sizes.nNeurons),
        rampLimit(refractoryLimit(params, options.refractory)), logSpikes(options.spikeTimes != nullptr) {}

  SimStatus run(SpikeTimes* spikeTimes) {
    drawInitialState();
    double t = 0.0;
    // t grows by repeated addition of dt inside step; computing it as s * dt would round
    // differently and change the bits.
    for (std::int32_t s = 0; s < z.nSteps; ++s) step(s, t);
    writeOutputs();
    return spikeTimes != nullptr ? handOver(*spikeTimes) : SimStatus::ok;
  }

 private:
  const SimParameters& p;
  const SimSizes& z;
  const SimInputs& in;
  const SimOutputs& out;
  const std::int32_t n;
  const double rampLimit;
  const bool logSpikes;

  std::int64_t stateWord = 0;
  PotentialUpdate update;
  NoiseMix noise;
  std::vector<double> v, iSyn, xPlus, xMinus, lastSpike, sigma, tauSyn, spikeCount;
  std::vector<double> w;        // N by N, (i, k) at i + N*k: the weight from k onto i
  // Fixed at the start: a weight depressed to 0 is still a synapse and can grow again.
  std::vector<bool> synapse;    // where w0 is nonzero (NaN included)
  std::vector<bool> ring;       // N by ringLength spike marks, (i, c) at i + N*c
  std::int32_t ringHead = 0;
  std::vector<double> hist;     // (pair, side, bin) at (2*pair + side)*(nBins + 1) + bin
  std::int32_t snapIndex = 0;
  std::vector<double> spikeLog; // (time, 1-based neuron) per counted spike

  double& weight(std::int32_t i, std::int32_t k) { return w[i + static_cast<std::size_t>(n) * k]; }
  bool connected(std::int32_t i, std::int32_t k) const { return synapse[i + static_cast<std::size_t>(n) * k]; }

  void drawInitialState() {
    stateWord = stateWordFromSeed(in.seed);
    const std::size_t nn = static_cast<std::size_t>(n) * n;
    w.assign(in.w0, in.w0 + nn);
    synapse.resize(nn);
    for (std::size_t e = 0; e < nn; ++e) synapse[e] = in.w0[e] != 0.0;
    v.resize(n);
    // Puts the last spike tMax before time 0, so a neuron starts on the ramp only if rampLimit
    // exceeds about tMax.
    lastSpike.assign(n, -p.tMax);
    sigma.resize(n);
    tauSyn.resize(n);
    iSyn.assign(n, 0.0);
    xPlus.assign(n, 0.0);
    xMinus.assign(n, 0.0);
    spikeCount.assign(n, 0.0);
    for (std::int32_t j = 0; j < n; ++j) {
      v[j] = gasdev(stateWord) * (p.vTh - p.vRe);
      sigma[j] = noiseAmplitude(p, in.noiseD[j]);
      tauSyn[j] = j < p.nA ? p.tauSynA : p.tauSynB;
    }
    ring.assign(static_cast<std::size_t>(n) * z.ringLength, false);
    hist.assign(6 * (static_cast<std::size_t>(z.nBins) + 1), 0.0);
    noise = NoiseMix::of(p);
    update = PotentialUpdate::of(p);
  }

  void step(std::int32_t s, double& t) {
    t = t + p.dt;
    const double common = gasdev(stateWord);
    // Written on every step without a null check, so commonNoise needs room for nSteps values.
    out.commonNoise[s] = common;
    for (std::int32_t k = 0; k < n; ++k) integrateNeuron(k, t, common);
    takeSnapshotIfDue(s);
    countCoincidences();
    advanceRing();
  }

  // One neuron's step, with what spikes earlier in this sweep delivered.
  void integrateNeuron(std::int32_t k, double t, double common) {
    iSyn[k] = decayed(iSyn[k], p.dt, tauSyn[k]);
    xPlus[k] = decayed(xPlus[k], p.dt, p.tauPlus);
    xMinus[k] = decayed(xMinus[k], p.dt, p.tauMinus);
    // The deviate is drawn even when the ramp below replaces the result, which keeps the random
    // stream in step for the other neurons.
    const double input = noise.apply(sigma[k], common, gasdev(stateWord));
    v[k] = update.apply(v[k], in.bias[k], iSyn[k], fastExp((v[k] - p.vT) / p.deltaT), input);
    const double sinceSpike = t - lastSpike[k];
    if (sinceSpike < rampLimit) v[k] = rampPotential(p.vTh, p.vTh - p.vRe, p.tRef, sinceSpike);
    if (v[k] >= p.vTh) fire(k, t);
  }

  // Neurons before k in the sweep already hold this step's values, those
  // after k still the previous step's; each sees a delivery or reads its
  // trace as it stands.
  void fire(std::int32_t k, double t) {
    v[k] = p.vTh;
    lastSpike[k] = t;
    // Raised before the loop over the weights, so a neuron with a synapse onto itself learns from
    // this spike too.
    xPlus[k] = xPlus[k] + 1.0;
    xMinus[k] = xMinus[k] + 1.0;
    // During burn-in a spike raises the traces and delivers current, but changes no weight and is
    // neither counted, marked nor logged.
    if (t < p.tBurn) {
      for (std::int32_t i = 0; i < n; ++i)
        if (connected(i, k)) iSyn[i] = iSyn[i] + weight(i, k);
      return;
    }
    spikeCount[k] = spikeCount[k] + 1.0;
    ring[k + static_cast<std::size_t>(n) * ringHead] = true;
    if (logSpikes) {
      spikeLog.push_back(t);
      spikeLog.push_back(static_cast<double>(k) + 1.0);
    }
    for (std::int32_t i = 0; i < n; ++i) {
      if (connected(i, k) && weight(i, k) > 0.0) {
        // Delivers the weight as it was before depression: with weight 0.5, etaMinus -0.1 and
        // xMinus 2, the target gets 0.5 and the weight becomes 0.3.
        iSyn[i] = iSyn[i] + weight(i, k);
        weight(i, k) = std::fmax(weight(i, k) + p.etaMinus * xMinus[i], 0.0);
      }
      if (connected(k, i) && weight(k, i) < p.wMax) weight(k, i) = std::fmin(weight(k, i) + p.etaPlus * xPlus[i], p.wMax);
    }
  }

  void takeSnapshotIfDue(std::int32_t s) {
    if (out.snapshots == nullptr || !snapshotDue(z, s, snapIndex)) return;
    double* slice = out.snapshots + static_cast<std::size_t>(n) * n * snapIndex;
    // Runs after the sweep, so the slice includes this step's weight changes.
    for (std::int32_t k = 0; k < n; ++k)
      for (std::int32_t i = 0; i < n; ++i) slice[i + static_cast<std::size_t>(n) * k] = connected(i, k) ? weight(i, k) : 0.0;
    ++snapIndex;
  }

  bool spikedAgo(std::int32_t i, std::int32_t stepsAgo) const {
    // The head moves down one column per step, so the past lies upwards: with length 5 and head 1,
    // four steps ago is column (1 + 4) % 5 = 0.
    return ring[i + static_cast<std::size_t>(n) * ((ringHead + stepsAgo) % z.ringLength)];
  }

  void count(int pair, int side, std::int32_t bin) {
    // Lags beyond the last bin are dropped; without the test they would land in the neighbouring
    // histogram.
    if (bin >= 0 && bin <= z.nBins) hist[(2 * pair + side) * (static_cast<std::size_t>(z.nBins) + 1) + bin] += 1.0;
  }

  // A spike of a now, of b d steps ago: lag +d. A spike of b now, of a d
  // steps ago: lag -d (a same-step pair counts once, on the positive side).
  void countCoincidences() {
    // With 10 steps per bin, bin 0 takes d = 0 to 5 on the positive side and 1 to 4 on the
    // negative, ten lags in all; bin 1 takes 6 to 15 and 5 to 14.
    for (int pair = 0; pair < 3; ++pair) {
      const std::int32_t a = kCorrPairs[pair][0], b = kCorrPairs[pair][1];
      if (spikedAgo(a, 0))
        for (std::int32_t d = 0; d < z.ringLength; ++d)
          if (spikedAgo(b, d)) count(pair, 0, positiveLagBin(d, z.stepsPerBin));
      if (spikedAgo(b, 0))
        for (std::int32_t d = 1; d <= z.ringLength - 2; ++d)
          if (spikedAgo(a, d)) count(pair, 1, negativeLagBin(d, z.stepsPerBin));
    }
  }

  void advanceRing() {
    // Adding ringLength keeps the index from going negative: head 0 of 5 moves to 4. That column
    // holds the oldest marks, so it is cleared for the next step.
    ringHead = (ringHead - 1 + z.ringLength) % z.ringLength;
    for (std::int32_t i = 0; i < n; ++i) ring[i + static_cast<std::size_t>(n) * ringHead] = false;
  }

  void writeOutputs() {
    std::vector<double> rate(n);
    for (std::int32_t i = 0; i < n; ++i) rate[i] = spikeCount[i] / p.tMax;
    if (out.rates != nullptr) std::memcpy(out.rates, rate.data(), sizeof(double) * n);
    if (out.correlograms == nullptr) return;
    const std::size_t stride = static_cast<std::size_t>(z.nBins) + 1;
    const std::int32_t centre = z.nBins;
    for (int pair = 0; pair < 3; ++pair) {
      const double* positive = &hist[(2 * pair) * stride];
      const double* negative = &hist[(2 * pair + 1) * stride];
      std::vector<double> row(2 * static_cast<std::size_t>(z.nBins) + 1);
      // Both sides share the centre column; with nBins 2, columns 0 to 4 hold bins -2 to 2.
      row[centre] = positive[0] + negative[0];
      for (std::int32_t m = 1; m <= z.nBins; ++m) {
        row[centre + m] = positive[m];
        row[centre - m] = negative[m];
      }
      const std::int32_t a = kCorrPairs[pair][0], b = kCorrPairs[pair][1];
      for (std::size_t c = 0; c < row.size(); ++c)
        out.correlograms[pair + 3 * c] = rate[b] * (row[c] / (spikeCount[b] * p.binWidth) - rate[a]);
    }
  }

  // Copies the log into host memory, which then belongs to the caller. An empty log allocates
  // nothing; a failed allocation resets it, with the other outputs already written.
  SimStatus handOver(SpikeTimes& log) {
    log.count = static_cast<std::int64_t>(spikeLog.size() / 2);
    log.capacity = log.count;
    if (log.count == 0) return SimStatus::ok;
    log.columns = static_cast<double*>(host::allocate(spikeLog.size() * sizeof(double)));
    if (log.columns == nullptr) {
      log = SpikeTimes();
      return SimStatus::outOfMemory;
    }
    std::memcpy(log.columns, spikeLog.data(), spikeLog.size() * sizeof(double));
    return SimStatus::ok;
  }
};

}  // namespace

SimStatus runPlastnetReference(const SimParameters& params, const SimSizes& sizes, const SimInputs& inputs,
                               const SimOutputs& outputs, const SimOptions& options) {
  ReferenceNetwork network(params, sizes, inputs, outputs, options);
  return network.run(options.spikeTimes);
}

}  // namespace sims
