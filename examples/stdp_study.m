% STDP_STUDY  Simulation and single-neuron theory of one EIF neuron model, then
% STDP in a two-block network driven by common noise.
%
% Run from the project root after building (make demo does both):
%     octave-cli examples/stdp_study.m          or, in MATLAB,  run examples/stdp_study
% It prints a short table and writes five figures into out/:
%   fig1_rate_vs_input.png      firing rate against mean input, theory and simulation
%   fig2_stationary_density.png stationary membrane-potential density
%   fig3_isi_and_response.png   ISI transform and linear rate response against frequency
%   fig4_weights.png            STDP weight dynamics by block-to-block class, final histogram
%   fig5_correlograms.png       spike-train cross-correlograms of three recorded neurons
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
[~, ~, ~, ratesRate] = plastnet(Prate, study.seed, biasRate, noiseRate, zeros(Nrate));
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
% wanders between 0.961 and 1.020 (as if vT moved by -0.03 to +0.06 mV), and it
% integrates with a finite step (dt = 0.1 ms). The step matters more: it makes
% the simulated rate 1 to 1.5 % higher in the mean-driven regime, a systematic
% offset of many standard errors in the table below, which shrinks with dt
% (dt = 0.05 ms removes most of it). The error bars are the standard error of
% the mean over the neurons of a point.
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
[~, commonNoise, corrs, ratesNet, wSnaps] = plastnet(Pnet, study.seed, biasNet, noiseNet, w0);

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

fig4 = figure('Visible', 'off');
subplot(1, 2, 1); hold on;
for c = 1:4
  plot(snapTimes / 1000, classMean(:, c), '-', 'Color', classColours(c, :), 'LineWidth', 1.5);
end
hold off; box on; grid on;
xlabel('time (s)'); ylabel('mean weight (\muA/cm^2)');
title('STDP: mean weight by class (pre \rightarrow post)');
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
% ms. The whole curve sits above zero because the rates drift together while
% STDP reshapes the weights: slow co-variation counts as correlation at every
% lag.
nBins = (size(corrs, 2) - 1) / 2;
lags = (-nBins:nBins) * Pnet(34);
fig5 = figure('Visible', 'off');
pairNames = {'neurons 1 and 2', 'neurons 1 and 3', 'neurons 2 and 3'};
hold on;
for p = 1:3
  plot(lags, 1e6 * corrs(p, :), '-', 'Color', classColours(p, :), 'LineWidth', 1.5);
end
plot(lags([1 end]), [0 0], 'k:');
hold off; box on; grid on;
xlabel('lag \tau = t_{first} - t_{second} (ms)');
ylabel('cross-covariance density C(\tau) (Hz^2)');
title(sprintf('Cross-correlograms in block A (inputCorr = %g, %g s after burn-in)', ...
              Pnet(14), (tMaxNet - tBurnNet) / 1000));
legend(pairNames, 'Location', 'northeast');
xlim([lags(1) lags(end)]);
savePng(fig5, 'fig5_correlograms.png');
close(fig5);

countedNet = ratesNet * tMaxNet / (tMaxNet - tBurnNet);
fprintf('\nPlastic network, %d + %d neurons, %g s\n', nA, nB, tMaxNet / 1000);
fprintf('  rate: block A %.2f Hz, block B %.2f Hz\n', 1000 * mean(countedNet(blockA)), ...
        1000 * mean(countedNet(blockB)));
fprintf('  mean weight (uA/cm^2), start -> end:');
for c = 1:4
  fprintf('  %s %.3f -> %.3f', strrep(classNames{c}, ' \rightarrow ', '->'), classMean(1, c), ...
          classMean(end, c));
end
fprintf('\nFigures in %s (%.0f s)\n', study.outDir, toc(studyClock));
