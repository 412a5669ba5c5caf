function test_study_sweep()
  % A seed sweep gives the same points whether it runs in a plain loop,
  % through parcellfun of Octave's parallel package, or as separate jobs
  % that save and gather (plastnet_sweep, gather_sweep); a point depends on
  % its seed and settings only, and gather_sweep accounts for every task.
  here = fileparts(mfilename('fullpath'));
  examples = fullfile(here, '..', '..', 'examples');
  addpath(examples, fullfile(examples, 'slurm'));
  outDir = tempname();
  cleanup = onCleanup(@() remove_test_folder(outDir));

  seeds = [12 11 12];
  [inLoop, mode] = sweep_seeds(seeds, struct('quick', true, 'parallel', false));
  assert_true(strcmp(mode, 'loop'), 'parallel = false runs the plain loop');
  assert_true(isequal([inLoop.seed], seeds) && isequal(inLoop(1), inLoop(3)), ...
              'one reproducible point per seed, in order');
  assert_true(~isequal(inLoop(1).rates, inLoop(2).rates), 'two seeds give different rates');
  [inParallel, mode] = sweep_seeds(seeds, struct('quick', true, 'workers', 2));
  assert_true(strcmp(mode, 'parcellfun'), ['parcellfun is not used (' mode ...
              '): install Octave''s parallel package (Debian: octave-parallel)']);
  assert_true(isequal(inParallel, inLoop), 'parcellfun gives exactly the points of the loop');

  % The Slurm path without a cluster: the points that submit_seeds submits
  % (point i is seed SEED0 + i), run here by plastnet_sweep, then gathered.
  points = struct('seed', {11, 12, 13, 14}, 'quick', true, 'maskSeed', {1, 1, 1, 2});
  serial = struct('backend', 'serial', 'only', [1 2]);
  rand('state', 99); before = rand();                 % the caller's generator is left alone
  rand('state', 99);
  evalc('plastnet_sweep(points, ''seed_point'', outDir, serial);');
  assert_true(rand() == before, 'sweep_point leaves the caller''s random generator alone');
  evalc('gathered = gather_sweep(outDir);');
  assert_true(isequal(gathered, inLoop([2 1])), 'gathered points equal the in-process sweep');
  csv = fileread(fullfile(outDir, 'summary.csv'));
  assert_true(numel(strsplit(strtrim(csv), sprintf('\n'))) == 3, 'summary.csv has a header and two lines');
  assert_true(gathered(1).settings.P(18) == 20 && gathered(1).settings.maskSeed == 1, ...
              'a point records its parameters');

  % Tasks 1 to 4 from seed 10: 11 and 12 done, 13 fails, 14 never ran.
  write_text(fullfile(outDir, 'sweep.txt'), sprintf('seed0 10\nquick 1\ntasks 1-2\ntasks 3-4%%2\n'));
  broken = points;
  broken(3).seed = NaN;                               % refused by plastnet
  evalc('[~, failed] = plastnet_sweep(broken, ''seed_point'', outDir, struct(''backend'', ''serial'', ''only'', 3));');
  assert_true(numel(failed) == 1 && strcmp(failed.identifier, 'plastnet:badInput'), 'the point''s own error');
  [~, problems] = evalc_two(@() gather_sweep(outDir));
  assert_true(isequal(problems.failed, 3) && isequal(problems.missing, 4), ...
              sprintf('failed %s, missing %s', mat2str(problems.failed), mat2str(problems.missing)));
  assert_true(~isempty(strfind(problems.messages{1}, 'plastnet:badInput')), 'the failure''s message is kept');

  % A point with other settings in the same folder is refused, not averaged.
  evalc('plastnet_sweep(broken, ''seed_point'', outDir, struct(''backend'', ''serial'', ''only'', 4));');
  expect_error_id(@() evalc_two(@() gather_sweep(outDir)), 'gather_sweep:mixedSettings');
  [mixed, problems] = evalc_two(@() gather_sweep(outDir, struct('allowMixedSettings', true)));
  assert_true(isequal([mixed.seed], [11 12 14]) && isempty(problems.missing), 'mixed settings when asked for');
end

function [a, b] = evalc_two(f)
  % Runs f quietly and returns its two outputs.
  [~, a, b] = evalc_outputs(f);
end

function [text, a, b] = evalc_outputs(f)
  text = evalc('[a, b] = f();');
end

function write_text(file, text)
  fid = fopen(file, 'w');
  fprintf(fid, '%s', text);
  fclose(fid);
end
