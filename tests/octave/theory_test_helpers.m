% THEORY_TEST_HELPERS  What the tests of plastnet_theory against plastnet
% share. Run it first in a test (theory_test_helpers;); it defines
%
%   timed(part)                      runs PART and prints its time
%   check(what, simulated, se, theory)
%                                    prints the comparison and fails unless
%                                    |simulated - theory| <= 4 * se
%   P = population_params(N, ...)    simparams(...) with N neurons, all in
%                                    block A, and no weight snapshots
%   rates = counted_rates(rates, P)  plastnet's output 4 per unit of the
%                                    counted span tMax - tBurn
%   E = expected_periodogram(freqs, S, f, window)
%                                    the mean periodogram of windows of
%                                    length WINDOW at F of a power density S
%                                    given at FREQS
%   K = fejer(x, window)             the periodogram's smoothing kernel
1;

function timed(part)
  clock = tic;
  part();
  printf('  (%s: %.1f s)\n', func2str(part), toc(clock));
end

function check(what, simulated, se, theory)
  printf('  %-44s simulation %11.5e +- %9.3e (%.2f %%), theory %11.5e (%+5.1f SE)\n', what, ...
         simulated, se, 100 * se / abs(simulated), theory, (simulated - theory) / se);
  assert_true(abs(simulated - theory) <= 4 * se, sprintf('%s: %g +- %g against %g', what, simulated, se, theory));
end

function P = population_params(N, varargin)
  P = simparams(varargin{:}, 'nA', N, 'nB', 0, 'snapInterval', Inf);
end

function rates = counted_rates(rates, P)
  rates = rates * P(15) / (P(15) - P(16));      % output 4 divides by tMax
end

function E = expected_periodogram(freqs, S, f, window)
  % The periodogram over windows of length W estimates the density
  % smoothed by K(x) = sin(pi*x*W)^2/(pi*x)^2/W (unit area):
  % E(f) = integral of S(f') K(f - f') df' over all f', S even in f'.
  fine = 0:1 / (40 * window):freqs(end);
  Sfine = interp1(freqs, S, fine);
  Sfine(fine < freqs(1)) = S(1);
  E = zeros(size(f));
  for k = 1:numel(f)
    kernel = fejer(f(k) - fine, window) + fejer(f(k) + fine, window);
    % Beyond the last frequency S is its last value; the kernel's tails there.
    tail = S(end) / (2 * pi ^ 2 * window) * (1 / (freqs(end) - f(k)) + 1 / (freqs(end) + f(k)));
    E(k) = trapz(fine, Sfine .* kernel) + tail;
  end
end

function K = fejer(x, window)
  K = (sin(pi * x * window) ./ (pi * x)) .^ 2 / window;
  K(x == 0) = window;
end
