function test_eif_linear_response()
  % The solver chain in the real host on a realistic grid: the stationary
  % state feeds the linear response, gIn self-consistent with meanW; shapes,
  % nargout handling, the degenerate cases, the low-frequency limit and
  % error identifiers.
  P = realistic_params();
  muIn = 2.5;
  sigma2 = 16;
  n = floor((P(6) - P(7)) / P(8));
  V = P(6) - (n - 1:-1:0)' * P(8);
  wGrid = 0.05 * (1 + tanh((V + 55) / 5));  % a level that rises with the voltage
  gIn = 0;
  for iteration = 1:20  % fixed point gIn = meanW
    [p0, pUnit, j0, r0, meanW] = eif_stationary(P, gIn, muIn, sigma2, wGrid); %#ok<ASGLU>
    gIn = meanW;
  end
  [p0, pUnit, j0, r0, meanW] = eif_stationary(P, gIn, muIn, sigma2, wGrid); %#ok<ASGLU>
  assert_true(abs(meanW - gIn) < 1e-10 * gIn, 'self-consistent conductance level');

  muAmp = 0.1;
  freqs = [0.001 0.01 0.1 0.5];
  [rateResp, gResp, vMeanResp] = eif_linear_response(P, gIn, muIn, sigma2, wGrid, muAmp, r0, p0, pUnit, freqs);
  isiT = eif_isi_transform(P(1:10), muIn, sigma2, freqs);
  for out = {rateResp, gResp, vMeanResp, isiT}
    assert_true(isequal(size(out{1}), [4, 1]) && iscomplex(out{1}), 'complex column per frequency');
    assert_true(all(isfinite(out{1})), 'finite at nonzero frequencies');
  end
  assert_true(all(abs(rateResp) > 0) && all(abs(gResp) > 0), 'the modulation is felt');

  % One frequency alone equals the same inside the list; outputs by request.
  [r1, g1, v1] = eif_linear_response(P, gIn, muIn, sigma2, wGrid, muAmp, r0, p0, pUnit, freqs(3));
  assert_true(isequal([r1, g1, v1], [rateResp(3), gResp(3), vMeanResp(3)]), 'alone equals in a list');
  only = eif_linear_response(P, gIn, muIn, sigma2, wGrid, muAmp, r0, p0, pUnit, freqs');
  assert_true(isequal(only, rateResp), 'single output, column of frequencies');
  [a, ~, c] = eif_linear_response(P, gIn, muIn, sigma2, wGrid, muAmp, r0, p0, pUnit, freqs);
  assert_true(isequal(a, rateResp) && isequal(c, vMeanResp), 'outputs 1 and 3 with a gap');

  % Degenerate cases are results: zero frequency is NaN, muAmp = 0 is zero.
  [r0f, g0f, v0f] = eif_linear_response(P, gIn, muIn, sigma2, wGrid, muAmp, r0, p0, pUnit, [0 0.01]);
  assert_true(all(isnan([r0f(1), g0f(1), v0f(1)])) && all(isfinite([r0f(2), g0f(2), v0f(2)])), 'zero frequency');
  [rz, gz, vz] = eif_linear_response(P, gIn, muIn, sigma2, wGrid, 0, r0, p0, pUnit, freqs);
  assert_true(all([rz; gz; vz] == 0), 'no modulation, no response');
  empty = eif_linear_response(P, gIn, muIn, sigma2, wGrid, muAmp, r0, p0, pUnit, zeros(0, 1));
  assert_true(isequal(size(empty), [0, 1]), 'no frequency, no entry');

  % Without the conductance term the slow limit of the rate response is
  % muAmp times the slope of r0 in muIn (up to O(dV) between the grids).
  Q = P; Q(13) = 0;
  h = 1e-3;
  [~, ~, ~, rUp] = eif_stationary(Q, 0, muIn + h, sigma2, wGrid);
  [~, ~, ~, rDown] = eif_stationary(Q, 0, muIn - h, sigma2, wGrid);
  [q0, qUnit, ~, rq] = eif_stationary(Q, 0, muIn, sigma2, wGrid);
  slow = eif_linear_response(Q, 0, muIn, sigma2, wGrid, muAmp, rq, q0, qUnit, 1e-7);
  slope = (rUp - rDown) / (2 * h);
  assert_true(abs(real(slow) / (muAmp * slope) - 1) < 3e-3, sprintf('slow limit %g vs %g', real(slow), muAmp * slope));

  id = 'eif_linear_response:badInput';
  call = @(varargin) eif_linear_response(varargin{:});
  args = {P, gIn, muIn, sigma2, wGrid, muAmp, r0, p0, pUnit, freqs};
  expect_error_id(@() call(args{1:9}), 'eif_linear_response:nargin');
  expect_error_id(@() call(args{:}, 1), 'eif_linear_response:nargin');
  expect_error_id(@() call(replace(args, 1, P(1:12)){:}), id);
  expect_error_id(@() call(replace(args, 5, wGrid(2:end)){:}), id);
  expect_error_id(@() call(replace(args, 8, p0(2:end)){:}), id);
  expect_error_id(@() call(replace(args, 9, pUnit(2:end)){:}), id);
  expect_error_id(@() call(replace(args, 7, []){:}), id);
  expect_error_id(@() call(replace(args, 6, single(muAmp)){:}), id);
  expect_error_id(@() call(replace(args, 10, zeros(0, 2)){:}), id);
  expect_error_id(@() call(replace(args, 1, with_entry(P, 8, -0.01)){:}), id);
  try
    [a, b, c, d] = eif_linear_response(args{:}); %#ok<ASGLU>
    error('test:noError', 'four outputs were accepted');
  catch err
    assert_true(strcmp(err.identifier, 'eif_linear_response:nargout'), ['four outputs: ' err.identifier]);
  end
end

function P = realistic_params()
  % gL cm deltaT vT eL vTh vLb dV vRe tRef integralScale eSyn gSynScale
  P = [0.1 1 1.4 -48 -72 -30 -100 0.01 -72 2 5 0 1];
end

function args = replace(args, index, value)
  args{index} = value;
end
