function test_study_sweep()
  % A seed sweep gives the same points whether it runs in one process
  % (sweep_seeds) or as separate jobs that save and gather (run_point,
  % gather_sweep); a point depends on its seed only.
  here = fileparts(mfilename('fullpath'));
  examples = fullfile(here, '..', '..', 'examples');
  addpath(examples, fullfile(examples, 'slurm'));
  outDir = tempname();
  cleanup = onCleanup(@() remove_test_folder(outDir));
  options = struct('quick', true);

  seeds = [12 11 12];
  inProcess = sweep_seeds(seeds, options);
  if ~isequal([inProcess.seed], seeds) || ~isequal(inProcess(1), inProcess(3))
    error('sweep_seeds does not return one reproducible point per seed, in order');
  end
  if isequal(inProcess(1).rates, inProcess(2).rates)
    error('two seeds gave the same rates');
  end

  rand('state', 99); before = rand();                 % the caller's generator is left alone
  rand('state', 99);
  evalc('run_point(12, outDir, options); run_point(11, outDir, options);');
  if rand() ~= before
    error('sweep_point changed the caller''s random generator');
  end
  evalc('gathered = gather_sweep(outDir);');
  if ~isequal(gathered, inProcess([2 1]))
    error('gathered points differ from the in-process sweep');
  end
  csv = fileread(fullfile(outDir, 'summary.csv'));
  if numel(strsplit(strtrim(csv), "\n")) ~= 3
    error('summary.csv should have a header and two lines:\n%s', csv);
  end
end
