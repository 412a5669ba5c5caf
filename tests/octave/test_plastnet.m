function test_plastnet()
  % plastnet in the real host: shapes, nargout handling, reproducibility,
  % error identifiers.
  P = small_params();
  N = 5;
  bias = 2.8 * ones(N, 1);
  noiseD = 16 * ones(N, 1);
  w0 = 0.3 * (mod(reshape(0:N*N-1, N, N), 3) ~= 0);

  [z, commonNoise, corrs, rates, wSnaps] = plastnet(P, 42, bias, noiseD, w0);
  assert_true(isequal(size(z), [2, floor(N * 50 * P(15) / 1000)]), 'output 1 shape');
  assert_true(all(z(:) == 0), 'output 1 is all zero');
  assert_true(isequal(size(commonNoise), [1, 400]), 'common noise shape');
  assert_true(all(double(single(commonNoise)) == commonNoise), 'common deviates are single precision');
  nBins = ceil(P(33) / P(34));
  assert_true(isequal(size(corrs), [3, 2 * nBins + 1]), 'correlogram shape');
  assert_true(isequal(size(rates), [N, 1]), 'rates shape');
  assert_true(isequal(size(wSnaps), [N, N, 3]), 'snapshot shape');
  assert_true(all(wSnaps(repmat(w0 == 0, [1, 1, 3])) == 0), 'absent synapses stay zero');
  assert_true(any(rates > 0), 'the network fires');

  % Same inputs, same bits, whatever ran in between; 5, -5 and 5.9 agree.
  [~, ~, c1, r1, s1] = plastnet(P, 5, bias, noiseD, w0);
  plastnet(P, 77, bias, noiseD, w0);
  [~, ~, c2, r2, s2] = plastnet(P, -5.9, bias, noiseD, w0);
  assert_true(isequaln(c1, c2) && isequal(r1, r2) && isequal(s1, s2), 'seeds 5 and -5.9 give one run');

  % A sparse w0 (an explicit zero stored in it is no synapse), per-synapse
  % snapshots and a generator thread change no bit.
  stored = sparse(w0);
  stored(1, 1) = 1; stored(1, 1) = 0;  % Octave drops it; the C++ tests store one
  opts = struct('snapshots', 'synapses', 'threads', 2);
  [z3, n3, c3, r3, s3] = plastnet(P, 42, bias, noiseD, stored, opts);
  assert_true(isequal(z3, z) && isequal(n3, commonNoise) && isequaln(c3, corrs) && isequal(r3, rates), ...
              'sparse w0 and two threads give the dense run');
  assert_true(isequal(size(s3), [nnz(w0), 3]), 'per-synapse snapshot shape');
  for m = 1:3
    slice = wSnaps(:, :, m);
    assert_true(isequal(s3(:, m), slice(w0 ~= 0)), 'per-synapse snapshot in column-major order');
  end
  expect_error_id(@() plastnet(P, 1, bias, noiseD, w0, struct('threads', 0)), 'plastnet:badInput');
  expect_error_id(@() plastnet(P, 1, bias, noiseD, w0, struct('snapshots', 'sparse')), 'plastnet:badInput');
  % The report is a sixth output beside the same five.
  [z4, n4, c4, r4, s4, report] = plastnet(P, 42, bias, noiseD, w0, struct('threads', 2, 'report', true));
  assert_true(isequal(z4, z) && isequal(n4, commonNoise) && isequaln(c4, corrs) && isequal(r4, rates) && ...
              isequal(s4, wSnaps), 'the report changes no output');
  assert_true(isstruct(report) && report.threadsAsked == 2 && islogical(report.generatorRan) && ...
              report.mostThreads <= report.threadsAllowed && report.mostHelpers == 0 && ...
              any(strcmp(report.threadsLimitedBy, {'asked', 'cores', 'size'})), 'the run report');
  % Left out, the threads follow the size: a network this small takes one.
  [~, ~, ~, ~, ~, report] = plastnet(P, 42, bias, noiseD, w0, struct('report', true));
  assert_true(report.threadsAsked == 0 && report.threadsAllowed == 1 && report.mostThreads == 1 && ...
              strcmp(report.threadsLimitedBy, 'size'), 'the default thread count of a small network');
  expect_error_id(@() plastnet(P, 1, bias, noiseD, w0, struct('report', true)), 'plastnet:badInput');
  hostile_values_in_the_real_host(P, bias, noiseD, w0);

  % Only the requested outputs come back, and they are the same values.
  only = plastnet(P, 42, bias, noiseD, w0);
  assert_true(isequal(only, z), 'single output');
  [~, noise2] = plastnet(P, 42, bias, noiseD, w0);
  assert_true(isequal(noise2, commonNoise), 'second output alone');
  [~, ~, ~, ~, snaps2] = plastnet(P, 42, bias, noiseD, w0);
  assert_true(isequal(snaps2, wSnaps), 'fifth output alone');

  % Errors name the problem with an identifier.
  expect_error_id(@() plastnet(P, 1, bias, noiseD), 'plastnet:nargin');
  expect_error_id(@() plastnet(P(1:34), 1, bias, noiseD, w0), 'plastnet:badInput');
  expect_error_id(@() plastnet(P, 1, single(bias), noiseD, w0), 'plastnet:badInput');
  expect_error_id(@() plastnet(P, 1, bias, noiseD, w0(:, 1:N-1)), 'plastnet:badInput');
  expect_error_id(@() plastnet(P, 3e9, bias, noiseD, w0), 'plastnet:badInput');
  expect_error_id(@() plastnet(P, 1, bias, noiseD, sparse(w0 + 1i)), 'plastnet:badInput');
  expect_error_id(@() plastnet(P, 1, bias, noiseD, sparse(w0(:, 1:N-1))), 'plastnet:badInput');
  expect_error_id(@() plastnet(P, 1, bias + 1i, noiseD, w0), 'plastnet:badInput');
  bad = P; bad(17) = 0;
  expect_error_id(@() plastnet(bad, 1, bias, noiseD, w0), 'plastnet:badInput');
  bad = P; bad(19) = 1;
  expect_error_id(@() plastnet(bad, 1, bias, noiseD, w0), 'plastnet:badInput');
  try
    [a, b, c, d, e, f] = plastnet(P, 1, bias, noiseD, w0); %#ok<ASGLU>
    error('test:noError', 'six outputs were accepted');
  catch err
    assert_true(strcmp(err.identifier, 'plastnet:nargout'), ['six outputs: ' err.identifier]);
  end
end

function hostile_values_in_the_real_host(P, bias, noiseD, w0)
  % What the host itself hands over: a NaN weight (full or stored in a
  % sparse w0), a NaN switch and a text with a NUL are refused; counts of
  % any numeric class are the counts; a malformed EIF_NUM_THREADS is named.
  withNaN = w0; withNaN(2, 3) = NaN;
  withInf = sparse(w0); withInf(4, 1) = -Inf;
  refused = {
    @() plastnet(P, 1, bias, noiseD, withNaN),                                      'row 2, column 3'
    @() plastnet(P, 1, bias, noiseD, sparse(withNaN)),                              'row 2, column 3'
    @() plastnet(P, 1, bias, noiseD, withInf),                                      'row 4, column 1'
    @() plastnet(P, 1, bias, noiseD, w0, struct('spikes', NaN)),                    'options.spikes'
    @() plastnet(P, 1, bias, noiseD, w0, struct('progress', single(NaN))),          'options.progress'
    @() plastnet(P, 1, bias, noiseD, w0, struct('refractory', ['steps' char(0) 'junk'])), 'options.refractory'
    @() plastnet(P, 1, bias, noiseD, w0, struct('refractory', ['time' char(0)])),   'options.refractory'
  };
  for k = 1:rows(refused)
    message = '';
    try
      refused{k, 1}();
    catch err
      assert_true(strcmp(err.identifier, 'plastnet:badInput'), sprintf('case %d: %s', k, err.identifier));
      message = err.message;
    end
    assert_true(~isempty(strfind(message, refused{k, 2})), sprintf('case %d: "%s"', k, message));
  end
  [~, ~, ~, want] = plastnet(P, 3, bias, noiseD, w0, struct('threads', 2));
  for threads = {int32(2), single(2), uint8(2)}
    [~, ~, ~, got] = plastnet(P, 3, bias, noiseD, w0, struct('threads', threads{1}));
    assert_true(isequal(got, want), ['threads as ' class(threads{1})]);
  end
  saved = getenv('EIF_NUM_THREADS');
  restore = onCleanup(@() setenv('EIF_NUM_THREADS', saved));
  setenv('EIF_NUM_THREADS', '4x');
  message = '';
  try
    plastnet(P, 3, bias, noiseD, w0, struct('threads', 2));
  catch err
    message = err.message;
  end
  assert_true(~isempty(strfind(message, 'EIF_NUM_THREADS must be a whole number')), ['EIF_NUM_THREADS=4x: ' message]);
  setenv('EIF_NUM_THREADS', '1');
  [~, ~, ~, capped] = plastnet(P, 3, bias, noiseD, w0, struct('threads', 2));
  assert_true(isequal(capped, want), 'EIF_NUM_THREADS=1 caps the run, same bits');
end

function P = small_params()
  P = zeros(1, 35);
  P(1) = 0.1; P(2) = 1.4; P(3) = -48; P(4) = -72; P(5) = 1;
  P(6) = -30; P(7) = -72; P(8) = 2; P(14) = 0.3;
  P(15) = 40; P(16) = 10; P(17) = 0.1; P(18) = 3; P(19) = 2;
  P(20) = 5; P(21) = 8; P(23) = 1; P(27) = 0.05; P(28) = -0.04;
  P(29) = 20; P(30) = 15; P(33) = 5; P(34) = 1; P(35) = 10;
end
