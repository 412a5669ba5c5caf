function test_out_of_memory()
  % Run under a lowered address-space limit (ulimit -v, about 1 GB): calls
  % whose outputs or working memory cannot be had end in <module>:outOfMemory
  % with the bytes asked for, not in the host's own allocation error, and
  % leave the module working.
  % Each thread reserves address space under the limit, so the outcome
  % would depend on the machine's cores: run_limited.sh pins them to one.
  pinned = {'OPENBLAS_NUM_THREADS', 'OMP_NUM_THREADS', 'EIF_NUM_THREADS'};
  for k = 1:numel(pinned)
    if ~strcmp(getenv(pinned{k}), '1')
      error('test:setup', 'run this test under tests/octave/run_limited.sh: %s is not 1', pinned{k});
    end
  end
  P = sim_params();
  N = 100;
  bias = 2.3 * ones(N, 1); noiseD = 16 * ones(N, 1);
  w0 = 0.3 * (mod((1:N)' + 3 * (1:N), 10) == 0);
  S = [0.1 1 1.4 -48 -72 -30 -100 0.01 -72 2 1 0 1];

  cases = {
    % call                                                         module             fragment
    @() plastnet(with_entry(P, 35, 1e-3), 42, bias, noiseD, w0),   'plastnet',        'the outputs'
    @() plastnet(with_entry(P, 15, 2e8), 42, bias, noiseD, w0),    'plastnet',        'the outputs'
    @() plastnet(with_entry(P, 33, 1e7), 42, bias, noiseD, w0),    'plastnet',        'the working arrays'
    @() eif_isi_transform(with_entry(S(1:10), 8, 1e-7), 2.5, 16, 0.01), 'eif_isi_transform', 'the working arrays'
  };
  for k = 1:rows(cases)
    expect_out_of_memory(cases{k, 1}, cases{k, 2}, cases{k, 3});
  end
  % Grid profiles that fit, outputs or working arrays that do not.
  Q = with_entry(S, 8, 70 / 5e7);
  w = zeros(floor(70 / Q(8)), 1);
  expect_out_of_memory(@() eif_stationary(Q, 0, 2.5, 16, w), 'eif_stationary', 'the outputs');
  clear w;
  Q = with_entry(S, 8, 1e-5);
  w = zeros(floor(70 / Q(8)), 1);
  expect_out_of_memory(@() eif_linear_response(Q, 0, 2.5, 16, w, 0.1, 0.01, w, w, 0.01), ...
                       'eif_linear_response', 'the working arrays');
  clear w;

  theory_out_of_memory(P);

  % Everything was given back: the same calls at a size that fits still run.
  [~, ~, ~, rates] = plastnet(P, 42, bias, noiseD, w0);
  assert_true(numel(rates) == N, 'plastnet runs after running out of memory');
  n = floor(70 / S(8));
  [~, ~, ~, r0] = eif_stationary(S, 0, 2.5, 16, zeros(n, 1));
  assert_true(r0 > 0, 'eif_stationary runs after running out of memory');
end

function theory_out_of_memory(P)
  % plastnet_theory on one thread: each case names what did not fit, and
  % what the call had taken (the dense copy of w0 the exact path makes
  % among it) is given back, so that 600 MB can be had after it.
  P = with_entry(P, 33, 20);
  three = with_entry(with_entry(P, 18, 0), 19, 3);
  one = struct('threads', 1);
  exact = struct('threads', 1, 'network', 'exact');
  cases = {
    % call                                                                       fragment
    @() plastnet_theory(three, [1.9; 2.1; 2.4], 16 * ones(3, 1), zeros(3), struct('threads', 1, 'vLb', -1e6)), 'voltage grid'
    @() plastnet_theory(three, [1.9; 2.1; 2.4], 16 * ones(3, 1), zeros(3), struct('threads', 1, 'freqs', (1:2e7) * 1e-7)), 'the outputs of N = 3'
    @() theory_of(P, 8000, struct('threads', 1, 'freqs', (1:5e4) * 1e-6)),        'the outputs of N = 8000'
    @() theory_of(P, 12000, exact),                                               'working copy of w0'
    @() theory_of(P, 6500, exact),                                                'radius of K'
    @() theory_of(P, 6500, exact),                                                'options.network ''series'''
  };
  for k = 1:rows(cases)
    expect_out_of_memory(cases{k, 1}, 'plastnet_theory', cases{k, 2});
    x = zeros(6e8 / 8, 1);
    clear x;
  end
  T = plastnet_theory(three, [1.9; 2.1; 2.4], 16 * ones(3, 1), zeros(3), one);
  assert_true(all(T.rates > 0), 'plastnet_theory runs after running out of memory');
  % A sparse w0 is read as it is on the series path: 20000 neurons (a
  % dense copy would take 3.2 GB) run within the limit, their drift on
  % the mask.
  T = theory_of(P, 20000, one);
  assert_true(strcmp(T.network.path, 'series') && issparse(T.synapseDrift) && nnz(T.synapseDrift) == 20000, ...
              'a sparse w0 of 20000 neurons runs on the series path, its drift sparse');
end

function T = theory_of(P, n, options)
  % A sparse w0 of n neurons, one synapse per neuron, one operating point.
  P = with_entry(with_entry(P, 18, n / 2), 19, n / 2);
  w0 = sparse(1:n, [2:n 1], 0.01, n, n);
  T = plastnet_theory(P, 1.9 * ones(n, 1), 16 * ones(n, 1), w0, options);
end

function expect_out_of_memory(f, module, fragment)
  % Every output asked for, so that all of them are built.
  outputs = struct('plastnet', 5, 'eif_stationary', 5, 'eif_isi_transform', 1, 'eif_linear_response', 3, ...
                   'plastnet_theory', 1);
  got = cell(1, outputs.(module));
  try
    [got{:}] = f();
  catch err
    if ~strcmp(err.identifier, [module ':outOfMemory']) || isempty(strfind(err.message, fragment)) ...
        || isempty(regexp(err.message, '\d{7,} bytes', 'once'))
      error('test:failed', 'expected %s:outOfMemory for %s with its bytes, got %s (%s)', module, ...
            fragment, err.identifier, err.message);
    end
    return;
  end
  error('test:failed', 'expected %s:outOfMemory, the call returned', module);
end

function P = sim_params()
  P = zeros(1, 35);
  P(1:8) = [0.1 1.4 -48 -72 1 -30 -72 2];   % gL deltaT vT eL cm vTh vRe tRef
  P(14) = 0.2;                              % inputCorr
  P(15:17) = [200 50 0.1];                  % tMax tBurn dt
  P(18:19) = [50 50];                       % nB nA
  P(20:21) = [5 5]; P(23) = 1;              % tauSynA tauSynB wMax
  P(27:30) = [0.005 -0.005 20 20];          % etaPlus etaMinus tauMinus tauPlus
  P(33:35) = [50 2 100];                    % maxLag binWidth snapInterval
end
