% STDP_STUDY  Simulation and single-neuron theory of one EIF neuron model, then
% STDP in a two-block network driven by common noise.
%
% Run from the project root after building (make demo does both):
%     octave-cli examples/stdp_study.m          or, in MATLAB,  run examples/stdp_study
% It prints its tables and writes seven figures into out/:
%   fig1_rate_vs_input.png      firing rate against mean input, theory and simulation
%   fig2_stationary_density.png stationary membrane-potential density
%   fig3_isi_and_response.png   ISI transform and linear rate response against frequency
%   fig4_weights.png            STDP weight dynamics by block-to-block class, final histogram
%   fig5_correlograms.png       spike-train cross-correlograms of three recorded neurons, with theory
%   fig6_spectrum.png           spike-train power spectra, theory and simulation
%   fig7_trajectory.png         class means of the weights over time, replicate runs and prediction
%
% Before running, a struct `study` may set: study.quick = true (a reduced
% network and short runs, a few seconds), study.outDir (where the figures go),
% study.seed (seed of the simulations and of the random connectivity).
%
% Units: ms, mV, cm = 1 uF/cm^2, so conductances are in mS/cm^2 (1/ms), currents
% and weights in uA/cm^2 (= mV/ms) and rates in 1/ms (x1000 for Hz).

if ~exist('study', 'var'), study = struct(); end
if ~isfield(study, 'quick'), study.quick = false; end
if ~isfield(study, 'seed'), study.seed = 20240611; end
studyRoot = fileparts(fileparts(mfilename('fullpath')));
if ~isfield(study, 'outDir'), study.outDir = fullfile(studyRoot, 'out'); end

% The modules and their help files live in build/octave after `make demo`,
% in build/matlab after build_mex in MATLAB (or wherever build_mex put them).
if exist('plastnet', 'file') ~= 3
  if exist('OCTAVE_VERSION', 'builtin'), hostDir = 'octave'; else, hostDir = 'matlab'; end
  addpath(fullfile(studyRoot, 'build', hostDir));
end
if exist('plastnet', 'file') ~= 3
  error('stdp_study:noModules', ['plastnet is not built: run "make demo" in %s, ' ...
        'or build_mex from MATLAB, and add the module folder to the path'], studyRoot);
end
haveTheory = exist('eif_stationary', 'file') == 3 && exist('eif_isi_transform', 'file') == 3 ...
             && exist('eif_linear_response', 'file') == 3;
if ~haveTheory
  fprintf(['The theory modules (eif_stationary, eif_isi_transform, eif_linear_response)\n' ...
           'are not built: the theory curves and figures 2 and 3 are skipped.\n']);
end
haveNetworkTheory = exist('plastnet_theory', 'file') == 3;
if ~haveNetworkTheory
  fprintf('plastnet_theory is not built: the network theory curves and its table are skipped.\n');
end
if ~exist(study.outDir, 'dir'), mkdir(study.outDir); end

isOctave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
if isOctave
  % Without a display only gnuplot can draw; it prints fine to PNG.
  if isempty(getenv('DISPLAY')) || ~any(strcmp(available_graphics_toolkits(), 'qt'))
    warning('off', 'Octave:gnuplot-graphics');
    graphics_toolkit('gnuplot');
  end
end
colours = [0.00 0.45 0.74; 0.85 0.33 0.10];
densityColours = [0.00 0.45 0.74; 0.47 0.67 0.19; 0.85 0.33 0.10];
classColours = [0.00 0.45 0.74; 0.85 0.33 0.10; 0.47 0.67 0.19; 0.49 0.18 0.56];
savePng = @(fig, name) print(fig, '-dpng', '-r110', fullfile(study.outDir, name));
studyClock = tic;

% Every simulation holds a neuron that fired for round(tRef/dt) steps
% (plastnet's 'steps' clock), the same ramp at every t, which a theory can
% describe; the default 'time' clock tests the accumulated time, whose
% rounding makes the ramp a step longer or shorter depending on the size of t.
simClock = struct('refractory', 'steps');
% The options of every plastnet_theory call. The synapses' shot noise is
% added to the noise intensity: with some 30 inputs of 0.2 it moves the
% rates by about 1 %.
% The theory's neuron takes the same short ramp (refractory 'steps').
thOpts = struct('shotNoise', true, 'refractory', 'steps');

%% The neuron
% One exponential integrate-and-fire neuron: membrane time constant
% cm/gL = 10 ms, leak reversal -72 mV, spike initiation around vT = -48 mV
% with slope factor deltaT = 1.4 mV, spike cut-off at -30 mV, then 2 ms on a
% refractory ramp down to the reset at -72 mV. simparams holds the same
% defaults; solverparams(P) takes the neuron of a SimParams vector and adds
% the voltage grid of the theory (-100 mV to threshold in steps of 0.01 mV).
%
% Noise: a neuron of plastnet with noise intensity D (mV^2) has a free
% membrane-potential variance D, and its Fokker-Planck equation is that of the
% solvers with sigma2 = D. The bias current b is the solvers' muIn. So theory
% and simulation describe the same neuron with muIn = b, sigma2 = D, gIn = 0.
P = simparams();
SP = solverparams(P);
gridN = floor((SP(6) - SP(7)) / SP(8));            % grid points
V = SP(6) - (gridN-1:-1:0)' * SP(8);               % eif_stationary's grid, V(end) = vTh
noWeights = zeros(gridN, 1);
vTh = P(6); vRe = P(7); vT = P(3); tRef = P(8); gL = P(1); cm = P(5);

%% 1. Firing rate against mean input: theory and simulation
% Unconnected neurons (w0 = 0) with independent noise (inputCorr = 0) at a
% sweep of bias currents and two noise levels, all in one plastnet call: each
% neuron is an independent sample, so the spread of the rates across the
% neurons of one input gives the statistical error of their mean.
% Two regimes show: with weak noise the rate rises sharply where the mean
% input (eL + mu/gL) crosses the spike initiation zone; strong noise lets
% the neuron fire well below that point (fluctuation-driven firing).
if study.quick
  perPoint = 8; tMaxRate = 3000; muSim = 1.0:0.5:3.5;
else
  perPoint = 40; tMaxRate = 20000; muSim = 1.0:0.25:3.5;
end
tBurnRate = 300;       % initial potentials are spread around 0 mV: let them settle
noiseLevels = [4 16];  % D in mV^2: potential SD of 2 and 4 mV
[sweepMu, sweepD] = ndgrid(muSim, noiseLevels);
nPoints = numel(sweepMu);
Nrate = nPoints * perPoint;
Prate = simparams(P, 'nA', Nrate, 'nB', 0, 'inputCorr', 0, 'tMax', tMaxRate, ...
                  'tBurn', tBurnRate, 'snapInterval', Inf);
biasRate = kron(sweepMu(:), ones(perPoint, 1));
noiseRate = kron(sweepD(:), ones(perPoint, 1));
% The spike times too (option spikes), for the spectra of figure 6.
[spikesRate, ~, ~, ratesRate] = plastnet(Prate, study.seed, biasRate, noiseRate, zeros(Nrate), ...
                                         setfield(simClock, 'spikes', true));
% plastnet divides the counts from tBurn on by the whole tMax.
countedRates = reshape(ratesRate * tMaxRate / (tMaxRate - tBurnRate), perPoint, nPoints);
simRate = reshape(mean(countedRates, 1), size(sweepMu));
simSem = reshape(std(countedRates, 0, 1) / sqrt(perPoint), size(sweepMu));

% Theory: eif_stationary at a fine sweep of the same inputs.
muFine = linspace(0.5, 3.6, 63);
theoryRate = nan(numel(muFine), numel(noiseLevels));
theoryAtSim = nan(size(sweepMu));
if haveTheory
  for d = 1:numel(noiseLevels)
    for k = 1:numel(muFine)
      [~, ~, ~, theoryRate(k, d)] = eif_stationary(SP, 0, muFine(k), noiseLevels(d), noWeights);
    end
    for k = 1:numel(muSim)
      [~, ~, ~, theoryAtSim(k, d)] = eif_stationary(SP, 0, muSim(k), noiseLevels(d), noWeights);
    end
  end
end

% Why the points sit slightly off the lines: plastnet evaluates exp((v-vT)/deltaT)
% with a fast bit-level approximation whose ratio to the exact exponential
% wanders between 0.961 and 1.020 (as if vT moved by -0.03 to +0.06 mV), it
% integrates with a finite step (dt = 0.1 ms), and its refractory clock
% resumes integrating a step before tRef has passed, from the last ramp value
% above the reset. The step and the short ramp matter more: together they
% make the simulated rate 2 to 3 % higher in the mean-driven regime, a
% systematic offset of many standard errors in the table below, which
% shrinks with dt (about 1 % at dt = 0.05 ms). The error bars are the
% standard error of the mean over the neurons of a point.
fig1 = figure('Visible', 'off');
hold on;
legendText = {};
for d = 1:numel(noiseLevels)
  if haveTheory
    plot(muFine, 1000 * theoryRate(:, d), '-', 'Color', colours(d, :), 'LineWidth', 1.5);
    legendText{end+1} = sprintf('theory, D = %g mV^2', noiseLevels(d));
  end
  bars = errorbar(muSim, 1000 * simRate(:, d), 1000 * simSem(:, d), 'o');
  set(bars, 'Color', colours(d, :), 'MarkerFaceColor', colours(d, :), 'MarkerSize', 4);
  legendText{end+1} = sprintf('simulation, D = %g mV^2', noiseLevels(d));
end
hold off;
box on; grid on;
xlabel('mean input current \mu (\muA/cm^2)');
ylabel('firing rate (Hz)');
title(sprintf('EIF neuron: stationary rate against mean input (%d neurons per point, %g s)', ...
              perPoint, (tMaxRate - tBurnRate) / 1000));
legend(legendText, 'Location', 'northwest');
xlim([0.4 3.7]);
savePng(fig1, 'fig1_rate_vs_input.png');
close(fig1);

fprintf('\nStationary rate, D = %g mV^2 (theory: eif_stationary; simulation: plastnet)\n', noiseLevels(end));
fprintf('  mu (uA/cm^2)   theory (Hz)   simulation (Hz)    difference   in SEM\n');
tableRows = find(ismember(muSim, [1.0 1.5 2.0 2.5 3.0 3.5]));
for k = tableRows
  fprintf('  %10.2f   %11.3f   %9.3f +- %5.3f   %+8.2f %%   %+6.1f\n', muSim(k), ...
          1000 * theoryAtSim(k, end), 1000 * simRate(k, end), 1000 * simSem(k, end), ...
          100 * (simRate(k, end) / theoryAtSim(k, end) - 1), ...
          (simRate(k, end) - theoryAtSim(k, end)) / simSem(k, end));
end

%% 2. Stationary density
% p0(V) at three mean inputs. Below threshold the density is shaped by leak and
% noise; it vanishes at vTh, where the neuron fires. Neurons in their
% refractory period sit on the ramp from vTh down to vRe, which adds the
% uniform density r0*tRef/(vTh - vRe) between reset and cut-off: the plateau
% seen on the log scale above the spike initiation zone.
densityMu = [1.5 2.5 3.5];
densityD = noiseLevels(end);
if haveTheory
  fig2 = figure('Visible', 'off');
  for panel = 1:2
    subplot(1, 2, panel);
    hold on;
    names = {};
    for k = 1:numel(densityMu)
      [p0, ~, ~, r0] = eif_stationary(SP, 0, densityMu(k), densityD, noWeights);
      if panel == 1
        plot(V, p0, '-', 'Color', densityColours(k, :), 'LineWidth', 1.5);
      else
        semilogy(V, max(p0, 1e-12), '-', 'Color', densityColours(k, :), 'LineWidth', 1.5);
        refractoryPart = r0 * tRef / (vTh - vRe);
        semilogy([vRe vTh], refractoryPart * [1 1], '--', 'Color', densityColours(k, :));
      end
      names{end+1} = sprintf('\\mu = %.1f \\muA/cm^2, r_0 = %.1f Hz', densityMu(k), 1000 * r0);
      if panel == 2
        names{end+1} = 'refractory part';
      end
    end
    hold off;
    box on; grid on;
    xlabel('membrane potential V (mV)');
    ylabel('density p_0(V) (1/mV)');
    if panel == 1
      title(sprintf('Stationary density, D = %g mV^2', densityD));
      legend(names, 'Location', 'northwest');
      xlim([-100 -30]);
    else
      set(gca, 'YScale', 'log');
      title('Log scale: refractory plateau from reset to cut-off');
      legend(names, 'Location', 'northwest');
      xlim([-100 -30]); ylim([1e-6 1e2]);
    end
  end
  set(fig2, 'Position', [0 0 1100 450]);
  savePng(fig2, 'fig2_stationary_density.png');
  close(fig2);
end

%% 3. ISI transform and linear rate response
% In the frequency domain: the Fourier transform of the interspike-interval
% density, which is 1 at zero frequency and stays near 1 in modulus up to about
% the firing rate when firing is regular (mean-driven) but falls off early when
% it is irregular (fluctuation-driven); its phase falls by 360 degrees per
% cycle of the mean interval (plotted as a lag). Below: the rate response to a weak sinusoidal
% modulation of the input current, per unit of modulation. The EIF neuron
% follows slow modulations with the slope of its rate curve, resonates near
% its firing rate when it fires regularly, and follows fast modulations with
% an amplitude that falls off like 1/f, with a phase lag approaching 90 degrees
% (a lead, negative lag, just below the resonance).
responseMu = [1.5 3.0];
freqs = logspace(-4, 0, 90);     % cycles per ms: 0.1 Hz to 1 kHz
modulation = 0.01;               % uA/cm^2: small enough to be linear
if haveTheory
  fig3 = figure('Visible', 'off');
  names = {};
  for k = 1:numel(responseMu)
    [p0, pUnit, ~, r0] = eif_stationary(SP, 0, responseMu(k), densityD, noWeights);
    isit = eif_isi_transform(SP, responseMu(k), densityD, freqs);
    rateResp = eif_linear_response(SP, 0, responseMu(k), densityD, noWeights, modulation, ...
                                   r0, p0, pUnit, freqs);
    susceptibility = rateResp / modulation;             % (1/ms) per (uA/cm^2)
    names{end+1} = sprintf('\\mu = %.1f \\muA/cm^2 (r_0 = %.1f Hz)', responseMu(k), 1000 * r0);
    style = {'-', 'Color', densityColours(2 * k - 1, :), 'LineWidth', 1.5};
    subplot(2, 2, 1); semilogx(1000 * freqs, abs(isit), style{:}); hold on;
    % Where |ISIT| has fallen below 1e-4 its phase is lost in rounding.
    isiLag = -unwrap(angle(isit)) * 180 / pi;
    resolved = abs(isit) >= 1e-4;
    subplot(2, 2, 2); semilogx(1000 * freqs(resolved), isiLag(resolved), style{:}); hold on;
    subplot(2, 2, 3); loglog(1000 * freqs, 1000 * abs(susceptibility), style{:}); hold on;
    subplot(2, 2, 4); semilogx(1000 * freqs, -unwrap(angle(susceptibility)) * 180 / pi, style{:}); hold on;
  end
  labels = {'|ISI transform|', 'phase lag (degrees)', ...
            'rate response |\chi(f)| (Hz per \muA/cm^2)', 'phase lag (degrees)'};
  titles = {sprintf('Fourier transform of the ISI density (D = %g mV^2): amplitude', densityD), ...
            'Fourier transform of the ISI density: phase lag', ...
            'Linear rate response to input current: amplitude', ...
            'Linear rate response to input current: phase lag'};
  for panel = 1:4
    subplot(2, 2, panel); hold off; box on; grid on;
    xlabel('frequency f (Hz)'); ylabel(labels{panel}); title(titles{panel});
    xlim([0.1 1000]);
    if panel == 1 || panel == 3
      legend(names, 'Location', 'southwest');
    end
  end
  set(fig3, 'Position', [0 0 1100 800]);
  savePng(fig3, 'fig3_isi_and_response.png');
  close(fig3);
end

%% 4. A plastic network: two blocks, common noise, STDP on a random mask
% Block A (neurons 1..nA) gets a stronger bias than block B; all neurons share
% a common part (inputCorr) of their noise, so they tend to fire together, and
% A neurons, closer to threshold, tend to fire first. Excitatory synapses exist
% on a random 15 % mask (no autapses), all starting at the same weight. After the burn-in,
% pair-based additive STDP acts, slightly depression-dominated
% (etaMinus*tauMinus > etaPlus*tauPlus). Pre-before-post pairings win on the
% synapses from A onto B, which grow toward wMax, while those from B onto A are
% depressed toward 0: the final distribution splits toward the bounds, as
% additive STDP does.
if study.quick
  nA = 20; nB = 20; tMaxNet = 6000; tBurnNet = 1000; snapEvery = 250;
else
  nA = 100; nB = 100; tMaxNet = 100000; tBurnNet = 2000; snapEvery = 1000;
end
Nnet = nA + nB;
Pnet = simparams(P, 'nA', nA, 'nB', nB, 'inputCorr', 0.2, 'tMax', tMaxNet, ...
                 'tBurn', tBurnNet, 'snapInterval', snapEvery, 'wMax', 0.5, ...
                 'etaPlus', 0.005, 'etaMinus', -0.00525, 'tauPlus', 20, 'tauMinus', 20, ...
                 'maxLag', 80, 'binWidth', 4);
% Drawn from plastnet's generator: the same network in MATLAB and Octave.
mask = plastnet_uniform(study.seed, Nnet) < 0.15;
mask(1:Nnet+1:end) = false;
w0 = 0.2 * mask;                                 % uA/cm^2: an EPSP of about 0.5 mV
biasNet = [2.0 * ones(nA, 1); 1.8 * ones(nB, 1)];
noiseNet = 16 * ones(Nnet, 1);
[spikesNet, commonNoise, corrs, ratesNet, wSnaps] = plastnet(Pnet, study.seed, biasNet, noiseNet, w0, ...
                                                             setfield(simClock, 'spikes', true));

% Snapshot m is taken at the end of step burnInSteps + (m-1)*stride + 1.
nSteps = fix(tMaxNet / Pnet(17));
burnInSteps = fix(tBurnNet / Pnet(17));
nSnap = size(wSnaps, 3);
stride = fix((nSteps - burnInSteps) / nSnap);
snapTimes = (burnInSteps + (0:nSnap-1) * stride + 1) * Pnet(17);
blockA = 1:nA; blockB = nA+1:Nnet;
classPost = {blockA, blockB, blockA, blockB};    % W(post, pre)
classPre = {blockA, blockA, blockB, blockB};
classNames = {'A \rightarrow A', 'A \rightarrow B', 'B \rightarrow A', 'B \rightarrow B'};
classMean = zeros(nSnap, 4);
finalWeights = cell(1, 4);
for c = 1:4
  inClass = mask(classPost{c}, classPre{c});
  for m = 1:nSnap
    W = wSnaps(classPost{c}, classPre{c}, m);
    classMean(m, c) = mean(W(inClass));
  end
  W = wSnaps(classPost{c}, classPre{c}, nSnap);
  finalWeights{c} = W(inClass);
end

% Linear-response theory of the network (plastnet_theory) at the initial
% weights, and at the final ones for the late part of the run, where the
% weights change slowly.
if haveNetworkTheory
  T0 = plastnet_theory(Pnet, biasNet, noiseNet, w0, thOpts);
  Tend = plastnet_theory(Pnet, biasNet, noiseNet, wSnaps(:, :, end), thOpts);
end

fig4 = figure('Visible', 'off');
subplot(1, 2, 1); hold on;
for c = 1:4
  plot(snapTimes / 1000, classMean(:, c), '-', 'Color', classColours(c, :), 'LineWidth', 1.5);
end
if haveNetworkTheory
  % The predicted initial drift: a tangent of slope T0.drift.mean (per ms)
  % at the class means at tBurn, over the first 3 % of the run (at least two
  % snapshot intervals) or until it reaches a bound.
  for c = 1:4
    slope = T0.drift.mean(c);
    reach = max(0.03 * (snapTimes(end) - snapTimes(1)), 2 * snapEvery);
    if slope < 0, reach = min(reach, classMean(1, c) / -slope); end
    if slope > 0, reach = min(reach, (Pnet(23) - classMean(1, c)) / slope); end
    plot((snapTimes(1) + [0 reach]) / 1000, classMean(1, c) + slope * [0 reach], '-', ...
         'Color', classColours(c, :), 'LineWidth', 4);
  end
end
hold off; box on; grid on;
xlabel('time (s)'); ylabel('mean weight (\muA/cm^2)');
title('STDP: mean weight by class (pre \rightarrow post); thick: initial drift from theory');
legend(classNames, 'Location', 'northwest');
ylim([0 Pnet(23)]);
subplot(1, 2, 2); hold on;
edges = linspace(0, Pnet(23), 26);
centres = (edges(1:end-1) + edges(2:end)) / 2;
for c = 1:4
  counts = histc(finalWeights{c}, edges);
  counts(end-1) = counts(end-1) + counts(end);  % weights exactly at wMax
  plot(centres, counts(1:end-1), '-o', 'Color', classColours(c, :), 'LineWidth', 1.5, ...
       'MarkerSize', 3, 'MarkerFaceColor', classColours(c, :));
end
hold off; box on; grid on;
xlabel('weight (\muA/cm^2)'); ylabel('number of synapses');
title(sprintf('Final weights at t = %.0f s (all started at 0.2)', snapTimes(end) / 1000));
legend(classNames, 'Location', 'northeast');
set(fig4, 'Position', [0 0 1100 450]);
savePng(fig4, 'fig4_weights.png');
close(fig4);

%% 5. Cross-correlograms
% Pairs (1,2), (1,3), (2,3), all in block A; the lag is the spike time of the
% first neuron minus that of the second. The correlogram is the covariance
% density of the two spike trains: coincidences per unit lag above chance, in
% Hz^2 (a product of two rates). The common noise gives every pair a central
% peak some 10 to 20 ms wide, about the membrane time constant; a synapse
% between the two, where the mask has one, adds an asymmetric bump of a few
% ms. Left, plastnet's output 3 over the whole run: it sits above zero
% because the rates fall from about 80 Hz to about 25 Hz in the first
% seconds, as depression weakens the synapses, and keep drifting while STDP
% reshapes the weights: slow co-variation counts as correlation at every
% lag, which no stationary theory has. The dashed lines are the theory of
% output 3 itself (T.correlogram, its normalisation by tMax included) for a
% network that kept the initial and the final weights. Right, the late part
% of the run, where the weights change slowly: the covariance densities
% from the spike times (spike_correlogram) against the theory at the final
% weights (T.covariance).
nBins = (size(corrs, 2) - 1) / 2;
lags = (-nBins:nBins) * Pnet(34);
lateSpan = [tBurnNet + 0.7 * (tMaxNet - tBurnNet), tMaxNet];
pairList = [1 2; 1 3; 2 3];
lateCov = zeros(3, 2 * nBins + 1);
for p = 1:3
  [lateCov(p, :), lateLags] = spike_correlogram(spikesNet, pairList(p, 1), pairList(p, 2), Pnet(33), ...
                                                Pnet(34), lateSpan(1), lateSpan(2));
end
fig5 = figure('Visible', 'off');
pairNames = {'neurons 1 and 2', 'neurons 1 and 3', 'neurons 2 and 3'};
subplot(1, 2, 1); hold on;
for p = 1:3
  plot(lags, 1e6 * corrs(p, :), '-', 'Color', classColours(p, :), 'LineWidth', 1.5);
end
if haveNetworkTheory
  for p = 1:3
    plot(T0.lags, 1e6 * T0.correlogram(p, :), ':', 'Color', classColours(p, :), 'LineWidth', 1.5);
    plot(Tend.lags, 1e6 * Tend.correlogram(p, :), '--', 'Color', classColours(p, :), 'LineWidth', 1);
  end
end
plot(lags([1 end]), [0 0], 'k:');
hold off; box on; grid on;
xlabel('lag \tau = t_{first} - t_{second} (ms)');
ylabel('correlogram, output 3 (Hz^2)');
title(sprintf('Output 3, %g s (theory: dotted initial, dashed final weights)', ...
              (tMaxNet - tBurnNet) / 1000));
legend(pairNames, 'Location', 'northeast');
xlim([lags(1) lags(end)]);
subplot(1, 2, 2); hold on;
for p = 1:3
  plot(lateLags, 1e6 * lateCov(p, :), '-', 'Color', classColours(p, :), 'LineWidth', 1.5);
end
if haveNetworkTheory
  for p = 1:3
    plot(Tend.lags, 1e6 * Tend.covariance(p, :), '--', 'Color', classColours(p, :), 'LineWidth', 1.5);
  end
end
plot(lags([1 end]), [0 0], 'k:');
hold off; box on; grid on;
xlabel('lag \tau = t_{first} - t_{second} (ms)');
ylabel('covariance density C(\tau) (Hz^2)');
title(sprintf('Last %g s: spike times (solid), theory at the final weights (dashed)', ...
              diff(lateSpan) / 1000));
legend(pairNames, 'Location', 'northeast');
xlim([lags(1) lags(end)]);
set(fig5, 'Position', [0 0 1100 450]);
savePng(fig5, 'fig5_correlograms.png');
close(fig5);

%% 6. Power spectra of spike trains
% The spectrum of a spike train (two-sided, in Hz: it tends to the firing
% rate at high frequency, the spike's own delta) from the spike times, in
% windows of 500 ms (spike_power), against the theory (T.spectrum, the
% renewal spectrum of each neuron at its operating point). Left: unconnected
% neurons of the rate sweep of figure 1 at two mean inputs; a mean-driven
% neuron fires regularly and shows a peak at its rate and a dip below it.
% Right: the blocks of the plastic network in the late part of the run,
% with the theory at the final weights. The network adds power at low
% frequencies, where the slow co-variation of the rates lives.
spectrumWindow = 500; spectrumMax = 0.2;          % ms; cycles per ms (200 Hz)
spectrumMu = [2.0 3.0];
fig6 = figure('Visible', 'off');
subplot(1, 2, 1); hold on;
names = {};
if haveNetworkTheory
  Tsingle = plastnet_theory(simparams(Prate, 'nA', 3), [spectrumMu(:); spectrumMu(end)], ...
                            noiseLevels(end) * ones(3, 1), zeros(3), thOpts);
end
singleSpectrum = cell(1, 2);
singleNeuronSpectra = cell(1, 2);   % one row per neuron, for the standard error of the table
for k = 1:2
  atPoint = find(biasRate == spectrumMu(k) & noiseRate == noiseLevels(end));
  [singleNeuronSpectra{k}, fSpike] = spike_power(spikesRate, atPoint, tBurnRate, tMaxRate, spectrumWindow, ...
                                                    'fMax', spectrumMax);
  singleSpectrum{k} = mean(singleNeuronSpectra{k}, 1);
  plot(1000 * fSpike(2:end), 1000 * singleSpectrum{k}(2:end), '.', 'Color', densityColours(2 * k - 1, :));
  names{end+1} = sprintf('simulation, \\mu = %.1f (%d neurons)', spectrumMu(k), numel(atPoint));
  if haveNetworkTheory
    inRange = Tsingle.freqs <= spectrumMax;
    plot(1000 * Tsingle.freqs(inRange), 1000 * Tsingle.spectrum(k, inRange), '-', ...
         'Color', densityColours(2 * k - 1, :), 'LineWidth', 1.5);
    names{end+1} = sprintf('theory, \\mu = %.1f', spectrumMu(k));
  end
end
hold off; box on; grid on;
xlabel('frequency f (Hz)'); ylabel('power spectrum S(f) (Hz)');
title(sprintf('Unconnected neurons, D = %g mV^2', noiseLevels(end)));
legend(names, 'Location', 'southeast');
subplot(1, 2, 2); hold on;
names = {};
blocks = {blockA, blockB}; blockNames = {'A', 'B'};
blockSpectrum = cell(1, 2);
for k = 1:2
  [blockSpectrum{k}, fSpike] = spike_power(spikesNet, blocks{k}, lateSpan(1), lateSpan(2), spectrumWindow, ...
                                              'fMax', spectrumMax, 'average', true);
  plot(1000 * fSpike(2:end), 1000 * blockSpectrum{k}(2:end), '.', 'Color', classColours(k, :));
  names{end+1} = sprintf('simulation, block %s', blockNames{k});
  if haveNetworkTheory
    inRange = Tend.freqs <= spectrumMax;
    plot(1000 * Tend.freqs(inRange), 1000 * mean(Tend.spectrum(blocks{k}, inRange), 1), '-', ...
         'Color', classColours(k, :), 'LineWidth', 1.5);
    names{end+1} = sprintf('theory, block %s', blockNames{k});
  end
end
hold off; box on; grid on;
xlabel('frequency f (Hz)'); ylabel('power spectrum S(f) (Hz)');
title(sprintf('Plastic network, last %g s (block means)', diff(lateSpan) / 1000));
legend(names, 'Location', 'southeast');
set(fig6, 'Position', [0 0 1100 450]);
savePng(fig6, 'fig6_spectrum.png');
close(fig6);

countedNet = ratesNet * tMaxNet / (tMaxNet - tBurnNet);
fprintf('\nPlastic network, %d + %d neurons, %g s\n', nA, nB, tMaxNet / 1000);
fprintf('  rate: block A %.2f Hz, block B %.2f Hz\n', 1000 * mean(countedNet(blockA)), ...
        1000 * mean(countedNet(blockB)));
fprintf('  mean weight (uA/cm^2), start -> end:');
for c = 1:4
  fprintf('  %s %.3f -> %.3f', strrep(classNames{c}, ' \rightarrow ', '->'), classMean(1, c), ...
          classMean(end, c));
end
fprintf('\n');

%% 7. The theory against replicate runs, like with like
% The theory describes a stationary network at fixed weights; the plastic
% run is neither (its weights and rates drift, and slow co-variation counts
% as correlation at every lag), so its differences from the theory mix
% plasticity, noise and the theory's own error. The table compares the
% theory with replicate runs (other seeds, the same clock) that hold the
% network where the theory puts it:
% - at the initial weights w0, with both learning rates scaled by
%   heldScale: the weights then move by some 2e-4 of themselves in 10 s,
%   the network stays at w0, and the weight change, linear in
%   the learning rates while no weight nears a bound (all sit at 0.2),
%   divided by heldScale is the drift of the full rule at w0, the drift
%   the theory predicts, measured over seconds instead of the few hundred
%   ms in which the full rule leaves the weights near w0. The rate term
%   r_post*r_pre*(etaPlus*tauPlus + etaMinus*tauMinus) from the same span's
%   rates leaves the part the correlations drive;
% - at the final weights of the plastic run, frozen (no plasticity);
% - the unconnected neurons of the rate sweep, independent, so that the
%   spread over the neurons gives the standard error.
%
% Control variate: each run returns its common deviates (output 2), which
% are independent standard normal whatever the network does, so their mean
% xi over the counted steps has expectation exactly 0. A seed's estimate y
% moves with xi (more common drive, higher rates), so the intercept of the
% straight line y = a + b*xi fitted over the seeds, mean(y) - b*mean(xi),
% estimates E[y] with the part of the seed-to-seed spread that xi explains
% removed. It is unbiased because E[xi] is known rather than estimated
% (fitting b on the same seeds leaves a bias of order 1/seeds, far below
% the standard error), and its standard error is the intercept's, from the
% residuals with seeds - 2 degrees of freedom. For the rates it shrinks the
% standard error about threefold, worth some ten times the seeds; for the
% pair covariances, which the private noise dominates, it changes little.
if haveNetworkTheory
  if study.quick
    nReplicates = 5; heldSpan = 1000; frozenSpan = 2000;
  else
    nReplicates = 10; heldSpan = 10000; frozenSpan = 16000;
  end
  tBurnReplicate = 500; heldScale = 1e-4;
  cvSlope = @(Y, xi) ((xi - mean(xi))' * (Y - mean(Y, 1))) / sum((xi - mean(xi)).^2);
  cvMean = @(Y, xi) mean(Y, 1) - mean(xi) * cvSlope(Y, xi);
  cvSe = @(Y, xi) sqrt(sum((Y - mean(Y, 1) - (xi - mean(xi)) * cvSlope(Y, xi)).^2, 1) / (numel(xi) - 2) ...
                       * (1 / numel(xi) + mean(xi)^2 / sum((xi - mean(xi)).^2)));
  countedSteps = @(P) fix(P(16) / P(17)) + 1:fix(P(15) / P(17));
  pairWindow = Pnet(27) * Pnet(30) + Pnet(28) * Pnet(29);   % etaPlus*tauPlus + etaMinus*tauMinus
  withSpikes = setfield(simClock, 'spikes', true);

  % Held at w0: columns rate A, rate B, the four classes' drift, their
  % correlation parts.
  Pheld = simparams(Pnet, 'etaPlus', heldScale * Pnet(27), 'etaMinus', heldScale * Pnet(28), ...
                    'tBurn', tBurnReplicate, 'tMax', tBurnReplicate + heldSpan, 'snapInterval', heldSpan / 10);
  heldY = zeros(nReplicates, 10);
  heldXi = zeros(nReplicates, 1);
  for s = 1:nReplicates
    [spikes, noise, ~, ~, snaps] = plastnet(Pheld, study.seed + s, biasNet, noiseNet, w0, withSpikes);
    % The drift from the first to the last snapshot, the rates over the same span.
    heldSteps = countedSteps(Pheld);
    stride = fix(numel(heldSteps) / size(snaps, 3));
    span = (heldSteps(1) + [0, (size(snaps, 3) - 1) * stride]) * Pheld(17);
    inSpan = spikes(1, :) >= span(1) & spikes(1, :) < span(2);
    spanRates = accumarray(spikes(2, inSpan)', 1, [Nnet 1]) / diff(span);
    drift = (snaps(:, :, end) - snaps(:, :, 1)) / diff(span) / heldScale;
    heldY(s, 1:2) = [mean(spanRates(blockA)), mean(spanRates(blockB))];
    for c = 1:4
      inClass = mask(classPost{c}, classPre{c});
      classDrift = drift(classPost{c}, classPre{c});
      rateTerm = spanRates(classPost{c}) * spanRates(classPre{c})' * pairWindow;
      heldY(s, 2 + c) = mean(classDrift(inClass));
      heldY(s, 6 + c) = mean(classDrift(inClass) - rateTerm(inClass));
    end
    heldXi(s) = mean(noise(heldSteps));
  end

  % Frozen at the final weights: columns rate A, rate B, the spectra of A and
  % B in the two bands (the mean over every fourth neuron of a block: the
  % spectra cost more than the runs, and their standard errors stay far
  % below the differences), the three pairs' covariance areas.
  spectrumNeurons = {blockA(1:4:end), blockB(1:4:end)};
  bandNames = {'2-20 Hz', '40-200 Hz'}; bandEdges = [0.002 0.02; 0.04 0.2];
  inBand = @(b) fSpike >= bandEdges(b, 1) - 1e-12 & fSpike <= bandEdges(b, 2) + 1e-12;
  Pfrozen = simparams(Pnet, 'etaPlus', 0, 'etaMinus', 0, 'tBurn', tBurnReplicate, ...
                      'tMax', tBurnReplicate + frozenSpan, 'snapInterval', Inf);
  frozenY = zeros(nReplicates, 9);
  frozenXi = zeros(nReplicates, 1);
  for s = 1:nReplicates
    [spikes, noise, frozenCorrs, frozenRates] = plastnet(Pfrozen, study.seed + 100 + s, biasNet, noiseNet, ...
                                                         wSnaps(:, :, end), withSpikes);
    [frozenCov, countedRates, ~, columnWidths] = plastnet_covariance(frozenCorrs, frozenRates, Pfrozen);
    frozenY(s, 1:2) = [mean(countedRates(blockA)), mean(countedRates(blockB))];
    for k = 1:2
      spectrum = spike_power(spikes, spectrumNeurons{k}, Pfrozen(16), Pfrozen(15), spectrumWindow, ...
                             'fMax', spectrumMax, 'average', true);
      frozenY(s, 2 + 2 * k - 1 : 2 + 2 * k) = [mean(spectrum(inBand(1))), mean(spectrum(inBand(2)))];
    end
    frozenY(s, 7:9) = sum(frozenCov .* columnWidths, 2)';
    frozenXi(s) = mean(noise(countedSteps(Pfrozen)));
  end

  % The table: per group the names, the simulated values, their standard
  % errors and the theory, in Hz, per s and uA/cm^2 per s.
  classLabels = strrep(classNames, ' \rightarrow ', '->');
  heldNames = [{'rate, block A', 'rate, block B'}, strcat({'drift, '}, classLabels), ...
               strcat({'  of it from the correlations, '}, classLabels)];
  heldTheory = [mean(T0.rates(blockA)), mean(T0.rates(blockB)), T0.drift.mean, ...
                T0.drift.common + T0.drift.coupling];
  frozenNames = {'rate, block A', 'rate, block B'};
  frozenTheory = [mean(Tend.rates(blockA)), mean(Tend.rates(blockB))];
  for k = 1:2
    theoryOnGrid = interp1(Tend.freqs, mean(Tend.spectrum(spectrumNeurons{k}, :), 1), fSpike);
    for b = 1:2
      frozenNames{end+1} = sprintf('spectrum, block %s, %s', blockNames{k}, bandNames{b});
      frozenTheory(end+1) = mean(theoryOnGrid(inBand(b)));
    end
  end
  frozenNames = [frozenNames, arrayfun(@(p) sprintf('covariance area, pair (%d,%d)', pairList(p, :)), ...
                                       1:3, 'UniformOutput', false)];
  frozenTheory = [frozenTheory, sum(Tend.covariance .* columnWidths, 2)'];
  singleNames = cell(1, 2); singleEst = zeros(1, 2); singleSe = zeros(1, 2); singleTheory = zeros(1, 2);
  for k = 1:2
    perNeuron = mean(singleNeuronSpectra{k}(:, inBand(2)), 2);
    theoryOnGrid = interp1(Tsingle.freqs, Tsingle.spectrum(k, :), fSpike);
    singleNames{k} = sprintf('spectrum, mu = %.1f, %s', spectrumMu(k), bandNames{2});
    singleEst(k) = mean(perNeuron);
    singleSe(k) = std(perNeuron) / sqrt(numel(perNeuron));
    singleTheory(k) = mean(theoryOnGrid(inBand(2)));
  end
  heldEst = cvMean(heldY, heldXi); heldSe = cvSe(heldY, heldXi);
  frozenEst = cvMean(frozenY, frozenXi); frozenSe = cvSe(frozenY, frozenXi);
  groups = {
    sprintf('initial weights, held (learning rates x %g), %d seeds x %g s', heldScale, nReplicates, ...
            heldSpan / 1000), heldNames, heldEst, heldSe, heldTheory;
    sprintf('final weights of the plastic run, frozen, %d seeds x %g s', nReplicates, frozenSpan / 1000), ...
            frozenNames, frozenEst, frozenSe, frozenTheory;
    sprintf('unconnected neurons of the rate sweep, %d per input x %g s', size(singleNeuronSpectra{1}, 1), ...
            (tMaxRate - tBurnRate) / 1000), singleNames, singleEst, singleSe, singleTheory};

  fprintf('\nNetwork theory (plastnet_theory, linear response) against replicate runs\n');
  fprintf(['  (rates and spectra in Hz; areas of the covariance over the lags of output 3, per s;\n' ...
           '   drifts in uA/cm^2 per s; the simulation +- one standard error over the seeds, with\n' ...
           '   the common noise as control variate; z = (simulation - theory) / standard error)\n']);
  fprintf('  %-44s %21s %10s %7s %7s\n', 'quantity', 'simulation', 'theory', 'ratio', 'z');
  allZ = [];
  for g = 1:size(groups, 1)
    [groupTitle, names, est, se, theory] = groups{g, :};
    fprintf('  %s:\n', groupTitle);
    z = (est - theory) ./ se;
    for q = 1:numel(names)
      if ~isfinite(z(q))
        verdict = 'no estimate';
      elseif abs(z(q)) > 3
        verdict = 'differs';
      else
        verdict = 'within 3 SE';
      end
      fprintf('    %-42s %10.4g +- %-8.2g %10.4g %7.3f %+7.1f  %s\n', names{q}, 1000 * est(q), ...
              1000 * se(q), 1000 * theory(q), est(q) / theory(q), z(q), verdict);
    end
    allZ = [allZ, z];
  end

  % What the table shows, in numbers from it. A difference is the theory's
  % only where it exceeds about three standard errors.
  fprintf('  %d of %d rows within 3 SE of the theory.\n', sum(abs(allZ) <= 3), numel(allZ));
  if study.quick
    fprintf(['  (A reduced run: its network fires at low rates and too briefly for these\n' ...
             '  ratios to mean much; the full study states where theory and simulation differ.)\n']);
  else
    heldRatio = heldEst ./ heldTheory; frozenRatio = frozenEst ./ frozenTheory;
    areaZ = abs((frozenEst(7:9) - frozenTheory(7:9)) ./ frozenSe(7:9));
    plasticAreaRatio = sum(lateCov, 2)' * Pnet(34) ./ frozenTheory(7:9);
    if isfield(thOpts, 'refractory') && strcmp(thOpts.refractory, 'steps')
      fprintf(['  The theory takes the simulation''s short refractory ramp; the Euler step (dt = %g ms)\n' ...
               '  still moves an unconnected neuron''s rate (the first table compares it with the\n' ...
               '  continuum neuron of eif_stationary, full ramp).\n'], Pnet(17));
    else
      fprintf(['  The theory''s neuron has the full refractory ramp, the simulated one a ramp a step\n' ...
               '  shorter that ends above the reset; with the Euler step (dt = %g ms) an unconnected\n' ...
               '  neuron fires up to %.1f %% faster (the first table), and its spectrum above 40 Hz,\n' ...
               '  which tends to its rate, follows (%+.1f %% at mu = %.1f).\n'], Pnet(17), ...
              100 * max(simRate(tableRows, end) ./ theoryAtSim(tableRows, end) - 1), ...
              100 * (singleEst(2) / singleTheory(2) - 1), spectrumMu(2));
    end
    fprintf(['  At the initial weights the recurrent excitation amplifies every shift of a\n' ...
             '  neuron''s rate: the held network fires %+.1f to %+.1f %% off the prediction, and the\n' ...
             '  drift, whose rate term goes with the product of two rates, is %.2f to %.2f times\n' ...
             '  the prediction; net of the rate term of the same runs, the correlations drive\n' ...
             '  %.2f to %.2f times the predicted drift (linear response is first order in\n' ...
             '  inputCorr = %g and in the coupling). At the final weights the block rates are\n' ...
             '  %+.1f and %+.1f %% off, the power below 20 Hz %.2f and %.2f times the prediction.\n'], ...
            100 * (min(heldRatio(1:2)) - 1), 100 * (max(heldRatio(1:2)) - 1), min(heldRatio(3:6)), ...
            max(heldRatio(3:6)), min(heldRatio(7:10)), max(heldRatio(7:10)), Pnet(14), ...
            100 * (frozenRatio(1:2) - 1), frozenRatio([3 5]));
    if all(areaZ <= 3)
      areaVerdict = sprintf('within noise (at most %.1f SE)', max(areaZ));
    else
      areaVerdict = sprintf('beyond noise (up to %.1f SE)', max(areaZ));
    end
    fprintf(['  The three pairs'' covariance areas, %.2f to %.2f times the prediction, are\n' ...
             '  %s; the plastic run''s last %g s gives %.2f to %.2f,\n' ...
             '  its drifting weights and its noise.\n'], ...
            min(frozenRatio(7:9)), max(frozenRatio(7:9)), areaVerdict, diff(lateSpan) / 1000, ...
            min(plasticAreaRatio), max(plasticAreaRatio));
  end
end

%% 8. The weights' time course predicted (plastnet_trajectory) against replicate runs
% plastnet_trajectory follows the weights from w0 by calling the network
% theory again and again at the weights reached, with the rule's own weight
% diffusion and its bounds. It costs one theory call per interval (about 3 s
% at N = 200, 100 calls for the 100 s of section 4), more than this demo
% can spend, so the figure takes a smaller network with fast STDP:
% 50 + 50 neurons on a 10 % mask, inputCorr 0.2, etaPlus 0.02, over 10 s
% after the burn-in, where the trajectory's help reports class means within
% about 0.013 of a dozen seeds. The band is the standard error of the class
% mean over replicate seeds of the same network (same mask, other noise),
% the mean over seeds plus and minus std/sqrt(seeds). Both take plastnet's
% default clock: the trajectory's theory has the full refractory ramp.
% The reduced mode takes 10 + 10 neurons, 2 s and 3 seeds, only to draw it.
haveTrajectory = exist('plastnet_trajectory', 'file') == 3;
if haveTrajectory
  if study.quick
    nAt = 10; nBt = 10; tMaxTraj = 3000; nSeedsTraj = 3; trajSnap = 500;
  else
    nAt = 50; nBt = 50; tMaxTraj = 11000; nSeedsTraj = 8; trajSnap = 1000;
  end
  tBurnTraj = 1000;
  Ntraj = nAt + nBt;
  Ptraj = simparams(P, 'nA', nAt, 'nB', nBt, 'inputCorr', 0.2, 'tMax', tMaxTraj, 'tBurn', tBurnTraj, ...
                    'snapInterval', trajSnap, 'wMax', 0.5, 'etaPlus', 0.02, 'etaMinus', -0.021, ...
                    'tauPlus', 20, 'tauMinus', 20);
  maskTraj = plastnet_uniform(study.seed + 7, Ntraj) < 0.10;
  maskTraj(1:Ntraj+1:end) = false;
  w0Traj = 0.2 * maskTraj;
  biasTraj = [2.0 * ones(nAt, 1); 1.8 * ones(nBt, 1)];
  noiseTraj = 16 * ones(Ntraj, 1);
  blocksTraj = {1:nAt, nAt+1:Ntraj};
  postTraj = blocksTraj([1 2 1 2]); preTraj = blocksTraj([1 1 2 2]);   % W(post, pre)
  trajClock = tic;
  simMeans = [];
  for s = 1:nSeedsTraj
    [~, ~, ~, ~, snaps] = plastnet(Ptraj, study.seed + 200 + s, biasTraj, noiseTraj, w0Traj);
    if s == 1
      nSnapT = size(snaps, 3);
      stepsT = fix(tMaxTraj / Ptraj(17)); burnT = fix(tBurnTraj / Ptraj(17));
      strideT = fix((stepsT - burnT) / nSnapT);
      trajTimes = (burnT + (0:nSnapT-1) * strideT + 1) * Ptraj(17);
      simMeans = zeros(nSeedsTraj, 4, nSnapT);
    end
    for c = 1:4
      inClass = maskTraj(postTraj{c}, preTraj{c});
      for m = 1:nSnapT
        W = snaps(postTraj{c}, preTraj{c}, m);
        simMeans(s, c, m) = mean(W(inClass));
      end
    end
  end
  simSeconds = toc(trajClock);
  simMean = squeeze(mean(simMeans, 1));                              % 4-by-snapshots
  simSe = squeeze(std(simMeans, 0, 1)) / sqrt(nSeedsTraj);
  % A coarse interval (maxStep 2 s, weightStep 0.04 wMax) keeps the calls few;
  % finer ones (1 s, 0.01) move the class means at the end by less than 0.001
  % here, so the gap to the simulation is the theory's, not the steps'.
  trajClock = tic;
  R = plastnet_trajectory(Ptraj, biasTraj, noiseTraj, w0Traj, [tBurnTraj, trajTimes], ...
                          struct('shotNoise', true, 'maxStep', 2000, 'weightStep', 0.04, 'seed', study.seed));
  trajSeconds = toc(trajClock);
  predicted = R.mean(:, 2:end);
  gap = predicted - simMean;

  fig7 = figure('Visible', 'off'); hold on;
  lines = zeros(1, 4);
  for c = 1:4
    band = [simMean(c, :) - simSe(c, :), fliplr(simMean(c, :) + simSe(c, :))];
    fill([trajTimes, fliplr(trajTimes)] / 1000, band, 0.6 + 0.4 * classColours(c, :), 'EdgeColor', 'none');
    lines(c) = plot(trajTimes / 1000, simMean(c, :), 'o', 'Color', classColours(c, :), 'MarkerSize', 4, ...
                    'MarkerFaceColor', classColours(c, :));
    plot(R.times / 1000, R.mean(c, :), '-', 'Color', classColours(c, :), 'LineWidth', 2);
  end
  hold off; box on; grid on;
  xlabel('time (s)'); ylabel('mean weight (\muA/cm^2)');
  title(sprintf(['%d + %d neurons: simulated class means (dots, band \\pm1 SE over %d seeds), ' ...
                 'predicted trajectory (lines)'], nAt, nBt, nSeedsTraj));
  legend(lines, classNames, 'Location', 'northwest');
  xlim([0, tMaxTraj / 1000]);
  set(fig7, 'Position', [0 0 800 500]);
  savePng(fig7, 'fig7_trajectory.png');
  close(fig7);

  fprintf('\nWeight trajectory (plastnet_trajectory) against %d seeds, %d + %d neurons, %g s\n', ...
          nSeedsTraj, nAt, nBt, (tMaxTraj - tBurnTraj) / 1000);
  fprintf('  %-8s %16s %10s %10s %10s\n', 'class', 'simulated end', 'predicted', 'max |gap|', 'rms gap');
  for c = 1:4
    fprintf('  %-8s %8.4f +- %-5.2g %10.4f %10.4f %10.4f\n', strrep(classNames{c}, ' \rightarrow ', '->'), ...
            simMean(c, end), simSe(c, end), predicted(c, end), max(abs(gap(c, :))), sqrt(mean(gap(c, :).^2)));
  end
  fprintf('  %d theory calls\n', R.theoryCalls);
  fprintf('  Time: the prediction %.1f s, the %d seeds %.1f s\n', trajSeconds, nSeedsTraj, simSeconds);
else
  fprintf('plastnet_trajectory is not built: figure 7 is skipped.\n');
end

fprintf('Figures in %s (%.0f s)\n', study.outDir, toc(studyClock));
