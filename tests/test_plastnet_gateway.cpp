// plastnet through its mexFunction, over the stand-in host: output slots,
// shapes, seeds, options and working memory. Every refusal, with its
// identifier, message and leaks, is in the table of test_leaks_plastnet.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "mex.h"
#include "plastnet_fixture.h"

namespace {

mxArray* column(const std::vector<double>& values) {
  mxArray* a = mxCreateDoubleMatrix(values.size(), 1, mxREAL);
  for (std::size_t i = 0; i < values.size(); ++i) mxGetPr(a)[i] = values[i];
  return a;
}

mxArray* matrix(const std::vector<double>& values, std::size_t rows, std::size_t cols) {
  mxArray* a = mxCreateDoubleMatrix(rows, cols, mxREAL);
  for (std::size_t i = 0; i < values.size() && i < rows * cols; ++i) mxGetPr(a)[i] = values[i];
  return a;
}

// The five inputs of a small valid call; tests replace single ones.
struct Call {
  std::vector<mxArray*> inputs;
  explicit Call(const std::vector<double>& params = fixture::simParams(), double seed = 7) {
    const int n = fixture::neurons(params);
    inputs = {column(params), column({seed}), column(std::vector<double>(n, 3.0)),
              column(std::vector<double>(n, 16.0)), matrix(fixture::mixedWeights(n), n, n)};
  }
  ~Call() {
    for (mxArray* a : inputs)
      if (a) mxDestroyArray(a);
  }
  void replace(std::size_t position, mxArray* array) {
    mxDestroyArray(inputs[position]);
    inputs[position] = array;
  }
  // Runs the call with nlhs outputs; returns the filled slots (caller destroys).
  std::vector<mxArray*> run(int nlhs, int nrhs = -1) {
    std::vector<mxArray*> slots(8, nullptr);
    std::vector<const mxArray*> in(inputs.begin(), inputs.end());
    mexFunction(nlhs, slots.data(), nrhs < 0 ? static_cast<int>(in.size()) : nrhs, in.data());
    return slots;
  }
};

void destroyAll(std::vector<mxArray*>& arrays) {
  for (mxArray*& a : arrays)
    if (a) {
      mxDestroyArray(a);
      a = nullptr;
    }
}

std::vector<mwSize> dimsOf(const mxArray* a) {
  const mwSize* d = mxGetDimensions(a);
  return std::vector<mwSize>(d, d + mxGetNumberOfDimensions(a));
}

std::vector<double> dataOf(const mxArray* a) {
  const double* p = mxGetPr(a);
  return p ? std::vector<double>(p, p + mxGetNumberOfElements(a)) : std::vector<double>();
}

TEST(PlastnetGateway, ShapesOfAllFiveOutputs) {
  Call call;
  std::vector<mxArray*> out = call.run(5);
  const mwSize n = 4;
  EXPECT_EQ(dimsOf(out[0]), (std::vector<mwSize>{2, 12}));
  EXPECT_EQ(dimsOf(out[1]), (std::vector<mwSize>{1, 600}));
  EXPECT_EQ(dimsOf(out[2]), (std::vector<mwSize>{3, 11}));
  EXPECT_EQ(dimsOf(out[3]), (std::vector<mwSize>{n, 1}));
  EXPECT_EQ(dimsOf(out[4]), (std::vector<mwSize>{n, n, 4}));
  for (double z : dataOf(out[0])) EXPECT_EQ(z, 0.0);
  for (double x : dataOf(out[1])) EXPECT_EQ(static_cast<double>(static_cast<float>(x)), x);
  EXPECT_EQ(out[5], nullptr);
  destroyAll(out);
}

TEST(PlastnetGateway, FillsOnlyTheSlotsAskedForWithTheSameValues) {
  Call call;
  std::vector<mxArray*> all = call.run(5);
  for (int nlhs = 0; nlhs <= 5; ++nlhs) {
    const long arrays = standin::liveArrays();
    std::vector<mxArray*> out = call.run(nlhs);
    const int filled = nlhs > 1 ? nlhs : 1;
    for (int i = 0; i < 8; ++i) {
      if (i < filled) {
        ASSERT_NE(out[i], nullptr) << nlhs;
        EXPECT_EQ(dataOf(out[i]), dataOf(all[i])) << "output " << i + 1 << " with nlhs " << nlhs;
      } else {
        EXPECT_EQ(out[i], nullptr) << "slot " << i + 1 << " with nlhs " << nlhs;
      }
    }
    EXPECT_EQ(standin::liveArrays(), arrays + filled) << "unrequested outputs are not left behind";
    destroyAll(out);
  }
  destroyAll(all);
}

TEST(PlastnetGateway, SeedsOfEqualTruncatedMagnitudeGiveIdenticalRuns) {
  std::vector<std::vector<double>> results;
  for (double seed : {5.0, -5.0, 5.9, -5.2}) {
    Call call(fixture::simParams(), seed);
    std::vector<mxArray*> out = call.run(5);
    std::vector<double> all;
    for (int i = 0; i < 5; ++i) {
      std::vector<double> d = dataOf(out[i]);
      all.insert(all.end(), d.begin(), d.end());
    }
    results.push_back(all);
    destroyAll(out);
    // A different call in between must not matter.
    Call other(fixture::simParams(), 99);
    std::vector<mxArray*> noise = other.run(2);
    destroyAll(noise);
  }
  for (std::size_t r = 1; r < results.size(); ++r) {
    ASSERT_EQ(results[r].size(), results[0].size());
    EXPECT_EQ(fixture::checksum(results[r].data(), results[r].size()),
              fixture::checksum(results[0].data(), results[0].size()));
  }
}

TEST(PlastnetGateway, SeedBelowOneFollowsSeedOneAfterAnEvenDraw) {
  // 4 neurons, 600 steps: 4 + 600*5 draws, an even count, so no spare is left
  // and a seed of magnitude below 1 runs exactly as the seed 1.
  Call one(fixture::simParams(), 1.0);
  Call small(fixture::simParams(), 0.4);
  std::vector<mxArray*> a = one.run(2);
  std::vector<mxArray*> b = small.run(2);
  EXPECT_EQ(dataOf(a[1]), dataOf(b[1]));
  destroyAll(a);
  destroyAll(b);
}

TEST(PlastnetGateway, EmptyOutputsForZeroCapacityAndNoSnapshots) {
  std::vector<double> p = fixture::simParams();
  p[sims::kTMax] = 4.0;  // (4*50)*4/1000 < 1: no columns in output 1
  p[sims::kTBurn] = 0.0;
  p[sims::kSnapInterval] = INFINITY;  // no snapshots
  Call call(p);
  std::vector<mxArray*> out = call.run(5);
  EXPECT_EQ(dimsOf(out[0]), (std::vector<mwSize>{2, 0}));
  EXPECT_EQ(dimsOf(out[4]), (std::vector<mwSize>{4, 4, 0}));
  destroyAll(out);
}

// The help text states the working memory as 162*N + 20*S + N*L bytes, plus
// a little for alignment.
TEST(PlastnetGateway, WorkingMemoryIsWhatTheHelpTextSays) {
  std::vector<double> params = fixture::simParams();
  params[sims::kNB] = params[sims::kNA] = 500.0;  // large enough that 2 bytes per neuron show
  params[sims::kTMax] = 1.0;  // ten steps
  params[sims::kTBurn] = 0.5;
  const std::size_t n = 1000;
  std::size_t synapses = 0;
  for (double w : fixture::mixedWeights(static_cast<std::int32_t>(n))) synapses += w != 0.0 ? 1 : 0;
  const double ringSpan = (params[sims::kMaxLag] + params[sims::kBinWidth] / 2) / params[sims::kDt];
  const std::size_t ringLength = static_cast<std::size_t>(std::ceil(ringSpan)) + 1;
  const std::size_t stated = 162 * n + 20 * synapses + n * ringLength;
  Call call(params);
  standin::takeLargestBlock();
  std::vector<mxArray*> out = call.run(5);
  destroyAll(out);
  const std::size_t taken = standin::takeLargestBlock();
  EXPECT_GE(taken, stated);
  EXPECT_LE(taken, stated + 2048);
}

TEST(PlastnetGateway, ProgressOptionPrintsAndChangesNoResult) {
  Call plain;
  standin::takePrinted();
  std::vector<mxArray*> quiet = plain.run(5);
  EXPECT_EQ(standin::takePrinted(), "") << "without the option nothing is printed";

  Call withProgress;
  const char* field = "progress";
  mxArray* options = mxCreateStructMatrix(1, 1, 1, &field);
  mxArray* on = mxCreateLogicalMatrix(1, 1);
  static_cast<mxLogical*>(mxGetData(on))[0] = true;
  mxSetField(options, 0, field, on);
  withProgress.inputs.push_back(options);
  std::vector<mxArray*> loud = withProgress.run(5);
  const std::string printed = standin::takePrinted();
  EXPECT_NE(printed.find("100%"), std::string::npos) << printed;
  EXPECT_NE(printed.find("elapsed"), std::string::npos) << printed;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(dataOf(loud[i]), dataOf(quiet[i])) << "output " << i + 1;
  destroyAll(quiet);
  destroyAll(loud);
}

// A scalar options struct with one field.
mxArray* optionsWith(const char* field, mxArray* value) {
  mxArray* options = mxCreateStructMatrix(1, 1, 1, &field);
  mxSetField(options, 0, field, value);
  return options;
}

// The fixture network with a strong drive, so that every neuron fires often.
std::vector<double> busyParams() {
  std::vector<double> p = fixture::simParams();
  p[sims::kTMax] = 200.0;
  return p;
}

TEST(PlastnetGateway, SpikesOptionLogsEveryCountedSpikeInOrderAndChangesNothingElse) {
  Call plain(busyParams());
  std::vector<mxArray*> reference = plain.run(5);
  Call logged(busyParams());
  logged.inputs.push_back(optionsWith("spikes", mxCreateDoubleScalar(1.0)));
  std::vector<mxArray*> out = logged.run(5);
  for (int i = 1; i < 5; ++i) EXPECT_EQ(dataOf(out[i]), dataOf(reference[i])) << "output " << i + 1;

  const std::vector<double> p = busyParams();
  const int n = fixture::neurons(p);
  const std::vector<double> spikes = dataOf(out[0]);
  const std::vector<double> rates = dataOf(out[3]);
  ASSERT_EQ(mxGetM(out[0]), 2u);
  std::vector<double> counts(n, 0.0);
  for (std::size_t c = 0; c < mxGetN(out[0]); ++c) {
    const double t = spikes[2 * c], neuron = spikes[2 * c + 1];
    EXPECT_GE(t, p[sims::kTBurn]) << "only spikes from tBurn on";
    EXPECT_LE(t, p[sims::kTMax] + p[sims::kDt]);
    if (c > 0) {
      EXPECT_GE(t, spikes[2 * c - 2]) << "in the order of the events";
    }
    if (c > 0 && t == spikes[2 * c - 2]) {
      EXPECT_GT(neuron, spikes[2 * c - 1]) << "same step: increasing index";
    }
    ASSERT_TRUE(neuron >= 1 && neuron <= n && neuron == std::floor(neuron)) << neuron;
    counts[static_cast<int>(neuron) - 1] += 1.0;
  }
  EXPECT_GT(mxGetN(out[0]), 8u) << "the fixture fires";
  for (int i = 0; i < n; ++i) EXPECT_EQ(counts[i] / p[sims::kTMax], rates[i]) << "neuron " << i + 1;
  destroyAll(out);
  destroyAll(reference);
}

TEST(PlastnetGateway, SpikeLogReportsOutOfMemoryWhenItCannotGrow) {
  // Every neuron at threshold whenever it is off its ramp: 8000 spikes, so
  // the log grows once beyond its first block.
  std::vector<double> p = busyParams();
  p[sims::kTBurn] = 0.0;
  p[sims::kTMax] = 4000.0;
  p[sims::kSnapInterval] = 4000.0;
  Call call(p);
  const int n = fixture::neurons(p);
  call.replace(2, column(std::vector<double>(n, 1e4)));
  call.inputs.push_back(optionsWith("spikes", mxCreateDoubleScalar(1.0)));
  std::vector<mxArray*> out = call.run(1);
  EXPECT_GT(mxGetN(out[0]), 4096u * 1.5);
  destroyAll(out);
  // Whichever block the host cannot give, the call fails cleanly: the
  // working memory, the log's first block or its growth.
  long failingPoints = 0;
  for (long granted = 0; granted < 10; ++granted) {
    const long blocks = standin::liveBlocks();
    standin::failAllocationsAfter(granted);
    try {
      std::vector<mxArray*> done = call.run(1);
      destroyAll(done);
      standin::failAllocationsAfter(-1);
      break;
    } catch (const standin::HostError& e) {
      EXPECT_EQ(e.id, "plastnet:outOfMemory") << e.what();
      ++failingPoints;
    }
    standin::failAllocationsAfter(-1);
    EXPECT_EQ(standin::liveBlocks(), blocks);
  }
  EXPECT_GE(failingPoints, 3);
}

// From 3 threads a run takes one more block, the helpers' table of target
// windows. When the host cannot give it, the run goes on without helpers,
// with the same bits: it needs no more memory than a one-thread run. The
// network is large enough that the thread policy gives four threads two
// helpers (3584 neurons, 14 sweep blocks), with 16 synapses onto each
// neuron from all over it and the snapshots per synapse, so that the
// calls stay small.
TEST(PlastnetGateway, HelpersWithoutTheirTableLeaveTheRunToFewerThreads) {
  std::vector<double> params = fixture::simParams();
  const int n = 3584;
  params[sims::kNB] = params[sims::kNA] = n / 2;
  params[sims::kTMax] = 3.0;
  params[sims::kTBurn] = 1.0;
  params[sims::kSnapInterval] = 1.0;
  const int perColumn = 16;
  auto sparseWeights = [n, perColumn] {
    mxArray* w = mxCreateSparse(n, n, static_cast<mwSize>(n) * perColumn, mxREAL);
    mwIndex* jc = mxGetJc(w);
    mwIndex* ir = mxGetIr(w);
    double* pr = mxGetPr(w);
    for (int j = 0; j < n; ++j) {
      jc[j] = static_cast<mwIndex>(j) * perColumn;
      std::vector<int> rows;
      for (int m = 0; m < perColumn; ++m) rows.push_back((j + 1 + 223 * m) % n);
      std::sort(rows.begin(), rows.end());
      for (int m = 0; m < perColumn; ++m) {
        ir[jc[j] + m] = static_cast<mwIndex>(rows[m]);
        pr[jc[j] + m] = 0.4;
      }
    }
    jc[n] = static_cast<mwIndex>(n) * perColumn;
    return w;
  };
  auto options = [](double threads) {
    const char* fields[2] = {"threads", "snapshots"};
    mxArray* o = mxCreateStructMatrix(1, 1, 2, fields);
    mxSetField(o, 0, "threads", mxCreateDoubleScalar(threads));
    mxSetField(o, 0, "snapshots", mxCreateString("synapses"));
    return o;
  };
  // The bits of an output (the silent pairs' correlograms are NaN).
  auto bitsOf = [](const mxArray* a) {
    const std::vector<double> values = dataOf(a);
    std::vector<std::uint64_t> bits(values.size());
    if (!values.empty()) std::memcpy(bits.data(), values.data(), values.size() * sizeof(double));
    return bits;
  };
  auto fewestBlocksAndOutputs = [&](double threads) {
    for (long granted = 0;; ++granted) {
      Call call(params);
      call.replace(4, sparseWeights());
      call.inputs.push_back(options(threads));
      const long blocks = standin::liveBlocks();
      standin::failAllocationsAfter(granted);
      try {
        std::vector<mxArray*> out = call.run(5);
        standin::failAllocationsAfter(-1);
        std::vector<std::vector<std::uint64_t>> values;
        for (int k = 1; k < 5; ++k) values.push_back(bitsOf(out[k]));
        destroyAll(out);
        return std::make_pair(granted, values);
      } catch (const standin::HostError& e) {
        standin::failAllocationsAfter(-1);
        EXPECT_EQ(e.id, "plastnet:outOfMemory") << e.what();
        EXPECT_EQ(standin::liveBlocks(), blocks);
      }
    }
  };
  const auto one = fewestBlocksAndOutputs(1.0);
  const auto four = fewestBlocksAndOutputs(4.0);
  EXPECT_EQ(four.first, one.first);
  EXPECT_EQ(four.second, one.second);
  double spikes = 0.0;
  for (std::uint64_t bits : one.second[2]) {
    double rate;
    std::memcpy(&rate, &bits, sizeof rate);
    spikes += rate * params[sims::kTMax];
  }
  EXPECT_GE(spikes, 100.0) << "the helpers should have spike events to apply";
  // With the table, the helpers run (where the machine has the cores): the
  // same bits again.
  Call call(params);
  call.replace(4, sparseWeights());
  call.inputs.push_back(options(4.0));
  std::vector<mxArray*> out = call.run(5);
  for (int k = 1; k < 5; ++k) EXPECT_EQ(bitsOf(out[k]), one.second[k - 1]) << "output " << k + 1;
  destroyAll(out);
}

// options.report adds output 6, who computed the run, and changes none of
// the five; the run's policy may take fewer threads than asked, never more.
TEST(PlastnetGateway, ReportIsASixthOutputBesideTheSameFive) {
  std::vector<double> params = fixture::simParams();
  params[sims::kNB] = params[sims::kNA] = 1024.0;  // helpers start from 2048 neurons
  params[sims::kTMax] = 3.0;
  params[sims::kTBurn] = 1.0;
  params[sims::kSnapInterval] = 1.0;
  Call plain(params);
  plain.inputs.push_back(optionsWith("threads", mxCreateDoubleScalar(4.0)));
  std::vector<mxArray*> reference = plain.run(5);
  Call call(params);
  const char* fields[2] = {"threads", "report"};
  mxArray* options = mxCreateStructMatrix(1, 1, 2, fields);
  mxSetField(options, 0, "threads", mxCreateDoubleScalar(4.0));
  mxSetField(options, 0, "report", mxCreateDoubleScalar(1.0));
  call.inputs.push_back(options);
  std::vector<mxArray*> out = call.run(6);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(dataOf(out[k]), dataOf(reference[k])) << "output " << k + 1;
  ASSERT_TRUE(out[5] != nullptr && mxIsStruct(out[5]));
  auto field = [&out](const char* name) {
    const mxArray* value = mxGetField(out[5], 0, name);
    EXPECT_TRUE(value != nullptr) << name;
    return value != nullptr ? mxGetScalar(value) : -1.0;
  };
  EXPECT_EQ(field("threadsAsked"), 4.0);
  // 2048 neurons take no helpers: the network's size bounds the count.
  const mxArray* limit = mxGetField(out[5], 0, "threadsLimitedBy");
  ASSERT_TRUE(limit != nullptr && mxIsChar(limit));
  char limitName[32] = {0};
  mxGetString(limit, limitName, sizeof limitName);
  EXPECT_TRUE(std::strcmp(limitName, "size") == 0 || std::strcmp(limitName, "cores") == 0) << limitName;
  const double allowed = field("threadsAllowed");
  EXPECT_GE(allowed, 1.0);
  EXPECT_LE(allowed, 4.0);
  EXPECT_GE(field("threadsAtStart"), 1.0);
  EXPECT_LE(field("fewestThreads"), field("mostThreads"));
  EXPECT_LE(field("mostThreads"), allowed);
  EXPECT_LE(field("mostHelpers"), std::max(0.0, field("mostThreads") - 2.0));
  EXPECT_GE(field("sheds"), 0.0);
  EXPECT_GE(field("searches"), 0.0);
  const mxArray* generator = mxGetField(out[5], 0, "generatorRan");
  ASSERT_TRUE(generator != nullptr);
  EXPECT_TRUE(mxIsLogical(generator));
  // From 2 threads at the start, a generator draws the deviates ahead.
  if (field("threadsAtStart") >= 2.0) {
    EXPECT_TRUE(mxIsLogicalScalarTrue(generator));
  }
  destroyAll(out);
  destroyAll(reference);
}

// Spike times of a neuron held at threshold by a huge bias: it spikes as
// soon as its ramp ends.
std::vector<double> drivenSpikeTimes(const char* clock, double tStart) {
  std::vector<double> p = fixture::simParams();
  p[sims::kInputCorr] = 0.0;
  p[sims::kTBurn] = tStart;
  p[sims::kTMax] = tStart + 50.0;
  p[sims::kSnapInterval] = 1.0;
  Call call(p);
  const int n = fixture::neurons(p);
  call.replace(2, column(std::vector<double>(n, 1e4)));
  call.replace(4, matrix(std::vector<double>(n * n, 0.0), n, n));
  const char* fields[2] = {"spikes", "refractory"};
  mxArray* options = mxCreateStructMatrix(1, 1, 2, fields);
  mxSetField(options, 0, "spikes", mxCreateDoubleScalar(1.0));
  mxSetField(options, 0, "refractory", mxCreateString(clock));
  call.inputs.push_back(options);
  std::vector<mxArray*> out = call.run(1);
  std::vector<double> times;
  const std::vector<double> spikes = dataOf(out[0]);
  for (std::size_t c = 0; c < spikes.size() / 2; ++c)
    if (spikes[2 * c + 1] == 1.0) times.push_back(spikes[2 * c]);
  destroyAll(out);
  return times;
}

TEST(PlastnetGateway, RefractoryByStepsHoldsForRoundTRefOverDtStepsWhateverTheTime) {
  // tRef = 2, dt = 0.1: 20 steps from spike to spike, early in a run and at
  // t near 2^17, where the accumulated time rounds the other way.
  for (double tStart : {0.0, 131072.0}) {
    const std::vector<double> times = drivenSpikeTimes("steps", tStart);
    ASSERT_GT(times.size(), 10u);
    for (std::size_t c = 1; c < times.size(); ++c)
      EXPECT_NEAR(times[c] - times[c - 1], 2.0, 1e-6) << "t = " << times[c];
  }
  // The default clock is the accumulated time: the same drive gives 21 steps
  // in one of the two ranges.
  bool longer = false;
  const std::vector<double> early = drivenSpikeTimes("time", 0.0);
  const std::vector<double> late = drivenSpikeTimes("time", 131072.0);
  for (const std::vector<double>* times : {&early, &late})
    for (std::size_t c = 1; c < times->size(); ++c)
      longer = longer || std::fabs((*times)[c] - (*times)[c - 1] - 2.1) < 1e-6;
  EXPECT_TRUE(longer) << "the default clock differs from whole steps somewhere";
}

// A count or switch given as int32(4), single(2) or uint8(3) means what the
// double means (the refusals, a NaN switch among them, are in the leak table).
TEST(PlastnetGateway, OptionsOfAnyNumericClassActAsTheirDoubleValue) {
  Call plain(busyParams());
  plain.inputs.push_back(optionsWith("spikes", mxCreateLogicalMatrix(1, 1)));
  std::vector<mxArray*> reference = plain.run(5);
  const struct { const char* field; mxClassID classId; double value; } cases[] = {
      {"threads", mxINT32_CLASS, 4}, {"threads", mxSINGLE_CLASS, 2}, {"threads", mxUINT8_CLASS, 3},
      {"threads", mxINT64_CLASS, 128}, {"spikes", mxINT8_CLASS, 0}, {"progress", mxSINGLE_CLASS, 0}};
  for (const auto& c : cases) {
    mxArray* value = mxCreateNumericMatrix(1, 1, c.classId, mxREAL);
    switch (c.classId) {
      case mxINT32_CLASS: *static_cast<std::int32_t*>(mxGetData(value)) = static_cast<std::int32_t>(c.value); break;
      case mxSINGLE_CLASS: *static_cast<float*>(mxGetData(value)) = static_cast<float>(c.value); break;
      case mxUINT8_CLASS: *static_cast<std::uint8_t*>(mxGetData(value)) = static_cast<std::uint8_t>(c.value); break;
      case mxINT64_CLASS: *static_cast<std::int64_t*>(mxGetData(value)) = static_cast<std::int64_t>(c.value); break;
      case mxINT8_CLASS: *static_cast<std::int8_t*>(mxGetData(value)) = static_cast<std::int8_t>(c.value); break;
      default: FAIL() << "no such class in the table";
    }
    Call call(busyParams());
    call.inputs.push_back(optionsWith(c.field, value));
    std::vector<mxArray*> out;
    try {
      out = call.run(5);
    } catch (const standin::HostError& e) {
      ADD_FAILURE() << c.field << " = " << c.value << " of class " << c.classId << ": " << e.what();
      continue;
    }
    for (int k = 0; k < 5; ++k) EXPECT_EQ(dataOf(out[k]), dataOf(reference[k])) << c.field << ", output " << k + 1;
    destroyAll(out);
  }
  destroyAll(reference);
}

// EIF_NUM_THREADS caps the threads when it holds a whole number of 1 or
// more; anything else but blanks is refused with a message naming it,
// rather than dropped while the call takes every thread it asked for.
// What the gateway accepts, the kernel reads as the same cap (0: none).
TEST(PlastnetGateway, MalformedThreadCapInTheEnvironmentIsRefused) {
  const char* const saved = std::getenv("EIF_NUM_THREADS");
  const std::string kept = saved ? saved : "";
  unsetenv("EIF_NUM_THREADS");
  const int uncapped = sims::runThreads(128);
  const struct { const char* text; bool refused; int cap; } cases[] = {
      {"4x", true, 0},   {"0", true, 0},   {"-2", true, 0},   {"two", true, 0},   {"3.5", true, 0},
      {"2 3", true, 0},  {"+3", true, 0},  {"3", false, 3},   {" 3 \n", false, 3}, {"04", false, 4},
      {"200", false, 0}, {"", false, 0},   {" \t", false, 0}};
  for (const auto& c : cases) {
    setenv("EIF_NUM_THREADS", c.text, 1);
    Call call;
    call.inputs.push_back(optionsWith("threads", mxCreateDoubleScalar(2.0)));
    try {
      std::vector<mxArray*> out = call.run(1);
      destroyAll(out);
      EXPECT_FALSE(c.refused) << "'" << c.text << "' was taken";
      EXPECT_EQ(sims::runThreads(128), c.cap > 0 ? std::min(c.cap, uncapped) : uncapped)
          << "'" << c.text << "': the kernel reads another cap";
    } catch (const standin::HostError& e) {
      EXPECT_TRUE(c.refused) << "'" << c.text << "': " << e.what();
      EXPECT_EQ(e.id, "plastnet:badInput");
      EXPECT_NE(std::string(e.what()).find("EIF_NUM_THREADS must be a whole number of 1 or more"), std::string::npos)
          << e.what();
      EXPECT_NE(std::string(e.what()).find(std::string("'") + c.text + "'"), std::string::npos) << e.what();
    }
  }
  if (saved)
    setenv("EIF_NUM_THREADS", kept.c_str(), 1);
  else
    unsetenv("EIF_NUM_THREADS");
}

}  // namespace
