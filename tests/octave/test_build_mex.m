function test_build_mex()
  % build_mex, run in Octave into a temporary folder, gives modules whose
  % outputs are the same bits as those of the CMake build on small calls.
  here = fileparts(mfilename('fullpath'));
  root = fullfile(here, '..', '..');
  cmakeDir = fileparts(which('plastnet'));
  outDir = tempname();
  cleanup = onCleanup(@() remove_test_folder(outDir));
  addpath(root);
  [~, built] = evalc_two(@() build_mex(outDir));

  calls = module_calls();
  names = fieldnames(calls);
  assert_true(isempty(setdiff(names, built)), 'build_mex builds every module of the CMake build');
  uncompared = setdiff(built, names);
  if ~isempty(uncompared)
    fprintf('test_build_mex: no call here for %s, built but not compared\n', strjoin(uncompared, ', '));
  end
  reference = run_calls(calls, names);

  clear('functions');
  rmpath(cmakeDir);
  addpath(outDir);
  restore = onCleanup(@() swap_back(outDir, cmakeDir));
  for k = 1:numel(names)
    assert_true(strcmp(fileparts(which(names{k})), outDir), [names{k} ' is loaded from the build_mex folder']);
  end
  rebuilt = run_calls(calls, names);
  for k = 1:numel(names)
    assert_true(isequaln(rebuilt.(names{k}), reference.(names{k})), ...
                [names{k} ': build_mex and CMake modules give different bits']);
  end
  helpText = evalc('help plastnet_uniform');
  assert_true(~isempty(strfind(helpText, 'same in every host')), 'help texts beside the build_mex modules');
end

function calls = module_calls()
  % One small call per module, with every output asked for.
  P = simparams('nA', 8, 'nB', 8, 'tMax', 400, 'tBurn', 100, 'snapInterval', 100, 'inputCorr', 0.2);
  N = 16;
  w0 = 0.3 * (plastnet_uniform(3, N) < 0.3);
  SP = solverparams(P, 'dV', 0.05);
  n = floor((SP(6) - SP(7)) / SP(8));
  freqs = logspace(-3, -0.5, 9);
  calls.plastnet = {5, @() plastnet(P, 42, 2.6 * ones(N, 1), 16 * ones(N, 1), w0)};
  calls.plastnet_uniform = {1, @() plastnet_uniform(9, 5, 7)};
  calls.eif_stationary = {5, @() eif_stationary(SP, 0, 2.0, 16, zeros(n, 1))};
  calls.eif_isi_transform = {1, @() eif_isi_transform(SP, 2.0, 16, freqs)};
  calls.eif_linear_response = {3, @() linear_response(SP, n, freqs)};
  calls.eif_discrete = {5, @() eif_discrete(SP, 2.0, 16, 0.1, 'steps', freqs)};
  if exist('plastnet_theory', 'file') == 3
    small = simparams('tMax', 2000, 'inputCorr', 0.1, 'nA', 3, 'nB', 0);
    calls.plastnet_theory = {1, @() plastnet_theory(small, [1.9; 2.1; 2.4], 16 * ones(3, 1), zeros(3))};
  end
end

function varargout = linear_response(SP, n, freqs)
  [p0, pUnit, ~, r0] = eif_stationary(SP, 0, 2.0, 16, zeros(n, 1));
  [varargout{1:3}] = eif_linear_response(SP, 0, 2.0, 16, zeros(n, 1), 0.01, r0, p0, pUnit, freqs);
end

function results = run_calls(calls, names)
  for k = 1:numel(names)
    call = calls.(names{k});
    outputs = cell(1, call{1});
    [outputs{:}] = call{2}();
    results.(names{k}) = outputs;
  end
end

function swap_back(outDir, cmakeDir)
  clear('functions');
  rmpath(outDir);
  addpath(cmakeDir);
end

function [text, b] = evalc_two(f)
  text = evalc('[~, b] = f();');
end
