function test_domains()
  % Values outside the model's domain, in the real host: each call is
  % refused with <module>:badInput and a message naming the entry, while
  % unusual values the model defines still give results.
  P = sim_params();
  N = 4;
  bias = 3 * ones(N, 1); noiseD = 16 * ones(N, 1);
  w0 = 0.2 * (ones(N) - eye(N));
  sim = @(Q, varargin) plastnet_call(Q, varargin{:});

  refused = {
    % call                                                  module      fragment
    sim(with_entry(P, 8, 0)),                               'plastnet', 'SimParams(8), tRef'
    sim(with_entry(P, 8, 0.05)),                            'plastnet', 'tRef, must be at least dt'
    sim(with_entry(P, 17, 5)),                              'plastnet', 'tRef, must be at least dt'
    sim(with_entry(P, 14, 1.2)),                            'plastnet', 'SimParams(14), inputCorr, must be from 0 to 1'
    sim(with_entry(P, 14, -0.2)),                           'plastnet', 'inputCorr'
    sim(with_entry(P, 14, NaN)),                            'plastnet', 'inputCorr'
    sim(with_entry(P, 1, 0)),                               'plastnet', 'SimParams(1), gL, must be positive'
    sim(with_entry(P, 5, -1)),                              'plastnet', 'SimParams(5), cm'
    sim(with_entry(P, 2, 0)),                               'plastnet', 'SimParams(2), deltaT'
    sim(with_entry(P, 3, NaN)),                             'plastnet', 'SimParams(3), vT'
    sim(with_entry(P, 6, NaN)),                             'plastnet', 'SimParams(6), vTh'
    sim(with_entry(P, 6, Inf)),                             'plastnet', 'SimParams(6), vTh'
    sim(with_entry(P, 20, 0)),                              'plastnet', 'SimParams(20), tauSynA'
    sim(with_entry(P, 21, -5)),                             'plastnet', 'SimParams(21), tauSynB'
    sim(with_entry(P, 16, -1)),                             'plastnet', 'SimParams(16), tBurn'
    sim(with_entry(P, 17, 100)),                            'plastnet', 'dt, must be at most tMax'
    sim(with_entry(P, 28, 0.01)),                           'plastnet', 'SimParams(28), etaMinus, must be finite and at most 0'
    sim(with_entry(P, 27, NaN)),                            'plastnet', 'SimParams(27), etaPlus'
    sim(with_entry(P, 23, -0.5)),                           'plastnet', 'SimParams(23), wMax'
    sim(P, 42, bias, -noiseD),                              'plastnet', 'noiseD(1) must be finite and at least 0'
    sim(P, 42, bias, [16; NaN; 16; 16]),                    'plastnet', 'noiseD(2)'
    sim(P, 42, [bias; 1]),                                  'plastnet', 'bias (input 3) must have exactly 4 elements'
    sim(P, 42, bias, [noiseD; 1]),                          'plastnet', 'noiseD (input 4) must have exactly 4 elements'
    sim(P, [42 43]),                                        'plastnet', 'seed (input 2) must have exactly 1 element'
  };
  for k = 1:rows(refused)
    expect_refusal(refused{k, 1}, refused{k, 2}, refused{k, 3});
  end

  S = solver_params();
  n = floor((S(6) - S(7)) / S(8));
  w = zeros(n, 1);
  stat = @(Q, sigma2, muIn) @() eif_stationary(Q, 0, muIn, sigma2, w);
  isi = @(Q, f) @() eif_isi_transform(Q, 2.5, 16, f);
  refused = {
    stat(P, 16, 2.5),                   'eif_stationary',    'must have 13 elements, it has 35'
    stat(with_entry(S, 9, -101), 16, 2.5), 'eif_stationary', 'SolverParams(9), vRe, must lie from vLb'
    stat(with_entry(S, 9, -20), 16, 2.5),  'eif_stationary', 'SolverParams(9), vRe'
    stat(with_entry(S, 10, -1), 16, 2.5),  'eif_stationary', 'SolverParams(10), tRef'
    stat(with_entry(S, 2, 0), 16, 2.5),    'eif_stationary', 'SolverParams(2), cm'
    stat(with_entry(S, 11, 0), 16, 2.5),   'eif_stationary', 'SolverParams(11), integralScale'
    stat(S, 0, 2.5),                       'eif_stationary', 'sigma2 (input 4) must be positive'
    stat(S, -16, 2.5),                     'eif_stationary', 'sigma2'
    stat(S, 16, [2.5 3]),                  'eif_stationary', 'muIn (input 3) must have exactly 1 element'
    isi(with_entry(S(1:10), 9, -101), 0),  'eif_isi_transform', 'SolverParams(9), vRe'
    isi([S(1:6) -30.015 0.01 -30.012 2], 0), 'eif_isi_transform', 'reset index'
    isi(S(1:10), [0.1 0.2; 0.3 0.4]),      'eif_isi_transform', '2-by-2: pass a row or column vector'
    isi(S(1:10), [0.1 NaN]),               'eif_isi_transform', 'freqs (input 4) must hold finite numbers'
    @() eif_linear_response(S, 0, 2.5, 16, w, 0.1, -1, w, w, 0.01), 'eif_linear_response', 'r0 (input 7)'
    @() eif_linear_response(with_entry(S, 11, 0), 0, 2.5, 16, w, 0.1, 0.01, w, w, 0.01), 'eif_linear_response', 'integralScale'
  };
  for k = 1:rows(refused)
    expect_refusal(refused{k, 1}, refused{k, 2}, refused{k, 3});
  end

  % Unusual but defined: results, not errors.
  [~, ~, ~, rates] = plastnet(with_entry(P, 8, P(17)), 42, bias, noiseD, w0);
  assert_true(all(isfinite(rates)) && all(rates < 1 / P(17)), 'tRef = dt: fewer spikes than steps');
  for c = [0 1]
    [~, ~, ~, rates] = plastnet(with_entry(P, 14, c), 42, bias, noiseD, w0);
    assert_true(any(rates > 0), sprintf('inputCorr = %g runs', c));
  end
  [~, ~, ~, ~, snaps] = plastnet(with_entry(P, 35, Inf), 42, bias, noiseD, w0);
  assert_true(isequal(size(snaps), [N N 0]), 'snapInterval = Inf takes no snapshot');
  [~, ~, ~, r0] = eif_stationary(with_entry(S, 10, 0), 0, 2.5, 16, w);
  assert_true(r0 > 0 && isfinite(r0), 'tRef = 0 in the theory');
  assert_true(abs(eif_isi_transform(with_entry(S(1:10), 9, S(7)), 2.5, 16, 0) - 1) < 1e-9, ...
              'reset at vLb: the transform is 1 at frequency 0');
end

function f = plastnet_call(Q, seed, bias, noiseD)
  N = 4;
  if nargin < 2, seed = 42; end
  if nargin < 3, bias = 3 * ones(N, 1); end
  if nargin < 4, noiseD = 16 * ones(N, 1); end
  w0 = 0.2 * (ones(N) - eye(N));
  f = @() plastnet(Q, seed, bias, noiseD, w0);
end

function expect_refusal(f, module, fragment)
  try
    f();
  catch err
    if ~strcmp(err.identifier, [module ':badInput']) || isempty(strfind(err.message, fragment))
      error('test:failed', 'expected %s:badInput mentioning "%s", got %s (%s)', module, fragment, ...
            err.identifier, err.message);
    end
    return;
  end
  error('test:failed', 'expected %s:badInput mentioning "%s", the call returned', module, fragment);
end

function P = sim_params()
  % A four-neuron network, built by hand so that no constructor's rules
  % come between the test and the module's.
  P = zeros(1, 35);
  P(1:8) = [0.1 1.4 -48 -72 1 -30 -72 2];   % gL deltaT vT eL cm vTh vRe tRef
  P(14) = 0.3;                              % inputCorr
  P(15:17) = [60 20 0.1];                   % tMax tBurn dt
  P(18:19) = [2 2];                         % nB nA
  P(20:21) = [5 8]; P(23) = 1;              % tauSynA tauSynB wMax
  P(27:30) = [0.05 -0.04 20 15];            % etaPlus etaMinus tauMinus tauPlus
  P(33:35) = [5 1 10];                      % maxLag binWidth snapInterval
end

function S = solver_params()
  % gL cm deltaT vT eL vTh vLb dV vRe tRef integralScale eSyn gSynScale
  S = [0.1 1 1.4 -48 -72 -30 -100 0.01 -72 2 1 0 1];
end
