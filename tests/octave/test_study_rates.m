function test_study_rates()
  % Unconnected neurons of plastnet fire at the stationary rate r0 that
  % eif_stationary computes for the same neuron (muIn = bias, sigma2 = D,
  % gIn = 0), in the fluctuation-driven and the mean-driven regime.
  %
  % Tolerance, per input point:
  %   lower = r0(fastExp at its lowest ratio)  * (1 - dt/tau) - 4*SEM
  %   upper = r0(fastExp at its highest ratio) * (1 + dt/tau) + 4*SEM
  % - plastnet's exponential term is a bit-level approximation whose ratio to
  %   exp lies in [0.9606, 1.0197]; scaling the exponential by c is the same
  %   as moving vT by -deltaT*log(c), and the rate grows with c, so the two
  %   theory rates with vT shifted by -deltaT*log(0.960) and
  %   -deltaT*log(1.020) bracket what the approximation can do;
  % - forward Euler-Maruyama with step dt has an O(dt/tau) bias (variance
  %   and upstroke); with dt = 0.05 ms it is well inside dt/tau = 0.5 %;
  % - SEM is the standard error of the mean rate over the independent
  %   neurons of a point (inputCorr = 0, no synapses); 4 SEM makes a
  %   statistical false alarm negligible, and the seed is fixed anyway.
  % A wrong noise mapping (e.g. sigma2 = 2*D) moves the low-rate points by
  % 50 % or more, far outside this band.
  P = simparams('dt', 0.05, 'tMax', 20000, 'tBurn', 300, 'inputCorr', 0, ...
                'snapInterval', Inf);
  SP = solverparams(P);
  mu = [1.5 2.0 3.0 2.25 3.0];
  D = [16 16 16 4 4];
  perPoint = 40;
  N = perPoint * numel(mu);
  P = simparams(P, 'nA', N, 'nB', 0);
  bias = kron(mu(:), ones(perPoint, 1));
  noise = kron(D(:), ones(perPoint, 1));
  [~, ~, ~, rates] = plastnet(P, 9173, bias, noise, zeros(N));
  counted = reshape(rates * P(15) / (P(15) - P(16)), perPoint, []);
  simRate = mean(counted, 1);
  sem = std(counted, 0, 1) / sqrt(perPoint);

  n = floor((SP(6) - SP(7)) / SP(8));
  w = zeros(n, 1);
  deltaT = SP(3);
  relStep = P(17) / (P(5) / P(1));             % dt/tau
  for k = 1:numel(mu)
    [~, ~, ~, r0] = eif_stationary(SP, 0, mu(k), D(k), w);
    [~, ~, ~, rLow] = eif_stationary(solverparams(SP, 'vT', SP(4) - deltaT * log(0.960)), 0, mu(k), D(k), w);
    [~, ~, ~, rHigh] = eif_stationary(solverparams(SP, 'vT', SP(4) - deltaT * log(1.020)), 0, mu(k), D(k), w);
    lower = rLow * (1 - relStep) - 4 * sem(k);
    upper = rHigh * (1 + relStep) + 4 * sem(k);
    if ~(rLow < r0 && r0 < rHigh)
      error('theory bracket is not ordered at mu = %g, D = %g', mu(k), D(k));
    end
    if ~(simRate(k) >= lower && simRate(k) <= upper)
      error(['mu = %g, D = %g: simulated %.4f Hz (SEM %.4f) outside [%.4f, %.4f] Hz ' ...
             'around eif_stationary''s %.4f Hz'], mu(k), D(k), 1000 * simRate(k), 1000 * sem(k), ...
            1000 * lower, 1000 * upper, 1000 * r0);
    end
  end
end
